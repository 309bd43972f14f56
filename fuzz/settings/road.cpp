// The settings store's reader and writer on one file of arbitrary bytes. Each input gets a
// folder of its own (a damaged file is never rewritten in the run that read it); the folders
// are removed after each input.
#include "fuzz/settings/road.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace {

// Every key below `key`, its values with their types and bytes, read with every reader.
void Dump(const qv::SettingsKey& key, int depth, std::string* out) {
  if (depth > 64) return;
  *out += "[" + key.Path() + "]\n";
  for (const std::string& name : key.ValueNames()) {
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    if (!key.ReadRaw(name, &type, &bytes)) {
      std::fprintf(stderr, "value \"%s\" listed but not readable\n", name.c_str());
      std::abort();
    }
    *out += name + "=" + std::to_string(type) + ":" + std::string(bytes.begin(), bytes.end()) + "\n";
    key.ReadInt(name, 0);
    key.ReadDouble(name, 0.0);
    key.ReadString(name, "", 1 << 20);
    key.ReadBinary(name, std::vector<uint8_t>());
  }
  for (const std::string& sub : key.SubKeyNames()) Dump(key.Sub(sub), depth + 1, out);
}

std::string Base() {
  static const std::string base = [] {
    std::string t = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/qv_settings_fuzz_XXXXXX";
    if (!mkdtemp(t.data())) std::abort();
    return t;
  }();
  return base;
}

struct Folder {
  std::string path;
  ~Folder() {
    for (const char* f : {"/user.ini", "/machine.ini"}) std::remove((path + f).c_str());
    rmdir(path.c_str());
    rmdir(Base().c_str());  // succeeds after the last input of a run
  }
};

}  // namespace

void SettingsFuzzOne(const uint8_t* data, size_t size) {
  static unsigned serial = 0;
  Folder folder{Base() + "/" + std::to_string(++serial)};
  if (mkdir(Base().c_str(), 0700) != 0 && access(Base().c_str(), W_OK) != 0) return;
  if (mkdir(folder.path.c_str(), 0700) != 0) return;
  setenv("QV_CONFIG_DIR", folder.path.c_str(), 1);
  {
    std::FILE* f = std::fopen(qv::SettingsFile(qv::SettingsRoot::CurrentUser).c_str(), "wb");
    if (!f) return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  qv::ReloadSettings();
  const qv::SettingsKey root(qv::SettingsRoot::CurrentUser, "");
  std::string before;
  Dump(root, 0, &before);
  // A write and a delete rewrite the file; read again, it holds what was read before.
  const qv::SettingsKey key(qv::SettingsRoot::CurrentUser, "Fuzz Check");
  const bool existed = key.Exists();
  if (key.ValueType("Fuzz Value") == qv::kSettingNone && key.WriteInt("Fuzz Value", 42) &&
      key.DeleteValue("Fuzz Value") && (existed || key.Delete())) {
    qv::ReloadSettings();
    std::string after;
    Dump(root, 0, &after);
    if (after != before) {
      std::fprintf(stderr, "the rewritten settings file reads differently:\n--- read\n%s--- rewritten\n%s",
                   before.c_str(), after.c_str());
      std::abort();
    }
  }
  unsetenv("QV_CONFIG_DIR");
  qv::ReloadSettings();
}
