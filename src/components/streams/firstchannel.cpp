// First Channel Poly to Mono (540): Poly to Mono that runs the poly routine on the first
// sound process only and keeps its four lanes apart, so lane 0 of the mono output (the lane
// a mono section plays) carries the first voice alone.
#include <algorithm>
#include <string>

#include "compiler/assembler.h"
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
    const uint32_t B = qv::exec::Addr32(sink->dataBlock);
    const uint32_t R = qv::exec::Addr32(&m_shared->routine);
    const uint32_t N = qv::exec::Addr32(&m_shared->count);
    const uint32_t T = qv::exec::Addr32(m_shared->table);
    auto num = [](uint32_t v) { return std::to_string(v); };
    std::string loop = "dec ebx;mov ebp," + num(T) + ";mov eax," + num(T) +
                       ";add eax,ebx;add eax,ebx;add eax,ebx;add eax,ebx;mov eax,[eax];mov edi,eax;call esi;"
                       "mov ebp,edi;movaps xmm0,poly;andps xmm0,mask;mov ebp," +
                       num(B) + ";movaps xmm1,mono;addps xmm1,xmm0;movaps mono,xmm1;cmp ebx,0;";
    NameTable names = {"poly", "mono", "mask"};
    OffsetTable offsets = {in->GetOffset(), m_monoOffset, kSoundProcessVoiceActive};
    const int32_t L = AssembleSnippetSize(loop);
    loop += "jnz " + std::to_string(-(L + 6)) + ";";
    const int32_t loopLen = AssembleSnippetSize(loop);
    // No sum across the lanes: lane k of the output is lane k of the first process.
    const std::string text = "push ebp;push ebx;xorps xmm0,xmm0;mov ebp," + num(B) + ";movaps mono,xmm0;mov eax," +
                             num(R) + ";mov eax,[eax];mov esi,0;add esi,eax;mov eax," + num(N) +
                             ";mov eax,[eax];mov ebx,eax;cmp ebx,0;jz " + std::to_string(loopLen) + ";" + loop +
                             "mov ebp," + num(B) + ";\npop ebx;pop ebp;";
    const int32_t need = AssembleSnippetSize(text);
    if (sink->overflow || int64_t(*pPos) + need > sink->capacity) {
      sink->overflow = true;
      *pPos += need;
      return;
    }
    int32_t p = *pPos;
    if (!AssembleSnippet(text, &names, &offsets, code, sink->capacity, &p)) sink->overflow = true;
    *pPos = p;
  }

};

QV_REGISTER_COMPONENT(CInstFirstChannelPolyToMono, 540);
