// Test helpers for the engine tests: fake modules (opaque tokens the hooks map to an engine
// and a parent), hook installation with restore, and a recording view.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "core/inst.h"
#include "core/synth.h"

namespace enginetest {

// A fake module: only its address matters to the engine.
struct FakeModule {
  CSynth* engine = nullptr;
  FakeModule* parent = nullptr;
  int depthStep = 1;
  float zoom = 8.0f;
  float scrollX = 0, scrollY = 0;
  int syncId = 0;
  std::vector<CInst*> children;
  CInstCustom* AsCustom() { return reinterpret_cast<CInstCustom*>(this); }
  static FakeModule* From(CInstCustom* m) { return reinterpret_cast<FakeModule*>(m); }
};

// Every hook call, in order.
inline std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

// Installs module and engine hooks that act on FakeModules; restores the old ones after.
class HookScope {
 public:
  HookScope() : m_module(ModuleHooks()), m_engine(GetEngineHooks()) {
    Calls().clear();
    CModuleHooks mh;
    mh.GetSynth = [](CInstCustom* m) { return m ? FakeModule::From(m)->engine : nullptr; };
    mh.GetComponentCount = [](CInstCustom* m) { return m ? int(FakeModule::From(m)->children.size()) : 0; };
    mh.GetComponentAt = [](CInstCustom* m, int i) { return FakeModule::From(m)->children[i]; };
    SetModuleHooks(mh);
    EngineHooks& h = GetEngineHooks();
    h = EngineHooks{};
    h.createRootModule = [](CSynth* s) {
      Calls().push_back("createRoot");
      auto* m = new FakeModule;
      m->engine = s;
      return m->AsCustom();
    };
    h.deleteModule = [](CInstCustom* m) {
      Calls().push_back("deleteRoot");
      delete FakeModule::From(m);
    };
    h.parentModule = [](CInstCustom* m) {
      FakeModule* p = FakeModule::From(m)->parent;
      return p ? p->AsCustom() : nullptr;
    };
    h.moduleDepthStep = [](CInstCustom* m) { return FakeModule::From(m)->depthStep; };
    h.moduleZoom = [](CInstCustom* m) { return FakeModule::From(m)->zoom; };
    h.moduleScroll = [](CInstCustom* m, float* x, float* y) {
      *x = FakeModule::From(m)->scrollX;
      *y = FakeModule::From(m)->scrollY;
    };
  }
  ~HookScope() {
    SetModuleHooks(m_module);
    GetEngineHooks() = m_engine;
  }

 private:
  CModuleHooks m_module;
  EngineHooks m_engine;
};

// A component inside a fake module (no symbol, no connectors).
inline CInst* MakeInst(FakeModule* m) { return new CInst(nullptr, m ? m->AsCustom() : nullptr, nullptr, 0, 0); }

// The root FakeModule of an engine made under a HookScope.
inline FakeModule* Root(CSynth& s) { return FakeModule::From(s.m_pRootModule); }

class RecordingView : public IEngineView {
 public:
  bool visible = true;
  std::vector<std::string> calls;
  bool IsVisible() const override { return visible; }
  void RedrawItem(CInst*) override { calls.push_back("item"); }
  void RedrawItemRect(int l, int t, int r, int b) override {
    calls.push_back("rect " + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," +
                    std::to_string(b));
  }
  void UpdateNow() override { calls.push_back("whole"); }
  void RedrawNavigator(bool always) override { calls.push_back(always ? "nav always" : "nav if needed"); }
};

}  // namespace enginetest
