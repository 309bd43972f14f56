// The one load road: the program's document and the tools' stream load give the same engine
// state after a load (restored wireless bindings on both sides, one Init per collected
// component, every flag restored, every component started once its Init has run).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/exedoc.h"
#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/synth.h"
#include "core/ticker100.h"
#include "modules/instcustom.h"
#include "modules/wireless.h"
#include "platform/msgbox.h"
#include "schematic_bytes.h"

namespace {

CInst* Add(CInstCustom* m, int type, const std::string& caption) {
  CInst* c = m->CreateChildByType(m->m_pSynth, m, type, 2, 2);
  if (!c) return nullptr;
  c->SetCaption(caption);
  m->Contents().AddComponent(c);
  return c;
}

// A root holding a wireless output "G" (Float) bound to a wireless input in a child module
// whose label was changed to "H" after binding: the saved path still names the input.
std::vector<uint8_t> MismatchedPair() {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  auto* o = static_cast<CInstWirelessOut*>(Add(root.get(), 401, "G"));
  o->SetInputType(0, ConnType::Float);
  auto* m = static_cast<CInstCustom*>(Add(root.get(), 1, "M"));
  auto* in = static_cast<CInstWirelessIn*>(Add(m, 402, "G"));
  in->SetOutputType(0, ConnType::Float);
  o->Rebind();
  EXPECT_EQ(o->BoundInputs().size(), 1u);
  in->SetCaption("H");
  ExportedAppHeader h;
  return SchematicBytes(root.get(), h);
}

struct Road {
  const char* name;
  // Loads the bytes into a fresh engine; answers the engine.
  CSynth* (*load)(const std::vector<uint8_t>&, std::unique_ptr<CEXEDoc>&, std::unique_ptr<CSynth>&);
};

CSynth* ProgramRoad(const std::vector<uint8_t>& b, std::unique_ptr<CEXEDoc>& doc, std::unique_ptr<CSynth>&) {
  doc = std::make_unique<CEXEDoc>();
  Load(*doc, b);
  return doc->Synth();
}

CSynth* ToolRoad(const std::vector<uint8_t>& b, std::unique_ptr<CEXEDoc>&, std::unique_ptr<CSynth>& engine) {
  engine = std::make_unique<CSynth>();
  qv::CMemFile f(b.data(), b.size());
  LoadSchematicStream(f, engine.get());
  return engine.get();
}

class LoadRoadTest : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    qv::ClearRecordedMessageBoxes();
    InitSymbolLibrary();
  }
};

TEST_P(LoadRoadTest, SavedWirelessBindingIsRestoredOnBothSidesAndFlagsEndCleared) {
  const std::vector<uint8_t> bytes = MismatchedPair();
  std::unique_ptr<CEXEDoc> doc;
  std::unique_ptr<CSynth> engine;
  CSynth* s = GetParam().load(bytes, doc, engine);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->m_wirelessOuts.size(), 1u);
  auto* o = static_cast<CInstWirelessOut*>(s->m_wirelessOuts[0]);
  ASSERT_EQ(o->BoundInputs().size(), 1u) << GetParam().name;
  CInstWirelessIn* in = o->BoundInputs()[0];
  EXPECT_EQ(in->GetCaption(), "H");
  const auto& outs = in->BoundOutputs();
  EXPECT_NE(std::find(outs.begin(), outs.end(), o), outs.end()) << GetParam().name << ": bound on one side only";
  EXPECT_EQ(s->m_collecting, 0);
  EXPECT_EQ(s->m_loading, 0);
  EXPECT_EQ(int(s->m_redrawSuspendCount), 0);
  EXPECT_TRUE(s->m_postLoadList.empty());
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
}

// Every loaded component is started after its Init, on both roads; each registration that a
// constructor and a Start both make stays single (a second entry would tick, notify or feed the
// component twice).
TEST_P(LoadRoadTest, StartAfterLoadKeepsEveryRegistrationSingle) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  auto* m = static_cast<CInstCustom*>(Add(root.get(), 1, "M"));
  for (CInstCustom* at : {root.get(), m})
    for (int type : {460, 35, 179, 534, 13, 8}) ASSERT_NE(Add(at, type, ""), nullptr) << type;
  ExportedAppHeader h;
  const std::vector<uint8_t> bytes = SchematicBytes(root.get(), h);
  root.reset();
  std::unique_ptr<CEXEDoc> doc;
  std::unique_ptr<CSynth> engine;
  CSynth* s = GetParam().load(bytes, doc, engine);
  ASSERT_NE(s, nullptr);
  auto count = [](const auto& list, const CInst* c) { return std::count(list.begin(), list.end(), c); };
  int seen = 0;
  std::vector<CInstCustom*> modules{s->m_pRootModule};
  for (size_t k = 0; k < modules.size(); ++k)
    for (CInst* c : modules[k]->Contents().m_children) {
      if (auto* sub = dynamic_cast<CInstCustom*>(c)) {
        modules.push_back(sub);
        continue;
      }
      ++seen;
      const int t = c->GetTypeId();
      SCOPED_TRACE(std::string(GetParam().name) + " type " + std::to_string(t));
      if (t == 460) { EXPECT_EQ(count(CInstTicker100::TickerList(), c), 1); }
      if (t == 35 || t == 179 || t == 534) { EXPECT_EQ(count(s->m_sampleRateListeners, c), 1); }
      if (t == 13) { EXPECT_EQ(count(s->m_voiceSources, c), 1); }
      if (t == 8) { EXPECT_EQ(count(s->m_polyToMono, c), 1); }
    }
  EXPECT_EQ(seen, 12);
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Roads, LoadRoadTest,
                         ::testing::Values(Road{"program", &ProgramRoad}, Road{"tools", &ToolRoad}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
