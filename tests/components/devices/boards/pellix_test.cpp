// The Pellix board and its GSM add-on on the simulated board: I/O masks and replies, the
// board list, unplugging, message sends in chunks, receives in parts, errors, time-outs and
// a board answering what was not asked.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "components/devices/boards/tenmorasim.h"
#include "core/syncevent.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"

namespace {

using Data = TenmoraSimulator::Data;

std::string Text(const Data& d) {
  std::string s;
  for (uint8_t c : d) s += char(c);
  while (!s.empty() && s.back() == 0) s.pop_back();
  return s;
}

// The written reports that start with a command.
std::vector<std::string> Reports(TenmoraSimulator& sim, const std::string& cmd) {
  std::vector<std::string> v;
  for (const Data& d : sim.Written())
    if (Text(d).rfind(cmd, 0) == 0) v.push_back(Text(d));
  return v;
}

class Pellix : public ::testing::Test {
 protected:
  void SetUp() override { qv::SetMessageBoxesHeadless(true); }
  qv::ScopedVirtualTimers timers;
};

TEST_F(Pellix, MaskBytesAndConnectingInputs) {
  PellixRig rig;
  rig.Set(1, true);
  rig.Set(3, true);
  rig.Start();  // bits of true inputs are set again on connection
  EXPECT_EQ(rig.Pellix()->OutputMask(), 0x0005);
  rig.Set(1, false);
  rig.Set(3, false);
  rig.Set(12, true);
  rig.Ticks(1);
  const auto io = rig.Sim().Written().back();
  EXPECT_EQ(io[0], 'B');
  EXPECT_EQ(io[1], 'B');
  EXPECT_EQ(io[2], 0x00);
  EXPECT_EQ(io[3], 0x08);
  EXPECT_EQ(rig.Sim().Written().front()[0], 'S');  // the start report first
}

TEST_F(Pellix, RepliesReachTheOutputsATickLater) {
  PellixRig rig;
  rig.Sim().SetInputs(0x01, 0x80, {1023, 0, 0, 0, 0, 0, 0, 65535});
  rig.Start();
  EXPECT_TRUE(rig.Pellix()->R2L_GetBoolean(0, 0));
  EXPECT_EQ(rig.PellixSends(0), 1);
  EXPECT_EQ(rig.Pellix()->R2L_GetInt(0, 25), 1);
  rig.Ticks(1);  // the exchange is sent; its reply is applied on the reader thread
  EXPECT_FALSE(rig.Pellix()->R2L_GetBoolean(0, 8));
  EXPECT_EQ(rig.PellixSends(8), 0);
  rig.Ticks(1);
  EXPECT_TRUE(rig.Pellix()->R2L_GetBoolean(0, 8));
  EXPECT_TRUE(rig.Pellix()->R2L_GetBoolean(0, 9));
  EXPECT_FALSE(rig.Pellix()->R2L_GetBoolean(0, 1));
  EXPECT_EQ(rig.Pellix()->R2L_GetInt(0, 17), 1023);
  EXPECT_EQ(rig.Pellix()->R2L_GetInt(0, 24), 65535);
  EXPECT_EQ(rig.PellixSends(8), 1);
  EXPECT_EQ(rig.PellixSends(9), 1);
  EXPECT_EQ(rig.PellixSends(1), 0);
  rig.Ticks(3);  // unchanged values are not sent again
  EXPECT_EQ(rig.PellixSends(8), 1);
  EXPECT_EQ(rig.PellixSends(25), 5);  // the clock of the add-on, once per tick
  // A second Start while open does nothing.
  rig.Start();
  EXPECT_EQ(rig.PellixSends(0), 1);
  EXPECT_EQ(Reports(rig.Sim(), "S").size(), 1u);
  // Unplugged: once the reader's read fails, output 0 is false within two ticks, and the
  // inputs keep their values.
  rig.Sim().Unplug();
  for (int i = 0; i < 10000 && !rig.Pellix()->Device().ReadError(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  rig.Ticks(2);
  EXPECT_FALSE(rig.Pellix()->R2L_GetBoolean(0, 0));
  EXPECT_TRUE(rig.Pellix()->R2L_GetBoolean(0, 8));
  EXPECT_EQ(rig.Pellix()->R2L_GetInt(0, 17), 1023);
  EXPECT_EQ(rig.Pellix()->R2L_GetInt(0, 25), 1);  // kept until Stop
  rig.Pellix()->Stop();
  EXPECT_EQ(rig.Pellix()->R2L_GetInt(0, 25), 0);
  EXPECT_TRUE(TenmoraBoardList().empty());
}

// Each component takes the first board not open in this process; a destroyed component
// leaves no entry in the board list.
TEST_F(Pellix, TwoComponentsTwoBoardsAndTheBoardList) {
  PellixRig a;  // its simulator stays the transport of both (installed last wins)
  {
    PellixRig b;
    b.Sim().SetBoards(2);
    b.Start();
    EXPECT_TRUE(b.Pellix()->R2L_GetBoolean(0, 0));
    a.Start();
    EXPECT_TRUE(a.Pellix()->R2L_GetBoolean(0, 0));
    EXPECT_EQ(TenmoraBoardList().size(), 2u);
    b.Sim().SetBoards(2);
    PellixRig c;  // a third: no free board, so nothing opens and nothing is sent
    c.Sim().SetBoards(2);
    c.Start();
    EXPECT_FALSE(c.Pellix()->R2L_GetBoolean(0, 0));
    EXPECT_EQ(c.PellixSends(0), 0);
  }
  // b is gone: only a's entry is left.
  ASSERT_EQ(TenmoraBoardList().size(), 1u);
  EXPECT_EQ(TenmoraBoardList().begin()->second, &a.Pellix()->Device());
}

// Runs ticks until the predicate holds (at most n).
template <class F>
bool TicksUntil(PellixRig& rig, int n, F f) {
  for (int i = 0; i < n; ++i) {
    if (f()) return true;
    rig.Ticks(1);
  }
  return f();
}

TEST_F(Pellix, MessagesGoOutInChunksOfFifty) {
  struct Case {
    size_t length;
    std::vector<std::string> chunkHeads;  // "KM<offset>,<count>,"
  };
  const Case cases[] = {
      {110, {"KM0,50,", "KM50,50,", "KM100,11,"}},
      {170, {"KM0,50,", "KM50,50,", "KM100,50,", "KM150,11,"}},  // ten characters and the zero byte
      {100, {"KM0,50,", "KM50,50,"}},
      {5, {"KM0,6,"}},
  };
  for (const Case& c : cases) {
    PellixRig rig;
    rig.Sim().SetGsm(true);
    rig.Start();
    rig.Ticks(1);  // the add-on finds its board at the first clock
    std::string text;
    for (size_t i = 0; i < c.length; ++i) text += char('a' + i % 26);
    rig.Send(text, "+4915112345");
    ASSERT_TRUE(TicksUntil(rig, 400, [&] { return !rig.Sim().Sent().empty() && rig.Gsm()->Status() != 1; }))
        << c.length;
    std::vector<std::string> heads;
    for (const std::string& r : Reports(rig.Sim(), "KM")) {
      const size_t c2 = r.find(',', r.find(',') + 1);
      heads.push_back(r.substr(0, c2 + 1));
    }
    EXPECT_EQ(heads, c.chunkHeads) << c.length;
    EXPECT_EQ(rig.Sim().Sent()[0], std::make_pair(std::string("+4915112345"), text.substr(0, 160)));
    EXPECT_EQ(rig.Gsm()->Status(), 0);
    // The last short chunk ends in its zero byte: ten characters after the header, then 0.
    if (c.length == 110) {
      const auto last = rig.Sim().Written();
      for (const Data& d : last)
        if (Text(d).rfind("KM100,", 0) == 0) {
          EXPECT_EQ(Text(d), "KM100,11," + text.substr(100));
          EXPECT_EQ(d[9 + 10], 0);
        }
    }
  }
}

TEST_F(Pellix, CountStatusAndSignalAcrossASend) {
  PellixRig rig;
  rig.Sim().SetGsm(true);
  rig.Sim().SetSignal(23);
  EXPECT_EQ(rig.Gsm()->R2L_GetInt(0, 1), 0);  // no board yet
  rig.Start();
  rig.Ticks(1);
  EXPECT_EQ(rig.Gsm()->R2L_GetInt(0, 1), -1);  // searching until a signal reply
  EXPECT_EQ(rig.Gsm()->R2L_GetInt(0, 0), 1);   // Pellix only: the add-on is not known yet
  rig.Send("", "+1");
  rig.Send("text", "");
  EXPECT_EQ(rig.GsmSends(3), 0);
  rig.Send("one", "+1");
  rig.Send("two", "+2");
  EXPECT_EQ(rig.Gsm()->R2L_GetInt(0, 3), 2);
  std::vector<int> counts;
  int last = -1;
  for (int i = 0; i < 600 && rig.Sim().Sent().size() < 2; ++i) {
    rig.Ticks(1);
    const int c = rig.Gsm()->R2L_GetInt(0, 3);
    if (c != last) counts.push_back(c);
    last = c;
  }
  ASSERT_EQ(rig.Sim().Sent().size(), 2u);
  EXPECT_EQ(counts.front(), 2);
  EXPECT_EQ(counts.at(1), 1);  // stays 2 while the first is taken off and sent, then 1
  EXPECT_TRUE(TicksUntil(rig, 300, [&] { return rig.Gsm()->R2L_GetInt(0, 3) == 0; }));
  EXPECT_EQ(rig.Gsm()->R2L_GetInt(0, 0), 2);
  EXPECT_TRUE(TicksUntil(rig, 300, [&] { return rig.Gsm()->R2L_GetInt(0, 1) == 23; }));
}

TEST_F(Pellix, FailedStepsEndInStatusTwo) {
  // An error to the prepare: status 2, phase 0, one Count trigger, the message stays queued
  // and is started again.
  {
    PellixRig rig;
    rig.Sim().SetGsm(true);
    rig.Start();
    rig.Ticks(1);
    rig.Sim().ErrorOnce("KD");
    rig.Send("hello", "+1");
    const int counts = rig.GsmSends(3);
    ASSERT_TRUE(TicksUntil(rig, 200, [&] { return rig.Gsm()->Status() == 2; }));
    EXPECT_EQ(rig.Pellix()->Device().SendPhase(), 0);
    EXPECT_EQ(rig.GsmSends(3), counts + 1);
    EXPECT_EQ(rig.Gsm()->Queued(), 1u);
    ASSERT_TRUE(TicksUntil(rig, 400, [&] { return rig.Sim().Sent().size() == 1u && rig.Gsm()->Status() == 0; }));
    EXPECT_EQ(rig.Gsm()->Queued(), 0u);
  }
  // A number too long for its report: nothing written, status 2, the next message follows.
  {
    PellixRig rig;
    rig.Sim().SetGsm(true);
    rig.Start();
    rig.Ticks(1);
    rig.Send("long", std::string(62, '1'));
    rig.Send("short", std::string(61, '2'));
    ASSERT_TRUE(TicksUntil(rig, 600, [&] { return rig.Sim().Sent().size() == 1u && rig.Gsm()->Status() == 0; }));
    EXPECT_EQ(rig.Sim().Sent()[0].first, std::string(61, '2'));
    for (const std::string& r : Reports(rig.Sim(), "KT")) EXPECT_EQ(r.size(), 2u + 61u);
  }
  // A send cut by the board going away: status 2 and Count, the queue not blocked.
  {
    PellixRig rig;
    rig.Sim().SetGsm(true);
    rig.Start();
    rig.Ticks(1);
    rig.Send("cut", "+1");
    ASSERT_TRUE(TicksUntil(rig, 200, [&] { return rig.Gsm()->Status() == 1; }));
    const int counts = rig.GsmSends(3);
    rig.Sim().Unplug();
    ASSERT_TRUE(TicksUntil(rig, 5, [&] { return rig.Gsm()->Status() == 2; }));
    EXPECT_GT(rig.GsmSends(3), counts);
    EXPECT_EQ(rig.Gsm()->R2L_GetInt(0, 0), 0);
  }
  // Silence after the submit: the send is timed out only while another message waits.
  {
    PellixRig rig;
    rig.Sim().SetGsm(true);
    rig.Start();
    rig.Ticks(1);
    rig.Sim().SilentOnce("KT");
    rig.Send("a", "+1");
    rig.Send("b", "+2");
    ASSERT_TRUE(TicksUntil(rig, 800, [&] { return rig.Gsm()->Status() == 2; }));
    ASSERT_TRUE(TicksUntil(rig, 800, [&] { return rig.Sim().Sent().size() == 1u && rig.Gsm()->Status() == 0; }));
    EXPECT_EQ(rig.Sim().Sent()[0].second, "b");
  }
}

TEST_F(Pellix, MessagesAreReadInPartsAndAcknowledged) {
  PellixRig rig;
  rig.Sim().SetGsm(true);
  rig.Start();
  std::string longText;
  for (int i = 0; i < 100; ++i) longText += char('A' + i % 26);
  rig.Sim().AddIncoming(longText, "+4477");
  rig.Sim().AddIncoming("short", "+12");
  ASSERT_TRUE(TicksUntil(rig, 600, [&] { return rig.Gsm()->Messages().size() == 2u; }));
  EXPECT_EQ(rig.Gsm()->Messages(), (CStringArray{longText, "short"}));
  EXPECT_EQ(rig.Gsm()->Numbers(), (CStringArray{"+4477", "+12"}));
  EXPECT_EQ(Reports(rig.Sim(), "KN"), (std::vector<std::string>{"KN0,40,", "KN40,40,", "KN80,40,", "KN0,40,"}));
  EXPECT_EQ(Reports(rig.Sim(), "KC1").size(), 2u);
  // An error while reading: an entry marked "ERROR:" with what was read.
  rig.Sim().AddIncoming("third", "+3");
  rig.Sim().ErrorOnce("KP");
  ASSERT_TRUE(TicksUntil(rig, 600, [&] { return rig.Gsm()->Messages().size() >= 3u; }));
  EXPECT_EQ(rig.Gsm()->Messages()[2], "ERROR:third");
  // Nothing of the previous sender's number: a receive starts with text and number empty.
  EXPECT_EQ(rig.Gsm()->Numbers()[2], "ERROR:");
  // Pop and Clear; on empty arrays they send nothing.
  const int sends = rig.GsmSends(4);
  rig.Pop();
  EXPECT_EQ(rig.Gsm()->Messages().front(), "short");
  rig.Clear();
  EXPECT_TRUE(rig.Gsm()->Messages().empty());
  rig.Pop();
  rig.Clear();
  EXPECT_EQ(rig.GsmSends(4), sends + 2);
}

// Message-part replies applied to the driver directly: the characters after the second
// comma, 40 at most; a full part asks for the next page up to page 3.
TEST_F(Pellix, MessagePartReplies) {
  struct Case {
    int page;
    std::string text;
    std::string appended;
    int phase;
  };
  const std::string forty(40, 'x');
  const Case cases[] = {{0, "12,5,hello", "hello", 3},
                        {0, "1,40," + forty, forty, 2},
                        {3, "1,40," + forty, forty, 3},
                        {0, "nocomma", "nocomma", 3},
                        {0, "1,2," + forty + "tail", forty, 2}};
  for (const Case& c : cases) {
    PellixRig rig;
    rig.Sim().SetGsm(true);
    rig.Start();
    CTenmoraDevice& d = rig.Pellix()->Device();
    for (int p = 0; p < c.page; ++p) {  // reach the page through full parts
      d.SetReceivePhase(1);
      Data full{};
      const std::string t = "RKN1,40," + forty;
      std::copy(t.begin(), t.end(), full.begin());
      d.ApplyReport(full.data());
    }
    const std::string before = d.ReceivedText();
    d.SetReceivePhase(1);
    Data r{};
    const std::string t = "RKN" + c.text;
    std::copy(t.begin(), t.begin() + std::min<size_t>(t.size(), 64), r.begin());
    d.ApplyReport(r.data());
    EXPECT_EQ(d.ReceivedText().substr(before.size()), c.appended) << c.text;
    EXPECT_EQ(d.ReceivePhase(), c.phase) << c.text;
  }
}

// A board answering with unknown, unasked or unterminated replies: nothing read past the
// 64 bytes, no GSM step started, the I/O exchange goes on.
TEST_F(Pellix, HostileRepliesChangeNothingTheyShouldNot) {
  PellixRig rig;
  rig.Start();
  CTenmoraDevice& d = rig.Pellix()->Device();
  const std::vector<std::string> junk = {"RKD", "RKT", "RKM", "RKS", "RKP123", "EKD", "EKN", "RKC", "XYZ", "R\x00D"};
  for (const std::string& j : junk) {
    Data r{};
    std::copy(j.begin(), j.end(), r.begin());
    d.ApplyReport(r.data());
  }
  EXPECT_EQ(d.SendPhase(), 0);
  EXPECT_EQ(d.ReceivePhase(), 0);
  Data full;
  full.fill('7');
  full[0] = 'R';
  full[1] = 'K';
  full[2] = 'N';
  d.SetReceivePhase(1);
  d.ApplyReport(full.data());  // no zero byte anywhere
  EXPECT_EQ(d.ReceivedText(), std::string(40, '7'));
  full[2] = 'P';
  d.SetReceivePhase(4);
  d.ApplyReport(full.data());
  EXPECT_EQ(d.ReceivedNumber(), std::string(61, '7'));
  full[2] = 'B';
  d.ApplyReport(full.data());  // a status number of 55 digits
  d.SetReceivePhase(0);
  rig.Sim().QueueRaw(full);
  rig.Ticks(3);
  EXPECT_TRUE(rig.Pellix()->R2L_GetBoolean(0, 0));
}

// hidapi finds no Pellix here: the real road answers no board, and nothing is sent.
TEST_F(Pellix, NoBoardOnTheRealTransport) {
  EXPECT_TRUE(MakeHidTenmoraTransport()->Enumerate().empty());
  CTenmoraDevice d;
  EXPECT_FALSE(d.Open());
  EXPECT_FALSE(d.IsConnected());
  EXPECT_FALSE(d.RequestStatus());
  EXPECT_FALSE(d.SendNumber("+1"));
  EXPECT_EQ(d.SendPhase(), -1);
}

}  // namespace
