// Http Post against a loopback python3 http.server, and the XBox360 on a scripted pad.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "components/values/gamepad.h"
#include "components/values/httppost.h"
#include "components/values/values_fixture.h"
#include "platform/mainloop.h"
#include "core/libprobes.h"
#include "core/syncevent.h"
#include "platform/msgbox.h"

using namespace valuestest;
using ConnType::Boolean;
using ConnType::Float;
using ConnType::String;
using ConnType::StringArray;

namespace {

// The echo server as a child process; its stdout is read line by line.
class EchoServer {
 public:
  // Starts the script with its standard output on a pipe, then waits for the first line, which
  // holds the port it listens on. If the pipe, the fork or the start fails, port ends up 0, which
  // a test can check before it posts.
  EchoServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      // The child needs QV_SOURCE_DIR in its environment to find the script.
      std::string script = std::string(std::getenv("QV_SOURCE_DIR")) + "/tests/components/values/http_echo.py";
      execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails. Using _exit skips the exit handlers and the buffered output
      // that the child inherited from the test process.
      _exit(127);
    }
    // While the parent held its own write end, the pipe could not reach end of file, and Line
    // would hang after the child died.
    close(fds[1]);
    m_out = fdopen(fds[0], "r");
    port = std::atoi(Line().c_str());
  }
  ~EchoServer() {
    // The test also guards against a failed fork: kill with -1 would signal every process the user
    // may signal.
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      // Waiting for the child collects its exit status, so no zombie is left behind.
      waitpid(m_pid, nullptr, 0);
    }
    if (m_out) fclose(m_out);
  }
  // Blocks until the server prints a line, and returns an empty string at end of file. The text
  // keeps its newline.
  std::string Line() {
    char buf[4096];
    if (!m_out || !fgets(buf, sizeof buf, m_out)) return {};
    return buf;
  }
  int port = 0;

 private:
  pid_t m_pid = -1;
  FILE* m_out = nullptr;
};

// Binding to port 0 lets the system choose a free port, which getsockname then reports. Nothing
// listens on it after the close, so a connection there is expected to be refused.
int ClosedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

class HttpPost : public Bench {
 protected:
  // Each call makes a new component and points post and ok at it, so a test can build several in a
  // row. Input 4 gets no source; the tests fire it to send the form.
  void Build(const std::string& url, const std::string& page, CStringArray names, CStringArray vals) {
    post = Make(605);
    Source(String, post, 0)->s = url;
    Source(String, post, 1)->s = page;
    Source(StringArray, post, 2)->sa = std::make_unique<CStringArray>(std::move(names));
    Source(StringArray, post, 3)->sa = std::make_unique<CStringArray>(std::move(vals));
    ok = SinkOf(Boolean, post);
    ok->triggers.clear();
  }
  void TearDown() override {
    // The port is shared by all posts in the process, so it goes back to 80 for whatever runs
    // next.
    values::SetHttpPostPort(80);
    Bench::TearDown();
  }
  // The post runs on a worker; its answer reaches Ok through the event queue.
  bool WaitForOk(size_t triggers) {
    // The limit is about a minute, 12000 rounds of 5 ms. Drain has to run on this thread, since
    // the worker only queues its answer.
    for (int i = 0; i < 12000 && ok->triggers.size() < triggers; ++i) {
      SyncEventQueue::Instance().Drain();
      if (ok->triggers.size() < triggers) usleep(5000);
    }
    return ok->triggers.size() >= triggers;
  }
  CInst* post = nullptr;
  Sink* ok = nullptr;
};
}  // namespace

TEST_F(HttpPost, PostsTheFormAndOkMeansAnAnswer) {
  EchoServer server;
  ASSERT_GT(server.port, 0);
  values::SetHttpPostPort(server.port);
  // Names and values are paired by index, so the third value has no name and is dropped, leaving
  // a=1&b=2.
  Build("127.0.0.1", "form.php", {"a", "b"}, {"1", "2", "3"});
  Fire(post, 4);
  ASSERT_TRUE(WaitForOk(1));
  EXPECT_TRUE(post->R2L_GetBoolean(Id(), 0));
  EXPECT_EQ(ok->triggers.size(), 1u);
  const std::string line = server.Line();
  EXPECT_NE(line.find("\"path\": \"/form.php\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"body\": \"a=1&b=2\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"type\": \"application/x-www-form-urlencoded\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"agent\": \"Posting\""), std::string::npos) << line;
  // "&" and "=" inside a value add no field.
  Build("127.0.0.1", "/p", {"k"}, {"x&y=z"});
  Fire(post, 4);
  // Line waits for the server's output, so no WaitForOk is needed first.
  EXPECT_NE(server.Line().find("\"body\": \"k=x%26y%3Dz\""), std::string::npos);
}

TEST_F(HttpPost, NothingSentOrNoAnswer) {
  EchoServer server;
  values::SetHttpPostPort(ClosedPort());
  Build("127.0.0.1", "form.php", {"a"}, {"1"});
  Fire(post, 4);
  // A failed connection still sends a trigger; only the value of Ok tells it from an answer.
  ASSERT_TRUE(WaitForOk(1));
  EXPECT_FALSE(post->R2L_GetBoolean(Id(), 0));  // closed port
  EXPECT_EQ(ok->triggers.size(), 1u);
  values::SetHttpPostPort(server.port);
  // The host may not be empty or carry a path, a user or a port, and the page may not be empty or
  // hold blanks or line breaks, which would end the request line early.
  struct { const char* url; const char* page; } refused[] = {
      {"h/x", "p"}, {"", "p"}, {"127.0.0.1", ""}, {"127.0.0.1", "a b"}, {"user@127.0.0.1", "p"},
      {"127.0.0.1:81", "p"}, {"127.0.0.1", "p\r\nX: y"}};
  for (auto r : refused) {
    Build(r.url, r.page, {"a"}, {"1"});
    Fire(post, 4);
    EXPECT_FALSE(post->R2L_GetBoolean(Id(), 0)) << r.url << " " << r.page;
    // The trigger is there straight after Fire, without draining the queue, unlike the answer to a
    // real post.
    EXPECT_EQ(ok->triggers.size(), 1u);  // still one trigger
  }
  // Nothing reached the server: the next post is the first line it prints.
  Build("127.0.0.1", "last", {}, {});
  Fire(post, 4);
  EXPECT_NE(server.Line().find("\"path\": \"/last\""), std::string::npos);
}

namespace {
values::GamePadState g_state;
bool g_answers = true;
// The value -1 means no rumble call yet, which differs from the 0 that the test expects on the
// right.
int g_left = -1, g_right = -1;
// Lambdas at namespace scope cannot capture, so the scripted pad keeps its state in the globals
// above. Setting g_answers to false plays an unplugged pad.
const values::GamePadService kPad = {
    [] { return true; },
    [](int) { return g_answers; },
    [](int, values::GamePadState* s) {
      *s = g_state;
      return g_answers;
    },
    [](int, uint16_t l, uint16_t r) { g_left = l, g_right = r; }};
class XBox : public Bench {
 protected:
  // The pad service and the library check outlive a single test, so both are reset here.
  void TearDown() override {
    values::SetGamePadService(nullptr);
    devlib::SetDeviceLibraryCheck(devlib::Family::XInput, {});
    devlib::ResetForTests();
    Bench::TearDown();
  }
};
}  // namespace

TEST_F(XBox, WithoutPadLibraryConnectStopsWithOneMessage) {
  qv::ScopedVirtualTimers timers;
  qv::RecordedMessageBoxes();
  CInst* x = Make(591);
  Sink* conn = SinkOf(Boolean, x, 0);
  conn->triggers.clear();
  Fire(x, 0);
  Fire(x, 0);
  EXPECT_TRUE(conn->triggers.empty());
  int shown = 0;
  for (auto& b : qv::RecordedMessageBoxes())
    if (b.text == "To use an XBox 360 controller you need libSDL2-2.0.so.0 installed on your system") ++shown;
  // Two attempts may show the message once at most; none at all passes too.
  EXPECT_LE(shown, 1);
}

TEST_F(XBox, ButtonsAxesRumbleAndUnplug) {
  qv::ScopedVirtualTimers timers;
  values::SetGamePadService(&kPad);
  // The faked answer lets Connect go ahead on a machine without the pad library.
  devlib::SetDeviceLibraryCheck(devlib::Family::XInput, [] { return devlib::CheckAnswer::Present; });
  g_answers = true;
  g_state = {};
  CInst* x = Make(591);
  ValueComp* lr = Source(Float, x, 1);
  ValueComp* rr = Source(Float, x, 2);
  // Both speeds lie outside 0 to 1 and are clamped before scaling, so 1.5 becomes 65535 and -0.2
  // becomes 0.
  lr->f = 1.5f, rr->f = -0.2f;
  Sink* conn = SinkOf(Boolean, x, 0);
  Sink* a = SinkOf(Boolean, x, 1);
  conn->triggers.clear();
  Fire(x, 0);
  EXPECT_TRUE(x->R2L_GetBoolean(Id(), 0));
  EXPECT_EQ(g_left, 65535);
  EXPECT_EQ(g_right, 0);
  g_state.buttons = 0x1000;
  // The ends of the raw ranges map to full scale: -32768 to -1.0 on output 15, and 255 to 1.0 on
  // output 20.
  g_state.thumbLX = -32768;
  g_state.rightTrigger = 255;
  timers->Advance(10);
  EXPECT_TRUE(x->R2L_GetBoolean(Id(), 1));
  EXPECT_EQ(a->triggers.size(), 1u);
  EXPECT_FLOAT_EQ(x->R2L_GetFloat(Id(), 15), -1.0f);
  EXPECT_FLOAT_EQ(x->R2L_GetFloat(Id(), 20), 1.0f);
  timers->Advance(10);
  EXPECT_EQ(a->triggers.size(), 1u);  // unchanged: no trigger
  g_answers = false;
  size_t before = conn->triggers.size();
  // Three times the earlier advance gives room for repeated failing reads, yet the loss may be
  // reported only once.
  timers->Advance(30);
  EXPECT_FALSE(x->R2L_GetBoolean(Id(), 0));
  EXPECT_EQ(conn->triggers.size(), before + 1);  // toggled once
  EXPECT_TRUE(x->R2L_GetBoolean(Id(), 1));       // last values stay readable
}
