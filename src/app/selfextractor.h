// The package writer: appends entries (scrambled) and the trailer to a copy of the
// run-time program. The reader is PayloadReader (modules/package.h).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "modules/package.h"
#include "platform/safefile.h"

class CSelfExtractor {
 public:
  using Callback = void (*)(const PackageEntry& entry, void* context);
  CSelfExtractor();
  virtual ~CSelfExtractor() = default;

  void Reset();
  // Adds an entry whose data is the whole of `source` (from position 0). Answers false
  // when the table is full or the name is longer than a reader accepts.
  bool AddEntry(std::shared_ptr<qv::CMemFile> source, const std::string& name);
  // Adds an entry copied unchanged from a disk file.
  bool AddFile(const std::string& path, const std::string& name);
  int GetCount() const { return m_count; }
  const PackageEntry& GetEntry(int i) const { return m_entries[size_t(i)]; }

  // Writes every entry's data at the output's end, then the trailer. 1002 on success,
  // 1006 when an entry's disk file cannot be opened, 1005 on a file error.
  int WriteEntries(qv::CFileBase& out, Callback cb = nullptr, void* context = nullptr);
  // Writes a copy of `stub` with the package appended to `target` (mode 0755): into a
  // temporary file beside the target, every write, flush and close checked, synced, then
  // renamed over the target. 1002 done, 1003 the stub cannot be read, 1004 no entries, 1005
  // the copy cannot be written or moved into place. On any failure the old target is left
  // as it was and the temporary file is removed.
  int Build(const std::string& stub, const std::string& target, Callback cb = nullptr, void* context = nullptr);
  // The system's reason for the last 1003 or 1005 (empty after success).
  const std::string& LastError() const { return m_error; }

 private:
  int CopyStub(const std::string& stub, qv::SafeFileWriter& out);
  std::vector<PackageEntry> m_entries;
  int32_t m_count = 0;
  uint8_t m_table[4];
  std::string m_unused;
  std::string m_error;
};
