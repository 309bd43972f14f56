#include "components/devices/comms/network.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "components/devices/comms/commstext.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "platform/text.h"

namespace {

std::string Lower(std::string s) {
  return qv::ToLower(s);  // ASCII only: names match under any locale
}

// The bytes of the Data text: hexadecimal pairs or the characters themselves. The text is
// taken over when it is sent as it stands.
std::shared_ptr<const std::string> Payload(std::string& data, bool hex) {
  if (!hex) return std::make_shared<const std::string>(std::move(data));
  std::vector<uint8_t> bytes = comms::HexToBytes(data);
  return std::make_shared<const std::string>(bytes.begin(), bytes.end());
}

// Appends "Sent %d bytes : \"%s\"" and the line break to the log, with the text up to its
// first zero byte, in place: the text can be megabytes long.
void AppendSentLine(ActivityLog& log, int length, const std::string& text) {
  const char* t = text.c_str();
  log.Append("Sent " + std::to_string(length) + " bytes : \"");
  log.Append(std::string_view(t, std::strlen(t)));
  log.Append("\"\r\n");
}

// The event a component posts itself to send Log once after the events being handled.
constexpr int32_t kLogSendEvent = 100;

// Marks a component as handling an event for the length of a scope.
struct InEvent {
  explicit InEvent(bool& flag) : m_flag(flag), m_was(flag) { flag = true; }
  ~InEvent() { m_flag = m_was; }
  bool& m_flag;
  bool m_was;
};

}  // namespace

// ---- ActivityLog ----

// ---- Client ----

CInstNetworkClient::CInstNetworkClient(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstIOComponentBase(engine, parent, symbol, x, y) {
  m_socket.m_owner = this;
  AddToSynthList();
}

CInstNetworkClient::~CInstNetworkClient() {
  m_socket.AbandonConnect();
  m_socket.Close();
}

void CInstNetworkClient::Init() {
  int id = NewChangeId();
  m_logOn = Input(8)->GetBoolean(id);
  m_hex = Input(6)->GetBoolean(id);
  m_socket.m_hex = m_hex;
  for (int o = 0; o < 4; ++o) Output(o)->Send(NewChangeId());
}

std::string CInstNetworkClient::R2L_GetString(int, int out, void*) {
  return out == 1 ? m_received : out == 3 ? m_log.Text() : std::string();
}

bool CInstNetworkClient::R2L_GetBoolean(int, int out) { return out == 0 && m_connected; }

void CInstNetworkClient::AppendLog(const std::string& text) {
  if (!m_logOn) return;
  m_log.Append(text + "\r\n");
  LogChanged();
}

void CInstNetworkClient::LogChanged() {
  if (!m_inEvent) {
    Output(3)->Send(NewChangeId());
  } else if (!m_logSendPosted) {
    m_logSendPosted = true;
    PostEvent(new SyncEvent(kLogSendEvent));
  }
}

void CInstNetworkClient::L2R_TriggerId(int changeId, int in) {
  switch (in) {
    case 3:
      m_logOn = Input(8)->GetBoolean(changeId);
      Open();
      break;
    case 4:
      m_logOn = Input(8)->GetBoolean(changeId);
      Disconnect();
      break;
    case 6:
      m_hex = Input(6)->GetBoolean(changeId);
      m_socket.m_hex = m_hex;
      break;
    case 7:
      Send();
      break;
    case 8:
      m_logOn = Input(8)->GetBoolean(changeId);
      break;
    case 9:
      m_log.Clear();
      Output(3)->Send(changeId);
      break;
    default:
      break;
  }
}

void CInstNetworkClient::ReadTarget() {
  int id = NewChangeId();
  m_address = Input(0)->GetString(id);
  m_portText = comms::Format("%d", Input(1)->GetInt(id));
  m_stream = Lower(Input(2)->GetString(id)) != "udp";
}

void CInstNetworkClient::Open() {
  ReadTarget();
  m_socket.ConnectTo(m_address.c_str(), m_portText.c_str(), AF_INET, m_stream ? SOCK_STREAM : SOCK_DGRAM);
}

void CInstNetworkClient::OnConnected() {
  // News of an attempt that was abandoned after it connected (a Close or Stop came first).
  if (!m_socket.IsOpen()) return;
  int id = NewChangeId();
  m_address = Input(0)->GetString(id);
  m_portText = comms::Format("%d", Input(1)->GetInt(id));
  m_connected = m_socket.StartWatcher();
  Output(0)->Send(NewChangeId());
  if (m_connected && m_stream) {
    AppendLog("Connection established with server: " + m_address + " on port " + m_portText);
  } else if (m_connected) {
    sockaddr_in a{};
    m_socket.GetSockName(a);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&a.sin_addr.s_addr);
    AppendLog("Socket created " + comms::Format("IP: %u.%u.%u.%u, Port: %d", b[0], b[1], b[2], b[3], ntohs(a.sin_port)));
  } else {
    m_address.clear();
    AppendLog("Couldn't find server - no connection made");
  }
}

void CInstNetworkClient::Disconnect() {
  if (!m_connected) {
    // A connect under way is abandoned: it does not connect later, and a socket it already
    // connected (its news still queued) is closed.
    m_socket.AbandonConnect();
    m_socket.Close();
    m_pending.clear();
    return;
  }
  // What still waits to be sent is dropped with the connection.
  m_socket.Close();
  m_pending.clear();
  m_connected = m_socket.IsOpen();
  Output(0)->Send(NewChangeId());
  m_address.clear();
  AppendLog("Socket closed");
}

void CInstNetworkClient::SendDone(int length, const std::string* text) {
  Output(2)->Send(NewChangeId());
  if (!text || !m_logOn) return;
  AppendSentLine(m_log, length, *text);
  LogChanged();
}

void CInstNetworkClient::Send() {
  if (!m_connected) {
    AppendLog("No connection - cannot send data");
    return;
  }
  std::string data = Input(5)->GetString(NewChangeId());
  const bool hex = m_hex;
  std::shared_ptr<const std::string> payload = Payload(data, hex);
  const std::string& text = hex ? data : *payload;
  const int n = static_cast<int>(payload->size());
  m_sentLength = n;
  if (n == 0) return;
  if (!m_stream) {
    // A datagram goes at once or not at all: nothing waits for room.
    m_socket.Send(payload->data(), n, 0);
    SendDone(n, &text);
    return;
  }
  // The bytes go into the connection's queue: Out and the log line follow once they have
  // gone. A refusal means the connection ended (a failed write, or a queue past its bound);
  // that is reported as the connection's end ("Connection with server terminated").
  const uint64_t tag = ++m_nextTag;
  switch (m_socket.Queue(payload, tag)) {
    case CSocketComm::kWritten:
      SendDone(n, &text);
      break;
    case CSocketComm::kQueued: {
      std::shared_ptr<const std::string> kept;
      if (m_logOn) kept = hex ? std::make_shared<const std::string>(std::move(data)) : payload;
      m_pending.push_back(PendingSend{tag, n, std::move(kept)});
      break;
    }
    case CSocketComm::kRefused:
      break;
  }
}

void CInstNetworkClient::OnSyncEvent(SyncEvent* event) {
  InEvent handling(m_inEvent);
  switch (event->m_id) {
    case kLogSendEvent:
      m_logSendPosted = false;
      Output(3)->Send(NewChangeId());
      break;
    case CSyncInstSocket::kConnected:
      OnConnected();
      break;
    case CSyncInstSocket::kReceived:
      if (std::string* s = event->GetString()) {
        m_received = *s;
        int n = int(s->size());
        AppendLog(comms::Format("Received %d bytes : \"%s\"", m_hex ? n / 2 : n, s->c_str()));
        Output(1)->Send(NewChangeId());
      }
      break;
    case CSyncInstSocket::kStateText:
      if (std::string* s = event->GetString()) AppendLog(*s);
      break;
    case CSyncInstSocket::kState:
      if (m_stream && event->GetInt() && *event->GetInt() == CSocketComm::kEnded) Disconnect();
      break;
    case CSyncInstSocket::kTrying:
      if (m_stream && event->GetString()) AppendLog(*event->GetString());
      break;
    case CSyncInstSocket::kSent:
      // News of a send that a Close dropped carries a tag no longer waiting.
      if (auto* e = dynamic_cast<SyncEventSocketSent*>(event);
          e && !m_pending.empty() && m_pending.front().tag == e->m_tag) {
        PendingSend done = std::move(m_pending.front());
        m_pending.pop_front();
        SendDone(done.length, done.text.get());
      }
      break;
    default:
      break;
  }
}

// ---- Server ----

CInstNetworkServer::CInstNetworkServer(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstIOComponentBase(engine, parent, symbol, x, y) {
  for (auto& s : m_slots) {
    s.m_owner = this;
    s.SetServer(true);
  }
  AddToSynthList();
  FindFreeSocket();
}

CInstNetworkServer::~CInstNetworkServer() {
  for (auto& s : m_slots) s.Close();
}

void CInstNetworkServer::Init() {
  int id = NewChangeId();
  m_logOn = Input(7)->GetBoolean(id);
  m_hex = Input(5)->GetBoolean(id);
  for (auto& s : m_slots) s.m_hex = m_hex;
  for (int o = 0; o < 4; ++o) Output(o)->Send(NewChangeId());
}

std::string CInstNetworkServer::R2L_GetString(int, int out, void*) {
  switch (out) {
    case 1: return m_ip;
    case 2: return m_received;
    case 4: return m_logOn ? m_log.Text() : std::string();
    default: return {};
  }
}

bool CInstNetworkServer::R2L_GetBoolean(int, int out) { return out == 0 && m_running; }

void CInstNetworkServer::AppendLog(const std::string& text, bool lineBreak) {
  if (!m_logOn) return;
  m_log.Append(lineBreak ? text + "\r\n" : text);
  LogChanged();
}

void CInstNetworkServer::LogChanged() {
  if (!m_inEvent) {
    Output(4)->Send(NewChangeId());
  } else if (!m_logSendPosted) {
    m_logSendPosted = true;
    PostEvent(new SyncEvent(kLogSendEvent));
  }
}

void CInstNetworkServer::L2R_TriggerId(int changeId, int in) {
  switch (in) {
    case 2:
      m_logOn = Input(7)->GetBoolean(changeId);
      // A running server is left alone: listening again on the listening slot would fail
      // and report the server stopped while it still serves.
      if (m_running) break;
      // After a Stop that came while every slot served a client, a slot is chosen again.
      if (!m_listening) FindFreeSocket();
      StartListening();
      break;
    case 3:
      Stop();
      break;
    case 5:
      m_hex = Input(5)->GetBoolean(changeId);
      for (auto& s : m_slots) s.m_hex = m_hex;
      break;
    case 6:
      Send();
      break;
    case 7:
      m_logOn = Input(7)->GetBoolean(changeId);
      break;
    case 8:
      m_log.Clear();
      m_received.clear();
      Output(2)->Send(changeId);
      Output(4)->Send(changeId);
      break;
    default:
      break;
  }
}

void CInstNetworkServer::FindFreeSocket() {
  m_listening = nullptr;
  for (auto& s : m_slots)
    if (!s.IsOpen()) {
      m_listening = &s;
      return;
    }
  AppendLog(comms::Format("Exceeded max number of sockets (%d)", kSlots), true);
}

void CInstNetworkServer::StartListening(int handedOver) {
  if (!m_listening) {
    if (handedOver >= 0) close(handedOver);
    return;
  }
  int id = NewChangeId();
  const int port = Input(0)->GetInt(id);
  m_portText = comms::Format("%d", port);
  m_stream = Lower(Input(1)->GetString(id)) != "udp";
  bool adopt = handedOver >= 0 && m_stream && m_portText == m_listenPort;
  if (handedOver >= 0 && !adopt) close(handedOver);
  // A port or an own address that cannot be is refused by name, before any socket: the
  // system would otherwise pick a port, or bind to no address of this machine.
  std::string problem;
  if (!adopt && (port < 0 || port > 65535)) problem = comms::Format("Port %d is not a port number (0 to 65535)", port);
  else if (!adopt) CSocketComm::OwnAddressProblem(&problem);
  bool created;
  if (!problem.empty()) {
    AppendLog(problem, true);
    created = false;
  } else if (adopt) {
    m_listening->SetDatagram(false);
    created = m_listening->AdoptListener(handedOver);
    if (!created) close(handedOver);
  } else if (m_stream) {
    m_listening->SetDatagram(false);
    // The port is shared with the connections accepted on it before; only one socket
    // listens at a time, which the system still enforces with this option.
    created = m_listening->CreateSocket(nullptr, m_portText.c_str(), AF_INET, SOCK_STREAM, CSocketComm::kReuseAddress);
  } else {
    m_listening->SetDatagram(true);
    created = m_listening->CreateSocket(nullptr, m_portText.c_str(), AF_INET, SOCK_DGRAM, CSocketComm::kBroadcast);
  }
  bool wasRunning = m_running;
  m_running = created && m_listening->StartWatcher();
  if (m_running) m_listenPort = m_portText;
  Output(0)->Send(NewChangeId());
  if (m_running && !wasRunning) {
    char buf[260] = {};
    m_ip = CSocketComm::GetLocalAddress(buf, sizeof buf) ? buf : "";
    char name[260] = {};
    CSocketComm::GetLocalName(name, sizeof name);
    AppendLog(std::string("Server now running on: ") + name + ", IP: " + m_ip + " Port: " + m_portText, true);
  }
  if (!m_running) AppendLog("Could not start server, port may already be in use", true);
  Output(1)->Send(NewChangeId());
}

void CInstNetworkServer::OnSocketState(int kind, CSocketComm* slot) {
  // News that a Stop overtook changes nothing.
  if (!m_stream || !m_running) return;
  if (kind == CSocketComm::kAccepted) {
    // The accepting slot's listener goes on listening in the next free slot.
    int listener = slot->TakeListener();
    FindFreeSocket();
    StartListening(listener);
    return;
  }
  if (kind == CSocketComm::kAcceptFailed || kind == CSocketComm::kEnded) {
    slot->Close();
    ReleaseSlot(SlotIndex(slot));
    if (m_listening) return;
    FindFreeSocket();
    StartListening();
  }
}

void CInstNetworkServer::Stop() {
  if (!m_running) return;
  for (auto& s : m_slots) s.Close();
  // Sends still under way are dropped with the connections, without Out.
  m_pending.clear();
  for (auto& tags : m_slotTags) tags.clear();
  m_running = false;
  Output(0)->Send(NewChangeId());
  m_ip.clear();
  Output(1)->Send(NewChangeId());
  AppendLog("Server stopped running", true);
}

int CInstNetworkServer::SlotIndex(const CSocketComm* slot) const {
  for (int i = 0; i < kSlots; ++i)
    if (&m_slots[i] == slot) return i;
  return -1;
}

void CInstNetworkServer::SendDone(int length, const std::string* text) {
  Output(3)->Send(NewChangeId());
  if (!text || !m_logOn) return;
  AppendSentLine(m_log, length, *text);
  LogChanged();
}

void CInstNetworkServer::FinishSends() {
  // In order: a Send reports only after the ones before it.
  while (!m_pending.empty() && m_pending.front().remaining <= 0) {
    PendingSend done = std::move(m_pending.front());
    m_pending.pop_front();
    SendDone(done.length, done.text.get());
  }
}

void CInstNetworkServer::SlotSent(int slot, uint64_t tag) {
  if (slot < 0 || m_slotTags[slot].empty() || m_slotTags[slot].front() != tag) return;
  m_slotTags[slot].pop_front();
  for (auto& p : m_pending)
    if (p.tag == tag) --p.remaining;
  FinishSends();
}

void CInstNetworkServer::ReleaseSlot(int slot) {
  if (slot < 0) return;
  for (uint64_t tag : m_slotTags[slot])
    for (auto& p : m_pending)
      if (p.tag == tag) --p.remaining;
  m_slotTags[slot].clear();
  FinishSends();
}

void CInstNetworkServer::Send() {
  if (!m_running) {
    AppendLog("No connection - cannot send data", true);
    return;
  }
  std::string data = Input(4)->GetString(NewChangeId());
  const bool hex = m_hex;
  std::shared_ptr<const std::string> payload = Payload(data, hex);
  const int n = static_cast<int>(payload->size());
  if (n == 0) return;
  const uint64_t tag = ++m_nextTag;
  int remaining = 0;
  if (m_stream) {
    // Every byte of the payload goes, however long, into the queue of every client (one copy
    // shared by all). A client that takes nothing for the stall limit, or falls behind by
    // more than the queue bound, has its connection ended ("Client connection terminated",
    // its slot reused); the others carry on.
    for (int i = 0; i < kSlots; ++i) {
      CSyncInstSocket& s = m_slots[i];
      if (&s == m_listening || !s.IsOpen()) continue;
      if (s.Queue(payload, tag) == CSocketComm::kQueued) {
        m_slotTags[i].push_back(tag);
        ++remaining;
      }
    }
  } else if (m_listening) {
    std::vector<uint8_t> buf(16 + payload->size());
    sockaddr_in all;
    CSocketComm::SetAddress(all, "255.255.255.255", m_portText.c_str(), AF_INET);
    std::memcpy(buf.data(), &all, 16);
    std::memcpy(buf.data() + 16, payload->data(), payload->size());
    m_listening->Send(buf.data(), int(buf.size()), 0);
  }
  // Out and the log line once every client has taken it or ended (at once when all did).
  std::shared_ptr<const std::string> kept;
  if (m_logOn) kept = hex ? std::make_shared<const std::string>(std::move(data)) : payload;
  m_pending.push_back(PendingSend{tag, n, std::move(kept), remaining});
  FinishSends();
}

void CInstNetworkServer::OnSyncEvent(SyncEvent* event) {
  InEvent handling(m_inEvent);
  switch (event->m_id) {
    case kLogSendEvent:
      m_logSendPosted = false;
      Output(4)->Send(NewChangeId());
      break;
    case CSyncInstSocket::kReceived:
      if (std::string* s = event->GetString()) {
        m_received = *s;
        int n = int(s->size());
        AppendLog(comms::Format("Received %d bytes : \"%s\"", m_hex ? n / 2 : n, s->c_str()), true);
        Output(2)->Send(NewChangeId());
      }
      break;
    case CSyncInstSocket::kStateText:
      if (std::string* s = event->GetString()) AppendLog(*s, true);
      break;
    case CSyncInstSocket::kState:
      if (auto* st = dynamic_cast<SyncEventSocketState*>(event)) OnSocketState(st->m_value, st->m_socket);
      break;
    case CSyncInstSocket::kTrying:
      if (std::string* s = event->GetString()) AppendLog(*s, false);
      break;
    case CSyncInstSocket::kSent:
      if (auto* e = dynamic_cast<SyncEventSocketSent*>(event)) SlotSent(SlotIndex(e->m_socket), e->m_tag);
      break;
    default:
      break;
  }
}

QV_REGISTER_IO_COMPONENT(CInstNetworkClient, 582);
QV_REGISTER_IO_COMPONENT(CInstNetworkServer, 581);
