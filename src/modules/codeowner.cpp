#include "modules/codeowner.h"

#include "compiler/lang/dspcode.h"
#include "core/inst.h"
#include "core/inst_output.h"
#include "core/midievent.h"

void CodeOutputSender::SendCodeTrigger(const std::string& name) {
  if (!m_pComponent) return;
  for (int i = 0; i < m_pComponent->GetOutputCount(); ++i) {
    CInstOutput* out = m_pComponent->Output(i);
    if (out && out->GetLabel() == name) out->Send(m_pComponent->NewChangeId());
  }
}

void CodeOutputSender::SendCodeMidi(const std::string& name, uint8_t status) {
  if (!m_pComponent) return;
  for (int i = 0; i < m_pComponent->GetOutputCount(); ++i) {
    CInstOutput* out = m_pComponent->Output(i);
    if (!out || out->GetLabel() != name) continue;
    MidiEvent ev(status, 0, 64, 100, -1);
    out->SendMidi(m_pComponent->NewChangeId(), ev);
  }
}

namespace {

// The services that join the component core and the compilers: a Code output pulled as
// text answers the code object's dump; the DSP compiler formats numbers by the setting
// "Display exact floats" as it stands at each compilation.
struct CodeServicesInstaller {
  CodeServicesInstaller() {
    SetCodeDumpHook([](CCode* code) { return code ? code->Dump() : std::string(); });
    GetDspCodeSettings().exactFloatsSource = [] { return CoreSettings().displayExactFloats; };
  }
} g_codeServicesInstaller;

}  // namespace
