#include "app/exeview.h"

#include <cmath>
#include <string>

#include "app/editsnapshot.h"
#include "app/exedoc.h"
#include "app/facelog.h"
#include "app/exeheader.h"
#include "app/mainframe.h"
#include "app/startuptrace.h"
#include "audio/mididevices.h"
#include "core/synth.h"
#include "editor/action.h"
#include "modules/editorview.h"
#include "modules/instcustom.h"
#include "platform/mainloop.h"

using namespace qv;

namespace {
constexpr TimerId kLoadTimer = 99;

// The document whose root the window edits: each edit wires the root's new audio connectors.
CEXEDoc* g_editedDoc = nullptr;

// The file holds its root and what lies inside it: an edit above it (beside the root, with the
// devices the program adds) would not be kept, so it is refused.
std::string RefuseAboveRoot(CSchematicWnd* w, CInstCustom* level) {
  CInstCustom* root = g_editedDoc ? g_editedDoc->m_pRootModule : nullptr;
  if (!w || !level || !root || w->Synth() != g_editedDoc->Synth()) return {};
  for (CInstCustom* m = level; m; m = m->GetParent() != m ? m->GetParent() : nullptr)
    if (m == root) return {};
  return "This level holds the file's root, which is all the file keeps: what is changed here would be lost. "
         "Edit inside the root (select it and press Page Down).";
}

void RewireEditedRoot(CSchematicWnd* w) {
  if (g_editedDoc && w && w->Synth() == g_editedDoc->Synth()) g_editedDoc->RewireAfterEdit();
}
}  // namespace

CEXEView::CEXEView(CEXEDoc* doc, CMainFrame* frame) : m_pDoc(doc), m_pFrame(frame) {}

CEXEView::~CEXEView() {
  if (m_midiListener) RemoveMidiDevicesListener(m_midiListener);
  m_faceLog.reset();
  m_snapshot.reset();  // the last change kept while the schematic is whole
  Timers().KillWindowTimers(WindowId(this));
  if (g_editedDoc == m_pDoc) {
    SetAfterEditHook(nullptr);
    SetLevelRefusalHook(nullptr);
    g_editedDoc = nullptr;
  }
  if (m_editorView) SetEditorView(false);
  if (m_pDoc && m_pDoc->Synth()) {
    CSynth* s = m_pDoc->Synth();
    if (s->m_pView == &m_schematic) s->m_pView = nullptr;
    if (s->m_hostContext == this) {
      s->m_hostCallback = nullptr;
      s->m_hostContext = nullptr;
    }
  }
  m_schematic.Destroy();
}

bool CEXEView::Create() {
  m_wnd.reset(new Window(this, m_pFrame->Wnd(), Window::kChild | (m_pFrame->m_startFullScreen ? 0u : Window::kVisible)));
  m_schematic.Create(m_wnd.get());
  m_schematic.m_onPaint = [this]() {
    if (StartupTraceDone()) return;
    TraceFirstPaint(false);
    if (m_loading) return;
    TraceFirstPaint(true);
    int x = 0, y = 0;
    if (m_schematic.Wnd()) m_schematic.Wnd()->ClientToScreen(&x, &y);
    TraceSchematicOrigin(x, y);
  };
  m_schematic.m_notifyOwner = [this](int code) { OnNotify(code); };
  m_schematic.m_ownerRButtonDown = [this](unsigned f, int x, int y) { OnRButtonDown(f, x, y); };
  m_pFrame->m_pView = this;
  int w = 0, h = 0;
  m_pFrame->Wnd()->ClientSize(&w, &h);
  m_wnd->Move(0, 0, m_pFrame->m_headerWidth, m_pFrame->m_headerHeight);
  return true;
}

void CEXEView::OnInitialUpdate() {
  CSynth* s = m_pDoc->Synth();
  m_schematic.Modifier().SetSynth(s);
  // Started for editing, the window shows the editor's view: every component is drawn and
  // its face takes the mouse (a VST Plugin's, a Code component's text). Set before the load.
  if (m_editorView) SetEditorView(true);
  // The editing view has no panel size to keep: the user sizes its window.
  if (m_editorView && m_pFrame->Wnd()) m_pFrame->Wnd()->SetStyleFlag(Window::kNoResize, false);
  s->m_pView = &m_schematic;
  if (m_schematic.Wnd()) m_schematic.Wnd()->Show(ShowsSchematic());
  SetTimer(WindowId(this), kLoadTimer, 200, [this](WindowId, TimerId id) { OnTimer(int(id)); });
}

bool CEXEView::ShowsSchematic() const {
  // Once loaded, the editor's view draws and edits any schematic, with a front panel or without.
  if (m_loading) return false;
  return m_editorView || !m_pDoc->HasNoFrontPanel();
}

void CEXEView::OnTimer(int id) {
  if (id != int(kLoadTimer)) return;
  KillTimer(WindowId(this), kLoadTimer);
  if (!m_loading) return;
  CSynth* s = m_pDoc->Synth();
  m_inLoad = true;
  s->m_hostCallback = &CEXEView::LoadProgressCallback;
  s->m_hostContext = this;
  if (m_pFrame->m_startFullScreen) {
    ToggleFullScreen(false);
    ProcessEvents(0);
  }
  m_schematic.Modifier().SetSynth(s);
  s->m_pView = &m_schematic;
  m_pDoc->LoadFromPackage(m_pFrame);
  m_loading = 0;
  if (!m_pDoc->m_loadError.empty() && m_onLoadRefused) {
    // Nothing loaded: no view, no snapshot to keep edits that could never be written.
    s->m_hostCallback = nullptr;
    s->m_hostContext = nullptr;
    m_inLoad = false;
    m_onLoadRefused(m_pDoc->m_loadError);
    return;
  }
  auto bar = m_pFrame->Wnd() ? m_pFrame->Wnd()->MenuBar() : nullptr;
  m_pDoc->BuildDeviceMenus(bar.get());
  // MIDI devices that come and go change the MIDI menus.
  if (!m_midiListener) m_midiListener = AddMidiDevicesListener([this]() { ScheduleMenuRebuild(); });
  m_pDoc->UpdateTitle(m_pFrame);
  if (!m_keepEdit) m_schematic.SetEditPermissions(false, false);
  if (m_keepEdit) {
    g_editedDoc = m_pDoc;
    SetAfterEditHook(&RewireEditedRoot);
    SetLevelRefusalHook(&RefuseAboveRoot);
  }
  m_schematic.m_onEdited = [this]() { OnEdited(); };
  if (m_schematic.Wnd()) m_schematic.Wnd()->Show(ShowsSchematic());
  s->m_pView = &m_schematic;
  if (!m_faceLog) m_faceLog = FaceLog::Start(s);  // before the first picture
  m_schematic.ApplyCurrentView();
  m_schematic.RepaintAll();
  // The bar takes the device menus just built, also after a full-screen start: the frame is
  // transparent then, and shows them once full screen is left.
  if (m_pFrame->Wnd()) m_pFrame->Wnd()->RedrawMenuBar();
  m_pFrame->OnCommand(ID_AFTER_LOAD);
  if (m_editorView && m_pDoc->m_pRootModule) {
    // The editing view opens on the root's own schematic at the default zoom (not on the
    // engine's top level at the place of the root's panel), filling the window.
    m_schematic.Modifier().EnterItem(InstRef(m_pDoc->m_pRootModule));
    m_schematic.ResetView();
    OnUpdate(2);
    m_schematic.ApplyCurrentView();
    m_schematic.RepaintAll();
  }
  if (m_wnd) m_wnd->Invalidate();
  if (m_schematic.Wnd()) m_schematic.Wnd()->Invalidate();
  // Kept from here on: the schematic as the window opened on it is the starting point.
  m_snapshot = EditSnapshotKeeper::Start(s, &m_pDoc->m_header, &m_pDoc->m_pRootModule, 1000,
                                         [this](int* w, int* h) { return ShownWindowSize(w, h); });
  if (m_snapshot) m_snapshot->m_deferWhile = [this]() { return !m_schematic.IsIdle(); };
  s->m_hostCallback = nullptr;
  s->m_hostContext = nullptr;
  m_inLoad = false;
  if (m_afterLoad) m_afterLoad();
}

bool CEXEView::ShownWindowSize(int* width, int* height) {
  qv::Window* frame = m_pFrame ? m_pFrame->Wnd() : nullptr;
  if (frame && !m_pFrame->m_bFullScreen) {
    int w = 0, h = 0;
    frame->ClientSize(&w, &h);
    // The header's size is the one at zoom 100%: the frame shows it times the zoom.
    const float z = m_pFrame->GetZoom();
    if (w > 0 && h > 0 && z > 0) {
      m_shownWidth = int(std::lround(float(w) / z));
      m_shownHeight = int(std::lround(float(h) / z));
    }
  }
  *width = m_shownWidth;
  *height = m_shownHeight;
  return m_shownWidth > 0 && m_shownHeight > 0;
}

// After an edit, undo or redo: the document follows the editor; its device menus are built
// again once the event that made the edit has been handled (never under a menu's own handling).
void CEXEView::OnEdited() {
  if (m_snapshot) m_snapshot->Changed();
  if (!m_pDoc->FollowEditor()) return;
  ScheduleMenuRebuild();
}

void CEXEView::ScheduleMenuRebuild() {
  if (m_menusStale) return;
  m_menusStale = true;
  PostToMainThread([this, alive = std::weak_ptr<int>(m_alive)]() {
    if (alive.expired()) return;  // the view went first (the program ended)
    m_menusStale = false;
    m_pDoc->RebuildDeviceMenus(m_pFrame->Wnd());
  });
}

int CEXEView::LoadProgressCallback(void* context, int code, void*) {
  if (context && code == 10) static_cast<CEXEView*>(context)->StepLoadProgress();
  return 0;
}

void CEXEView::StepLoadProgress() {
  const int n = m_pDoc->m_loadStepCount;
  if (n <= 0) return;  // no bar without steps
  const double before = double(m_loadCounter) / n;
  m_loadCounter = std::min(m_loadCounter + 1, n);
  const double after = double(m_loadCounter) / n;
  if (int(before * 100) >= int(after * 100)) return;
  if (m_wnd) {
    int w = 0, h = 0;
    m_wnd->ClientSize(&w, &h);
    WindowBuffer& b = m_wnd->Buffer();
    if (b.Width() != w || b.Height() != h) b.Resize(w, h);
    Graphics g(&b);
    DrawLoadBar(&g, w, h);
    // The window shows the bar when the pump below paints it (a paint draws it again from
    // the counter, so the loading screen keeps it).
    m_wnd->InvalidateRect(LoadBarRect(w, h));
  }
  ++m_barDraws;
  ProcessEvents(0);
  TraceLoadBar(int(after * 100));
}

Rect CEXEView::LoadBarRect(int w, int h) { return Rect(int((w - 100) * 0.5), int((h - 4) * 0.5 + 8), 100, 4); }

// The bar at the counter's percentage: light up to it, dark after it; nothing before the
// first step drew it (or without steps).
void CEXEView::DrawLoadBar(Graphics* g, int w, int h) {
  const int n = m_pDoc->m_loadStepCount;
  if (n <= 0) return;
  const int p = int(double(m_loadCounter) / n * 100);
  if (p <= 0) return;
  const Rect r = LoadBarRect(w, h);
  if (p < 100) {
    SolidBrush dark(Color(0xFF404040u));
    g->FillRectangle(&dark, r.X + p, r.Y, 100 - p, 4);
  }
  SolidBrush light(Color(0xFFC0C0C0u));
  g->FillRectangle(&light, r.X, r.Y, p, 4);
}

void CEXEView::DrawLoadingPicture(Graphics* g, int w, int h) {
  // The loading picture (42 x 6): three grey bars.
  const float x = float(int((w - 100) * 0.5)), y = float(int(h * 0.5) - 4);
  SolidBrush grey(Color(0xFF808080u));
  for (int i = 0; i < 3; ++i) g->FillRectangle(&grey, x + float(i) * 16, y, 10.0f, 6.0f);
}

void CEXEView::OnPaint(const Rect&) {
  if (!m_wnd) return;
  TraceFirstPaint(false);
  if (!m_loading) TraceFirstPaint(true);
  int w = 0, h = 0;
  m_wnd->ClientSize(&w, &h);
  WindowBuffer& b = m_wnd->Buffer();
  if (b.Width() != w || b.Height() != h) b.Resize(w, h);
  Graphics g(&b);
  SolidBrush black(Color(0xFF000000u));
  g.FillRectangle(&black, 0, 0, w, h);
  if (m_loading) {
    DrawLoadingPicture(&g, w, h);
    DrawLoadBar(&g, w, h);
  } else if (!ShowsSchematic()) {
    // The picture shown without a front panel (200 x 100): a dark panel with a frame.
    SolidBrush panel(Color(0xFF202020u));
    g.FillRectangle(&panel, 0, 0, 200, 100);
    Pen frame(Color(0xFF606060u), 2.0f);
    g.DrawRectangle(&frame, 4.0f, 4.0f, 192.0f, 92.0f);
  }
}

void CEXEView::OnSize(int w, int h) {
  if (m_schematic.Wnd()) m_schematic.Wnd()->Move(0, 0, w, h);
}

void CEXEView::OnSetFocus() {
  if (m_schematic.Wnd()) m_schematic.Wnd()->SetFocus();
}

void CEXEView::OnUpdate(int hint) {
  if (hint == 1) {
    if (m_bCentre && m_bFullScreen) CentreSchematic();
    m_schematic.ApplyCurrentView();
    m_schematic.RepaintAll();
    if (m_wnd) m_wnd->Invalidate();
  }
  if (hint != 2) {
    if (m_schematic.Wnd()) m_schematic.Wnd()->Invalidate();
  } else if (m_wnd && !m_bFullScreen) {
    int w = 0, h = 0;
    WindowedSize(&w, &h);
    m_wnd->Move(0, 0, w, h);
  }
}

// The view's size in the frame: the editing view fills the frame's client area (the user
// sizes that window), the run-time view has the panel's size at the zoom.
void CEXEView::WindowedSize(int* w, int* h) const {
  if (m_editorView && m_pFrame->Wnd()) {
    m_pFrame->Wnd()->ClientSize(w, h);
    return;
  }
  const float z = m_pFrame->GetZoom();
  *w = int(float(m_pFrame->m_headerWidth) * z);
  *h = int(float(m_pFrame->m_headerHeight) * z);
}

void CEXEView::CentreSchematic() {
  if (!m_wnd || !m_schematic.Wnd()) return;
  int cw = 0, ch = 0;
  m_wnd->ClientSize(&cw, &ch);
  if (m_editorView) {
    // The editing view shows the schematic, not the panel: it fills the screen.
    m_schematic.Wnd()->Move(0, 0, cw, ch);
    return;
  }
  const float z = m_pFrame->GetZoom();
  const int w = int(float(m_pFrame->m_headerWidth) * z), h = int(float(m_pFrame->m_headerHeight) * z);
  const int dx = std::max(0, int((cw - w) / 2.0 + 0.5)), dy = std::max(0, int((ch - h) / 2.0 + 0.5));
  m_schematic.Wnd()->Move(dx, dy, cw, ch);
}

void CEXEView::ToggleFullScreen(bool) {
  if (!m_wnd) return;
  if (!m_bFullScreen) {
    m_wnd->Show(false);
    m_pFrame->SetAlpha(0);
    m_bFullScreen = m_bFullScreen2 = 1;
    m_savedParent = m_wnd->Parent();
    m_wnd->SetParent(nullptr, Window::kFrameless);
    Rect target;
    PrimaryScreenRect(&target);
    Rect second;
    if (SecondScreenWorkArea(&second)) {
      int fx = 0, fy = 0;
      m_pFrame->Wnd()->Position(&fx, &fy);
      if (fx < 0 || fx > target.Width || fy < 0 || fy > target.Height) target = second;
    }
    m_wnd->Move(target.X, target.Y, target.Width, target.Height);
    m_wnd->Show(true);
    CentreSchematic();
    m_pFrame->EnterFullScreen();
    m_wnd->SetFocus();
  } else {
    m_bFullScreen = m_bFullScreen2 = 0;
    m_pFrame->SetAlpha(255);
    m_wnd->SetParent(m_savedParent ? m_savedParent : m_pFrame->Wnd(), Window::kChild | Window::kVisible);
    int w = 0, h = 0;
    WindowedSize(&w, &h);
    m_wnd->Move(0, 0, w, h);
    m_savedParent = nullptr;
    if (m_schematic.Wnd()) m_schematic.Wnd()->Move(0, 0, w, h);
    m_pFrame->Wnd()->Show(true);
    m_pFrame->LeaveFullScreen();
  }
}

void CEXEView::OnNotify(int code) {
  // Full screen, the zoom steps and Fit Screen move or resize the schematic window: sent from
  // a panel's press (a button linked to Full Screen or Exe Zoom), they run once the press is
  // handled (the press still draws on the window, whose picture they would replace).
  if (code >= 5 && code <= 13 && m_schematic.DrawingOnWindow()) {
    PostToMainThread([this, code, alive = std::weak_ptr<int>(m_alive)]() {
      if (!alive.expired()) OnNotify(code);
    });
    return;
  }
  switch (code) {
    case 5:
      ToggleFullScreen(false);
      m_bFillBackground = 1;
      m_schematic.RepaintAll();
      if (m_wnd) m_wnd->UpdateNow();
      m_bFillBackground = 0;
      break;
    case 6: m_pFrame->ZoomCommand(4); break;
    case 7: m_pFrame->ZoomCommand(3); break;
    case 8: m_pFrame->ZoomCommand(2); break;
    case 9: m_pFrame->ZoomCommand(1); break;
    case 10: m_pFrame->ZoomCommand(5); break;
    case 11: m_pFrame->ZoomCommand(6); break;
    case 12: m_pFrame->ZoomCommand(7); break;
    case 13:
      if (m_pFrame->m_bFullScreen) m_pFrame->FitScreenCommand();
      break;
    case 999: PostToMainThread([this]() { OnCommand(ID_EXIT_VIEW); }); break;
    default: break;
  }
}

void CEXEView::OnRButtonDown(unsigned, int x, int y) {
  if (m_pFrame->m_options & OPT_NO_CONTEXT_MENU) return;
  if (CSynth* s = m_pDoc->Synth()) s->InvalidateWholeView();
  auto menu = MakeContextMenu();
  auto popup = menu->SubMenu(m_bFullScreen ? 0 : 1);
  if (!popup || !m_wnd) return;
  if (m_pFrame) m_pFrame->OnUpdateMenu(*popup);
  ++m_menusOpened;
  const int id = m_wnd->TrackPopupMenu(*popup, x, y);
  // The command runs once the press is handled: Full Screen and Close Full Screen move this
  // view to another window, which must not happen under the press's own handling (the
  // toolkit then went on with a window that had changed, and the program crashed).
  if (id) PostToMainThread([this, id]() { m_pFrame->OnCommand(id); });
}

void CEXEView::OnCommand(int id) {
  if (id == ID_FULL_SCREEN) {
    ToggleFullScreen(false);
  } else if (id == ID_EXIT_VIEW) {
    if (m_bFullScreen) ToggleFullScreen(false);
    m_pFrame->OnCommand(ID_APP_EXIT);
  } else if (id == ID_ESCAPE) {
    // In the editing view Esc is the editor's (it clears the selection): the program's
    // "Esc quits" holds only where it runs as the exported program does.
    if ((m_pFrame->m_options & OPT_ESC_QUITS) && !m_editorView) OnCommand(ID_EXIT_VIEW);
  }
}
