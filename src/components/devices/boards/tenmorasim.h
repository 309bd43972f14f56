// A simulated Pellix board with its GSM add-on, answering the HID reports as the board does
// (I/O exchange, status, signal, message send in chunks, message receive in 40-character
// parts), with errors, silence and unplugging on demand. Used as the transport by tests and
// by `qvtool pellix`, through PellixRig: an engine holding a Pellix (604) and a Pellix GSM
// (1005) whose input 0 is linked to the Pellix's output 25.
#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "components/devices/boards/tenmora.h"

class CSynth;
class CInstCustom;
class CInstTenmora;
class CInstTenmoraGSM;

class TenmoraSimulator {
 public:
  using Data = std::array<uint8_t, 64>;  // report bytes 1-64

  // Present boards (paths "sim:pellix-1" ...); 0 after unplugging.
  void SetBoards(int count);
  void Unplug();
  void SetGsm(bool fitted);
  void SetSignal(int signal);
  // The next I/O replies: inputs 9-16 (HI, bit 0 = input 9), inputs 1-8 (LO), analog 1-8.
  void SetInputs(uint8_t hi, uint8_t lo, const std::array<int, 8>& analog);
  // A message waiting on the add-on.
  void AddIncoming(const std::string& text, const std::string& number);
  // The next reply to a command ("KD", "BB", ...) is an error, or nothing at all.
  void ErrorOnce(const std::string& command);
  void SilentOnce(const std::string& command);
  // Answers every report with this data, whatever was asked (bad-board tests).
  void QueueRaw(const Data& reply);
  // While holding, replies wait until ReleaseReplies, as a board's answer comes after the
  // host's tick (the rig holds them; otherwise they are readable at once).
  void SetHoldReplies(bool hold);
  void ReleaseReplies();

  // What the host wrote, in order (bytes 1-64 each).
  std::vector<Data> Written();
  // Messages submitted: (number, text).
  std::vector<std::pair<std::string, std::string>> Sent();
  uint16_t LastMask();
  uint64_t RepliesQueued();

  // Transport side.
  std::vector<std::string> Enumerate();
  bool Write(const uint8_t* report65);
  int Read(uint8_t* data64, int timeoutMs);

 private:
  void Reply(const Data& d);
  void Answer(const Data& in);
  std::mutex m_lock;
  std::condition_variable m_cv;
  int m_boards = 1;
  bool m_unplugged = false;
  bool m_gsm = false;
  int m_signal = 17;
  uint8_t m_hi = 0, m_lo = 0;
  std::array<int, 8> m_analog{};
  uint16_t m_mask = 0;
  std::deque<std::pair<std::string, std::string>> m_incoming;
  std::map<std::string, int> m_override;  // 1 error, 2 silent
  std::deque<Data> m_replies;
  std::deque<Data> m_held;
  bool m_hold = false;
  uint64_t m_repliesQueued = 0;
  std::vector<Data> m_written;
  std::string m_number, m_text;
  std::vector<std::pair<std::string, std::string>> m_sent;
  std::deque<int> m_statusAnswers;  // board send status of the next status replies, else 0
};

// Installs a simulator as the Pellix transport while it lives.
class ScopedTenmoraSimulator {
 public:
  ScopedTenmoraSimulator();
  ~ScopedTenmoraSimulator();
  TenmoraSimulator& operator*() { return *m_sim; }
  TenmoraSimulator* operator->() { return m_sim.get(); }
  std::shared_ptr<TenmoraSimulator> Shared() { return m_sim; }

 private:
  std::shared_ptr<TenmoraSimulator> m_sim;
};

// A Pellix and a Pellix GSM on the simulated board, driven step by step.
class PellixRig {
 public:
  PellixRig();
  ~PellixRig();
  TenmoraSimulator& Sim() { return *m_sim; }
  CInstTenmora* Pellix() { return m_pellix; }
  CInstTenmoraGSM* Gsm() { return m_gsm; }
  CSynth* Engine() { return m_engine.get(); }

  void Start();
  void Set(int input, bool on);
  void Send(const std::string& text, const std::string& number);
  void Pop();
  void Clear();
  // K ticks of 10 ms; after each, waits until the reader has applied every reply.
  void Ticks(int k);
  // The GSM outputs' sends so far, by output.
  int GsmSends(int out) const;
  int PellixSends(int out) const;

 private:
  struct Parts;
  ScopedTenmoraSimulator m_sim;
  std::unique_ptr<CSynth> m_engine;
  std::unique_ptr<CInstCustom> m_root;
  CInstCustom* m_ownRoot = nullptr;
  CInstTenmora* m_pellix = nullptr;
  CInstTenmoraGSM* m_gsm = nullptr;
  std::unique_ptr<Parts> m_parts;
};
