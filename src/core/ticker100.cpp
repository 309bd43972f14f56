#include "core/ticker100.h"

#include <algorithm>

#include "core/factory.h"
#include "core/synth.h"
#include "platform/mainloop.h"

QV_REGISTER_COMPONENT(CInstTicker100, 460);

namespace {
CInstTicker100*& DriverSlot() {
  static CInstTicker100* driver = nullptr;
  return driver;
}
}  // namespace

std::vector<CInstTicker100*>& CInstTicker100::TickerList() {
  static std::vector<CInstTicker100*> list;
  return list;
}

CInstTicker100* CInstTicker100::Driver() { return DriverSlot(); }

CInstTicker100::CInstTicker100(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstCustomTimer(context, parent, symbol, x, y) {
  if (GetSynth()) Register();
}

CInstTicker100::CInstTicker100(DriverTag, CSymbol* symbol)
    : CInstCustomTimer(nullptr, nullptr, symbol, 0, 0), m_isDriver(true) {}

CInstTicker100::~CInstTicker100() {
  Unregister();
  // The driver's own timer (the base destructor does not call the virtual StopTimer).
  if (m_isDriver) CInstCustomTimer::StopTimer();
}

std::string CInstTicker100::GetHelpText() {
  return "Sends triggers 100 times per second. Use this for GUI refreshes or as part of a counter";
}

void CInstTicker100::Register() {
  // Once in the list, however often it is started: a second entry would tick it twice.
  auto& list = TickerList();
  if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
  if (!DriverSlot()) {
    auto* driver = new CInstTicker100(DriverTag{}, m_pSymbol);
    DriverSlot() = driver;
    driver->StartTimer(10);
  } else if (!DriverSlot()->m_running) {
    DriverSlot()->StartTimer(10);  // a resting timer: the newcomer's first tick decides
  }
}

void CInstTicker100::Unregister() {
  // An instance without an engine never registered; one whose engine is already out of
  // reach while it is destroyed still leaves the list (no dangling entry).
  if (m_isDriver) return;
  auto& list = TickerList();
  if (std::find(list.begin(), list.end(), this) == list.end()) return;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  if (list.empty() && DriverSlot()) {
    CInstTicker100* driver = DriverSlot();
    DriverSlot() = nullptr;
    delete driver;
  }
}

void CInstTicker100::StopTimer() {
  if (m_isDriver)
    CInstCustomTimer::StopTimer();
  else
    Unregister();
}

void CInstTicker100::Stop() {
  Unregister();
  StopTimer();
}

void CInstTicker100::Start() { Register(); }

void CInstTicker100::OnTimer() {
  // Only the driver owns a timer. The walk survives tickers leaving mid-tick (even the last
  // one, which deletes this driver: nothing of it is touched after such a call).
  const std::vector<CInstTicker100*> snapshot = TickerList();
  bool wanted = false;
  for (CInstTicker100* t : snapshot) {
    const auto& live = TickerList();
    if (std::find(live.begin(), live.end(), t) == live.end()) continue;
    GuiLockGuard gui(t->GetSynth());
    t->OnTick();
    if (std::find(live.begin(), live.end(), t) != live.end() && t->WantsTicks()) wanted = true;
  }
  if (wanted || DriverSlot() != this) return;
  // Tickers that joined during the walk get their first tick.
  for (CInstTicker100* t : TickerList())
    if (std::find(snapshot.begin(), snapshot.end(), t) == snapshot.end()) return;
  // No ticker waits for the next tick: the timer stops until one wakes it.
  CInstCustomTimer::StopTimer();
}

void CInstTicker100::Wake() {
  if (!qv::IsMainThread()) {
    qv::PostToMainThread([] { Wake(); });
    return;
  }
  CInstTicker100* driver = DriverSlot();
  if (driver && !driver->m_running) driver->StartTimer(10);
}

void CInstTicker100::OnTick() { SendTrigger0(); }
