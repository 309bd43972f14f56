// The main window: size from the header times the zoom, zoom levels, fit to screen,
// transparency, the menu bar with the device and zoom menus, and the command routing.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/window.h"

class CEXEDoc;
class CEXEView;

// Command ids of the menus.
enum AppCommand : int {
  ID_ZOOM_100 = 32780,
  ID_ZOOM_75 = 32781,
  ID_ZOOM_50 = 32782,
  ID_ZOOM_25 = 32783,
  ID_FULL_SCREEN = 32784,
  ID_AFTER_LOAD = 32785,
  ID_FIT_SCREEN = 32788,
  ID_ZOOM_125 = 32791,
  ID_ZOOM_150 = 32792,
  ID_ZOOM_200 = 32793,
  ID_EXIT_VIEW = 32802,
  ID_ESCAPE = 32803,
  ID_APP_EXIT = 57665,
  ID_APP_ABOUT = 57664,
  // Posted to the main window when the ASIO driver asks for a reset.
  ID_ASIO_RESET_REQUEST = 2011,
  ID_MIDI_IN_DUMMY = 32777,
  ID_AUDIO_DUMMY = 32778,
  ID_MIDI_OUT_DUMMY = 32779,
};

// The zoom factor of a level (1..7); 1.0 for any other level.
float ZoomFactorOfLevel(int level);
// The level of a zoom command (0 when the id is not one).
int ZoomLevelOfCommand(int id);
// The run-time menu bar (resource 128) and the context menu (131, popups "Full" and "Std").
std::shared_ptr<qv::Menu> MakeMainMenu();
std::shared_ptr<qv::Menu> MakeContextMenu();

// System metrics the window sizes use (border, dialog frame, menu, minimised height...).
int SystemMetric(int index);

class CMainFrame : public qv::WindowHandler {
 public:
  CMainFrame(int headerWidth, int headerHeight, bool startFullScreen, int32_t options);
  ~CMainFrame() override;
  bool Create();
  qv::Window* Wnd() const { return m_wnd.get(); }

  void SetZoom(float z);
  float GetZoom() const;
  // Outer width and height of the window for a factor.
  void ComputeWindowSize(float z, int* width, int* height) const;
  // Client width and height of the window for a factor: the header's size at it, grown to the
  // least size when one is set (and then kept within the screen's work area).
  void ClientSizeAt(float z, int* width, int* height) const;
  // A least client size (the editing view, which shows the schematic rather than the panel).
  void SetLeastClientSize(int width, int height) {
    m_leastWidth = width;
    m_leastHeight = height;
  }
  void SetAlpha(int alpha);
  void EnterFullScreen();
  void LeaveFullScreen();
  void ZoomCommand(int level);
  void FitScreenCommand();
  void OnAfterLoad();
  void SetTitleFromPath(const std::string& path);

  // Handlers.
  void OnCommand(int id) override;
  void OnUpdateMenu(qv::Menu& menu) override;
  bool OnClose() override;
  void OnSize(int w, int h) override;

  CEXEDoc* m_pDoc = nullptr;
  CEXEView* m_pView = nullptr;
  uint8_t m_bFullScreen = 0;
  int16_t m_zoomLevel = 1;
  uint8_t m_bFitScreen = 0;
  uint8_t m_bFitRemembered = 0;
  std::string m_title;    // the document's title (the application name)
  std::string m_caption;  // the caption shown: the program's or the file's name
  int m_headerWidth, m_headerHeight;
  bool m_startFullScreen;
  int32_t m_options;
  // The exit road (close, "E&xit", Esc, signals); set by the application.
  void (*m_pfnExit)() = nullptr;

 private:
  std::unique_ptr<qv::Window> m_wnd;
  int m_leastWidth = 0, m_leastHeight = 0;
};
