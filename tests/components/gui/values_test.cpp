// Drawing values (pen, font, string format, areas, converters) and colours.
#include "components/gui/colours.h"
#include "components/gui/drawvalues.h"
#include "gui_fixture.h"
#include "platform/colourdialog.h"

using namespace guitest;

// Words match whole and in any case: "Dash" gives 1, but "dotted" falls back to 0. A number stands
// for itself only within range, so "4" stays 4 and "5" becomes 0. Font words add up as bits:
// underline 4 plus strike 8 makes 12.
TEST(StyleTexts, PenFontAndFormatWords) {
  struct PenCase {
    const char* text;
    int style;
  } pens[] = {{"", 0}, {"dashdot", 3}, {"Dash", 1}, {"DOT", 2}, {"5", 0}, {"dotted", 0}, {"4", 4}};
  for (const PenCase& k : pens) EXPECT_EQ(ParsePenDashStyle(k.text), k.style) << k.text;
  struct FontCase {
    const char* text;
    int style;
  } fonts[] = {{"Bold Italic", 3}, {"3", 3}, {"0", 0}, {"", 0}, {"underline strike", 12}};
  for (const FontCase& k : fonts) EXPECT_EQ(ParseFontStyle(k.text), k.style) << k.text;
  EXPECT_EQ(ParseHorizontalAlignment("right"), 2);
  EXPECT_EQ(ParseHorizontalAlignment("far"), 2);
  EXPECT_EQ(ParseHorizontalAlignment("centre"), 1);
  EXPECT_EQ(ParseVerticalAlignment("bottom"), 2);
  // The flags are or-ed together: nowrap 4096 and vertical 2 give 4098.
  EXPECT_EQ(ParseStringFormatFlags("nowrap vertical"), 4098);
  EXPECT_EQ(ParseStringFormatFlags("righttoleft"), 1);
  // When the requested face is missing, the comma-separated substitutes are tried. When those are
  // missing too, as in the next line, the answer is still Arial.
  EXPECT_EQ(ResolveFontRequest("No Such Face QV", "Also Missing QV, Arial"), "Arial");
  EXPECT_EQ(ResolveFontRequest("No Such Face QV", "Also Missing QV"), "Arial");
}

class Values : public GuiTest {};

// The width is thickness times zoom, and a thickness of zero or less counts as 0.2: 0 at zoom 8
// gives 1.6, and -2 at zoom 10 gives 2.
TEST_F(Values, PenWidthFollowsThicknessAndZoom) {
  CInst* pen = Make(214);
  Source* src = MakeSource({ConnType::Float});
  Link(src, 0, pen, 1);
  struct Case {
    float thk, zoom, width;
  } cases[] = {{1, 8, 8}, {0, 8, 1.6f}, {-2, 10, 2}, {0.5f, 16, 8}};
  for (const Case& k : cases) {
    src->m_floats[0] = k.thk;
    // Each round asks with a new change id, as the source's thickness has changed since the last
    // request.
    qv::Pen* p = pen->R2L_GetPen(pen->NewChangeId(), k.zoom, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p->GetWidth(), k.width);
    qv::Color c;
    p->GetColor(&c);
    EXPECT_EQ(c.GetValue(), 0xFF000000u);  // no colour link: opaque black
  }
}

// Areas are x, y, width, height. The union spans the outer edges: the right edges 2 and 3 + 1 give
// 4, the bottom edges 2 and 1 + 4 give 5, hence {0, 0, 4, 5}.
TEST_F(Values, AreaUnionConvertersAndSampleHold) {
  CInst* u = Make(133);
  Source* src = MakeSource({ConnType::Area, ConnType::Area});
  src->m_areas[0] = {0, 0, 2, 2};
  src->m_areas[1] = {3, 1, 1, 4};
  Link(src, 0, u, 0);
  Link(src, 1, u, 1);
  const float* a = u->R2L_GetArea(u->NewChangeId(), 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::vector<float>(a, a + 4), (std::vector<float>{0, 0, 4, 5}));
  CInst* p2g = Make(424);
  Source* f = MakeSource({ConnType::Float});
  f->m_floats[0] = 16;
  Link(f, 0, p2g, 0);
  // The converter divides by 8 here, so 16 becomes 2.
  EXPECT_FLOAT_EQ(p2g->R2L_GetFloat(p2g->NewChangeId(), 0), 2);
  // With nothing linked the converter must still return four zeros, not null.
  CInst* g2pa = Make(423);
  const float* z = g2pa->R2L_GetArea(g2pa->NewChangeId(), 0);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(std::vector<float>(z, z + 4), (std::vector<float>(4, 0.0f)));
  // Sample and hold acts on input 1 only.
  CInst* sh = Make(129);
  Source* t = MakeSource({ConnType::Area, ConnType::Trigger});
  t->m_areas[0] = {1, 2, 3, 4};
  Link(t, 0, sh, 0);
  Link(t, 1, sh, 1);
  // A trigger on input 0 captures nothing, so the held area is still zero although its source
  // already has values. The trigger on input 1 below takes them over.
  sh->L2R_TriggerId(sh->NewChangeId(), 0);
  EXPECT_FLOAT_EQ(sh->R2L_GetArea(0, 0)[0], 0);
  sh->L2R_TriggerId(sh->NewChangeId(), 1);
  EXPECT_FLOAT_EQ(sh->R2L_GetArea(0, 0)[3], 4);
}

TEST_F(Values, IntToColourKeepsLowBytesAndColourToIntSplits) {
  CInst* i2c = Make(64);
  Source* src = MakeSource({ConnType::Int, ConnType::Int, ConnType::Int, ConnType::Int});
  // Only the low byte of each input counts, and the inputs pack as alpha, red, green, blue: 256
  // gives 0x00, -1 gives 0xFF, and the whole colour is 0x00FF1234.
  src->m_ints = {256, -1, 0x12, 0x34};
  for (int i = 0; i < 4; ++i) Link(src, i, i2c, i);
  const uint32_t* c = i2c->R2L_GetColor(i2c->NewChangeId(), 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(*c >> 24, 0u);  // 256: alpha 0
  EXPECT_EQ((*c >> 16) & 0xFF, 255u);  // -1: red 255
  EXPECT_EQ(*c & 0xFFFF, 0x1234u);
  CInst* c2i = Make(223);
  // An unlinked splitter answers 0 on all four outputs. Once linked, output 1 is red and output 3
  // is blue.
  for (int out = 0; out < 4; ++out) EXPECT_EQ(c2i->R2L_GetInt(c2i->NewChangeId(), out), 0);
  Link(i2c, 0, c2i, 0);
  EXPECT_EQ(c2i->R2L_GetInt(c2i->NewChangeId(), 1), 255);
  EXPECT_EQ(c2i->R2L_GetInt(c2i->NewChangeId(), 3), 0x34);
}

TEST_F(Values, ColourMatrixTextAndSet) {
  const std::string identity = "1,0,0,0,0, 0,1,0,0,0, 0,0,1,0,0, 0,0,0,1,0, 0,0,0,0,1";
  EXPECT_TRUE(ParseColourMatrixText(identity));
  // One trailing comma is allowed, but a 26th number makes the parse fail.
  EXPECT_TRUE(ParseColourMatrixText(identity + ","));
  EXPECT_FLOAT_EQ(ColourMatrixParseBuffer()[24], 1);
  EXPECT_FALSE(ParseColourMatrixText(identity + ",2"));
  // Too few numbers fail, yet those read before the end are already in the shared buffer. Elements
  // 0 and 1 change, while element 6, the diagonal of row 1, keeps its old value. Callers must
  // therefore check the result before using the buffer.
  EXPECT_FALSE(ParseColourMatrixText("0.5, -2e1"));
  EXPECT_FLOAT_EQ(ColourMatrixParseBuffer()[0], 0.5f);
  EXPECT_FLOAT_EQ(ColourMatrixParseBuffer()[1], -20);
  EXPECT_FLOAT_EQ(ColourMatrixParseBuffer()[6], 1);  // left from the previous parse
  EXPECT_FALSE(ParseColourMatrixText(""));
  CInst* m = Make(373);
  CInst* set = Make(374);
  Link(m, 0, set, 0);
  Source* src = MakeSource({ConnType::Int, ConnType::Int, ConnType::Float});
  // Inputs 1, 2 and 3 of the setter are row, column and new value.
  Link(src, 0, set, 1);
  Link(src, 1, set, 2);
  Link(src, 2, set, 3);
  // Row 5 lies outside 0 to 4, so the matrix must come through with no element set to 9.
  src->m_ints = {5, 0};
  src->m_floats[2] = 9;
  CColourMatrix* out = set->R2L_GetColourMatrix(set->NewChangeId(), 0);
  ASSERT_NE(out, nullptr);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) EXPECT_NE(out->m[r][c], 9.0f);
  src->m_ints = {2, 3};
  out = set->R2L_GetColourMatrix(set->NewChangeId(), 0);
  EXPECT_FLOAT_EQ(out->m[2][3], 9);
}

TEST_F(Values, ColourSwatchDialogAnswersAndCancel) {
  auto* col = static_cast<CInstColour*>(Make(403));
  Sink* s = MakeSink(1);
  Link(col, 0, s, 0);
  qv::ClearColourAnswers();
  qv::ClearRecordedColourQuestions();
  CMouseMsg press(CMouseMsg::LeftDown, 2, 3, 8);
  col->OnPanelEvent(&press);  // empty queue: Cancel
  EXPECT_EQ(col->m_colour, 0xFF000000u);
  EXPECT_TRUE(s->events.empty());
  // The dialog's colours hold red in the low byte, the component's hold blue there, so 0x00332211
  // is stored as 0xFF112233 with full alpha added.
  qv::QueueColourAnswer(0x00332211u);
  col->OnPanelEvent(&press);
  EXPECT_EQ(col->m_colour, 0xFF112233u);
  EXPECT_EQ(s->events.size(), 1u);
  // The cancelled question is recorded too. The second one starts from 0, the unchanged black
  // without its alpha byte.
  ASSERT_EQ(qv::RecordedColourQuestions().size(), 2u);
  EXPECT_EQ(qv::RecordedColourQuestions()[1].initial, 0u);
  EXPECT_TRUE(col->PanelHitTest(1.25f, 2));
  EXPECT_FALSE(col->PanelHitTest(3.75f, 2));
}

TEST_F(Values, ColourSwitchRepeatedIdRules) {
  CInst* sw = Make(404);
  Source* src = MakeSource({ConnType::Colour, ConnType::Colour});
  src->m_colours = {0xFF0000FFu, 0xFF00FF00u};
  Link(src, 0, sw, 0);
  Link(src, 1, sw, 1);
  Sink* s = MakeSink(1);
  Link(sw, 0, s, 0);
  // One id is used for all three triggers. It passes once per input, so the same id on another
  // input still goes through, while its repeat on input 1 is dropped. The output shows the colour
  // of the input triggered last.
  const int id = sw->NewChangeId();
  sw->L2R_TriggerId(id, 0);
  sw->L2R_TriggerId(id, 1);
  EXPECT_EQ(s->events.size(), 2u);
  sw->L2R_TriggerId(id, 1);
  EXPECT_EQ(s->events.size(), 2u);
  EXPECT_EQ(*sw->R2L_GetColor(0, 0), 0xFF00FF00u);
}
