// Text operations on file paths in the schematic's own form (backslash separators, an
// optional drive, optional command-line arguments after the path) and small process-wide
// path services. "\\" and "/" are taken alike on input; ToNativePath converts a path at
// the file-system boundary.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// Longest path text accepted (the system's PATH_MAX less its terminator). A longer text is
// refused whole (it parses to no part at all), never cut into another file's name.
inline constexpr size_t kMaxPathText = 4095;

// The text with "\\" (or "/" when forward) appended unless it is empty or already ends in
// a separator.
std::string EnsureTrailingSlash(const std::string& text, bool forward = false);

// A path in native form: every "\\" becomes "/". A drive ("C:") stays as it is.
std::string ToNativePath(const std::string& path);

// Splits a path into drive, folder, file name and extension, the folder into its levels
// and the arguments into switches and values, and rebuilds paths from the pieces.
class CParsePath {
 public:
  class CArgument {
   public:
    virtual ~CArgument() = default;
    char m_switch = '/';
    std::string m_name;
    std::string m_value;
    // Takes the name without "/", "-" and blanks; the switch character follows what was
    // removed ("-" wins), else stays as it was.
    void SetName(const std::string& text);
    // " /name", then " value" or " \"value\"" when the value holds a blank.
    std::string Format() const;
  };

  CParsePath() = default;
  CParsePath(const std::string& path, bool joinFileName = false, bool withArguments = false);
  virtual ~CParsePath() = default;

  void Parse(const std::string& path, bool joinFileName = false, bool withArguments = false);

  const std::string& GivenText() const { return m_given; }
  const std::string& Drive() const { return m_drive; }
  const std::string& FolderText() const { return m_folder; }
  const std::string& Name() const { return m_name; }  // without extension
  const std::string& ExtensionText() const { return m_ext; }  // without dots
  bool IsRelative() const { return m_relative; }

  std::string GetDirectory() const { return m_drive + m_folder; }
  std::string GetFileName() const { return m_name + GetExtension(); }
  std::string GetExtension() const { return m_ext.empty() ? std::string() : "." + m_ext; }
  std::string GetFullPath(bool withArguments = false, bool givenText = false);
  // Canonical absolute path of a relative path joined to `base`; empty for an absolute
  // path, an empty base or when canonicalising fails.
  std::string GetAbsolutePath(const std::string& base);
  // One folder level; -1 gives the whole folder; past the last level an empty text.
  std::string GetFolder(int index);
  int FolderLevelCount();
  // The name (wantName) or value of an argument; -1 gives the whole argument text.
  std::string GetArgument(int index, bool wantName = false);
  const std::vector<CArgument>& Arguments();

 private:
  void SplitFolders();
  void ParseArguments();

  std::string m_given;
  std::string m_drive;
  std::vector<std::string> m_levels;
  std::string m_folder;
  std::string m_name;
  std::string m_ext;
  std::string m_argText;
  std::vector<CArgument> m_args;
  bool m_relative = false;
};

// ---- Process-wide path services ----

// The part before the last separator; empty for an empty path or one without separator.
std::string GetFolderOfPath(const std::string& path);
// The part after the last separator; the whole text without one; empty when the path ends
// in a separator.
std::string GetFileNameOfPath(const std::string& path);
// Cuts the extension (from the last dot, dot included) off `path` and returns it; without a
// dot (in the file name) returns empty and leaves the path.
std::string SplitFileExtension(std::string& path);
// The current document's path and its folder.
void SetDocumentPath(const std::string& path);
std::string GetDocumentPath();
std::string GetDocumentFolder();
// True when the path already existed; otherwise creates every missing level, false.
bool CreateFolderPath(const std::string& path);
// Makes `name` safe for a file name (drops /:*?"<>|) and not yet taken in `folder`
// with `extension` ("name", "name-1", "name-2", ...).
void MakeUniqueClippingPath(const std::string& folder, std::string& name, const std::string& extension);
// Free bytes of the folder's disk / 1024, capped at 2147483647; megabytes = kb / 1024;
// gigabytes = kb / 2^20. False, outputs untouched, when the disk cannot be examined.
bool GetFreeDiskSpaceKB(const std::string& folder, int32_t* kilobytes, int32_t* megabytes, float* gigabytes);

}  // namespace qv
