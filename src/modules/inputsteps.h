// The stream steps asked through an input connector: what a component that forwards stream
// code (wireless input, Selector, Multiplexer, buses) asks of the input it reads from. The
// input's own stream-build operations do the work, so several links into one input are
// summed into its merged slot exactly as for any other stream input.
#pragma once
#include <string>
#include <vector>

#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"

namespace inputsteps {

inline void Allocate(CInstInput* in, int id, int* ctr) { in->AllocateOffsets(id, ctr); }
inline void Compile(CInstInput* in, QvWord ctx, int id, int stage, uint8_t* code, int* pos) {
  in->Compile(ctx, id, stage, code, pos);
}
inline void InitData(CInstInput* in, int id, void* rec) { in->InitData(id, rec); }
// The stream layer's initialisation context handed down the data-initialisation pass (the
// voice section's init record): its full-initialisation flag (the section is initialised
// from scratch), the change id of its last full initialisation and its envelope-registration
// flag (envelopes met while it is set also enter the second envelope list). A pass without
// a context is not a full initialisation and registers nothing.
inline bool FullInit(void* ctx) { return ctx && static_cast<VoiceInitRecord*>(ctx)->firstPass != 0; }
inline int32_t LastFullInitId(void* ctx) { return ctx ? static_cast<VoiceInitRecord*>(ctx)->changeId : -1; }
// Clears the envelope-registration flag (on) for its lifetime and restores it after.
class EnvelopeRegistrationScope {
 public:
  EnvelopeRegistrationScope(void* ctx, bool keep) : m_r(static_cast<VoiceInitRecord*>(ctx)) {
    if (m_r) {
      m_saved = m_r->secondListEnabled;
      if (!keep) m_r->secondListEnabled = 0;
    }
  }
  ~EnvelopeRegistrationScope() {
    if (m_r) m_r->secondListEnabled = m_saved;
  }
  EnvelopeRegistrationScope(const EnvelopeRegistrationScope&) = delete;
  EnvelopeRegistrationScope& operator=(const EnvelopeRegistrationScope&) = delete;

 private:
  VoiceInitRecord* m_r;
  int32_t m_saved = 1;
};
inline void InitDataQuiet(CInstInput* in, int id, void* ctx) {
  EnvelopeRegistrationScope off(ctx, false);
  InitData(in, id, ctx);
}
inline void InitData2(CInstInput* in, int id, CSoundProcess* p, int lane) { in->InitData2(id, p, lane); }
inline void InitSound(CInstInput* in, const std::string& name, int id, void* rec) { in->InitSound(name, id, rec); }
// The data offset the input reads: its merged slot with several links, else the source's.
inline int Offset(CInstInput* in) { return in->GetOffset(); }
// The bus forms: the input's own bus steps, which sum an element fed by several links into
// the input's merged slot for that element.
inline void BusAllocate(CInstInput* in, const std::string& name, int id, int* ctr) {
  in->BusAllocateOffsets(name, id, ctr);
}
inline void BusCompile(CInstInput* in, const std::string& name, QvWord ctx, int id, int stage, uint8_t* code,
                       int* pos) {
  in->BusCompile(name, ctx, id, stage, code, pos);
}
inline int BusOffset(CInstInput* in, const std::string& name) { return in->BusGetOffset(name); }
inline void BusInitData(CInstInput* in, const std::string& name, int id, CSoundProcess* p, int lane) {
  in->BusInitData(name, id, p, lane);
}

}  // namespace inputsteps
