/*
 * Simulates Pellix boards in memory and builds a small patch around them, so that the device code
 * can run without hardware. A written report is recorded and answered at once under the board's
 * lock; the reply goes to the queue that Read empties on the reader thread, or to a held queue
 * until ReleaseReplies. SimTransport connects that board to the TenmoraTransport interface, and
 * ScopedTenmoraSimulator installs the factory that makes such transports. PellixRig links Pellix
 * and GSM components to sources and counting sinks, and its Ticks runs them in step with the
 * replies.
 */
#include "components/devices/boards/tenmorasim.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "modules/instcustom.h"

// ---- TenmoraSimulator

void TenmoraSimulator::SetBoards(int count) {
  std::lock_guard<std::mutex> g(m_lock);
  // Enumerate lists this many paths. SimTransport asks the first board for the list, so only the
  // first board's count decides what can be found.
  m_boards = count;
}

void TenmoraSimulator::Unplug() {
  std::lock_guard<std::mutex> g(m_lock);
  // Read reports failure from here on even if replies are still queued, and Write refuses.
  // SetBoards does not undo this, as it changes only the count.
  m_unplugged = true;
  m_boards = 0;
  m_cv.notify_all();
}

void TenmoraSimulator::SetGsm(bool fitted) {
  std::lock_guard<std::mutex> g(m_lock);
  m_gsm = fitted;
}

void TenmoraSimulator::SetSignal(int signal) {
  std::lock_guard<std::mutex> g(m_lock);
  m_signal = signal;
}

void TenmoraSimulator::SetInputs(uint8_t hi, uint8_t lo, const std::array<int, 8>& analog) {
  std::lock_guard<std::mutex> g(m_lock);
  m_hi = hi;
  m_lo = lo;
  m_analog = analog;
}

void TenmoraSimulator::AddIncoming(const std::string& text, const std::string& number) {
  std::lock_guard<std::mutex> g(m_lock);
  m_incoming.emplace_back(text, number);
}

void TenmoraSimulator::ErrorOnce(const std::string& command) {
  std::lock_guard<std::mutex> g(m_lock);
  // One entry is kept per command: 1 means an error reply, 2 means no reply. A second call for the
  // same command before it is written replaces the first. The key is "S" for text reports and the
  // two command letters for the others.
  m_override[command] = 1;
}

void TenmoraSimulator::SilentOnce(const std::string& command) {
  std::lock_guard<std::mutex> g(m_lock);
  m_override[command] = 2;
}

void TenmoraSimulator::QueueRaw(const Data& reply) {
  std::lock_guard<std::mutex> g(m_lock);
  Reply(reply);
}

std::vector<TenmoraSimulator::Data> TenmoraSimulator::Written() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_written;
}

std::vector<std::pair<std::string, std::string>> TenmoraSimulator::Sent() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_sent;
}

uint16_t TenmoraSimulator::LastMask() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_mask;
}

uint64_t TenmoraSimulator::RepliesQueued() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_repliesQueued;
}

std::vector<std::string> TenmoraSimulator::Enumerate() {
  std::lock_guard<std::mutex> g(m_lock);
  std::vector<std::string> v;
  for (int i = 1; i <= m_boards; ++i) v.push_back("sim:pellix-" + std::to_string(i));
  return v;
}

// The caller must hold m_lock, which is not recursive. The counter rises for held replies too, so
// RepliesQueued can run ahead of what a reader is able to fetch.
void TenmoraSimulator::Reply(const Data& d) {
  ++m_repliesQueued;
  if (m_hold) {
    m_held.push_back(d);
    return;
  }
  m_replies.push_back(d);
  m_cv.notify_all();
}

void TenmoraSimulator::SetHoldReplies(bool hold) {
  std::lock_guard<std::mutex> g(m_lock);
  // Turning the hold off does not release what is already held. Those replies wait for
  // ReleaseReplies, and replies made in the meantime reach the reader before them.
  m_hold = hold;
}

void TenmoraSimulator::ReleaseReplies() {
  std::lock_guard<std::mutex> g(m_lock);
  // Moves the held replies in the order they were made. The hold itself stays as it was, so with
  // it on the next replies are collected again.
  while (!m_held.empty()) {
    m_replies.push_back(m_held.front());
    m_held.pop_front();
  }
  m_cv.notify_all();
}

bool TenmoraSimulator::Write(const uint8_t* report65) {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_unplugged) return false;
  Data in{};
  // Drops the report id, so that the recorded data and Answer use the same indexing as input
  // reports: report byte k is at k - 1.
  std::memcpy(in.data(), report65 + 1, 64);
  m_written.push_back(in);
  Answer(in);
  return true;
}

// Counts the transports open on this board, +1 on opening and -1 on closing. Settled needs it to
// avoid waiting for a reader that does not exist.
void TenmoraSimulator::Attach(int delta) {
  std::lock_guard<std::mutex> g(m_lock);
  m_attached += delta;
}

bool TenmoraSimulator::Settled() {
  std::lock_guard<std::mutex> g(m_lock);
  // An empty queue alone is not enough, because the reader may still be applying the reply it just
  // took. Only its return to Read shows that it has finished. Held replies do not count here.
  return m_unplugged || m_attached <= 0 || (m_replies.empty() && m_readersWaiting > 0);
}

int TenmoraSimulator::Read(uint8_t* data64, int timeoutMs) {
  std::unique_lock<std::mutex> g(m_lock);
  // A reader back in Read has applied every reply it took before.
  ++m_readersWaiting;
  // The wait gives up m_lock, which lets Write, ReleaseReplies and Settled run while a reader is
  // blocked. The predicate also covers replies queued before the wait began and wakeups without
  // cause.
  m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_unplugged || !m_replies.empty(); });
  --m_readersWaiting;
  if (m_unplugged) return -1;
  if (m_replies.empty()) return 0;
  std::memcpy(data64, m_replies.front().data(), 64);
  m_replies.pop_front();
  return 1;
}

// Called from Write with m_lock held, so the reply is queued or held before Write returns. An
// override is looked at first, then the GSM check, then the command itself. An error reply is 'E'
// and the first two bytes of the request; a normal one starts with 'R' and the same two bytes.
void TenmoraSimulator::Answer(const Data& in) {
  // in[k-1] is report byte k.
  const std::string cmd = in[0] == 'S' ? "S" : std::string{char(in[0]), char(in[1])};
  Data r{};
  // Copies text into the reply from index `at` and cuts it at the end of the 64 bytes. The rest of
  // the reply stays zero, which ends the text for the receiver.
  auto put = [&](int at, const std::string& s) {
    for (size_t i = 0; i < s.size() && at + int(i) < 64; ++i) r[size_t(at) + i] = uint8_t(s[i]);
  };
  const auto ov = m_override.find(cmd);
  if (ov != m_override.end()) {
    const int what = ov->second;
    // Removed before it is used, so it affects one command only. The command has no other effect:
    // a silenced "BB", for example, leaves m_mask unchanged.
    m_override.erase(ov);
    if (what == 2) return;  // silent
    r[0] = 'E';
    r[1] = in[0];
    r[2] = in[1];
    Reply(r);
    return;
  }
  // "KB" is exempt because it is the query that tells whether a GSM add-on is fitted; without one
  // it still answers, with '0' in r[3].
  const bool gsmCommand = in[0] == 'K' && in[1] != 'B';
  if (gsmCommand && !m_gsm) {
    r[0] = 'E';
    r[1] = in[0];
    r[2] = in[1];
    Reply(r);
    return;
  }
  r[0] = 'R';
  r[1] = in[0];
  r[2] = in[1];
  if (cmd == "S") {
    // Text reports get no reply, with or without the GSM add-on; they only appear in Written().
    return;
  } else if (cmd == "BB") {
    // The output mask arrives low byte first, while the analog values go back high byte first.
    // Analog input 0 at 0x0123 gives r[7] = 0x01 and r[8] = 0x23; input 7 ends at r[22].
    m_mask = uint16_t(in[2] | (in[3] << 8));
    r[3] = m_hi;
    r[4] = m_lo;
    for (int i = 0; i < 8; ++i) {
      r[size_t(7 + 2 * i)] = uint8_t((m_analog[size_t(i)] >> 8) & 0xFF);
      r[size_t(8 + 2 * i)] = uint8_t(m_analog[size_t(i)] & 0xFF);
    }
  } else if (cmd == "KA") {
    put(3, std::to_string(m_signal));
  } else if (cmd == "KB") {
    int status = 0;
    // Each status query uses up one prepared answer, and with none left the status is 0. After
    // "KS" the queries therefore see 1, then 0, and 0 from then on.
    if (!m_statusAnswers.empty()) {
      status = m_statusAnswers.front();
      m_statusAnswers.pop_front();
    }
    r[3] = m_gsm ? '1' : '0';
    put(9, std::to_string(status));
    r[10] = ',';
    r[11] = m_gsm && !m_incoming.empty() ? '1' : '0';
  } else if (cmd == "KC") {
    // This is the only place where a received message leaves the queue. "KN" and "KP" read the
    // front message without removing it, so they can be repeated until it is acknowledged with
    // '1'.
    if (in[2] == '1' && !m_incoming.empty()) m_incoming.pop_front();
  } else if (cmd == "KD") {
    // Chunks are appended to m_text and "KS" does not clear it, so a new message has to start with
    // this command or it would continue the previous text.
    m_number.clear();
    m_text.clear();
  } else if (cmd == "KT") {
    m_number.clear();
    for (int i = 2; i < 64 && in[size_t(i)]; ++i) m_number += char(in[size_t(i)]);
  } else if (cmd == "KM") {
    // offset, count, characters (count includes the zero byte of a last chunk)
    std::string t;
    for (int i = 2; i < 64; ++i) t += char(in[size_t(i)]);
    const size_t c1 = t.find(','), c2 = c1 == std::string::npos ? c1 : t.find(',', c1 + 1);
    if (c2 == std::string::npos) {
      r[0] = 'E';
    } else {
      int count = std::atoi(t.substr(c1 + 1, c2 - c1 - 1).c_str());
      // A count below 50 marks the last chunk and includes its zero byte, which is not part of the
      // text: "50,11," adds 10 characters, while a count of 50 adds all 50. The offset is not
      // used; chunks are joined in the order they arrive.
      if (count < 50) --count;
      m_text += t.substr(c2 + 1, size_t(std::max(0, std::min(count, 50))));
    }
  } else if (cmd == "KS") {
    m_sent.emplace_back(m_number, m_text);
    m_statusAnswers = {1, 0};
  } else if (cmd == "KN") {
    if (m_incoming.empty()) {
      r[0] = 'E';
    } else {
      const int offset = std::atoi(reinterpret_cast<const char*>(in.data()) + 2);
      const std::string& text = m_incoming.front().first;
      // Parts are at most 40 characters. For a text of 90 characters, offset 80 returns "1,90,"
      // and the last 10, and an offset at or past the end returns an empty part with the full
      // length still given.
      const std::string part = offset < int(text.size()) ? text.substr(size_t(offset), 40) : std::string();
      put(3, "1," + std::to_string(text.size()) + "," + part);
    }
  } else if (cmd == "KP") {
    if (m_incoming.empty()) r[0] = 'E';
    else put(3, m_incoming.front().second);
  } else {
    return;  // not a command of the board
  }
  Reply(r);
}

// ---- ScopedTenmoraSimulator

namespace {
using SimList = std::vector<std::shared_ptr<TenmoraSimulator>>;

// Board numbers start at 1 and k must be at least 1. Missing boards are created up to k. Since the
// list holds pointers, a reference returned earlier stays valid when the list grows.
TenmoraSimulator& BoardOf(SimList& sims, int k) {
  while (int(sims.size()) < k) sims.push_back(std::make_shared<TenmoraSimulator>());
  return *sims[size_t(k - 1)];
}

class SimTransport : public TenmoraTransport {
 public:
  explicit SimTransport(std::shared_ptr<SimList> sims) : m_sims(std::move(sims)) {}
  std::vector<std::string> Enumerate() override { return m_sims->front()->Enumerate(); }
  bool Open(const std::string& path) override {
    const std::string prefix = "sim:pellix-";
    // The path must begin with the prefix: "sim:pellix-3" gives 3. Other paths, or a number that
    // does not parse, give 0 and are refused.
    const int k = path.rfind(prefix, 0) == 0 ? std::atoi(path.c_str() + prefix.size()) : 0;
    if (k < 1) return false;
    Close();
    BoardOf(*m_sims, k);
    // Keeps its own share of the board, so that reads and writes from the reader and main threads
    // do not go through the list, which may grow meanwhile.
    m_sim = (*m_sims)[size_t(k - 1)];
    m_sim->Attach(1);
    return true;
  }
  ~SimTransport() override { Close(); }
  bool Write(const uint8_t* r) override { return m_sim && m_sim->Write(r); }
  int Read(uint8_t* d, int t) override { return m_sim ? m_sim->Read(d, t) : -1; }
  void Close() override {
    if (m_sim) m_sim->Attach(-1);
    // Clearing the pointer makes a second Close, such as the destructor's, do nothing, so the
    // board is detached once for each opening.
    m_sim.reset();
  }

 private:
  std::shared_ptr<SimList> m_sims;
  std::shared_ptr<TenmoraSimulator> m_sim;  // the open board's
};
}  // namespace

ScopedTenmoraSimulator::ScopedTenmoraSimulator() : m_sims(std::make_shared<SimList>()) {
  m_sims->push_back(std::make_shared<TenmoraSimulator>());
  std::shared_ptr<SimList> sims = m_sims;
  // The factory and every transport it makes share the list, so a device that outlives this object
  // still has its boards.
  SetTenmoraTransportFactory([sims] { return std::make_unique<SimTransport>(sims); });
}

ScopedTenmoraSimulator::~ScopedTenmoraSimulator() { SetTenmoraTransportFactory(nullptr); }

TenmoraSimulator& ScopedTenmoraSimulator::Board(int k) { return BoardOf(*m_sims, k < 1 ? 1 : k); }

// ---- PellixRig

namespace {
// One output answering a set value; counts nothing.
class RigSource : public CInst {
 public:
  RigSource(CInstCustom* parent, int type) : CInst(nullptr, parent, nullptr, 0, 0) {
    auto* o = new CInstOutput(this, 0, 0);
    o->SetPin(GetOutputPinTemplate(type));
    o->SetIndex(0);
    m_outputs.push_back(o);
  }
  // The components pull these values when triggered, so the rig stores the value first and
  // triggers the input afterwards.
  bool R2L_GetBoolean(int, int) override { return b; }
  std::string R2L_GetString(int, int, void*) override { return s; }
  bool b = false;
  std::string s;
};
// One input per watched output; counts triggers.
class RigSink : public CInst {
 public:
  RigSink(CInstCustom* parent, int type) : CInst(nullptr, parent, nullptr, 0, 0) {
    auto* in = new CInstInput(this, 0, 0);
    in->SetPin(GetInputPinTemplate(type));
    in->SetIndex(0);
    m_inputs.push_back(in);
  }
  void L2R_TriggerId(int, int) override { ++count; }
  bool WantsLinkChangeTrigger(int) override { return false; }
  int count = 0;
};
}  // namespace

struct PellixRig::Parts {
  struct Pair {
    CInstTenmora* pellix = nullptr;  // null once deleted
    CInstTenmoraGSM* gsm = nullptr;
    std::vector<RigSource*> digital;  // Pellix inputs 1-16
    RigSource* text = nullptr;
    RigSource* number = nullptr;
  };
  std::vector<Pair> pairs;
  std::vector<RigSink*> gsmSinks, pellixSinks;  // the first pair's outputs
};

PellixRig::PellixRig() : m_engine(std::make_unique<CSynth>()), m_parts(std::make_unique<Parts>()) {
  InitSymbolLibrary();
  m_ownRoot = m_engine->m_pRootModule;
  m_root.reset(NewRootModule(m_engine.get()));
  CInstCustom* root = m_root.get();
  // Without a first pair there are no sinks, and GsmSends and PellixSends then return 0.
  if (AddPair() < 0) return;
  for (int o = 0; o < m_gsm->GetOutputCount(); ++o) {
    auto* s = new RigSink(root, m_gsm->Output(o)->GetType());
    root->Contents().AddComponent(s);
    root->AddLink(m_gsm, s, o, 0);
    m_parts->gsmSinks.push_back(s);
  }
  for (int o = 0; o < m_pellix->GetOutputCount(); ++o) {
    auto* s = new RigSink(root, m_pellix->Output(o)->GetType());
    root->Contents().AddComponent(s);
    root->AddLink(m_pellix, s, o, 0);
    m_parts->pellixSinks.push_back(s);
  }
}

int PellixRig::AddPair() {
  CInstCustom* root = m_root.get();
  const int k = int(m_parts->pairs.size());
  auto add = [&](int type, int x, int y) {
    CInst* c = CreateInstanceByType(root, m_engine.get(), root, type, x, y);
    if (c) root->Contents().AddComponent(c);
    return c;
  };
  Parts::Pair p;
  p.pellix = dynamic_cast<CInstTenmora*>(add(604, 2, 2 + 40 * k));
  p.gsm = dynamic_cast<CInstTenmoraGSM*>(add(1005, 20, 2 + 40 * k));
  if (!p.pellix || !p.gsm) return -1;
  // The GSM component finds its board through this link: output 25 carries the board number.
  root->AddLink(p.pellix, p.gsm, 25, 0);
  auto source = [&](int type, CInst* to, int in) {
    auto* s = new RigSource(root, type);
    root->Contents().AddComponent(s);
    root->AddLink(s, to, 0, in);
    return s;
  };
  // Vector index n - 1 feeds input n; input 0 gets no source because Start triggers it directly.
  for (int n = 1; n <= 16; ++n) p.digital.push_back(source(ConnType::Boolean, p.pellix, n));
  p.text = source(ConnType::String, p.gsm, 1);
  p.number = source(ConnType::String, p.gsm, 2);
  m_parts->pairs.push_back(p);
  m_sim.Board(k + 1).SetHoldReplies(true);  // the board answers after each tick
  m_sim->SetBoards(std::max(1, m_sim.BoardCount()));
  Use(k);
  return k;
}

PellixRig::~PellixRig() {
  // The modules go while the engine they were created with still exists. The engine then gets back
  // the root saved in the constructor, so it does not end with a pointer to the deleted one.
  m_root.reset();
  m_engine->m_pRootModule = m_ownRoot;
  m_engine.reset();
}

int PellixRig::PairCount() const { return int(m_parts->pairs.size()); }

void PellixRig::Use(int pair) {
  // A pair number out of range is ignored and the current pair stays selected.
  if (pair < 0 || pair >= PairCount()) return;
  m_current = pair;
  m_pellix = m_parts->pairs[size_t(pair)].pellix;
  m_gsm = m_parts->pairs[size_t(pair)].gsm;
}

CInstTenmora* PellixRig::Pellix(int pair) {
  return pair >= 0 && pair < PairCount() ? m_parts->pairs[size_t(pair)].pellix : nullptr;
}

CInstTenmoraGSM* PellixRig::Gsm(int pair) {
  return pair >= 0 && pair < PairCount() ? m_parts->pairs[size_t(pair)].gsm : nullptr;
}

void PellixRig::Stop() {
  if (!m_pellix) return;
  GuiLockGuard gui(m_engine.get());
  m_pellix->Stop();
}

void PellixRig::DeletePellix() {
  if (!m_pellix) return;
  {
    GuiLockGuard gui(m_engine.get());
    // The component leaves the module before it is deleted, and the GUI lock covers both steps.
    // m_deleting is raised only around the delete and then returns to its former value.
    m_root->Contents().RemoveComponent(m_pellix);  // links inactive, Stop
    const uint8_t old = m_engine->m_deleting;
    m_engine->m_deleting = 1;
    delete m_pellix;
    m_engine->m_deleting = old;
  }
  // Ticks and Use read the pointer from this slot, so it must be cleared as well as m_pellix.
  m_parts->pairs[size_t(m_current)].pellix = nullptr;
  m_pellix = nullptr;
}

void PellixRig::Start() {
  if (m_pellix) m_pellix->L2R_TriggerId(m_pellix->NewChangeId(), 0);
}

void PellixRig::Set(int input, bool on) {
  if (!m_pellix || input < 1 || input > 16) return;
  m_parts->pairs[size_t(m_current)].digital[size_t(input - 1)]->b = on;
  m_pellix->L2R_TriggerId(m_pellix->NewChangeId(), input);
}

void PellixRig::Send(const std::string& text, const std::string& number) {
  if (!m_gsm) return;
  m_parts->pairs[size_t(m_current)].text->s = text;
  m_parts->pairs[size_t(m_current)].number->s = number;
  m_gsm->L2R_TriggerId(m_gsm->NewChangeId(), 3);
}

void PellixRig::Pop() {
  if (m_gsm) m_gsm->L2R_TriggerId(m_gsm->NewChangeId(), 4);
}

void PellixRig::Clear() {
  if (m_gsm) m_gsm->L2R_TriggerId(m_gsm->NewChangeId(), 5);
}

// One round ticks every remaining Pellix, releases the replies and waits until the readers have
// applied them. A request made in one tick thus has its answer ready for the next, whatever the
// thread timing.
void PellixRig::Ticks(int k) {
  for (int i = 0; i < k; ++i) {
    {
      // The lock is held for the ticks only and is given up before the wait for the reader
      // threads.
      GuiLockGuard gui(m_engine.get());
      for (const Parts::Pair& p : m_parts->pairs)
        if (p.pellix) p.pellix->OnTick();
    }
    for (int b = 1; b <= m_sim.BoardCount(); ++b) m_sim.Board(b).ReleaseReplies();
    // Each reader applies its replies on its own thread: wait for them (bounded for a loaded
    // machine; a closed board reads nothing more).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The ten seconds are shared by all boards in a round. When they run out, the loop goes on
    // without reporting it.
    for (int b = 1; b <= m_sim.BoardCount(); ++b)
      while (!m_sim.Board(b).Settled() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

int PellixRig::GsmSends(int out) const {
  // The sinks belong to the first pair whatever Use selected, and an unknown output counts as 0.
  return out >= 0 && out < int(m_parts->gsmSinks.size()) ? m_parts->gsmSinks[size_t(out)]->count : 0;
}

int PellixRig::PellixSends(int out) const {
  return out >= 0 && out < int(m_parts->pellixSinks.size()) ? m_parts->pellixSinks[size_t(out)]->count : 0;
}
