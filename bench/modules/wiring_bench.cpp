// Wiring and preset timings against their goals: RelinkAllWireless on 200 modules, 300
// outputs and 1,500 inputs (< 10 ms); a program switch of 1,000 parameters and a 64-entry
// array without voice reset (< 2 ms); a preset text file saved and loaded with 1,000
// parameters x 128 programs (< 150 ms).
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "modules/presetfile.h"
#include "modules/presets.h"
#include "modules/wireless.h"
#include "platform/msgbox.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Stands in for a source component: whichever pin or id a reader asks with, it gets the current
// value of i or s, so the bench sets a field and the linked input pulls it.
class Value : public CInst {
 public:
  // The base class gets no symbol here, so the single output pin is built by hand from the
  // template for the given type.
  Value(CInstCustom* parent, int type) : CInst(nullptr, parent, nullptr, 0, 0) {
    auto* o = new CInstOutput(this, 3, 1);
    o->SetPin(GetOutputPinTemplate(type));
    m_outputs.push_back(o);
  }
  int32_t R2L_GetInt(int, int) override { return i; }
  std::string R2L_GetString(int, int, void*) override { return s; }
  int32_t i = 0;
  std::string s;
};

// Callers cast the result with an unchecked static_cast, so the type number must match the class
// they cast to.
CInst* Add(CInstCustom* m, int type, const std::string& caption = "") {
  CInst* c = m->CreateChildByType(m->m_pSynth, m, type, 2, 2);
  c->SetCaption(caption);
  m->Contents().AddComponent(c);
  return c;
}

// The comparison is strict: a time equal to the goal prints SLOW.
void Report(const char* what, double best, double goal) {
  std::printf("%-58s %9.3f ms  (goal < %g ms) %s\n", what, best, goal, best < goal ? "ok" : "SLOW");
}

void BenchRelink() {
  CSynth engine;
  std::unique_ptr<CInstCustom> root(NewRootModule(&engine));
  engine.m_pRootModule = nullptr;
  // 20 modules of 9 sub-modules each (200 modules); 300 outputs in the 20, 1,500 inputs below.
  int outputs = 0, inputs = 0;
  // Each top module repeats the captions L0 to L14, so the same name exists 20 times in the tree.
  for (int t = 0; t < 20; ++t) {
    auto* top = static_cast<CInstCustom*>(Add(root.get(), 1, "top"));
    for (int k = 0; k < 15; ++k, ++outputs)
      static_cast<CInstWirelessOut*>(Add(top, 401, "L" + std::to_string(k)))->SetInputType(0, ConnType::Float);
    for (int s = 0; s < 9; ++s) {
      auto* sub = static_cast<CInstCustom*>(Add(top, 1, "sub"));
      // There are 20 x 9 x 9 = 1,620 places, so the cap ends the filling early: 18 tops take 1,458
      // inputs, and the 19th takes the last 42 in its first five sub-modules. The caption index
      // wraps to stay among the 15 outputs: s = 8, k = 8 gives L1.
      for (int k = 0; k < 9 && inputs < 1500; ++k, ++inputs)
        static_cast<CInstWirelessIn*>(Add(sub, 402, "L" + std::to_string((s + k) % 15)))
            ->SetOutputType(0, ConnType::Float);
    }
  }
  double best = 1e9;
  // Each pass relinks the graph the previous pass left; the minimum drops passes slowed by other
  // load.
  for (int rep = 0; rep < 20; ++rep) {
    auto t0 = Clock::now();
    engine.RelinkAllWireless();
    best = std::min(best, Ms(Clock::now() - t0));
  }
  std::printf("(%d outputs, %d inputs)\n", outputs, inputs);
  Report("RelinkAllWireless, 200 modules, 300 outputs, 1,500 inputs", best, 10);
  root.reset();
}

void BenchPresets() {
  CSynth engine;
  // Declared after engine, so it is destroyed first, while the engine its modules point to still
  // exists.
  std::unique_ptr<CInstCustom> root(NewRootModule(&engine));
  auto* mgr = static_cast<CInstPresetManager*>(Add(root.get(), 190));
  auto* opts = new Value(root.get(), ConnType::Int);
  opts->i = 7;
  root->Contents().AddComponent(opts);
  root->AddLink(opts, mgr, 0, 6);
  std::vector<CInstPreset*> params;
  for (int i = 0; i < 1000; ++i) {
    auto* p = static_cast<CInstPreset*>(Add(root.get(), 189));
    auto* name = new Value(root.get(), ConnType::String);
    name->s = "p" + std::to_string(i);
    root->Contents().AddComponent(name);
    root->AddLink(name, p, 0, 2);
    root->AddLink(mgr, p, 0, 0);
    params.push_back(p);
  }
  auto* arr = static_cast<CInstPresetArray*>(Add(root.get(), 409));
  root->AddLink(mgr, arr, 0, 0);
  // The count is set on both the manager and its output before the loop below writes programs 0 to
  // 127.
  mgr->m_programs = 128;
  mgr->Output(0)->SetNProgs(128);
  arr->SetEntryCount(64);
  // Neighbouring programs differ by 1 in every parameter, so a switch always brings new values:
  // parameter 250 holds 3.25 in program 3 and 4.25 in program 4.
  for (int i = 0; i < 1000; ++i)
    for (int j = 0; j < 128; ++j) params[i]->m_values[j] = float(i * 0.001 + j);
  double best = 1e9;
  for (int rep = 0; rep < 50; ++rep) {
    auto t0 = Clock::now();
    mgr->SelectProgram(rep % 128, true, true);
    best = std::min(best, Ms(Clock::now() - t0));
  }
  Report("program switch, 1,000 parameters and a 64-entry array", best, 2);

  auto* file = static_cast<CInstPresetSave*>(Add(root.get(), 191));
  // Gives the file component's output the same targets as the manager's: 1,000 parameters and the
  // array. The loop walks a copy of the list, so link changes in the body cannot invalidate it.
  for (CLink* l : std::vector<CLink*>(mgr->Output(0)->Links())) {
    auto* n = new CLink(root.get());
    n->SetEnd(l->GetEnd());
    n->SetStart(file->Output(0));
  }
  // The process id keeps simultaneous runs from sharing a file.
  const std::string path = "/tmp/qv_wiring_bench_" + std::to_string(getpid()) + ".txt";
  best = 1e9;
  for (int rep = 0; rep < 5; ++rep) {
    auto t0 = Clock::now();
    file->SaveTo(path, false, false, nullptr);
    file->LoadFrom(path, false, false, 7, file->NewChangeId());
    best = std::min(best, Ms(Clock::now() - t0));
  }
  std::remove(path.c_str());
  Report("preset text file save + load, 1,000 parameters x 128 programs", best, 150);
}

}  // namespace

int main() {
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  BenchRelink();
  BenchPresets();
  // A SLOW result does not change the exit code.
  return 0;
}
