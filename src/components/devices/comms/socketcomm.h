// One IPv4 socket for the network components (POSIX sockets).
//
// CSocketComm resolves host names, creates listening stream sockets and bound datagram
// sockets, connects a client on a connect thread of its own, and runs a watcher thread that
// (server, stream) accepts one connection and then reads until the socket closes, handing
// data and state changes to three virtual operations. CSyncInstSocket turns those into
// SyncEvents posted to the owning component.
//
// Threads end on their own, never by force: Close shuts the socket down (which wakes a
// waiting accept, read or write; waits also run in 100 ms slices that look at the closing
// mark) and joins the watcher and the writer; a connect attempt connects without blocking and
// ends when its pending socket is abandoned.
//
// Stream data goes out through the connection's outgoing queue (Queue): what the socket takes
// at once is written at once, the rest by a writer thread of the connection as the peer reads,
// in order, whole messages; the main thread never waits for a peer. A connection whose peer
// takes nothing for kStallMs while data waits, or whose queue would pass kQueueBound bytes, is
// ended as a failed connection (reset; the watcher reports it ended). Close drops the queue.
//
// A datagram server keeps the peers it heard from, the most recent last: a peer not heard
// from for kPeerIdleMs is forgotten, and past kPeerCap peers the one heard from longest ago
// goes. A Send to all peers (destination 255.255.255.255) is queued and returns; a fan-out
// thread of the socket sends it to every listed peer, dropping a peer whose send fails. At
// most kFanOutBacklog such sends wait; a newer one pushes out the oldest waiting.
//
// The machine's own address (servers' bind address, a client's local bind, GetLocalAddress)
// is the "Devices" value "Network Address"; when it is empty, the first IPv4 address of the
// host name.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/syncevent.h"

static_assert(sizeof(sockaddr_in) == 16, "a datagram buffer starts with a 16-byte address");

class CSocketComm {
 public:
  // State kinds handed to OnStateChange.
  enum StateKind { kAccepted = 0, kAcceptFailed = 1, kEnded = 2, kEmptyDatagram = 3 };
  enum Options { kReuseAddress = 4, kBroadcast = 32 };
  // Answers of Queue.
  enum QueueResult { kRefused = -1, kWritten = 0, kQueued = 1 };
  // Bytes a connection's outgoing queue may hold, and how long a peer may take nothing.
  static constexpr size_t kQueueBound = size_t(64) << 20;
  static constexpr int kStallMs = 30000;
  // Datagram peers: how many are kept, how long one is kept without news, and how many
  // sends to all of them may wait.
  static constexpr size_t kPeerCap = 256;
  static constexpr int kPeerIdleMs = 30000;
  static constexpr size_t kFanOutBacklog = 64;

  CSocketComm();
  virtual ~CSocketComm();
  CSocketComm(const CSocketComm&) = delete;
  CSocketComm& operator=(const CSocketComm&) = delete;

  // The connect thread's work.
  virtual void Connect() {}
  // Watcher thread.
  virtual void OnReceive(const uint8_t* buffer, int count) {}
  virtual void OnStateChange(int kind, const sockaddr_in* address) {}
  virtual void WatchThread();
  // Writer thread: the queued message of this tag has gone out whole.
  virtual void OnSent(uint64_t tag) {}

  bool IsOpen() const { return m_socket.load() >= 0; }
  bool IsServer() const { return m_server; }
  bool IsDatagram() const { return m_datagram; }
  void SetServer(bool v) {
    if (!m_watcher.joinable()) m_server = v;
  }
  void SetDatagram(bool v) {
    if (!m_watcher.joinable()) m_datagram = v;
  }

  // errno 22 (EINVAL) for a null buffer or size 0, 105 (ENOBUFS) when the text does not fit.
  static bool GetLocalName(char* buffer, size_t size);
  static bool GetLocalAddress(char* buffer, size_t size);
  // Host byte order; null: the machine's own address; unresolvable: 255.255.255.255.
  static uint32_t ResolveHost(const char* host);
  // True, with a message naming the value, when the machine's own address cannot be had
  // ("Network Address" neither an IPv4 text nor a host name with an IPv4 address).
  static bool OwnAddressProblem(std::string* problem);
  // Zeroes the address and fills family, address and port; answers whether the address or
  // the port is nonzero. False also for a port number no port can have (below 0, above
  // 65535) and, with a null host, when the machine's own address cannot be had.
  static bool SetAddress(sockaddr_in& address, const char* host, const char* port, int family);

  bool CreateSocket(const char* host, const char* port, int family, int type, int options);
  bool ConnectTo(const char* host, const char* port, int family, int type);
  bool StartWatcher();
  void Close();
  // Bytes sent, 0 when not writable in time (or closed), -1 on an error. The time-out
  // (-1: none) bounds the whole send; a stream send that runs out of time part way answers
  // the bytes sent so far. Datagrams are sent without waiting for room (the components send
  // them with a time-out of 0); one to all peers is queued for the fan-out thread and
  // answers its payload length. Stream data from the components goes through Queue.
  int Send(const void* buffer, int length, int timeoutMs);
  // Hands a stream connection the bytes to send (main thread): kWritten when the socket took
  // them all at once; kQueued when some wait in the queue (OnSent(tag) follows once they have
  // gone); kRefused when the connection is closed or failed, or when the queue would pass
  // kQueueBound (the connection is then ended). Empty bytes are written at once.
  QueueResult Queue(std::shared_ptr<const std::string> bytes, uint64_t tag);
  // Bytes waiting in the outgoing queue.
  size_t QueuedBytes();
  // The stall limit in ms (tests shorten it; 0 restores kStallMs).
  static void SetStallLimitMs(int ms);
  // The time a datagram peer is kept without news, in ms (tests shorten it; 0 restores
  // kPeerIdleMs).
  static void SetPeerIdleLimitMs(int ms);
  // Ends a stream connection that cannot go on (a failed write, a stalled peer, a queue past
  // its bound): the peer is reset and the watcher reports the connection ended, as when the
  // peer closes it.
  void EndConnection();
  // Ends a running connect attempt and closes its pending socket.
  void AbandonConnect();
  // Bytes placed (more than 0) or -1.
  int Read(void* buffer, int size, int timeoutMs);
  bool GetSockName(sockaddr_in& address);
  bool GetPeerName(sockaddr_in& address);

  // The datagram peers a send to all would reach now, heard from longest ago first (tests).
  std::vector<sockaddr_in> Peers();

  // A stream server's listening socket, kept open by the watcher once it accepted its one
  // client, so that connections already waiting on it are not refused: the owner hands it
  // to the slot that listens next (AdoptListener) or closes it. -1 when none.
  int TakeListener() { return m_handoff.exchange(-1); }
  // Makes a listening socket this object's socket (instead of CreateSocket).
  bool AdoptListener(int fd);

 protected:
  // The pending socket of the connect attempt; the thread makes it the socket on success.
  bool ConnectPending();

  sockaddr_in m_remote{};
  std::thread m_connectThread;
  std::atomic<int> m_pending{-1};
  std::atomic<bool> m_abandon{false};
  std::atomic<int> m_socket{-1};
  std::thread m_watcher;
  std::atomic<bool> m_closing{false};
  bool m_server = false;
  bool m_datagram = false;
  struct Peer {
    sockaddr_in address;
    std::chrono::steady_clock::time_point heard;
  };
  // Under m_peerLock: forgets the peers not heard from for the idle limit.
  void ForgetIdlePeers(std::chrono::steady_clock::time_point now);
  void RemovePeer(const sockaddr_in& address);  // under m_peerLock
  std::deque<Peer> m_peers;  // the most recently heard last
  std::mutex m_peerLock;
  std::atomic<int> m_handoff{-1};
  std::mutex m_socketLock;  // the watcher's swap of the listening socket for the accepted one

 private:
  struct Outgoing {
    std::shared_ptr<const std::string> bytes;
    size_t done;  // bytes of it written
    uint64_t tag;
  };
  void WriterThread();
  // Datagram mode's writer: sends each queued datagram to every peer.
  void FanOutThread();
  void FanOut(const std::string& payload);
  // Marks the queue failed and empties it (under the queue lock).
  void FailQueue();

  std::mutex m_queueLock;  // guards the queue, its byte count, the failed mark and the clock
  std::condition_variable m_queueCv;
  std::deque<Outgoing> m_queue;  // the front is the one being written; only the writer pops
  size_t m_queuedBytes = 0;      // unwritten bytes in the queue
  bool m_writeFailed = false;    // the connection failed a write: no more is queued
  std::chrono::steady_clock::time_point m_lastProgress;
  std::deque<std::shared_ptr<const std::string>> m_datagrams;  // sends to all peers waiting
  std::thread m_writer;  // the stream writer, or in datagram mode the fan-out thread

  // Waits until the socket is readable (events POLLIN) or writable (POLLOUT): 1 ready, 0
  // time-out, -1 error or closing.
  int Wait(int fd, short events, int timeoutMs);
};

// Event 4's payload: the state kind and the socket it concerns.
class SyncEventSocketState : public SyncEventInt {
 public:
  SyncEventSocketState(int kind, CSocketComm* socket, int32_t id) : SyncEventInt(kind, id), m_socket(socket) {}
  CSocketComm* m_socket;
};

// Event 6's payload: the tag of a queued message that has gone out, and its socket.
class SyncEventSocketSent : public SyncEvent {
 public:
  SyncEventSocketSent(uint64_t tag, CSocketComm* socket, int32_t id) : SyncEvent(id), m_tag(tag), m_socket(socket) {}
  uint64_t m_tag;
  CSocketComm* m_socket;
};

class CSyncInstSocket : public CSocketComm {
 public:
  // Events posted to the owner.
  enum EventId { kConnected = 0, kReceived = 2, kStateText = 3, kState = 4, kTrying = 5, kSent = 6 };
  ~CSyncInstSocket() override;
  void Connect() override;
  void OnReceive(const uint8_t* buffer, int count) override;
  void OnStateChange(int kind, const sockaddr_in* address) override;
  void OnSent(uint64_t tag) override;

  CSyncInst* m_owner = nullptr;
  std::atomic<bool> m_hex{false};
};
