// The X10 component on a test back end (the ActiveHome scripting server has no counterpart
// here), and without one.
#include <thread>

#include "components/devices/comms/x10.h"
#include "comms_bench.h"
#include "core/synth.h"

namespace {

// One Send call as the back end got it, so a test can compare action and argument together.
struct Sent {
  std::string action, argument;
  bool operator==(const Sent& o) const { return action == o.action && argument == o.argument; }
};

// Records the actions; refuses arguments that contain "bad".
class TestBackEnd : public CActiveHomeBackEnd {
 public:
  // The log is borrowed, not owned: it must outlive the back end.
  explicit TestBackEnd(std::vector<Sent>* log) : m_log(log) {}
  bool Send(const std::string& action, const std::string& argument, std::string* error) override {
    // Logged before the check, so a refused command is recorded too.
    m_log->push_back({action, argument});
    if (argument.find("bad") != std::string::npos) {
      *error = "Invalid X10 command";
      return false;
    }
    return true;
  }
  std::vector<Sent>* m_log;
};

class X10 : public commstest::CommsBench {
 protected:
  void TearDown() override {
    // The component goes first, while the engine and root module still exist. The factory is reset
    // next because it captures this fixture. A test that removes the component itself must null
    // x10, or it would be deleted twice.
    if (x10) Remove(x10);
    SetActiveHomeBackEnd(nullptr);
    CommsBench::TearDown();
  }
  void Make() {
    x10 = dynamic_cast<CInstX10*>(Add(594));
    ASSERT_NE(x10, nullptr);
    command = SourceTo(x10, 0, ConnType::String);
    in = RecordFrom(x10, 0);
    out = SinkFrom(x10, 1);
    error = RecordFrom(x10, 2);
  }
  void Send(const std::string& text) {
    command->s = text;
    x10->L2R_TriggerId(x10->NewChangeId(), 1);
  }
  // Call before Make: the factory runs while the component is being created, which is also when
  // wrapper gets its value.
  void Install() {
    SetActiveHomeBackEnd([this](CActiveHome* w) {
      wrapper = w;
      return std::make_unique<TestBackEnd>(&sent);
    });
  }
  std::vector<Sent> sent;
  CActiveHome* wrapper = nullptr;
  CInstX10* x10 = nullptr;
  devtest::Source* command = nullptr;
  commstest::Recorder *in = nullptr, *error = nullptr;
  devtest::Sink* out = nullptr;
};

TEST_F(X10, CommandsReachTheBackEnd) {
  Install();
  Make();
  EXPECT_EQ(engine.m_pX10, x10);
  struct Case {
    const char* command;
    Sent want;
  };
  // A leading lower-case sendplc or sendrf becomes the action and the rest its argument. Any other
  // text goes out whole under sendplc, so "SENDPLC a1 on" keeps its first word, and a bare
  // "sendplc" gives an empty argument.
  const Case cases[] = {{"sendplc a3 dim 75", {"sendplc", "a3 dim 75"}},
                        {"sendrf x", {"sendrf", "x"}},
                        {"a1 on", {"sendplc", "a1 on"}},
                        {"SENDPLC a1 on", {"sendplc", "SENDPLC a1 on"}},
                        {"sendplc", {"sendplc", ""}}};
  for (const Case& c : cases) {
    sent.clear();
    Send(c.command);
    ASSERT_EQ(sent.size(), 1u) << c.command;
    EXPECT_TRUE(sent[0] == c.want) << c.command << ": " << sent[0].action << "|" << sent[0].argument;
  }
  EXPECT_EQ(out->count, 5);
  EXPECT_TRUE(error->texts.empty());
  // A refusal: Error, not Out; the next accepted command clears it and fires Error once.
  Send("sendplc bad");
  EXPECT_EQ(out->count, 5);
  EXPECT_EQ(error->texts, std::vector<std::string>{"Invalid X10 command"});
  Send("sendplc a1 on");
  EXPECT_EQ(out->count, 6);
  EXPECT_EQ(error->texts, (std::vector<std::string>{"Invalid X10 command", ""}));
  Send("sendplc a1 off");
  // Still two texts: with no error left to clear, an accepted command sends nothing on Error.
  EXPECT_EQ(error->texts.size(), 2u);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(X10, ReceivedEvents) {
  Install();
  Make();
  ASSERT_NE(wrapper, nullptr);
  using A = std::array<std::string, 7>;
  // Events come from the back end's own thread.
  std::thread t([&] {
    // The first field picks the prefix, PLC or RF, and empty fields add nothing to the text. For
    // an unknown kind the next five fields are listed and the seventh, "6", is left out.
    wrapper->OnReceivedEvent(A{"recvplc", "A1", "On", "", "", "", ""});
    wrapper->OnReceivedEvent(A{"recvplc", "A2", "dim", "40", "", "", ""});
    wrapper->OnReceivedEvent(A{"recvplc", "A2", "Bright", "10", "", "", ""});
    wrapper->OnReceivedEvent(A{"recvrf", "B1", "Off", "x", "y", "", ""});
    wrapper->OnReceivedEvent(A{"other", "1", "2", "3", "4", "5", "6"});
  });
  t.join();
  // The join only shows that the events were handed over; their texts may reach the recorder
  // later.
  ASSERT_TRUE(WaitFor([&] { return in->texts.size() == 5; }));
  EXPECT_EQ(in->texts, (std::vector<std::string>{"PLC A1 On", "PLC A2 dim 40", "PLC A2 Bright 10", "RF B1 Off x y",
                                                 "Unrecognized command received: 1 2 3 4 5"}));
}

TEST_F(X10, StopAndStartRegisterWithTheEngine) {
  Install();
  Make();
  x10->Stop();
  EXPECT_EQ(engine.m_pX10, nullptr);
  Send("a1 on");
  EXPECT_EQ(out->count, 0);  // the back end is closed
  x10->Start();
  EXPECT_EQ(engine.m_pX10, x10);
  Send("a1 on");
  EXPECT_EQ(out->count, 1);
  Remove(x10);
  // Keeps TearDown from removing the deleted component again.
  x10 = nullptr;
  EXPECT_EQ(engine.m_pX10, nullptr);
}

TEST_F(X10, WithoutBackEndOneMessageAndNoOutput) {
  Make();
  Send("sendplc a1 on");
  Send("sendplc a1 on");
  // Two commands but a single box: the message is not repeated for the second one.
  EXPECT_EQ(Boxes(), std::vector<std::string>{"To use the X10 interface you need ActiveHome scripting installed on your system"});
  EXPECT_EQ(out->count, 0);
  EXPECT_TRUE(error->texts.empty());
  EXPECT_TRUE(sent.empty());
}

}  // namespace
