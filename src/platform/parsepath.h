// Path parser for file paths that schematics hold, in the stored (Windows) form: drive,
// folder (with "\\" separators and a trailing one), file name and extension; an absolute
// path from a relative one and a base folder; and the native form of a parsed path.
// Both "\\" and "/" separate levels. Nothing is expanded: no "~", no variables, no globs.
//
// Also here: the free space of a folder's volume in kilobytes.
#pragma once
#include <cstdint>
#include <string>

namespace qv {

class CParsePath {
 public:
  CParsePath() = default;
  explicit CParsePath(const std::string& path) { Parse(path); }
  virtual ~CParsePath() = default;

  void Parse(const std::string& path);
  // True when the folder is not empty and does not begin with a separator (a bare file name
  // is not relative).
  bool IsRelative() const { return m_relative; }
  std::string GetDirectory() const { return m_drive + m_folder; }
  std::string GetFileName() const { return m_name + GetExtension(); }
  std::string GetExtension() const { return m_ext.empty() ? std::string() : "." + m_ext; }
  std::string GetFullPath() const { return GetDirectory() + GetFileName(); }
  // base + "\\" + the path with "." and ".." levels removed; empty when the path is not
  // relative, the base is empty, or ".." climbs above the base's root.
  std::string GetAbsolutePath(const std::string& base) const;
  const std::string& GetDrive() const { return m_drive; }
  const std::string& GetFolder() const { return m_folder; }

 private:
  std::string m_given, m_drive, m_folder, m_name, m_ext;
  bool m_relative = false;
};

// The text with "\\" (or "/" when forward) appended unless empty or already ending in one.
std::string EnsureTrailingSlash(const std::string& text, bool forward = false);

// The native path of a parsed full path: separators become "/". Empty for a path this
// system cannot open as it stands: one with a drive letter or a network share, or one that
// is not absolute (relative names must have been resolved against a known folder first).
std::string NativePathOf(const std::string& storedPath);

// Free space of the folder's volume: kilobytes (capped at 2147483647), megabytes, gigabytes;
// false when the query fails.
bool GetFreeDiskSpaceKB(const std::string& directory, int32_t& kb, int32_t& mb, int32_t& gb);

}  // namespace qv
