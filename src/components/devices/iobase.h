// The two bases of the device components.
//
//   CInstIOComponentBase        fed by a device library's threads or worker threads of its
//                               own: values reach the schematic as SyncEvents that the main
//                               thread delivers to OnSyncEvent (the Phidgets boards).
//   CInstIOComponentTickerBase  polled from the main thread every 10 ms through the shared
//                               100 Hz ticker's OnTick (Pellix, LabJack, MC boards).
//
// Life cycle (both): construction adds the component to its module's list of active
// components (the ticker base also joins the 100 Hz ticker when it belongs to an engine); no
// device is opened by construction. Detach: links inactive, Stop, out of the module's list.
// Reattach: links active, Start, back in the list. Stop and Start do nothing here: families
// override Stop to close their device (and Start where they open on start). The module's
// list is kept only in the editing mode, so a module's own Stop/Start reaches device
// components only there.
//
// Threads other than the main thread never touch connectors: they post events (see
// callbackcontext.h for library callbacks that carry a context pointer).
#pragma once
#include "core/syncevent.h"
#include "core/ticker100.h"

class CInstIOComponentBase : public CSyncInst {
 public:
  CInstIOComponentBase(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y);
  // Leaves the module's list (so the list never names a freed component), then the
  // CSyncInst destructor drops the events still queued for it.
  ~CInstIOComponentBase() override;

  void Detach() override;
  void Reattach() override;
  void Stop() override {}
  void Start() override {}
  bool IsIOComponent() override { return true; }
};

class CInstIOComponentTickerBase : public CInstTicker100 {
 public:
  CInstIOComponentTickerBase(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y);

  // Detach and Reattach are the timer base's (links, Stop/Start, module list).
  void Stop() override {}
  void Start() override {}
  bool IsIOComponent() override { return true; }
  // Families poll their device here and send only the outputs whose values changed.
  void OnTick() override {}
};
