/*
 * Decides whether the external library behind a device or media family can be used, and keeps the
 * answer's details for later queries. A probe goes through CheckDeviceLibrary, which asks an
 * installed check function or, for families with a setting, loads the file that the setting names
 * and tests its base entry points. Only after such a load has succeeded can ResolveDeviceSymbol
 * hand out further entry points, and one that is lacking turns the family missing for later probes
 * too. The family records share one recursive mutex, which is released before a message box opens.
 */
#include "core/libprobes.h"

#include <array>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/dynlib.h"
#include "platform/msgbox.h"
#include "platform/settings.h"

namespace devlib {
namespace {

// Fixed facts of one family. A non-empty settingName is what makes a family a run-time one, loaded
// here from a file; the others depend on a check function.
struct FamilyInfo {
  const char* name;
  // Distinct powers of two, so several families fit in one mask; a family with 0 adds nothing to
  // it.
  int exportBit;
  const char* settingName;     // run-time families only
  const char* settingDefault;
  std::string message;         // linked families: the whole text; run-time ones: its lead
  const char* what = "";       // run-time families: the library when no file is set
  const char* tail = "";       // run-time families: the text after the library's
};

// The table is indexed with the Family value itself, so its rows must stay in the order of that
// enumeration.
const std::array<FamilyInfo, kFamilyCount>& Infos() {
  static const std::array<FamilyInfo, kFamilyCount> k = {{
      {"OpenCV", 1, "", "",
       "To use the Image Processing functions you need libqv_media_opencv.so beside the program and the OpenCV 4 "
       "libraries it uses (libopencv_core.so.406 and its kin) installed on your system"},
      {"Phidgets", 2, "Phidgets Library", "libphidget21.so.0", "To interface to the Phidgets boards you need",
       "the Phidgets library"},
      {"XInput", 4, "", "", "To use an XBox 360 controller you need libSDL2-2.0.so.0 installed on your system"},
      {"ActiveHome", 8, "", "", "To use the X10 interface you need ActiveHome scripting installed on your system"},
      {"VLC", 16, "", "",
       "To use the video functions you need libvlc.so.5, libvlccore.so.9 and VLC's plug-ins installed on your "
       "system"},
      {"LabJack", 32, "LabJack Library", "", "To interface to a Labjack board you need", "the LabJack UD library",
       ". Download and install the Labjack drivers to resolve this"},
      {"Ximea", 64, "Ximea Library", "libm3api.so.2", "To interface to a Ximea camera you need",
       "the Ximea camera library", ". Download and install the Ximea drivers to resolve this"},
      {"MCC", 0, "MCC Library", "", "To interface to a Measurement Computing board you need",
       "the Measurement Computing library"},
  }};
  return k;
}

// What is remembered about one family between probes. The handle is set only by a load whose base
// entry points were all found.
struct FamilyState {
  // Shared by the probe and by ResolveDeviceSymbol, so a message shown by one silences the other's
  // once-only message.
  bool messageShown = false;
  // Only stored for callers; neither the probes nor the messages here consult it.
  bool dontWarn = false;
  bool forcedMissing = false;
  bool lacksSymbol = false;  // a loaded library lacked an entry point: missing for the run
  void* handle = nullptr;
  LibraryCheck check;
  Status status;
  // Kept apart from failedValue because an empty setting is itself a value that can fail: the flag
  // tells "empty and failed" from "not tried yet".
  bool failed = false;        // the last load of failedValue failed: not tried again
  std::string failedValue;
  std::vector<std::string> baseSymbols;
};

struct State {
  // Recursive because a probe holds it while LoadRunTime calls DeviceSetting, which locks it again
  // on the same thread.
  std::recursive_mutex lock;
  std::array<FamilyState, kFamilyCount> families;
  std::map<std::string, std::string> overrides;
  State() {
    families[int(Family::Phidgets)].baseSymbols = {
        "CPhidget_set_OnDetach_Handler", "CPhidget_set_OnAttach_Handler", "CPhidget_open",
        "CPhidget_openRemote",           "CPhidget_openRemoteIP",         "CPhidget_close",
        "CPhidget_getDeviceID",          "CPhidget_delete"};
    families[int(Family::LabJack)].baseSymbols = {"OpenLabJack", "ePut", "AddRequest", "GoOne", "GetResult"};
    families[int(Family::MCC)].baseSymbols = {"cbDConfigPort", "cbDIn", "cbDBitOut", "cbAIn", "cbAOut"};
    families[int(Family::Ximea)].baseSymbols = {"xiGetNumberDevices", "xiOpenDevice", "xiCloseDevice"};
  }
};

State& S() {
  static State* s = new State;  // never destroyed: probes may run during static teardown
  return *s;
}

bool Valid(Family f) { return int(f) >= 0 && int(f) < kFamilyCount; }

// Loads a run-time family's library from the settings and resolves its base entry points.
bool LoadRunTime(Family f, FamilyState& st) {
  const FamilyInfo& info = Infos()[size_t(f)];
  const std::string value = DeviceSetting(info.settingName, info.settingDefault);
  // A value that failed is not loaded again (polled boards probe at every tick): the status
  // of that failure stands.
  if (st.failed && st.failedValue == value) return false;
  // Failure is assumed first and withdrawn only at the end, so every early return below leaves
  // this value marked as failed. Changing the setting gives a different value and so a new
  // attempt.
  st.failed = true;
  st.failedValue = value;
  st.status.library = value;
  st.status.missingSymbol.clear();
  st.status.error.clear();
  if (value.empty()) {
    st.status.error = "no library is set for \"" + std::string(info.settingName) + "\"";
    return false;
  }
  // A bare file name such as libphidget21.so.0 passes and is left to the loader's search, and
  // /opt/x.so passes as an absolute path. A name like lib/x.so is refused, since it would depend
  // on the current directory.
  if (value.find('/') != std::string::npos && value[0] != '/') {
    st.status.error = "the library path must be absolute";
    std::fprintf(stderr, "Quorvane: \"%s\" refused: a path must be absolute\n", info.settingName);
    return false;
  }
  void* h = qv::LoadLibrary(value);
  if (!h) {
    st.status.error = qv::LastLibraryError();
    return false;
  }
  // One lacking base entry point rejects the whole library, which is unloaded before the handle is
  // stored, so callers never get a handle to it.
  for (const std::string& sym : st.baseSymbols) {
    if (!qv::GetLibrarySymbol(h, sym)) {
      st.status.missingSymbol = sym;
      st.status.error = "entry point missing";
      std::fprintf(stderr, "Quorvane: the %s library lacks the entry point %s\n", info.name, sym.c_str());
      qv::FreeLibrary(h);
      return false;
    }
  }
  st.handle = h;  // stays loaded for the run
  st.failed = false;
  return true;
}

}  // namespace

const char* FamilyName(Family f) { return Valid(f) ? Infos()[size_t(f)].name : ""; }
int ExportBit(Family f) { return Valid(f) ? Infos()[size_t(f)].exportBit : 0; }
// Linked families return their fixed text. For a run-time family the sentence is assembled around
// the setting: with libm3api.so.2 set, the Ximea text names that file and says which setting names
// it; with an empty setting it says "the Ximea camera library" and asks for the setting to be
// filled in.
std::string MissingMessage(Family f) {
  if (!Valid(f)) return {};
  const FamilyInfo& info = Infos()[size_t(f)];
  if (!*info.settingName) return info.message;
  // The library file the probe loads (the setting's value now) and the setting that names it.
  const std::string value = DeviceSetting(info.settingName, info.settingDefault);
  const std::string setting = "the \"" + std::string(info.settingName) + "\" setting in user.ini [Devices]";
  return info.message + " " + (value.empty() ? std::string(info.what) : value) + " installed on your system (" +
         (value.empty() ? "no file is named: set it in " + setting : setting + " names the file") + ")" + info.tail;
}
const char* LibrarySettingName(Family f) { return Valid(f) ? Infos()[size_t(f)].settingName : ""; }
const char* LibrarySettingDefault(Family f) { return Valid(f) ? Infos()[size_t(f)].settingDefault : ""; }
bool IsRunTimeFamily(Family f) { return Valid(f) && *Infos()[size_t(f)].settingName != 0; }

const std::vector<std::string>& BaseSymbols(Family f) {
  static const std::vector<std::string> none;
  return Valid(f) ? S().families[size_t(f)].baseSymbols : none;
}

// The list is read only while a library is being loaded: one already loaded is not tested again,
// and a value that has failed is not retried because of a new list.
void SetBaseSymbols(Family f, std::vector<std::string> symbols) {
  if (!Valid(f)) return;
  std::lock_guard<std::recursive_mutex> g(S().lock);
  S().families[size_t(f)].baseSymbols = std::move(symbols);
}

// The order of the branches is the precedence: a forced absence beats everything, a lacking entry
// point beats a loaded handle, and an installed check replaces loading from the setting. Returns
// true only if the family is present; a message never changes the result.
bool CheckDeviceLibrary(Family f, bool showMessage, bool onlyOnce) {
  if (!Valid(f)) return false;
  State& s = S();
  bool present = false;
  {
    std::lock_guard<std::recursive_mutex> g(s.lock);
    FamilyState& st = s.families[size_t(f)];
    st.status.probed = true;
    if (st.forcedMissing) {
      st.status.error = "forced missing";
    } else if (st.lacksSymbol) {
      // stays missing: the status keeps the lacking entry point
    } else if (st.handle) {
      present = true;
    } else if (st.check) {
      const CheckAnswer a = st.check();
      // A check that gives no answer counts as present for ActiveHome alone; for another family,
      // Failed yields false with the error "no answer".
      present = a == CheckAnswer::Present || (a == CheckAnswer::Failed && f == Family::ActiveHome);
      st.status.error = present ? "" : a == CheckAnswer::Missing ? "not installed" : "no answer";
    } else if (IsRunTimeFamily(f)) {
      present = LoadRunTime(f, st);
    } else {
      st.status.error = "not installed";
    }
    st.status.present = present;
    if (present) return true;
    // With onlyOnce false the message appears at every failed probe that asks for it, even if it
    // was shown before.
    if (!showMessage || (onlyOnce && st.messageShown)) return false;
    // Set before the lock is released, so two threads probing with onlyOnce at the same time open
    // one box between them.
    st.messageShown = true;
  }
  // Outside the lock, because the box waits for the user and other threads must be able to probe
  // meanwhile.
  qv::MessageBox(MissingMessage(f), "Quorvane", qv::MB_OK);
  return false;
}

bool CheckOpenCVLibraries(bool m, bool o) { return CheckDeviceLibrary(Family::OpenCV, m, o); }
bool CheckPhidgetsLibrary(bool m, bool o) { return CheckDeviceLibrary(Family::Phidgets, m, o); }
bool CheckXInputLibrary(bool m, bool o) { return CheckDeviceLibrary(Family::XInput, m, o); }
bool CheckActiveHome(bool m, bool o) { return CheckDeviceLibrary(Family::ActiveHome, m, o); }
bool CheckVlcLibraries(bool m, bool o) { return CheckDeviceLibrary(Family::VLC, m, o); }
bool CheckLabJackLibraries(bool m, bool o) { return CheckDeviceLibrary(Family::LabJack, m, o); }
bool CheckXimeaLibrary(bool m, bool o) { return CheckDeviceLibrary(Family::Ximea, m, o); }
bool CheckMccLibrary(bool m, bool o) { return CheckDeviceLibrary(Family::MCC, m, o); }

// The function runs with the lock held at each probe that reaches it, so a slow one delays other
// threads. A library already loaded is reported present without asking it.
void SetDeviceLibraryCheck(Family f, LibraryCheck check) {
  if (!Valid(f)) return;
  std::lock_guard<std::recursive_mutex> g(S().lock);
  S().families[size_t(f)].check = std::move(check);
}

// Does not load anything: the result is null until a probe has loaded the library, and also for a
// family whose presence comes from a check function.
void* DeviceLibraryHandle(Family f) {
  if (!Valid(f)) return nullptr;
  std::lock_guard<std::recursive_mutex> g(S().lock);
  const FamilyState& st = S().families[size_t(f)];
  return st.lacksSymbol || st.forcedMissing ? nullptr : st.handle;
}

// Looks up an entry point beyond the base list, and needs an earlier successful probe. The first
// lookup that fails disables the family: later calls return null even for symbols the library does
// have.
void* ResolveDeviceSymbol(Family f, const std::string& symbol) {
  if (!Valid(f)) return nullptr;
  bool show = false;
  {
    std::lock_guard<std::recursive_mutex> g(S().lock);
    FamilyState& st = S().families[size_t(f)];
    if (!st.handle || st.lacksSymbol || st.forcedMissing) return nullptr;
    if (void* p = qv::GetLibrarySymbol(st.handle, symbol)) return p;
    std::fprintf(stderr, "Quorvane: the %s library lacks the entry point %s\n", FamilyName(f), symbol.c_str());
    // The handle is kept and the library is not unloaded, so pointers handed out earlier still
    // point into mapped code.
    st.lacksSymbol = true;
    st.status.present = false;
    st.status.missingSymbol = symbol;
    st.status.error = "entry point missing";
    if (!st.messageShown) {
      st.messageShown = true;
      show = true;
    }
  }
  if (show) qv::MessageBox(MissingMessage(f), "Quorvane", qv::MB_OK);
  return nullptr;
}

// A copy of what the last probe or lookup recorded; asking for it starts no probe.
Status GetStatus(Family f) {
  if (!Valid(f)) return {};
  std::lock_guard<std::recursive_mutex> g(S().lock);
  return S().families[size_t(f)].status;
}

bool MessageShown(Family f) {
  if (!Valid(f)) return false;
  std::lock_guard<std::recursive_mutex> g(S().lock);
  return S().families[size_t(f)].messageShown;
}

bool DontWarnAtExport(Family f) {
  if (!Valid(f)) return false;
  std::lock_guard<std::recursive_mutex> g(S().lock);
  return S().families[size_t(f)].dontWarn;
}

void SetDontWarnAtExport(Family f, bool value) {
  if (!Valid(f)) return;
  std::lock_guard<std::recursive_mutex> g(S().lock);
  S().families[size_t(f)].dontWarn = value;
}

// An override wins even when it is empty, which makes a run-time family report that no library is
// set. Otherwise the user's setting is read afresh at each call.
std::string DeviceSetting(const std::string& name, const std::string& def) {
  {
    std::lock_guard<std::recursive_mutex> g(S().lock);
    auto it = S().overrides.find(name);
    if (it != S().overrides.end()) return it->second;
  }
  return qv::UserProductKey().Sub("Devices").ReadString(name, def, 4096);
}

// Takes effect at the next load attempt; a library already loaded stays in use whatever the new
// value is.
void SetDeviceSettingOverride(const std::string& name, const std::string& value) {
  std::lock_guard<std::recursive_mutex> g(S().lock);
  S().overrides[name] = value;
}

void ClearDeviceSettingOverrides() {
  std::lock_guard<std::recursive_mutex> g(S().lock);
  S().overrides.clear();
}

// The handle is hidden, not dropped: with the flag cleared again, the next probe finds a loaded
// library present without loading it anew. The stored status changes only at that probe.
void ForceMissing(Family f, bool missing) {
  if (!Valid(f)) return;
  std::lock_guard<std::recursive_mutex> g(S().lock);
  S().families[size_t(f)].forcedMissing = missing;
}

// Check functions, base entry point lists and setting overrides survive this; overrides have their
// own call for clearing.
void ResetForTests() {
  std::lock_guard<std::recursive_mutex> g(S().lock);
  for (FamilyState& st : S().families) {
    st.messageShown = false;
    st.dontWarn = false;
    st.forcedMissing = false;
    st.lacksSymbol = false;
    st.handle = nullptr;  // a loaded library stays mapped; the next probe loads afresh
    st.status = Status{};
    st.failed = false;
    st.failedValue.clear();
  }
}

}  // namespace devlib
