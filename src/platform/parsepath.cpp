/*
 * Cuts a stored path into drive, folder, name and extension and joins those parts again into full
 * and absolute paths. Parse sets the fields and m_relative; the getters and GetAbsolutePath read
 * them, so their answers follow the latest Parse. The path functions work on text alone, while
 * GetFreeDiskSpaceKB queries the file system.
 */
#include "platform/parsepath.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace qv {

namespace {
bool IsSep(char c) { return c == '\\' || c == '/'; }
}  // namespace

// "C:/lib/a.b.sch" gives drive "C:", folder "\lib\", name "a.b" and extension "sch". The fields
// are cleared first, so an empty text leaves nothing of an earlier path.
void CParsePath::Parse(const std::string& path) {
  m_given = path;
  m_drive.clear();
  m_folder.clear();
  m_name.clear();
  m_ext.clear();
  m_relative = false;
  std::string p = path;
  if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
  if (p.empty()) return;
  size_t start = 0;
  // isalpha is undefined for negative values, so a char above 127 must be cast first.
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    m_drive = p.substr(0, 2);
    start = 2;
  }
  size_t lastSep = std::string::npos;
  for (size_t i = start; i < p.size(); ++i)
    if (IsSep(p[i])) lastSep = i;
  std::string file;
  if (lastSep != std::string::npos) {
    m_folder = p.substr(start, lastSep + 1 - start);
    std::replace(m_folder.begin(), m_folder.end(), '/', '\\');
    file = p.substr(lastSep + 1);
  } else {
    file = p.substr(start);
  }
  // The drive does not count here: "C:lib\a.sch" is relative, "C:\lib\a.sch" is not.
  if (!m_folder.empty()) m_relative = m_folder[0] != '\\';
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos) {
    m_name = file;
  } else {
    m_name = file.substr(0, dot);
    for (char c : file.substr(dot + 1))
      if (c != '.') m_ext += c;
  }
}

std::string CParsePath::GetAbsolutePath(const std::string& base) const {
  if (!m_relative || base.empty()) return {};
  const std::string joined = EnsureTrailingSlash(base) + GetFullPath();
  // Canonicalise: split into levels, drop "." and resolve "..".
  std::string prefix;
  size_t i = 0;
  if (joined.size() >= 2 && joined[1] == ':') {
    prefix = joined.substr(0, 2);
    i = 2;
  }
  const bool rooted = i < joined.size() && IsSep(joined[i]);
  std::vector<std::string> levels;
  std::string cur;
  // Closes the level gathered in cur. Empty levels, from the root or doubled separators, are
  // dropped; ".." with no level left to remove fails the whole call.
  auto flush = [&]() -> bool {
    if (cur == "..") {
      if (levels.empty()) return false;
      levels.pop_back();
    } else if (!cur.empty() && cur != ".") {
      levels.push_back(cur);
    }
    cur.clear();
    return true;
  };
  for (; i < joined.size(); ++i) {
    if (IsSep(joined[i])) {
      if (!flush()) return {};
    } else {
      cur += joined[i];
    }
  }
  // The last level has no separator after it, so the loop has not closed it yet.
  if (!flush()) return {};
  std::string out = prefix + (rooted ? "\\" : "");
  for (size_t k = 0; k < levels.size(); ++k) out += (k ? "\\" : "") + levels[k];
  return out;
}

std::string EnsureTrailingSlash(const std::string& text, bool forward) {
  if (text.empty() || IsSep(text.back())) return text;
  return text + (forward ? "/" : "\\");
}

std::string NativePathOf(const std::string& storedPath) {
  if (storedPath.size() >= 2 && storedPath[1] == ':') return {};
  if (storedPath.size() >= 2 && IsSep(storedPath[0]) && IsSep(storedPath[1])) return {};
  if (storedPath.empty() || !IsSep(storedPath[0])) return {};
  std::string out = storedPath;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool GetFreeDiskSpaceKB(const std::string& directory, int32_t& kb, int32_t& mb, int32_t& gb) {
  struct statvfs st {};
  const std::string dir = directory.empty() ? std::string(".") : directory;
  if (statvfs(dir.c_str(), &st) != 0) return false;
  const unsigned long long bytes = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
  // Each unit is capped by itself: 3 TiB free gives kb 2147483647 but mb 3145728 and gb 3072.
  auto cap = [](unsigned long long v) { return int32_t(std::min<unsigned long long>(v, 2147483647ull)); };
  kb = cap(bytes / 1024);
  mb = cap(bytes / (1024ull * 1024));
  gb = cap(bytes / (1024ull * 1024 * 1024));
  return true;
}

}  // namespace qv
