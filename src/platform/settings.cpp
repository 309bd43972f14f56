// The settings store: registry-like hives in INI files.
//
// File format (one file per root):
//   ; comment
//   []                         values directly below the root
//   [Software\Vendor\Key]      a key; its parents exist implicitly
//   "Name"="text"              text (UTF-8 in the file, code-page bytes in the program)
//   "Name"=expand:"text"       expandable text
//   "Name"=dword:0000000a      32-bit integer
//   "Name"=hex:01,02,ff        binary
//   "Name"=hex(7):00,00        bytes of any other type number
//   @="text"                   the key's unnamed value
// Strings escape \\ \" \n \r \t and other control bytes as \xHH.
#include "platform/settings.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/codepage.h"
#include "platform/safefile.h"
#include "platform/textfile.h"

namespace qv {
namespace {

// Keeps registry-style keys and typed values in one cached hive per root, backed by an INI file
// that is parsed and written as a whole. A SettingsKey names a root and a path: its reads go
// through Load, which parses the file again when its stat has changed, and its changes go through
// Update, which locks the store, reloads, runs a callback on the hive and saves. The typed readers
// and writers sit on ReadRaw and WriteRaw. g_mu guards the hives and the list of damaged files; it
// is not recursive, so code holding it must not call a method that takes it.
struct Value {
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};
// A key that has its own section. The path is in NormalizePath form and keeps the spelling it was
// first given; a parent without a section has no entry here, which is why KeyExistsIn also looks
// at longer paths.
struct Key {
  std::string path;
  std::vector<Value> values;
};
// The cached content together with the stat it was read under. A set file name with haveStat false
// means that the file was missing when looked for, which is a valid cached state and not a reason
// to read again.
struct Hive {
  std::string file;  // file the cached content came from
  bool haveStat = false;
  struct stat st {};
  std::vector<Key> keys;
};

std::mutex g_mu;
// Files found damaged (unreadable or with malformed lines) in this run: read as far as they
// go and never rewritten, so that nothing they hold is lost.
std::vector<std::string> g_damaged;

// Called with g_mu held, as are the two Mark functions below. Files stay on the list until the
// program ends; not even ReloadSettings takes them off.
bool IsDamaged(const std::string& file) {
  return std::find(g_damaged.begin(), g_damaged.end(), file) != g_damaged.end();
}

// A store not trusted (see settings.h) is treated as a damaged one: not read, not rewritten,
// named once.
void MarkUntrusted(const std::string& file, const std::string& why) {
  // Both Mark functions share one list, so a file is reported once per run, under the first reason
  // found, however often it is loaded.
  if (IsDamaged(file)) return;
  g_damaged.push_back(file);
  std::fprintf(stderr, "Settings file %s is not used: %s (the defaults stand and it is not rewritten in this run)\n",
               file.c_str(), why.c_str());
}

void MarkDamaged(const std::string& file, const std::string& why) {
  if (IsDamaged(file)) return;
  g_damaged.push_back(file);
  std::fprintf(stderr, "Settings file %s %s: read as far as it goes and not rewritten in this run\n", file.c_str(),
               why.c_str());
}
// Indexed by int(root), so the values of SettingsRoot must stay within 0 to 3.
Hive g_hives[4];
std::string g_productKey;
std::string g_profileRegistryKey = kProfileRegistryKey;
std::string g_profileApp = kDefaultProfileAppName;

// Folds ASCII letters only and ignores the locale; code-page bytes from 0x80 up compare exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string LowerName(const std::string& s) {
  std::string o = s;
  for (char& c : o) c = Lower(c);
  return o;
}

// Must agree with LowerName: Parse finds duplicates through lowered map keys while FindKey and
// FindValue compare with this, and both have to see the same names as equal.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// "\\a\\\\b\\" -> "a\\b": no empty levels.
std::string NormalizePath(const std::string& p) {
  std::string out;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('\\', i);
    if (j == std::string::npos) j = p.size();
    if (j > i) {
      if (!out.empty()) out += '\\';
      out.append(p, i, j - i);
    }
    i = j + 1;
  }
  return out;
}

// True when child lies below parent, at whatever depth. The backslash test keeps siblings apart:
// for parent "Soft\A" (6 characters) the child "Soft\AB" has 'B' at index 6 and fails, while
// "soft\a\B" passes. An empty parent matches every path, the empty one included, so a caller that
// wants strict descendants must rule out equality itself.
bool IsPrefixKey(const std::string& parent, const std::string& child) {
  if (parent.empty()) return true;
  return child.size() > parent.size() && child[parent.size()] == '\\' &&
         SameName(parent, child.substr(0, parent.size()));
}

const char* FileNameOf(SettingsRoot r) {
  switch (r) {
    case SettingsRoot::ClassesRoot: return "classes.ini";
    case SettingsRoot::CurrentUser: return "user.ini";
    case SettingsRoot::LocalMachine: return "machine.ini";
    case SettingsRoot::Users: return "users.ini";
  }
  return "user.ini";
}


bool FileExists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Creates the path level by level: "/a/b" tries "/a" and then "/a/b", and the empty piece before
// the first slash is skipped. EEXIST counts as success. On failure errno still holds the mkdir
// error, which the callers print.
bool MakeFolders(const std::string& path) {
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    cur = path.substr(0, j);
    if (!cur.empty() && ::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    i = j + 1;
  }
  return true;
}

// File to read a root's hive from: the user's store, or for the machine-wide hive one of the
// system's XDG config folders when the user has none.
std::string ReadFileFor(SettingsRoot root) {
  std::string own = SettingsFile(root);
  // Once the user has a machine.ini of their own, the system folders are no longer looked at. The
  // first write creates that file from the hive loaded here, so it carries the system's values
  // along with the change.
  if (root != SettingsRoot::LocalMachine || FileExists(own)) return own;
  const char* cfg = std::getenv("QV_CONFIG_DIR");
  // An explicit config folder stands alone: nothing is taken from the system's folders, even when
  // it holds no machine.ini.
  if (cfg && *cfg) return own;
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string list = (dirs && *dirs) ? dirs : "/etc/xdg";
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(':', i);
    if (j == std::string::npos) j = list.size();
    std::string d = list.substr(i, j - i);
    // Relative and empty entries are passed over. The first folder in list order that has the file
    // wins; files are not merged.
    if (!d.empty() && d[0] == '/') {
      std::string f = d + "/quorvane/" + FileNameOf(root);
      if (FileExists(f)) return f;
    }
    i = j + 1;
  }
  return own;
}

// ---- text encoding of the file ----

std::string Quote(const std::string& cp) {
  // Conversion comes before escaping, so the escapes work on UTF-8 bytes. Unquote undoes the two
  // steps in the reverse order; changing the order in one of them breaks the round trip.
  std::string u = CodePageToUtf8(cp);
  std::string out = "\"";
  for (unsigned char c : u) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02x", c);
          out += b;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Parses a quoted string at s[i] ('"'); i ends after the closing quote. False when malformed.
bool Unquote(const std::string& s, size_t& i, std::string* out) {
  if (i >= s.size() || s[i] != '"') return false;
  std::string u;
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      ++i;
      *out = Utf8ToCodePage(u);
      return true;
    }
    if (c != '\\') {
      u += c;
      continue;
    }
    // A backslash as the last character has nothing to escape, so the string is malformed.
    if (++i >= s.size()) return false;
    switch (s[i]) {
      case 'n': u += '\n'; break;
      case 'r': u += '\r'; break;
      case 't': u += '\t'; break;
      case 'x': {
        // Both hex digits must be present. For \x1f the digits give 1 * 16 + 15 = 31; i then moves
        // over them and the loop's ++i steps past the last one.
        if (i + 2 >= s.size()) return false;
        int h = HexDigit(s[i + 1]), l = HexDigit(s[i + 2]);
        if (h < 0 || l < 0) return false;
        u += char(h * 16 + l);
        i += 2;
        break;
      }
      default: u += s[i]; break;
    }
  }
  return false;
}

// Spaces and commas between bytes are skipped in whatever number, so "01,02" and "01 02" give the
// same two bytes and an empty list gives no bytes. A byte needs two digits: "1,02" fails because
// ',' is no hex digit.
bool ParseHexList(const std::string& s, std::vector<uint8_t>* out) {
  out->clear();
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == ',')) ++i;
    if (i >= s.size()) break;
    if (i + 1 >= s.size()) return false;
    int h = HexDigit(s[i]), l = HexDigit(s[i + 1]);
    if (h < 0 || l < 0) return false;
    out->push_back(uint8_t(h * 16 + l));
    i += 2;
  }
  return true;
}

// Needs a line that is not empty and has no blanks around it, as Parse hands it over. On false, v
// may be partly filled and must be dropped.
bool ParseValue(const std::string& line, Value* v) {
  size_t i = 0;
  if (line[0] == '@') {
    v->name.clear();
    i = 1;
  } else if (!Unquote(line, i, &v->name)) {
    return false;
  }
  if (i >= line.size() || line[i] != '=') return false;
  std::string rest = line.substr(i + 1);
  size_t k = 0;
  std::string text;
  if (!rest.empty() && rest[0] == '"') {
    if (!Unquote(rest, k, &text)) return false;
    v->type = kSettingString;
    v->data.assign(text.begin(), text.end());
    return true;
  }
  if (rest.rfind("expand:", 0) == 0) {
    k = 7;
    if (!Unquote(rest, k, &text)) return false;
    v->type = kSettingExpandString;
    v->data.assign(text.begin(), text.end());
    return true;
  }
  if (rest.rfind("dword:", 0) == 0) {
    std::string h = rest.substr(6);
    // Eight hex digits are the most that fit in 32 bits, so the sum below cannot overflow. Fewer
    // are accepted: "dword:a" is 10.
    if (h.empty() || h.size() > 8) return false;
    uint32_t n = 0;
    for (char c : h) {
      int d = HexDigit(c);
      if (d < 0) return false;
      n = n * 16 + uint32_t(d);
    }
    v->type = kSettingDword;
    // Stored lowest byte first whatever the machine's byte order: 0000000a becomes 0a 00 00 00.
    // FormatValue and ReadInt put the bytes together in the same order.
    v->data = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    return true;
  }
  if (rest.rfind("hex:", 0) == 0) {
    v->type = kSettingBinary;
    return ParseHexList(rest.substr(4), &v->data);
  }
  if (rest.rfind("hex(", 0) == 0) {
    size_t close = rest.find("):");
    if (close == std::string::npos) return false;
    char* end = nullptr;
    std::string num = rest.substr(4, close - 4);
    // The type number is hexadecimal, as FormatValue writes it with %x: "hex(10):" is type 16. A
    // character that is no hex digit leaves *end non-zero and the line is refused.
    unsigned long t = std::strtoul(num.c_str(), &end, 16);
    if (num.empty() || *end) return false;
    v->type = uint32_t(t);
    return ParseHexList(rest.substr(close + 2), &v->data);
  }
  return false;
}

// Picks the readable form when it can hold the data exactly and falls back to a hex list with the
// type number otherwise, so that ParseValue gets back the same type and bytes. Text with a zero
// byte inside and a dword that is not four bytes long take the fallback.
std::string FormatValue(const Value& v) {
  std::string out = v.name.empty() ? "@" : Quote(v.name);
  out += '=';
  char b[16];
  switch (v.type) {
    case kSettingString:
      // The empty test comes first because data() of an empty vector may be null, which memchr
      // must not be given.
      if (v.data.empty() || std::memchr(v.data.data(), 0, v.data.size()) == nullptr)
        return out + Quote(std::string(v.data.begin(), v.data.end()));
      break;
    case kSettingExpandString:
      if (v.data.empty() || std::memchr(v.data.data(), 0, v.data.size()) == nullptr)
        return out + "expand:" + Quote(std::string(v.data.begin(), v.data.end()));
      break;
    case kSettingDword:
      if (v.data.size() == 4) {
        // Only the top byte needs the cast: the others fit in an int after the shift, while a byte
        // of 0x80 or more shifted by 24 would run into the sign bit.
        uint32_t n = v.data[0] | v.data[1] << 8 | v.data[2] << 16 | uint32_t(v.data[3]) << 24;
        std::snprintf(b, sizeof b, "%08x", n);
        return out + "dword:" + b;
      }
      break;
  }
  if (v.type == kSettingBinary) {
    out += "hex:";
  } else {
    std::snprintf(b, sizeof b, "hex(%x):", v.type);
    out += b;
  }
  for (size_t i = 0; i < v.data.size(); ++i) {
    std::snprintf(b, sizeof b, i ? ",%02x" : "%02x", v.data[i]);
    out += b;
  }
  return out;
}

// Answers the number of malformed lines (skipped). Sections and value names are looked up
// through maps, so a file of many sections or values reads in linear time.
int Parse(const std::string& text, std::vector<Key>* keys) {
  int bad = 0;
  keys->clear();
  // Lowered path to position in keys. valueIndex runs parallel to keys and grows in the same step,
  // so one position serves both.
  std::unordered_map<std::string, size_t> keyIndex;
  std::vector<std::unordered_map<std::string, size_t>> valueIndex;  // one per key
  Key* cur = nullptr;
  std::unordered_map<std::string, size_t>* curValues = nullptr;
  std::string line;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    line.assign(text, pos, eol - pos);
    // For a last line without a newline, eol is text.size(), so pos ends one past the end and the
    // loop stops.
    pos = eol + 1;
    size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos) continue;
    line.erase(0, a);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // The last bracket closes the section, so a key name may itself contain one: "[a]b]" is the
      // key "a]b".
      size_t close = line.rfind(']');
      if (close == std::string::npos) {
        cur = nullptr;  // malformed section: skip its values
        ++bad;
        continue;
      }
      std::string path = NormalizePath(line.substr(1, close - 1));
      auto [it, added] = keyIndex.emplace(LowerName(path), keys->size());
      if (added) {
        keys->push_back({path, {}});
        valueIndex.emplace_back();
      }
      // Fetched anew at each section because push_back may have moved the elements. A section that
      // appears twice continues the first one, whatever the letter case.
      cur = &(*keys)[it->second];
      curValues = &valueIndex[it->second];
      continue;
    }
    if (!cur) continue;
    Value v;
    if (!ParseValue(line, &v)) {  // a malformed line is ignored, the rest still counts
      ++bad;
      continue;
    }
    // For a repeated name the later line wins: it replaces the earlier value in its old position
    // and brings its own spelling of the name.
    auto [it, added] = curValues->emplace(LowerName(v.name), cur->values.size());
    if (added) cur->values.push_back(std::move(v));
    else cur->values[it->second] = std::move(v);
  }
  return bad;
}

// Largest settings file read; a larger one (or a FIFO, a device) is not read.
constexpr size_t kMaxSettingsFileBytes = size_t(16) << 20;

// The cached hive of a root, re-read when its file changed (always when `fresh`). Called
// with g_mu held.
Hive& Load(SettingsRoot root, bool fresh = false) {
  Hive& h = g_hives[int(root)];
  if (SettingsInMemory()) {
    // The marker name tells a hive that lives in memory from one read from a file. A hive that
    // already carries it is kept, since nothing else holds its values.
    if (h.file != "<memory>") h = Hive{"<memory>", false, {}, {}};
    return h;
  }
  std::string file = ReadFileFor(root);
  // The stat is taken before the file is read. If the file changes in between, the next call finds
  // a different stat and reads again; taken afterwards, it could vouch for content that is already
  // old.
  struct stat st {};
  bool exists = ::stat(file.c_str(), &st) == 0;
  // Size and inode are compared as well as the time, so a file renamed into place is noticed even
  // when its time stamp is the same. A file that was missing and still is counts as unchanged.
  bool same = h.file == file && h.haveStat == exists &&
              (!exists || (st.st_mtim.tv_sec == h.st.st_mtim.tv_sec && st.st_mtim.tv_nsec == h.st.st_mtim.tv_nsec &&
                           st.st_size == h.st.st_size && st.st_ino == h.st.st_ino));
  if (same && !fresh) return h;
  // Recorded before the checks below, so a file that is refused or cannot be read leaves an empty
  // hive in the cache and is not tried again until its stat changes or a fresh load is asked for.
  h.file = file;
  h.haveStat = exists;
  h.st = st;
  h.keys.clear();
  if (exists) {
    const std::string untrusted = SettingsTrustProblem(file);
    if (!untrusted.empty()) {
      MarkUntrusted(file, untrusted);
      return h;
    }
    std::string text, error;
    if (!ReadRegularFile(file, kMaxSettingsFileBytes, text, &error))
      MarkDamaged(file, "cannot be read (" + error + ")");
    else if (Parse(text, &h.keys) > 0)
      MarkDamaged(file, "has malformed lines");
  }
  return h;
}

bool WriteHive(SettingsRoot root, Hive& h);

// Writes a root's hive to the user's store; when that fails the cache is dropped so that
// readers see what the file holds. Called with g_mu held.
bool Save(SettingsRoot root, Hive& h) {
  if (SettingsInMemory()) return true;
  if (WriteHive(root, h)) return true;
  h = Hive{};
  return false;
}

bool WriteHive(SettingsRoot root, Hive& h) {
  std::string file = SettingsFile(root);
  // Update has loaded the hive just before, so damage found in that read already stops the write
  // here.
  if (IsDamaged(file)) return false;
  std::string dir = SettingsFolder();
  auto fail = [&](const char* why) {
    std::fprintf(stderr, "Cannot write settings file %s: %s (the old file stays as it was)\n", file.c_str(), why);
    return false;
  };
  if (!MakeFolders(dir)) return fail(std::strerror(errno));
  std::string out = "; Quorvane settings\n";
  for (const auto& k : h.keys) {
    // Sections without values are written too; otherwise a key made by Create would be gone at the
    // next read.
    out += "\n[" + k.path + "]\n";
    for (const auto& v : k.values) out += FormatValue(v) + "\n";
  }
  SafeFileWriter w;
  if (w.Open(file)) w.SetMode(0600);  // the store holds the paths of the user's files
  // The first step that fails ends the chain. Commit comes last, after the whole text has been
  // written.
  if (!(w.IsOpen() && w.Write(out) && w.Commit())) return fail(w.Reason().c_str());
  // The cache now matches the user's own file, which for the machine-wide hive may differ from the
  // one it was read from. With the new stat noted, the next Load need not parse what was just
  // written.
  h.file = file;
  h.haveStat = ::stat(file.c_str(), &h.st) == 0;
  return true;
}

// The store's lock: an advisory lock on the folder that holds a hive's file, held by a writer
// from reading the file to renaming the new one over it, so that writers in other processes
// never lose each other's updates. (The file itself cannot carry the lock: the rename
// replaces it; the folder needs no file of its own.) Waits a few seconds at most.
class StoreLock {
 public:
  explicit StoreLock(const std::string& file) {
    const size_t cut = file.find_last_of('/');
    // Folder part of the path: "a.ini" gives ".", "/a.ini" gives "/", "/x/a.ini" gives "/x".
    const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : file.substr(0, cut);
    m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
      m_error = std::strerror(errno);
      return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls without blocking, since a blocking flock has no time limit. Busy and interrupted
    // attempts are repeated every 2 ms until 5 seconds have passed; another error ends the wait at
    // once.
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > until) {
        // The text is taken before Release, because close may change errno.
        m_error = errno == EWOULDBLOCK ? "another process holds it locked" : std::strerror(errno);
        Release();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~StoreLock() { Release(); }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool Held() const { return m_fd >= 0; }
  const std::string& Error() const { return m_error; }

 private:
  void Release() {
    if (m_fd >= 0) ::close(m_fd);  // closing drops the lock
    m_fd = -1;
  }
  int m_fd = -1;
  std::string m_error;
};

// What a change made of a hive: nothing to write (answered true or false), or written.
enum class Change { KeepTrue, KeepFalse, Write };

// Applies `change` to a root's hive as its file holds it now and writes the result, all
// under the store's lock. Called with g_mu held.
bool Update(SettingsRoot root, const std::function<Change(Hive&)>& change) {
  // In memory the callback's edit of the cached hive is the whole change, so Write and KeepTrue
  // both answer true.
  if (SettingsInMemory()) return change(Load(root)) != Change::KeepFalse;
  const std::string file = SettingsFile(root);
  // The folder has to exist before StoreLock, which opens it to take the lock.
  if (!MakeFolders(SettingsFolder())) {
    std::fprintf(stderr, "Cannot write settings file %s: %s (the old file stays as it was)\n", file.c_str(),
                 std::strerror(errno));
    return false;
  }
  const std::string untrusted = SettingsTrustProblem(file);
  if (!untrusted.empty()) {
    MarkUntrusted(file, untrusted);
    return false;
  }
  StoreLock lock(file);
  if (!lock.Held()) {
    std::fprintf(stderr, "Cannot write settings file %s: %s (the old file stays as it was)\n", file.c_str(),
                 lock.Error().c_str());
    return false;
  }
  // Read afresh after the lock is taken. A copy loaded earlier could lack what another process has
  // just written, and saving it would undo that.
  Hive& h = Load(root, true);
  // The callback runs with g_mu and the store's lock held, so it should work on the hive it is
  // given and not call back into SettingsKey.
  const Change c = change(h);
  if (c != Change::Write) return c == Change::KeepTrue;
  return Save(root, h);
}

// Finds keys that have a section of their own; an implied parent gives null. The pointer goes into
// h.keys and is void once a key is added or the hive is reloaded.
Key* FindKey(Hive& h, const std::string& path) {
  for (auto& k : h.keys)
    if (SameName(k.path, path)) return &k;
  return nullptr;
}

bool KeyExistsIn(Hive& h, const std::string& path) {
  // The root itself exists even in an empty hive.
  if (path.empty()) return true;
  for (auto& k : h.keys)
    if (SameName(k.path, path) || IsPrefixKey(path, k.path)) return true;
  return false;
}

// The result points into the cache, so it must be copied from before g_mu is released, as ReadRaw
// does.
const Value* FindValue(Hive& h, const std::string& path, const std::string& name) {
  Key* k = FindKey(h, path);
  if (!k) return nullptr;
  for (auto& v : k->values)
    if (SameName(v.name, name)) return &v;
  return nullptr;
}

bool IsText(uint32_t t) { return t == kSettingString || t == kSettingExpandString || t == kSettingMultiString; }

}  // namespace

// ---- SettingsKey ----

SettingsKey SettingsKey::Sub(const std::string& name) const {
  return SettingsKey(m_root, m_path.empty() ? name : m_path + "\\" + name);
}

bool SettingsKey::Exists() const {
  std::lock_guard<std::mutex> l(g_mu);
  return KeyExistsIn(Load(m_root), NormalizePath(m_path));
}

// A key that exists merely as the parent of another gets its own section here. An existing section
// answers true without a write.
bool SettingsKey::Create() const {
  std::lock_guard<std::mutex> l(g_mu);
  const std::string p = NormalizePath(m_path);
  return Update(m_root, [&](Hive& h) {
    if (FindKey(h, p)) return Change::KeepTrue;
    h.keys.push_back({p, {}});
    return Change::Write;
  });
}

// Removes the key with everything below it and answers false when there was nothing to remove.
// With an empty path it clears the whole root.
bool SettingsKey::Delete() const {
  std::lock_guard<std::mutex> l(g_mu);
  const std::string p = NormalizePath(m_path);
  return Update(m_root, [&](Hive& h) {
    if (!KeyExistsIn(h, p)) return Change::KeepFalse;
    std::vector<Key> keep;
    for (auto& k : h.keys)
      if (!SameName(k.path, p) && !IsPrefixKey(p, k.path)) keep.push_back(std::move(k));
    h.keys = std::move(keep);
    return Change::Write;
  });
}

// Copies type and data under the lock; either pointer may be null. When the value is missing,
// false is returned and the outputs are untouched. The typed readers rely on this lock and take
// none themselves.
bool SettingsKey::ReadRaw(const std::string& name, uint32_t* type, std::vector<uint8_t>* data) const {
  std::lock_guard<std::mutex> l(g_mu);
  const Value* v = FindValue(Load(m_root), NormalizePath(m_path), name);
  if (!v) return false;
  if (type) *type = v->type;
  if (data) *data = v->data;
  return true;
}

uint32_t SettingsKey::ValueType(const std::string& name) const {
  uint32_t t = kSettingNone;
  return ReadRaw(name, &t, nullptr) ? t : kSettingNone;
}

std::vector<std::string> SettingsKey::ValueNames() const {
  std::lock_guard<std::mutex> l(g_mu);
  std::vector<std::string> out;
  if (Key* k = FindKey(Load(m_root), NormalizePath(m_path)))
    for (auto& v : k->values) out.push_back(v.name);
  return out;
}

std::vector<std::string> SettingsKey::SubKeyNames() const {
  std::lock_guard<std::mutex> l(g_mu);
  std::vector<std::string> out;
  std::string p = NormalizePath(m_path);
  for (auto& k : Load(m_root).keys) {
    // The empty path counts as its own descendant in IsPrefixKey, so the equality test is what
    // keeps the root's own section out.
    if (!IsPrefixKey(p, k.path) || SameName(p, k.path)) continue;
    // For "Soft" and "Soft\A\B" the rest is "A\B" and the name "A". Other keys below A give the
    // same name again, which is listed once, in the spelling met first.
    std::string rest = k.path.substr(p.empty() ? 0 : p.size() + 1);
    std::string first = rest.substr(0, rest.find('\\'));
    bool seen = false;
    for (auto& o : out) seen = seen || SameName(o, first);
    if (!seen && !first.empty()) out.push_back(first);
  }
  return out;
}

int32_t SettingsKey::ReadInt(const std::string& name, int32_t def) const {
  uint32_t t;
  std::vector<uint8_t> d;
  // Takes one to four bytes of a type that is not text. Shorter data is not sign-extended: a
  // single ff reads as 255, while four of them read as -1.
  if (!ReadRaw(name, &t, &d) || IsText(t) || d.empty() || d.size() > 4) return def;
  uint32_t n = 0;
  for (size_t i = 0; i < d.size(); ++i) n |= uint32_t(d[i]) << (8 * i);
  return int32_t(n);
}

bool SettingsKey::ReadBool(const std::string& name, bool def) const {
  return ReadInt(name, def ? 1 : 0) != 0;
}

double SettingsKey::ReadDouble(const std::string& name, double def) const {
  uint32_t t;
  std::vector<uint8_t> d;
  // Wants exactly the eight bytes that WriteDouble stores, in the machine's own layout; other
  // sizes give the default.
  if (!ReadRaw(name, &t, &d) || IsText(t) || d.size() != 8) return def;
  double v;
  std::memcpy(&v, d.data(), 8);
  return v;
}

std::string SettingsKey::ReadString(const std::string& name, const std::string& def, size_t maxLen) const {
  uint32_t t;
  std::vector<uint8_t> d;
  if (!ReadRaw(name, &t, &d) || (t != kSettingString && t != kSettingExpandString)) return def;
  while (!d.empty() && d.back() == 0) d.pop_back();  // a stored terminator is not text
  // Text that is too long gives the default and is not cut. The length is measured after the
  // trailing zeros are gone.
  if (d.size() > maxLen) return def;
  return std::string(d.begin(), d.end());
}

bool SettingsKey::ReadBinary(const std::string& name, void* buf, size_t size) const {
  uint32_t t;
  std::vector<uint8_t> d;
  // The stored size must match exactly; otherwise buf is left as it was.
  if (!ReadRaw(name, &t, &d) || IsText(t) || d.size() != size) return false;
  if (size) std::memcpy(buf, d.data(), size);
  return true;
}

std::vector<uint8_t> SettingsKey::ReadBinary(const std::string& name, const std::vector<uint8_t>& def) const {
  uint32_t t;
  std::vector<uint8_t> d;
  if (!ReadRaw(name, &t, &d) || IsText(t)) return def;
  return d;
}

bool SettingsKey::WriteRaw(const std::string& name, uint32_t type, const void* data, size_t size) const {
  std::lock_guard<std::mutex> l(g_mu);
  const std::string p = NormalizePath(m_path);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // Creates the key when needed and replaces a value of the same name, ignoring case, along with
  // its type and spelling. The file is rewritten even when the data is unchanged.
  return Update(m_root, [&](Hive& h) {
    Key* k = FindKey(h, p);
    if (!k) {
      h.keys.push_back({p, {}});
      k = &h.keys.back();
    }
    Value nv{name, type, std::vector<uint8_t>(bytes, bytes + size)};
    bool found = false;
    for (auto& v : k->values)
      if (SameName(v.name, name)) {
        v = nv;
        found = true;
      }
    if (!found) k->values.push_back(std::move(nv));
    return Change::Write;
  });
}

bool SettingsKey::WriteInt(const std::string& name, int32_t v) const {
  uint8_t b[4] = {uint8_t(v), uint8_t(uint32_t(v) >> 8), uint8_t(uint32_t(v) >> 16), uint8_t(uint32_t(v) >> 24)};
  return WriteRaw(name, kSettingDword, b, 4);
}

bool SettingsKey::WriteString(const std::string& name, const std::string& v) const {
  // Text ends at its first zero byte, as a registry string did.
  return WriteRaw(name, kSettingString, v.data(), std::strlen(v.c_str()));
}

bool SettingsKey::WriteBinary(const std::string& name, const void* data, size_t size) const {
  return WriteRaw(name, kSettingBinary, data, size);
}

bool SettingsKey::WriteDouble(const std::string& name, double v) const {
  return WriteRaw(name, kSettingBinary, &v, 8);
}

// False when the key or the value is missing. The key's section stays, even after its last value
// is gone.
bool SettingsKey::DeleteValue(const std::string& name) const {
  std::lock_guard<std::mutex> l(g_mu);
  const std::string p = NormalizePath(m_path);
  return Update(m_root, [&](Hive& h) {
    Key* k = FindKey(h, p);
    if (!k) return Change::KeepFalse;
    for (auto it = k->values.begin(); it != k->values.end(); ++it)
      if (SameName(it->name, name)) {
        k->values.erase(it);
        return Change::Write;
      }
    return Change::KeepFalse;
  });
}

// ---- product and profile ----

const std::string& ProductKeyPath() { return g_productKey; }
// Takes effect for keys made afterwards; a SettingsKey already handed out keeps its path.
void SetProductKeyPath(const std::string& path) { g_productKey = NormalizePath(path); }

SettingsKey UserProductKey() { return SettingsKey(SettingsRoot::CurrentUser, g_productKey); }
SettingsKey MachineProductKey() { return SettingsKey(SettingsRoot::LocalMachine, g_productKey); }

void SetProfileNames(const std::string& registryKey, const std::string& appName) {
  g_profileRegistryKey = registryKey;
  g_profileApp = appName;
}

// Extra or doubled backslashes in the names do no harm, since the path is normalized when the key
// is used.
SettingsKey ProfileKey(const std::string& section) {
  std::string p = "Software\\" + g_profileRegistryKey + "\\" + g_profileApp;
  if (!section.empty()) p += "\\" + section;
  return SettingsKey(SettingsRoot::CurrentUser, p);
}

int32_t GetProfileInt(const std::string& section, const std::string& entry, int32_t def) {
  return ProfileKey(section).ReadInt(entry, def);
}

std::string GetProfileString(const std::string& section, const std::string& entry, const std::string& def) {
  // size_t(-1) is the largest length there is, so no text is refused for being too long.
  return ProfileKey(section).ReadString(entry, def, size_t(-1));
}

bool WriteProfileInt(const std::string& section, const std::string& entry, int32_t v) {
  return ProfileKey(section).WriteInt(entry, v);
}

bool WriteProfileString(const std::string& section, const std::string& entry, const std::string& v) {
  return ProfileKey(section).WriteString(entry, v);
}

// ---- location ----

std::string UserHomeFolder() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  if (passwd* pw = getpwuid(getuid()))
    if (pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
}

// Answers an empty string when nothing is wrong, otherwise the reason as the end of a message. A
// folder or file that cannot be examined with stat raises no objection, which lets a first write
// create the file.
std::string SettingsTrustProblem(const std::string& file) {
  const size_t cut = file.find_last_of('/');
  const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : file.substr(0, cut);
  const uid_t me = ::geteuid();
  // Group write is harmless when the group is the user's own private group (named as the user,
  // no other member), as systems with a umask of 002 make every file.
  const auto privateGroup = [&](gid_t gid) {
    const passwd* pw = getpwuid(me);
    const group* gr = getgrgid(gid);
    if (!pw || !gr || pw->pw_gid != gid || !pw->pw_name || !gr->gr_name || std::strcmp(pw->pw_name, gr->gr_name) != 0)
      return false;
    for (char** m = gr->gr_mem; m && *m; ++m)
      if (std::strcmp(*m, pw->pw_name) != 0) return false;
    return true;
  };
  const auto problem = [&](const struct stat& st, const char* what) -> std::string {
    // Root counts as an acceptable owner, which files in the system's config folders need.
    if (st.st_uid != me && st.st_uid != 0) return std::string(what) + " is owned by another user";
    // Mode 0666 is refused through the 002 bit. Mode 0664 has just the 020 bit and passes when the
    // group is the user's private one.
    if ((st.st_mode & 002) || ((st.st_mode & 020) && !privateGroup(st.st_gid)))
      return std::string(what) + " may be written by other users";
    return {};
  };
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    const std::string p = problem(st, "its folder");
    if (!p.empty()) return p;
  }
  if (::stat(file.c_str(), &st) == 0) return problem(st, "it");
  return {};
}

// The order decides: an explicit config folder means files, then QV_BINARY_DIR means memory, and
// after that memory is used if no folder can be worked out. The result is not cached, so a change
// in the environment takes effect at the next call.
bool SettingsInMemory() {
  const char* cfg = std::getenv("QV_CONFIG_DIR");
  if (cfg && *cfg) return false;
  const char* test = std::getenv("QV_BINARY_DIR");
  if (test && *test) return true;
  if (!SettingsFolder().empty()) return false;
  static std::once_flag said;
  std::call_once(said, [] {
    std::fprintf(stderr, "No home folder (HOME is not set and the user has no passwd entry): the settings are "
                         "the defaults and are not kept in this run\n");
  });
  return true;
}

std::string SettingsFolder() {
  const char* cfg = std::getenv("QV_CONFIG_DIR");
  // Used as given, without "/quorvane" added, unlike the two choices below.
  if (cfg && *cfg) return cfg;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as the XDG specification asks.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/quorvane";
  const std::string home = UserHomeFolder();
  return home.empty() ? std::string() : home + "/.config/quorvane";
}

// Ask SettingsInMemory first, as Load and Update do: with no folder this would yield a path such
// as "/user.ini" directly below the root directory.
std::string SettingsFile(SettingsRoot root) { return SettingsFolder() + "/" + FileNameOf(root); }

// Empties the cache so that the next access reads the files again. Settings kept in memory are
// lost by this, as they have no file to come back from.
void ReloadSettings() {
  std::lock_guard<std::mutex> l(g_mu);
  for (auto& h : g_hives) h = Hive{};
}

}  // namespace qv
