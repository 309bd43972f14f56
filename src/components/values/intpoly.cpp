// "Int to PolyInt" (an event-rate integer read by stream code from a four-lane block) and
// "Poly Int Add" (two poly int streams added lane by lane with wrap-around).
#include <atomic>
#include <cstdio>
#include <string>

#include "catalogue/conntype.h"
#include "catalogue/symbol.h"
#include "components/values/valuecommon.h"
#include "core/dynbase.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/synth.h"
#include "platform/exec/exec.h"

class CInstIntToPolyInt : public CInstDynBase2 {
 public:
  CInstIntToPolyInt(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstDynBase2(e, p, s, x, y), m_lanes(static_cast<int32_t*>(qv::exec::AllocData(16))) {
    if (GetSynth() && m_lanes) {
      // The block lies below 2 GB, so its address fits the 32-bit move.
      char buf[64];
      std::snprintf(buf, sizeof buf, "mov eax,%d;\r\n", static_cast<int>(qv::exec::Addr32(m_lanes)));
      m_codeText = std::string(buf) + "movaps xmm0,[eax];\r\nmovaps out0,xmm0;\r\n";
      Recompile();
    }
    AddToSynthList();
  }
  ~CInstIntToPolyInt() override {
    // Stream code may read the block until the engine lock shows no section runs.
    EngineLockGuard lock;
    qv::exec::FreeData(m_lanes);
    m_lanes = nullptr;
  }
  void Init() override { Store(values::PullInt(this, 0, NewChangeId())); }
  void L2R_TriggerId(int id, int) override { Store(values::PullInt(this, 0, id)); }
  void L2R_ReLink(int id, int in) override {
    if (id == m_relinkId) return;
    m_relinkId = id;
    if (CInstInput* i = Input(0)) i->SetInOutType(NewChangeId(), ConnType::Poly);
  }
  std::string GetTypeName() override { return "Int to PolyInt"; }
  std::string GetHelpText() override { return "Converts an integer to a poly int signal"; }

  // The four lanes (null when the low arena is unavailable).
  const int32_t* Lanes() const { return m_lanes; }

 private:
  // One aligned 32-bit store per lane: the audio thread reads them without a lock.
  void Store(int32_t v) {
    if (!m_lanes) return;
    for (int i = 0; i < 4; ++i) std::atomic_ref<int32_t>(m_lanes[i]).store(v, std::memory_order_relaxed);
  }
  int32_t* m_lanes;
  int32_t m_relinkId = -1;
};

class CInstDynAddInt : public CInstDynBase2 {
 public:
  CInstDynAddInt(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(e, p, s, x, y) {
    m_codeText = "movaps xmm0,in0;paddd xmm0,in1;movaps out0,xmm0;";
    Recompile();
  }
  std::string GetTypeName() override { return m_pSymbol ? "Poly Int Add" : ""; }
  std::string GetHelpText() override { return "Adds two integer signals together"; }
};

QV_REGISTER_COMPONENT(CInstIntToPolyInt, 644);
QV_REGISTER_COMPONENT(CInstDynAddInt, 640);
