// Edit boxes: the string box's notation for pens, fonts and formats, MIDI text, the number
// boxes' drag steps and display text.
#include <gtest/gtest.h>

#include <algorithm>

#include "components/values/editboxes.h"
#include "compiler/code.h"
#include "compiler/var.h"
#include "components/values/parserules.h"
#include "core/midievent.h"
#include "core/mousemsg.h"
#include "core/drawbase.h"
#include "modules/propbinding.h"
#include "platform/draw/draw.h"
#include "platform/keyboard.h"
#include "values_fixture.h"

namespace {

using valuestest::Bench;

TEST_F(Bench, StringBoxPenFontAndFormat) {
  auto* box = Make(88);
  auto* src = Source(ConnType::String, box, 0);
  struct Case {
    const char* text;
    uint32_t colour;
    float width;
    int dash;
  } pens[] = {{"", 0xFF000000u, 1.6f, 0},
              {"RED,2,DASH", 0xFFFF0000u, 16.0f, 1},
              {"", 0xFFFF0000u, 1.6f, 0},  // the last parsed colour stays
              {"blue,1,dot", 0xFF0000FFu, 8.0f, 2}};
  for (const Case& c : pens) {
    src->s = c.text;
    box->L2R_TriggerId(box->NewChangeId(), 0);
    qv::Pen* pen = box->R2L_GetPen(box->NewChangeId(), 8.0f, 0);
    ASSERT_NE(pen, nullptr);
    EXPECT_EQ(pen->GetColorValue().GetValue(), c.colour) << c.text;
    EXPECT_FLOAT_EQ(pen->GetWidth(), c.width) << c.text;
    EXPECT_EQ(int(pen->GetDashStyle()), c.dash) << c.text;
  }
  std::string face;
  float size = 0;
  int32_t style = 0;
  values::ParseFontText("Verdana,1.5,BOLD ITALIC", face, size, style);
  EXPECT_EQ(face, "Verdana");
  EXPECT_FLOAT_EQ(size * 8, 12.0f);
  EXPECT_EQ(style, 3);
  values::ParseFontText("Verdana", face, size, style);
  EXPECT_EQ(face, "Arial");
  EXPECT_FLOAT_EQ(size, 1.0f);
  src->s = "NOWRAP,CENTER,BOTTOM";
  box->L2R_TriggerId(box->NewChangeId(), 0);
  qv::StringFormat* f = box->R2L_GetStringFormat(box->NewChangeId(), 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetFormatFlags(), 4096);
  EXPECT_EQ(int(f->GetAlignment()), 1);
  EXPECT_EQ(int(f->GetLineAlignment()), 2);
}

TEST_F(Bench, StringBoxShowsMidiAndSends) {
  auto* box = Make(88);
  auto* sink = SinkOf(ConnType::String, box, 0);
  MidiEvent ev;
  ev.status = 144, ev.data1 = 60, ev.data2 = 100, ev.channel = 2;
  box->L2R_Midi(box->NewChangeId(), ev, 0);
  EXPECT_EQ(box->R2L_GetString(box->NewChangeId(), 0, nullptr), "NOTEON note=60 vel=100 ch=2");
  EXPECT_EQ(sink->triggers.size(), 1u);
  ev.status = 224, ev.data2 = 64, ev.channel = 1;
  EXPECT_EQ(values::MidiText(ev), "PBEND bend=64 ch=1");
  ev.status = 240;
  EXPECT_EQ(values::MidiText(ev), "");
}

TEST(EditDrag, Steps) {
  struct Case {
    bool isFloat, ctrl;
    double dx, step;
  } cases[] = {{false, false, 0, 1},   {false, false, 8, 100},  {false, true, 9, 100}, {false, false, -3, 1},
               {false, false, 40, 100000}, {true, false, -10, 0.1}, {true, false, 2.5, 2.5}, {true, false, 0, 0},
               {true, true, 0, 1},     {true, true, -8, 0.01}};
  for (const Case& c : cases)
    EXPECT_NEAR(values::DragStep(c.isFloat, c.ctrl, c.dx), c.step, 1e-9) << c.isFloat << c.ctrl << " " << c.dx;
}

// A drag in the zone at the right end of the edit area: 3 grid squares up adds 3 x step.
TEST_F(Bench, IntBoxDrag) {
  auto* box = dynamic_cast<CInstEditBase*>(Make(29));
  ASSERT_NE(box, nullptr);
  const CNamedArea* a = box->GetSymbol()->FindNamedArea("editArea");
  if (!a) GTEST_SKIP() << "the Int box symbol has no edit area";
  auto* sink = SinkOf(ConnType::Int, box, 0);
  // Mouse messages carry points of the schematic that holds the box (as the window sends them).
  const float zx = float(box->GetGridX() + a->m_x) + box->m_textWidth - 0.5f;
  const float zy = float(box->GetGridY() + a->m_y) + 0.5f;
  struct Case {
    float dx;
    int32_t delta;
  } cases[] = {{0, 3}, {8, 300}};
  for (const Case& c : cases) {
    const int32_t before = box->R2L_GetInt(box->NewChangeId(), 0);
    CMouseMsg down(CMouseMsg::LeftDown, zx, zy, 8.0f);
    box->OnPanelEvent(&down);
    CMouseMsg move(CMouseMsg::MoveCaptured, zx + c.dx, zy - 3.0f, 8.0f);
    box->OnPanelEvent(&move);
    CMouseMsg up(CMouseMsg::LeftUpCaptured, zx + c.dx, zy - 3.0f, 8.0f);
    box->OnPanelEvent(&up);
    EXPECT_EQ(box->R2L_GetInt(box->NewChangeId(), 0) - before, c.delta) << c.dx;
  }
  EXPECT_EQ(sink->triggers.size(), 4u);
  // |dy| of one grid square or less keeps the start value.
  const int32_t before = box->R2L_GetInt(box->NewChangeId(), 0);
  CMouseMsg down(CMouseMsg::LeftDown, zx, zy, 8.0f);
  box->OnPanelEvent(&down);
  CMouseMsg up(CMouseMsg::LeftUpCaptured, zx + 8, zy - 1.0f, 8.0f);
  box->OnPanelEvent(&up);
  EXPECT_EQ(box->R2L_GetInt(box->NewChangeId(), 0), before);
}

TEST_F(Bench, FloatBoxDisplayText) {
  auto* box = dynamic_cast<CInstEditBase*>(Make(11));
  ASSERT_NE(box, nullptr);
  auto* src = Source(ConnType::Float, box, 0);
  src->f = 1.0f / 3.0f;
  const bool old = CoreSettings().displayExactFloats;
  CoreSettings().displayExactFloats = true;
  box->L2R_TriggerId(box->NewChangeId(), 0);
  EXPECT_EQ(box->m_text, "0.33333334");
  CoreSettings().displayExactFloats = false;
  box->L2R_TriggerId(box->NewChangeId(), 0);
  EXPECT_EQ(box->m_text, "0.333333");
  CoreSettings().displayExactFloats = old;
}

TEST_F(Bench, VariableFlagByType) {
  for (int t : {88, 11, 29}) EXPECT_EQ(dynamic_cast<CInstEditBase*>(Make(t))->m_variableFlag, 0) << t;
  for (int t : {117, 118, 119}) EXPECT_EQ(dynamic_cast<CInstEditBase*>(Make(t))->m_variableFlag, 1) << t;
}

}  // namespace

namespace {

using valuestest::Bench;

TEST_F(Bench, StringVariablesOnlyFromVarBoxes) {
  std::vector<CRefVarBase*> vars;
  for (int t : {88, 117}) {
    CInst* box = Make(t);
    auto* src = Source(ConnType::String, box, 0);
    src->s = "v" + std::to_string(t);
    box->L2R_TriggerId(box->NewChangeId(), 0);
    box->TreeVisitB(reinterpret_cast<QvWord>(&vars));
  }
  ASSERT_EQ(vars.size(), 1u);
  std::string v;
  vars[0]->GetValue(v);
  EXPECT_EQ(v, "v117");
  for (CRefVarBase* r : vars) delete r;
}

// The parser takes a changed text at the engine's refresh after an edit.
TEST_F(Bench, ParserRebuildsAtTheRefreshAfterAnEdit) {
  CInst* parser = Make(243);
  CInst* range = Make(265);
  Link(parser, 0, range, 0);
  auto* text = Source(ConnType::String, parser, 0);
  auto* rng = Source(ConnType::String, range, 1);
  rng->s = "az";
  text->s = "q";
  parser->L2R_TriggerId(parser->NewChangeId(), 0);
  EXPECT_FALSE(parser->R2L_GetBoolean(parser->NewChangeId(), 1));  // built before the text came
  parser->TreeVisitA();
  parser->L2R_TriggerId(parser->NewChangeId(), 0);
  EXPECT_TRUE(parser->R2L_GetBoolean(parser->NewChangeId(), 1));
  // A rule component that goes away: the parser rebuilds before its next parse.
  mod->m_children.erase(std::find(mod->m_children.begin(), mod->m_children.end(), range));
  delete range;
  parser->L2R_TriggerId(parser->NewChangeId(), 0);
  EXPECT_FALSE(parser->R2L_GetBoolean(parser->NewChangeId(), 1));
}

// Rule components unlinked from a Sequence (as an undo takes them away) and deleted by a
// later edit: the Sequence, which finds nothing linked, must not keep a rule naming them.
// Before, the parse ran the freed rules (under valgrind: reads of freed memory).
TEST_F(Bench, ParserNeverRunsTheRuleOfADeletedComponent) {
  CInst* parser = Make(243);
  CInst* seq = Make(252);
  CInst* str = Make(247);
  CInst* num = Make(245);
  Link(parser, 0, seq, 0);
  std::vector<CLink*> links = {Link(seq, 0, str, 0), Link(seq, 1, num, 0)};
  auto* text = Source(ConnType::String, parser, 0);
  auto* lit = Source(ConnType::String);
  links.push_back(Link(lit, 0, str, 1));
  lit->s = "abc";
  text->s = "abc 42";
  parser->TreeVisitA();
  Fire(parser, 0);
  ASSERT_TRUE(parser->R2L_GetBoolean(parser->NewChangeId(), 1));
  for (CLink* l : links) Unlink(l);
  parser->TreeVisitA();  // the refresh after the undo: the Sequence has nothing linked
  for (CInst* c : {str, num}) {
    mod->m_children.erase(std::find(mod->m_children.begin(), mod->m_children.end(), c));
    delete c;
  }
  for (const char* t : {"abc 42", "", "abc"}) {
    text->s = t;
    Fire(parser, 0);
    EXPECT_FALSE(parser->R2L_GetBoolean(parser->NewChangeId(), 1)) << t;
    EXPECT_FALSE(values::ParseWithRule(seq->L2R_GetRule(seq->NewChangeId(), 0), t)) << t;
  }
  // Linked again, the Sequence builds from what it finds.
  CInst* str2 = Make(247);
  Link(seq, 1, str2, 0);
  Link(lit, 0, str2, 1);
  parser->TreeVisitA();
  text->s = "abc";
  Fire(parser, 0);
  EXPECT_TRUE(parser->R2L_GetBoolean(parser->NewChangeId(), 1));
}

}  // namespace

namespace {

// The drag zone is painted at the right end of the edit area: grey, darker at the bottom.
TEST_F(Bench, NumberBoxDrawsItsDragZone) {
  auto* box = dynamic_cast<CInstEditBase*>(Make(29));
  ASSERT_NE(box, nullptr);
  const CNamedArea* a = box->GetSymbol()->FindNamedArea("editArea");
  if (!a) GTEST_SKIP() << "the Int box symbol has no edit area";
  const float zoom = 8.0f;
  qv::Bitmap bmp(int((a->m_x + box->m_textWidth + 2) * zoom), int((a->m_y + 4) * zoom), qv::PixelFormat32bppARGB);
  qv::Graphics g(&bmp);
  box->DrawOverlay(&g, 0, 0, zoom);
  qv::Color top, bottom;
  const int zx = int((a->m_x + box->m_textWidth - 1) * zoom + 1);
  bmp.GetPixel(zx, int(a->m_y * zoom + 2), &top);
  bmp.GetPixel(zx, int((a->m_y + 2) * zoom - 2), &bottom);
  EXPECT_EQ(top.GetA(), 255);
  EXPECT_GT(int(top.GetR()), 0x80);
  EXPECT_GE(int(top.GetR()), int(bottom.GetR()));
}

}  // namespace

namespace {

using valuestest::Bench;

// Inside a multi-send the string box's pulls take input 0's text first: the graph as the
// string pull does.
TEST_F(Bench, StringBoxGraphTakesTheTextAsTheStringPull) {
  CInst* box = Make(88);
  auto* src = Source(ConnType::String, box, 0);
  src->s = "1, 2.5,4";
  synth->m_multiSendDepth = 1;
  CFloatBuffer* g = box->R2L_GetGraph(box->NewChangeId(), 0);
  synth->m_multiSendDepth = 0;
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->m_count, 3);
  EXPECT_EQ(std::vector<float>(g->m_pData, g->m_pData + 3), (std::vector<float>{1.0f, 2.5f, 4.0f}));
}

// A pull on behalf of a code object answers the text of the code variable at the box's
// variable index plus the object's first position, "null" past the list.
TEST_F(Bench, StringBoxAnswersACodeObjectWithItsVariable) {
  auto* box = dynamic_cast<CInstEditBase*>(Make(117));
  ASSERT_NE(box, nullptr);
  CCode code;
  code.AddVar(std::make_unique<CVarFloat>("a", 1.5f));
  code.AddVar(std::make_unique<CVarFloat>("b", 2.0f));
  code.AddVar(std::make_unique<CVarInt>("c", 7));
  box->m_secondFlag = 1;  // one edit box before it in its module
  code.m_firstVarPosition = 1;
  EXPECT_EQ(box->R2L_GetString(box->NewChangeId(), 0, &code), code.Vars()[2]->GetString());
  code.m_firstVarPosition = 2;
  EXPECT_EQ(box->R2L_GetString(box->NewChangeId(), 0, &code), "null");
  box->m_secondFlag = -2;
  code.m_firstVarPosition = 0;
  EXPECT_EQ(box->R2L_GetString(box->NewChangeId(), 0, &code), "null");
}

}  // namespace
