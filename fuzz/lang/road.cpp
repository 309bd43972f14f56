// One fuzz input through the DSP compiler and the event-code readers.
// First character: 'X' DSP code with the x87 index form, 'E' event code, 'D' or anything
// else DSP code with the SSE2 form; the rest is the program text.
// Checks: no crash, a fault has its line and message, and every DSP program that compiles
// assembles completely with the size pass equal to the bytes emitted, the same on both roads of the assembler (aborts otherwise).
#include "fuzz/lang/road.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "compiler/code.h"
#include "compiler/lang/dspcode.h"
#include "compiler/lang/dsprun.h"
#include "compiler/lang/eventcode.h"
#include "fuzz/asm/asm_roads.h"

namespace {

class QuietSink : public IEventCodeSink {
 public:
  void SendTrigger(CCode*, const std::string&) override {}
  void SendMidi(CCode*, const std::string&, const EventMidiMessage& m) override {
    if (m.channel < 1 || m.channel > 16) std::abort();
  }
  void Sleep(int) override {}
};

}  // namespace

void LangFuzzOne(const uint8_t* data, size_t size) {
  if (size == 0) return;
  char mode = static_cast<char>(data[0]);
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (mode == 'E') {
    static QuietSink sink;
    SetEventCodeSink(&sink);  // also for handlers fired through the code object
    CCode code;
    code.m_eventSource = text;
    SplitCode(&code);
    CompileEventGlobals(code.m_eventGlobals, &code);
    code.FireEventMidi("in", 144, 3, 60, 100);
    for (const auto& h : code.m_eventHandlers) CAssEventCode::Run(h->m_body, &code, &sink);
    CAssEventCode::Run(text, &code, &sink);
    SetEventCodeSink(nullptr);
    return;
  }
  DspCodeSettings s;
  s.sse2 = (mode != 'X');
  DspCompileResult r = CAssEasyCode::Compile(text, s);
  if (!r.ok) {
    if (r.line < 1 || r.message.empty()) std::abort();
    // The code read before a fault is kept: the assembler takes it without crashing (it
    // may refuse it).
    std::string err;
    if (!r.text.empty()) AssembleChecked(r.text, &err);
    return;
  }
  std::string err;
  if (!AssembleChecked(r.text, &err)) {
    std::fprintf(stderr, "compiled program does not assemble: %s\n%s\n", err.c_str(), r.text.c_str());
    std::abort();
  }
  // The assembler's hand-written reader of the hot forms and its grammar read it alike.
  std::string diff = asmroads::CompareRoads(r.text, true);
  if (!diff.empty()) {
    std::fprintf(stderr, "the statement reader and the grammar differ:\n%s\n%s\n", diff.c_str(), r.text.c_str());
    std::abort();
  }
}
