/*
 * Finds a store folder in which a Berkeley DB region file has 0 bytes, and warns about it once per
 * process. HalfMadeJackStore collects the device and inode of each store file and, only when a
 * region file is empty, has Held search /proc for a process using one of them.
 * NoteHalfMadeJackStore turns a non-empty answer into the message.
 */
#include "audio/jackstore.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <utility>

#include "platform/msgbox.h"

namespace qv {
namespace {

using FileId = std::pair<dev_t, ino_t>;

// Whether a live process has one of `ids` open or mapped (the processes whose /proc entries
// we may read).
bool Held(const std::set<FileId>& ids) {
  DIR* proc = opendir("/proc");
  // Without /proc nothing counts as held, so an empty region file is then reported.
  if (!proc) return false;
  bool held = false;
  while (dirent* e = readdir(proc)) {
    if (held) break;
    const char* pid = e->d_name;
    if (*pid < '0' || *pid > '9') continue;
    const std::string base = std::string("/proc/") + pid;
    if (DIR* fds = opendir((base + "/fd").c_str())) {
      while (dirent* f = readdir(fds)) {
        struct stat st;
        if (f->d_name[0] != '.' && stat((base + "/fd/" + f->d_name).c_str(), &st) == 0 &&
            ids.count({st.st_dev, st.st_ino})) {
          held = true;
          break;
        }
      }
      closedir(fds);
    }
    // A mapping outlives the closing of its descriptor, so the maps are searched as well as the
    // descriptors.
    if (held) break;
    // "address perms offset major:minor inode path"
    std::ifstream maps(base + "/maps");
    std::string addr, perms, offset, dev;
    unsigned long long inode;
    std::string rest;
    while (maps >> addr >> perms >> offset >> dev >> inode) {
      // Takes the path, which may be missing or contain spaces, so that the next read starts at a
      // new line.
      std::getline(maps, rest);
      if (inode == 0) continue;
      unsigned major = 0, minor = 0;
      // Both numbers are hexadecimal: "00:1a" gives major 0, minor 26.
      if (std::sscanf(dev.c_str(), "%x:%x", &major, &minor) != 2) continue;
      if (ids.count({makedev(major, minor), static_cast<ino_t>(inode)})) {
        held = true;
        break;
      }
    }
  }
  closedir(proc);
  return held;
}

}  // namespace

std::string HalfMadeJackStore(const std::string& root) {
  const std::string dir = root + "/jack_db-" + std::to_string(getuid());
  std::set<FileId> ids;
  bool empty = false;
  for (const char* name : {"__db.001", "__db.002", "__db.003", "metadata.db"}) {
    struct stat st;
    if (stat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ids.insert({st.st_dev, st.st_ino});
    // An empty metadata.db does not count, but its identity still serves the search for holders.
    if (name[0] == '_' && st.st_size == 0) empty = true;
  }
  // A region file is empty for a moment while its maker grows it: held then.
  if (!empty || Held(ids)) return {};
  return dir;
}

void NoteHalfMadeJackStore() {
  static std::atomic<bool> told{false};
  if (told.load()) return;
  const std::string dir = HalfMadeJackStore();
  // Of two threads that both found the folder, the exchange lets one go on. The flag stays false
  // while the store is whole, so later opens look again.
  if (dir.empty() || told.exchange(true)) return;
  const std::string text =
      "JACK's metadata store " + dir +
      " is half-made (a JACK program ended while it made the store), so every JACK connection now waits "
      "about 18 seconds. To mend it, close the JACK programs and remove the folder (rm -r " + dir +
      "), or restart the JACK server.";
  std::fprintf(stderr, "%s\n", text.c_str());
  if (!MessageBoxesHeadless()) PostMessageBox(text, "Quorvane", MB_OK | MB_ICONWARNING);
}

}  // namespace qv
