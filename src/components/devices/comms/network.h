// The network client (582) and server (581): text or hexadecimal text over TCP or UDP with
// an activity log, through CSyncInstSocket objects whose threads post their news.
//
// A TCP Send hands the bytes to the connection's outgoing queue and returns (CSocketComm::
// Queue): Out fires and "Sent" is logged once the data has gone (at once when the socket took
// it all). The server's Send is over once every client it went to has taken it or ended.
//
// The activity log keeps the newest line and the lines before it up to ActivityLog::kBound
// bytes. While events are handled the Log output is sent once for all the lines they added
// (after the events that were waiting), so that a peer's flood of messages does not have Log
// pulled, whole, per line.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "components/devices/comms/commstext.h"
#include "components/devices/comms/socketcomm.h"
#include "components/devices/iobase.h"

class CInstNetworkClient : public CInstIOComponentBase {
 public:
  CInstNetworkClient(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstNetworkClient() override;

  void Init() override;
  std::string R2L_GetString(int changeId, int out, void* extra) override;
  bool R2L_GetBoolean(int changeId, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Network Client"; }
  std::string GetHelpText() override { return "Allows you to send messages to a server across a network"; }
  bool WantsLinkChangeTrigger(int in) override { return in == 0 || in == 6 || in == 8; }
  void Stop() override { Disconnect(); }
  void OnSyncEvent(SyncEvent* event) override;

  void Open();
  void OnConnected();
  void Disconnect();
  void Send();
  void AppendLog(const std::string& text);
  CSyncInstSocket& Socket() { return m_socket; }

 private:
  // A Send whose bytes still wait in the queue; the text is kept for its log line.
  struct PendingSend {
    uint64_t tag;
    int length;
    std::shared_ptr<const std::string> text;  // null when not logging
  };
  void ReadTarget();
  void SendDone(int length, const std::string* text);
  // Sends Log now, or (while an event is handled) once after the events of this drain.
  void LogChanged();

  std::deque<PendingSend> m_pending;
  uint64_t m_nextTag = 0;
  bool m_inEvent = false;
  bool m_logSendPosted = false;

  std::string m_received;
  ActivityLog m_log;
  std::string m_portText;
  std::string m_address;
  int32_t m_sentLength = 0;
  bool m_connected = false;
  bool m_logOn = false;
  bool m_stream = true;
  bool m_hex = false;
  CSyncInstSocket m_socket;
};

class CInstNetworkServer : public CInstIOComponentBase {
 public:
  static constexpr int kSlots = 10;
  CInstNetworkServer(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstNetworkServer() override;

  void Init() override;
  std::string R2L_GetString(int changeId, int out, void* extra) override;
  bool R2L_GetBoolean(int changeId, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Network Server"; }
  std::string GetHelpText() override {
    return "Allows you to set up a server to listen for messages sent across a network";
  }
  bool WantsLinkChangeTrigger(int in) override { return in == 5 || in == 7; }
  void Stop() override;
  void OnSyncEvent(SyncEvent* event) override;

  void FindFreeSocket();
  // A listening socket handed over by the slot that accepted on it is adopted when the
  // Port and Type inputs still name it; otherwise a new one is created.
  void StartListening(int handedOver = -1);
  void Send();
  void AppendLog(const std::string& text, bool lineBreak);
  void OnSocketState(int kind, CSocketComm* slot);
  CSyncInstSocket& Slot(int i) { return m_slots[i]; }
  CSyncInstSocket* ListeningSlot() { return m_listening; }
  bool IsRunning() const { return m_running; }

 private:
  // A Send that some clients have not all taken yet.
  struct PendingSend {
    uint64_t tag;
    int length;
    std::shared_ptr<const std::string> text;  // null when not logging
    int remaining;                            // clients still taking it
  };
  void SendDone(int length, const std::string* text);
  // A slot's Sends count as over for it (it took them, or it ended); finished Sends report.
  void SlotSent(int slot, uint64_t tag);
  void ReleaseSlot(int slot);
  void FinishSends();
  int SlotIndex(const CSocketComm* slot) const;
  void LogChanged();

  std::deque<PendingSend> m_pending;
  std::deque<uint64_t> m_slotTags[kSlots];  // per slot, the tags it still holds, oldest first
  uint64_t m_nextTag = 0;
  bool m_inEvent = false;
  bool m_logSendPosted = false;
  std::string m_received;
  ActivityLog m_log;
  std::string m_portText;
  std::string m_ip;
  bool m_stream = true;
  bool m_running = false;
  bool m_logOn = false;
  bool m_hex = false;
  std::string m_listenPort;  // the port text of the running listener
  CSyncInstSocket m_slots[kSlots];
  CSyncInstSocket* m_listening = nullptr;
};
