// The application's settings: one process-wide object built on first use from the
// built-in defaults and then read from the settings store (the product's key below the
// current user; this program's product key path is empty, so directly below the root).
// The program reads these and never writes them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/settings.h"

namespace qv {

// Registry-style reader over the settings store: every read opens and closes the key.
class RegistryKey {
 public:
  bool SetRootKey(SettingsRoot root);  // the four roots only
  bool SetRootKey(int hkey);           // by the platform's predefined numbers
  bool OpenKey(const std::string& path, bool create, bool readOnly);
  uint32_t GetValueType(const std::string& name) const;
  int32_t ReadInt(const std::string& name, int32_t def) const;
  int32_t ReadBool(const std::string& name, int32_t def) const;
  double ReadFloat(const std::string& name, double def) const;
  std::string ReadString(const std::string& name, const std::string& def) const;
  bool ReadBinary(const std::string& name, void* buf, size_t size) const;
  SettingsRoot Root() const { return m_root; }
  const std::string& Path() const { return m_path; }
  int32_t m_status = 0;
  bool m_flushOnClose = true;

 private:
  SettingsKey Key() const { return SettingsKey(m_root, m_path); }
  SettingsRoot m_root = SettingsRoot::CurrentUser;
  std::string m_path;
};

struct AppSettings {
  uint8_t windowPlacement[44] = {};
  bool windowPlacementValid = false;
  int32_t toolboxWidth = 285;
  int32_t toolboxPrevWidth = -1;
  int32_t navigatorWidth = 170;
  int32_t navigatorPrevWidth = -1;
  int32_t recoveryCount = 0;
  bool orderByGroup = true;
  bool showModules = true;
  bool showPrimitives = true;
  bool advancedMode = true;
  bool dragSelectEnclose = true;
  bool rightClickOutOfModule = false;
  bool autoRecovery = false;
  int32_t recoverySaveFrequency = 30;
  bool autoLink = true;
  bool autoComplete = true;
  int32_t completeDelay = 350;
  float defaultZoom = 8.0f;
  int32_t autoLinkProximity = 8;
  float linkCurvature = 0.5f;
  int32_t navigatorUpdates = 2;
  bool showBetaComponents = false;
  bool measurementsInPixels = true;
  int32_t pgupOutOfModule = 0;
  int32_t startupOption = 0;
  int32_t mruListSize = 8;
  bool compileAsYouType = false;
  bool animateModules = true;
  int32_t moduleAnimationSpeed = 3;
  bool autoCloseProperties = true;
  bool linksOnTop = false;
  bool fileCompression = true;
  int32_t internal = 0;
  bool memoryOverSpeed = false;
  bool showModuleStatistics = false;
  bool saveSseWithSchematic = false;
  bool snapshots = false;
  bool showFilterTypes = true;
  bool showFilterGroups = true;
  bool checkForUpdates = true;
  int32_t lastUpdateChecked = 0;
  bool logActions = false;
  int32_t lastMaxCodeSize = 500000;
  std::string pluginsFolder = "/usr/lib/vst";  // Debian's VST 2 folder
  std::string lastPluginName;
  std::string lastPluginId;
  std::string lastVendorName;
  int32_t lastPluginVersion = 1;
  bool saveSseWithPlugin = true;
  bool startExeFullScreen = false;
  bool exeLoadingScreen = false;
  bool warnOverwrites = true;
  int32_t madeWithLogo = 0;
  bool createWaveTableFiles = true;
  bool showDeviceMenus = false;
  bool showContextMenu = false;
  bool startDefaultAudio = true;
  bool escQuits = true;
  std::string exeFolder;
  std::string lastExeName;
  int32_t lastExeVersion = 1;
  bool launchExeOnCompletion = true;
  std::string iconPath;
  std::string aboutText;
  std::string userName = "<username>";
  int32_t outputDevice = 0;
  int16_t pcKeyboardMidiChannel = 1;
  bool displayExactFloats = false;
  int32_t triggerLimit = 1000;

  void ReadRegistry();
  bool ReadWindowPosition();
  // Every field with its value name, in the table's order (name, value as text or number).
  void ForEachValue(const std::function<void(const char* name, const std::string* text, double number,
                                              bool isBool)>& f) const;
};

// The one settings object (built on first use).
AppSettings& GetAppSettings();
// Reads the store again into a fresh object (tests, after changing the store).
void ReloadAppSettings();

}  // namespace qv
