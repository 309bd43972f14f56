/*
 * Turns triggers into view redraws, rate-limited triggers and actions on the program's window. The
 * redraw components cache an on-demand flag and then either call DoRedraw at once or go through
 * RequestRedraw. Redraw Area, the limiter and Suspend Redraws share one state, the engine's
 * m_redrawSuspendCount. Ticker 40 instances share a process-wide list and a single driver, made by
 * the first Register and deleted when the list runs empty. The window components send number codes
 * through NotifyViewOwner, and Show Cursor works on one flag shared by its instances.
 */
#include "components/gui/redraw.h"

#include <algorithm>

#include "core/factory.h"
#include "core/htmldialog.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "platform/cursor.h"

QV_REGISTER_COMPONENT(CInstDrawInvalidate, 132);
QV_REGISTER_COMPONENT(CInstDrawInvalidateArea, 131);
QV_REGISTER_COMPONENT(CInstRedrawLimiter, 478);
QV_REGISTER_COMPONENT(CInstSuspendRedraws, 477);
QV_REGISTER_COMPONENT(CInstTicker40, 459);
QV_REGISTER_COMPONENT(CInstQuitExe, 558);
QV_REGISTER_COMPONENT(CInstExeZoom, 557);
QV_REGISTER_COMPONENT(CInstFullScreen, 485);
QV_REGISTER_COMPONENT(CInstShowCursor, 329);
QV_REGISTER_COMPONENT(CInstDHtmlDialog, 371);

// ------------------------------------------------------------------------------------------
// Redraw and Redraw Area

void CInstDrawInvalidate::ReadOnDemand() {
  CInstInput* in = Input(DoItInput() + 1);
  m_onDemand = in && in->GetBoolean(NewChangeId());
}

void CInstDrawInvalidate::Init() { ReadOnDemand(); }

void CInstDrawInvalidate::L2R_ReLink(int changeId, int in) {
  CInst::L2R_ReLink(changeId, in);
  // A changed link can change the value without a trigger, so the flag is read again here.
  if (in == DoItInput() + 1) ReadOnDemand();
}

void CInstDrawInvalidate::L2R_TriggerId(int changeId, int in) {
  if (in == DoItInput() + 1) {
    ReadOnDemand();
  } else if (in == DoItInput()) {
    // On demand the redraw goes out within this trigger; otherwise it passes through
    // RequestRedraw, where Redraw Area can turn away a repeat.
    if (m_onDemand)
      DoRedraw();
    else
      RequestRedraw();
  }
}

void CInstDrawInvalidate::DoRedraw() {
  GuiLockGuard lock(GetSynth());
  if (CInstInput* in = Input(0)) in->Redraw(NewChangeId());
}

void CInstDrawInvalidateArea::RequestRedraw() {
  if (m_redrawPending) return;  // one request at a time
  CSynth* s = GetSynth();
  // Under MIDI delivery the area is copied now, since input 1 may give a different one by the time
  // DoRedraw runs.
  if (s && s->m_redrawSuspendCount.load() == 0 && CSynth::IsMidiDelivery()) {
    if (const float* a = Input(1) ? Input(1)->GetArea(NewChangeId()) : nullptr) {
      std::copy(a, a + 4, m_pendingArea);
      m_hasPendingArea = true;
    }
  }
  CInstDrawRedraw::RequestRedraw();
}

void CInstDrawInvalidateArea::DoRedraw() {
  GuiLockGuard lock(GetSynth());
  const int id = NewChangeId();
  const float* a = Input(1) ? Input(1)->GetArea(id) : nullptr;
  if (a || m_hasPendingArea) {
    float r[4];
    if (a && m_hasPendingArea) {
      // The union of both areas, as left, top, width, height. Captured 0,0,2,2 and current 5,1,2,3
      // give right 7 and bottom 4, so the result is 0,0,7,4 and covers the old place as well as
      // the new.
      const float l = std::min(a[0], m_pendingArea[0]), t = std::min(a[1], m_pendingArea[1]);
      const float rr = std::max(a[0] + a[2], m_pendingArea[0] + m_pendingArea[2]);
      const float b = std::max(a[1] + a[3], m_pendingArea[1] + m_pendingArea[3]);
      r[0] = l, r[1] = t, r[2] = rr - l, r[3] = b - t;
    } else {
      std::copy(a ? a : m_pendingArea, (a ? a : m_pendingArea) + 4, r);
    }
    std::copy(r, r + 4, m_region);
    m_hasRegion = true;
    m_hasPendingArea = false;
  }
  // With no area now and none captured, the last region is used again; before the first one is
  // known there is nothing to redraw.
  if (!m_hasRegion) return;
  float copy[4] = {m_region[0], m_region[1], m_region[2], m_region[3]};
  if (CInstInput* in = Input(0)) in->RedrawArea(id, copy);
}

// ------------------------------------------------------------------------------------------
// Redraw Limiter and Suspend Redraws

void CInstRedrawLimiter::L2R_TriggerId(int, int) {
  // Arming first makes Request mark the trigger as pending, so it leaves from OnTick and not from
  // inside the MIDI delivery.
  if (CSynth::IsMidiDelivery()) m_armed = true;
  Request();
}

void CInstRedrawLimiter::SendNow() {
  GuiLockGuard lock(GetSynth());
  if (CInstOutput* o = Output(0)) o->Send(NewChangeId());
}

// With the suspend count at 0, three triggers between two ticks give two sends: the first goes out
// at once and arms the limiter, the other two just set m_pending, and the next tick sends once for
// both.
void CInstRedrawLimiter::Request() {
  CSynth* s = GetSynth();
  if (!s) {
    m_armed = false;
    return;
  }
  if (m_armed) {
    m_pending = true;
  } else {
    SendNow();
    m_pending = false;
  }
  m_armed = s->m_redrawSuspendCount.load() == 0;
}

void CInstRedrawLimiter::OnTick() {
  if (!m_armed) return;
  CSynth* s = GetSynth();
  if (s && m_pending) {
    if (s->m_redrawSuspendCount.load() == 0) SendNow();
    // Cleared even when the count stopped the send: a trigger pending at a suspended tick is
    // dropped, not kept for later.
    m_pending = false;
  }
  m_armed = false;
}

bool CInstSuspendRedraws::R2L_GetBoolean(int, int) {
  CSynth* s = GetSynth();
  return s && s->m_redrawSuspendCount.load() > 0;
}

// ------------------------------------------------------------------------------------------
// Ticker 40

namespace {
CInstTicker40*& Ticker40Driver() {
  static CInstTicker40* driver = nullptr;
  return driver;
}
bool g_ticker40Running = false;
}  // namespace

std::vector<CInstTicker40*>& CInstTicker40::List() {
  static std::vector<CInstTicker40*> list;
  return list;
}
CInstTicker40* CInstTicker40::Driver() { return Ticker40Driver(); }
bool CInstTicker40::Running() { return g_ticker40Running; }

CInstTicker40::CInstTicker40(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstCustomTimer(context, parent, symbol, x, y) {
  if (GetSynth()) Register();
}

// Does not register, so making the driver inside Register cannot recurse, and the driver stays off
// the list that it walks.
CInstTicker40::CInstTicker40(DriverTag, CSymbol* symbol)
    : CInstCustomTimer(nullptr, nullptr, symbol, 0, 0), m_isDriver(true) {}

CInstTicker40::~CInstTicker40() {
  Unregister();
  if (m_isDriver) CInstCustomTimer::StopTimer();
}

// May be called again for an instance already listed; it is not added twice, so it still gets one
// tick per period.
void CInstTicker40::Register() {
  auto& list = List();
  if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
  if (!Ticker40Driver()) {
    auto* driver = new CInstTicker40(DriverTag{}, m_pSymbol);
    Ticker40Driver() = driver;
    // 1000 ms / 25 ms gives the 40 ticks per second.
    driver->StartTimer(25);
  }
  g_ticker40Running = true;
}

void CInstTicker40::Unregister() {
  if (m_isDriver || !GetSynth()) return;
  auto& list = List();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  if (list.empty() && Ticker40Driver()) {
    CInstTicker40* driver = Ticker40Driver();
    // Cleared before the delete, so Driver() does not return a pointer to an object that is being
    // destroyed. The driver's own destructor calls Unregister too, which returns at once for it.
    Ticker40Driver() = nullptr;
    g_ticker40Running = false;
    delete driver;
  }
}

// An ordinary instance has no timer of its own running here, so stopping it means leaving the
// list.
void CInstTicker40::StopTimer() {
  if (m_isDriver)
    CInstCustomTimer::StopTimer();
  else
    Unregister();
}

void CInstTicker40::Stop() {
  Unregister();
  StopTimer();
}

void CInstTicker40::Start() { Register(); }

void CInstTicker40::OnTimer() {
  // Each instance ticks under its own engine's GUI lock (device MIDI runs under that lock on
  // its own thread). The walk survives instances leaving during a tick.
  const std::vector<CInstTicker40*> snapshot = List();
  // The loop uses the snapshot and the static list but no member of the driver, because a tick
  // that unregisters the last instance deletes the driver.
  for (CInstTicker40* t : snapshot) {
    const auto& live = List();
    if (std::find(live.begin(), live.end(), t) == live.end()) continue;
    GuiLockGuard gui(t->GetSynth());
    t->Tick();
  }
}

void CInstTicker40::Tick() { SendTrigger0(); }

// ------------------------------------------------------------------------------------------
// The program's window

void NotifyViewOwner(CInst* c, int code) {
  if (!RunningModeFlags::exportedProgram) return;
  CSynth* s = c->GetSynth();
  if (s && s->m_pView) s->m_pView->NotifyOwner(code);
}

void CInstExeZoom::L2R_TriggerId(int changeId, int in) {
  if (in != 1 || !RunningModeFlags::exportedProgram) return;
  const int option = Input(0) ? Input(0)->GetInt(changeId) : 0;
  if (option < 0) return;  // below 0 there is no zoom step (it would toggle full screen)
  // Codes run from 6 to 14: option 0 sends 6, 3 sends 9, and 20 is cut to 8 and sends 14.
  NotifyViewOwner(this, std::min(option, 8) + 6);
}

bool& CInstShowCursor::CursorShown() {
  static bool shown = true;
  return shown;
}

CInstShowCursor::CInstShowCursor(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y) {
  CursorShown() = true;
}

void CInstShowCursor::L2R_TriggerId(int, int in) {
  if (in != 0) return;
  const bool show = Input(0) && Input(0)->GetBoolean(NewChangeId());
  bool& shown = CursorShown();
  if (show) {
    if (shown) return;
    // The pointer goes back to its held place before it is shown, so it does not appear elsewhere
    // first.
    if (m_holding) qv::SetCursorPos(m_holdX, m_holdY);
    qv::ShowCursor(true);
    shown = true;
    m_holding = false;
  } else {
    // A repeated hide stops here, which keeps the first held position and pairs each hide with one
    // show.
    if (!shown) return;
    m_holding = Input(1) && Input(1)->GetBoolean(NewChangeId());
    if (m_holding) {
      int x = 0, y = 0;
      if (qv::GetCursorPos(x, y)) {
        m_holdX = x;
        m_holdY = y;
      }
    }
    qv::ShowCursor(false);
    shown = false;
  }
}

CInstDHtmlDialog::CInstDHtmlDialog(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y) {}

CInstDHtmlDialog::~CInstDHtmlDialog() {
  if (m_dialog) m_dialog->ShowWindow(false);
}

void CInstDHtmlDialog::L2R_TriggerId(int, int in) {
  if (in != 1) return;
  const std::string text = Input(0) ? Input(0)->GetString(NewChangeId()) : std::string();
  // Made on the first trigger and then reused; later triggers show the same window with new text.
  if (!m_dialog) {
    m_dialog = std::make_unique<CZTDHtmlDialog>(nullptr);
    m_dialog->OnInitDialog();
  }
  m_dialog->ShowWindow(true);
  // The page is shown inert: schematic text never runs as a live page.
  m_dialog->SetText(text);
}
