// A link is drawn in the colour of the signal it carries: a stream path through generic
// (Stream) components is drawn in its resolved type's colour, the same when the schematic is
// kept (as the edit snapshot keeps it) and opened again as the program opens a file.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "app/exedoc.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "editor/instref.h"
#include "editor/linkrules.h"
#include "modules/instcustom.h"
#include "platform/msgbox.h"
#include "schematic_bytes.h"

namespace {

// (module: -1 the root, else its index in the root; start component index, output, end
// component index, input) -> (start type, drawn colour).
using Ends = std::tuple<int, int, int, int, int>;
using Drawn = std::map<Ends, std::pair<int, uint32_t>>;

Drawn DrawnLinks(CInstCustom* root) {
  Drawn d;
  auto level = [&d](CInstCustom* m, int where) {
    for (CLink* l : m->Contents().m_links) {
      const LinkDrawPlan plan = l->PlanDraw(8.0f, false, 0, 0, 0);
      d[{where, l->GetStart()->GetOwner()->GetListIndex(), l->GetStart()->GetIndex(),
         l->GetEnd()->GetOwner()->GetListIndex(), l->GetEnd()->GetIndex()}] = {l->GetStart()->GetType(),
                                                                               plan.lineColour};
    }
  };
  level(root, -1);
  for (CInst* c : root->Contents().m_children)
    if (c->IsModule()) level(static_cast<CInstCustom*>(c), c->GetListIndex());
  return d;
}

std::vector<uint8_t> Kept(CEXEDoc& doc) {
  qv::CMemFile mem;
  SaveSchematicStream(mem, doc.Synth(), doc.m_pRootModule, doc.m_header, false);
  const uint8_t* p = mem.data();
  return std::vector<uint8_t>(p, p + mem.GetLength());
}

TEST(LinkColours, AGenericStreamPathKeepsItsColoursWhenKeptAndOpenedAgain) {
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  std::unique_ptr<CInstCustom> empty(NewRootModule(nullptr));
  CEXEDoc doc;
  Load(doc, SchematicBytes(empty.get(), ExportedAppHeader()));
  CInstCustom* root = doc.m_pRootModule;
  ASSERT_TRUE(root && doc.Synth());
  // MIDI to Poly -> Sawtooth -> Biquad -> Poly to Mono, linked as the editor links: Sawtooth and
  // Biquad are generic stream components that become Poly on a poly path. A second Sawtooth
  // feeds nothing concrete and stays generic (Stream).
  auto add = [&](int type, int x, int y) {
    CInst* c = root->CreateChildByType(doc.Synth(), root, type, x, y);
    root->Contents().AddComponent(c);
    return c;
  };
  CInst* notes = add(13, 2, 4);
  CInst* saw = add(27, 12, 4);
  CInst* filter = add(47, 22, 4);
  CInst* mono = add(8, 32, 4);
  CInst* loose = add(27, 12, 20);
  CInst* looseFilter = add(47, 22, 20);
  auto link = [](CInst* a, int out, CInst* b, int in) {
    ASSERT_TRUE(CreateLinkBetween(InstRef(a), a->GetInputCount() + out, InstRef(b), in, true, -1, -1));
  };
  link(notes, 0, saw, 0);
  link(saw, 0, filter, 0);
  link(filter, 0, mono, 0);
  link(loose, 0, looseFilter, 0);
  // A module whose output is a fixed Poly border, fed by a Sawtooth inside.
  auto* module = static_cast<CInstCustom*>(add(1, 40, 20));
  CInst* inner = module->CreateChildByType(doc.Synth(), module, 27, 4, 4);
  module->Contents().AddComponent(inner);
  CInst* border = module->CreateChildByType(doc.Synth(), module, 139, 14, 4);
  module->Contents().AddComponent(border);
  module->LayoutConnectors();
  border->SetInputType(0, ConnType::Poly);
  link(inner, 0, border, 0);
  const Drawn before = DrawnLinks(root);
  ASSERT_EQ(before.size(), 5u);
  // One colour per signal type: the poly paths in the Poly colour, the loose pair in Stream's.
  const uint32_t poly = before.at({-1, 0, 0, 1, 0}).second;
  EXPECT_EQ(before.at({-1, 0, 0, 1, 0}).first, ConnType::Poly);
  EXPECT_EQ(before.at({-1, 1, 0, 2, 0}), std::make_pair(int(ConnType::Poly), poly));
  EXPECT_EQ(before.at({-1, 2, 0, 3, 0}), std::make_pair(int(ConnType::Poly), poly));
  EXPECT_EQ(before.at({-1, 4, 0, 5, 0}).first, ConnType::Stream);
  EXPECT_NE(before.at({-1, 4, 0, 5, 0}).second, poly);
  EXPECT_EQ(before.at({6, 0, 0, 1, 0}), std::make_pair(int(ConnType::Poly), poly));
  // Kept and opened again; and that copy kept and opened once more.
  CEXEDoc again;
  Load(again, Kept(doc));
  ASSERT_TRUE(again.m_pRootModule);
  EXPECT_EQ(DrawnLinks(again.m_pRootModule), before);
  CEXEDoc third;
  Load(third, Kept(again));
  ASSERT_TRUE(third.m_pRootModule);
  EXPECT_EQ(DrawnLinks(third.m_pRootModule), before);
}

}  // namespace
