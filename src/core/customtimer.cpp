/*
 * Gives each component a periodic main-thread timer and turns its ticks into triggers. All timers
 * share TimerProc, which finds the owner by timer id in TimerList and calls its OnTimer.
 * StartTimer and StopTimer change that list together with m_running, so a component is listed just
 * while it runs.
 */
#include "core/customtimer.h"

#include <algorithm>

#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"

// The "Timer" component.
QV_REGISTER_COMPONENT(CInstCustomTimer, 327);

std::vector<CInstCustomTimer*>& CInstCustomTimer::TimerList() {
  static std::vector<CInstCustomTimer*> list;
  return list;
}

CInstCustomTimer::CInstCustomTimer(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y) {
  AddToModuleList();
}

CInstCustomTimer::~CInstCustomTimer() {
  // Not the virtual StopTimer: subclasses are gone already.
  if (m_running) CInstCustomTimer::StopTimer();
  auto& list = TimerList();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  RemoveFromModuleList();
}

std::string CInstCustomTimer::GetHelpText() {
  return "General timer with a duration and start and stop triggers.\nWARNING: the system can hang if you "
         "trigger events that take significant processing time (eg. redraws) with a timer that has a very "
         "short duration";
}

void CInstCustomTimer::L2R_TriggerId(int changeId, int in) {
  auto readInterval = [&] {
    CInstInput* dur = Input(0);
    int v = dur ? dur->GetInt(changeId) : 0;
    // A missing input or a duration below 1 becomes 0, which StartTimer refuses, so the timer then
    // stays stopped.
    m_interval = v < 1 ? 0 : v;
  };
  switch (in) {
    // StopTimer leaves m_started alone, so a new duration restarts only a timer that had been
    // started. Going from 20 to 0 halts the ticks, and a later change to 50 resumes them.
    case 0:
      StopTimer();
      readInterval();
      if (m_started) StartTimer(m_interval);
      break;
    case 1:
      StopTimer();
      readInterval();
      StartTimer(m_interval);
      break;
    case 2:
      // Cleared so that a later duration change does not set the timer going again.
      m_started = false;
      StopTimer();
      break;
    default:
      break;
  }
}

void CInstCustomTimer::Detach() {
  CInst::Detach();
  Stop();
  RemoveFromModuleList();
}

void CInstCustomTimer::Reattach() {
  CInst::Reattach();
  Start();
  AddToModuleList();
}

uint32_t CInstCustomTimer::StartTimer(int periodMs) {
  // A running timer keeps its old period, which is why the input handlers stop it before starting
  // it anew.
  if (m_running || periodMs < 1) return 0;
  TimerList().push_back(this);
  m_started = true;
  m_running = true;
  m_timerId = qv::SetTimer(qv::kNoWindow, 0, static_cast<unsigned>(periodMs),
                           [](qv::WindowId, qv::TimerId id) { TimerProc(id); });
  return m_timerId;
}

void CInstCustomTimer::StopTimer() {
  if (!m_running) return;
  qv::KillTimer(qv::kNoWindow, m_timerId);
  m_running = false;
  auto& list = TimerList();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  m_timerId = 0;
}

void CInstCustomTimer::TimerProc(uint32_t timerId) {
  if (s_exportInProgress.load()) return;
  for (CInstCustomTimer* t : TimerList()) {
    if (t->m_timerId == timerId) {
      t->OnTimer();
      // The tick may start or stop timers and so change the list being walked; the loop must not
      // go on after it.
      return;
    }
  }
  qv::KillTimer(qv::kNoWindow, timerId);  // its owner has gone
}

void CInstCustomTimer::OnTimer() {
  GuiLockGuard gui(GetSynth());
  // Tested under the lock, which is then held through the Send.
  if (m_running) {
    int id = NewChangeId();
    if (CInstOutput* out = Output(0)) out->Send(id);
  } else {
    // Not modal here: the GUI lock is held.
    qv::PostMessageBox("Error: Timer trigger when inactive");
  }
}
