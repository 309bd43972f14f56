/*
 * Drives one serial port for a component whose inputs trigger opening, closing and sending. Open
 * locks and configures the port, then starts a reader thread that does the reading and writing on
 * the descriptor until StopReader joins it. Texts to send reach that thread through a queue under
 * m_queueLock; received text, log lines and write results come back as posted events, which
 * OnSyncEvent turns into stored values and output signals. The hex, log and terminator settings
 * are atomics because both sides use them. The thread must have ended before the descriptor is
 * closed or the port opened again.
 */
#include "components/devices/comms/serial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "components/devices/comms/commstext.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/libprobes.h"

namespace comms {
// Declared by hand, with no shared header: keep both in step with serial_baud.cpp.
bool SetOtherBaud(int fd, int baud);
int GetBaud(int fd);
}  // namespace comms

namespace {

using comms::Format;

constexpr int64_t kPortSliceMs = 10;  // the reader looks at its stop mark this often

struct BaudEntry {
  int rate;
  speed_t code;
};
// Rates listed here are set through cfsetspeed; any other positive rate, such as 250000, goes to
// SetOtherBaud.
const BaudEntry kBauds[] = {{50, B50},       {75, B75},         {110, B110},       {134, B134},
                            {150, B150},     {200, B200},       {300, B300},       {600, B600},
                            {1200, B1200},   {1800, B1800},     {2400, B2400},     {4800, B4800},
                            {9600, B9600},   {19200, B19200},   {38400, B38400},   {57600, B57600},
                            {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
                            {576000, B576000}, {921600, B921600}, {1000000, B1000000}};

// The text of one received byte.
std::string ByteText(uint8_t b, bool hex) { return hex ? comms::BytesToHex(&b, 1) : std::string(1, char(b)); }

}  // namespace

CInstComPortString::CInstComPortString(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstComPortBase(engine, parent, symbol, x, y) {
  AddToSynthList();
}

// The reader uses m_fd and the members, so it is joined before the descriptor closes and before
// they are destroyed.
CInstComPortString::~CInstComPortString() {
  StopReader();
  if (m_fd >= 0) {
    if (m_writeCut) tcflush(m_fd, TCOFLUSH);
    close(m_fd);
  }
}

// A port's own setting is taken as it stands, with no "%d" replaced. Otherwise only the first "%d"
// of the pattern is: COM3 with the default gives /dev/ttyS2.
std::string CInstComPortString::PortPath(int port) {
  std::string own = devlib::DeviceSetting(Format("COM%d", port), "");
  if (!own.empty()) return own;
  std::string pattern = devlib::DeviceSetting("COM Port Path", "/dev/ttyS%d");
  // The setting's "%d" is replaced by hand: a settings text never drives a format.
  size_t at = pattern.find("%d");
  // N - 1 in 64 bits: every int port has its number (COM-2147483648 names ttyS-2147483649).
  if (at != std::string::npos) pattern.replace(at, 2, std::to_string(int64_t{port} - 1));
  return pattern;
}

void CInstComPortString::Init() {
  int id = NewChangeId();
  m_log = Input(11)->GetBoolean(id);
  m_activity.Clear();
  Output(3)->Send(NewChangeId());
  m_hex = Input(10)->GetBoolean(id);
  Output(0)->Send(NewChangeId());
  Output(1)->Send(NewChangeId());
  Output(3)->Send(NewChangeId());
}

std::string CInstComPortString::R2L_GetString(int, int out, void*) {
  return out == 1 ? m_received : out == 3 ? m_activity.Text() : std::string();
}

bool CInstComPortString::R2L_GetBoolean(int, int out) { return out == 0 && m_open; }

// Open requests are ignored while a port is open. A send re-reads the terminator first, but the
// text is cut and encoded later, on the reader thread, with the terminator and hex mode in force
// at that moment.
void CInstComPortString::L2R_TriggerId(int changeId, int in) {
  switch (in) {
    case 5:
      if (!m_open) Open(Input(0)->GetInt(changeId));
      break;
    case 6:
      Close();
      break;
    case 8:
      ReadTerminator();
      break;
    case 9:
      ReadTerminator();
      if (!m_open) AppendLog("Cannot send data as port is not open\r\n");
      else if (!QueueSend(Input(7)->GetString(changeId))) AppendLog("Sending data failed\r\n");
      break;
    case 10:
      m_hex = Input(10)->GetBoolean(changeId);
      break;
    case 11:
      m_log = Input(11)->GetBoolean(changeId);
      break;
    case 12:
      ClearLog();
      break;
    default:
      break;
  }
}

void CInstComPortString::AppendLog(const std::string& text) {
  if (!m_log) return;
  m_activity.Append(text);
  Output(3)->Send(NewChangeId());
}

// For the reader thread: AppendLog changes m_activity and signals an output, so the line travels
// as an event and OnSyncEvent appends it.
void CInstComPortString::PostLog(const std::string& text) {
  if (m_log) PostEvent(new SyncEventString(text, kLogLine));
}

// Output 0 is signalled on a real change only; repeating the current state is silent.
void CInstComPortString::SetOpen(bool open) {
  if (open == m_open) return;
  m_open = open;
  Output(0)->Send(NewChangeId());
}

// The link, not the value, decides whether a terminator is in use, so a linked 0 is a real
// terminator. It is stored before its flag, so a reader that sees the flag turn on finds the new
// value.
void CInstComPortString::ReadTerminator() {
  if (Input(8)->GetLinkCount() > 0) {
    m_terminator = Input(8)->GetInt(NewChangeId());
    m_terminatorOn = true;
  } else {
    m_terminator = 0;
    m_terminatorOn = false;
  }
}

void CInstComPortString::ClearLog() {
  m_activity.Clear();
  Output(3)->Send(NewChangeId());
}

// Builds the whole frame in t and applies it in one go; an unsupported stop bit, parity, byte size
// or rate returns false before the port is touched.
bool CInstComPortString::Configure(int fd, int baud, int stopBits, int parity, int byteSize) {
  termios t;
  if (tcgetattr(fd, &t) != 0) return false;
  // Raw mode comes first because it also resets parity and byte size, which the lines below then
  // choose.
  cfmakeraw(&t);
  t.c_cflag |= CREAD | CLOCAL;
  // Stop bits: 0 is one, 2 is two; one and a half has no counterpart here.
  if (stopBits == 0) t.c_cflag &= ~CSTOPB;
  else if (stopBits == 2) t.c_cflag |= CSTOPB;
  else return false;
  t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
  // PARENB turns parity on and PARODD makes it odd. With CMSPAR the parity bit is fixed instead:
  // PARODD then selects mark, its absence space.
  switch (parity) {
    case 0: break;
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: return false;
  }
  t.c_cflag &= ~CSIZE;
  switch (byteSize) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: return false;
  }
  if (baud <= 0) return false;
  bool standard = false;
  for (const BaudEntry& b : kBauds)
    if (b.rate == baud) {
      cfsetspeed(&t, b.code);
      standard = true;
    }
  // With both at 0 a read returns at once even when nothing has arrived; the waiting is left to
  // poll in ReadByte.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
  // For a rate outside the table this copy still holds the former rate, which is why
  // GetLineSettings asks the port for it. SetOtherBaud must come after tcsetattr, as t would
  // otherwise put the former rate back.
  m_applied = t;
  return standard || comms::SetOtherBaud(fd, baud);
}

bool CInstComPortString::GetLineSettings(LineSettings* out) const {
  if (m_fd < 0) return false;
  // The bit rate as the port reports it; the frame as applied (a pseudo-terminal keeps no
  // parity or byte size of its own).
  const termios& t = m_applied;
  out->baud = comms::GetBaud(m_fd);
  // A count, unlike the input's code: Configure's 0 reads back as 1, its 2 as 2.
  out->stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  if (!(t.c_cflag & PARENB)) out->parity = 0;
  else if (t.c_cflag & CMSPAR) out->parity = (t.c_cflag & PARODD) ? 3 : 4;
  else out->parity = (t.c_cflag & PARODD) ? 1 : 2;
  switch (t.c_cflag & CSIZE) {
    case CS5: out->byteSize = 5; break;
    case CS6: out->byteSize = 6; break;
    case CS7: out->byteSize = 7; break;
    default: out->byteSize = 8; break;
  }
  return true;
}

// Must not be called while a port is open: it would replace m_fd and assign over a running thread,
// which ends the program. m_fd is set only after the configuration succeeded, so a failed attempt
// leaves the component closed.
void CInstComPortString::Open(int port) {
  std::string path = PortPath(port);
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Filled only to test that the path is a terminal; tcgetattr fails on anything else.
  termios probe;
  // No sharing: another holder of the port (or of its lock) makes the open fail.
  if (fd >= 0 && (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0 || tcgetattr(fd, &probe) != 0)) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    AppendLog(Format("COM%d:Failed\r\n", port));
    return;
  }
  int id = NewChangeId();
  int baud = Input(1)->GetLinkCount() > 0 ? Input(1)->GetInt(id) : 9600;
  // The byte-sized settings keep the low 8 bits of the input: 258 counts as 2.
  int stopBits = static_cast<uint8_t>(Input(2)->GetInt(id));
  int parity = static_cast<uint8_t>(Input(3)->GetInt(id));
  int byteSize = Input(4)->GetLinkCount() > 0 ? static_cast<uint8_t>(Input(4)->GetInt(id)) : 8;
  if (!Configure(fd, baud, stopBits, parity, byteSize)) {
    AppendLog("Failed to set configuration for port\r\n");
    close(fd);
    return;
  }
  m_fd = fd;
  SetOpen(true);
  ReadTerminator();
  m_port = port;
  AppendLog(Format("COM%d:Open\r\n", port));
  // The stop mark, the write mark and the buffer are reset before the thread starts, since it uses
  // them from its first turn.
  m_stop = false;
  m_writeCut = false;
  m_buffer.clear();
  m_reader = std::thread([this] { ReaderThread(); });
}

// Does nothing without a running thread, so Close and the destructor can both call it. The reader
// itself must not, as it would join itself.
void CInstComPortString::StopReader() {
  if (!m_reader.joinable()) return;
  m_stop = true;
  m_reader.join();  // bounded: reads and writes wait in slices of at most 10 ms
}

void CInstComPortString::Close() {
  if (m_fd < 0) {
    AppendLog("No COM port open\r\n");
    return;
  }
  StopReader();
  // What is left of a write that did not finish is dropped: closing a line waits for its
  // output to drain. Texts written whole still go out.
  if (m_writeCut) tcflush(m_fd, TCOFLUSH);
  // On Linux the descriptor is released even when close reports EINTR, so that counts as closed.
  if (close(m_fd) == 0 || errno == EINTR) {
    m_fd = -1;
    SetOpen(false);
    AppendLog(Format("COM%d:Closed\r\n", m_port));
  } else {
    AppendLog(Format("COM%d:Failed to close\r\n", m_port));
  }
  // Texts still waiting are dropped, so the next Open does not send them.
  std::lock_guard<std::mutex> l(m_queueLock);
  m_queue.clear();
  m_queuedBytes = 0;
}

// Each text is charged for its string record too, so that even empty texts fill the queue. With a
// 32-byte record, a 5-character text costs 37.
bool CInstComPortString::QueueSend(const std::string& text) {
  std::lock_guard<std::mutex> l(m_queueLock);
  const size_t cost = text.size() + sizeof(std::string);
  if (m_queuedBytes + cost > kQueueBound) return false;
  m_queue.push_back(text);
  m_queuedBytes += cost;
  return true;
}

// Each turn handles at most one byte in and one text out. On an idle line a queued text waits
// about 10 ms at most; during a long Send no bytes are read.
void CInstComPortString::ReaderThread() {
  while (!m_stop) {
    ReadByte();
    SendNextQueued();
  }
}

void CInstComPortString::ReadByte() {
  pollfd p{m_fd, POLLIN, 0};
  if (poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) {
    // A hung-up line (the other end gone) answers at once: keep the 10 ms pace.
    if (p.revents & (POLLHUP | POLLERR)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return;
  }
  uint8_t b;
  if (read(m_fd, &b, 1) != 1) return;
  if (m_terminatorOn) {
    // The terminator ends the text and is not part of it; two in a row deliver an empty text. The
    // comparison uses the full value, so a terminator above 255 or below 0 matches no byte.
    if (b == static_cast<uint32_t>(m_terminator.load())) {
      PostEvent(new SyncEventString(m_buffer, kReceived));
      m_buffer.clear();
    } else {
      m_buffer += ByteText(b, m_hex);
      // A line that never ends goes out in pieces: the reader's buffer stays bounded.
      if (m_buffer.size() >= kLineBound) {
        PostEvent(new SyncEventString(m_buffer, kReceived));
        m_buffer.clear();
      }
    }
  } else {
    PostEvent(new SyncEventString(ByteText(b, m_hex), kReceived));
  }
}

void CInstComPortString::SendNextQueued() {
  std::string text;
  bool have = false;
  {
    // Oldest first: texts go out in the order they were queued.
    std::lock_guard<std::mutex> l(m_queueLock);
    if (!m_queue.empty()) {
      text = std::move(m_queue.front());
      m_queue.pop_front();
      // Takes off exactly what QueueSend added, measured on text because the queue's front has
      // been moved from.
      m_queuedBytes -= text.size() + sizeof(std::string);
      have = true;
    }
  }
  // Sent after the lock is released, so QueueSend does not wait for a slow line.
  if (have) Send(text);
}

// In text mode, sending stops after the first terminator: with 13, "AB\rCD" goes out as the 3
// bytes "AB\r". Without a match a zero byte is added, so "AB" is also 3 bytes and an empty text is
// a single zero.
void CInstComPortString::Send(const std::string& text) {
  std::vector<uint8_t> bytes;
  bool hex = m_hex;
  if (hex) {
    bytes = comms::HexToBytes(text);
  } else {
    uint8_t t = m_terminatorOn ? static_cast<uint8_t>(m_terminator.load()) : 0;
    size_t n;
    if (text.empty()) {
      n = 1;
    } else {
      size_t p = 0;
      while (p < text.size() && static_cast<uint8_t>(text[p]) != t) ++p;
      n = p + 1;  // up to and including the terminator, or the text and its zero byte
    }
    bytes.assign(text.begin(), text.begin() + std::min(n, text.size()));
    if (n > text.size()) bytes.push_back(0);
  }
  // A write waits for the line at most 60 ms per byte plus 10 ms, in slices of at most
  // 10 ms so that Close, Stop and destruction end a stalled write at once.
  size_t done = 0;
  // Fixed at the start and not extended by progress: 5 bytes get 60 * 5 + 10 = 310 ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(60 * bytes.size() + 10);
  bool ok = true;
  while (done < bytes.size()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || m_stop) {
      ok = false;
      break;
    }
    pollfd p{m_fd, POLLOUT, 0};
    // A slice without room, or an interrupted poll, goes back to check the deadline and the stop
    // mark.
    if (poll(&p, 1, int(std::min<int64_t>(left.count(), kPortSliceMs))) <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
      ok = false;
      break;
    }
    // The descriptor is non-blocking and may take just part of the bytes; done marks where the
    // next write goes on.
    ssize_t k = write(m_fd, bytes.data() + done, bytes.size() - done);
    if (k < 0 && errno != EAGAIN && errno != EINTR) {
      ok = false;
      break;
    }
    if (k > 0) done += size_t(k);
  }
  // Set after each text, so Close knows whether to discard the output still waiting in the port.
  m_writeCut = !ok;
  if (!ok) {
    PostLog("Sending data failed\r\n");
    return;
  }
  PostEvent(new SyncEventBool(true, kWritten));
  int n = int(bytes.size());
  if (hex) PostLog(Format("Sent %d bytes of hex : \"%s\"\r\n", n, text.c_str()));
  else PostLog(Format("Sent %d bytes : \"%s\"\r\n", n - 1, text.substr(0, size_t(n)).c_str()));
}

void CInstComPortString::OnSyncEvent(SyncEvent* event) {
  switch (event->m_id) {
    case kReceived: {
      std::string* s = event->GetString();
      if (!s) break;
      // Stored before the outputs are signalled, because whoever reacts fetches the text through
      // R2L_GetString. Output 2 also fires for a finished write.
      m_received = *s;
      Output(1)->Send(NewChangeId());
      Output(2)->Send(NewChangeId());
      if (m_log) {
        // In hex mode two characters stand for one byte, so a length of 6 is logged as 3 bytes.
        size_t L = s->size();
        if (m_hex && L == 2) AppendLog(Format("Received 1 byte of hex : \"%s\"\r\n", s->c_str()));
        else if (m_hex) AppendLog(Format("Received %d bytes of hex : \"%s\"\r\n", int(L / 2), s->c_str()));
        else if (L == 1) AppendLog(Format("Received 1 byte : \"%s\"\r\n", s->c_str()));
        else AppendLog(Format("Received %d bytes : \"%s\"\r\n", int(L), s->c_str()));
      }
      break;
    }
    case kLogLine:
      if (std::string* s = event->GetString()) AppendLog(*s);
      break;
    case kWritten:
      Output(2)->Send(NewChangeId());
      break;
    default:
      break;
  }
}

QV_REGISTER_IO_COMPONENT(CInstComPortString, 586);
