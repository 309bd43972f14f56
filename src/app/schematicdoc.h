// A whole exported schematic: the exported-application header, the engine's bitmap store,
// the root module and the path to its preset manager; read from and written to a stream
// (plain archive or zip container) and from a program file carrying a package.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/exeheader.h"
#include "platform/archive.h"

class CSynth;
class CInstCustom;

struct SchematicDocument {
  ExportedAppHeader header;
  std::vector<int32_t> presetPath;
  bool wasZip = false;
  // The root module when loaded without an engine (with an engine, the engine owns it).
  std::unique_ptr<CInstCustom> ownedRoot;
  SchematicDocument();
  ~SchematicDocument();
  SchematicDocument(SchematicDocument&&) noexcept;
  SchematicDocument& operator=(SchematicDocument&&) noexcept;
};

// Reads a schematic stream into the engine: the root module becomes the engine's root
// (the previous one is deleted). On failure throws (qv::CArchiveException or
// SchematicLoadError) and the engine's root is left as it was: nothing half-built.
// fileVersion: the version the root module record is read with (115 for exported files;
// tools pass older versions to read fixtures of older layouts).
// beforeInit (optional): called with the engine once the new root is in place, before the
// post-load Init of the components (tools link their own probes there).
using PostLoadPrelude = std::function<void(CSynth*)>;
SchematicDocument LoadSchematicStream(qv::CFileBase& stream, CSynth* engine, int fileVersion = 115,
                                      const PostLoadPrelude& beforeInit = {});

// Writes header, bitmap store, the root module and an empty preset path into `out`:
// through the zip container (zip only when smaller) or as the plain stream.
void SaveSchematicStream(qv::CMemFile& out, CSynth* engine, CInstCustom* root, const ExportedAppHeader& header,
                         bool container);

// Loads from a file: a program carrying a package (its schematic entry), a container or a
// plain archive. Throws std::runtime_error with a clear text on failure.
SchematicDocument LoadSchematicFile(const std::string& path, CSynth* engine, int fileVersion = 115,
                                    const PostLoadPrelude& beforeInit = {});
