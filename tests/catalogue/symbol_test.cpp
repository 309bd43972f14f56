// Symbols, pins and the symbol builders (data side).
#include "catalogue/symbol.h"

#include <gtest/gtest.h>

#include "catalogue/builders.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "platform/msgbox.h"

namespace {

// Checks the data side of symbols without drawing: the pins, elements, areas and messages that
// CSymbol and the builder functions leave behind. Each test fills its own CSymbol, or takes one
// from a builder, and reads the result back through getters and public fields. The symbol library
// and the recorded message boxes are shared by the whole process, so the fixture prepares both
// again before each test.
class SymbolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Headless mode comes first so that a message raised while the library is set up is recorded
    // instead of shown.
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    // Cleared last, so that a test which counts boxes sees only those it caused itself.
    qv::ClearRecordedMessageBoxes();
  }
};

TEST_F(SymbolTest, PinTemplatesAndConnectorOffsets) {
  CSymbol s;
  s.SetTypeId(900);
  CSymbInput* in = s.AddInput(ConnType::Float, 0, 3, "help");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->GetType(), 2);
  EXPECT_EQ(in->GetConnSymbolIndex(), 2);
  EXPECT_EQ(in->m_help, "help");
  s.AddOutput(ConnType::Mono, 4.9f, 3.0f, "");
  int16_t ix, iy;
  s.GetInputOffset(0, 0, 0, ix, iy);
  EXPECT_EQ(ix, 0);
  EXPECT_EQ(iy, 3);
  uint8_t ox, oy;
  s.GetOutputOffset(0, 0, 0, ox, oy);
  // 4.9 becomes 4 here, where rounding would give 5.
  EXPECT_EQ(ox, 4);  // truncated toward zero
  EXPECT_EQ(oy, 3);
  // Poly: input template uses index 5, output 6; Mono both 7.
  EXPECT_EQ(GetInputPinTemplate(ConnType::Poly)->GetConnSymbolIndex(), 5);
  EXPECT_EQ(GetOutputPinTemplate(ConnType::Poly)->GetConnSymbolIndex(), 6);
  EXPECT_EQ(GetInputPinTemplate(ConnType::Mono)->GetConnSymbolIndex(), 7);
  EXPECT_EQ(GetOutputPinTemplate(ConnType::Mono)->GetConnSymbolIndex(), 7);
  // Type 0, type 51 and a negative type all answer null, so a caller has to test the result before
  // using the template.
  EXPECT_EQ(GetInputPinTemplate(0), nullptr);
  EXPECT_EQ(GetOutputPinTemplate(51), nullptr);
  EXPECT_EQ(GetOutputPinTemplate(-3), nullptr);
}

// A type without a template gives a null pin, leaves the pin counts at 0 and records one message
// naming the type and the symbol id. The wording differs between inputs and outputs, and the order
// of the boxes follows the order of the calls.
TEST_F(SymbolTest, MissingTemplateMessages) {
  CSymbol s;
  s.SetTypeId(7);
  EXPECT_EQ(s.AddInput(0, 0, 1, ""), nullptr);
  EXPECT_EQ(s.AddOutput(0, 4, 1, ""), nullptr);
  EXPECT_EQ(s.GetInputCount(), 0);
  EXPECT_EQ(s.GetOutputCount(), 0);
  auto boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Error trying to find input symbol 0 for symbol 7");
  EXPECT_EQ(boxes[1].text, "Symbol 7: output symbol 0 not found");
  // The low four bits of the flags hold the button set; the mask drops the icon and other bits
  // before comparing.
  EXPECT_EQ(boxes[0].flags & 0xF, qv::MB_OK);
}

TEST_F(SymbolTest, QueriesAreExact) {
  CSymbol s;
  s.AddTag("sup");
  s.AddTag("Maths");
  EXPECT_TRUE(s.HasTag("sup"));
  EXPECT_FALSE(s.HasTag("Sup"));
  // The category is the second tag added here, not the first.
  EXPECT_EQ(s.GetCategory(), "Maths");
  CSymbol poly;
  poly.AddOutput(ConnType::Poly, 4, 1, "");
  // A Poly output answers to both 5 and 6, while the Poly input below answers to 5 alone, so
  // asking for 6 tells the two directions apart.
  EXPECT_TRUE(poly.HasConnectorOfType(5));
  EXPECT_TRUE(poly.HasConnectorOfType(6));
  CSymbol polyIn;
  polyIn.AddInput(ConnType::Poly, 0, 1, "");
  EXPECT_TRUE(polyIn.HasConnectorOfType(5));
  EXPECT_FALSE(polyIn.HasConnectorOfType(6));
  // The builders return a raw pointer that the caller owns, hence the unique_ptr.
  std::unique_ptr<CSymbol> v(BuildValueBoxSymbol(11, "Float", 2, 2));
  ASSERT_NE(v->FindNamedArea("editArea"), nullptr);
  EXPECT_EQ(v->FindNamedArea("EditArea"), nullptr);
  CSymbol box;
  AddStandardBox(2, &box, 6, "Counter");
  EXPECT_EQ(box.FindNamedArea("editArea"), nullptr);
}

TEST_F(SymbolTest, StandardBoxGeometry) {
  CSymbol s;
  AddStandardBox(2, &s, 6, "Counter");
  EXPECT_EQ(s.GetName(), "Counter");
  EXPECT_DOUBLE_EQ(s.GetAreaX(), -1);
  EXPECT_DOUBLE_EQ(s.GetAreaY(), 0);
  // The area reaches one square beyond the body on both sides: body width 6, area from -1 to 7,
  // width 8.
  EXPECT_DOUBLE_EQ(s.GetAreaWidth(), 8);
  // Height is 3 plus 2 for each pin row: two rows give 7, and the box with no rows at the end of
  // this test gives 3.
  EXPECT_DOUBLE_EQ(s.GetAreaHeight(), 7);
  EXPECT_DOUBLE_EQ(s.m_textOffsetY, -1.7);
  // The order matters because elements are painted in sequence: the white strip has to come after
  // the grey body that covers the same squares, and the title after the strip.
  ASSERT_EQ(s.GetElements().size(), 3u);
  auto* body = dynamic_cast<CSymbRoundRect*>(s.GetElements()[0].get());
  auto* strip = dynamic_cast<CSymbRoundRect*>(s.GetElements()[1].get());
  auto* title = dynamic_cast<CSymbText*>(s.GetElements()[2].get());
  ASSERT_TRUE(body && strip && title);
  EXPECT_EQ(body->m_colour, SymbColour(255, 96, 96, 96));
  EXPECT_DOUBLE_EQ(body->m_width, 6);
  EXPECT_DOUBLE_EQ(body->m_height, 7);
  EXPECT_DOUBLE_EQ(strip->m_height, 1.5);
  EXPECT_EQ(strip->m_colour, SymbColour(255, 255, 255, 255));
  EXPECT_EQ(title->m_text, "Counter");
  // The title is inset by half a square at each end: it runs from 0.5 to 5.5 in a body 6 wide.
  EXPECT_FLOAT_EQ(title->m_x, 0.5f);
  EXPECT_FLOAT_EQ(title->m_width, 5);
  EXPECT_TRUE(title->m_centred && title->m_roundedRight);
  AddInputPin(&s, 0, 2, 4, "", "");
  AddInputPin(&s, 1, 2, 4, "in", "");
  AddOutputPin(&s, 0, 2, 4, "", "");
  // Pins sit at 3 + 2 * index, so index 0 is at 3 and index 1 at 5, matching the 2 squares per row
  // in the height.
  EXPECT_DOUBLE_EQ(s.GetInput(0)->m_y, 3);
  EXPECT_DOUBLE_EQ(s.GetInput(1)->m_y, 5);
  // The output's x is the area width minus 2, here 8 - 2 = 6, the right edge of the body.
  EXPECT_DOUBLE_EQ(s.GetOutput(0)->m_x, 6);
  EXPECT_DOUBLE_EQ(s.GetOutput(0)->m_y, 3);
  EXPECT_EQ(s.GetElements().size(), 4u);  // only the labelled pin added a text
  CSymbol zero;
  AddStandardBox(0, &zero, 4, "Z");
  EXPECT_DOUBLE_EQ(zero.GetAreaHeight(), 3);
}

// A label and its pin are separate: type 0 adds a label without a pin, and a label width of 0 adds
// a pin without a label. Type 0 raises no message here, unlike a direct AddOutput with type 0.
TEST_F(SymbolTest, OutputPinLabels) {
  CSymbol s;
  AddStandardBox(1, &s, 6, "X");
  size_t n = s.GetElements().size();
  EXPECT_EQ(AddOutputPin(&s, 0, 0, 4, "faint", ""), nullptr);
  EXPECT_EQ(s.GetOutputCount(), 0);
  ASSERT_EQ(s.GetElements().size(), n + 1);
  auto* t = dynamic_cast<CSymbText*>(s.GetElements().back().get());
  ASSERT_NE(t, nullptr);
  // A label without a pin gets a half transparent background, alpha 128.
  EXPECT_EQ(t->m_background.a, 128);
  EXPECT_FALSE(t->m_roundedRight);
  // The label is placed back from the pin: pin x 8 - 2 = 6, less a gap of 0.7, less the label
  // width 4, which gives 1.3.
  EXPECT_FLOAT_EQ(t->m_x, 8 - 2 - 0.7f - 4);
  AddOutputPin(&s, 0, 2, 0, "nolabel", "");
  EXPECT_EQ(s.GetElements().size(), n + 1);
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
}

TEST_F(SymbolTest, WholeSymbolBuilders) {
  std::unique_ptr<CSymbol> b(BuildValueBoxSymbol(406, "Boolean", 15, 15));
  EXPECT_DOUBLE_EQ(b->GetAreaWidth(), 10);
  // Value boxes follow the same rule as the standard box, output x = area width - 2: 10 gives 8
  // here and 14 gives 12 below.
  EXPECT_DOUBLE_EQ(b->GetOutput(0)->m_x, 8);
  std::unique_ptr<CSymbol> f(BuildValueBoxSymbol(11, "Float", 2, 2));
  EXPECT_DOUBLE_EQ(f->GetAreaWidth(), 14);
  EXPECT_DOUBLE_EQ(f->GetOutput(0)->m_x, 12);
  EXPECT_EQ(f->FindNamedArea("editArea")->m_width, 10);
  EXPECT_FLOAT_EQ(f->FindNamedArea("editArea")->m_value, 255.0f);
  std::unique_ptr<CSymbol> op(BuildOperatorSymbol(1, CQFloat(255, 0, 96, 0), CQFloat(255, 255, 255, 255),
                                                  "Foo", 2, 2));
  // An operator symbol keeps its name empty; the caption exists only as its last text element.
  EXPECT_EQ(op->GetName(), "");
  auto* txt = dynamic_cast<CSymbText*>(op->GetElements().back().get());
  ASSERT_NE(txt, nullptr);
  EXPECT_EQ(txt->m_text, "Foo");
  std::unique_ptr<CSymbol> g(BuildModuleInputSymbol(1, "G", ConnType::Graph));
  // A Graph module input has no elements to draw, yet it still carries its output pin.
  EXPECT_TRUE(g->GetElements().empty());
  ASSERT_EQ(g->GetOutputCount(), 1);
  EXPECT_DOUBLE_EQ(g->GetOutput(0)->m_x, 7);
  EXPECT_DOUBLE_EQ(g->GetOutput(0)->m_y, 1);
  std::unique_ptr<CSymbol> mo(BuildModuleOutputSymbol(5, "Float", ConnType::Float));
  EXPECT_DOUBLE_EQ(mo->GetAreaX(), -1);
  EXPECT_EQ(mo->GetInputCount(), 1);
  EXPECT_DOUBLE_EQ(mo->m_textOffsetY, -2);
}

// Bounds are whole squares, and the fraction is cut off after position and size are added: 1.5 + 2
// = 3.5 gives right 3. A negative height is added as it is, so bottom is 2.5 - 1 = 1.5, cut to 1,
// which lies above the line's start.
TEST_F(SymbolTest, ElementBounds) {
  CSymbLine l(1.5, 2.5, 2, -1, 0.2, {});
  EXPECT_EQ(l.GetLeft(), 1);
  EXPECT_EQ(l.GetRight(), 3);
  EXPECT_EQ(l.GetBottom(), 1);
  CSymbRoundRect r(0, 0, 4, 4, {});
  // Round rectangles report an inverted range, left 1000 and right -1000, so they do not widen a
  // minimum or maximum taken over ordinary coordinates.
  EXPECT_EQ(r.GetLeft(), 1000);
  EXPECT_EQ(r.GetRight(), -1000);
  CSymbText t("a", "Arial", 1, 0.5, 1.5, 3, 2, {}, {}, true, true);
  EXPECT_EQ(t.GetLeft(), 0);
  EXPECT_EQ(t.GetTop(), 1);
  // A text element has a real left and top but the -1000 placeholder as its right.
  EXPECT_EQ(t.GetRight(), -1000);
  CSymbFillRect f(1, 2, 3.5, 4, {}, 1);
  EXPECT_EQ(f.GetRight(), 4);
  EXPECT_EQ(f.GetBottom(), 6);
}

}  // namespace
