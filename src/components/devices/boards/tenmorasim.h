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
  // Every reply given so far has been applied by the reader (or none is attached, or the
  // board is unplugged).
  bool Settled();
  void Attach(int delta);  // a transport opened (+1) or closed (-1) this board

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
  int m_attached = 0, m_readersWaiting = 0;
  std::vector<Data> m_written;
  std::string m_number, m_text;
  std::vector<std::pair<std::string, std::string>> m_sent;
  std::deque<int> m_statusAnswers;  // board send status of the next status replies, else 0
};

// Installs a simulator as the Pellix transport while it lives. The first simulator lists
// the present boards (SetBoards); board k ("sim:pellix-k") is answered by simulator k, so
// each board has a state of its own.
class ScopedTenmoraSimulator {
 public:
  ScopedTenmoraSimulator();
  ~ScopedTenmoraSimulator();
  TenmoraSimulator& operator*() { return *m_sims->front(); }
  TenmoraSimulator* operator->() { return m_sims->front().get(); }
  // Simulator k (1-based), made on first use.
  TenmoraSimulator& Board(int k);
  int BoardCount() const { return int(m_sims->size()); }

 private:
  std::shared_ptr<std::vector<std::shared_ptr<TenmoraSimulator>>> m_sims;
};

// A Pellix and a Pellix GSM on the simulated board, driven step by step. More pairs can be
// added, each with a simulated board of its own (pair k's board is simulated board k); the
// calls below act on the current pair (the first, until Use).
class PellixRig {
 public:
  PellixRig();
  ~PellixRig();
  TenmoraSimulator& Sim() { return m_sim.Board(m_current + 1); }
  CInstTenmora* Pellix() { return m_pellix; }
  CInstTenmoraGSM* Gsm() { return m_gsm; }
  CSynth* Engine() { return m_engine.get(); }
  // Adds a pair (its GSM's input 0 on its Pellix's output 25) and a board; returns its
  // 0-based index and makes it the current pair.
  int AddPair();
  int PairCount() const;
  void Use(int pair);
  CInstTenmora* Pellix(int pair);
  CInstTenmoraGSM* Gsm(int pair);

  void Start();
  // The current Pellix's Stop (as a module's Stop).
  void Stop();
  // The current Pellix taken out of its module and destroyed, as the editor deletes it.
  void DeletePellix();
  void Set(int input, bool on);
  void Send(const std::string& text, const std::string& number);
  void Pop();
  void Clear();
  // K ticks of 10 ms of every Pellix; after each, waits until the readers have applied
  // every reply.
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
  int m_current = 0;
  std::unique_ptr<Parts> m_parts;
};
