// The start-up road of the package: finds the program's own file, reads its appended
// package, keeps the schematic entry and reads the first header fields.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/exeheader.h"
#include "platform/archive.h"

struct AppStartupState {
  int32_t windowWidth = 200;
  int32_t windowHeight = 100;
  bool startFullScreen = false;
  bool loadingScreen = false;  // the byte read as startFullScreen equals 1
  int32_t options = 0;
  // The package's schematic entry (highest index), kept until exit; none without one.
  std::shared_ptr<qv::CMemFile> packageFile;
  // The entry came from a package appended to a program (its records are in export form:
  // code components carry no source texts), not from a container or plain archive.
  bool fromPackage = false;
  // Result of the package read (1002 when found) and the error met on the way, if any.
  int packageResult = 0;
  std::string error;
};

// Process-wide state filled by LoadAppendedPayload.
AppStartupState& AppStartup();

// Reads the package of the file at `path` (the program path when empty) into
// AppStartup(). Never throws: archive errors are caught, reported in a message box and
// recorded in AppStartup().error. `boxDetail` goes below the text of the "Invalid signature"
// and "Nothing to do" boxes. With `quietWithoutPackage` a file that carries no package at all
// shows no box (its result is still kPackageInvalid).
void LoadAppendedPayload(const std::string& path = std::string(), const std::string& boxDetail = std::string(),
                         bool quietWithoutPackage = false);

// Opens a schematic stream (zip container or plain archive) and reads the whole header.
// Throws CArchiveException on a damaged stream.
ExportedAppHeader ReadHeaderFromStream(qv::CFileBase& stream);

// Opens a schematic file given on the command line in place of the appended package: a
// program carrying a package (its schematic entry), a container or a plain archive. Fills
// AppStartup() as LoadAppendedPayload does. False with a reason when the file cannot be
// opened or read, is no regular file (a folder, a FIFO, a device: never opened for reading),
// is larger than a schematic can be (zipped or plain: never read into memory) or is not
// recognised as a schematic (RecogniseSchematic) from its trailer and first bytes,
// read where it lies: nothing of such a file is used or copied.
bool OpenStartFile(const std::string& path, std::string* error);
// The same road and checks for any schematic file (qvtool's loads), into `state` rather than
// AppStartup().
bool OpenSchematicFile(const std::string& path, AppStartupState* state, std::string* error);

// Whether a stream (plain archive or zip container) is a schematic: its whole header reads
// with sane values, its bitmap store's entries fit the stream (walked, not decoded) and a
// module record follows. A plain archive is read in place. The header comes
// back in `header`; the reason otherwise in `why`. The stream is left at its start.
bool RecogniseSchematic(qv::CFileBase& stream, ExportedAppHeader* header, std::string* why);

// An empty schematic (a root without children, the default header asking for default
// audio) as the start's schematic in AppStartup(), for `--edit` without a file. False when it
// cannot be made.
bool UseEmptySchematic();

// Header window sizes as the frame takes them: below 0 as 0, 0 as the default (200 x 100),
// above 16384 as 16384.
void ClampWindowSize(int32_t* width, int32_t* height);
