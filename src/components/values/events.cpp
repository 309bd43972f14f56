// "After Load" and "After Duplicate": one trigger after a schematic load, or after the
// module holding the component is initialised outside a load (a duplication).
#include <string>

#include "core/factory.h"
#include "components/values/valuecommon.h"
#include "core/synth.h"

// Sends a trigger at start-up: one component registers in the synth's start list for as long as it
// is attached, the other sends from its own Init and needs no list.
class CInstAfterLoad : public CInst {
 public:
  CInstAfterLoad(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInst(e, p, s, x, y) {
    if (CSynth* synth = GetSynth()) synth->AddStartInst(this);
  }
  ~CInstAfterLoad() override {
    if (CSynth* synth = GetSynth()) synth->RemoveStartInst(this);
  }
  // Taken off the list while detached, so that the synth does not reach a component that is out of
  // the schematic; Reattach adds it again.
  void Detach() override {
    CInst::Detach();
    if (CSynth* synth = GetSynth()) synth->RemoveStartInst(this);
  }
  void Reattach() override {
    CInst::Reattach();
    if (CSynth* synth = GetSynth()) synth->AddStartInst(this);
  }
  std::string GetTypeName() override { return "After Load"; }
  std::string GetHelpText() override { return "Sends one trigger through the output after schematic is loaded"; }
  bool WantsLinkChangeTrigger(int) override { return false; }
};

class CInstAfterDuplicate : public CInst {
 public:
  using CInst::CInst;
  // The trigger goes out during initialisation, so it relies on the caller to run Init at the
  // right time.
  void Init() override { SendTrigger0(); }
  std::string GetTypeName() override { return "After Duplicate"; }
  std::string GetHelpText() override {
    return "Sends one trigger through the output after a module containing it is duplicated";
  }
  bool WantsLinkChangeTrigger(int) override { return false; }
};

QV_REGISTER_COMPONENT(CInstAfterLoad, 258);
QV_REGISTER_COMPONENT(CInstAfterDuplicate, 551);
