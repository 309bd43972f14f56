// Probes of the optional device libraries. Each family of device components that depends on
// a library installed apart from the program has a probe, which its components call (with
// showMessage and onlyOnce both true) before their first call into the library; a missing
// library shows the family's message once per program run and the component stays inactive.
//
// Families, in the order of the export walk's mask bits (components/devices/exportcheck.h):
//   OpenCV 1, Phidgets 2, XInput 4, ActiveHome 8, VLC 16, LabJack 32, Ximea 64, then MCC
//   (no export bit).
//
// Two kinds of family:
//   - Run-time libraries (Phidgets, Ximea, LabJack, MCC): the library file is the "Devices"
//     settings value named by the family ("Phidgets Library" ...; user.ini [Devices]). A bare
//     name goes through the loader's search path (never the working directory); a value
//     holding "/" must be an absolute path, else it is refused. The probe loads it (it stays
//     loaded for the run) and resolves the family's base entry points; a lacking entry point
//     counts as a missing library (the symbol is named on stderr). Board classes resolve their
//     own entry points with ResolveDeviceSymbol at their first handle.
//   - Linked families (OpenCV, VLC, XInput, ActiveHome): the family's own library installs a
//     check with SetDeviceLibraryCheck. Without one the family is missing.
//
// The file names of a library never come from a schematic: only from the settings.
// Main thread only (the probes, the flags and the overrides).
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace devlib {

enum class Family : int { OpenCV = 0, Phidgets, XInput, ActiveHome, VLC, LabJack, Ximea, MCC, Count };
constexpr int kFamilyCount = static_cast<int>(Family::Count);

// "OpenCV", "Phidgets", "XInput", "ActiveHome", "VLC", "LabJack", "Ximea", "MCC".
const char* FamilyName(Family f);
// The family's bit in the export walk's mask (0 for MCC, which the walk does not look for).
int ExportBit(Family f);
// The message box text shown when the family's library is missing. A run-time family's names
// the library file the probe looks for (the setting's value now) and the setting naming it.
std::string MissingMessage(Family f);
// The "Devices" settings value naming a run-time family's library, and its default
// ("" for linked families).
const char* LibrarySettingName(Family f);
const char* LibrarySettingDefault(Family f);
bool IsRunTimeFamily(Family f);
// The entry points a run-time family's probe resolves (Phidgets: the board base's calls).
const std::vector<std::string>& BaseSymbols(Family f);
// Replaces a run-time family's base entry points (the family's own library, at start-up).
void SetBaseSymbols(Family f, std::vector<std::string> symbols);

// The probe of a family: true when the library is there. Missing: when showMessage is set
// and (onlyOnce is clear or the family's message-shown flag is clear) the flag is set and
// the family's message is shown in an OK box; answers false.
bool CheckDeviceLibrary(Family f, bool showMessage, bool onlyOnce);

// The probes by their own names.
bool CheckOpenCVLibraries(bool showMessage, bool onlyOnce);
bool CheckPhidgetsLibrary(bool showMessage, bool onlyOnce);
bool CheckXInputLibrary(bool showMessage, bool onlyOnce);
bool CheckActiveHome(bool showMessage, bool onlyOnce);
bool CheckVlcLibraries(bool showMessage, bool onlyOnce);
bool CheckLabJackLibraries(bool showMessage, bool onlyOnce);
bool CheckXimeaLibrary(bool showMessage, bool onlyOnce);
bool CheckMccLibrary(bool showMessage, bool onlyOnce);

// A linked family's check. Present: the library answers. Missing: it is not there. Failed:
// it is there but did not answer; that counts as present for ActiveHome (only "no back end"
// is missing) and as missing for the others.
enum class CheckAnswer { Present, Missing, Failed };
using LibraryCheck = std::function<CheckAnswer()>;
// Installs (or, with an empty function, removes) a family's check. For a run-time family it
// replaces the load from the settings (tests).
void SetDeviceLibraryCheck(Family f, LibraryCheck check);

// A run-time family's loaded library (null until a probe found it).
void* DeviceLibraryHandle(Family f);
// An entry point of a run-time family's loaded library. A lacking one makes the family
// missing for the rest of the run: the symbol goes to stderr, the message is shown under the
// once rule, and null is answered (the caller then calls nothing).
void* ResolveDeviceSymbol(Family f, const std::string& symbol);

// What the last probe of a family found (tools).
struct Status {
  bool probed = false;
  bool present = false;
  std::string library;        // the library value used (run-time families), else ""
  std::string missingSymbol;  // the first entry point found lacking, else ""
  std::string error;          // why it is missing (loader's text, refusal), else ""
};
Status GetStatus(Family f);

// Process-wide flags of a family; both start false and are never stored.
bool MessageShown(Family f);
bool DontWarnAtExport(Family f);
void SetDontWarnAtExport(Family f, bool value);

// "Devices" settings values: an override for this run (qvtool --setting), else the stored
// value, else the default.
std::string DeviceSetting(const std::string& name, const std::string& def);
void SetDeviceSettingOverride(const std::string& name, const std::string& value);
void ClearDeviceSettingOverrides();

// Tests: a family forced missing whatever is installed; ResetForTests forgets every flag,
// found library, check-free status and forcing (installed checks and overrides stay).
void ForceMissing(Family f, bool missing);
void ResetForTests();

}  // namespace devlib
