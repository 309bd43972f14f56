// Application settings the module drawing and panels read, and the wireless queries the
// module's symbol asks of its children. The application fills the settings from the
// user's settings store; the defaults are the application's defaults.
#pragma once

class CInst;
class CSynth;

struct ModuleAppSettings {
  bool animateModules = false;     // "Animate modules": panel switches grow step by step
  int animationSpeed = 1;          // "Module animation speed": the step multiplier
  bool autoCloseProperties = true;  // "Auto close properties"
  bool memoryOverSpeed = false;    // "Memory over speed": panel images not kept off the shown module
  bool advancedMode = true;        // "Advanced Mode": locked modules may still switch automatic panels
};
ModuleAppSettings& ModuleSettings();

// What the module's symbol asks of a child wireless output (the wireless components set
// these when they are built in; the defaults answer by type id and "nothing bound").
struct ModuleWirelessQueries {
  // A Module Wireless Output (type 419).
  bool (*isModuleWirelessOut)(CInst* wirelessOut) = nullptr;
  // The wireless output has at least one bound wireless input.
  bool (*hasBoundInputs)(CInst* wirelessOut) = nullptr;
};
ModuleWirelessQueries& WirelessQueries();

// What the module asks of the schematic window showing its parent (the window sets it).
struct ModuleViewQueries {
  // The window's client area in pixels; false when there is no window.
  bool (*clientSize)(CSynth* engine, int* width, int* height) = nullptr;
};
ModuleViewQueries& ViewQueries();
