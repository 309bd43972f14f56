// The serial port component (586, "COM Port") on termios.
//
// "COM<N>" is the "Devices" value "COM<N>" (a device path) when set, else the value "COM
// Port Path" (default "/dev/ttyS%d") with N - 1 for its "%d". The port is opened without
// sharing (an exclusive flock, and TIOCEXCL), in raw mode with the line settings of the
// inputs. One reader thread per open port reads single bytes (waiting at most 10 ms for
// each) and writes the queued texts oldest first; it posts what it learns as SyncEvents.
// Bounds against a peer that floods the line: a text collected for the terminator is
// delivered as it stands once it reaches kLineBound characters, and the activity log keeps
// its newest lines (ActivityLog); a peer that stops reading lets at most kQueueBound bytes
// wait in the send queue, and a Send past it is refused ("Sending data failed").
#pragma once
#include <termios.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/devices/comms/commstext.h"
#include "components/devices/iobase.h"

class CInstComPortBase : public CInstIOComponentBase {
 public:
  using CInstIOComponentBase::CInstIOComponentBase;
  bool IsComPort() override { return true; }
};

class CInstComPortString : public CInstComPortBase {
 public:
  enum EventId { kReceived = 2, kLogLine = 3, kWritten = 4 };
  static constexpr size_t kLineBound = size_t(64) << 10;
  static constexpr size_t kQueueBound = size_t(64) << 20;
  // The line settings of the open port (tests).
  struct LineSettings {
    int baud = 0;
    int stopBits = 0;  // 1 or 2
    int parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int byteSize = 0;
  };

  CInstComPortString(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstComPortString() override;

  void Init() override;
  std::string R2L_GetString(int changeId, int out, void* extra) override;
  bool R2L_GetBoolean(int changeId, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "COM Port"; }
  std::string GetHelpText() override { return "Allows you to open a COM port to send or receive data"; }
  bool WantsLinkChangeTrigger(int in) override { return in == 10 || in == 11; }
  void Stop() override { Close(); }
  void OnSyncEvent(SyncEvent* event) override;

  void Open(int port);
  void Close();
  // False (nothing queued) when the text would take the queue past kQueueBound.
  bool QueueSend(const std::string& text);
  // Reader thread.
  void Send(const std::string& text);
  void ReadByte();
  void SendNextQueued();

  void AppendLog(const std::string& text);
  void PostLog(const std::string& text);
  void SetOpen(bool open);
  void ReadTerminator();
  void ClearLog();

  // The device path of "COM<N>".
  static std::string PortPath(int port);
  bool GetLineSettings(LineSettings* out) const;
  bool IsOpen() const { return m_open; }

 private:
  bool Configure(int fd, int baud, int stopBits, int parity, int byteSize);
  void StopReader();
  void ReaderThread();

  std::deque<std::string> m_queue;
  size_t m_queuedBytes = 0;  // what m_queue holds, each text with its own record (under m_queueLock)
  int32_t m_port = 0;
  bool m_open = false;
  std::atomic<bool> m_log{false};
  std::atomic<bool> m_hex{false};
  std::thread m_reader;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_writeCut{false};  // the last write ended before its last byte
  std::string m_buffer;  // reader thread only
  std::string m_received;
  ActivityLog m_activity;
  std::atomic<int32_t> m_terminator{0};
  std::atomic<bool> m_terminatorOn{false};
  int m_fd = -1;
  termios m_applied{};  // the settings last applied
  std::mutex m_queueLock;
};
