// Test harness of the component core: symbols built by hand, a small module that holds
// components and links (installed through the module hooks), and configurable components.
#pragma once
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "catalogue/symbol.h"
#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"

// Painting on bitmaps runs through the uninstrumented Qt raster engine, whose own worker
// threads ThreadSanitizer reports; painting tests skip themselves in that build.
#if defined(__SANITIZE_THREAD__)
#define QV_SKIP_PAINTING_UNDER_TSAN() GTEST_SKIP() << "painting is not checked under ThreadSanitizer"
#else
// Expands to a harmless expression so that the macro call with its semicolon stays a valid
// statement.
#define QV_SKIP_PAINTING_UNDER_TSAN() (void)0
#endif

namespace coretest {

// A symbol with pins of the given data types (inputs at x 0, outputs at x 4, y = 2i + 1).
inline CSymbol* MakeSymbol(int typeId, const std::vector<int>& ins, const std::vector<int>& outs) {
  // The caller owns the returned symbol; the tests hand it to KeepSymbol.
  auto* s = new CSymbol();
  s->SetTypeId(typeId);
  // Height leaves room for the longer pin column: two inputs and one output give 2 * 2 + 2 = 6
  // grid units.
  s->SetArea(0, 0, 4, 2.0f * std::max(ins.size(), outs.size()) + 2);
  for (size_t i = 0; i < ins.size(); ++i) {
    auto p = std::make_unique<CSymbInput>();
    p->m_dataType = ins[i];
    p->m_x = 0;
    p->m_y = 2.0 * i + 1;
    // Templates come from the symbol library, so EnsureLibrary has to run first. A type without a
    // template leaves the pin's connector symbol unset.
    if (const CSymbInput* t = GetInputPinTemplate(ins[i])) p->m_pConnSymbol = t->m_pConnSymbol;
    s->m_inputs.push_back(std::move(p));
  }
  for (size_t i = 0; i < outs.size(); ++i) {
    auto p = std::make_unique<CSymbOutput>();
    p->m_dataType = outs[i];
    p->m_x = 4;
    p->m_y = 2.0 * i + 1;
    if (const CSymbOutput* t = GetOutputPinTemplate(outs[i])) p->m_pConnSymbol = t->m_pConnSymbol;
    s->m_outputs.push_back(std::move(p));
  }
  return s;
}

// Keeps the hand-made symbols alive for the whole test program.
inline CSymbol* KeepSymbol(CSymbol* s) {
  // Takes ownership until program exit, which lets components refer to the symbol without owning
  // it. Pass a pointer only once, since a second entry would delete it twice.
  static std::vector<std::unique_ptr<CSymbol>> keep;
  keep.emplace_back(s);
  return s;
}

class TestModule;
// The handle is the module's address under another type. TestModule is not a CInstCustom, so a
// handle may only be compared or turned back with FromHandle, never used as a real object. The
// cast also works here while the class is still incomplete.
inline CInstCustom* AsHandle(TestModule* m) { return reinterpret_cast<CInstCustom*>(m); }
inline TestModule* FromHandle(CInstCustom* m) { return reinterpret_cast<TestModule*>(m); }

// Test modules alive; hooks called for any other module go to the hooks installed before
// the test hooks (the module library's own, when it is linked in).
inline std::vector<const void*>& LiveTestModules() {
  static std::vector<const void*> v;
  return v;
}
// Compares addresses without dereferencing, so it accepts null and modules of other classes.
inline bool IsTestModule(const void* p) {
  auto& v = LiveTestModules();
  return std::find(v.begin(), v.end(), p) != v.end();
}
// Filled once by InstallTestModuleHooks and read by the hooks on every call for a foreign module.
inline CModuleHooks& PreviousHooks() {
  static CModuleHooks h;
  return h;
}

// A module: components and links, the infinite-loop flag and a parent chain.
class TestModule : public CInst {
 public:
  // Registration happens after the CInst constructor has run; until then, hook calls for this
  // address go to the previous hooks.
  explicit TestModule(CSynth* synth = nullptr, TestModule* parent = nullptr)
      : CInst(nullptr, AsHandle(parent), nullptr, 0, 0), m_synth(synth) {
    LiveTestModules().push_back(this);
  }
  ~TestModule() override {
    // Components first (their connectors remove their links), then stray links.
    for (CInst* c : std::vector<CInst*>(m_children)) delete c;
    // The copy keeps the loop valid when the RemoveLink hook erases from m_links. It is taken
    // after the components are gone, so links they deleted are no longer in it.
    for (CLink* l : std::vector<CLink*>(m_links)) delete l;
    // Deregistering comes last because the hooks must still recognise this module while its
    // components and links are being destroyed.
    auto& live = LiveTestModules();
    auto it = std::find(live.begin(), live.end(), static_cast<const void*>(this));
    if (it != live.end()) live.erase(it);
  }
  bool IsModule() override { return true; }
  // An own synth wins over the parent's. A root module without one returns null, the case in which
  // change ids come from the process-wide counter.
  CSynth* GetSynth() override { return m_synth ? m_synth : (m_pParent ? CInst::GetSynth() : nullptr); }

  // Builds a component with this module as parent and takes ownership of it. The list index is set
  // before the push, so it equals the position in m_children that link records refer to.
  template <class T, class... A>
  T* Add(A&&... args) {
    T* c = new T(AsHandle(this), std::forward<A>(args)...);
    c->SetListIndex(static_cast<int>(m_children.size()));
    m_children.push_back(c);
    return c;
  }
  void AddChild(CInst* c) {
    c->SetListIndex(static_cast<int>(m_children.size()));
    m_children.push_back(c);
  }
  // The module owns the link from here on. Tests that create a CLink themselves must add it to
  // m_links for the same cleanup.
  CLink* Connect(CInst* from, int out, CInst* to, int in) {
    auto* l = new CLink(AsHandle(this));
    l->SetStart(from->Output(out));
    l->SetEnd(to->Input(in));
    m_links.push_back(l);
    return l;
  }
  bool InfiniteLoop() const { return (m_flags & 0x20) != 0; }

  // Setting marks this module and all its ancestors. Clearing also walks upward but checks each
  // level for a remaining reason: a link with either bit of 0x14 set, or a child module still
  // flagged. Child modules must be TestModules, because of the cast.
  void UpdateInfiniteLoopFlag(bool frozen) {
    if (frozen) {
      for (TestModule* m = this; m; m = FromHandle(m->m_pParent)) m->m_flags |= 0x20;
      return;
    }
    for (TestModule* m = this; m; m = FromHandle(m->m_pParent)) {
      bool keep = false;
      for (CLink* l : m->m_links) keep = keep || (l->m_flags & 0x14);
      for (CInst* c : m->m_children)
        if (c->IsModule() && (static_cast<TestModule*>(c)->m_flags & 0x20)) keep = true;
      // This level stays flagged, so its ancestors must too and the walk can stop. Otherwise its
      // bit is cleared before the parent is examined, since the parent looks at that bit.
      if (keep) return;
      m->m_flags &= static_cast<uint8_t>(~0x20);
    }
  }

  // Not owned; the synth has to outlive the module.
  CSynth* m_synth = nullptr;
  std::vector<CInst*> m_children;
  std::vector<CLink*> m_links;
  // Plain references to components, filled and emptied by the active-list hooks; the destructor
  // does not delete through this list.
  std::vector<CInst*> m_active;
  uint8_t m_flags = 0;
  // Answer of the GetStoredFileVersion hook. Tests lower it to select old record layouts.
  int m_storedVersion = 115;
  // Factory used by CreateChildByType: type id -> maker.
  std::map<int, CInst* (*)(CInstCustom*, int, int)> m_factory;
};

inline void InstallTestModuleHooks() {
  // The previous hooks are saved on the first call only. On a later call ModuleHooks() would
  // return the test hooks themselves, and forwarding to them would recurse without end.
  static bool saved = false;
  if (!saved) {
    PreviousHooks() = ModuleHooks();
    saved = true;
  }
  const CModuleHooks& P = PreviousHooks();
  (void)P;
  CModuleHooks h;
// Defines a hook that runs testBody for a live test module and otherwise forwards to the previous
// hook, or returns a zero value if there is none. The parameter list must name the module m,
// because the check uses that name. type_identity_t makes the empty return valid for pointer types
// and void as well.
#define QV_TEST_HOOK(name, ret, params, args, testBody)      \
  h.name = [] params -> ret {                               \
    if (!IsTestModule(m)) {                                 \
      if (PreviousHooks().name) return PreviousHooks().name args; \
      return std::type_identity_t<ret>();                   \
    }                                                       \
    testBody                                                \
  };
  QV_TEST_HOOK(AsInst, CInst*, (CInstCustom * m), (m), { return FromHandle(m); })
  h.AsModule = [](CInst* c) -> CInstCustom* {
    // A CInst pointer can be looked up directly because CInst is the only base of TestModule and
    // shares its address.
    if (IsTestModule(c)) return AsHandle(static_cast<TestModule*>(c));
    return PreviousHooks().AsModule ? PreviousHooks().AsModule(c) : nullptr;
  };
  QV_TEST_HOOK(GetSynth, CSynth*, (CInstCustom * m), (m), { return FromHandle(m)->GetSynth(); })
  QV_TEST_HOOK(UpdateInfiniteLoopFlag, void, (CInstCustom * m, bool f), (m, f),
               { FromHandle(m)->UpdateInfiniteLoopFlag(f); })
  QV_TEST_HOOK(AddLink, void, (CInstCustom * m, CLink * l), (m, l), { FromHandle(m)->m_links.push_back(l); })
  QV_TEST_HOOK(RemoveLink, void, (CInstCustom * m, CLink * l), (m, l), {
    auto& v = FromHandle(m)->m_links;
    auto it = std::find(v.begin(), v.end(), l);
    if (it != v.end()) v.erase(it);
  })
  QV_TEST_HOOK(GetComponentCount, int, (CInstCustom * m), (m),
               { return static_cast<int>(FromHandle(m)->m_children.size()); })
  QV_TEST_HOOK(GetComponentAt, CInst*, (CInstCustom * m, int i), (m, i), {
    auto& v = FromHandle(m)->m_children;
    return (i >= 0 && i < static_cast<int>(v.size())) ? v[i] : nullptr;
  })
  QV_TEST_HOOK(AddComponent, void, (CInstCustom * m, CInst * c), (m, c), { FromHandle(m)->AddChild(c); })
  QV_TEST_HOOK(AddToActiveList, void, (CInstCustom * m, CInst * c), (m, c), { FromHandle(m)->m_active.push_back(c); })
  QV_TEST_HOOK(RemoveFromActiveList, void, (CInstCustom * m, CInst * c), (m, c), {
    auto& v = FromHandle(m)->m_active;
    auto it = std::find(v.begin(), v.end(), c);
    if (it != v.end()) v.erase(it);
  })
  QV_TEST_HOOK(CreateChildByType, CInst*, (CSynth * s, CInstCustom * m, int type, int x, int y), (s, m, type, x, y), {
    (void)s;
    auto& f = FromHandle(m)->m_factory;
    auto it = f.find(type);
    return it == f.end() ? nullptr : it->second(m, x, y);
  })
  QV_TEST_HOOK(GetStoredFileVersion, int, (CInstCustom * m), (m), { return FromHandle(m)->m_storedVersion; })
  QV_TEST_HOOK(GetFlags, uint8_t, (CInstCustom * m), (m), { return FromHandle(m)->m_flags; })
#undef QV_TEST_HOOK
  SetModuleHooks(h);
}

// A component whose outputs answer configurable values and which records what reaches it.
class ValueComp : public CInst {
 public:
  ValueComp(CInstCustom* parent, CSymbol* symbol, int x = 0, int y = 0) : CInst(nullptr, parent, symbol, x, y) {}
  // The pull methods ignore their arguments, so all outputs of a type give the same value, and
  // pulls counts calls across all types together.
  float R2L_GetFloat(int, int) override { ++pulls; return f; }
  int32_t R2L_GetInt(int, int) override { ++pulls; return i; }
  bool R2L_GetBoolean(int, int) override { ++pulls; return b; }
  std::string R2L_GetString(int, int, void*) override { ++pulls; return s; }
  // Array and graph pulls lend a pointer that the component keeps owning; it is null until a test
  // fills the member.
  CFloatArray* R2L_GetFloatArray(int, int) override { ++pulls; return fa.get(); }
  CIntArray* R2L_GetIntArray(int, int) override { ++pulls; return ia.get(); }
  CStringArray* R2L_GetStringArray(int, int) override { ++pulls; return sa.get(); }
  CFloatBuffer* R2L_GetGraph(int, int) override { ++pulls; return graph.get(); }
  float* R2L_GetArea(int, int) override { ++pulls; return area; }
  uint32_t* R2L_GetColor(int, int) override { ++pulls; return &colour; }
  // Only records the change id and input index in order of arrival. Nothing is passed on, so a
  // trigger chain ends here.
  void L2R_TriggerId(int changeId, int in) override { triggers.push_back({changeId, in}); }

  float f = 0;
  int32_t i = 0;
  bool b = false;
  std::string s;
  std::unique_ptr<CFloatArray> fa;
  std::unique_ptr<CIntArray> ia;
  std::unique_ptr<CStringArray> sa;
  std::unique_ptr<CFloatBuffer> graph;
  float area[4] = {1, 2, 3, 4};
  uint32_t colour = 0xFF00FF00u;
  int pulls = 0;
  std::vector<std::pair<int, int>> triggers;
};

// Builds the symbol library once (pin templates for SetGenericType).
inline void EnsureLibrary() {
  // The fixture calls this before every test, while the library must be built just once per
  // program.
  static bool done = false;
  if (!done) {
    InitSymbolLibrary();
    done = true;
  }
}

}  // namespace coretest
