// Event code: splitter, declarations reader and interpreter on a code object.
#include "compiler/lang/eventcode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "compiler/code.h"

namespace {

struct Sent {
  std::string kind, output;
  EventMidiMessage midi;
};

class RecordingSink : public IEventCodeSink {
 public:
  void SendTrigger(CCode*, const std::string& output) override { sent.push_back({"trigger", output, {}}); }
  void SendMidi(CCode*, const std::string& output, const EventMidiMessage& m) override {
    sent.push_back({"midi", output, m});
  }
  void Sleep(int ms) override { slept += ms; }
  std::vector<Sent> sent;
  int slept = 0;
};

class EventCode : public ::testing::Test {
 protected:
  void SetUp() override { SetEventCodeSink(&sink); }
  void TearDown() override { SetEventCodeSink(nullptr); }
  RecordingSink sink;
};

TEST_F(EventCode, SplitsDeclarationsAndHandlers) {
  CCode code;
  code.m_eventSource = "floatin a;\r\nfloatout b;\r\n\r\na.trigger()\r\n{\r\n  b.trigger();\r\n}\r\n";
  SplitCode(&code);
  EXPECT_EQ(code.m_eventGlobals, "floatin a;floatout b;");
  ASSERT_EQ(code.m_eventHandlers.size(), 1u);
  EXPECT_EQ(code.m_eventHandlers[0]->m_connector, "a");
  EXPECT_EQ(code.m_eventHandlers[0]->m_kind, "trigger");
  EXPECT_EQ(code.m_eventHandlers[0]->m_body, "b.trigger();");
  EXPECT_EQ(code.GetEventCodeText(), "floatin a;floatout b;\r\n***** a.trigger *****\r\nb.trigger();");

  CompileEventGlobals(code.m_eventGlobals, &code);
  EXPECT_EQ(code.m_inputNames, std::vector<std::string>{"a"});
  EXPECT_EQ(code.m_inputTypes, std::vector<uint16_t>{2});
  EXPECT_EQ(code.m_outputNames, std::vector<std::string>{"b"});
  EXPECT_EQ(code.m_outputTypes, std::vector<uint16_t>{2});
}

TEST_F(EventCode, SplitKeepsBodiesAndStopsWhereItCannotRead) {
  CCode code;
  code.m_eventSource =
      "polyin  in1;monoout o;\n"
      "in1.midievent(status, channel, data1, data2) { x = 1;  o.midievent(noteon);\n sleep(); y_z = (1+2)*3; }\n"
      "in1.trigger() {}\n"
      "in1.trigger() { x = 2; }";
  SplitCode(&code);
  EXPECT_EQ(code.m_eventGlobals, "polyin  in1;monoout o;");
  ASSERT_EQ(code.m_eventHandlers.size(), 3u);
  EXPECT_EQ(code.m_eventHandlers[0]->m_kind, "midievent");
  EXPECT_EQ(code.m_eventHandlers[0]->m_body, "x = 1;  o.midievent(noteon);\n sleep(); y_z = (1+2)*3;");
  EXPECT_EQ(code.m_eventHandlers[1]->m_body, "");
  EXPECT_EQ(code.m_eventHandlers[2]->m_body, "x = 2;");

  // A "_" in a declared name ends the split there.
  CCode u;
  u.m_eventSource = "floatin a;floatout my_out;floatout c;a.trigger(){c.trigger();}";
  SplitCode(&u);
  EXPECT_EQ(u.m_eventGlobals, "floatin a;");
  EXPECT_TRUE(u.m_eventHandlers.empty());
  // So does a "//" comment.
  CCode k;
  k.m_eventSource = "floatin a;\n// note\nfloatout b;a.trigger(){b.trigger();}";
  SplitCode(&k);
  EXPECT_EQ(k.m_eventGlobals, "floatin a;");
  EXPECT_TRUE(k.m_eventHandlers.empty());
  // The parameters of a midievent handler must be named exactly.
  CCode m;
  m.m_eventSource = "floatin a;a.midievent(status, chan, data1, data2){x=1;}";
  SplitCode(&m);
  EXPECT_TRUE(m.m_eventHandlers.empty());
  // A new split replaces the handlers.
  k.m_eventSource = "a.trigger(){}";
  k.m_eventGlobals.clear();
  SplitCode(&k);
  EXPECT_EQ(k.m_eventHandlers.size(), 1u);
}

TEST_F(EventCode, DeclarationsGiveConnectorLists) {
  CCode code;
  code.m_inputNames = {"old"};
  code.m_inputTypes = {9};
  CompileEventGlobals("floatin a; /* c */ polyin b_2;\n monoin c; floatout d; polyout e; monoout f; FLOATIN g;", &code);
  EXPECT_EQ(code.m_inputNames, (std::vector<std::string>{"a", "b_2", "c"}));
  EXPECT_EQ(code.m_inputTypes, (std::vector<uint16_t>{2, 5, 6}));
  EXPECT_EQ(code.m_outputNames, (std::vector<std::string>{"d", "e", "f"}));
  EXPECT_EQ(code.m_outputTypes, (std::vector<uint16_t>{2, 5, 6}));
  // A name declared twice ends the reader; an input and an output share one name space.
  CompileEventGlobals("floatin a; floatout a; floatin b;", &code);
  EXPECT_EQ(code.m_inputNames, std::vector<std::string>{"a"});
  EXPECT_TRUE(code.m_outputNames.empty());
  // The code record counts each side in one byte: the declarations end at a 256th input or
  // output.
  for (const char* kw : {"floatin", "monoout"}) {
    std::string t;
    for (int i = 0; i < 300; ++i) t += std::string(kw) + " n" + std::to_string(i) + ";";
    CompileEventGlobals(t, &code);
    EXPECT_EQ(code.m_inputNames.size() + code.m_outputNames.size(), 255u);
  }
  // Longer names that begin with a declared one are new names.
  CompileEventGlobals("floatin a; floatin ab; floatout abc;", &code);
  EXPECT_EQ(code.m_inputNames, (std::vector<std::string>{"a", "ab"}));
  EXPECT_EQ(code.m_outputNames, std::vector<std::string>{"abc"});
  CompileEventGlobals("", &code);
  EXPECT_TRUE(code.m_inputNames.empty());
  EXPECT_TRUE(code.m_outputNames.empty());
}

TEST_F(EventCode, AssignmentsSetEventVariables) {
  CCode code;
  InstallEventCodeInterpreter();
  code.m_eventSource = "floatin a;floatout x;a.trigger(){ x = 0.25; }";
  SplitCode(&code);
  code.FireEventTrigger("a");
  EXPECT_FLOAT_EQ(code.GetEventVar("x"), 0.25f);
  CompileEventCode("x = 1;", &code);
  EXPECT_FLOAT_EQ(code.GetEventVar("x"), 1.0f);
  // Expression assignments are read and change nothing; a real in one ends the run.
  CompileEventCode("x = 1 + 2; y = 3;", &code);
  EXPECT_FLOAT_EQ(code.GetEventVar("x"), 1.0f);
  EXPECT_FLOAT_EQ(code.GetEventVar("y"), 3.0f);
  CompileEventCode("x = 1.5 + 2; y = 4;", &code);
  EXPECT_FLOAT_EQ(code.GetEventVar("x"), 1.0f);
  EXPECT_FLOAT_EQ(code.GetEventVar("y"), 3.0f);
  // No name before "=" sets the variable with the empty name; signs and exponents read.
  CompileEventCode("= -2.5e1; z = +.5;", &code);
  EXPECT_FLOAT_EQ(code.GetEventVar(""), -25.0f);
  EXPECT_FLOAT_EQ(code.GetEventVar("z"), 0.5f);
  // Comments and white space only: nothing.
  CompileEventCode("  // nothing\n /* at all */ ", &code);
  EXPECT_TRUE(sink.sent.empty());
  // An event without a handler runs an empty body.
  code.FireEventTrigger("nobody");
  EXPECT_TRUE(sink.sent.empty());
}

// Numbers read as atof reads them, whatever their length; an integer of any size in an
// expression is read (and, as every expression, changes nothing): the handler runs on.
TEST_F(EventCode, LongNumbersAndWideIntegers) {
  CCode code;
  const std::string digits400 = "1" + std::string(399, '0');
  const std::string tiny = "0." + std::string(400, '0') + "1";
  const struct {
    std::string text;
    float want;
  } numbers[] = {{digits400, INFINITY},        {"-" + digits400, -INFINITY},     {digits400 + ".5", INFINITY},
                 {"1e400", INFINITY},          {"-1e400", -INFINITY},            {"1e-400", 0.0f},
                 {tiny, 0.0f},                 {"0." + digits400 + "e-500", 0.0f}, {"1" + std::string(20, '0'), 1e20f},
                 {"0.0e99999999999999999999", 0.0f}};
  for (const auto& n : numbers) {
    CompileEventCode("x = 7; x = " + n.text + "; after = 1;", &code);
    EXPECT_EQ(code.GetEventVar("x"), n.want) << n.text;
    EXPECT_EQ(code.GetEventVar("after"), 1.0f) << n.text;
    CompileEventCode("after = 0;", &code);
  }
  for (const char* e : {"2147483648 + 1", "2147483647 + 1", "-2147483649", "(99999999999999999999 * 3) - 1",
                        "1 + 123456789012345678901234567890"}) {
    CompileEventCode(std::string("y = ") + e + "; after = 2;", &code);
    EXPECT_EQ(code.GetEventVar("after"), 2.0f) << e;
    CompileEventCode("after = 0;", &code);
  }
  // The splitter delimits such statements too: the handler keeps its later statements and
  // the handlers after it are found.
  code.m_eventSource = "floatin a;floatin b;a.trigger(){ y = 4294967296 * 2; after = 3; }b.trigger(){ z = 5; }";
  SplitCode(&code);
  ASSERT_EQ(code.m_eventHandlers.size(), 2u);
  EXPECT_EQ(code.m_eventHandlers[0]->m_body, "y = 4294967296 * 2; after = 3;");
}

// A name too long for the table of names ends the declarations there, as a name declared
// twice does, and a handler body before it, at every length; the source's problem names it.
TEST_F(EventCode, VeryLongDeclaredNames) {
  InstallEventCodeInterpreter();
  for (size_t n : {size_t(1024), size_t(1025), size_t(300000), size_t(1000000)}) {
    CCode code;
    const std::string name(n, 'q');
    CompileEventGlobals("floatin a; floatout " + name + "; floatout b;", &code);
    EXPECT_EQ(code.m_inputNames, std::vector<std::string>{"a"}) << n;
    if (n <= 1024)
      EXPECT_EQ(code.m_outputNames, (std::vector<std::string>{name, "b"})) << n;
    else
      EXPECT_TRUE(code.m_outputNames.empty()) << n;
    code.m_eventSource = "floatin a; floatout " + name + ";a.trigger(){ " + name + " = 2; " + name + ".trigger(); }";
    SplitCode(&code);
    ASSERT_EQ(code.m_eventHandlers.size(), 1u) << n;
    CompileEventGlobals(code.m_eventGlobals, &code);
    code.FireEventTrigger("a");
    EXPECT_EQ(EventCodeProblem(code.m_eventSource), n <= 1024 ? "" : "line 1: name longer than 1024 characters");
    CompileEventCode("x = 1; " + name + " = 2; y = 3;", &code);
    EXPECT_EQ(code.GetEventVar("x"), 1.0f) << n;
    EXPECT_EQ(code.GetEventVar("y"), n <= 1024 ? 3.0f : 0.0f) << n;
    EXPECT_EQ(code.GetEventVar(name), n <= 1024 ? 2.0f : 0.0f) << n;
  }
  EXPECT_EQ(EventCodeProblem("floatin a;\r\na.trigger(){ x = " + std::string(201, '(') + "1" + std::string(201, ')') +
                             "; }"),
            "line 2: brackets nested more than 200 deep");
  EXPECT_EQ(EventCodeProblem("floatin a;a.trigger(){ x = (((1))); }"), "");
}

TEST_F(EventCode, TriggersMidiAndSleep) {
  CCode code;
  InstallEventCodeInterpreter();
  code.m_eventSource =
      "floatin a;polyin m;floatout t;monoout o;\n"
      "a.trigger(){ t.trigger(); o.midievent(noteoff); sleep(); }\n"
      "m.midievent(status, channel, data1, data2){ o.midievent(noteon); o.midievent(NOTEOFF); o.midievent(noteoff); }";
  SplitCode(&code);
  code.FireEventTrigger("a");  // no MIDI received yet: only the trigger and the pause
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0].kind, "trigger");
  EXPECT_EQ(sink.sent[0].output, "t");
  EXPECT_EQ(sink.slept, 1000);

  sink.sent.clear();
  code.FireEventMidi("m", 144, 10, 60, 90);
  // "NOTEOFF" is no note kind: the run ends at it, after the note on.
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0].kind, "midi");
  EXPECT_EQ(sink.sent[0].output, "o");
  EXPECT_EQ(sink.sent[0].midi.status, 144);
  EXPECT_EQ(sink.sent[0].midi.channel, 10);  // the channel of the received event, not 0
  EXPECT_EQ(sink.sent[0].midi.data1, 64);
  EXPECT_EQ(sink.sent[0].midi.data2, 100);

  // After a note on, a trigger handler's MIDI send goes out (note off, same channel).
  sink.sent.clear();
  code.FireEventTrigger("a");
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[1].midi.status, 128);
  EXPECT_EQ(sink.sent[1].midi.channel, 10);

  // After a note off nothing is sent; a channel outside 1-16 is sent on channel 1.
  sink.sent.clear();
  code.FireEventMidi("m", 128, 3, 60, 0);
  EXPECT_TRUE(sink.sent.empty());
  code.FireEventMidi("m", 144, 0, 60, 90);
  ASSERT_FALSE(sink.sent.empty());
  EXPECT_EQ(sink.sent[0].midi.channel, 1);
}

// A trigger that reaches a handler of the same component runs it inside the first run.
class LoopingSink : public IEventCodeSink {
 public:
  void SendTrigger(CCode* code, const std::string& output) override {
    sent.push_back(output);
    if (output == "back" && ++depth < 3) code->FireEventTrigger("a");
  }
  void SendMidi(CCode*, const std::string&, const EventMidiMessage&) override {}
  void Sleep(int) override {}
  std::vector<std::string> sent;
  int depth = 0;
};

TEST(EventCodeNesting, HandlerRunsInsideAnotherRun) {
  LoopingSink sink;
  SetEventCodeSink(&sink);
  InstallEventCodeInterpreter();
  CCode code;
  code.m_eventSource = "floatin a;floatout back;floatout done;a.trigger(){ n = 1; back.trigger(); done.trigger(); }";
  SplitCode(&code);
  code.FireEventTrigger("a");
  SetEventCodeSink(nullptr);
  EXPECT_EQ(sink.sent, (std::vector<std::string>{"back", "back", "back", "done", "done", "done"}));
  EXPECT_FLOAT_EQ(code.GetEventVar("n"), 1.0f);
}

}  // namespace
