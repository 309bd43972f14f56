// The Pellix board (type 604) and its GSM add-on (type 1005).
//
// The board is a HID device (VID 0x04d8, PID 0xfd37, release 0x1000) driven with 65-byte
// reports: byte 0 the report id 0, bytes 1-64 data. CTenmoraDevice opens it through a
// TenmoraTransport (production: hidapi's hidraw back end; tests and `qvtool pellix`: the
// simulated board of tenmorasim.h), runs a reader thread that decodes every input report,
// sends the output reports from the main thread, and lets one request at a time await its
// reply (the transaction gate). It also carries the GSM commands that CInstTenmoraGSM
// sequences.
//
// Hand-off between the reader thread and the main thread: the reader writes a reply's data
// (inputs, signal, status fields) before the flag or phase that announces it, with release
// stores; the main thread reads flags and phases with acquire loads before the data. The
// received text and number are kept under a short lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/devices/iobase.h"

// The way to the board.
class TenmoraTransport {
 public:
  virtual ~TenmoraTransport() = default;
  // Paths of the present boards (the id above), in enumeration order.
  virtual std::vector<std::string> Enumerate() = 0;
  virtual bool Open(const std::string& path) = 0;
  // One output report of 65 bytes (report id first). Any thread but the reader's.
  virtual bool Write(const uint8_t* report65) = 0;
  // One input report's 64 data bytes (without the report id: the report's byte k is
  // data[k-1]). 1 read, 0 nothing within timeoutMs, -1 failed. Reader thread.
  virtual int Read(uint8_t* data64, int timeoutMs) = 0;
  virtual void Close() = 0;
};

// Makes the transports of new boards (default: hidapi). Null puts the default back.
using TenmoraTransportFactory = std::function<std::unique_ptr<TenmoraTransport>()>;
void SetTenmoraTransportFactory(TenmoraTransportFactory factory);
std::unique_ptr<TenmoraTransport> MakeTenmoraTransport();
// The production transport (hidapi, hidraw back end).
std::unique_ptr<TenmoraTransport> MakeHidTenmoraTransport();

class CTenmoraDevice {
 public:
  static constexpr int kReportSize = 65;
  static constexpr int kMaxNumber = 61;  // characters of a destination number that fit a report

  CTenmoraDevice();
  ~CTenmoraDevice();  // closes the board
  CTenmoraDevice(const CTenmoraDevice&) = delete;
  CTenmoraDevice& operator=(const CTenmoraDevice&) = delete;

  // Opens the first present board that is not open in this process; true when connected.
  bool Open();
  // Stops the reader thread (joined before anything is released), closes the board and
  // resets the state (inputs, texts and the last type stay).
  void Close();
  void PollIo(uint16_t mask);
  // The gate. Types: 1 I/O exchange, 2 status, 3 signal, 4 message send, 5 message receive.
  bool BeginTransaction(int type);

  // GSM commands: false and nothing sent when not connected (see the phase rules).
  bool RequestSignal();
  bool RequestStatus();
  bool AcknowledgeMessage(bool flag);
  bool PrepareSend();
  bool SendMessage(const std::string& text, const std::string& number);
  bool SendNumber(const std::string& number);
  bool SendMessageChunk();
  bool SubmitMessage();
  bool StartReceive();
  bool ReadMessagePart();
  bool ReadSenderNumber();

  // Applies one input report's data bytes (report byte k = data[k-1]); reader thread.
  void ApplyReport(const uint8_t* data64);

  // State (acquire loads).
  bool IsConnected() const { return m_connected.load(std::memory_order_acquire); }
  bool ReadError() const { return m_readError.load(std::memory_order_acquire); }
  int Signal() const { return m_signal.load(std::memory_order_acquire); }
  bool GsmPresent() const { return m_gsmPresent.load(std::memory_order_acquire); }
  int BoardSendStatus() const { return m_boardSendStatus.load(std::memory_order_acquire); }
  bool MessageWaiting() const { return m_messageWaiting.load(std::memory_order_acquire); }
  int SendPhase() const { return m_sendPhase.load(std::memory_order_acquire); }
  int ReceivePhase() const { return m_receivePhase.load(std::memory_order_acquire); }
  void SetSendPhase(int p) { m_sendPhase.store(p, std::memory_order_release); }
  void SetReceivePhase(int p) { m_receivePhase.store(p, std::memory_order_release); }
  bool StatusPending() const { return m_statusPending.load(std::memory_order_acquire); }
  bool SignalPending() const { return m_signalPending.load(std::memory_order_acquire); }
  bool IoPending() const { return m_ioPending.load(std::memory_order_acquire); }
  bool DigitalInput(int n) const { return m_digital[n].load(std::memory_order_relaxed); }  // 0-15
  int AnalogInput(int n) const { return m_analog[n].load(std::memory_order_relaxed); }     // 0-7
  int ReceivePage() const { return m_receivePage.load(); }
  int SendChunk() const { return m_sendChunk.load(); }
  int TimeoutCount() const { return m_timeoutCount; }
  std::string ReceivedText() const;
  std::string ReceivedNumber() const;
  std::string OutgoingText() const;
  // Input reports read so far (tools wait for the reader with it).
  uint64_t ReportsRead() const { return m_reportsRead.load(std::memory_order_acquire); }
  // Tells one opening of a board from every other in this process (0 while never opened):
  // a GSM send started on one opening is cut when the board closes, even if it opens again.
  uint64_t OpenSerial() const { return m_openSerial; }
  // Ends a send step still awaiting its reply in phase `from` as timed out (-2); false when
  // the reply moved the phase first.
  bool TimeOutSendPhase(int from);

 private:
  bool WriteReport(const std::vector<uint8_t>& bytesFrom1);
  void ReaderThread();
  void StopReader();

  std::unique_ptr<TenmoraTransport> m_transport;
  std::string m_path;
  std::thread m_reader;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_readError{false};
  std::atomic<int> m_signal{99};
  std::atomic<bool> m_gsmPresent{false};
  std::atomic<int> m_boardSendStatus{0};
  std::atomic<bool> m_messageWaiting{false};
  std::atomic<int> m_receivePage{0};
  std::atomic<int> m_sendChunk{0};
  std::atomic<int> m_sendPhase{0};
  std::atomic<int> m_receivePhase{0};
  std::atomic<bool> m_statusPending{false}, m_signalPending{false}, m_ioPending{false};
  int m_timeoutCount = 0;  // main thread
  std::atomic<bool> m_digital[16] = {};
  std::atomic<int> m_analog[8] = {};
  int m_lastType = 0;  // main thread
  std::atomic<uint64_t> m_reportsRead{0};
  uint64_t m_openSerial = 0;  // main thread
  mutable std::mutex m_textLock;
  std::string m_receivedText, m_receivedNumber, m_outgoingText;
};

// The process-wide list of boards started by Pellix components (main thread), by board
// number (the component's output 25). A board keeps its number while it is in the list, so
// boards that leave do not renumber the others; a new entry takes the smallest free number.
std::map<int, CTenmoraDevice*>& TenmoraBoardList();
int AddTenmoraBoard(CTenmoraDevice* board);
void RemoveTenmoraBoard(CTenmoraDevice* board);
// The board with this number, or null.
CTenmoraDevice* TenmoraBoard(int number);

class CInstTenmora : public CInstIOComponentTickerBase {
 public:
  CInstTenmora(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstTenmora() override;

  void Init() override;
  int32_t R2L_GetInt(int changeId, int out) override;
  bool R2L_GetBoolean(int changeId, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Pellix"; }
  std::string GetHelpText() override { return "Allows you to connect to a Halvernix Pellix DAQ device"; }
  bool WantsLinkChangeTrigger(int in) override { return in != 0; }
  void Stop() override;
  void OnTick() override;

  bool Connect();
  CTenmoraDevice& Device() { return m_device; }
  uint16_t OutputMask() const { return m_mask; }
  int BoardNumber() const { return m_boardNumber; }

 private:
  void UpdateIo();
  void SendOut(int out, int changeId);
  CTenmoraDevice m_device;
  int m_boardNumber = 0;
  bool m_connected = false;
  bool m_lastDigital[16] = {};
  int32_t m_lastAnalog[8] = {};
  uint16_t m_mask = 0;
};

class CInstTenmoraGSM : public CInst {
 public:
  CInstTenmoraGSM(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y);

  void Init() override;
  void AdoptInputType(int in) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  std::string R2L_GetString(int, int, void* = nullptr) override { return {}; }
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Pellix GSM"; }
  std::string GetHelpText() override { return "Allows you to access a GSM Board that is connected to your Pellix"; }
  bool WantsLinkChangeTrigger(int in) override { return in == 0; }
  CStringArray* R2L_GetStringArray(int changeId, int out) override;

  CTenmoraDevice* Board() const { return m_board; }
  int Status() const { return m_status; }
  const CStringArray& Messages() const { return m_messages; }
  const CStringArray& Numbers() const { return m_numbers; }
  size_t Queued() const { return m_queuedTexts.size(); }

 private:
  void FindBoard(int changeId);
  void EndCutSend(int changeId);
  int BoardKind() const;
  void OnBoardTick();
  void StepSend();
  void StepReceive();
  void StepPolls();
  void SetStatus(int status, int changeId);
  void SendOut(int out, int changeId);

  CTenmoraDevice* m_board = nullptr;
  int m_signal = 0;
  int m_status = 0;
  int m_boardKind = 0;
  CStringArray m_messages, m_numbers, m_queuedTexts, m_queuedNumbers;
  int m_statusPolls = 0, m_signalPolls = 0, m_sendDelay = 0;
  bool m_inFlight = false;  // a message taken off the queue is being sent
  // The board and its opening that the send under way (status 1) started on.
  CTenmoraDevice* m_sendBoard = nullptr;
  uint64_t m_sendSerial = 0;
  // Steps that the send phase m_waitPhase has awaited its reply.
  int m_waitPhase = 0, m_waitSteps = 0;
};
