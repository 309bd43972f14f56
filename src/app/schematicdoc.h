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
class CInst;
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

// The text of the box shown for a header whose debug flag is set (loading goes on).
inline constexpr const char* kDebugModeText =
    "Debug mode. If this is a mistake then you must have held SHIFT + CTRL while exporting. Try re-exporting";
inline constexpr const char* kNoPresetManagerText = "Could not find preset manager";
inline constexpr int kPresetManagerTypeId = 190;

// Applies the exported-application header as the program's loader reads it, before the
// root module is built: the default zoom becomes the settings' default zoom (new modules
// take it), the debug flag shows its box, the wave-table cache byte (exactly 1) forbids the
// cache files, the maximum code size (when above 0) and the link-depth mode (on the engine, which sets the
// process-wide link guard) come into force. Window size, options and the full-screen byte
// were taken by the early read at start-up; the module zoom, texts and the load-step
// count are the document's (they stay in the header).
void ApplyExportedHeader(const ExportedAppHeader& header, CSynth* engine);

// Resolves the header's preset-manager path (count, then the indices deepest first) from
// the root module: a component of type 190 becomes the root's preset manager and is
// returned; a path that names another component shows "Could not find preset manager";
// a path that does not resolve (or an empty one) does nothing. Null when not found.
CInst* LookUpPresetManager(CInstCustom* root, const std::vector<int32_t>& path);

// Reads a schematic stream into the engine: the root module becomes the engine's root
// (the previous one is deleted). On failure throws (qv::CArchiveException or
// SchematicLoadError) and the engine's root is left as it was: nothing half-built.
// fileVersion: the version the root module record is read with (115 for exported files;
// tools pass older versions to read fixtures of older layouts). With an engine the header
// is applied (ApplyExportedHeader) before the root module is built and the preset manager
// is looked up after it (LookUpPresetManager); without one the header is only read.
// beforeInit (optional): called with the engine once the new root is in place, before the
// post-load Init of the components (tools link their own probes there).
using PostLoadPrelude = std::function<void(CSynth*)>;

// The one load road of the program, of every qvtool command and of the tests. With an
// engine, in this order: the header is read and applied (ApplyExportedHeader, then
// onHeader); the engine's loading flag is set and its redraws are suspended; the bitmap
// store is read; the collecting flag is set; the root module record and the preset-manager
// path are read; the root is placed (as a child of `host` at grid (10, 10), else as the
// engine's root, replacing the old one); afterRoot runs (the program wires its audio devices
// there); the preset manager is looked up; the saved wireless bindings are restored and
// beforeInit runs; the collected components are initialised; only then the collecting flag
// is restored and the post-load list emptied; unused bitmaps are purged, the root's preset
// manager refreshed and the loading flag cleared. With `start`, or when a driver started by
// the loaded selections asked for a rebuild during the load, the stream code is then built;
// with `start` the After Load list is fired. The redraw suspension ends on every exit. A failed read
// leaves the engine as it was (nothing half-built, every flag restored).
struct LoadRoad {
  int fileVersion = 115;
  CInstCustom* host = nullptr;
  std::function<void(const ExportedAppHeader&)> onHeader;
  std::function<void(CSynth*, CInstCustom* root)> afterRoot;
  PostLoadPrelude beforeInit;
  bool start = false;
};
SchematicDocument LoadSchematicArchive(qv::CArchive& ar, CSynth* engine, const LoadRoad& road);
// The same from a stream (plain archive or zip container).
SchematicDocument LoadSchematicStream(qv::CFileBase& stream, CSynth* engine, const LoadRoad& road);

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
SchematicDocument LoadSchematicFile(const std::string& path, CSynth* engine, const LoadRoad& road);
