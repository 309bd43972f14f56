// The socket class and the network client and server on 127.0.0.1 (the "Network Address"
// setting), with plain loopback sockets as the peers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "components/devices/comms/network.h"
#include "comms_bench.h"
#include "spoiled_tries.h"

namespace {

// A free TCP (or UDP) port on 127.0.0.1.
int FreePort(int type = SOCK_STREAM) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  return a;
}

int TcpConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string ReadSome(int fd, size_t want, int ms = 2000) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < want && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char buf[2048];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
  }
  return got;
}

// A UDP socket that takes datagrams from `server` only: a port the system hands out again may
// still be in the peer list of another test's server, which sends to it.
int UdpPeerOf(const sockaddr_in& server) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server);
  return fd;
}

// A TCP socket with a small receive buffer (so that a peer that never reads fills fast).
int SmallBufferSocket() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int size = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return fd;
}

// Reads fd in reads of at most 64 KiB, paced to about rate bytes a second, until want bytes
// came, the peer closed or the deadline passed.
std::string PacedRead(int fd, size_t want, size_t rate, int ms) {
  std::string got;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::milliseconds(ms);
  while (got.size() < want && std::chrono::steady_clock::now() < end) {
    // Not ahead of the pace.
    const auto due = start + std::chrono::microseconds(uint64_t(got.size()) * 1000000 / rate);
    std::this_thread::sleep_until(due);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[65536];
    ssize_t n = recv(fd, buf, std::min(sizeof buf, want - got.size()), 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

// Bytes that differ from place to place, so that a lost or repeated piece shows.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char('a' + (x >> 16) % 26);
  }
  return s;
}

// A peer's flood of messages, as the socket's thread posts them: one drain delivers them all,
// Log is sent once for them (after them), and the log keeps the newest lines up to its bound.
void CheckLogFlood(CSyncInst* c, commstest::Recorder* in, commstest::Recorder* logs, int logOut) {
  const int n = 5000;
  for (int i = 0; i < n; ++i) c->PostEvent(new SyncEventString("message " + std::to_string(i), CSyncInstSocket::kReceived));
  SyncEventQueue::Instance().Drain();
  EXPECT_EQ(in->texts.size(), size_t(n));
  ASSERT_EQ(logs->texts.size(), 1u);
  const std::string log = c->R2L_GetString(0, logOut, nullptr);
  EXPECT_EQ(logs->texts[0], log);
  EXPECT_LE(log.size(), ActivityLog::kBound + 64);
  EXPECT_GE(log.size(), ActivityLog::kBound - 64);
  const std::string last = "Received 12 bytes : \"message 4999\"\r\n";
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last);
  EXPECT_EQ(log.rfind("Received ", 0), 0u);  // whole lines only
}

class Network : public commstest::CommsBench {
 protected:
  void SetUp() override {
    CommsBench::SetUp();
    devlib::SetDeviceSettingOverride("Network Address", "127.0.0.1");
  }
  void TearDown() override {
    CSocketComm::SetStallLimitMs(0);
    CSocketComm::SetPeerIdleLimitMs(0);
    CommsBench::TearDown();
  }
  // Drains the events like WaitFor, as the main loop would, and notes the longest time the
  // loop was held (by a Send, a drain or the condition) in maxGap. The tests allow it 1 s: a
  // Send that waited on a peer would hold it for the stall limit (1.5 s) or for ever. Time the
  // thread spent waiting for a processor (a busy machine) is not counted as held.
  bool WaitTimed(const std::function<bool()>& done, int ms) {
    auto last = std::chrono::steady_clock::now();
    auto lastQueued = Queued();
    auto end = last + std::chrono::milliseconds(ms);
    for (;;) {
      Drain();
      bool ok = done();
      auto now = std::chrono::steady_clock::now();
      const auto queued = Queued();
      maxGap = std::max(maxGap, now - last - (queued - lastQueued));
      if (ok) return true;
      if (now > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      last = std::chrono::steady_clock::now();
      lastQueued = Queued();
    }
  }
  // Runs fn (a trigger) and notes how long it held the main thread.
  void Timed(const std::function<void()>& fn) {
    auto start = std::chrono::steady_clock::now();
    const auto queued = Queued();
    fn();
    maxGap = std::max(maxGap, std::chrono::steady_clock::now() - start - (Queued() - queued));
  }
  // How long this thread has waited for a processor while ready to run (the kernel's run-queue
  // delay); zero where the kernel does not say.
  static std::chrono::steady_clock::duration Queued() {
    std::ifstream f("/proc/thread-self/schedstat");
    unsigned long long running = 0, waiting = 0;
    if (!(f >> running >> waiting)) return {};
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(waiting));
  }
  std::chrono::steady_clock::duration maxGap{};
  // The hold measured in a try: a busy machine can still pause the test's thread past what the
  // kernel counts as waiting for a processor, so a try held past the limit is made again (tests/spoiled_tries.h); a Send
  // that waits on a peer holds every try.
  void JudgeHold(bool last, std::string& spoiled) {
    const auto limit = std::chrono::milliseconds(1000);
    if (maxGap >= limit && !last) {
      spoiled = "the main loop was held " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(maxGap).count()) + " ms";
      return;
    }
    EXPECT_LT(maxGap, limit);
  }
  bool LogHas(CInst* c, int out, const std::string& text) {
    return c->R2L_GetString(0, out, nullptr).find(text) != std::string::npos;
  }
};

TEST_F(Network, AddressesAndPorts) {
  struct Case {
    const char* port;
    int want;
  };
  for (const Case& c : {Case{"0", 0}, Case{"http", 80}, Case{"nosuchservice", 0}, Case{"8080", 8080},
                        Case{"70000", 0}}) {
    sockaddr_in a;
    CSocketComm::SetAddress(a, "127.0.0.1", c.port, AF_INET);
    EXPECT_EQ(ntohs(a.sin_port), c.want) << c.port;
  }
  sockaddr_in a;
  EXPECT_FALSE(CSocketComm::SetAddress(a, "127.0.0.1", "70000", AF_INET));
  EXPECT_EQ(CSocketComm::ResolveHost("255.255.255.255"), 0xFFFFFFFFu);
  EXPECT_EQ(CSocketComm::ResolveHost("10.1.2.3"), 0x0A010203u);
  EXPECT_EQ(CSocketComm::ResolveHost("no-such-host.invalid"), 0xFFFFFFFFu);
  EXPECT_EQ(CSocketComm::ResolveHost(nullptr), 0x7F000001u);  // the setting
  char buf[64];
  ASSERT_TRUE(CSocketComm::GetLocalAddress(buf, sizeof buf));
  EXPECT_STREQ(buf, "127.0.0.1");
  EXPECT_FALSE(CSocketComm::GetLocalAddress(buf, 4));
  EXPECT_FALSE(CSocketComm::GetLocalName(nullptr, 0));
  // A closed object sends nothing.
  CSocketComm s;
  EXPECT_EQ(s.Send("x", 1, -1), 0);
}

class Server : public Network {
 protected:
  CInstNetworkServer* Make(const std::string& type, int p) {
    srv = dynamic_cast<CInstNetworkServer*>(Add(581));
    port = SourceTo(srv, 0, ConnType::Int);
    port->i = p;
    typ = SourceTo(srv, 1, ConnType::String);
    typ->s = type;
    data = SourceTo(srv, 4, ConnType::String);
    hex = SourceTo(srv, 5, ConnType::Boolean);
    log = SourceTo(srv, 7, ConnType::Boolean);
    log->b = true;
    srv->Init();
    in = RecordFrom(srv, 2);
    out = SinkFrom(srv, 3);
    return srv;
  }
  void Trigger(int i) { srv->L2R_TriggerId(srv->NewChangeId(), i); }
  std::string Log() { return srv->R2L_GetString(0, 4, nullptr); }
  CInstNetworkServer* srv = nullptr;
  devtest::Source *port, *typ, *data, *hex, *log;
  commstest::Recorder* in;
  devtest::Sink* out;
};

TEST_F(Server, TenTcpClients) {
  int p = FreePort();
  Make("", p);
  Trigger(2);
  ASSERT_TRUE(srv->IsRunning());
  EXPECT_EQ(srv->R2L_GetString(0, 1, nullptr), "127.0.0.1");
  EXPECT_TRUE(LogHas(srv, 4, "IP: 127.0.0.1 Port: " + std::to_string(p) + "\r\n"));
  std::vector<int> clients;
  for (int i = 0; i < 10; ++i) {
    // Each accepted client makes the next slot listen.
    ASSERT_TRUE(WaitFor([&] { return srv->ListeningSlot() && srv->ListeningSlot()->IsOpen(); })) << i;
    int fd = TcpConnect(p);
    ASSERT_GE(fd, 0) << i;
    clients.push_back(fd);
    ASSERT_TRUE(WaitFor([&] {
      size_t n = 0, pos = 0;
      std::string l = Log();
      while ((pos = l.find("Client connection established", pos)) != std::string::npos) ++n, ++pos;
      return n == size_t(i + 1);
    }));
  }
  EXPECT_TRUE(LogHas(srv, 4, "Exceeded max number of sockets (10)\r\n"));
  EXPECT_EQ(srv->ListeningSlot(), nullptr);
  // No eleventh: nothing listens.
  EXPECT_LT(TcpConnect(p), 0);
  // Send reaches the ten; a payload of 300 characters arrives whole.
  std::string payload(300, 'x');
  payload[299] = 'z';
  data->s = payload;
  Trigger(6);
  EXPECT_EQ(out->count, 1);
  for (int fd : clients) EXPECT_EQ(ReadSome(fd, 300), payload);
  EXPECT_TRUE(LogHas(srv, 4, "Sent 300 bytes"));
  // Data from a client arrives on In.
  ASSERT_EQ(send(clients[3], "hello", 5, 0), 5);
  ASSERT_TRUE(WaitFor([&] { return !in->texts.empty(); }));
  EXPECT_EQ(in->texts.back(), "hello");
  EXPECT_TRUE(LogHas(srv, 4, "Received 5 bytes : \"hello\"\r\n"));
  // One leaves: its slot listens again and takes a new client.
  close(clients[0]);
  clients.erase(clients.begin());
  ASSERT_TRUE(WaitFor([&] { return srv->ListeningSlot() && srv->ListeningSlot()->IsOpen(); }));
  EXPECT_TRUE(LogHas(srv, 4, "Client connection terminated\r\n"));
  CSyncInstSocket* freed = srv->ListeningSlot();
  int again = TcpConnect(p);
  EXPECT_GE(again, 0);
  clients.push_back(again);
  ASSERT_TRUE(WaitFor([&] { return srv->ListeningSlot() != freed; }));  // it serves the new client
  // Start while running leaves it serving.
  srv->R2L_GetString(0, 4, nullptr);
  Trigger(8);
  Trigger(2);
  EXPECT_TRUE(srv->IsRunning());
  EXPECT_FALSE(LogHas(srv, 4, "Could not start server"));
  data->s = "ok";
  Trigger(6);
  for (int fd : clients) EXPECT_EQ(ReadSome(fd, 2), "ok");
  // Stop: every connection closed, IP empty.
  Trigger(3);
  EXPECT_FALSE(srv->IsRunning());
  EXPECT_EQ(srv->R2L_GetString(0, 1, nullptr), "");
  EXPECT_TRUE(LogHas(srv, 4, "Server stopped running\r\n"));
  for (int fd : clients) {
    EXPECT_EQ(ReadSome(fd, 1, 500), "");
    close(fd);
  }
  // A port another socket holds: the server does not start.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // past the closed ones
  sockaddr_in a = Loopback(p);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  listen(holder, 1);
  Trigger(8);
  Trigger(2);
  EXPECT_FALSE(srv->IsRunning());
  EXPECT_EQ(Log(), "Could not start server, port may already be in use\r\n");
  close(holder);
  port->i = 70000;
  Trigger(8);
  Trigger(2);
  EXPECT_FALSE(srv->IsRunning());
}

// "Network Address" and Port values: the server runs on an address of this machine and a
// real port, or does not start, with a message naming the value (never a bind to no
// address, nor to a port the system picks for -1).
TEST_F(Server, AddressAndPortTable) {
  const int free = FreePort();
  struct Case {
    std::string address;
    int port;
    bool runs;
    std::string message;  // the refusal's first log line
  };
  const Case cases[] = {
      {"localhost", free, true, ""},
      {"127.0.0.1", free, true, ""},
      {"not an address", free, false, "The Network Address \"not an address\" is not an IPv4 address or a host name"},
      {"127.0.0.1.5", free, false, "The Network Address \"127.0.0.1.5\" is not an IPv4 address or a host name"},
      {"300.1.2.3", free, false, "The Network Address \"300.1.2.3\" is not an IPv4 address or a host name"},
      {"127.0.0.1", 0, true, ""},
      {"127.0.0.1", -1, false, "Port -1 is not a port number (0 to 65535)"},
      {"127.0.0.1", 65535, true, ""},
      {"127.0.0.1", 65536, false, "Port 65536 is not a port number (0 to 65535)"},
  };
  for (const Case& c : cases) {
    for (const char* type : {"tcp", "udp"}) {
      const std::string what = c.address + " port " + std::to_string(c.port) + " " + type;
      devlib::SetDeviceSettingOverride("Network Address", c.address);
      Make(type, c.port);
      Trigger(2);
      EXPECT_EQ(srv->IsRunning(), c.runs) << what;
      if (c.runs) {
        sockaddr_in a{};
        ASSERT_TRUE(srv->ListeningSlot()->GetSockName(a)) << what;
        EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK) << what;
        EXPECT_EQ(c.port ? ntohs(a.sin_port) : 0, c.port) << what;  // 0: the system's pick
        EXPECT_NE(ntohs(a.sin_port), 0) << what;
        EXPECT_EQ(srv->R2L_GetString(0, 1, nullptr), "127.0.0.1") << what;
        EXPECT_TRUE(LogHas(srv, 4, "IP: 127.0.0.1 Port: " + std::to_string(c.port) + "\r\n")) << Log();
        Trigger(3);
      } else {
        EXPECT_EQ(Log(), c.message + "\r\nCould not start server, port may already be in use\r\n") << what;
        EXPECT_EQ(srv->R2L_GetString(0, 1, nullptr), "") << what;
      }
      Remove(srv);
      srv = nullptr;
    }
  }
  // The socket class alone: a negative port is no port, and with a null host an own address
  // that cannot be had is no address.
  sockaddr_in a;
  devlib::SetDeviceSettingOverride("Network Address", "127.0.0.1");
  EXPECT_FALSE(CSocketComm::SetAddress(a, nullptr, "-1", AF_INET));
  EXPECT_TRUE(CSocketComm::SetAddress(a, nullptr, "0", AF_INET));
  devlib::SetDeviceSettingOverride("Network Address", "garbage!");
  EXPECT_FALSE(CSocketComm::SetAddress(a, nullptr, "80", AF_INET));
  std::string problem;
  EXPECT_TRUE(CSocketComm::OwnAddressProblem(&problem));
  EXPECT_EQ(problem, "The Network Address \"garbage!\" is not an IPv4 address or a host name");
}

TEST_F(Server, ClientsInQuickSuccessionAreAllServed) {
  int p = FreePort();
  Make("TCP", p);
  Trigger(2);
  ASSERT_TRUE(srv->IsRunning());
  // Connections that wait on the listener while it takes the first are kept.
  std::vector<int> clients;
  for (int i = 0; i < 6; ++i) clients.push_back(TcpConnect(p));
  for (int fd : clients) ASSERT_GE(fd, 0);
  ASSERT_TRUE(WaitFor([&] {
    int open = 0;
    for (int i = 0; i < CInstNetworkServer::kSlots; ++i) open += srv->Slot(i).IsOpen() && &srv->Slot(i) != srv->ListeningSlot();
    return open == 6;
  }));
  data->s = "all";
  Trigger(6);
  for (int fd : clients) {
    EXPECT_EQ(ReadSome(fd, 3), "all");
    close(fd);
  }
}

// Two clients read, five never do: an 8 MB Send returns at once and reaches the two whole;
// the five are ended by the stall rule (shortened here) on their writer threads, Out fires
// once all seven are done, the server goes on serving, and the main thread is never held.
// A Stop with data queued for a stalled client drops it at once.
TEST_F(Server, SendToClientsThatNeverReadEndsThoseClients) {
  CSocketComm::SetStallLimitMs(1500);
  qvtest::RetrySpoiled(3, "send to clients that never read", [&](int, bool last, std::string& spoiled) {
    maxGap = {};
    int p = FreePort();
    Make("tcp", p);
    Trigger(2);
    ASSERT_TRUE(srv->IsRunning());
    std::vector<int> good, stalled;
    for (int i = 0; i < 7; ++i) {
      int fd = i < 2 ? socket(AF_INET, SOCK_STREAM, 0) : SmallBufferSocket();
      sockaddr_in a = Loopback(p);
      ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      (i < 2 ? good : stalled).push_back(fd);
      ASSERT_TRUE(WaitFor([&] { return srv->ListeningSlot() == &srv->Slot(i + 1); })) << i;
    }
    const size_t size = 8u << 20;  // more than the buffers of both ends hold
    const std::string payload = Pattern(size);
    std::string got[2];
    std::thread readers[2];
    for (int i = 0; i < 2; ++i) readers[i] = std::thread([&, i] { got[i] = ReadSome(good[i], size, 30000); });
    data->s = payload;
    Timed([&] { Trigger(6); });
    EXPECT_TRUE(WaitTimed([&] { return out->count == 1; }, 20000));
    for (auto& t : readers) t.join();
    for (const std::string& g : got) EXPECT_TRUE(g == payload) << g.size();
    EXPECT_EQ(out->count, 1);
    EXPECT_TRUE(LogHas(srv, 4, "Sent 8388608 bytes : \"" + payload.substr(0, 100)));
    const std::string log = Log();
    size_t ended = 0;
    for (size_t pos = 0; (pos = log.find("Client connection terminated\r\n", pos)) != std::string::npos; ++pos) ++ended;
    EXPECT_EQ(ended, 5u);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(srv->Slot(i).IsOpen()) << i;
    for (int i = 2; i < 7; ++i) EXPECT_TRUE(!srv->Slot(i).IsOpen() || srv->ListeningSlot() == &srv->Slot(i)) << i;
    EXPECT_TRUE(srv->IsRunning());
    data->s = "still";
    Trigger(6);
    for (int fd : good) EXPECT_EQ(ReadSome(fd, 5), "still");
    for (int fd : stalled) close(fd);
    // A client that never reads, 8 MB queued for it: Stop drops it at once, without Out.
    ASSERT_TRUE(WaitFor([&] { return srv->ListeningSlot() && srv->ListeningSlot()->IsOpen(); }));
    CSyncInstSocket* next = srv->ListeningSlot();
    int lastFd = SmallBufferSocket();
    sockaddr_in a = Loopback(p);
    ASSERT_EQ(connect(lastFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(WaitFor([&] { return srv->ListeningSlot() != next; }));
    data->s = payload;
    Timed([&] { Trigger(6); });
    EXPECT_GT(next->QueuedBytes(), 0u);
    Timed([&] { Trigger(3); });
    EXPECT_EQ(next->QueuedBytes(), 0u);
    WaitTimed([] { return false; }, 300);
    EXPECT_EQ(out->count, 2);
    EXPECT_FALSE(srv->IsRunning());
    for (int fd : good) close(fd);
    close(lastFd);
    JudgeHold(last, spoiled);
  });
}

TEST_F(Server, UdpPeers) {
  int p = FreePort(SOCK_DGRAM);
  Make("UdP", p);
  Trigger(2);
  ASSERT_TRUE(srv->IsRunning());
  // Before any peer sent: nobody, yet Out fires and the log has the length.
  data->s = "abc";
  Trigger(6);
  EXPECT_EQ(out->count, 1);
  EXPECT_TRUE(LogHas(srv, 4, "Sent 3 bytes : \"abc\"\r\n"));
  sockaddr_in to = Loopback(p);
  int peer = UdpPeerOf(to);
  sendto(peer, "hi", 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  sendto(peer, "yo", 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ASSERT_TRUE(WaitFor([&] { return in->texts.size() == 2; }));
  EXPECT_EQ(in->texts, (std::vector<std::string>{"hi", "yo"}));
  EXPECT_EQ(srv->Slot(0).Peers().size(), 1u);  // a peer that sent twice is listed once
  Trigger(6);
  EXPECT_EQ(ReadSome(peer, 3), "abc");
  // An empty datagram; a datagram too long for the buffer; hex text.
  sendto(peer, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ASSERT_TRUE(WaitFor([&] { return LogHas(srv, 4, "Message too small\r\n"); }));
  std::string big(65507, 'q');  // the longest datagram
  sendto(peer, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ASSERT_TRUE(WaitFor([&] { return in->texts.size() == 3; }));
  EXPECT_EQ(in->texts.back(), std::string(260, 'q'));
  hex->b = true;
  Trigger(5);
  sendto(peer, "\x0A\xFF", 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ASSERT_TRUE(WaitFor([&] { return in->texts.size() == 4; }));
  EXPECT_EQ(in->texts.back(), "0AFF");
  EXPECT_TRUE(LogHas(srv, 4, "Received 2 bytes : \"0AFF\"\r\n"));
  // Clear empties In and Log.
  Trigger(8);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(srv->R2L_GetString(0, 2, nullptr), "");
  close(peer);
}

// A UDP server keeps a bounded list of peers: past the cap the peer heard from longest ago
// goes, and a peer not heard from for the idle limit is forgotten; a Send to all reaches
// exactly the listed peers.
TEST_F(Server, UdpPeersAreBoundedAndForgottenWhenIdle) {
  int p = FreePort(SOCK_DGRAM);
  Make("udp", p);
  Trigger(2);
  ASSERT_TRUE(srv->IsRunning());
  const sockaddr_in to = Loopback(p);
  auto newPeer = [&](const char* text) {
    int fd = UdpPeerOf(to);
    sendto(fd, text, std::strlen(text), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return fd;
  };
  auto portOf = [](int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return a.sin_port;
  };
  const size_t cap = CSocketComm::kPeerCap, extra = 40;
  std::vector<int> peers;
  for (size_t i = 0; i < cap + extra; ++i) {
    peers.push_back(newPeer("p"));
    // One at a time: each is heard before the next sends, so the order is known.
    ASSERT_TRUE(WaitFor([&] { return in->texts.size() == i + 1; }, 10000)) << i;
  }
  std::vector<sockaddr_in> listed = srv->Slot(0).Peers();
  ASSERT_EQ(listed.size(), cap);
  for (size_t i = 0; i < cap; ++i) ASSERT_EQ(listed[i].sin_port, portOf(peers[extra + i])) << i;
  data->s = "all";
  Trigger(6);
  for (size_t i = extra; i < peers.size(); ++i) ASSERT_EQ(ReadSome(peers[i], 3, 10000), "all") << i;
  std::vector<pollfd> dropped;
  for (size_t i = 0; i < extra; ++i) dropped.push_back(pollfd{peers[i], POLLIN, 0});
  EXPECT_EQ(poll(dropped.data(), dropped.size(), 200), 0);  // the ones the cap dropped got nothing
  for (int fd : peers) close(fd);

  // Idle peers are forgotten: one heard 0.6 s ago is gone with a limit of 0.3 s.
  CSocketComm::SetPeerIdleLimitMs(300);
  int old = newPeer("o");
  ASSERT_TRUE(WaitFor([&] { return in->texts.back() == "o"; }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  int fresh = newPeer("f");
  ASSERT_TRUE(WaitFor([&] { return in->texts.back() == "f"; }, 10000));
  listed = srv->Slot(0).Peers();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].sin_port, portOf(fresh));
  CSocketComm::SetPeerIdleLimitMs(0);
  data->s = "now";
  Trigger(6);
  EXPECT_EQ(ReadSome(fresh, 3, 10000), "now");
  EXPECT_EQ(ReadSome(old, 3, 200), "");
  close(old);
  close(fresh);
}

TEST(ActivityLog, KeepsTheNewestLineAndTheLinesBeforeItUpToTheBound) {
  const size_t bound = ActivityLog::kBound;
  ActivityLog log;
  char line[32];
  for (int i = 0; i < 20000; ++i) {
    std::snprintf(line, sizeof line, "line %05d\r\n", i);
    log.Append(line);
  }
  std::string text = log.Text();
  EXPECT_LE(text.size(), bound + 12);
  EXPECT_GT(text.size(), bound - 12);
  // Whole lines, consecutive, ending with the newest.
  const int first = std::atoi(text.substr(5, 5).c_str());
  ASSERT_EQ(text.size() % 12, 0u);
  for (size_t k = 0; k < text.size() / 12; ++k) {
    std::snprintf(line, sizeof line, "line %05d\r\n", first + int(k));
    ASSERT_EQ(text.substr(k * 12, 12), line) << k;
  }
  EXPECT_EQ(first + int(text.size() / 12) - 1, 19999);
  // A line longer than the bound stays whole while it is the newest; the next one ends it.
  const std::string huge = std::string(3 * bound, 'h') + "\r\n";
  log.Append(huge);
  text = log.Text();
  EXPECT_EQ(text.substr(text.size() - huge.size()), huge);
  EXPECT_LE(text.size(), huge.size() + bound);
  log.Append("Trying to connect...");  // a line built in two appends stays one line
  log.Append("Could not connect to server\r\n");
  EXPECT_EQ(log.Text(), "Trying to connect...Could not connect to server\r\n");
  log.Clear();
  EXPECT_EQ(log.Text(), "");
}

TEST_F(Server, LogFloodKeepsTheBoundAndSendsLogOnceADrain) {
  Make("udp", FreePort(SOCK_DGRAM));
  commstest::Recorder* logs = RecordFrom(srv, 4);
  CheckLogFlood(srv, in, logs, 4);
}

class Client : public Network {
 protected:
  CInstNetworkClient* Make(const std::string& type, int p) {
    cl = dynamic_cast<CInstNetworkClient*>(Add(582));
    ip = SourceTo(cl, 0, ConnType::String);
    ip->s = "127.0.0.1";
    port = SourceTo(cl, 1, ConnType::Int);
    port->i = p;
    typ = SourceTo(cl, 2, ConnType::String);
    typ->s = type;
    data = SourceTo(cl, 5, ConnType::String);
    hex = SourceTo(cl, 6, ConnType::Boolean);
    log = SourceTo(cl, 8, ConnType::Boolean);
    log->b = true;
    cl->Init();
    in = RecordFrom(cl, 1);
    out = SinkFrom(cl, 2);
    return cl;
  }
  void Trigger(int i) { cl->L2R_TriggerId(cl->NewChangeId(), i); }
  std::string Log() { return cl->R2L_GetString(0, 3, nullptr); }
  bool Connected() { return cl->R2L_GetBoolean(0, 0); }
  // A client connected to a server of ours on a fresh port whose small receive buffer the
  // accepted socket takes: the server's listener and its side of the connection.
  void ConnectToSmallBufferServer(int* listener, int* peer) {
    int p = FreePort();
    *listener = SmallBufferSocket();
    sockaddr_in a = Loopback(p);
    ASSERT_EQ(bind(*listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    listen(*listener, 4);
    Make("tcp", p);
    Trigger(3);
    ASSERT_TRUE(WaitFor([&] { return Connected(); }));
    *peer = accept(*listener, nullptr, nullptr);
    ASSERT_GE(*peer, 0);
  }
  CInstNetworkClient* cl = nullptr;
  devtest::Source *ip, *port, *typ, *data, *hex, *log;
  commstest::Recorder* in;
  devtest::Sink* out;
};

TEST_F(Client, TcpExchange) {
  int p = FreePort();
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(p);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  listen(listener, 4);
  Make("tcp", p);
  Trigger(3);
  ASSERT_TRUE(WaitFor([&] { return Connected(); }));
  int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(Log(), "Trying to connect...\r\nConnection established with server: 127.0.0.1 on port " +
                       std::to_string(p) + "\r\n");
  // Text goes without a zero byte; an empty text sends nothing; hex pairs as bytes.
  data->s = "hello";
  Trigger(7);
  EXPECT_EQ(out->count, 1);
  EXPECT_EQ(ReadSome(peer, 5), "hello");
  data->s = "";
  Trigger(7);
  EXPECT_EQ(out->count, 1);
  hex->b = true;
  Trigger(6);
  data->s = "0aFf";
  Trigger(7);
  EXPECT_EQ(ReadSome(peer, 2), "\x0A\xFF");
  EXPECT_NE(Log().find("Sent 2 bytes : \"0aFf\"\r\n"), std::string::npos);
  send(peer, "\x0A\xFF", 2, 0);
  ASSERT_TRUE(WaitFor([&] { return !in->texts.empty(); }));
  EXPECT_EQ(in->texts.back(), "0AFF");
  // Clear empties only the log.
  Trigger(9);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(cl->R2L_GetString(0, 1, nullptr), "0AFF");
  // The server ends the connection.
  close(peer);
  ASSERT_TRUE(WaitFor([&] { return !Connected(); }));
  EXPECT_EQ(Log(), "Connection with server terminated\r\nSocket closed\r\n");
  Trigger(9);
  Trigger(7);
  EXPECT_EQ(Log(), "No connection - cannot send data\r\n");
  close(listener);
  // Nobody listens: the attempt fails.
  Trigger(9);
  Trigger(3);
  ASSERT_TRUE(WaitFor([&] { return Log().find("Could not connect to server") != std::string::npos; }));
  EXPECT_FALSE(Connected());
}

// A server that reads 64 KiB at a time at 1 MiB/s: an 8 MiB Send returns at once, every
// byte arrives in order, Out fires once the data has gone, the connection stays, and the main
// thread is never held. (The log is off for the 8 MiB, whose line would copy megabytes on the
// main thread; a 1 MiB Send then logs its "Sent" line once the peer has read it.)
TEST_F(Client, SlowServerGetsEveryByte) {
  qvtest::RetrySpoiled(3, "a slow server", [&](int, bool last, std::string& spoiled) {
    maxGap = {};
    int listener = -1, peer = -1;
    ConnectToSmallBufferServer(&listener, &peer);
    if (HasFatalFailure()) return;
    log->b = false;
    Trigger(8);
    const std::string payload = Pattern(8u << 20);
    const std::string tail = Pattern(9u << 20).substr(8u << 20);
    std::string got;
    std::thread reader([&] { got = PacedRead(peer, payload.size() + tail.size(), 1u << 20, 60000); });
    data->s = payload;
    Timed([&] { Trigger(7); });
    EXPECT_EQ(out->count, 0);
    EXPECT_TRUE(WaitTimed([&] { return out->count == 1; }, 60000));
    EXPECT_TRUE(Connected());
    log->b = true;
    Trigger(8);
    Trigger(9);
    data->s = tail;
    Timed([&] { Trigger(7); });
    EXPECT_EQ(Log().find("Sent"), std::string::npos);  // not yet: the peer reads at its pace
    EXPECT_TRUE(WaitTimed([&] { return out->count == 2; }, 60000));
    reader.join();
    EXPECT_EQ(got.size(), payload.size() + tail.size());
    EXPECT_TRUE(got == payload + tail);
    EXPECT_TRUE(Connected());
    EXPECT_TRUE(Log() == "Sent 1048576 bytes : \"" + tail + "\"\r\n") << Log().substr(0, 100);
    close(peer);
    close(listener);
    JudgeHold(last, spoiled);
  });
}

// A server that accepts and never reads: the client ends the connection as failed (no Out,
// no "Sent" line; reported closed) once the peer has taken nothing for the stall limit
// (shortened here), or at once when a Send would take the queue past its bound; the main
// thread is never held, and the client connects again and sends.
TEST_F(Client, SendToAServerThatNeverReadsEndsTheConnection) {
  for (const char* rule : {"stall", "bound"}) {
    SCOPED_TRACE(rule);
    const bool stall = std::string(rule) == "stall";
    CSocketComm::SetStallLimitMs(stall ? 1500 : 0);
    qvtest::RetrySpoiled(3, "a server that never reads", [&](int, bool last, std::string& spoiled) {
      maxGap = {};
      int listener = -1, peer = -1;
      ConnectToSmallBufferServer(&listener, &peer);
      if (HasFatalFailure()) return;
      Trigger(9);
      // 4 MiB is more than the buffers of both ends hold; seventeen such Sends pass the bound.
      data->s = std::string(4u << 20, 'd');
      Timed([&] { Trigger(7); });
      for (int i = 1; i < 17 && !stall; ++i) {
        Timed([&] { Trigger(7); });
        EXPECT_LE(cl->Socket().QueuedBytes(), CSocketComm::kQueueBound);
      }
      EXPECT_TRUE(WaitTimed([&] { return !Connected(); }, stall ? 15000 : 3000));
      EXPECT_EQ(out->count, 0);
      const std::string log = Log();  // a "Sent" line would hold megabytes: not printed whole
      EXPECT_TRUE(log == "Connection with server terminated\r\nSocket closed\r\n") << log.substr(0, 200);
      EXPECT_FALSE(cl->Socket().IsOpen());
      EXPECT_EQ(cl->Socket().QueuedBytes(), 0u);
      close(peer);
      // It connects again and sends.
      Trigger(3);
      ASSERT_TRUE(WaitFor([&] { return Connected(); }));
      peer = accept(listener, nullptr, nullptr);
      data->s = "again";
      Trigger(7);
      EXPECT_EQ(ReadSome(peer, 5), "again");
      EXPECT_EQ(out->count, 1);
      close(peer);
      close(listener);
      Remove(cl);
      cl = nullptr;
      JudgeHold(last, spoiled);
    });
  }
}

// Close, Stop (which Detach does) and Delete with 4 MiB queued for a server that never reads:
// the queue is dropped at once, Out never fires, nothing waits.
TEST_F(Client, CloseStopOrDeleteDropsWhatIsQueued) {
  for (const char* how : {"Close", "Stop", "Delete"}) {
    SCOPED_TRACE(how);
    qvtest::RetrySpoiled(3, "a queue dropped", [&](int, bool last, std::string& spoiled) {
      maxGap = {};
      int listener = -1, peer = -1;
      ConnectToSmallBufferServer(&listener, &peer);
      if (HasFatalFailure()) return;
      data->s = std::string(4u << 20, 'd');
      Timed([&] { Trigger(7); });
      EXPECT_GT(cl->Socket().QueuedBytes(), 0u);
      const std::string h = how;
      Timed([&] {
        if (h == "Close") Trigger(4);
        else if (h == "Stop") cl->Stop();
        else Remove(cl);
      });
      if (h != "Delete") {
        EXPECT_FALSE(Connected());
        EXPECT_EQ(cl->Socket().QueuedBytes(), 0u);
        WaitTimed([] { return false; }, 300);
        EXPECT_EQ(out->count, 0);
        EXPECT_NE(Log().find("Socket closed\r\n"), std::string::npos);
        Remove(cl);
      }
      cl = nullptr;
      close(peer);
      close(listener);
      JudgeHold(last, spoiled);
    });
  }
}

// Close or Stop (which deleting the component does) while the client connects: the attempt
// is abandoned, so Open never fires true and no connection reaches the server later. The
// server's backlog is full, so the attempt waits until the test accepts the one queued.
TEST_F(Client, CloseOrStopWhileConnectingAbandonsTheAttempt) {
  for (const char* how : {"Close", "Stop"}) {
    SCOPED_TRACE(how);
    int p = FreePort();
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(p);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    listen(listener, 0);
    int filler = TcpConnect(p);
    ASSERT_GE(filler, 0);
    Make("tcp", p);
    commstest::Recorder* open = RecordFrom(cl, 0);
    Trigger(3);
    ASSERT_TRUE(WaitFor([&] { return Log().find("Trying to connect...") != std::string::npos; }));
    if (std::string(how) == "Close") Trigger(4);
    else cl->Stop();
    close(accept(listener, nullptr, nullptr));  // the filler: room for one more
    Settle(2500);  // past the first repeated connection request
    EXPECT_EQ(open->texts, std::vector<std::string>{});
    EXPECT_FALSE(Connected());
    EXPECT_FALSE(cl->Socket().IsOpen());
    pollfd pf{listener, POLLIN, 0};
    EXPECT_EQ(poll(&pf, 1, 0), 0) << "a connection reached the server";
    close(filler);
    close(listener);
    Remove(cl);
    cl = nullptr;
  }
}

TEST_F(Client, LogFloodKeepsTheBoundAndSendsLogOnceADrain) {
  Make("udp", FreePort(SOCK_DGRAM));
  commstest::Recorder* logs = RecordFrom(cl, 3);
  CheckLogFlood(cl, in, logs, 3);
}

TEST_F(Client, UdpAnyCase) {
  int p = FreePort(SOCK_DGRAM);
  int peer = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Loopback(p);
  ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  Make("UdP", p);
  Trigger(3);
  ASSERT_TRUE(WaitFor([&] { return Connected(); }));
  EXPECT_NE(Log().find("Socket created IP: 127.0.0.1, Port: "), std::string::npos);
  EXPECT_EQ(Log().find("Trying to connect"), std::string::npos);  // TCP only
  data->s = "ping";
  Trigger(7);
  char buf[16];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  pollfd pf{peer, POLLIN, 0};
  ASSERT_GT(poll(&pf, 1, 2000), 0);
  ASSERT_EQ(recvfrom(peer, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  sendto(peer, "pong", 4, 0, reinterpret_cast<sockaddr*>(&from), len);
  ASSERT_TRUE(WaitFor([&] { return !in->texts.empty(); }));
  EXPECT_EQ(in->texts.back(), "pong");
  Trigger(4);
  EXPECT_FALSE(Connected());
  EXPECT_NE(Log().find("Socket closed\r\n"), std::string::npos);
  close(peer);
}

}  // namespace
