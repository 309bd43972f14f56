// The Phidgets output and identification boards against the stand-in library: analog
// voltages, LED levels, LCD rows and positions, RFID tags, IR codes with their descriptions
// (repeat counts, 26 repeat values, a toggle mask without zero byte, bad texts).
#include "components/devices/device_bench.h"

namespace {

using devlib::Family;

// A new object is made for each test, and SetUp loads the library the boards of that test will
// call.
class Outputs : public devtest::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    lib = Load(Family::Phidgets, QV_STANDIN_PHIDGET21);
  }
  int Attached(CInst* c, int deviceId) {
    c->L2R_TriggerId(c->NewChangeId(), 0);
    // The count serves as the handle number only while this board is the last one started, so it
    // is read at once.
    const int h = lib.Handles();
    lib.SetValue(h, "DeviceID", deviceId);
    lib.Get<void (*)(int, int)>("qvs_fire_attach")(h, 0);
    Drain();
    EXPECT_TRUE(c->R2L_GetBoolean(0, 0));
    lib.Clear();
    return h;
  }
  devtest::StandIn lib;
};

TEST_F(Outputs, AnalogVoltagesAndLedLevels) {
  CInst* a = Add(1029);
  devtest::Source* volts = SourceTo(a, 5, ConnType::Float);  // output 1
  const int h = Attached(a, 55);
  // Voltages are limited to -10 to 10: 12.5 is written as 10 and -11 as -10, while 2.5 passes
  // unchanged. The expected values are texts because they are compared with the logged call.
  for (auto [v, want] : std::vector<std::pair<float, std::string>>{{12.5f, "10"}, {-11, "-10"}, {2.5f, "2.5"}}) {
    lib.Clear();
    volts->f = v;
    a->L2R_TriggerId(a->NewChangeId(), 5);
    EXPECT_EQ(lib.Lines("setVoltage"), std::vector<std::string>{"setVoltage(h" + std::to_string(h) + ",1," + want + ")"});
  }
  CInst* led = Add(576);
  devtest::Source* lum = SourceTo(led, 3, ConnType::Int);
  devtest::Source* voltage = SourceTo(led, 4, ConnType::Int);
  // Attached also clears the log, so the analog board's setVoltage lines cannot mix with the LED
  // board's call of the same name.
  const int hl = Attached(led, 76);
  EXPECT_EQ(led->R2L_GetInt(0, 1), 64);
  lum->i = 150;
  led->L2R_TriggerId(led->NewChangeId(), 3);
  // The level is limited before it is stored: 150 reads back as 100, the same value the library
  // receives.
  EXPECT_EQ(led->R2L_GetInt(0, 2), 100);
  voltage->i = 7;
  led->L2R_TriggerId(led->NewChangeId(), 4);
  // The log is not cleared between the two triggers; asking for lines by name keeps the two calls
  // apart.
  EXPECT_EQ(lib.Lines("setDiscreteLED"), std::vector<std::string>{"setDiscreteLED(h" + std::to_string(hl) + ",0,100)"});
  EXPECT_EQ(lib.Lines("setVoltage"), std::vector<std::string>{"setVoltage(h" + std::to_string(hl) + ",4)"});
}

TEST_F(Outputs, LcdRowsAndPositions) {
  CInst* l = Add(567);
  devtest::Source* text = SourceTo(l, 2, ConnType::String);
  const int h = Attached(l, 381);
  const std::string n = "(h" + std::to_string(h) + ",";
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A row holds 20 characters, so 25 letters without a line break split into 20 and 5. A text that
  // fits the first row still writes an empty second row, which removes what stood there. A line
  // break at the very start sends nothing.
  const Case cases[] = {
      {"abcdefghijklmnopqrstuvwxy", {"setDisplayString" + n + "0,abcdefghijklmnopqrst)", "setDisplayString" + n + "1,uvwxy)"}},
      {"short", {"setDisplayString" + n + "0,short)", "setDisplayString" + n + "1,)"}},
      {"\r\nsecond", {}},
      {"top\r\nbottom", {"setDisplayString" + n + "0,top)", "setDisplayString" + n + "1,bottom)"}},
      {"", {"setDisplayString" + n + "0,)", "setDisplayString" + n + "1,)"}},
  };
  for (const Case& c : cases) {
    lib.Clear();
    text->s = c.text;
    l->L2R_TriggerId(l->NewChangeId(), 2);
    // The name matches as a prefix, so this collects whole-row and single-character writes alike,
    // and a call of the wrong kind would fail the comparison.
    EXPECT_EQ(lib.Lines("setDisplay"), c.lines) << c.text;
  }
  devtest::Source* pos = SourceTo(l, 3, ConnType::Int);
  // With the position linked, one character is written in place of whole rows, and only the first
  // one of the text. The position counts through rows of 20: 25 is row 1, column 5, and 45 lies
  // past the 40 cells and writes nothing.
  for (auto [p, want] : std::vector<std::pair<int, std::string>>{{5, "0,5,X"}, {25, "1,5,X"}, {45, ""}}) {
    lib.Clear();
    pos->i = p;
    text->s = "XYZ";
    // The trigger goes to the text input; the position is only read along with it.
    l->L2R_TriggerId(l->NewChangeId(), 2);
    EXPECT_EQ(lib.Lines("setDisplay"),
              want.empty() ? std::vector<std::string>{} : std::vector<std::string>{"setDisplayCharacter" + n + want + ")"})
        << p;
  }
  devtest::Source* contrast = SourceTo(l, 6, ConnType::Int);
  // The written contrast is 255 minus the input limited to 0 to 255: 110 gives 145, and 300 is
  // limited to 255 and gives 0.
  for (auto [v, want] : std::vector<std::pair<int, int>>{{0, 255}, {300, 0}, {110, 145}}) {
    lib.Clear();
    contrast->i = v;
    l->L2R_TriggerId(l->NewChangeId(), 6);
    EXPECT_EQ(lib.Lines("setContrast"), std::vector<std::string>{"setContrast" + n + std::to_string(want) + ")"});
  }
}

TEST_F(Outputs, RfidTags) {
  CInst* r = Add(580);
  const int h = Attached(r, 49);
  // Each byte becomes two lowercase hex digits with a leading zero, so 1 reads "01" and 255 reads
  // "ff".
  const unsigned char tag[5] = {1, 2, 3, 4, 255};
  lib.Get<void (*)(int, const char*, const unsigned char*)>("qvs_fire_tag")(h, "Tag", tag);
  Drain();
  EXPECT_TRUE(r->R2L_GetBoolean(0, 2));
  EXPECT_EQ(r->R2L_GetString(0, 3), "01020304ff");
  // The lost event carries the same tag, yet both the present flag and the text must be cleared.
  lib.Get<void (*)(int, const char*, const unsigned char*)>("qvs_fire_tag")(h, "TagLost", tag);
  Drain();
  EXPECT_FALSE(r->R2L_GetBoolean(0, 2));
  EXPECT_EQ(r->R2L_GetString(0, 3), "");
}

TEST_F(Outputs, IrCodesRepeatsAndDescriptions) {
  CInst* ir = Add(571);
  devtest::Source* code = SourceTo(ir, 2, ConnType::String);
  const int h = Attached(ir, 77);
  auto fireCode = lib.Get<void (*)(int, const unsigned char*, int, int, int)>("qvs_fire_ircode");
  const unsigned char data[4] = {0x10, 0xef, 0x20, 0xdf};
  // Each pair is the repeat flag and the expected counter. A code that is not a repeat sets the
  // counter to 0 and each repeat adds one; the final pair shows it starting over after 2.
  for (auto [repeat, count] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {1, 2}, {0, 0}}) {
    fireCode(h, data, 4, 32, repeat);
    Drain();
    EXPECT_EQ(ir->R2L_GetInt(0, 3), count);
  }
  EXPECT_EQ(ir->R2L_GetString(0, 1), "10ef20df");
  // Learned with 26 repeat values and a toggle mask of 16 characters without a zero byte:
  // written without "|", the mask cut at 16; read back and transmitted as learned.
  lib.Get<void (*)(int, const unsigned char*, int, int)>("qvs_fire_irlearn")(h, data, 4, 26);
  Drain();
  const std::string learned = ir->R2L_GetString(0, 2);
  EXPECT_EQ(learned.find('|'), std::string::npos);
  // After the repeat values come the minimum repeat, the toggle mask, the carrier frequency and
  // the duty cycle, in this order.
  EXPECT_NE(learned.find(",1,AAAAAAAAAAAAAAAA,38000,33"), std::string::npos) << learned;
  // The learned text is fed back as the input, so writing and parsing must agree on the format for
  // the send below to match.
  code->s = learned;
  lib.Clear();
  ir->L2R_TriggerId(ir->NewChangeId(), 3);
  EXPECT_EQ(lib.Lines("Transmit"), std::vector<std::string>{"Transmit(h" + std::to_string(h) +
                                                            ",10ef20df,bits 32,repeats 26,min 1,mask AAAAAAAAAAAAAAAA,"
                                                            "carrier 38000,duty 33)"});
  // Three repeat values end with "|".
  lib.Get<void (*)(int, const unsigned char*, int, int)>("qvs_fire_irlearn")(h, data, 4, 3);
  Drain();
  // A list shorter than 26 needs the mark, since the parser could not otherwise tell where the
  // repeat values end and the minimum repeat begins.
  EXPECT_NE(ir->R2L_GetString(0, 2).find(",100,101,102,|,1,"), std::string::npos);
  // Texts that do not parse send nothing; odd and non-hex data do not break the send.
  const std::string head = "10ef20df,32,2,1,108000,560,9000,4500,560,1690,560,560";
  // Each text breaks the description in one way; the whole text has to be refused before the
  // library is called.
  const std::string bad[] = {
      "10ef20df",                                   // no description
      head,                                         // 11 fields
      head + ",1,2,3",                              // 15 fields
      head + ",1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26",  // 26 values, nothing after
      "10ef20df,-8,2,1,108000,560,9000,4500,560,1690,560,560,7,|,1,m,38000,33",  // negative bit count
  };
  for (const std::string& b : bad) {
    lib.Clear();
    code->s = b;
    ir->L2R_TriggerId(ir->NewChangeId(), 3);
    EXPECT_TRUE(lib.Lines("Transmit").empty()) << b;
  }
  std::string thirty;
  // With 30 numbers no mark is needed: 1 to 26 fill the repeat list, and 27 to 30 are taken as the
  // four fields after it. The refused text with 26 values lacks just those four.
  for (int i = 1; i <= 30; ++i) thirty += "," + std::to_string(i);
  for (const std::string& ok : std::vector<std::string>{"zz1,32,2,1,108000,560,9000,4500,560,1690,560,560,7,|,1,m,38000,33",
                                head + thirty}) {
    lib.Clear();
    code->s = ok;
    ir->L2R_TriggerId(ir->NewChangeId(), 3);
    // Only the number of sends is checked here, not which bytes the data "zz1" turns into.
    EXPECT_EQ(lib.Lines("Transmit").size(), 1u) << ok;
  }
  // One byte of data under a 32-bit count: the library reads four, the three after it zero.
  lib.Clear();
  code->s = "ab,32,2,1,108000,560,9000,4500,560,1690,560,560,7,|,1,m,38000,33";
  ir->L2R_TriggerId(ir->NewChangeId(), 3);
  // Ends the test if nothing was sent, because the next line indexes the first entry.
  ASSERT_EQ(lib.Lines("Transmit").size(), 1u);
  EXPECT_NE(lib.Lines("Transmit")[0].find(",ab000000,bits 32,"), std::string::npos) << lib.Lines("Transmit")[0];
}

}  // namespace
