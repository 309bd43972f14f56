// Schematic container: the archive stream stored plain, or as a zip with one entry
// ("schematic.tqz" when written here; the reader takes entry 0 whatever its name),
// optionally with its zip bytes rotated by kContainerRotationKey.
#pragma once
#include <memory>
#include <string>

#include "platform/archive.h"

// Name of the single entry of a zip container written here.
inline constexpr const char* kContainerEntryName = "schematic.tqz";
// Largest archive stream a container may inflate to (a guard against zip bombs).
inline constexpr uint64_t kContainerMaxStream = 1ull << 30;

// True when the file starts with a zip local-file header "PK\x03\x04" (after undoing
// the rotation when rotated). Files shorter than four bytes are not zips. The file is
// positioned at its start before and after.
bool IsZipContainer(qv::CFileBase* file, bool rotated);

struct SchematicContainer {
  std::string m_fileName;
  bool m_loading = true;
  bool m_rotated = false;
  // Saving: always the zip, even when it is not smaller than the plain stream (exports).
  bool m_alwaysZip = false;
  std::unique_ptr<qv::CMemFile> m_memFile;
  qv::CFileBase* m_outside = nullptr;
  std::unique_ptr<qv::CArchive> m_archive;
  // Whether the loaded stream came out of a zip (false: the plain fallback).
  bool m_wasZip = false;
  qv::CArchive& Archive() { return *m_archive; }
};

// Loading: reads the outside file from its position; a zip's entry 0 is inflated
// into the memory file; bytes that are not a zip (or a zip that does not open) are
// taken as the plain stream. An inflate error throws CArchiveException and leaves
// nothing loaded. Saving: prepares an empty memory file and a storing archive.
void OpenSchematicArchive(SchematicContainer& c, qv::CFileBase* outside, bool loading, bool rotated);
// Saving: writes the zip (when smaller) or the plain stream into the outside file,
// which must be a CMemFile. Loading: closes the archive and the memory file.
void CloseSchematicArchive(SchematicContainer& c);
