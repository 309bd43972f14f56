// The symbol library and the catalogue content.
#include "catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "catalogue/conntype.h"
#include "catalogue/entrytable.h"
#include "core/synth.h"
#include "platform/msgbox.h"

namespace {

// Checks the built symbol library against expected values written out here: which ids exist, their
// categories, tags and forms, and the pins and geometry of chosen entries. The fixture builds the
// library once for the whole suite, and the tests read that one shared copy through GetTypeSymbol.
// Two tests free and rebuild it, and both end with a normal build so that tests run after them
// find the usual entries. Message boxes are made headless and their record cleared before the
// build, so whatever is on record afterwards came from the build or later.
class CatalogueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qv::SetMessageBoxesHeadless(true);
    qv::ClearRecordedMessageBoxes();
    InitSymbolLibrary();
  }
};

// The ids in use: 1-380, 400-463, 467-541, 544-605, 608, 610, 611, 613, 618, 621, 640,
// 644-661, 1000-1030.
std::set<int> IdsInUse() {
  // Both ends of a range are included. The sizes add up to the 637 that IdSpace expects: 380 + 64
  // + 75 + 62 + 7 single ids + 18 + 31.
  std::set<int> ids;
  auto range = [&](int a, int b) { for (int i = a; i <= b; ++i) ids.insert(i); };
  range(1, 380), range(400, 463), range(467, 541), range(544, 605);
  for (int i : {608, 610, 611, 613, 618, 621, 640}) ids.insert(i);
  range(644, 661), range(1000, 1030);
  return ids;
}

TEST_F(CatalogueTest, BuildsWithoutMessagesAndTypeCount) {
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
  // The size of the id space, 0 to 1199, not the number of entries: ids without an entry count
  // too.
  EXPECT_EQ(GetTypeCount(), 1200);
  CSymbol* before = GetTypeSymbol(13);
  InitSymbolLibrary();  // a second call keeps everything
  // The same pointer shows that the second call did not rebuild, so symbols that callers hold stay
  // valid across it.
  EXPECT_EQ(GetTypeSymbol(13), before);
}

TEST_F(CatalogueTest, IdSpace) {
  std::set<int> ids = IdsInUse();
  EXPECT_EQ(ids.size(), 637u);
  for (int id = 0; id < 1200; ++id) {
    CSymbol* s = GetTypeSymbol(id);
    // Checks both directions: an id in the set must have a symbol, and one outside it, 0 included,
    // must have none.
    EXPECT_EQ(s != nullptr, ids.count(id) == 1) << id;
    if (s) { EXPECT_EQ(s->GetTypeId(), id); }
  }
  // Ids at the edges of the gaps, where a range that is one too long would show first.
  for (int id : {381, 399, 464, 466, 542, 543, 606, 662, 999, 1031, 1199}) EXPECT_EQ(GetTypeSymbol(id), nullptr);
  // Out-of-range ids must give null, also those that do not fit 16 bits: the low 16 bits of 65536
  // + 1200 are 1200, the first id past the end.
  for (int bad : {-1, 1200, 32767, 70000, -70000, 65536 + 1200}) EXPECT_EQ(GetTypeSymbol(bad), nullptr);
}

TEST_F(CatalogueTest, CategoriesAndTags) {
  std::map<std::string, int> cats;
  int untagged = 0;
  for (int id = 1; id < 1200; ++id) {
    CSymbol* s = GetTypeSymbol(id);
    if (!s) continue;
    std::string c = s->GetCategory();
    // An entry without a category is counted apart, so the map holds real category names only.
    if (c.empty()) ++untagged; else ++cats[c];
    EXPECT_NE(s->GetForm(), SymbolForm::Unset) << id;
  }
  std::map<std::string, int> expected = {
      {"Maths", 121}, {"Audio", 112}, {"GUI", 73},    {"External", 62}, {"Element", 55},
      {"DSP", 52},    {"Other", 38},  {"Imagery", 30}, {"System", 28},  {"Flow", 27},
      {"String", 18}, {"Edit", 5},    {"Array", 4},   {"Display", 2},   {"LFO", 2},
      {"Slider", 1},  {"Code", 1},    {"Delay", 1}};
  // Comparing whole maps also catches a category that is not listed. The expected counts add up to
  // 632, and with the 5 uncategorised entries that is all 637 ids, so moving an entry changes two
  // numbers here.
  EXPECT_EQ(cats, expected);
  EXPECT_EQ(untagged, 5);
  for (int id : {12, 14, 52, 68}) EXPECT_TRUE(GetTypeSymbol(id)->GetTags().empty()) << id;
  EXPECT_EQ(GetTypeSymbol(34)->GetTags(), std::vector<std::string>{"sup"});
  EXPECT_EQ(GetTypeSymbol(210)->GetCategory(), "System");
  EXPECT_EQ(GetTypeSymbol(211)->GetCategory(), "System");
  // An empty name is valid: these two entries exist and have none.
  EXPECT_EQ(GetTypeSymbol(438)->GetName(), "");
  EXPECT_EQ(GetTypeSymbol(441)->GetName(), "");
  int arrays = 0;
  for (int id = 1; id < 1200; ++id)
    if (GetTypeSymbol(id) && GetTypeSymbol(id)->GetName() == "Array") ++arrays;
  // Names are not unique: ten entries are called Array, while the category of that name holds
  // four. An entry has to be looked up by id.
  EXPECT_EQ(arrays, 10);
}

TEST_F(CatalogueTest, BuilderFormsCount) {
  std::map<SymbolForm, int> n;
  for (int id = 1; id < 1200; ++id)
    if (CSymbol* s = GetTypeSymbol(id)) ++n[s->GetForm()];
  // operator[] gives 0 for a form that no entry has, so a missing form fails as a wrong count.
  EXPECT_EQ(n[SymbolForm::Operator], 48);
  EXPECT_EQ(n[SymbolForm::NamedConverter], 35);
  // One more than the inputs: the 14 pairs listed in ModuleConnectorBoxesByType, and entry 419,
  // which has no input partner there.
  EXPECT_EQ(n[SymbolForm::ModuleOutput], 15);
  EXPECT_EQ(n[SymbolForm::ModuleInput], 14);
  EXPECT_EQ(n[SymbolForm::ValueBox], 7);
  EXPECT_EQ(n[SymbolForm::Converter], 10);
}

// Compares all pins of one side, in order; each tuple is type, label, help. The label and the help
// are separate fields, so a text in the wrong one fails.
void ExpectPins(const CSymbol* s, bool outputs, std::vector<std::tuple<int, std::string, std::string>> pins) {
  int n = outputs ? s->GetOutputCount() : s->GetInputCount();
  // Stops before an index could run past the shorter list. An ASSERT leaves only this helper, and
  // the calling test goes on.
  ASSERT_EQ(n, static_cast<int>(pins.size())) << s->GetTypeId();
  for (int i = 0; i < n; ++i) {
    // The cast gives both arms of the conditional the common base type, which holds the fields
    // compared below.
    const CSymbPin* p = outputs ? static_cast<const CSymbPin*>(s->GetOutput(i)) : s->GetInput(i);
    EXPECT_EQ(p->GetType(), std::get<0>(pins[i])) << s->GetTypeId() << " pin " << i;
    EXPECT_EQ(p->m_label, std::get<1>(pins[i])) << s->GetTypeId() << " pin " << i;
    EXPECT_EQ(p->m_help, std::get<2>(pins[i])) << s->GetTypeId() << " pin " << i;
  }
}

TEST_F(CatalogueTest, TellingRowsOfTheFirstRange) {
  const CSymbol* m = GetTypeSymbol(1);
  EXPECT_EQ(m->GetName(), "Module");
  EXPECT_EQ(m->GetForm(), SymbolForm::Drawn);
  EXPECT_EQ(m->GetTags(), (std::vector<std::string>{"rel", "high", "Element"}));
  EXPECT_DOUBLE_EQ(m->GetAreaX(), -1);
  EXPECT_DOUBLE_EQ(m->GetAreaY(), -2);
  EXPECT_DOUBLE_EQ(m->GetAreaWidth(), 9);
  EXPECT_DOUBLE_EQ(m->GetAreaHeight(), 4);
  ASSERT_EQ(m->GetElements().size(), 1u);
  // The cast gives null for another kind of element, and the ASSERT after it ends the test before
  // the pointer is used.
  auto* fr = dynamic_cast<CSymbFillRect*>(m->GetElements()[0].get());
  ASSERT_NE(fr, nullptr);
  EXPECT_EQ(fr->m_colour, SymbColour(128, 0, 0, 0));
  EXPECT_DOUBLE_EQ(fr->m_width, 7);
  EXPECT_DOUBLE_EQ(fr->m_height, 3);
  EXPECT_EQ(m->GetInputCount() + m->GetOutputCount(), 0);

  const CSymbol* x = GetTypeSymbol(6);
  EXPECT_EQ(x->GetName(), "XMidi");
  ASSERT_EQ(x->GetOutputCount(), 1);
  EXPECT_EQ(x->GetOutput(0)->GetType(), ConnType::Midi);
  EXPECT_DOUBLE_EQ(x->GetOutput(0)->m_x, 7);
  EXPECT_DOUBLE_EQ(x->GetOutput(0)->m_y, 1);
  auto* xt = dynamic_cast<CSymbText*>(x->GetElements().back().get());
  ASSERT_NE(xt, nullptr);
  EXPECT_EQ(xt->m_text, "XMIDI");
  EXPECT_EQ(xt->m_font, "Arial");
  EXPECT_DOUBLE_EQ(xt->m_size, 1);
  // Compared as floats: 0.2 has no exact binary form, so 0.2f and the double 0.2 differ.
  EXPECT_FLOAT_EQ(xt->m_x, 0.5f);
  EXPECT_FLOAT_EQ(xt->m_y, 0.2f);
  EXPECT_EQ(xt->m_background, SymbColour(255, 96, 0, 0));
  EXPECT_EQ(xt->m_textColour, SymbColour(255, 255, 255, 255));
  EXPECT_EQ(x->GetTags(), (std::vector<std::string>{"sup", "External"}));

  const CSymbol* mp = GetTypeSymbol(13);
  EXPECT_EQ(mp->GetName(), "M to P");
  // Four outputs make four rows, and 2 * 4 + 3 = 11.
  EXPECT_DOUBLE_EQ(mp->GetAreaHeight(), 11);
  ExpectPins(mp, false, {{ConnType::Midi, "MIDI", ""}});
  ExpectPins(mp, true, {{ConnType::Poly, "", "Frequency"}, {ConnType::Poly, "", "Pitch"},
                        {ConnType::Poly, "", "Vel"}, {ConnType::PolyBoolean, "", "Gate"}});
  // Poly's place in the connector table on the output side is 6; on the input side it is 5, as the
  // module box test shows.
  EXPECT_EQ(mp->GetOutput(0)->GetConnSymbolIndex(), 6);
  EXPECT_EQ(mp->GetTags(), (std::vector<std::string>{"rel", "low", "Audio"}));
  for (int id : {32, 33}) EXPECT_EQ(GetTypeSymbol(id)->GetTags(), (std::vector<std::string>{"rel", "low", "Audio"})) << id;

  const CSymbol* p8 = GetTypeSymbol(8);
  EXPECT_EQ(p8->GetForm(), SymbolForm::Converter);
  EXPECT_DOUBLE_EQ(p8->GetAreaHeight(), 4);
  ExpectPins(p8, true, {{ConnType::Mono, "", ""}, {ConnType::String, "", ""}});
  EXPECT_DOUBLE_EQ(p8->GetOutput(1)->m_x, 4);
  EXPECT_DOUBLE_EQ(p8->GetOutput(1)->m_y, 3);

  const CSymbol* mg = GetTypeSymbol(16);
  // Pins on rows 0 and 1: 2 * 0 + 3 = 3 and 2 * 1 + 3 = 5.
  EXPECT_DOUBLE_EQ(mg->GetInput(0)->m_y, 3);
  EXPECT_DOUBLE_EQ(mg->GetInput(1)->m_y, 5);
  EXPECT_EQ(mg->GetInput(0)->m_help, "View Input (opt)");

  EXPECT_EQ(GetTypeSymbol(22)->FindNamedArea("editArea")->m_height, 38);
  EXPECT_DOUBLE_EQ(GetTypeSymbol(22)->GetOutput(0)->m_x, 22);
  const CSymbol* ref = GetTypeSymbol(120);
  // This input lies above row 0, which is at y 3, yet still inside the one-row box of height 5.
  EXPECT_DOUBLE_EQ(ref->GetInput(0)->m_y, 1);
  EXPECT_DOUBLE_EQ(ref->GetInput(1)->m_y, 3);
  EXPECT_DOUBLE_EQ(ref->GetOutput(0)->m_x, 6);
  EXPECT_DOUBLE_EQ(ref->GetOutput(0)->m_y, 3);
  const CSymbol* sel = GetTypeSymbol(137);
  ExpectPins(sel, false, {{ConnType::Int, "", "Index"}, {ConnType::Template, "", ""}});
  // The height of two rows, one for each input: 2 * 2 + 3 = 7.
  EXPECT_DOUBLE_EQ(sel->GetAreaHeight(), 7);
  EXPECT_EQ(GetTypeSymbol(59)->GetForm(), SymbolForm::Operator);
  EXPECT_EQ(GetTypeSymbol(59)->GetName(), "Add");
  EXPECT_EQ(GetTypeSymbol(59)->GetInputCount(), 2);
  EXPECT_EQ(GetTypeSymbol(11)->GetForm(), SymbolForm::ValueBox);
  EXPECT_NE(GetTypeSymbol(118)->FindNamedArea("editArea"), nullptr);
}

TEST_F(CatalogueTest, ModuleConnectorBoxesByType) {
  // Each case is a connection type, the id of its module input box and the id of its module output
  // box.
  struct Case { int type, in, out; } cases[] = {
      {1, 2, 4}, {2, 3, 5}, {5, 23, 24}, {7, 60, 61}, {4, 73, 74}, {6, 75, 76}, {13, 80, 81},
      {8, 82, 83}, {3, 91, 92}, {9, 112, 113}, {16, 114, 115}, {19, 122, 123}, {21, 135, 136},
      {20, 138, 139}};
  for (const auto& c : cases) {
    const CSymbol* in = GetTypeSymbol(c.in);
    const CSymbol* out = GetTypeSymbol(c.out);
    ASSERT_TRUE(in && out);
    EXPECT_EQ(in->GetForm(), SymbolForm::ModuleInput);
    EXPECT_EQ(out->GetForm(), SymbolForm::ModuleOutput);
    ASSERT_EQ(in->GetOutputCount(), 1);
    ASSERT_EQ(out->GetInputCount(), 1);
    // The directions cross over: a module input box hands its value on inside the module, so its
    // pin is an output, and the output box has an input pin.
    EXPECT_EQ(in->GetOutput(0)->GetType(), c.type);
    EXPECT_EQ(out->GetInput(0)->GetType(), c.type);
    bool generic = c.type == ConnType::Template;
    // The Template box alone is tagged high and not sup; the boxes of fixed types are the other
    // way round.
    EXPECT_EQ(in->HasTag("high"), generic);
    EXPECT_EQ(in->HasTag("sup"), !generic);
    // The library's lookup by table index (Poly: input 5, output 6).
    int idx = ConnTypeToTableIndex(c.type);
    EXPECT_EQ(GetModuleInputSymbol(idx), in);
    // Poly is the one type whose two boxes sit at different indexes, which is why input 6 and
    // output 5 must be empty below.
    EXPECT_EQ(GetModuleOutputSymbol(c.type == 5 ? 6 : idx), out);
  }
  EXPECT_EQ(GetTypeSymbol(73)->GetName(), "MIDI");
  EXPECT_EQ(GetModuleInputSymbol(6), nullptr);
  EXPECT_EQ(GetModuleOutputSymbol(5), nullptr);
  EXPECT_EQ(GetModuleInputSymbol(11), nullptr);
  EXPECT_EQ(GetModuleOutputSymbol(11), nullptr);
  // An index outside the table, below or above, gives null like an empty place in it.
  EXPECT_EQ(GetModuleInputSymbol(-1), nullptr);
  EXPECT_EQ(GetModuleInputSymbol(99), nullptr);
  EXPECT_EQ(GetTypeSymbol(419)->GetForm(), SymbolForm::ModuleOutput);
}

TEST_F(CatalogueTest, TellingRowsOfTheLaterRanges) {
  const CSymbol* u = GetTypeSymbol(206);
  // An ASSERT, because reading the first input's types means nothing for the rest if the entry is
  // wrong.
  ASSERT_EQ(u->GetInput(0)->m_acceptedTypes, std::vector<int>{ConnType::Mono4});
  EXPECT_EQ(u->GetOutputCount(), 4);
  const CSymbol* p = GetTypeSymbol(604);
  EXPECT_EQ(p->GetInputCount(), 17);
  EXPECT_EQ(p->GetOutputCount(), 26);
  EXPECT_EQ(p->GetOutput(25)->m_label, "Pellix");
  // The longer side sets the rows: 26 outputs against 17 inputs give 2 * 26 + 3 = 55.
  EXPECT_DOUBLE_EQ(p->GetAreaHeight(), 55);
  const CSymbol* w = GetTypeSymbol(584);
  EXPECT_EQ(w->GetOutputCount(), 13);
  EXPECT_EQ(w->GetOutput(12)->m_help, "Y position of dot4 (0-1)");
  const CSymbol* ai = GetTypeSymbol(500);
  // Outputs stand at the inner width, here 8, and the second one on row 1, at y 5.
  EXPECT_DOUBLE_EQ(ai->GetOutput(1)->m_x, 8);
  EXPECT_DOUBLE_EQ(ai->GetOutput(1)->m_y, 5);
  EXPECT_EQ(GetTypeSymbol(406)->GetAreaWidth(), 10);
  const CSymbol* l = GetTypeSymbol(402);
  // Not a standard box's area, which starts at x -1.
  EXPECT_DOUBLE_EQ(l->GetAreaX(), 0);
  EXPECT_DOUBLE_EQ(l->GetOutput(0)->m_x, 7);
  EXPECT_EQ(GetTypeSymbol(453)->GetOutputCount(), 0);
  EXPECT_EQ(GetTypeSymbol(453)->GetTags(), (std::vector<std::string>{"low", "Audio"}));
  EXPECT_EQ(GetTypeSymbol(321)->GetOutput(0)->GetType(), ConnType::StreamBoolean);
  EXPECT_EQ(GetTypeSymbol(1014)->GetName(), "LabJackU3-LV");
}

// A standard box of n rows and inner width w has the area (-1, 0, w + 2, 2n + 3); its row i
// holds that row's pins at y 2i + 3, inside the box.
TEST_F(CatalogueTest, StandardBoxAreasHoldTheirRows) {
  // rows is the larger of the two pin counts in the cases whose pins are checked above: {604, 26,
  // 9} must give an area 11 wide and 55 high.
  struct Case { int id, rows, width; } cases[] = {
      {13, 4, 6},  {16, 5, 5},  {18, 5, 5},  {27, 3, 6},  {28, 5, 6},  {120, 1, 6}, {140, 2, 10},
      {150, 2, 6}, {152, 2, 6}, {161, 2, 6}, {180, 1, 6}, {189, 9, 6}, {206, 4, 4}, {210, 3, 5},
      {211, 3, 5}, {243, 4, 5}, {336, 7, 5}, {340, 5, 7}, {365, 7, 6}, {366, 7, 6}, {427, 8, 5},
      {428, 3, 6}, {453, 1, 6}, {467, 1, 6}, {469, 2, 6}, {486, 6, 6}, {500, 2, 8}, {526, 1, 7},
      {581, 9, 10}, {584, 13, 8}, {586, 13, 10}, {596, 6, 9}, {604, 26, 9}, {1005, 6, 12},
      {1019, 9, 7},
      // Three inputs and three outputs; two outputs (widths as built).
      {145, 3, 6}, {545, 2, 8}};
  for (const Case& c : cases) {
    const CSymbol* s = GetTypeSymbol(c.id);
    ASSERT_NE(s, nullptr) << c.id;
    EXPECT_EQ(s->GetForm(), SymbolForm::StandardBox) << c.id;
    EXPECT_DOUBLE_EQ(s->GetAreaX(), -1) << c.id;
    EXPECT_DOUBLE_EQ(s->GetAreaY(), 0) << c.id;
    EXPECT_DOUBLE_EQ(s->GetAreaWidth(), c.width + 2) << c.id;
    EXPECT_DOUBLE_EQ(s->GetAreaHeight(), 2 * c.rows + 3) << c.id;
  }
  // Every standard box's pins lie on its rows, none below the box (but the device selectors
  // ASIO In, DS Out and DS In: the component draws its own list and places its pins beside it).
  for (int id = 1; id < 1200; ++id) {
    const CSymbol* s = GetTypeSymbol(id);
    if (!s || s->GetForm() != SymbolForm::StandardBox || id == 158 || id == 169 || id == 552) continue;
    const double height = s->GetAreaHeight();
    // The bounds are strict: a pin exactly on the top or bottom edge fails as well.
    for (int i = 0; i < s->GetInputCount(); ++i)
      EXPECT_TRUE(s->GetInput(i)->m_y > 0 && s->GetInput(i)->m_y < height)
          << id << " input " << i << " at y " << s->GetInput(i)->m_y << " in a box " << height << " high";
    for (int i = 0; i < s->GetOutputCount(); ++i)
      EXPECT_TRUE(s->GetOutput(i)->m_y > 0 && s->GetOutput(i)->m_y < height)
          << id << " output " << i << " at y " << s->GetOutput(i)->m_y << " in a box " << height << " high";
  }
}

TEST_F(CatalogueTest, AwaitingPinsListIsCountable) {
  const auto& awaiting = catalogue::EntriesAwaitingPins();
  std::set<int> ids = IdsInUse();
  for (int id : awaiting) EXPECT_TRUE(ids.count(id)) << id;
  // The list must be in ascending order, so a new id goes in at its place and not at the end.
  EXPECT_TRUE(std::is_sorted(awaiting.begin(), awaiting.end()));
  // An entry off the list has its pins; every builder form is complete.
  for (int id : ids) {
    const CSymbol* s = GetTypeSymbol(id);
    // Only standard boxes and drawn symbols may still wait for pins; an entry of any other form on
    // the list fails.
    if (s->GetForm() != SymbolForm::StandardBox && s->GetForm() != SymbolForm::Drawn) {
      EXPECT_FALSE(catalogue::IsAwaitingPins(id)) << id;
    }
  }
  // Prints the progress only; the number is not checked, so the list may shrink without a change
  // here.
  std::printf("catalogue entries awaiting their pins: %zu of %zu\n", awaiting.size(), ids.size());
}

TEST_F(CatalogueTest, PartnerHostModeEntries) {
  // InitSymbolLibrary keeps a library that is already built, so without this call the flag would
  // have no effect.
  FreeSymbolLibrary();
  RunningModeFlags::partnerHost = 1;
  InitSymbolLibrary();
  // The flag matters while the library is being built. Cleared at once, it cannot reach the
  // rebuild further down, and the entries built with it stay for the checks that follow.
  RunningModeFlags::partnerHost = 0;
  EXPECT_EQ(GetTypeSymbol(180)->GetCategory(), "External");
  EXPECT_EQ(GetTypeSymbol(536)->GetCategory(), "Preset");
  const CSymbol* ppq = GetTypeSymbol(467);
  ASSERT_EQ(ppq->GetOutputCount(), 2);
  EXPECT_EQ(ppq->GetOutput(1)->GetType(), ConnType::Float);
  EXPECT_EQ(GetTypeSymbol(469)->GetOutput(0)->m_label, "Bar");
  EXPECT_EQ(GetTypeSymbol(495)->GetOutputCount(), 3);
  EXPECT_EQ(GetTypeSymbol(495)->GetOutput(2)->m_help, "Number of pulses per quarter");
  // Back to the normal entries, which the other tests expect; the checks after it show that
  // nothing of the partner build remains, such as the second output of 467.
  FreeSymbolLibrary();
  InitSymbolLibrary();
  EXPECT_EQ(GetTypeSymbol(180)->GetCategory(), "Audio");
  EXPECT_EQ(GetTypeSymbol(467)->GetOutputCount(), 1);
  EXPECT_EQ(GetTypeSymbol(469)->GetOutput(0)->m_help, "Numerator");
}

TEST_F(CatalogueTest, FreeAndRebuild) {
  FreeSymbolLibrary();
  EXPECT_EQ(GetTypeCount(), 0);
  // With the library freed, a lookup must still answer null for every id, and so must the
  // connector lookup.
  for (int id = 0; id < 1200; ++id) ASSERT_EQ(GetTypeSymbol(id), nullptr);
  EXPECT_EQ(GetConnectorSymbol(1), nullptr);
  // The fixture builds only once per suite, so the library has to be put back here for the tests
  // that follow.
  InitSymbolLibrary();
  EXPECT_EQ(GetTypeCount(), 1200);
  EXPECT_NE(GetTypeSymbol(1), nullptr);
}

}  // namespace
