// The main view: holds the schematic window as its child, starts the load 200 ms after
// its first update, shows the loading picture with its progress bar, switches to and from
// full screen, opens the run-time context menu and turns the schematic window's notices
// into zoom, full-screen and exit commands.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "editor/schematicwnd.h"
#include "platform/window.h"

class CEXEDoc;
class CMainFrame;
class EditSnapshotKeeper;
class FaceLog;

class CEXEView : public qv::WindowHandler {
 public:
  CEXEView(CEXEDoc* doc, CMainFrame* frame);
  ~CEXEView() override;
  bool Create();
  void OnInitialUpdate();
  qv::Window* Wnd() const { return m_wnd.get(); }
  CSchematicWnd& Schematic() { return m_schematic; }

  void OnUpdate(int hint);
  void OnTimer(int id);
  void OnEdited();
  void OnNotify(int code);
  void OnCommand(int id) override;
  void ToggleFullScreen(bool topmost = false);
  void CentreSchematic();
  void StepLoadProgress();
  static int LoadProgressCallback(void* context, int code, void* data);
  // The load runs now (tools and tests): the timer's work without waiting.
  void RunLoadNow() { OnTimer(99); }
  bool IsLoading() const { return m_loading != 0; }
  bool InLoad() const { return m_inLoad; }
  // Counts of the bar's repaints and of the context menus opened (tests).
  int m_barDraws = 0;
  int m_menusOpened = 0;
  // --edit: the schematic window keeps its editing permissions after loading and shows the
  // editor's view (every component drawn and reached by the mouse); with --run-mode it stays
  // in run mode, as the exported program's window (panels only, only modules hit).
  bool m_keepEdit = false;
  bool m_editorView = false;
  // Runs once the load has finished (the program's deferred exits, tools).
  std::function<void()> m_afterLoad;
  // Called in place of the rest of the start when the load failed and the document shows no
  // box for it (a file named on the command line): the load's reason.
  std::function<void(const std::string&)> m_onLoadRefused;

  // Handlers.
  void OnPaint(const qv::Rect& rect) override;
  void OnSize(int w, int h) override;
  void OnSetFocus() override;
  void OnRButtonDown(unsigned flags, int x, int y) override;

  uint8_t m_bFullScreen = 0, m_bFullScreen2 = 0;
  uint8_t m_bCentre = 1;
  uint8_t m_bFillBackground = 0;
  uint8_t m_loading = 1;
  int32_t m_loadCounter = 0;

 private:
  void DrawLoadingPicture(qv::Graphics* g, int w, int h);
  void DrawLoadBar(qv::Graphics* g, int w, int h);
  static qv::Rect LoadBarRect(int w, int h);
  // The schematic window shows: the root has a front panel, or the editor's view is on.
  bool ShowsSchematic() const;
  // The view's size in the frame (out of full screen).
  void WindowedSize(int* w, int* h) const;
  CEXEDoc* m_pDoc;
  CMainFrame* m_pFrame;
  std::unique_ptr<qv::Window> m_wnd;
  CSchematicWnd m_schematic;
  qv::Window* m_savedParent = nullptr;
  bool m_inLoad = false;
  bool m_menusStale = false;  // a rebuild of the device menus is posted
  int m_midiListener = 0;     // the MIDI device lists' listener (0: none)
  // The device menus are built again once the event being handled is done.
  void ScheduleMenuRebuild();
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // expires with the view
  std::unique_ptr<EditSnapshotKeeper> m_snapshot;  // QV_EDIT_SNAPSHOT
  std::unique_ptr<FaceLog> m_faceLog;              // QV_FACE_LOG
  // The window's client size at zoom 100% as last shown outside full screen (the snapshot's
  // header keeps it).
  bool ShownWindowSize(int* width, int* height);
  int m_shownWidth = 0, m_shownHeight = 0;
};
