// First Channel Poly to Mono (540): Poly to Mono that runs the poly routine on the first
// sound process only and keeps its four lanes apart, so lane 0 of the mono output (the lane
// a mono section plays) carries the first voice alone.
#include <algorithm>
#include <string>

#include "components/streams/polymono.h"
#include "core/codesink.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "platform/exec/exec.h"

class CInstFirstChannelPolyToMono : public CInstPolyToMono {
 public:
  using CInstPolyToMono::CInstPolyToMono;
  ~CInstFirstChannelPolyToMono() override = default;
  std::string GetTypeName() override { return "First Channel Poly to Mono"; }
  std::string GetHelpText() override {
    return "Takes the only the first channel in a set of multi-channel signals and converts it to one single "
           "channel signal. This allows you to look at only the first note you're playing.";
  }

  void RefreshProcessTable() override {
    if (!m_shared) return;
    const size_t n = std::min(m_processes.size(), size_t(kMaxProcesses));
    for (size_t i = 0; i < n; ++i) m_shared->table[i] = qv::exec::Addr32(m_processes[i]->Data());
    m_shared->count = static_cast<uint32_t>(std::min<size_t>(n, 1));
  }

  void R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) override {
    if (passId == m_compilePass) return;
    m_compilePass = passId;
    CInstInput* in = Input(0);
    CodeSink* sink = CodeSink::From(context);
    if (!in || in->GetOffset() == -1 || !sink || sink->buffer != code || !pPos || !m_shared) return;
    // No sum across the lanes: lane k of the output is lane k of the first process.
    EmitCollect(sink, in, code, pPos, false);
  }

};

QV_REGISTER_COMPONENT(CInstFirstChannelPolyToMono, 540);
