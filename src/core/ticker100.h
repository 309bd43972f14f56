// The shared 100 Hz ticker: every registered CInstTicker100 is ticked (OnTick) by one hidden
// driver instance that owns the only 10 ms main-thread timer. The driver exists exactly while
// the ticker list is not empty. Also the "Ticker 100" component (output 0 Trigger), whose
// tick sends a trigger with a fresh change id.
//
// The driver's timer runs only while a listed ticker wants ticks (WantsTicks): a tick after
// which none does stops it, and Wake starts it again, so tickers that wait for work (the
// Redraw components between deferred requests) cost the main thread no wake-ups at rest.
//
// Each instance's OnTick runs under its own engine's GUI lock (the driver has no engine), so
// ticks are serialised with painting and with MIDI delivered under that lock on other threads.
// The walk over the list stays valid when tickers leave (or are deleted) during a tick: those
// that left are not ticked again in that walk.
#pragma once
#include <string>
#include <vector>

#include "core/customtimer.h"

class CInstTicker100 : public CInstCustomTimer {
 public:
  CInstTicker100(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstTicker100() override;

  std::string GetTypeName() override { return "Ticker 100"; }
  std::string GetHelpText() override;
  void Stop() override;
  void Start() override;
  void StopTimer() override;
  void OnTimer() override;

  // Called every 10 ms while registered; the default sends a trigger on output 0.
  virtual void OnTick();
  // Whether this ticker needs the next tick (asked under its engine's GUI lock after its tick).
  virtual bool WantsTicks() { return true; }
  // Starts the driver's stopped timer again (a ticker has work for the next tick). From
  // another thread the start is handed to the main thread.
  static void Wake();

  // Join (once, however often called) or leave (every entry) the ticker list. Unregister does
  // nothing for the driver or an instance that is not listed.
  void Register();
  void Unregister();

  // The registered tickers, in registration order (the driver is not among them).
  static std::vector<CInstTicker100*>& TickerList();
  // The hidden instance that owns the 10 ms timer, or null.
  static CInstTicker100* Driver();

 private:
  // Constructs the driver: no engine, no parent, not registered.
  struct DriverTag {};
  CInstTicker100(DriverTag, CSymbol* symbol);
  bool m_isDriver = false;
};
