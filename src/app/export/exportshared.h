// Steps the program export and the plug-in export share: the exporting flag, messages, the
// target in its folder with the overwrite test, the archive written into memory, and the
// message for a package writer's result.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "app/export/exportprogram.h"
#include "platform/archive.h"

class CInst;
class CInstCustom;

namespace exportprog {

// Sets the process-wide exporting flag and restores the remembered value on every way out.
struct ExportingFlag {
  bool saved;
  ExportingFlag();
  ~ExportingFlag();
  ExportingFlag(const ExportingFlag&) = delete;
  ExportingFlag& operator=(const ExportingFlag&) = delete;
};

// Shows a box with the text and keeps it in the report.
void Message(ExportReport& r, const std::string& text, unsigned flags);

// The target "<folder>/<fileName>" after the folder checks (absolute, created with every
// missing level) and the overwrite test: a target that cannot be opened for reading shows
// `cantOverwrite`; with "Warn Overwrites" on the overwrite question decides. False (with
// r.target empty unless the question was refused) when the export stops.
bool PrepareTarget(ExportReport& r, const std::string& folder, const std::string& fileName,
                   const std::string& cantOverwrite);

// Writes the archive into a new memory file: through the zip container when "File
// Compression" is on, else a plain storing archive. Null after a message when writing threw.
std::shared_ptr<qv::CMemFile> WriteArchive(ExportReport& r, const std::function<bool(qv::CArchive&)>& writer,
                                           bool* completed);

// One message for a package writer's result other than 1002 ("NOTHING_TO_DO" for 1004),
// with the system's reason when one is given.
void ReportResult(ExportReport& r, int result, const std::string& what, const std::string& stub,
                  const std::string& copyReason);

// After the header: the bitmap store (snapshot and purge, restored after), the module record
// with the engine's three export switches on, the index path of the preset manager and, for
// plug-ins, that of the first delay-compensation component (int32 count and indices, or 0).
void WriteModuleAndPaths(CInstCustom* module, qv::CArchive& ar, bool delayCompensationPath);
// The module's own preset manager, else that of the first child module holding one.
CInst* ExportedPresetManager(CInstCustom* module);

// The date of the system clock (UTC).
void TodayUtc(int16_t* day, int16_t* month, int16_t* year);

}  // namespace exportprog
