// The Measurement Computing USB-1208FS component against the stand-in Universal Library:
// I/O texts and pin types, ranges in differential mode, DACs, digital writes, the counter
// reset, status texts, and the library missing (status 1 "NOBOARD", one message, no call).
#include "components/devices/device_bench.h"
#include "core/ticker100.h"
#include "platform/draw/graphics.h"
#include "platform/draw/image.h"

namespace {

using devlib::Family;

class McDaq : public devtest::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    lib = Load(Family::MCC, QV_STANDIN_CBW);
  }
  CInst* Make() {
    CInst* c = Add(1025);
    io = SourceTo(c, 1, ConnType::String);
    return c;
  }
  void Set(CInst* c, const std::string& text) {
    io->s = text;
    c->L2R_TriggerId(c->NewChangeId(), 2);
  }
  devtest::StandIn lib;
  devtest::Source* io = nullptr;
};

TEST_F(McDaq, IoTextsRetypePinsOnlyWhenChanged) {
  CInst* c = Make();
  c->Init();  // the empty text: nothing changes, nothing configured
  EXPECT_TRUE(lib.Lines("cbDConfigPort").empty());
  EXPECT_EQ(c->Input(13)->GetType(), 50);
  EXPECT_EQ(c->Output(17)->GetType(), ConnType::Boolean);
  Set(c, "AI, BO");
  EXPECT_EQ(lib.Lines("cbDConfigPort"), std::vector<std::string>{"cbDConfigPort(0,11,1)"});
  for (int b = 8; b < 16; ++b) {
    EXPECT_EQ(c->Input(5 + b)->GetType(), ConnType::Boolean) << b;
    EXPECT_EQ(c->Output(9 + b)->GetType(), 50) << b;
  }
  EXPECT_EQ(c->Input(5)->GetType(), 50);
  lib.Clear();
  Set(c, "AI, BO");
  EXPECT_TRUE(lib.Lines("cbDConfigPort").empty());
  // Differential with a range for pair 2: AIN4 read with code 0, AIN5 marked unused.
  Set(c, "D, R2-BIP5VOLTS, R9-BIP1VOLTS, RX-BIP20VOLTS");
  EXPECT_EQ(lib.Lines("cbSetConfig"), std::vector<std::string>{"cbSetConfig(2,0,0,7,4)"});
  EXPECT_EQ(c->Output(1 + 5)->GetType(), 49);
  EXPECT_EQ(c->Output(1 + 4)->GetType(), ConnType::Float);
  lib.Clear();
  lib.SetValue(1, "ain2", 250);
  dynamic_cast<CInstTicker100*>(c)->OnTick();
  EXPECT_EQ(lib.Lines("cbAIn"), (std::vector<std::string>{"cbAIn(0,0,15)", "cbAIn(0,1,1)", "cbAIn(0,2,0)",
                                                          "cbAIn(0,3,1)"}));  // "RX": channel 0
  EXPECT_FLOAT_EQ(c->R2L_GetFloat(0, 1 + 4), 2.5f);
  EXPECT_FLOAT_EQ(c->R2L_GetFloat(0, 1 + 5), 0.0f);
  // Back to single-ended: every range 1.
  Set(c, "");
  lib.Clear();
  dynamic_cast<CInstTicker100*>(c)->OnTick();
  EXPECT_EQ(lib.Lines("cbAIn").size(), 8u);
  for (const std::string& l : lib.Lines("cbAIn")) EXPECT_EQ(l.substr(l.size() - 3), ",1)") << l;
}

TEST_F(McDaq, OutputsCounterAndStatus) {
  CInst* c = Make();
  devtest::Source* da0 = SourceTo(c, 3, ConnType::Int);
  devtest::Source* bit2 = SourceTo(c, 5 + 2, ConnType::Boolean);
  devtest::Source* board = SourceTo(c, 0, ConnType::Int);
  board->i = 3;
  c->L2R_TriggerId(c->NewChangeId(), 0);
  da0->i = 5000;
  c->L2R_TriggerId(c->NewChangeId(), 3);
  da0->i = -3;
  c->L2R_TriggerId(c->NewChangeId(), 3);
  EXPECT_EQ(lib.Lines("cbAOut"), (std::vector<std::string>{"cbAOut(3,0,114,4095)", "cbAOut(3,0,114,0)"}));
  bit2->b = true;
  c->L2R_TriggerId(c->NewChangeId(), 7);  // port A is an input: ignored
  Set(c, "AO");
  c->L2R_TriggerId(c->NewChangeId(), 7);
  EXPECT_EQ(lib.Lines("cbDBitOut"), std::vector<std::string>{"cbDBitOut(3,10,2,1)"});
  devtest::Sink* ctr = SinkFrom(c, 25);
  devtest::Sink* state = SinkFrom(c, 0);
  auto* t = dynamic_cast<CInstTicker100*>(c);
  lib.SetValue(1, "ctr", 70000);  // 16 bits kept
  lib.SetValue(1, "port11", 0x81);
  t->OnTick();
  EXPECT_EQ(c->R2L_GetInt(0, 25), 70000 & 0xFFFF);
  EXPECT_TRUE(c->R2L_GetBoolean(0, 9 + 8));
  EXPECT_TRUE(c->R2L_GetBoolean(0, 9 + 15));
  EXPECT_EQ(ctr->count, 1);
  c->L2R_TriggerId(c->NewChangeId(), 21);
  lib.Clear();
  t->OnTick();
  EXPECT_EQ(lib.Lines("cbCLoad"), std::vector<std::string>{"cbCLoad(3,1,0)"});
  EXPECT_TRUE(lib.Lines("cbCIn").empty());
  EXPECT_EQ(c->R2L_GetInt(0, 25), 0);
  EXPECT_EQ(ctr->count, 2);
  struct Case {
    int status;
    const char* text;
  };
  for (const Case& k : {Case{0, "OK"}, Case{1, "NOBOARD"}, Case{12, "ERROR (12)"}}) {
    lib.SetValue(1, "status", k.status);
    t->OnTick();
    t->OnTick();  // the status is sent at the tick after the poll that found it
    EXPECT_EQ(c->R2L_GetString(0, 0), k.text);
    EXPECT_EQ(c->R2L_GetInt(0, 0), k.status);
  }
  EXPECT_EQ(state->count, 2);
}

// The component's overlay drawn into a fresh bitmap.
std::vector<uint32_t> Overlay(CInst* c) {
  qv::Bitmap bmp(160, 560, qv::PixelFormat32bppARGB);
  {
    qv::Graphics g(&bmp);
    c->DrawOverlay(&g, 0, 0, 10.0f);
  }
  std::vector<uint32_t> px;
  for (int y = 0; y < 560; ++y)
    for (int x = 0; x < 160; ++x) {
      qv::Color k;
      bmp.GetPixel(x, y, &k);
      px.push_back(k.GetValue());
    }
  return px;
}

TEST_F(McDaq, MissingLibraryMeansNoBoardAndNoCall) {
  CInst* withLibrary = Make();
  Set(withLibrary, "AO, BO, D");
  const std::vector<uint32_t> drawn = Overlay(withLibrary);
  devlib::ResetForTests();
  devlib::ForceMissing(Family::MCC, true);
  qv::ClearRecordedMessageBoxes();
  CInst* c = Make();
  lib.Clear();
  auto* t = dynamic_cast<CInstTicker100*>(c);
  t->OnTick();
  t->OnTick();
  Set(c, "AO, BO, D");
  EXPECT_EQ(c->R2L_GetString(0, 0), "NOBOARD");
  EXPECT_EQ(Boxes(),
            std::vector<std::string>{devlib::MissingMessage(devlib::Family::MCC)});
  EXPECT_TRUE(lib.Lines().empty());
  // The configuration is kept all the same: pins typed (and the overlay drawn from the same
  // directions and mode) as with the library.
  for (int b = 0; b < 16; ++b) {
    EXPECT_EQ(c->Input(5 + b)->GetType(), ConnType::Boolean) << b;
    EXPECT_EQ(c->Output(9 + b)->GetType(), 50) << b;
  }
  for (int ch = 0; ch < 8; ++ch) EXPECT_EQ(c->Output(1 + ch)->GetType(), ch & 1 ? 49 : ConnType::Float) << ch;
  EXPECT_TRUE(Overlay(c) == drawn);
}

}  // namespace
