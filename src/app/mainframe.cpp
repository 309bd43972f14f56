#include "app/mainframe.h"

#include <unistd.h>

#include <algorithm>

#include "app/aboutdlg.h"
#include "app/exedoc.h"
#include "app/exeheader.h"
#include "app/exeview.h"
#include "core/recordedchange.h"
#include "modules/package.h"
#include "platform/window.h"

namespace {

struct ZoomLevel {
  int level, command;
  const char* text;
  float factor;
};
constexpr ZoomLevel kLevels[] = {
    {1, ID_ZOOM_100, "100%", 1.0f}, {2, ID_ZOOM_75, "75%", 0.75f},   {3, ID_ZOOM_50, "50%", 0.5f},
    {4, ID_ZOOM_25, "25%", 0.25f},  {5, ID_ZOOM_125, "125%", 1.25f}, {6, ID_ZOOM_150, "150%", 1.5f},
    {7, ID_ZOOM_200, "200%", 2.0f},
};
// Menu order of the zoom items.
constexpr int kMenuOrder[] = {7, 6, 5, 1, 2, 3, 4};

void AppendZoomItems(qv::Menu& m) {
  for (int l : kMenuOrder) m.AppendItem(kLevels[l - 1].command, kLevels[l - 1].text);
}

}  // namespace

float ZoomFactorOfLevel(int level) { return level >= 1 && level <= 7 ? kLevels[level - 1].factor : 1.0f; }

int ZoomLevelOfCommand(int id) {
  for (const ZoomLevel& z : kLevels)
    if (z.command == id) return z.level;
  return 0;
}

std::shared_ptr<qv::Menu> MakeMainMenu() {
  auto bar = std::make_shared<qv::Menu>();
  auto popup = [&](const char* text, int dummy) {
    auto m = std::make_shared<qv::Menu>();
    m->AppendItem(dummy, "Dummy");
    bar->AppendPopup(text, m);
  };
  popup("MIDI &In", ID_MIDI_IN_DUMMY);
  popup("MIDI &Out", ID_MIDI_OUT_DUMMY);
  popup("&Audio", ID_AUDIO_DUMMY);
  auto zoom = std::make_shared<qv::Menu>();
  AppendZoomItems(*zoom);
  zoom->AppendSeparator();
  zoom->AppendItem(ID_FULL_SCREEN, "Full Screen");
  bar->AppendPopup("Zoom", zoom);
  return bar;
}

std::shared_ptr<qv::Menu> MakeContextMenu() {
  auto menu = std::make_shared<qv::Menu>();
  auto full = std::make_shared<qv::Menu>();
  AppendZoomItems(*full);
  full->AppendItem(ID_FIT_SCREEN, "Fit Screen");
  full->AppendSeparator();
  full->AppendItem(ID_FULL_SCREEN, "Close Full Screen");
  full->AppendSeparator();
  full->AppendItem(ID_EXIT_VIEW, "E&xit");
  auto std = std::make_shared<qv::Menu>();
  AppendZoomItems(*std);
  std->AppendSeparator();
  std->AppendItem(ID_FULL_SCREEN, "Full Screen");
  std->AppendSeparator();
  std->AppendItem(ID_APP_EXIT, "E&xit");
  menu->AppendPopup("Full", full);
  menu->AppendPopup("Std", std);
  return menu;
}

int SystemMetric(int index) {
  switch (index) {
    case 5: case 6: return 1;     // border
    case 7: case 8: return 3;     // dialog frame
    case 15: return 20;           // menu bar
    case 58: return 27;           // minimised window height
    case 16: case 17: {           // full-screen client area
      qv::Rect r;
      qv::PrimaryScreenRect(&r);
      return index == 16 ? r.Width : r.Height;
    }
    default: return 0;
  }
}

CMainFrame::CMainFrame(int w, int h, bool full, int32_t options)
    : m_headerWidth(w), m_headerHeight(h), m_startFullScreen(full), m_options(options) {}

CMainFrame::~CMainFrame() = default;

bool CMainFrame::Create() {
  m_wnd.reset(new qv::Window(this, nullptr, qv::Window::kNoResize, "Application"));
  // An exported program's icon: the image its export wrote beside it ("<program>.png").
  const std::string icon = GetProgramPath() + ".png";
  if (access(icon.c_str(), R_OK) == 0) m_wnd->SetIcon(icon);
  if (!(m_options & OPT_NO_MENU_BAR)) m_wnd->SetMenuBar(MakeMainMenu());
  int w = 0, h = 0;
  ClientSizeAt(1.0f, &w, &h);
  m_wnd->SetClientSize(w, h);
  if (m_startFullScreen) SetAlpha(0);
  m_wnd->AddAccelerator(70, qv::MK_CONTROL, ID_FIT_SCREEN);
  m_wnd->AddAccelerator(27, 0, ID_ESCAPE);
  return true;
}

void CMainFrame::ComputeWindowSize(float z, int* width, int* height) const {
  *width = int(float(m_headerWidth) * z) + 4 * SystemMetric(5) + 2 * SystemMetric(7);
  int extra = 2 * SystemMetric(6) + SystemMetric(8) + SystemMetric(15) + SystemMetric(58);
  if (m_wnd) {
    int dx = 0, dy = 0;
    m_wnd->FrameExtra(&dx, &dy);
    if (dx || dy) extra = dy;
  }
  *height = int(float(m_headerHeight) * z) + extra;
}

void CMainFrame::ClientSizeAt(float z, int* width, int* height) const {
  *width = int(float(m_headerWidth) * z);
  *height = int(float(m_headerHeight) * z);
  if (m_leastWidth <= 0 && m_leastHeight <= 0) return;
  *width = std::max(*width, m_leastWidth);
  *height = std::max(*height, m_leastHeight);
  // Within the work area, the frame's border, caption and menu bar included.
  qv::Rect area;
  qv::PrimaryScreenWorkArea(&area);
  const int frameW = 4 * SystemMetric(5) + 2 * SystemMetric(7);
  const int frameH = 2 * SystemMetric(6) + SystemMetric(8) + SystemMetric(15) + SystemMetric(58);
  if (area.Width > frameW) *width = std::min(*width, area.Width - frameW);
  if (area.Height > frameH) *height = std::min(*height, area.Height - frameH);
}

void CMainFrame::SetZoom(float z) {
  if (m_pDoc) m_pDoc->ApplyZoom(z);
  int w = 0, h = 0;
  ComputeWindowSize(z, &w, &h);
  if (m_wnd) {
    m_wnd->SetStyleFlag(qv::Window::kMinimiseBox, w >= 5 * SystemMetric(58));
    if (!m_bFullScreen) {
      int cw = 0, ch = 0;
      ClientSizeAt(z, &cw, &ch);
      m_wnd->SetClientSize(cw, ch);
    }
  }
  if (!m_bFullScreen && m_pView) m_pView->OnUpdate(2);
}

float CMainFrame::GetZoom() const {
  if (m_bFitScreen)
    return std::min(float(SystemMetric(16)) / float(std::max(1, m_headerWidth)),
                    float(SystemMetric(17)) / float(std::max(1, m_headerHeight)));
  return ZoomFactorOfLevel(m_zoomLevel);
}

void CMainFrame::SetAlpha(int alpha) {
  if (m_wnd) m_wnd->SetAlpha(alpha);
}

void CMainFrame::EnterFullScreen() {
  m_bFullScreen = 1;
  if (m_bFitRemembered && !m_bFitScreen) FitScreenCommand();
}

void CMainFrame::LeaveFullScreen() {
  m_bFullScreen = 0;
  if (m_bFitScreen) {
    m_bFitScreen = 0;
    SetZoom(GetZoom());
    if (m_pView) m_pView->OnUpdate(1);
  }
}

void CMainFrame::ZoomCommand(int level) {
  // The level is in force before the view is sized for it (the view reads GetZoom).
  m_zoomLevel = int16_t(level);
  m_bFitScreen = m_bFitRemembered = 0;
  SetZoom(ZoomFactorOfLevel(level));
  if (m_pView) m_pView->OnUpdate(1);
}

void CMainFrame::FitScreenCommand() {
  m_bFitScreen = m_bFitRemembered = !m_bFitScreen;
  SetZoom(GetZoom());
  if (m_pView) m_pView->OnUpdate(1);
}

void CMainFrame::OnAfterLoad() {
  SetZoom(GetZoom());
  if (m_pView) m_pView->OnUpdate(1);
  if (m_wnd) m_wnd->SetTitle(m_caption);
}

void CMainFrame::SetTitleFromPath(const std::string& path) {
  m_caption = CaptionFromPath(path);
  if (m_wnd) m_wnd->SetTitle(m_caption);
}

void CMainFrame::OnCommand(int id) {
  if (const int level = ZoomLevelOfCommand(id)) {
    ZoomCommand(level);
  } else if (id == ID_FIT_SCREEN) {
    FitScreenCommand();
  } else if (id == ID_AFTER_LOAD) {
    OnAfterLoad();
  } else if (id == ID_APP_EXIT) {
    if (m_pfnExit) m_pfnExit();
  } else if (id == ID_APP_ABOUT) {
    CAboutDlg().DoModal();
  } else if (id == ID_ASIO_RESET_REQUEST) {
    if (m_pDoc) m_pDoc->OnAsioResetRequest();
  } else if (id == ID_FULL_SCREEN || id == ID_EXIT_VIEW || id == ID_ESCAPE) {
    if (m_pView) m_pView->OnCommand(id);
  } else if (m_pDoc) {
    MarkRecordedChange();  // a device or option chosen in a menu may change what the file keeps
    m_pDoc->OnCmdMsg(id, false);
  }
}

void CMainFrame::OnUpdateMenu(qv::Menu& menu) {
  for (qv::Menu::Item& it : menu.Items()) {
    if (it.sub || it.separator) continue;
    if (const int level = ZoomLevelOfCommand(it.id)) {
      menu.CheckItem(it.id, m_zoomLevel == level && !m_bFitScreen);
    } else if (it.id == ID_FIT_SCREEN) {
      menu.CheckItem(it.id, m_bFitScreen != 0);
    } else if (m_pDoc && it.id >= 33000 && it.id <= 33399) {
      bool checked = false, enabled = true;
      m_pDoc->OnCmdMsg(it.id, true, &checked, &enabled);
      menu.CheckItem(it.id, checked);
      menu.EnableItem(it.id, enabled);
    }
  }
}

bool CMainFrame::OnClose() {
  if (m_pfnExit) m_pfnExit();
  return false;  // the exit road destroys the window
}

void CMainFrame::OnSize(int, int) {
  if (m_pView && !m_bFullScreen) m_pView->OnUpdate(2);
}
