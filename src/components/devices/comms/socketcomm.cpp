#include "components/devices/comms/socketcomm.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "components/devices/comms/commstext.h"
#include "core/libprobes.h"

namespace {

constexpr int kSliceMs = 100;  // waits look at the closing mark this often

std::atomic<int> g_stallLimitMs{CSocketComm::kStallMs};
std::atomic<int> g_peerIdleMs{CSocketComm::kPeerIdleMs};

// The most a Send writes on the caller's (main) thread.
constexpr size_t kDirectBytes = size_t(256) << 10;

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

bool CopyOut(const std::string& text, char* buffer, size_t size) {
  if (!buffer || size == 0) {
    errno = EINVAL;
    return false;
  }
  if (text.size() + 1 > size) {
    errno = ENOBUFS;
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// The host name's first IPv4 address, in network byte order; false when it has none.
bool HostNameAddress(in_addr* out) {
  char name[260] = {};
  if (gethostname(name, sizeof name - 1) != 0) return false;
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
  *out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

// A text that can be a host name: letters, digits, '-' and '.', not every label a number
// (that would be an IPv4 text the address reader refused). Anything else is not looked up.
bool LooksLikeHostName(const std::string& s) {
  if (s.empty() || s.size() > 253 || s.front() == '.' || s.front() == '-') return false;
  bool letter = false;
  for (unsigned char c : s) {
    if (std::isalpha(c)) letter = true;
    else if (!std::isdigit(c) && c != '-' && c != '.') return false;
  }
  return letter;
}

// The "Network Address" setting read as an IPv4 text or a host name: false, with *problem
// naming the value, when it is neither. An empty setting is no problem.
bool SettingAddress(const std::string& setting, in_addr* out, std::string* problem) {
  if (inet_pton(AF_INET, setting.c_str(), out) == 1) return true;
  if (LooksLikeHostName(setting)) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    if (getaddrinfo(setting.c_str(), nullptr, &hints, &res) == 0 && res) {
      *out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
      freeaddrinfo(res);
      return true;
    }
    if (problem) *problem = "The Network Address \"" + setting + "\" is a host name without an IPv4 address";
    return false;
  }
  if (problem) *problem = "The Network Address \"" + setting + "\" is not an IPv4 address or a host name";
  return false;
}

// The machine's own address: the "Network Address" setting, else the host name's first.
bool OwnAddress(in_addr* out, std::string* problem = nullptr) {
  std::string setting = devlib::DeviceSetting("Network Address", "");
  if (!setting.empty()) return SettingAddress(setting, out, problem);
  if (HostNameAddress(out)) return true;
  if (problem) *problem = "The host name has no IPv4 address";
  return false;
}

}  // namespace

CSocketComm::CSocketComm() = default;

CSocketComm::~CSocketComm() {
  Close();
  AbandonConnect();
}

bool CSocketComm::GetLocalName(char* buffer, size_t size) {
  char name[260] = {};
  if (!buffer || size == 0) {
    errno = EINVAL;
    return false;
  }
  gethostname(name, sizeof name - 1);
  std::string text = name;
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_CANONNAME;
  if (getaddrinfo(name, nullptr, &hints, &res) == 0 && res) {
    if (res->ai_canonname) text = res->ai_canonname;
    freeaddrinfo(res);
  }
  return CopyOut(text, buffer, size);
}

bool CSocketComm::GetLocalAddress(char* buffer, size_t size) {
  if (!buffer || size == 0) {
    errno = EINVAL;
    return false;
  }
  in_addr a{};
  if (!OwnAddress(&a)) return false;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&a.s_addr);
  return CopyOut(comms::Format("%u.%u.%u.%u", b[0], b[1], b[2], b[3]), buffer, size);
}

uint32_t CSocketComm::ResolveHost(const char* host) {
  in_addr a{};
  if (!host) return OwnAddress(&a) ? ntohl(a.s_addr) : 0xFFFFFFFFu;
  if (std::strcmp(host, "255.255.255.255") == 0) return 0xFFFFFFFFu;
  if (inet_aton(host, &a)) return ntohl(a.s_addr);
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  if (*host && getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
    uint32_t r = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(res);
    return r;
  }
  return 0xFFFFFFFFu;
}

bool CSocketComm::OwnAddressProblem(std::string* problem) {
  in_addr a{};
  return !OwnAddress(&a, problem);
}

bool CSocketComm::SetAddress(sockaddr_in& address, const char* host, const char* port, int family) {
  std::memset(&address, 0, sizeof address);
  address.sin_family = static_cast<sa_family_t>(family);
  // The machine's own address must be one: never a bind to 255.255.255.255 in its place.
  in_addr own{};
  bool valid = host || OwnAddress(&own);
  address.sin_addr.s_addr = host ? htonl(ResolveHost(host)) : valid ? own.s_addr : htonl(0xFFFFFFFFu);
  unsigned p = 0;
  const bool sign = port && (*port == '-' || *port == '+') && port[1] >= '0' && port[1] <= '9';
  if (port && ((*port >= '0' && *port <= '9') || sign)) {
    // A number no port can have (negative, above 65535) is no port: never another port by
    // truncation, nor a service name.
    errno = 0;
    const long long v = std::strtoll(port, nullptr, 10);
    const bool inRange = errno == 0 && v >= 0 && v <= 65535;
    valid = valid && inRange;
    p = inRange ? static_cast<unsigned>(v) : 0;
  } else if (port && *port) {
    if (servent* s = getservbyname(port, nullptr)) p = ntohs(static_cast<uint16_t>(s->s_port));
  }
  address.sin_port = htons(static_cast<uint16_t>(p));
  return valid && (address.sin_addr.s_addr != 0 || p != 0);
}

bool CSocketComm::CreateSocket(const char* host, const char* port, int family, int type, int options) {
  if (IsOpen() || m_watcher.joinable()) return false;
  int fd = socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  bool ok = true;
  if (options & kReuseAddress) ok = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
  if (ok && (options & kBroadcast) && type == SOCK_DGRAM)
    ok = setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0;
  sockaddr_in a;
  if (ok) ok = SetAddress(a, host, port, family);
  if (ok) ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (ok && type == SOCK_STREAM) ok = listen(fd, SOMAXCONN) == 0;
  if (!ok) {
    close(fd);
    return false;
  }
  m_closing = false;
  m_socket = fd;
  return true;
}

bool CSocketComm::AdoptListener(int fd) {
  if (fd < 0 || IsOpen() || m_watcher.joinable()) return false;
  m_closing = false;
  m_socket = fd;
  return true;
}

void CSocketComm::AbandonConnect() {
  if (!m_connectThread.joinable()) return;
  m_abandon = true;
  m_connectThread.join();
  m_abandon = false;
  int fd = m_pending.exchange(-1);
  if (fd >= 0) close(fd);
}

bool CSocketComm::ConnectTo(const char* host, const char* port, int family, int type) {
  if (IsOpen()) return false;
  AbandonConnect();
  int fd = socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in local;
  if (!SetAddress(local, nullptr, "0", family) || local.sin_addr.s_addr == 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return false;
  }
  SetAddress(m_remote, host, port, AF_INET);
  m_pending = fd;
  m_connectThread = std::thread([this] { Connect(); });
  return true;
}

bool CSocketComm::ConnectPending() {
  int fd = m_pending.load();
  if (fd < 0) return false;
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&m_remote), sizeof m_remote);
  if (rc != 0 && errno == EINPROGRESS) {
    for (;;) {
      if (m_abandon) return false;
      pollfd p{fd, POLLOUT, 0};
      int n = poll(&p, 1, kSliceMs);
      if (n < 0 && errno != EINTR) return false;
      if (n > 0) break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    rc = err == 0 ? 0 : -1;
  }
  if (rc != 0) return false;
  fcntl(fd, F_SETFL, flags);
  m_closing = false;
  m_socket = m_pending.exchange(-1);
  return true;
}

bool CSocketComm::StartWatcher() {
  if (m_watcher.joinable() || !IsOpen()) return false;
  m_closing = false;
  m_watcher = std::thread([this] { WatchThread(); });
  return true;
}

void CSocketComm::Close() {
  {
    std::lock_guard<std::mutex> l(m_socketLock);
    m_closing = true;
    int fd = m_socket.load();
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
  }
  {
    // Taken after the closing mark is set, so that a writer about to wait sees it.
    std::lock_guard<std::mutex> l(m_queueLock);
  }
  m_queueCv.notify_all();
  if (m_watcher.joinable()) m_watcher.join();
  if (m_writer.joinable()) m_writer.join();
  {
    // What waits to be sent is dropped with the connection.
    std::lock_guard<std::mutex> l(m_queueLock);
    m_queue.clear();
    m_queuedBytes = 0;
    m_writeFailed = false;
    m_datagrams.clear();
  }
  int fd = m_socket.exchange(-1);
  if (fd >= 0) close(fd);
  fd = m_handoff.exchange(-1);
  if (fd >= 0) close(fd);
  std::lock_guard<std::mutex> l(m_peerLock);
  m_peers.clear();
}

int CSocketComm::Wait(int fd, short events, int timeoutMs) {
  int waited = 0;
  for (;;) {
    if (m_closing) return -1;
    int slice = timeoutMs < 0 ? kSliceMs : std::min(kSliceMs, timeoutMs - waited);
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, std::max(slice, 0));
    if (n < 0 && errno != EINTR) return -1;
    if (n > 0) return (p.revents & events) ? 1 : (p.revents & (POLLERR | POLLHUP | POLLNVAL)) ? -1 : 1;
    if (timeoutMs >= 0) {
      waited += slice;
      if (waited >= timeoutMs) return 0;
    }
  }
}

void CSocketComm::EndConnection() {
  std::lock_guard<std::mutex> l(m_socketLock);
  int fd = m_socket.load();
  if (fd < 0 || m_datagram) return;
  // A reset on close drops what the peer never took; the shutdown wakes the watcher's read.
  linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  shutdown(fd, SHUT_RDWR);
}

int CSocketComm::Send(const void* buffer, int length, int timeoutMs) {
  int fd = m_socket.load();
  if (fd < 0 || !buffer) return 0;
  const auto start = std::chrono::steady_clock::now();
  // What is left of the time-out (-1: no time-out).
  auto left = [&]() -> int {
    if (timeoutMs < 0) return -1;
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return int(std::max<int64_t>(0, timeoutMs - spent.count()));
  };
  int w = Wait(fd, POLLOUT, timeoutMs);
  if (w <= 0) return w;
  ssize_t r;
  if (m_datagram) {
    if (length < 16) {
      errno = EINVAL;
      return -1;
    }
    sockaddr_in to;
    std::memcpy(&to, buffer, 16);
    const char* payload = static_cast<const char*>(buffer) + 16;
    size_t n = size_t(length) - 16;
    if (to.sin_addr.s_addr == INADDR_BROADCAST) {
      // To every peer: the fan-out thread sends it, so the caller never waits on the peers.
      auto bytes = std::make_shared<const std::string>(payload, n);
      {
        std::lock_guard<std::mutex> l(m_queueLock);
        if (m_closing) return 0;
        if (m_datagrams.size() >= kFanOutBacklog) m_datagrams.pop_front();  // the oldest waiting goes
        m_datagrams.push_back(std::move(bytes));
        if (!m_writer.joinable()) m_writer = std::thread([this] { FanOutThread(); });
      }
      m_queueCv.notify_all();
      r = static_cast<ssize_t>(n);
    } else {
      r = sendto(fd, payload, n, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
  } else {
    // A stream send goes on until every byte is out, the socket fails or the time is up.
    // Each send takes what fits without waiting: a blocking send would wait for a peer that
    // stopped reading without bound.
    const char* p = static_cast<const char*>(buffer);
    size_t rest = size_t(length);
    r = 0;
    while (rest > 0) {
      ssize_t k = send(fd, p, rest, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (k < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          const int ms = left();
          const int ready = ms == 0 ? 0 : Wait(fd, POLLOUT, ms);
          if (ready > 0) continue;
          if (ready == 0) break;  // out of time: the bytes sent so far
        }
        r = -1;
        break;
      }
      p += k;
      rest -= size_t(k);
      r += k;
    }
  }
  return r < 0 ? -1 : static_cast<int>(r);
}

void CSocketComm::SetStallLimitMs(int ms) { g_stallLimitMs = ms > 0 ? ms : kStallMs; }

void CSocketComm::SetPeerIdleLimitMs(int ms) { g_peerIdleMs = ms > 0 ? ms : kPeerIdleMs; }

void CSocketComm::ForgetIdlePeers(std::chrono::steady_clock::time_point now) {
  const auto idle = std::chrono::milliseconds(g_peerIdleMs.load());
  while (!m_peers.empty() && now - m_peers.front().heard > idle) m_peers.pop_front();
}

void CSocketComm::RemovePeer(const sockaddr_in& address) {
  for (auto it = m_peers.begin(); it != m_peers.end(); ++it)
    if (SameAddress(it->address, address)) {
      m_peers.erase(it);
      return;
    }
}

void CSocketComm::FanOutThread() {
  std::unique_lock<std::mutex> l(m_queueLock);
  for (;;) {
    m_queueCv.wait(l, [this] { return m_closing || !m_datagrams.empty(); });
    if (m_closing) return;
    std::shared_ptr<const std::string> bytes = std::move(m_datagrams.front());
    m_datagrams.pop_front();
    l.unlock();
    FanOut(*bytes);
    l.lock();
  }
}

void CSocketComm::FanOut(const std::string& payload) {
  const int fd = m_socket.load();
  if (fd < 0) return;
  std::vector<sockaddr_in> peers;
  {
    std::lock_guard<std::mutex> l(m_peerLock);
    ForgetIdlePeers(std::chrono::steady_clock::now());
    peers.reserve(m_peers.size());
    for (const Peer& p : m_peers) peers.push_back(p.address);
  }
  std::vector<sockaddr_in> failed;
  for (const sockaddr_in& to : peers) {
    if (m_closing) return;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (sendto(fd, payload.data(), payload.size(), MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) >= 0)
        break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        failed.push_back(to);  // a peer that cannot be sent to goes
        break;
      }
      // A full send buffer: one short wait for room, else this peer misses this datagram.
      if (attempt == 0 && Wait(fd, POLLOUT, kSliceMs) <= 0) break;
    }
  }
  if (failed.empty()) return;
  std::lock_guard<std::mutex> l(m_peerLock);
  for (const sockaddr_in& a : failed) RemovePeer(a);
}

size_t CSocketComm::QueuedBytes() {
  std::lock_guard<std::mutex> l(m_queueLock);
  return m_queuedBytes;
}

void CSocketComm::FailQueue() {
  m_writeFailed = true;
  m_queue.clear();
  m_queuedBytes = 0;
}

CSocketComm::QueueResult CSocketComm::Queue(std::shared_ptr<const std::string> bytes, uint64_t tag) {
  const int fd = m_socket.load();
  if (fd < 0 || m_datagram || m_closing || !bytes) return kRefused;
  const size_t size = bytes->size();
  std::unique_lock<std::mutex> l(m_queueLock);
  if (m_writeFailed) return kRefused;
  size_t done = 0;
  if (m_queue.empty()) {
    // Nothing waits: what the socket takes without waiting goes now, up to kDirectBytes (so
    // that a Close right after a Send that fitted loses nothing); more is the writer's work.
    const size_t direct = std::min(size, kDirectBytes);
    while (done < direct) {
      ssize_t k = send(fd, bytes->data() + done, direct - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (k >= 0) {
        done += size_t(k);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      FailQueue();
      l.unlock();
      EndConnection();
      return kRefused;
    }
    if (done == size) return kWritten;
    m_lastProgress = std::chrono::steady_clock::now();
  }
  if (m_queuedBytes + (size - done) > kQueueBound) {
    // A peer this far behind is not kept up with: the connection ends, nothing more is held.
    FailQueue();
    l.unlock();
    EndConnection();
    return kRefused;
  }
  m_queue.push_back(Outgoing{std::move(bytes), done, tag});
  m_queuedBytes += size - done;
  if (!m_writer.joinable()) m_writer = std::thread([this] { WriterThread(); });
  l.unlock();
  m_queueCv.notify_all();
  return kQueued;
}

void CSocketComm::WriterThread() {
  std::unique_lock<std::mutex> l(m_queueLock);
  for (;;) {
    m_queueCv.wait(l, [this] { return m_closing || m_writeFailed || !m_queue.empty(); });
    if (m_closing || m_writeFailed) return;
    // The front stays in the queue while it is written: the main thread writes directly only
    // into an empty queue, and nobody but this thread pops it (Close empties the queue only
    // after this thread ended; a failure empties it and is looked at below).
    std::shared_ptr<const std::string> bytes = m_queue.front().bytes;
    const size_t done = m_queue.front().done;
    const int fd = m_socket.load();
    l.unlock();
    ssize_t k = send(fd, bytes->data() + done, bytes->size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    const int err = errno;
    bool failed = false;
    if (k < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
      // Waits for room in slices, so that a Close or a failure is seen promptly.
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, kSliceMs);
    } else if (k < 0 && err != EINTR) {
      failed = true;
    }
    l.lock();
    if (m_closing || m_writeFailed) return;
    const auto now = std::chrono::steady_clock::now();
    if (k > 0) {
      m_lastProgress = now;
      Outgoing& front = m_queue.front();
      front.done += size_t(k);
      m_queuedBytes -= size_t(k);
      if (front.done == front.bytes->size()) {
        const uint64_t tag = front.tag;
        m_queue.pop_front();
        l.unlock();
        OnSent(tag);
        l.lock();
      }
    } else if (now - m_lastProgress > std::chrono::milliseconds(g_stallLimitMs.load())) {
      failed = true;  // a peer that has taken nothing for the stall limit
    }
    if (failed) {
      FailQueue();
      l.unlock();
      EndConnection();
      return;
    }
  }
}

int CSocketComm::Read(void* buffer, int size, int timeoutMs) {
  if (!buffer || size <= 0) return 0;
  int fd = m_socket.load();
  if (fd < 0) return -1;
  if (int w = Wait(fd, POLLIN, timeoutMs); w <= 0) {
    // A failed read takes the socket's error with it (a refusal that a connected datagram
    // socket heard): left pending, it would fail the next send in its place.
    if (w < 0 && !m_closing) {
      int error = 0;
      socklen_t len = sizeof error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    }
    return -1;
  }
  ssize_t n;
  if (m_datagram) {
    if (size < 16) {
      errno = EINVAL;
      return -1;
    }
    sockaddr_in from{};
    socklen_t len = sizeof from;
    n = recvfrom(fd, static_cast<char*>(buffer) + 16, size_t(size) - 16, 0, reinterpret_cast<sockaddr*>(&from), &len);
    int err = errno;
    std::lock_guard<std::mutex> l(m_peerLock);
    if (n >= 0) {
      // The sender becomes the most recent peer; the list keeps its bounds.
      const auto now = std::chrono::steady_clock::now();
      RemovePeer(from);
      m_peers.push_back(Peer{from, now});
      ForgetIdlePeers(now);
      while (m_peers.size() > kPeerCap) m_peers.pop_front();
      std::memcpy(buffer, &from, 16);
      n += 16;
    } else if (err == ECONNREFUSED && m_peers.size() == 1) {
      m_peers.clear();
    }
  } else {
    n = recv(fd, buffer, size_t(size), 0);
  }
  return n > 0 ? static_cast<int>(n) : -1;
}

bool CSocketComm::GetSockName(sockaddr_in& address) {
  int fd = m_socket.load();
  socklen_t len = sizeof address;
  return fd >= 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) == 0;
}

bool CSocketComm::GetPeerName(sockaddr_in& address) {
  int fd = m_socket.load();
  socklen_t len = sizeof address;
  return fd >= 0 && getpeername(fd, reinterpret_cast<sockaddr*>(&address), &len) == 0;
}

std::vector<sockaddr_in> CSocketComm::Peers() {
  std::lock_guard<std::mutex> l(m_peerLock);
  ForgetIdlePeers(std::chrono::steady_clock::now());
  std::vector<sockaddr_in> out;
  for (const Peer& p : m_peers) out.push_back(p.address);
  return out;
}

void CSocketComm::WatchThread() {
  uint8_t buffer[276];
  const int size = m_datagram ? 276 : 260;
  if (m_server && !m_datagram) {
    int listener = m_socket.load();
    int client = -1;
    if (Wait(listener, POLLIN, -1) > 0) client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (!m_closing) OnStateChange(kAcceptFailed, nullptr);
      return;
    }
    {
      std::lock_guard<std::mutex> l(m_socketLock);
      if (m_closing) {
        close(client);
        return;
      }
      m_handoff = listener;
      m_socket = client;
    }
    OnStateChange(kAccepted, nullptr);
  }
  while (IsOpen() && !m_closing) {
    int n = Read(buffer, size, -1);
    if (n < 0) {
      if (m_closing) break;
      sockaddr_in from{};
      if (m_datagram) {
        std::memcpy(&from, buffer, 16);
        std::lock_guard<std::mutex> l(m_peerLock);
        RemovePeer(from);
      }
      OnStateChange(kEnded, m_datagram ? &from : nullptr);
      if (!m_datagram) break;
    } else if (m_datagram && n == 16) {
      OnStateChange(kEmptyDatagram, nullptr);
    } else {
      OnReceive(buffer, n);
    }
  }
}

// ---- CSyncInstSocket ----

CSyncInstSocket::~CSyncInstSocket() {
  // The threads call this class's operations: they end before it goes.
  Close();
  AbandonConnect();
}

void CSyncInstSocket::Connect() {
  if (m_owner) m_owner->PostEvent(new SyncEventString("Trying to connect...", kTrying));
  if (ConnectPending()) {
    if (m_owner) m_owner->PostEvent(new SyncEventBool(true, kConnected));
  } else if (!m_abandon) {
    int fd = m_pending.exchange(-1);
    if (fd >= 0) close(fd);
    if (m_owner) m_owner->PostEvent(new SyncEventString("Could not connect to server", kStateText));
  }
}

void CSyncInstSocket::OnReceive(const uint8_t* buffer, int count) {
  if (!m_owner) return;
  if (m_datagram) {
    count = std::min(count, 276) - 16;
    buffer += 16;
  }
  if (count <= 0) return;
  std::string text = m_hex ? comms::BytesToHex(buffer, size_t(count))
                           : std::string(reinterpret_cast<const char*>(buffer), size_t(count));
  if (!text.empty()) m_owner->PostEvent(new SyncEventString(std::move(text), kReceived));
}

void CSyncInstSocket::OnSent(uint64_t tag) {
  if (m_owner) m_owner->PostEvent(new SyncEventSocketSent(tag, this, kSent));
}

void CSyncInstSocket::OnStateChange(int kind, const sockaddr_in*) {
  if (!m_owner) return;
  const char* text = kind == kAccepted       ? "Client connection established"
                     : kind == kAcceptFailed ? "Failed to connect"
                     : kind == kEnded        ? (m_server ? "Client connection terminated" : "Connection with server terminated")
                     : kind == kEmptyDatagram ? "Message too small"
                                              : "";
  m_owner->PostEvent(new SyncEventString(text, kStateText));
  m_owner->PostEvent(new SyncEventSocketState(kind, this, kState));
}
