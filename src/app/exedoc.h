// The program's single document: owns the engine, loads the exported schematic (root
// module at grid (10, 10) inside the engine's top module), wires the root's audio and MIDI
// connectors to device components, builds the device menus and the title, and stops audio
// and MIDI before the engine goes.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "app/exeheader.h"
#include "platform/archive.h"

class CSynth;
class CInstCustom;
class CInstOptionSelector;
class CMainFrame;
class CSplashWnd;
namespace qv {
class Menu;
class Window;
}  // namespace qv

// The devices the program wires a file's root to, and what the wiring did.
struct RootDevices {
  CInstOptionSelector* asioOut = nullptr;
  CInstOptionSelector* asioIn = nullptr;
  CInstOptionSelector* directSoundOut = nullptr;
  CInstOptionSelector* directSoundIn = nullptr;
  CInstOptionSelector* midiIn = nullptr;
  CInstOptionSelector* midiOut = nullptr;
  bool audioWired = false;          // audio devices were made for the root's connectors
  bool asioOutCarriesRoot = false;  // a root output was linked to the ASIO Out
};

// The program's wiring of a file's root, placed inside the engine's top module `top` by the
// load (before the components' initialisation): the engine's audio devices are taken as they
// are, the missing ones made beside the root; the root's Mono, Template and Stream inputs are
// fed by the ASIO In and Direct Sound In (generic ones made Mono), its audio outputs feed the
// ASIO Out and Direct Sound Out, a MIDI input gets a MIDI In (PC Keyboard ticked) and a MIDI
// output a MIDI Out where the root has none. When audio devices were made, the engine takes
// both audio roles (its owner releases them: ReleaseAsioEngine, CDXLMain::ReleaseEngine).
// The program's load and `qvtool render` and `play` wire through this one function.
void WireRootDevices(CSynth* s, CInstCustom* top, CInstCustom* root, RootDevices* d);

class CEXEDoc {
 public:
  CEXEDoc();
  ~CEXEDoc();
  CEXEDoc(const CEXEDoc&) = delete;
  CEXEDoc& operator=(const CEXEDoc&) = delete;

  CSynth* Synth() const { return m_synth.get(); }
  // Loads from the package stream (AppStartup), or the file given on the command line.
  void LoadFromPackage(CMainFrame* frame);
  // The reader of header, bitmap store, root module and preset-manager path. Throws on a
  // damaged stream; the engine is left without a root and every flag restored.
  void LoadExportedApplication(qv::CArchive& ar);
  void AutoWireAudioIO();
  // After an edit in the window: the root's audio connectors that are not wired yet are
  // wired as the load wires them (devices created when missing, Template and Stream inputs
  // made Mono, the device inputs' Mono type spread to the generic chain behind them) and the
  // streams rebuilt, without a restart. True when anything changed.
  bool RewireAfterEdit();
  // After an edit, undo or redo: every reference the document keeps to a component (the root
  // module, the device menus' components) is found again in the engine's live tree, so a
  // deleted component leaves its menu and an undo brings it back; a component the editor
  // holds only for undo is never acted on. True when the device references differ from those
  // the menu bar was last built for (the menus then want building again): a device deleted or
  // brought back, or one the wiring after an edit made.
  bool FollowEditor();
  // The device menus built on a fresh main menu (MIDI In, MIDI Out, Audio, Zoom), noting the
  // devices they were built for.
  void BuildDeviceMenus(qv::Menu* bar);
  // The device menus built again from scratch on the frame's menu bar.
  void RebuildDeviceMenus(qv::Window* frame);
  void BuildAudioMenu(qv::Menu* bar);
  void BuildMidiOutMenu(qv::Menu* bar);
  void BuildMidiInMenu(qv::Menu* bar);
  void UpdateTitle(CMainFrame* frame);
  bool HasNoFrontPanel() const;
  void ApplyZoom(float z);
  // Device menu commands 33000-33399: a command (update false) or an update request
  // (update true: fills checked/enabled). False for ids outside the ranges.
  bool OnCmdMsg(int id, bool update, bool* checked = nullptr, bool* enabled = nullptr);
  // Command 2011 (the ASIO driver asked for a reset): when ASIO is selected, sync the sample
  // rate, stop ASIO and start it again.
  void OnAsioResetRequest();

  // The file's root while it stands in the engine's top module (null while it is out).
  CInstCustom* m_pRootModule = nullptr;
  // The module loaded as the file's root: its identity, kept for FollowEditor to find it again
  // (never dereferenced unless found in the engine's tree).
  CInstCustom* m_fileRoot = nullptr;
  float m_rootZoom = 8.0f;
  std::string m_appName, m_appNameCopy;
  ExportedAppHeader m_header;
  CInstOptionSelector* m_pDirectSoundOut = nullptr;
  CInstOptionSelector* m_pAsioOut = nullptr;
  CInstOptionSelector* m_pAsioIn = nullptr;
  CInstOptionSelector* m_pMidiOut = nullptr;
  CInstOptionSelector* m_pMidiIn = nullptr;
  CInstOptionSelector* m_pDirectSoundIn = nullptr;
  // The device references the menu bar was last built for (see FollowEditor).
  std::array<CInstOptionSelector*, 6> m_menuDevices{};
  int32_t m_loadStepCount = 0;
  uint8_t m_bAudioWired = 0;
  // The wiring linked a root output to the ASIO Out: it plays the root's sound (an ASIO Out
  // made only to pair an ASIO In carries none).
  bool m_asioOutCarriesRoot = false;
  std::string m_loadError;  // why the last load failed; empty after success
  // A failed load shows its box; a file named on the command line is refused by the caller
  // instead (it clears this).
  bool m_boxLoadError = true;
  // "nologo" was on the command line: no splash.
  bool m_noLogo = false;
  // The splash the header asked for (closes by itself).
  std::unique_ptr<CSplashWnd> m_splash;
  // Called at every progress step of the load (the view's bar).
  void (*m_pfnProgress)(void* context) = nullptr;
  void* m_progressContext = nullptr;

 private:
  std::unique_ptr<CSynth> m_synth;
};

// Process-wide texts of the About dialog.
std::string& AboutText();
std::string& AboutCaption();
// The program's caption from a path: the name after the last "/" or "\\", cut before its
// first dot ("Application" for an empty path).
std::string CaptionFromPath(const std::string& path);
