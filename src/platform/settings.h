// Settings store in place of the registry.
//
// Keys and typed values as the registry had them, kept in INI files of our own format under
// the user's XDG config folder ($XDG_CONFIG_HOME/quorvane, normally ~/.config/quorvane), one
// file per root: "user.ini" for the current user's hive, "machine.ini" for the machine-wide
// hive (also looked up in $XDG_CONFIG_DIRS, e.g. /etc/xdg/quorvane, when the user has none).
// QV_CONFIG_DIR moves the whole store (tests point it at a temporary folder). Without a home
// folder (HOME unset and no passwd entry) and without either variable there is no store: the
// program runs on the defaults, says so once, and never puts one in a shared folder. Under the test
// environment (QV_BINARY_DIR set) without QV_CONFIG_DIR the store lives in memory only: it
// starts empty in every process and touches no file, so tests never see a user's settings.
//
// Key paths use backslashes ("Software\\Local AppWizard-Generated Applications\\EXE");
// key paths and value names compare case-insensitively, as the registry's did. Texts are
// 8-bit code-page bytes (kept as UTF-8 in the file so that people can read and edit it).
//
// Readers take the caller's default and answer it when the key or the value is missing or
// the value has the wrong type or size for the reader.
//
// The store names libraries, programs and folders the program loads or runs, so it is trusted
// as ssh trusts its files: a store file or folder owned by another user (root excepted) or
// writable by group or others is not read and never rewritten, with one message; new stores
// are 0600 in a 0700 folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

enum class SettingsRoot { ClassesRoot, CurrentUser, LocalMachine, Users };

// Value types, with the registry's numbers.
enum SettingType : uint32_t {
  kSettingNone = 0,
  kSettingString = 1,        // text
  kSettingExpandString = 2,  // text with environment references
  kSettingBinary = 3,
  kSettingDword = 4,         // 32-bit little-endian integer
  kSettingMultiString = 7,
  kSettingQword = 11,
};

// One key below a root. Cheap to copy; every call opens the store afresh (the file is
// cached and re-read when it changes), so nothing stays open between calls.
class SettingsKey {
 public:
  SettingsKey(SettingsRoot root, std::string path) : m_root(root), m_path(std::move(path)) {}
  SettingsRoot Root() const { return m_root; }
  const std::string& Path() const { return m_path; }
  SettingsKey Sub(const std::string& name) const;

  // True when the key exists (the root itself, with an empty path, always does).
  bool Exists() const;
  // Creates the key and its parents; true on success (also when it existed).
  bool Create() const;
  // Deletes the key with its values and sub-keys; false when it did not exist.
  bool Delete() const;

  // Type of a value, kSettingNone when the key or value is missing.
  uint32_t ValueType(const std::string& name) const;
  // Raw read: type and bytes. False when missing.
  bool ReadRaw(const std::string& name, uint32_t* type, std::vector<uint8_t>* data) const;
  std::vector<std::string> ValueNames() const;
  std::vector<std::string> SubKeyNames() const;

  // A value of 1 to 4 bytes of any non-text type, read into a zero-filled 32-bit integer;
  // longer values and texts leave the default.
  int32_t ReadInt(const std::string& name, int32_t def) const;
  bool ReadBool(const std::string& name, bool def) const;
  // An 8-byte value of any non-text type read as a double; any other size leaves the default.
  double ReadDouble(const std::string& name, double def) const;
  // A text value (string or expandable string) of at most maxLen bytes; otherwise default.
  std::string ReadString(const std::string& name, const std::string& def, size_t maxLen = 255) const;
  // A value of exactly `size` bytes of any non-text type copied to buf; false (buf
  // untouched) otherwise.
  bool ReadBinary(const std::string& name, void* buf, size_t size) const;
  // Any binary value; the default when missing or a text.
  std::vector<uint8_t> ReadBinary(const std::string& name, const std::vector<uint8_t>& def) const;

  // Writers create the key as needed; false when the store cannot be written.
  bool WriteRaw(const std::string& name, uint32_t type, const void* data, size_t size) const;
  bool WriteInt(const std::string& name, int32_t v) const;
  bool WriteString(const std::string& name, const std::string& v) const;
  bool WriteBinary(const std::string& name, const void* data, size_t size) const;
  bool WriteDouble(const std::string& name, double v) const;  // 8-byte binary value
  bool DeleteValue(const std::string& name) const;

 private:
  SettingsRoot m_root;
  std::string m_path;
};

// The class library's profile key ("Local AppWizard-Generated Applications") and the
// product's own key paths.
constexpr const char* kProfileRegistryKey = "Local AppWizard-Generated Applications";
// Title under which the class library keeps the program's profile.
constexpr const char* kDefaultProfileAppName = "EXE";

// The product's key path below the user's and the machine's roots; empty in this program,
// so its settings sit directly below the roots.
const std::string& ProductKeyPath();
void SetProductKeyPath(const std::string& path);

// The product's keys: current user and machine-wide.
SettingsKey UserProductKey();
SettingsKey MachineProductKey();

// The class library's profile: below the current user's
// "Software\\<registry key>\\<application name>\\<section>".
void SetProfileNames(const std::string& registryKey, const std::string& appName);
SettingsKey ProfileKey(const std::string& section);
int32_t GetProfileInt(const std::string& section, const std::string& entry, int32_t def);
std::string GetProfileString(const std::string& section, const std::string& entry, const std::string& def = {});
bool WriteProfileInt(const std::string& section, const std::string& entry, int32_t v);
bool WriteProfileString(const std::string& section, const std::string& entry, const std::string& v);

// Folder of the store (created when written to): QV_CONFIG_DIR, else the XDG config folder;
// empty without a home folder.
std::string SettingsFolder();
// The user's home folder: $HOME, else the passwd entry's; empty when there is neither.
std::string UserHomeFolder();
// Why a store file (and its folder) cannot be trusted, or empty when it can (see above).
std::string SettingsTrustProblem(const std::string& file);
// True when the store is kept in memory only (see above; also without a home folder).
bool SettingsInMemory();
// File of one root's hive.
std::string SettingsFile(SettingsRoot root);
// Forgets cached files (after a test changed QV_CONFIG_DIR or edited a file by hand).
void ReloadSettings();

}  // namespace qv
