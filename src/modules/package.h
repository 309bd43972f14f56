// The package appended to the program file: entry data, then one record per entry
// (data offset u32, data length u32, name bytes, name length u32), then the entry
// count (u32) and the magic "TQZT" at the very end. Entries named "*.zte" are
// schematics; entry data is scrambled with kPackageScrambleTable.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/scramble.h"
#include "platform/archive.h"

// Result codes shared by the package reader and writer.
enum PackageResult : int {
  kPackageCannotOpen = 1000,
  kPackageInvalid = 1001,       // no magic, or a trailer that does not fit the file
  kPackageDone = 1002,
  kPackageCopyFailed = 1003,
  kPackageNothingToDo = 1004,
  kPackageWriteFailed = 1005,
  kPackageReopenFailed = 1006,
};

inline constexpr char kPackageMagic[4] = {'T', 'Q', 'Z', 'T'};
inline constexpr int kPackageMaxEntries = 256;
inline constexpr uint32_t kPackageMaxNameLength = 1000;

struct PackageEntry {
  int32_t m_reserved = 0;
  std::string m_name;
  std::string m_second;  // path of a disk file (writer) or empty
  uint32_t m_length = 0;
  uint32_t m_offset = 0;
  std::shared_ptr<qv::CMemFile> m_source;  // writer: the entry's data stream, or none
  std::string GetFirstString() const { return m_name; }
  std::string GetSecondString() const { return m_second; }
  void Reset() { *this = PackageEntry(); }
};

using MemFileList = std::vector<std::shared_ptr<qv::CMemFile>>;

class PayloadReader {
 public:
  using Callback = void (*)(const PackageEntry& entry, void* context);
  PayloadReader();
  void Clear();
  // Fills the entry table from the trailer of the file at path.
  int ReadPayloadTrailer(const std::string& path);
  // Reads, unscrambles and keeps (schematic entries) or drops (others) entry i.
  int ExtractPayloadEntry(qv::CFileBase& file, int i);
  int ExtractAll(Callback cb = nullptr, void* context = nullptr);
  int ExtractOne(int i);
  // Reads once per path; shows "Invalid signature" / "Nothing to do"; answers the
  // schematic entries, highest entry index first.
  MemFileList ReadEntries(const std::string& path);
  // A sentence those boxes carry below their own text (the program's: what it expects).
  void SetBoxDetail(const std::string& detail) { m_boxDetail = detail; }
  // A file that carries no package at all (no magic at its end) is answered without a box;
  // a damaged package still shows its box.
  void SetQuietWithoutPackage(bool quiet) { m_quietWithoutPackage = quiet; }
  // The last trailer read found no magic: the file carries no package.
  bool LastHadNoPackage() const { return m_noPackage; }

  int GetCount() const { return m_count; }
  int GetTrailerLength() const { return m_trailerLength; }
  const PackageEntry& GetEntry(int i) const { return m_entries[size_t(i)]; }
  // Last result of ReadEntries' trailer read (1002 when a package was found).
  int LastResult() const { return m_lastResult; }

 private:
  std::vector<PackageEntry> m_entries;  // kPackageMaxEntries records
  int32_t m_count = 0;
  int32_t m_trailerLength = 0;
  MemFileList m_files;
  bool m_loaded = false;
  std::string m_path;
  uint8_t m_table[4];
  int m_lastResult = 0;
  bool m_noPackage = false;
  bool m_quietWithoutPackage = false;
  std::string m_boxDetail;
  std::string BoxText(const std::string& text) const;
};

// The program's own file path (/proc/self/exe), captured on first use.
std::string GetProgramPath();
// Tests and tools may point the program path elsewhere.
void SetProgramPathForTesting(const std::string& path);

// True when the name ends in ".zte" (case-sensitive).
bool IsSchematicEntryName(const std::string& name);
