// The COM Port component on a socat pty pair: the "COM7" setting names one end, the test
// reads and writes the other. Line settings are read back from the open port.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <thread>

#include "components/devices/comms/serial.h"
#include "comms_bench.h"

extern char** environ;

namespace {

class Serial : public commstest::CommsBench {
 protected:
  void SetUp() override {
    CommsBench::SetUp();
    char tmpl[] = "/tmp/qvserialXXXXXX";
    dir = mkdtemp(tmpl);
    a = dir + "/a";
    b = dir + "/b";
    std::string pa = "pty,raw,echo=0,link=" + a, pb = "pty,raw,echo=0,link=" + b;
    const char* argv[] = {"socat", pa.c_str(), pb.c_str(), nullptr};
    ASSERT_EQ(posix_spawnp(&socat, "socat", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    struct stat st;
    for (int i = 0; i < 300 && (stat(a.c_str(), &st) != 0 || stat(b.c_str(), &st) != 0); ++i) usleep(10000);
    peer = open(b.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(peer, 0);
    termios t;
    tcgetattr(peer, &t);
    cfmakeraw(&t);
    tcsetattr(peer, TCSANOW, &t);
    devlib::SetDeviceSettingOverride("COM7", a);
  }
  void TearDown() override {
    if (port) Remove(port);
    if (peer >= 0) close(peer);
    if (socat > 0) {
      kill(socat, SIGTERM);
      waitpid(socat, nullptr, 0);
    }
    std::system(("rm -rf " + dir).c_str());
    CommsBench::TearDown();
  }
  // A port with sources on Port, the line settings, Data, Terminator, Hex and Log (on).
  CInstComPortString* Make(bool linkLine = false) {
    port = dynamic_cast<CInstComPortString*>(Add(586));
    EXPECT_NE(port, nullptr);
    num = SourceTo(port, 0, ConnType::Int);
    num->i = 7;
    if (linkLine)
      for (int in : {1, 2, 3, 4}) line[in] = SourceTo(port, in, ConnType::Int);
    data = SourceTo(port, 7, ConnType::String);
    hex = SourceTo(port, 10, ConnType::Boolean);
    log = SourceTo(port, 11, ConnType::Boolean);
    log->b = true;
    port->Init();
    in = RecordFrom(port, 1);
    out = SinkFrom(port, 2);
    return port;
  }
  void Trigger(int input) { port->L2R_TriggerId(port->NewChangeId(), input); }
  std::string Log() { return port->R2L_GetString(0, 3, nullptr); }
  // What arrives at the peer within the time.
  std::string PeerRead(size_t want, int ms = 2000) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      pollfd p{peer, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[256];
        ssize_t n = read(peer, buf, sizeof buf);
        if (n > 0) got.append(buf, size_t(n));
      }
      Drain();
    }
    return got;
  }
  void PeerWrite(const std::string& s) { ASSERT_EQ(write(peer, s.data(), s.size()), ssize_t(s.size())); }

  std::string dir, a, b;
  pid_t socat = -1;
  int peer = -1;
  CInstComPortString* port = nullptr;
  devtest::Source *num = nullptr, *data = nullptr, *hex = nullptr, *log = nullptr;
  std::map<int, devtest::Source*> line;
  commstest::Recorder* in = nullptr;
  devtest::Sink* out = nullptr;
};

TEST_F(Serial, UnlinkedLineSettingsAndPath) {
  Make();
  Trigger(5);
  ASSERT_TRUE(port->IsOpen());
  EXPECT_TRUE(port->R2L_GetBoolean(0, 0));
  CInstComPortString::LineSettings s;
  ASSERT_TRUE(port->GetLineSettings(&s));
  EXPECT_EQ(s.baud, 9600);
  EXPECT_EQ(s.byteSize, 8);
  EXPECT_EQ(s.stopBits, 1);
  EXPECT_EQ(s.parity, 0);
  EXPECT_EQ(Log(), "COM7:Open\r\n");
  // Without its own value a number maps through "COM Port Path" with N - 1.
  devlib::SetDeviceSettingOverride("COM Port Path", "/dev/qvtty%d");
  EXPECT_EQ(CInstComPortString::PortPath(3), "/dev/qvtty2");
  EXPECT_EQ(CInstComPortString::PortPath(7), a);
}

TEST_F(Serial, LinkedLineSettings) {
  struct Case {
    int baud, stop, parity, bits;
    bool ok;
    int wantStop;
  };
  const Case cases[] = {
      {19200, 2, 1, 7, true, 2},  {115200, 0, 2, 8, true, 1}, {4800, 0, 3, 6, true, 1},
      {250000, 0, 4, 5, true, 1}, {9600, 1, 0, 8, false, 0},  {9600, 0, 0, 9, false, 0},
      {9600, 0, 5, 8, false, 0},  {9600, 0, 0, 4, false, 0},
  };
  Make(true);
  for (const Case& c : cases) {
    line[1]->i = c.baud, line[2]->i = c.stop, line[3]->i = c.parity, line[4]->i = c.bits;
    port->ClearLog();
    Trigger(5);
    SCOPED_TRACE(c.baud);
    EXPECT_EQ(port->IsOpen(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(Log(), "Failed to set configuration for port\r\n");
      continue;
    }
    CInstComPortString::LineSettings s;
    ASSERT_TRUE(port->GetLineSettings(&s));
    EXPECT_EQ(s.baud, c.baud);
    EXPECT_EQ(s.stopBits, c.wantStop);
    EXPECT_EQ(s.parity, c.parity);
    EXPECT_EQ(s.byteSize, c.bits);
    Trigger(6);
    EXPECT_FALSE(port->IsOpen());
  }
}

TEST_F(Serial, SendTextTerminatorAndHex) {
  Make();
  Trigger(5);
  // No terminator: the text and its zero byte.
  data->s = "AB";
  port->ClearLog();
  Trigger(9);
  EXPECT_EQ(PeerRead(3), std::string("AB\0", 3));
  ASSERT_TRUE(WaitFor([&] { return out->count == 1; }));
  EXPECT_EQ(Log(), "Sent 2 bytes : \"AB\"\r\n");
  // Terminator 13: up to and including it.
  auto* term = SourceTo(port, 8, ConnType::Int);
  term->i = 13;
  data->s = "AB\rCD";
  Trigger(9);
  EXPECT_EQ(PeerRead(3), "AB\r");
  EXPECT_EQ(PeerRead(1, 100), "");
  // Hex: pairs, the odd last character ignored; a pair without a hex digit gives 0.
  hex->b = true;
  Trigger(10);
  port->ClearLog();
  data->s = "0aFf3";
  Trigger(9);
  EXPECT_EQ(PeerRead(2), "\x0A\xFF");
  ASSERT_TRUE(WaitFor([&] { return !Log().empty(); }));
  EXPECT_EQ(Log(), "Sent 2 bytes of hex : \"0aFf3\"\r\n");
  data->s = "zz7x";
  Trigger(9);
  EXPECT_EQ(PeerRead(2), std::string("\0\x07", 2));
}

TEST_F(Serial, QueuedTextsGoOutOldestFirst) {
  Make();
  Trigger(5);
  // Both queued before the reader's next pass.
  port->QueueSend("one");
  port->QueueSend("two");
  EXPECT_EQ(PeerRead(8), std::string("one\0two\0", 8));
}

TEST_F(Serial, Receive) {
  Make();
  Trigger(5);
  // No terminator: one In per byte.
  PeerWrite("AB");
  ASSERT_TRUE(WaitFor([&] { return in->texts.size() == 2; }));
  EXPECT_EQ(in->texts, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(out->count, 2);
  EXPECT_NE(Log().find("Received 1 byte : \"A\"\r\n"), std::string::npos);
  // Terminator 10: collected; two in a row give an empty text.
  auto* term = SourceTo(port, 8, ConnType::Int);
  term->i = 10;
  Trigger(8);
  in->texts.clear();
  PeerWrite("xy\n\n");
  ASSERT_TRUE(WaitFor([&] { return in->texts.size() == 2; }));
  EXPECT_EQ(in->texts, (std::vector<std::string>{"xy", ""}));
  // Hex: two digits per byte.
  hex->b = true;
  Trigger(10);
  in->texts.clear();
  port->ClearLog();
  PeerWrite(std::string("\x05\xAB\n", 3));
  ASSERT_TRUE(WaitFor([&] { return in->texts.size() == 1; }));
  EXPECT_EQ(in->texts[0], "05AB");
  EXPECT_EQ(Log(), "Received 2 bytes of hex : \"05AB\"\r\n");
  // Clear empties the log, not In.
  Trigger(12);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(port->R2L_GetString(0, 1, nullptr), "05AB");
}

// A peer that floods the line: a line that never ends reaches In in bounded pieces with
// nothing lost, and the activity log keeps its newest lines (a byte-per-event flood).
TEST_F(Serial, FloodingPeerStaysBounded) {
  const size_t bound = size_t(64) << 10;
  auto writeAll = [&](const std::string& s) {
    size_t done = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done < s.size() && std::chrono::steady_clock::now() < end) {
      pollfd p{peer, POLLOUT, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = write(peer, s.data() + done, s.size() - done);
      if (n > 0) done += size_t(n);
    }
    ASSERT_EQ(done, s.size());
  };
  auto received = [&] {
    size_t total = 0;
    for (const std::string& t : in->texts) total += t.size();
    return total;
  };
  struct Case {
    bool terminator;
    size_t length;
  };
  for (const Case& c : {Case{true, 300000}, Case{false, 20000}}) {
    SCOPED_TRACE(c.terminator);
    if (port) Remove(port);
    Make();
    if (c.terminator) SourceTo(port, 8, ConnType::Int)->i = 10;
    Trigger(5);
    ASSERT_TRUE(port->IsOpen());
    std::thread writer([&] { writeAll(std::string(c.length, 'x') + (c.terminator ? "\n" : "")); });
    bool all = WaitFor([&] { return received() >= c.length; }, 60000);
    writer.join();
    ASSERT_TRUE(all) << received();
    EXPECT_EQ(received(), c.length);
    for (const std::string& t : in->texts) EXPECT_LE(t.size(), bound);
    // The lines before the newest keep at most the bound.
    std::string log = Log();
    const size_t before = log.rfind('\n', log.size() - 2);
    EXPECT_LE(before == std::string::npos ? 0 : before + 1, bound);
  }
}

TEST_F(Serial, FailuresAndSharing) {
  Make();
  num->i = 99;
  Trigger(5);
  EXPECT_FALSE(port->IsOpen());
  EXPECT_EQ(Log(), "COM99:Failed\r\n");
  port->ClearLog();
  Trigger(9);
  EXPECT_EQ(Log(), "Cannot send data as port is not open\r\n");
  port->ClearLog();
  Trigger(6);
  EXPECT_EQ(Log(), "No COM port open\r\n");
  // A second component cannot open a port that is open.
  num->i = 7;
  Trigger(5);
  ASSERT_TRUE(port->IsOpen());
  auto* second = dynamic_cast<CInstComPortString*>(Add(586));
  auto* n2 = SourceTo(second, 0, ConnType::Int);
  n2->i = 7;
  auto* l2 = SourceTo(second, 11, ConnType::Boolean);
  l2->b = true;
  second->Init();
  second->L2R_TriggerId(second->NewChangeId(), 5);
  EXPECT_FALSE(second->IsOpen());
  EXPECT_EQ(second->R2L_GetString(0, 3, nullptr), "COM7:Failed\r\n");
  // Once closed, it opens.
  port->ClearLog();
  Trigger(6);
  EXPECT_EQ(Log(), "COM7:Closed\r\n");
  second->L2R_TriggerId(second->NewChangeId(), 5);
  EXPECT_TRUE(second->IsOpen());
  Remove(second);
}

TEST_F(Serial, AWriteToALineWithoutPeerFails) {
  Make();
  Trigger(5);
  ASSERT_TRUE(port->IsOpen());
  // The other end goes away: the write is refused within its time and reported.
  close(peer);
  peer = -1;
  kill(socat, SIGTERM);
  waitpid(socat, nullptr, 0);
  socat = -1;
  port->ClearLog();
  data->s = "lost";
  Trigger(9);
  ASSERT_TRUE(WaitFor([&] { return !Log().empty(); }));
  EXPECT_EQ(Log(), "Sending data failed\r\n");
  EXPECT_EQ(out->count, 0);
  port->ClearLog();
  Trigger(6);
  EXPECT_EQ(Log(), "COM7:Closed\r\n");
}

TEST_F(Serial, PortNumbersAtTheEndsOfTheRange) {
  devlib::SetDeviceSettingOverride("COM Port Path", "/dev/qvtty%d");
  struct Case {
    int port;
    const char* path;
  };
  for (const Case& c : {Case{1, "/dev/qvtty0"}, Case{0, "/dev/qvtty-1"}, Case{INT_MAX, "/dev/qvtty2147483646"},
                        Case{INT_MIN, "/dev/qvtty-2147483649"}})
    EXPECT_EQ(CInstComPortString::PortPath(c.port), c.path) << c.port;
  Make();
  num->i = INT_MIN;
  Trigger(5);
  EXPECT_FALSE(port->IsOpen());
  EXPECT_EQ(Log(), "COM-2147483648:Failed\r\n");
}

// A far end that reads nothing (a pseudo-terminal whose other side is never read) with
// 100 KB queued: Close, Stop and deleting the component each end the stalled write at once.
TEST_F(Serial, AStalledWriteEndsAtOnce) {
  int far = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(far, 0);
  ASSERT_EQ(grantpt(far), 0);
  ASSERT_EQ(unlockpt(far), 0);
  devlib::SetDeviceSettingOverride("COM8", ptsname(far));
  for (const char* how : {"Close", "Stop", "Delete"}) {
    SCOPED_TRACE(how);
    Make();
    num->i = 8;
    Trigger(5);
    ASSERT_TRUE(port->IsOpen());
    port->QueueSend(std::string(100000, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the line is full by now
    // Should the write not end, the far end starts reading after 5 s, so that the check
    // below fails rather than the test hanging.
    std::atomic<bool> done{false};
    std::thread rescue([&] {
      for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      char buf[4096];
      while (!done) {
        pollfd p{far, POLLIN, 0};
        if (poll(&p, 1, 10) > 0 && read(far, buf, sizeof buf) <= 0) break;
      }
    });
    auto start = std::chrono::steady_clock::now();
    if (std::string(how) == "Close") {
      Trigger(6);
    } else if (std::string(how) == "Stop") {
      port->Stop();
    } else {
      Remove(port);
      port = nullptr;
    }
    auto took = std::chrono::steady_clock::now() - start;
    done = true;
    rescue.join();
    EXPECT_LT(took, std::chrono::seconds(3));  // the rescue reads only after 5 s
    if (port) {
      EXPECT_FALSE(port->IsOpen());
      EXPECT_NE(Log().find("COM8:Closed\r\n"), std::string::npos);
      Remove(port);
      port = nullptr;
    }
    // What the far end holds is left over from the write: drop it for the next case.
    tcflush(far, TCIFLUSH);
  }
  close(far);
}

// A far end that reads nothing: Sends keep queuing until 64 MiB wait, then each further Send
// is refused with "Sending data failed"; Close still ends everything at once.
TEST_F(Serial, SendsToAStalledLineAreBounded) {
  int far = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(far, 0);
  ASSERT_EQ(grantpt(far), 0);
  ASSERT_EQ(unlockpt(far), 0);
  devlib::SetDeviceSettingOverride("COM8", ptsname(far));
  Make();
  num->i = 8;
  Trigger(5);
  ASSERT_TRUE(port->IsOpen());
  data->s = std::string(size_t(1) << 20, 'x');
  const std::string refused = "Sending data failed\r\n";
  int sends = 0;
  while (Log().find(refused) == std::string::npos && sends < 100) {
    Trigger(9);
    ++sends;
  }
  // The first text is being written (it left the queue); 63 more fill it.
  EXPECT_GE(sends, 64);
  EXPECT_LE(sends, 66);
  EXPECT_NE(Log().find(refused), std::string::npos);
  Trigger(6);
  EXPECT_FALSE(port->IsOpen());
  close(far);
}

TEST_F(Serial, DeletingAnOpenPortEndsTheReader) {
  Make();
  Trigger(5);
  port->QueueSend("x");
  Remove(port);
  port = nullptr;
  Drain();
  // The port is free again.
  Make();
  Trigger(5);
  EXPECT_TRUE(port->IsOpen());
}

}  // namespace
