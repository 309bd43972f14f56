/*
 * Parses paths with optional command-line arguments, rebuilds them, and keeps the process-wide
 * document path beside a few disk helpers. Parse splits drive, folder, name and extension at once
 * but stores the argument text whole; folder levels and arguments are split on first request and
 * kept until the next Parse. Texts stay in backslash form until ToNativePath converts them just
 * before a system call. The document path is shared between threads under g_docMutex.
 */
#include "platform/pathparse.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <climits>
#include <mutex>

namespace qv {

// PATH_MAX counts the terminating null, hence the + 1. The build stops on a system with another
// limit, because Parse and Canonicalise both measure against kMaxPathText.
static_assert(kMaxPathText + 1 == PATH_MAX, "a path text is as long as the system takes");

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

std::string TrimBoth(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::string TrimLeft(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : s.substr(a);
}

// The argument part of a command-line path: after the first blank outside quotes.
size_t ArgsStart(const std::string& s) {
  // A blank inside quotes does not end the path. The result is one past the blank, so it equals
  // the text's size both when there is no such blank and when that blank is the last character;
  // Parse tells the two apart.
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ' && !quoted) return i + 1;
    if (s[i] == '"') quoted = !quoted;
  }
  return s.size();
}

// Removes "." and ".." levels of a backslash path; false when ".." climbs above the root
// of a relative path.
bool Canonicalise(const std::string& in, std::string& out) {
  std::string s = in;
  std::replace(s.begin(), s.end(), '/', '\\');
  std::string prefix;
  size_t pos = 0;
  if (s.size() >= 2 && s[1] == ':') {
    prefix = s.substr(0, 2);
    pos = 2;
  }
  // The root is moved into prefix before splitting, so ".." can't remove it. A share keeps both
  // its backslashes; a bare "C:" stays without a root.
  if (s.compare(pos, 2, "\\\\") == 0) {
    prefix += "\\\\";
    pos += 2;
  } else if (pos < s.size() && s[pos] == '\\') {
    prefix += "\\";
    pos += 1;
  }
  const bool rooted = !prefix.empty() && prefix.back() == '\\';
  const bool trailing = s.size() > pos && s.back() == '\\';
  std::vector<std::string> parts;
  size_t i = pos;
  // The <= lets the part after the last backslash, even an empty one, pass through the loop; i
  // then becomes size + 1 and ends it.
  while (i <= s.size()) {
    size_t j = s.find('\\', i);
    if (j == std::string::npos) j = s.size();
    std::string part = s.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // At a real root ".." has nowhere to go and is dropped: "C:\..\a" becomes "C:\a". Without a
      // root, "..\a" fails.
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) return false;
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  out = prefix;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '\\';
    out += parts[k];
  }
  if (trailing && !parts.empty()) out += '\\';
  // A path that cancels out to nothing, such as ".", counts as a failure, as does one over the
  // length limit.
  return !out.empty() && out.size() <= kMaxPathText;
}

std::mutex g_docMutex;
std::string g_documentPath;

// Every failure of stat counts as absent, including a folder that may not be searched. Links are
// followed, so a dangling link is absent too.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(ToNativePath(path).c_str(), &st) == 0;
}

}  // namespace

std::string EnsureTrailingSlash(const std::string& text, bool forward) {
  if (text.empty() || IsSep(text.back())) return text;
  return text + (forward ? '/' : '\\');
}

std::string ToNativePath(const std::string& path) {
  std::string s = path;
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Slashes, dashes and blanks are removed wherever they stand, not just in front: "/no-grid" gives
// the name "nogrid" and the switch "-".
void CParsePath::CArgument::SetName(const std::string& text) {
  bool slash = false, dash = false;
  m_name.clear();
  for (char c : text) {
    if (c == '/') slash = true;
    else if (c == '-') dash = true;
    else if (c != ' ') m_name += c;
  }
  if (dash) m_switch = '-';
  else if (slash) m_switch = '/';
}

// Each piece starts with its own blank, so the results of several arguments can be joined
// directly.
std::string CParsePath::CArgument::Format() const {
  std::string o;
  if (!m_name.empty()) {
    o += ' ';
    o += m_switch;
    o += m_name;
  }
  if (!m_value.empty()) {
    if (m_value.find(' ') != std::string::npos) o += " \"" + m_value + "\"";
    else o += " " + m_value;
  }
  return o;
}

CParsePath::CParsePath(const std::string& path, bool joinFileName, bool withArguments) {
  Parse(path, joinFileName, withArguments);
}

void CParsePath::Parse(const std::string& path, bool joinFileName, bool withArguments) {
  m_given.clear();
  m_levels.clear();
  m_ext.clear();
  m_args.clear();
  m_relative = false;
  m_given = path;
  if (path.size() > kMaxPathText) {  // names no file: refused, not cut
    m_argText.clear();
    m_drive.clear();
    m_folder.clear();
    m_name.clear();
    return;
  }
  std::string buf = path;
  if (withArguments) {
    // Arguments are cut off before the quotes are removed, since the quotes are what protect
    // blanks inside the path.
    const size_t a = ArgsStart(buf);
    m_argText = buf.substr(a);
    // A result below the size is at least 1, so a - 1 can't wrap; it drops the separating blank as
    // well.
    if (a < buf.size()) buf.resize(a - 1);
    else if (!buf.empty() && buf.back() == ' ') buf.pop_back();
  }
  if (buf.size() >= 2 && buf.front() == '"' && buf.back() == '"') buf = buf.substr(1, buf.size() - 2);
  if (buf.empty()) return;
  // Drive, folder (through the last separator), file name and extension (from the last dot).
  size_t p = 0;
  std::string drive;
  if (buf.size() >= 2 && buf[1] == ':') {
    drive = buf.substr(0, 2);
    p = 2;
  }
  size_t lastSep = std::string::npos;
  for (size_t i = p; i < buf.size(); ++i)
    if (IsSep(buf[i])) lastSep = i;
  std::string folder = lastSep == std::string::npos ? std::string() : buf.substr(p, lastSep + 1 - p);
  std::string rest = buf.substr(lastSep == std::string::npos ? p : lastSep + 1);
  std::string name = rest, ext;
  const size_t dot = rest.rfind('.');
  if (dot != std::string::npos) {
    name = rest.substr(0, dot);
    // The dot stays on ext for now, because the joinFileName branch glues name and ext back
    // together.
    ext = rest.substr(dot);
  }
  m_drive = drive;
  std::replace(folder.begin(), folder.end(), '/', '\\');
  m_folder = folder;
  if (!m_folder.empty()) m_relative = m_folder[0] != '\\';
  // Here the whole path is taken as a folder: "C:\lib" becomes drive "C:" and folder "\lib\" with
  // no file name. If the path already ends in a separator, nothing is added.
  if (joinFileName) {
    m_folder = EnsureTrailingSlash(EnsureTrailingSlash(m_folder) + name + ext);
    m_name.clear();
    m_ext.clear();
    return;
  }
  m_name = name;
  if (m_name.empty()) return;
  ext.erase(std::remove(ext.begin(), ext.end(), '.'), ext.end());
  m_ext = ext;
}

std::string CParsePath::GetFullPath(bool withArguments, bool givenText) {
  std::string s = givenText ? m_given : GetDirectory() + GetFileName();
  if (withArguments) s += GetArgument(-1);
  return s;
}

// With base "C:\proj", the path "..\lib\r.sch" is joined to "C:\proj\..\lib\r.sch" and comes back
// as "C:\lib\r.sch".
std::string CParsePath::GetAbsolutePath(const std::string& base) {
  if (!m_relative || base.empty()) return std::string();
  std::string out;
  if (!Canonicalise(EnsureTrailingSlash(base) + GetFullPath(false, false), out)) return std::string();
  return out;
}

void CParsePath::SplitFolders() {
  // A filled m_levels means the work is done; Parse empties it for a new path. A folder of just
  // "\" has no levels and is looked at again on each call, with the same result.
  if (m_folder.empty() || !m_levels.empty()) return;
  // Past the root: one backslash, or two for a network path (\\server\share\).
  size_t pos = 0;
  if (m_folder.compare(0, 2, "\\\\") == 0) pos = 2;
  else if (m_folder[0] == '\\') pos = 1;
  while (pos < m_folder.size()) {
    const size_t j = m_folder.find('\\', pos);
    if (j == std::string::npos) break;
    m_levels.push_back(m_folder.substr(pos, j - pos));
    pos = j + 1;
  }
}

std::string CParsePath::GetFolder(int index) {
  if (index == -1) return m_folder;
  SplitFolders();
  // The negative test must come before the cast, which would turn -2 into a huge index.
  if (index < 0 || size_t(index) >= m_levels.size()) return std::string();
  return m_levels[size_t(index)];
}

int CParsePath::FolderLevelCount() {
  SplitFolders();
  return int(m_levels.size());
}

// For /size 10 "my file" -v this yields three arguments: size with value 10, a nameless one with
// value my file, and v without a value. A value completes the argument; a switch waits for one.
void CParsePath::ParseArguments() {
  if (m_argText.empty() || !m_args.empty()) return;
  // The added blank ends the last token, so the loop needs no special case for it.
  std::string t = TrimBoth(m_argText) + " ";
  CArgument pending;
  std::string pendingName, pendingValue;
  auto emit = [&](const std::string& value) {
    pending.SetName(pendingName);
    // The value may refer to pendingValue itself, so it must be copied before that is cleared
    // below.
    pending.m_value = value;
    m_args.push_back(pending);
    pendingName.clear();
    pendingValue.clear();
  };
  for (;;) {
    const size_t s = t.find_first_of(" \"");
    if (s == std::string::npos) break;
    size_t drop;
    if (t[s] == '"') {
      if (s + 1 >= t.size()) break;
      const size_t e = t.find('"', s + 1);
      // An opening quote without a partner ends the parsing; what was emitted so far stays.
      if (e == std::string::npos) break;
      pendingValue = t.substr(s + 1, e - s - 1);
      drop = e;
    } else {
      std::string token = t.substr(0, s);
      if (!t.empty() && (t[0] == '/' || t[0] == '-')) {
        // Two switches in a row: the earlier one had no value and goes out alone, so "/a /b" gives
        // two arguments.
        if (!pendingName.empty()) emit(std::string());
        pendingName = token;
      } else {
        pendingValue = token;
      }
      drop = s;
    }
    if (!pendingValue.empty()) emit(pendingValue);
    t = TrimLeft(t.substr(drop + 1));
  }
  if (!pendingName.empty()) emit(std::string());
}

const std::vector<CParsePath::CArgument>& CParsePath::Arguments() {
  ParseArguments();
  return m_args;
}

std::string CParsePath::GetArgument(int index, bool wantName) {
  if (index == -1) {
    if (m_argText.empty()) {
      std::string s;
      for (const CArgument& a : m_args) s += a.Format();
      m_argText = TrimBoth(s);
    }
    return m_argText;
  }
  ParseArguments();
  if (index < 0 || size_t(index) >= m_args.size()) return std::string();
  const CArgument& a = m_args[size_t(index)];
  return wantName ? a.m_name : a.m_value;
}

std::string GetFolderOfPath(const std::string& path) {
  const size_t p = path.find_last_of("\\/");
  return p == std::string::npos ? std::string() : path.substr(0, p);
}

std::string GetFileNameOfPath(const std::string& path) {
  const size_t p = path.find_last_of("\\/");
  return p == std::string::npos ? path : path.substr(p + 1);
}

std::string SplitFileExtension(std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t sep = path.find_last_of("\\/");
  // A dot before the last separator belongs to a folder: "C:\v1.2\read" has no extension.
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return std::string();
  std::string ext = path.substr(dot);
  path.resize(dot);
  return ext;
}

void SetDocumentPath(const std::string& path) {
  std::lock_guard<std::mutex> l(g_docMutex);
  g_documentPath = path;
}

std::string GetDocumentPath() {
  // The copy is made while the lock is held, so another thread can replace the path meanwhile.
  std::lock_guard<std::mutex> l(g_docMutex);
  return g_documentPath;
}

std::string GetDocumentFolder() { return GetFolderOfPath(GetDocumentPath()); }

bool CreateFolderPath(const std::string& pathIn) {
  const std::string path = ToNativePath(pathIn);
  if (path.empty()) return false;
  if (Exists(path)) return true;
  // The search starts at 1 to step over a leading slash: "/a/b" makes "/a" here and "/a/b" after
  // the loop. Levels that exist make mkdir fail, which is ignored. The false at the end says the
  // path was not there before, not how the creation went.
  for (size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1))
    ::mkdir(path.substr(0, i).c_str(), 0777);
  ::mkdir(path.c_str(), 0777);
  return false;
}

void MakeUniqueClippingPath(const std::string& folder, std::string& name, const std::string& extension) {
  std::string clean;
  for (char c : name)
    if (std::string("/:*?\"<>|").find(c) == std::string::npos) clean += c;
  name = clean;
  const std::string sep = (!folder.empty() && folder.find('\\') == std::string::npos) ? "/" : "\\";
  auto candidate = [&] { return folder + sep + name + extension; };
  // The number is put on clean rather than on the last try, so names run "x-1", "x-2" and not
  // "x-1-2".
  for (int n = 1; Exists(candidate()); ++n) name = clean + "-" + std::to_string(n);
}

bool GetFreeDiskSpaceKB(const std::string& folder, int32_t* kilobytes, int32_t* megabytes, float* gigabytes) {
  struct statvfs st;
  if (::statvfs(ToNativePath(folder).c_str(), &st) != 0) return false;
  // The space an ordinary user may fill (f_bfree also counts the blocks kept for root).
  const uint64_t bytes = uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
  // Megabytes and gigabytes derive from the capped kilobytes, so megabytes stop at 2097151 however
  // large the disk is.
  const uint64_t kb = std::min<uint64_t>(bytes / 1024, 2147483647u);
  if (kilobytes) *kilobytes = int32_t(kb);
  if (megabytes) *megabytes = int32_t(kb / 1024);
  if (gigabytes) *gigabytes = float(double(kb) / 1048576.0);
  return true;
}

}  // namespace qv
