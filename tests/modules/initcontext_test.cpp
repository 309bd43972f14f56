// The data-initialisation context through the Selector, the Multiplexer and buses: a full
// initialisation reaches only what is selected; otherwise the rest is initialised too,
// with the context's envelope-registration flag cleared meanwhile and restored after.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "modules/bus.h"
#include "modules/instcustom.h"
#include "modules/multiplexer.h"
#include "modules/selector.h"
#include "platform/msgbox.h"
#include "wiring_stubs.h"

namespace {

// A stream source that notes each initialisation and the registration flag it saw.
struct InitProbe : wiringtest::Source {
  // The log is borrowed and shared by the probes of a test, so its order shows who was initialised
  // first.
  InitProbe(CInstCustom* parent, std::vector<std::pair<InitProbe*, int>>* log)
      : Source(parent, ConnType::Mono), m_log(log) {}
  void R2L_InitData(int, void* rec, int) override {
    // The flag is copied at the moment of the call because the caller restores it afterwards; -1
    // stands for a call without a record.
    m_log->push_back({this, rec ? static_cast<VoiceInitRecord*>(rec)->secondListEnabled : -1});
  }
  std::vector<std::pair<InitProbe*, int>>* m_log;
};

using Log = std::vector<std::pair<InitProbe*, int>>;

struct InitContext : ::testing::Test {
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    root.reset(NewRootModule(nullptr));
  }
  template <class T, class... A>
  T* Make(A... a) {
    // T must take its parent module first. The other arguments are passed by value, which is why
    // callers hand over a pointer to the log.
    auto* s = new T(root.get(), a...);
    root->Contents().AddComponent(s);
    return s;
  }
  std::unique_ptr<CInstCustom> root;
  // Declared after root, so it is destroyed first: a probe must not write to it while root is torn
  // down.
  Log log;
};

TEST_F(InitContext, SelectorInitialisesTheOthersQuietlyUnlessFull) {
  auto* sel = static_cast<CInstNSelIn*>(root->CreateChildByType(nullptr, root.get(), 137, 10, 2));
  root->Contents().AddComponent(sel);
  auto* index = Make<wiringtest::Source>(ConnType::Int);
  root->AddLink(index, sel, 0, 0);
  // Input 0 carries the index, so data input i sits on pin i + 1.
  sel->AdoptInputType(0);
  InitProbe* in[2];
  for (int i = 0; i < 2; ++i) {
    in[i] = Make<InitProbe>(&log);
    sel->GetInputToLink(i + 1);
    root->AddLink(in[i], sel, 0, i + 1);
    sel->AdoptInputType(i + 1);
  }
  ASSERT_EQ(sel->m_selectorType, ConnType::Mono);
  // The order in want matters: the selected input comes first with flag 1, then the other with 0.
  // Selected 1 without full gives in[1] with 1, then in[0] with 0.
  struct Row {
    int selected, full;
    Log want;
  } rows[] = {
      {0, 1, {{in[0], 1}}},
      {1, 1, {{in[1], 1}}},
      {0, 0, {{in[0], 1}, {in[1], 0}}},
      {1, 0, {{in[1], 1}, {in[0], 0}}},
  };
  for (const Row& r : rows) {
    log.clear();
    index->i = r.selected;
    VoiceInitRecord rec;
    rec.Reset();
    // Set after Reset so that the row's value stands; 1 asks for a full initialisation.
    rec.firstPass = r.full;
    // A new change id for each row keeps it from passing for a repeat of the one before.
    sel->R2L_InitData(sel->NewChangeId(), &rec, 0);
    EXPECT_EQ(log, r.want) << r.selected << " " << r.full;
    // The flag must be back at 1 even after a row that cleared it for the unselected input.
    EXPECT_EQ(rec.secondListEnabled, 1);
  }
}

TEST_F(InitContext, MultiplexerUnselectedOutputsInitialiseQuietlyUnlessFull) {
  auto* mux = static_cast<CInstMultiplexer*>(root->CreateChildByType(nullptr, root.get(), 149, 10, 2));
  root->Contents().AddComponent(mux);
  auto* index = Make<wiringtest::Source>(ConnType::Int);
  root->AddLink(index, mux, 0, 0);
  mux->AdoptInputType(0);
  for (int k = 0; k < 2; ++k) {
    auto* s = Make<wiringtest::TemplateSink>(ConnType::Mono);
    mux->GetOutputToLink(k);
    root->AddLink(mux, s, k, 0);
    mux->AdoptOutputType(k);
  }
  InitProbe* data = Make<InitProbe>(&log);
  root->AddLink(data, mux, 0, 1);
  mux->AdoptInputType(1);
  ASSERT_EQ(mux->m_type, ConnType::Mono);
  // The index stays at output 0 for the whole table; the rows vary which output asks.
  index->i = 0;
  // Asking through unselected output 1 reaches nothing in a full initialisation, and otherwise
  // reaches the data source with the flag cleared.
  struct Row {
    int output, full;
    Log want;
  } rows[] = {
      {0, 1, {{data, 1}}},
      {1, 1, {}},
      {0, 0, {{data, 1}}},
      {1, 0, {{data, 0}}},
  };
  for (const Row& r : rows) {
    log.clear();
    VoiceInitRecord rec;
    rec.Reset();
    rec.firstPass = r.full;
    mux->R2L_InitData(mux->NewChangeId(), &rec, r.output);
    EXPECT_EQ(log, r.want) << r.output << " " << r.full;
    EXPECT_EQ(rec.secondListEnabled, 1);
  }
}

TEST_F(InitContext, BusElementsAskedByNameKeepRegisteringEnvelopes) {
  auto* create = static_cast<CInstBusGroup*>(root->CreateChildByType(nullptr, root.get(), 134, 10, 2));
  root->Contents().AddComponent(create);
  auto* extract = static_cast<CInstBusEnd*>(root->CreateChildByType(nullptr, root.get(), 200, 30, 2));
  root->Contents().AddComponent(extract);
  auto* createNames = Make<wiringtest::Source>(ConnType::String);
  auto* extractNames = Make<wiringtest::Source>(ConnType::String);
  root->AddLink(createNames, create, 0, 0);
  root->AddLink(extractNames, extract, 0, 0);
  root->AddLink(create, extract, 0, 1);
  // Both name lists are set before the triggers, and the bus is triggered before the component
  // that extracts from it.
  createNames->s = "a,b,c";
  extractNames->s = "b";
  create->L2R_TriggerId(create->NewChangeId(), 0);
  extract->L2R_TriggerId(extract->NewChangeId(), 0);
  InitProbe* ch[3];
  for (int i = 0; i < 3; ++i) {
    ch[i] = Make<InitProbe>(&log);
    // Input 0 holds the names, so element i is on input i + 1: "b" is ch[1], on input 2.
    root->AddLink(ch[i], create, 0, i + 1);
    create->AdoptInputType(i + 1);
  }
  // A full initialisation asks for the extracted element only and marks it.
  VoiceInitRecord rec;
  rec.Reset();
  const int full = extract->NewChangeId();
  // The record carries the same id as the call, which identifies this full initialisation in the
  // passes that follow.
  rec.changeId = full;
  rec.firstPass = 1;
  extract->R2L_InitData(full, &rec, 0);
  EXPECT_EQ(log, (Log{{ch[1], 1}}));
  // A later pass of the same full initialisation asks for every element: the marked one
  // registers its envelopes, the others do not.
  log.clear();
  rec.firstPass = 0;
  // The record is reused without a Reset: it still holds the id of the full initialisation while
  // the call itself has a new one.
  extract->R2L_InitData(extract->NewChangeId(), &rec, 0);
  EXPECT_EQ(log, (Log{{ch[0], 0}, {ch[1], 1}, {ch[2], 0}}));
  EXPECT_EQ(rec.secondListEnabled, 1);
  // The marks went with that pass: now none registers.
  log.clear();
  // Same record and same kind of call as before, so the different result comes only from the marks
  // having been used up.
  extract->R2L_InitData(extract->NewChangeId(), &rec, 0);
  EXPECT_EQ(log, (Log{{ch[0], 0}, {ch[1], 0}, {ch[2], 0}}));
  EXPECT_EQ(rec.secondListEnabled, 1);
}

}  // namespace
