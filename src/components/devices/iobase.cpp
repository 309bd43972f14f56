/*
 * Keeps device components in their module's list while attached, and runs the Stop and Start hooks
 * on detach and reattach.
 */
#include "components/devices/iobase.h"

CInstIOComponentBase::CInstIOComponentBase(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CSyncInst(engine, parent, symbol, x, y) {
  AddToModuleList();
}

// Stop is not called here: from a base destructor it would not reach a family's override.
CInstIOComponentBase::~CInstIOComponentBase() { RemoveFromModuleList(); }

void CInstIOComponentBase::Detach() {
  CInst::Detach();
  Stop();
  RemoveFromModuleList();
}

void CInstIOComponentBase::Reattach() {
  CInst::Reattach();
  Start();
  AddToModuleList();
}

CInstIOComponentTickerBase::CInstIOComponentTickerBase(CSynth* engine, CInstCustom* parent, CSymbol* symbol,
                                                       int x, int y)
    : CInstTicker100(engine, parent, symbol, x, y) {}  // the timer base joins the module's list
