/*
 * Loads the program's settings from a registry-style store into one shared AppSettings object and
 * lists them again by value name. RegistryKey keeps a root and a path, so the root has to be
 * chosen before OpenKey, and the read methods then work on the opened path. GetAppSettings builds
 * the object on first use, and ReloadAppSettings rebuilds it in place. Build sets defaults first
 * and then reads the store over them, with each scalar or text field serving as its own default,
 * so an absent value leaves the field as it was. The value names are literal keys repeated in
 * ReadRegistry and ForEachValue, and both spellings must agree.
 */
#include "platform/appsettings.h"

#include "platform/runmode.h"

namespace qv {

bool RegistryKey::SetRootKey(SettingsRoot root) {
  m_root = root;
  return true;
}

// Accepts the predefined Win32 root handles as plain integers. The cast to unsigned lets a
// negative int match: -2147483647 is 0x80000001, the current user root. An unknown handle returns
// false and leaves the earlier root in place.
bool RegistryKey::SetRootKey(int hkey) {
  switch (unsigned(hkey)) {
    case 0x80000000u: m_root = SettingsRoot::ClassesRoot; return true;
    case 0x80000001u: m_root = SettingsRoot::CurrentUser; return true;
    case 0x80000002u: m_root = SettingsRoot::LocalMachine; return true;
    case 0x80000003u: m_root = SettingsRoot::Users; return true;
    default: return false;
  }
}

bool RegistryKey::OpenKey(const std::string& path, bool create, bool) {
  // An empty path selects the root itself and succeeds without asking the store; m_status keeps
  // its earlier value.
  if (path.empty()) {
    m_path.clear();
    return true;
  }
  SettingsKey k(m_root, path);
  const bool ok = create ? k.Create() : k.Exists();
  // On failure m_path is not changed, so reads after a failed open still go to the previously
  // opened key. Callers have to check the result before reading.
  if (!ok) {
    m_status = 2;  // not found
    return false;
  }
  m_status = 0;
  m_path = path;
  return true;
}

uint32_t RegistryKey::GetValueType(const std::string& name) const { return Key().ValueType(name); }
int32_t RegistryKey::ReadInt(const std::string& name, int32_t def) const { return Key().ReadInt(name, def); }
// Folds any nonzero number to 1, whether it was stored or came in as the default: a stored 5 reads
// as 1.
int32_t RegistryKey::ReadBool(const std::string& name, int32_t def) const {
  return Key().ReadInt(name, def) != 0 ? 1 : 0;
}
double RegistryKey::ReadFloat(const std::string& name, double def) const { return Key().ReadDouble(name, def); }
std::string RegistryKey::ReadString(const std::string& name, const std::string& def) const {
  return Key().ReadString(name, def, 255);
}
bool RegistryKey::ReadBinary(const std::string& name, void* buf, size_t size) const {
  return Key().ReadBinary(name, buf, size);
}

bool AppSettings::ReadWindowPosition() {
  RegistryKey k;
  k.SetRootKey(SettingsRoot::CurrentUser);
  // Opens with create set, so calling this can add the product key to the store. ReadRegistry
  // calls it only after finding that key. If the open fails, the placement and its valid flag stay
  // as they were.
  if (!k.OpenKey(ProductKeyPath(), true, false)) return false;
  windowPlacementValid = k.ReadBinary("Window Position", windowPlacement, sizeof windowPlacement);
  return windowPlacementValid;
}

void AppSettings::ReadRegistry() {
  RegistryKey k;
  k.SetRootKey(SettingsRoot::CurrentUser);
  const std::string product = ProductKeyPath();
  // With partnerHost set, the first group of values comes from a subkey of the product key, while
  // everything after it still comes from the product key itself.
  const std::string first = RunningModeFlags::partnerHost ? product + "\\Orvell" : product;
  // Not creating the key keeps a plain load from writing to the store. If it is missing, only this
  // group is skipped and its fields keep their defaults.
  if (k.OpenKey(first, false, true)) {
    toolboxWidth = k.ReadInt("Toolbox Width", toolboxWidth);
    toolboxPrevWidth = k.ReadInt("Toolbox Prev Width", toolboxPrevWidth);
    navigatorWidth = k.ReadInt("Navigator Width", navigatorWidth);
    navigatorPrevWidth = k.ReadInt("Navigator Prev Width", navigatorPrevWidth);
    startupOption = k.ReadInt("Startup Option", startupOption);
    showFilterTypes = k.ReadBool("Show filter types", showFilterTypes);
    showFilterGroups = k.ReadBool("Show filter groups", showFilterGroups);
    triggerLimit = k.ReadInt("Trigger Limit", triggerLimit);
  }
  // Moves k on to the product key, which is needed when the first group came from the subkey.
  // Without a product key all the remaining fields keep their defaults.
  if (!k.OpenKey(product, false, true)) return;
  // Uses a RegistryKey of its own, so the path held by k is not disturbed.
  ReadWindowPosition();
  // The helpers pass the field's current value as the default and write the result back, which
  // makes a missing value a no-op. Take a recoverySaveFrequency of 10: with nothing stored it
  // stays 10, with 25 stored it becomes 25.
  auto b = [&](const char* n, bool& f) { f = k.ReadBool(n, f) != 0; };
  auto i = [&](const char* n, int32_t& f) { f = k.ReadInt(n, f); };
  auto fl = [&](const char* n, float& f) { f = float(k.ReadFloat(n, f)); };
  auto s = [&](const char* n, std::string& f) { f = k.ReadString(n, f); };
  b("Order by Group", orderByGroup);
  b("Show Modules", showModules);
  b("Show Primitives", showPrimitives);
  b("Advanced Mode", advancedMode);
  b("Drag Select Enclose", dragSelectEnclose);
  b("Right-click Out of Module", rightClickOutOfModule);
  b("Enable Auto Recovery", autoRecovery);
  i("Recovery Save Frequency", recoverySaveFrequency);
  b("Enable Auto Link", autoLink);
  b("Auto Complete", autoComplete);
  i("Complete Delay", completeDelay);
  fl("Default Zoom", defaultZoom);
  i("Auto Link Proximity", autoLinkProximity);
  s("Plugins Folder", pluginsFolder);
  i("Output Device", outputDevice);
  fl("Link Curvature", linkCurvature);
  i("Navigator Updates", navigatorUpdates);
  b("Show Beta Components", showBetaComponents);
  b("Show Measurements in Pixels", measurementsInPixels);
  s("Last Plugin Name", lastPluginName);
  s("Last Plugins ID", lastPluginId);
  i("Pgup Out of Module", pgupOutOfModule);
  // Written out because the field is 16 bits wide and cannot bind to the int32_t reference that i
  // takes. The odd spelling is part of the stored name; changing it would lose values already
  // saved under it.
  pcKeyboardMidiChannel = int16_t(k.ReadInt("PC Kekbd MIDI Channel", pcKeyboardMidiChannel));
  i("MRU List Size", mruListSize);
  b("Compile as you type", compileAsYouType);
  b("Animate modules", animateModules);
  b("Auto close properties", autoCloseProperties);
  i("Module animation speed", moduleAnimationSpeed);
  b("Links on top", linksOnTop);
  s("Last Vendor Name", lastVendorName);
  i("Last Plugin Version", lastPluginVersion);
  b("File Compression", fileCompression);
  i("Internal", internal);
  b("Memory over speed", memoryOverSpeed);
  b("Show Module Statistics", showModuleStatistics);
  s("Exe Folder", exeFolder);
  s("Last Exe Name", lastExeName);
  i("Last Exe Version", lastExeVersion);
  b("Launch Exe on Completion", launchExeOnCompletion);
  b("Save SSE with schematic", saveSseWithSchematic);
  b("Save SSE with plugin", saveSseWithPlugin);
  i("Recovery Count", recoveryCount);
  s("Icon Path", iconPath);
  s("About Text", aboutText);
  b("Enable Snapshots", snapshots);
  b("Warn Overwrites", warnOverwrites);
  b("Start exe full screen", startExeFullScreen);
  i("Made with logo", madeWithLogo);
  b("Exe loading screen", exeLoadingScreen);
  b("Display exact floats", displayExactFloats);
  b("Check for updates", checkForUpdates);
  b("Create wavetable dat files", createWaveTableFiles);
  b("Log actions for debugging", logActions);
  i("Last update checked", lastUpdateChecked);
  i("Last max code size", lastMaxCodeSize);
  s("Username", userName);
  b("Show MIDI and Audio devices menu", showDeviceMenus);
  b("Show the right click menu", showContextMenu);
  b("Start the default audio on launch", startDefaultAudio);
  b("Allow ESC key to quit exported exe", escQuits);
}

// Visits the settings in a fixed order without touching the store. The callback gets the name, a
// string pointer, a number and a boolean flag. A non-null pointer marks text, and the number is
// then 0. A true showModules arrives as null, 1, true; an mruListSize of 8 arrives as null, 8,
// false. The pointer refers to the field itself, so it must not outlive this object. The window
// placement is not visited.
void AppSettings::ForEachValue(
    const std::function<void(const char*, const std::string*, double, bool)>& f) const {
  auto b = [&](const char* n, bool v) { f(n, nullptr, v ? 1 : 0, true); };
  // One double parameter serves both the integer and the float fields, as it holds every int32_t
  // and float value exactly.
  auto i = [&](const char* n, double v) { f(n, nullptr, v, false); };
  auto s = [&](const char* n, const std::string& v) { f(n, &v, 0, false); };
  i("Toolbox Width", toolboxWidth);
  i("Toolbox Prev Width", toolboxPrevWidth);
  i("Navigator Width", navigatorWidth);
  i("Navigator Prev Width", navigatorPrevWidth);
  i("Recovery Count", recoveryCount);
  b("Order by Group", orderByGroup);
  b("Show Modules", showModules);
  b("Show Primitives", showPrimitives);
  b("Advanced Mode", advancedMode);
  b("Drag Select Enclose", dragSelectEnclose);
  b("Right-click Out of Module", rightClickOutOfModule);
  b("Enable Auto Recovery", autoRecovery);
  i("Recovery Save Frequency", recoverySaveFrequency);
  b("Enable Auto Link", autoLink);
  b("Auto Complete", autoComplete);
  i("Complete Delay", completeDelay);
  i("Default Zoom", defaultZoom);
  i("Auto Link Proximity", autoLinkProximity);
  i("Link Curvature", linkCurvature);
  i("Navigator Updates", navigatorUpdates);
  b("Show Beta Components", showBetaComponents);
  b("Show Measurements in Pixels", measurementsInPixels);
  i("Pgup Out of Module", pgupOutOfModule);
  i("Startup Option", startupOption);
  i("MRU List Size", mruListSize);
  b("Compile as you type", compileAsYouType);
  b("Animate modules", animateModules);
  i("Module animation speed", moduleAnimationSpeed);
  b("Auto close properties", autoCloseProperties);
  b("Links on top", linksOnTop);
  b("File Compression", fileCompression);
  i("Internal", internal);
  b("Memory over speed", memoryOverSpeed);
  b("Show Module Statistics", showModuleStatistics);
  b("Save SSE with schematic", saveSseWithSchematic);
  b("Enable Snapshots", snapshots);
  b("Show filter types", showFilterTypes);
  b("Show filter groups", showFilterGroups);
  b("Check for updates", checkForUpdates);
  i("Last update checked", lastUpdateChecked);
  b("Log actions for debugging", logActions);
  i("Last max code size", lastMaxCodeSize);
  s("Plugins Folder", pluginsFolder);
  s("Last Plugin Name", lastPluginName);
  s("Last Plugins ID", lastPluginId);
  s("Last Vendor Name", lastVendorName);
  i("Last Plugin Version", lastPluginVersion);
  b("Save SSE with plugin", saveSseWithPlugin);
  b("Start exe full screen", startExeFullScreen);
  b("Exe loading screen", exeLoadingScreen);
  b("Warn Overwrites", warnOverwrites);
  i("Made with logo", madeWithLogo);
  b("Create wavetable dat files", createWaveTableFiles);
  b("Show MIDI and Audio devices menu", showDeviceMenus);
  b("Show the right click menu", showContextMenu);
  b("Start the default audio on launch", startDefaultAudio);
  b("Allow ESC key to quit exported exe", escQuits);
  s("Exe Folder", exeFolder);
  s("Last Exe Name", lastExeName);
  i("Last Exe Version", lastExeVersion);
  b("Launch Exe on Completion", launchExeOnCompletion);
  s("Icon Path", iconPath);
  s("About Text", aboutText);
  s("Username", userName);
  i("Output Device", outputDevice);
  i("PC Kekbd MIDI Channel", pcKeyboardMidiChannel);
  b("Display exact floats", displayExactFloats);
  i("Trigger Limit", triggerLimit);
}

namespace {

AppSettings* g_settings = nullptr;

void Build(AppSettings& a) {
  // Starting from a fresh object matters on reload: a value since removed from the store falls
  // back to its default instead of keeping what was loaded earlier.
  a = AppSettings();
  // Set before the read, so this only changes the default; a stored "Show filter types" still
  // wins.
  if (RunningModeFlags::partnerHost) a.showFilterTypes = false;
  a.lastVendorName = std::string();  // the product's folder name: empty in this program
  a.ReadRegistry();
  // Set after the read, so it overrides whatever "Advanced Mode" holds in the store.
  a.advancedMode = true;
}

}  // namespace

AppSettings& GetAppSettings() {
  static AppSettings s;
  static bool built = false;
  if (!built) {
    // The flag is raised before Build runs, so a nested call during loading would get the partly
    // filled object instead of starting a second build.
    built = true;
    g_settings = &s;
    Build(s);
  }
  return s;
}

// The object is refilled at the same address, so references from GetAppSettings remain valid, but
// changes made only in memory are lost. If this is the very first use, the settings are loaded
// twice, with the same result.
void ReloadAppSettings() { Build(GetAppSettings()); }

}  // namespace qv
