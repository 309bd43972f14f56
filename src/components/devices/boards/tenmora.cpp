/*
 * Runs a USB board with digital and analog lines and a GSM add-on that sends and receives text
 * messages through it. The main thread writes requests; a reader thread takes in the replies and
 * stores them in atomics, or under a lock for texts. BeginTransaction is the gate that keeps
 * exchanges from overlapping, and the send and receive phases record how far a message has come.
 * The board component polls on its tick and sends its board number, which the add-on looks up in
 * the board list and uses as the clock for its own steps.
 */
#include "components/devices/boards/tenmora.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>

#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"

namespace {

// The replaceable maker of transports. A function-local static exists from its first use, whatever
// the order in which other files' statics are set up.
TenmoraTransportFactory& Factory() {
  static TenmoraTransportFactory f;
  return f;
}

// Paths of the boards open in this process (main thread): each component takes the first
// present board that no other component has open.
std::set<std::string>& OpenPaths() {
  static std::set<std::string> s;
  return s;
}

// Appends n as decimal digits without a terminator, so the caller adds the comma that ends the
// field.
void AppendNumber(std::vector<uint8_t>& b, int n) {
  const std::string s = std::to_string(n);
  b.insert(b.end(), s.begin(), s.end());
}

// A zero-terminated text from data[from] on, never past the 64 data bytes.
std::string TextAt(const uint8_t* d, int from) {
  std::string s;
  for (int i = from; i < 64 && d[i] != 0; ++i) s += char(d[i]);
  return s;
}

}  // namespace

void SetTenmoraTransportFactory(TenmoraTransportFactory factory) { Factory() = std::move(factory); }

// A factory that has been set takes precedence; an empty one falls back to the HID transport.
std::unique_ptr<TenmoraTransport> MakeTenmoraTransport() {
  if (Factory()) return Factory()();
  return MakeHidTenmoraTransport();
}

// Board numbers and the devices they stand for. The list does not own the devices, so each must be
// removed before it is destroyed, as the component's destructor does.
std::map<int, CTenmoraDevice*>& TenmoraBoardList() {
  static std::map<int, CTenmoraDevice*> list;
  return list;
}

// Gives the lowest free number from 1 up: with 1 and 3 taken, a new board gets 2. A board already
// listed keeps its number, so one that was lost and is opened again comes back under the same one.
// 0 is not given out and can stand for no board.
int AddTenmoraBoard(CTenmoraDevice* board) {
  auto& list = TenmoraBoardList();
  for (const auto& e : list)
    if (e.second == board) return e.first;
  int n = 1;
  while (list.count(n)) ++n;
  list[n] = board;
  return n;
}

void RemoveTenmoraBoard(CTenmoraDevice* board) {
  auto& list = TenmoraBoardList();
  for (auto it = list.begin(); it != list.end();)
    it = it->second == board ? list.erase(it) : std::next(it);
}

// Null for a number that is not listed. A listed board may still be closed, so callers also check
// IsConnected.
CTenmoraDevice* TenmoraBoard(int number) {
  const auto& list = TenmoraBoardList();
  const auto it = list.find(number);
  return it == list.end() ? nullptr : it->second;
}

// ---- CTenmoraDevice

CTenmoraDevice::CTenmoraDevice() = default;

CTenmoraDevice::~CTenmoraDevice() { Close(); }

// Takes the first board whose path no other component holds. On an open board it skips that part,
// starts the reader if it is not running, and sends 'S' again. Nothing is stored until the
// transport has opened, so a failed attempt leaves the device as it was.
bool CTenmoraDevice::Open() {
  if (!IsConnected()) {
    std::unique_ptr<TenmoraTransport> t = MakeTenmoraTransport();
    if (!t) return false;
    std::string chosen;
    for (const std::string& p : t->Enumerate())
      if (!OpenPaths().count(p)) {
        chosen = p;
        break;
      }
    if (chosen.empty() || !t->Open(chosen)) return false;
    static uint64_t serial = 0;
    // Each opening gets a number of its own. The add-on compares it to notice that a board was
    // closed and opened again during a send, which the device pointer alone would not show.
    m_openSerial = ++serial;
    m_transport = std::move(t);
    m_path = chosen;
    OpenPaths().insert(chosen);
    m_readError.store(false);
    m_stop.store(false);
    m_connected.store(true, std::memory_order_release);
  }
  // Started only after the transport is in place and the flags are cleared, because the thread
  // uses both at once.
  if (!m_reader.joinable()) m_reader = std::thread(&CTenmoraDevice::ReaderThread, this);
  WriteReport({'S'});
  return IsConnected();
}

// The flag is looked at between reads, so the join can wait for the read under way. The reader
// must not call this itself, as a thread cannot join itself.
void CTenmoraDevice::StopReader() {
  m_stop.store(true);
  if (m_reader.joinable()) m_reader.join();
}

// May be called on a closed device, where each step finds nothing to do. All phases and pending
// flags go back to rest, since one left set would keep BeginTransaction shut after the next
// opening.
void CTenmoraDevice::Close() {
  StopReader();  // the reader is gone before anything it uses is released
  if (m_transport) {
    m_transport->Close();
    m_transport.reset();
  }
  if (!m_path.empty()) {
    OpenPaths().erase(m_path);
    m_path.clear();
  }
  m_connected = false;
  m_readError = false;
  m_gsmPresent = false;
  m_boardSendStatus = 0;
  m_messageWaiting = false;
  m_receivePage = 0;
  m_sendChunk = 0;
  m_sendPhase = 0;
  m_receivePhase = 0;
  m_statusPending = false;
  m_signalPending = false;
  m_ioPending = false;
  m_timeoutCount = 0;
  // 99 stands for no reading; the add-on shows it as -1.
  m_signal = 99;
}

void CTenmoraDevice::ReaderThread() {
  uint8_t data[64];
  while (!m_stop.load()) {
    // Cleared before each read so that a short report ends in zeros and not in bytes of the one
    // before.
    std::memset(data, 0, sizeof data);
    const int r = m_transport->Read(data, 100);
    if (r < 0) {
      m_readError.store(true, std::memory_order_release);
      return;  // the main thread closes the board at its next exchange
    }
    if (r == 0) continue;
    ApplyReport(data);
    // Counted after the report is applied, with release order, so a thread that sees the new count
    // with an acquire load also sees the values.
    m_reportsRead.fetch_add(1, std::memory_order_release);
  }
}

// The command starts at byte 1 and byte 0 stays 0. Unused bytes are 0 too, which ends any text in
// the report, and bytes beyond the report's size are cut off.
bool CTenmoraDevice::WriteReport(const std::vector<uint8_t>& bytes) {
  if (!m_transport) return false;
  uint8_t report[kReportSize] = {};
  std::memcpy(report + 1, bytes.data(), std::min<size_t>(bytes.size(), kReportSize - 1));
  if (m_transport->Write(report)) return true;
  m_readError.store(true, std::memory_order_release);  // a lost board: closed at the next exchange
  return false;
}

// Lets an exchange start only when no phase is running and no reply is awaited. Types 1 and 2 pass
// without a GSM module, the others need one. A refused call also works as a timer: when its type
// is the one last let in, it counts, and past a limit the stuck wait is dropped.
bool CTenmoraDevice::BeginTransaction(int type) {
  const bool connected = IsConnected();
  if (connected && SendPhase() == 0 && ReceivePhase() == 0 && !IoPending() && !StatusPending() &&
      !SignalPending() && (type == 1 || type == 2 || GsmPresent())) {
    m_timeoutCount = 0;
    m_lastType = type;
    return true;
  }
  if (connected && type == m_lastType) {
    // For a lost I/O reply, the next ten PollIo calls are refused and only count. The eleventh
    // clears the flag, still returning false, and the twelfth goes through.
    ++m_timeoutCount;
    if (SendPhase() != 0 || ReceivePhase() != 0) {
      if (m_timeoutCount > 100) {
        // Only a running phase is timed out. A phase already negative is left for the add-on,
        // which reports the failure and sets it back to 0.
        if (SendPhase() > 0) SetSendPhase(-2);
        if (ReceivePhase() > 0) SetReceivePhase(-1);
      }
    } else if (IoPending()) {
      if (m_timeoutCount > 10) m_ioPending = false;
    } else if (StatusPending()) {
      if (m_timeoutCount > 5) m_statusPending = false;
    } else if (SignalPending()) {
      if (m_timeoutCount > 10) m_signalPending = false;
    }
  }
  return false;
}

// Changes the phase only if it is still the one the caller saw. A reply that the reader thread
// applies in between wins, and the send goes on.
bool CTenmoraDevice::TimeOutSendPhase(int from) {
  int expected = from;
  if (!m_sendPhase.compare_exchange_strong(expected, -2, std::memory_order_acq_rel)) return false;
  // The outcome's status query is dropped with it, or it would hold the gate.
  if (from == 2222) m_statusPending.store(false, std::memory_order_release);
  return true;
}

void CTenmoraDevice::PollIo(uint16_t mask) {
  // The reader thread and WriteReport only flag a lost board. It is closed here, on the main
  // thread, where the reader can be joined.
  if (ReadError()) Close();
  if (!BeginTransaction(1)) return;
  m_ioPending.store(true, std::memory_order_release);  // before the report: the reply may come at once
  // The mask goes out low byte first: 0x8001 is sent as 0x01, 0x80.
  WriteReport({'B', 'B', uint8_t(mask & 0xFF), uint8_t(mask >> 8)});
}

bool CTenmoraDevice::RequestSignal() {
  if (!IsConnected()) return false;
  // Set before the write, because the reply may arrive before WriteReport returns and would then
  // be cleared too early. RequestStatus keeps the same order.
  m_signalPending = true;
  return WriteReport({'K', 'A'});
}

bool CTenmoraDevice::RequestStatus() {
  if (!IsConnected()) return false;
  m_statusPending = true;
  return WriteReport({'K', 'B'});
}

// The reply takes effect only in receive phase 9999, so the caller must set that phase first.
bool CTenmoraDevice::AcknowledgeMessage(bool flag) {
  if (!IsConnected()) return false;
  return WriteReport({'K', 'C', uint8_t(flag ? '1' : '0')});
}

bool CTenmoraDevice::PrepareSend() {
  if (!IsConnected()) return false;
  // The phase is set before the report goes out, since ApplyReport takes the 'D' reply only in
  // phase 2. The other send and receive steps follow the same order.
  SetSendPhase(2);
  return WriteReport({'K', 'D'});
}

// Keeps the text for later and sends only the number. Once the number is accepted, the add-on's
// steps send the text piece by piece from phase 5.
bool CTenmoraDevice::SendMessage(const std::string& text, const std::string& number) {
  {
    std::lock_guard<std::mutex> g(m_textLock);
    m_outgoingText = text;
  }
  m_sendChunk = 0;
  return SendNumber(number);
}

bool CTenmoraDevice::SendNumber(const std::string& number) {
  // A number that does not fit the report (with its zero byte) fails the send.
  if (!IsConnected() || int(number.size()) > kMaxNumber) {
    SetSendPhase(-1);
    return false;
  }
  std::vector<uint8_t> b = {'K', 'T'};
  b.insert(b.end(), number.begin(), number.end());
  b.push_back(0);
  SetSendPhase(4);
  return WriteReport(b);
}

// Sends the next 50 characters and keeps the rest. A text of 120 characters goes out as pieces at
// offsets 0, 50 and 100. SendChunk rises only when the board confirms a piece, so the offset
// follows what it has accepted.
bool CTenmoraDevice::SendMessageChunk() {
  if (!IsConnected()) {
    SetSendPhase(-1);
    return false;
  }
  std::string chunk;
  {
    std::lock_guard<std::mutex> g(m_textLock);
    // Only the first piece can be cut here: longer texts lose what goes beyond 160, and later
    // calls find less than that.
    if (m_outgoingText.size() > 160) m_outgoingText.resize(160);
    chunk = m_outgoingText.substr(0, 50);
    m_outgoingText = chunk.size() < 50 ? std::string() : m_outgoingText.substr(50);
  }
  // A piece shorter than 50 counts one more than its text, so 20 characters give 21. The extra
  // byte is a zero from the report's padding.
  const int count = chunk.size() == 50 ? 50 : int(chunk.size()) + 1;
  std::vector<uint8_t> b = {'K', 'M'};
  AppendNumber(b, SendChunk() * 50);
  b.push_back(',');
  AppendNumber(b, count);
  b.push_back(',');
  b.insert(b.end(), chunk.begin(), chunk.end());
  SetSendPhase(6);
  return WriteReport(b);
}

bool CTenmoraDevice::SubmitMessage() {
  if (!IsConnected()) {
    SetSendPhase(-1);
    return false;
  }
  // Phase 9999 waits for the board to accept the message. The result of the sending itself is
  // asked for afterwards with status requests.
  SetSendPhase(9999);
  return WriteReport({'K', 'S'});
}

// Refuses while a receive is running. A phase of 0 or below lets a new one start from page 0.
bool CTenmoraDevice::StartReceive() {
  if (ReceivePhase() >= 1) return false;
  if (!IsConnected()) {
    SetReceivePhase(-1);
    return false;
  }
  {
    // A receive that fails shows only what it read itself, not the last sender's number.
    std::lock_guard<std::mutex> g(m_textLock);
    m_receivedText.clear();
    m_receivedNumber.clear();
  }
  m_receivePage = 0;
  return ReadMessagePart();
}

bool CTenmoraDevice::ReadMessagePart() {
  if (!IsConnected()) {
    SetReceivePhase(-1);
    return false;
  }
  std::vector<uint8_t> b = {'K', 'N'};
  // Pages are 40 characters long, so pages 0 to 3 start at 0, 40, 80 and 120 and cover 160
  // characters.
  AppendNumber(b, ReceivePage() * 40);
  b.insert(b.end(), {',', '4', '0', ','});
  SetReceivePhase(1);
  return WriteReport(b);
}

bool CTenmoraDevice::ReadSenderNumber() {
  if (!IsConnected()) {
    SetReceivePhase(-1);
    return false;
  }
  SetReceivePhase(4);
  return WriteReport({'K', 'P'});
}

// Returns a copy made under the lock, because the reader thread may be adding to the text at the
// same time.
std::string CTenmoraDevice::ReceivedText() const {
  std::lock_guard<std::mutex> g(m_textLock);
  return m_receivedText;
}
std::string CTenmoraDevice::ReceivedNumber() const {
  std::lock_guard<std::mutex> g(m_textLock);
  return m_receivedNumber;
}
std::string CTenmoraDevice::OutgoingText() const {
  std::lock_guard<std::mutex> g(m_textLock);
  return m_outgoingText;
}

// Runs on the reader thread and sorts a report by its first three bytes: 'R' for a reply, 'E' for
// an error, then the command it answers. It changes only atomics and locked texts; what follows
// from them is done by the main thread's steps.
void CTenmoraDevice::ApplyReport(const uint8_t* d) {
  // Report byte k is d[k-1]. A reply that moves a GSM phase is taken only in the phase that
  // awaits it, so a board answering what was not asked cannot start or skip a step.
  auto move = [](std::atomic<int>& phase, int from, int to) {
    int expected = from;
    phase.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
  };
  const uint8_t kind = d[0], a = d[1], b = d[2];
  if (kind == 'R') {
    if (a == 'B' && b == 'B') {
      for (int i = 0; i < 8; ++i) {
        // The first of the two bytes holds inputs 8 to 15 and the second 0 to 7.
        m_digital[8 + i].store((d[3] >> i) & 1, std::memory_order_relaxed);
        m_digital[i].store((d[4] >> i) & 1, std::memory_order_relaxed);
      }
      // Two bytes per channel, high byte first: 2 and 1 give 513.
      for (int i = 0; i < 8; ++i) m_analog[i].store(d[7 + 2 * i] * 256 + d[8 + 2 * i], std::memory_order_relaxed);
      m_ioPending.store(false, std::memory_order_release);
      return;
    }
    if (a == 'K' || (a == 0 && b == 'D')) {
      switch (b) {
        case 'A': {
          int v = 0, n = 0;
          for (int i = 3; i < 6 && d[i] >= '0' && d[i] <= '9'; ++i, ++n) v = v * 10 + (d[i] - '0');
          // A reply without digits leaves the last signal value in place but still ends the wait,
          // so the gate opens again.
          if (n > 0) m_signal.store(v, std::memory_order_relaxed);
          m_signalPending.store(false, std::memory_order_release);
          return;
        }
        case 'B': {
          int v = 0;
          // The limit on v stops a long run of digits from overflowing the int.
          for (int i = 9; i < 64 && d[i] >= '0' && d[i] <= '9' && v < 100000; ++i) v = v * 10 + (d[i] - '0');
          m_gsmPresent.store(d[3] == '1', std::memory_order_relaxed);
          m_boardSendStatus.store(v, std::memory_order_relaxed);
          m_messageWaiting.store(d[11] == '1', std::memory_order_relaxed);
          // Cleared last and with release order, so a step that sees the wait ended also sees the
          // values stored above.
          m_statusPending.store(false, std::memory_order_release);
          return;
        }
        case 'C':
          // Only an acknowledgement that was asked for clears the waiting flag. Phase 0 then opens
          // the gate for other exchanges.
          if (ReceivePhase() == 9999) {
            m_messageWaiting.store(false, std::memory_order_relaxed);
            SetReceivePhase(0);
          }
          return;
        case 'D': move(m_sendPhase, 2, 3); return;
        case 'T': move(m_sendPhase, 4, 5); return;
        case 'M':
          if (SendPhase() == 6) {
            // Raised before the phase returns to 5, because the main thread may send the next
            // piece as soon as it sees 5 and takes its offset from this count.
            m_sendChunk.fetch_add(1);
            SetSendPhase(5);
          }
          return;
        case 'S': move(m_sendPhase, 9999, 1111); return;
        case 'N': {
          if (ReceivePhase() != 1) return;
          const std::string t = TextAt(d, 3);
          // The text starts after the second comma: "0,40,Hello" gives "Hello". Commas inside the
          // message survive, since only the first two are looked for.
          size_t c1 = t.find(',');
          size_t c2 = c1 == std::string::npos ? std::string::npos : t.find(',', c1 + 1);
          std::string piece = c2 == std::string::npos ? t : t.substr(c2 + 1);
          if (piece.size() > 40) piece.resize(40);
          {
            std::lock_guard<std::mutex> g(m_textLock);
            m_receivedText += piece;
          }
          // A full page means there may be more, so phase 2 asks for the next one, up to page 3. A
          // shorter page ends the text, and phase 3 goes on to the sender's number.
          if (piece.size() == 40 && ReceivePage() < 3) {
            m_receivePage.fetch_add(1);
            SetReceivePhase(2);
          } else {
            SetReceivePhase(3);
          }
          return;
        }
        case 'P':
          if (ReceivePhase() != 4) return;
          {
            std::lock_guard<std::mutex> g(m_textLock);
            m_receivedNumber = TextAt(d, 3);
          }
          SetReceivePhase(1111);
          return;
        default: return;
      }
    }
    return;
  }
  // An error ends the wait it answers. Pending flags are just cleared, while a phase moves to -1
  // so that the add-on's next step reports the failure.
  if (kind == 'E') {
    if (a == 'B' && b == 'B') {
      m_ioPending.store(false, std::memory_order_release);
    } else if (a == 'K') {
      switch (b) {
        case 'A': m_signalPending.store(false, std::memory_order_release); break;
        case 'B': m_statusPending.store(false, std::memory_order_release); break;
        case 'D': move(m_sendPhase, 2, -1); break;
        case 'T': move(m_sendPhase, 4, -1); break;
        case 'M': move(m_sendPhase, 6, -1); break;
        case 'S': move(m_sendPhase, 9999, -1); break;
        case 'N': move(m_receivePhase, 1, -1); break;
        case 'P': move(m_receivePhase, 4, -1); break;
        case 'C': move(m_receivePhase, 9999, -1); break;
        default: break;
      }
    }
  }
}

// ---- CInstTenmora

CInstTenmora::CInstTenmora(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstIOComponentTickerBase(engine, parent, symbol, x, y) {
  AddToSynthList();
}

CInstTenmora::~CInstTenmora() {
  // No entry of the board list may outlive the driver.
  RemoveTenmoraBoard(&m_device);
  m_device.Close();
}

void CInstTenmora::SendOut(int out, int changeId) {
  if (CInstOutput* o = Output(out)) o->Send(changeId);
}

void CInstTenmora::Init() {
  const int id = NewChangeId();
  for (int o = 0; o < GetOutputCount(); ++o) SendOut(o, id);
}

// Answers from the values last sent, not from the device, so a reader sees what the latest send
// announced even if the reader thread has stored newer ones.
int32_t CInstTenmora::R2L_GetInt(int, int out) {
  if (out >= 17 && out <= 24) return m_lastAnalog[out - 17];
  if (out == 25) return m_boardNumber;
  return 0;
}

bool CInstTenmora::R2L_GetBoolean(int, int out) {
  if (out == 0) return m_connected;
  if (out >= 1 && out <= 16) return m_lastDigital[out - 1];
  return false;
}

void CInstTenmora::L2R_TriggerId(int changeId, int in) {
  if (in == 0) {
    Connect();
  } else if (in >= 1 && in <= 16) {
    CInstInput* input = Input(in);
    const bool on = input && input->GetBoolean(changeId);
    // Input n drives bit n - 1: input 3 sets or clears 4 in the mask. The board gets the mask with
    // the next PollIo.
    if (on) m_mask = uint16_t(m_mask | (1u << (in - 1)));
    else m_mask = uint16_t(m_mask & ~(1u << (in - 1)));
  }
}

bool CInstTenmora::Connect() {
  if (m_device.IsConnected()) return m_connected;
  const int id = NewChangeId();
  // Frees what a lost board left behind, above all its path, which Open would otherwise skip as
  // taken.
  m_device.Close();
  if (m_device.Open()) {
    m_connected = true;
    m_boardNumber = AddTenmoraBoard(&m_device);
    for (int n = 1; n <= 16; ++n) {
      CInstInput* input = Input(n);
      // Stop empties the mask, so inputs that are already on are collected here instead of waiting
      // for their next change.
      if (input && input->GetBoolean(id)) m_mask = uint16_t(m_mask | (1u << (n - 1)));
    }
    SendOut(0, id);
  }
  return m_connected;
}

// All state is cleared before the outputs are sent, so whatever reads them in response finds no
// connection and board number 0.
void CInstTenmora::Stop() {
  m_mask = 0;
  m_device.Close();
  RemoveTenmoraBoard(&m_device);
  const bool wasConnected = m_connected, hadNumber = m_boardNumber != 0;
  m_boardNumber = 0;
  m_connected = false;
  // The add-on learns at once that its board is gone (a send under way ends as failed).
  const int id = NewChangeId();
  if (wasConnected) SendOut(0, id);
  if (hadNumber) SendOut(25, id);
}

void CInstTenmora::OnTick() {
  const bool now = m_device.IsConnected();
  if (now != m_connected) {
    m_connected = now;
    SendOut(0, NewChangeId());
    if (!now) {
      // The board number itself is kept. This last send lets the add-on notice that the board has
      // closed and end a send in progress.
      SendOut(25, NewChangeId());
      return;
    }
  }
  if (!m_connected) return;
  // Sent on each connected tick even though the number is the same, because the add-on takes its
  // steps when this value arrives.
  SendOut(25, NewChangeId());
  UpdateIo();
}

void CInstTenmora::UpdateIo() {
  // Only asks for new values. The loops below compare what has been received so far, so the answer
  // may show on a later tick.
  m_device.PollIo(m_mask);
  const int id = NewChangeId();
  for (int n = 0; n < 16; ++n) {
    const bool v = m_device.DigitalInput(n);
    if (v != m_lastDigital[n]) {
      m_lastDigital[n] = v;
      SendOut(n + 1, id);
    }
  }
  for (int n = 0; n < 8; ++n) {
    const int v = m_device.AnalogInput(n);
    if (v != m_lastAnalog[n]) {
      m_lastAnalog[n] = v;
      SendOut(17 + n, id);
    }
  }
}

// ---- CInstTenmoraGSM

CInstTenmoraGSM::CInstTenmoraGSM(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(engine, parent, symbol, x, y) {
  AddToSynthList();
}

void CInstTenmoraGSM::SendOut(int out, int changeId) {
  if (CInstOutput* o = Output(out)) o->Send(changeId);
}

void CInstTenmoraGSM::Init() {
  for (int o = 0; o < GetOutputCount(); ++o) SendOut(o, NewChangeId());
}

// 0 for no board or a closed one, 1 for a board without GSM, 2 with it. Close clears the GSM flag,
// so a closed board cannot count as 1.
int CInstTenmoraGSM::BoardKind() const {
  if (!m_board) return 0;
  return (m_board->GsmPresent() ? 1 : 0) + (m_board->IsConnected() ? 1 : 0);
}

// Looks the board up again by number on each call, so a board removed from the list is not used
// further. An unlinked input gives 0, which no board has.
void CInstTenmoraGSM::FindBoard(int changeId) {
  CInstInput* in = Input(0);
  const int n = in && in->GetLinkCount() > 0 ? in->GetInt(changeId) : 0;
  m_board = TenmoraBoard(n);
  // A send cut by its board closing (unplugged, stopped, deleted, or closed and opened again
  // since it started) ends as failed, so the queue goes on.
  if (m_status == 1 && (!m_board || !m_board->IsConnected() || m_board != m_sendBoard ||
                        m_board->OpenSerial() != m_sendSerial))
    EndCutSend(changeId);
}

// Ends the send on the add-on's side only. The board that carried it may be deleted, so nothing is
// called through m_sendBoard.
void CInstTenmoraGSM::EndCutSend(int changeId) {
  m_inFlight = false;
  m_sendBoard = nullptr;
  m_waitSteps = 0;
  SetStatus(2, changeId);
  SendOut(3, changeId);
}

void CInstTenmoraGSM::SetStatus(int status, int changeId) {
  if (status == m_status) return;
  m_status = status;
  SendOut(2, changeId);
}

void CInstTenmoraGSM::AdoptInputType(int) {
  const int id = NewChangeId();
  FindBoard(id);
  m_boardKind = BoardKind();
  SendOut(0, id);
}

int32_t CInstTenmoraGSM::R2L_GetInt(int, int out) {
  switch (out) {
    case 0: return m_boardKind;
    // 99 means no reading and is shown as -1.
    case 1: return m_signal == 99 ? -1 : m_signal;
    case 2: return m_status;
    // The message taken off the queue counts until its send ends (not from the step before
    // it is taken, which would show one too many for a tick).
    case 3: return int32_t(m_queuedTexts.size()) + (m_status == 1 && m_inFlight ? 1 : 0);
    default: return 0;
  }
}

CStringArray* CInstTenmoraGSM::R2L_GetStringArray(int, int out) {
  if (out == 4) return &m_messages;
  if (out == 5) return &m_numbers;
  return nullptr;
}

void CInstTenmoraGSM::L2R_TriggerId(int changeId, int in) {
  switch (in) {
    case 0: {
      FindBoard(changeId);
      const int kind = BoardKind();
      if (kind != m_boardKind) {
        m_boardKind = kind;
        SendOut(0, changeId);
      }
      OnBoardTick();
      break;
    }
    case 3: {
      // Without a board nothing is queued. Text and number are always added and removed together,
      // so equal positions in both queues belong to one message.
      if (!m_board) return;
      CInstInput* t = Input(1);
      CInstInput* n = Input(2);
      const std::string text = t ? t->GetString(changeId) : std::string();
      const std::string number = n ? n->GetString(changeId) : std::string();
      if (text.empty() || number.empty()) return;
      m_queuedTexts.push_back(text);
      m_queuedNumbers.push_back(number);
      SendOut(3, changeId);
      break;
    }
    case 4:
      if (m_messages.empty()) return;
      m_messages.erase(m_messages.begin());
      // The number goes with its text, keeping the two output lists in step.
      if (!m_numbers.empty()) m_numbers.erase(m_numbers.begin());
      SendOut(4, changeId);
      SendOut(5, changeId);
      break;
    case 5:
      if (m_messages.empty()) return;
      m_messages.clear();
      m_numbers.clear();
      SendOut(4, changeId);
      SendOut(5, changeId);
      break;
    default: break;
  }
}

void CInstTenmoraGSM::OnBoardTick() {
  const int kind = BoardKind();
  if (kind != m_boardKind) {
    m_boardKind = kind;
    SendOut(0, NewChangeId());
  }
  if (!m_board) return;
  // Receiving comes first, so a waiting message gets the free gate before a queued send, and the
  // periodic polls take what is left.
  StepReceive();
  StepSend();
  StepPolls();
}

// Moves a send on by at most one action per call. A normal run goes through phases 1, 2, 3, 4, 5,
// then 6 and 5 for each piece, then 9999, 1111, 2222 and 0. The even phases up to 6, and 9999,
// wait for the reader thread; the others are acted on here.
void CInstTenmoraGSM::StepSend() {
  CTenmoraDevice& b = *m_board;
  const int id = NewChangeId();
  if (!m_queuedTexts.empty() && !m_queuedNumbers.empty() && b.BeginTransaction(4) && m_status != 1) {
    b.SetSendPhase(1);
    m_sendDelay = 0;
    m_sendBoard = &b;
    // Together with the board pointer this identifies the opening the send began on; FindBoard
    // fails the send if either changes.
    m_sendSerial = b.OpenSerial();
    m_waitSteps = 0;
    SetStatus(1, id);
    return;
  }
  // Each step that awaits a reply gives up after 100 steps (one second), also when no other
  // message waits to time the send out through the gate: a lost reply fails the send
  // instead of holding the board for good.
  const int phase = b.SendPhase();
  const bool awaiting = phase == 2 || phase == 4 || phase == 6 || phase == 9999 || (phase == 2222 && b.StatusPending());
  // The count restarts with each new phase, so the limit applies to every reply separately and not
  // to the whole send.
  if (!awaiting || phase != m_waitPhase) m_waitSteps = 0;
  m_waitPhase = phase;
  if (awaiting && ++m_waitSteps > 100) {
    m_waitSteps = 0;
    b.TimeOutSendPhase(phase);
  }
  switch (b.SendPhase()) {
    case 1: b.PrepareSend(); break;
    case 3:
      // Holds the send for 51 steps after the board has answered, and hands over the number on the
      // one after.
      if (m_sendDelay <= 50) {
        ++m_sendDelay;
      } else if (!m_queuedTexts.empty() && !m_queuedNumbers.empty()) {
        const std::string text = m_queuedTexts.front(), number = m_queuedNumbers.front();
        m_queuedTexts.erase(m_queuedTexts.begin());
        m_queuedNumbers.erase(m_queuedNumbers.begin());
        // Keeps output 3 steady as the message leaves the queue: two queued messages still count
        // as one queued plus one in flight.
        m_inFlight = true;
        b.SendMessage(text, number);
      } else {
        b.SetSendPhase(-1);  // nothing left to send (the queue changed under the send)
      }
      break;
    case 5:
      if (!b.OutgoingText().empty()) {
        b.SendMessageChunk();
      } else {
        // Set again because StepPolls may have moved the status off 1 while the pieces were going
        // out.
        SetStatus(1, id);
        b.SubmitMessage();
      }
      break;
    case 1111:
      b.SetSendPhase(2222);
      b.RequestStatus();
      m_statusPolls = 0;
      break;
    case 2222:
      if (b.StatusPending()) break;
      // 1 means the board is still sending, so it is asked again. Any other value is taken as the
      // outcome and becomes the status.
      if (b.BoardSendStatus() == 1) {
        b.RequestStatus();
        m_statusPolls = 0;
      } else {
        m_inFlight = false;
        m_sendBoard = nullptr;
        SetStatus(b.BoardSendStatus(), id);
        b.SetSendPhase(0);
        SendOut(3, id);
      }
      break;
    // A refusal and a timeout end alike. If the message had not yet been taken off the queue it
    // stays there and is tried again; after that point it is dropped.
    case -1:
    case -2:
      m_inFlight = false;
      m_sendBoard = nullptr;
      SetStatus(2, id);
      b.SetSendPhase(0);
      SendOut(3, id);
      break;
    default: break;
  }
}

// Moves a receive on by one action per call. It reads pages until a short one or the fourth, then
// the sender's number, then acknowledges, and 9999 lasts until the board confirms.
void CInstTenmoraGSM::StepReceive() {
  CTenmoraDevice& b = *m_board;
  const int id = NewChangeId();
  if (b.MessageWaiting() && b.BeginTransaction(5)) {
    b.StartReceive();
    return;
  }
  switch (b.ReceivePhase()) {
    case 2: b.ReadMessagePart(); break;
    case 3: b.ReadSenderNumber(); break;
    case 1111:
      m_messages.push_back(b.ReceivedText());
      m_numbers.push_back(b.ReceivedNumber());
      SendOut(4, id);
      SendOut(5, id);
      // Set before the acknowledgement goes out, since its reply is taken only in this phase.
      b.SetReceivePhase(9999);
      b.AcknowledgeMessage(true);
      break;
    case -1:
      // A failed receive still adds an entry to both lists, with whatever text and number had
      // arrived after the "ERROR:" mark.
      m_messages.push_back("ERROR:" + b.ReceivedText());
      m_numbers.push_back("ERROR:" + b.ReceivedNumber());
      SendOut(4, id);
      SendOut(5, id);
      b.SetReceivePhase(0);
      break;
    default: break;
  }
}

// Asks for the signal about every 200 steps and for the status about every 20. A counter returns
// to 0 only when its request is let through, so a refused poll is tried again on the next step.
void CInstTenmoraGSM::StepPolls() {
  CTenmoraDevice& b = *m_board;
  const int id = NewChangeId();
  bool askStatus = false;
  // Also entered while a reply is awaited, because the refused calls are what time a lost one out.
  if (m_signalPolls >= 200 || b.SignalPending()) {
    const bool wasPending = b.SignalPending();
    if (b.BeginTransaction(3)) {
      b.RequestSignal();
      m_signalPolls = 0;
    }
    if (wasPending && !b.SignalPending()) {
      m_signalPolls = 0;
      // The signal request was given up unanswered, so the status is asked for at once, which also
      // tells whether the GSM module is still there.
      askStatus = true;
    }
  }
  if (m_statusPolls >= 20 || askStatus) {
    // Type 2 passes the gate without a GSM module, and its reply is what first reports one as
    // present.
    if (b.BeginTransaction(2)) {
      b.RequestStatus();
      m_statusPolls = 0;
    }
  }
  if (b.BoardSendStatus() == 2 && m_status != 2) SetStatus(2, id);
  if (b.Signal() != m_signal) {
    m_signal = b.Signal();
    SendOut(1, id);
  }
  ++m_statusPolls;
  ++m_signalPolls;
}

QV_REGISTER_IO_COMPONENT(CInstTenmora, 604);
QV_REGISTER_IO_COMPONENT(CInstTenmoraGSM, 1005);
