#include "audio/mididevices.h"

#include <semaphore.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/midibackend.h"
#include "audio/midicomponents.h"
#include "audio/midifollow.h"
#include "audio/midiparser.h"
#include "audio/midiring.h"
#include "core/audiomail.h"
#include "core/synth.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"

namespace {

constexpr int kSlots = 100;
constexpr size_t kRingBytes = 256 * 1024;
constexpr size_t kPendingBytes = 256 * 1024;
enum : uint8_t { kShort = 0, kLong = 1 };
// A waiting message's record: device, kind, its arrival (steady clock, ns), then its bytes.
constexpr size_t kRecordHead = 10;

// Notes that went late keep their length (DeliverPending): at most kLateNotes followed at a
// time (more go as they come), from a note-on kLateNs late; a note-off is held back only when
// it would otherwise cut its note more than kHoldAtLeastNs short (an on and off a cycle or two
// apart go together, as they came).
constexpr int kLateNotes = 64;
constexpr int64_t kLateNs = 3'000'000;
constexpr int64_t kHoldAtLeastNs = 10'000'000;
// A note-on that could not go within kStaleNs of its arrival because another holder kept the
// GUI lock that long is dropped: notes held back so (a tick's heavy work under the lock) would
// come out together as one chord. Its note-off and every other message still go. A note
// struck while an editor action held delivery back is kept, as played (its length too),
// however long the action took.
constexpr int64_t kStaleNs = 100'000'000;
struct LateNote {
  bool used;
  uint8_t device, channel, note;
  int64_t arrived, delivered;
};
struct HeldOff {
  bool used;
  uint8_t device;
  uint32_t word;
  int64_t due;
};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct InputSlot {
  std::unique_ptr<MidiByteRing> ring;   // kept from the first open until shutdown
  // The ring as the delivery and back-end threads see it: published once it is built, so
  // that a thread already running for another device never reads a ring half made.
  std::atomic<MidiByteRing*> live{nullptr};
  std::atomic<bool> open{false};        // bytes are taken only while open
  MidiStreamParser parser;              // the delivery thread's
};

// A device's slot (see mididevices.h). Readers take no lock: a slot's name is written once,
// before `named` is set, and the count only grows (until shutdown); the main thread changes
// them under the table lock.
struct DeviceSlot {
  std::string name;
  std::atomic<bool> named{false};
  std::atomic<bool> present{false};
};
struct DeviceSlots {
  DeviceSlot slot[kSlots];
  std::atomic<int> count{0};
};
// The lists are read again for this long after the last notice of a change (see
// UpdateMidiDeviceSlots).
constexpr int64_t kSettleNs = 300'000'000;

struct Layer {
  std::recursive_mutex tables;  // receivers, input and output slots, the back end's open/close
  std::mutex out;               // output sends and output open/close
  std::unique_ptr<IMidiBackend> backend;
  std::atomic<bool> listed{false};
  DeviceSlots ins, outs;
  std::atomic<bool> changed{false};  // a notice came that the main thread has not followed yet
  std::atomic<int64_t> noticeAt{0};  // the last notice (steady clock, ns)
  std::atomic<bool> reserved{false};  // slots were reserved that the next follow offers
  CZTMidiReceiver* receivers[kSlots] = {};
  InputSlot inputs[kSlots];
  bool outOpen[kSlots] = {};
  // Delivery thread.
  std::thread thread;
  std::atomic<bool> stop{false};
  sem_t wake;
  std::atomic<uint64_t> recordsIn{0}, recordsDone{0};
  // Parsed messages not yet delivered (records: device, kind, bytes), and the flag of the
  // one thread that delivers them at a time, with its record.
  MidiByteRing pending{kPendingBytes};
  std::atomic<bool> draining{false};
  // Another thread let a lock go while the deliverer looked: it looks once more.
  std::atomic<bool> again{false};
  std::vector<uint8_t> drainRecord;
  // The draining thread's: notes whose note-on went late, and the note-offs held back so that
  // those notes keep their length (see DeliverPending).
  LateNote late[kLateNotes] = {};
  HeldOff held[kLateNotes] = {};
  std::atomic<int> heldCount{0};
  // When an editor action last held delivery back (steady clock, ns): a note struck during an
  // edit is kept however long the edit took (see kStaleNs).
  std::atomic<int64_t> editHeldAt{0};
  // Since when the GUI lock has refused delivery (0: the last try went): only a note-on that
  // another holder of the lock kept waiting is dropped as stale, never one late for other
  // reasons (a delivery thread that did not get a processor).
  std::atomic<int64_t> lockBusyFrom{0};
  Layer() {
    sem_init(&wake, 0, 0);
    drainRecord.reserve(4096);
  }
};

Layer& L() {
  static Layer* layer = new Layer;  // never destroyed: back-end threads may outlive statics
  return *layer;
}

std::atomic<bool> g_lostShown{false};

IMidiBackend& BackendLocked() {
  Layer& l = L();
  if (!l.backend) {
    l.backend = MakeJackMidiBackend();
    if (!l.backend) l.backend = MakeAlsaMidiBackend();
    if (!l.backend) l.backend = MakeNoMidiBackend();
  }
  return *l.backend;
}

// Merges the names present now into the slots (the table lock held): a named slot is present
// when its name is listed; a listed name without a slot fills the first reserved slot, else a
// new one. Slots that went absent and that came (present again, or new) are added to the lists.
void MergeSlots(DeviceSlots& s, const std::vector<std::string>& names, std::vector<int>* gone, std::vector<int>* came) {
  std::vector<bool> placed(names.size(), false);
  const int count = s.count.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) {
    DeviceSlot& d = s.slot[i];
    if (!d.named.load(std::memory_order_relaxed)) continue;
    bool now = false;
    for (size_t k = 0; k < names.size(); ++k)
      if (!placed[k] && names[k] == d.name) placed[k] = now = true;
    const bool was = d.present.exchange(now);
    if (was && !now && gone) gone->push_back(i);
    if (!was && now && came) came->push_back(i);
  }
  for (size_t k = 0; k < names.size(); ++k) {
    if (placed[k]) continue;
    int i = 0;
    const int n = s.count.load(std::memory_order_relaxed);
    while (i < n && s.slot[i].named.load(std::memory_order_relaxed)) ++i;
    if (i == kSlots) break;  // no slot left: not offered
    DeviceSlot& d = s.slot[i];
    d.name = names[k];
    d.present.store(true);
    d.named.store(true, std::memory_order_release);
    if (i == n) s.count.store(n + 1, std::memory_order_release);
    if (came) came->push_back(i);
  }
}

// The lists are read at first need, then again on the main thread after a notice of the back
// end (UpdateMidiDeviceSlots). A reader takes no lock (a component's destructor asks for the
// count under the engine lock, and the delivery thread takes the engine lock under the table
// lock).
void EnsureListed() {
  Layer& l = L();
  if (l.listed.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> lk(l.tables);
  if (l.listed.load(std::memory_order_relaxed)) return;
  IMidiBackend& b = BackendLocked();
  MergeSlots(l.ins, b.InputNames(), nullptr, nullptr);
  MergeSlots(l.outs, b.OutputNames(), nullptr, nullptr);
  l.listed.store(true, std::memory_order_release);
  b.WatchDevices(&MidiDevicesMayHaveChanged);
}

// A slot's name and presence (no lock, see DeviceSlot); false out of range.
bool SlotName(const DeviceSlots& s, int device, std::string* name, bool* present) {
  if (device < 0 || device >= s.count.load(std::memory_order_acquire)) return false;
  const DeviceSlot& d = s.slot[device];
  const bool named = d.named.load(std::memory_order_acquire);
  if (name) *name = named ? d.name : std::string();
  if (present) *present = named && d.present.load();
  return true;
}

void RunFollow(void*, const void*) { FollowMidiDevices(); }

// Parsed messages wait in `pending` (one ring for every device, in arrival order) until the
// engine of their device can take them: its GUI lock free and no editor action open. Whoever
// finds them deliverable delivers them: the delivery thread as they come, the main thread when
// it lets the GUI lock go or an editor action ends. Nobody waits for a lock on this road: a
// busy lock leaves the messages for its holder.

// One message to the receiver of its device; false when it has to wait (the table lock, the
// engine's GUI lock or an editor action busy). A message whose device has no receiver or
// engine now is dropped (true).
bool DeliverOne(int device, uint8_t kind, const uint8_t* bytes, size_t n) {
  Layer& l = L();
  std::unique_lock<std::recursive_mutex> lk(l.tables, std::try_to_lock);
  if (!lk.owns_lock()) return false;
  CZTMidiReceiver* r = device >= 0 && device < kSlots ? l.receivers[device] : nullptr;
  if (!r || !r->m_pSynth) return true;
  CSynth* engine = r->m_pSynth;
  if (engine->InEditorAction()) {
    l.editHeldAt.store(NowNs(), std::memory_order_relaxed);
    return false;
  }
  if (!engine->TryLockGui()) {
    if (l.lockBusyFrom.load(std::memory_order_relaxed) == 0) l.lockBusyFrom.store(NowNs(), std::memory_order_relaxed);
    return false;
  }
  l.lockBusyFrom.store(0, std::memory_order_relaxed);
  // An action that began before the lock was had waits for this delivery: let it act first.
  if (engine->InEditorAction()) {
    l.editHeldAt.store(NowNs(), std::memory_order_relaxed);
    engine->UnlockGui();
    return false;
  }
  if (kind == kShort && n >= 4) {
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    r->OnShortMessage(word, 0);
  } else if (kind == kLong) {
    r->OnLongMessage(bytes, uint32_t(n), 0);
  }
  engine->UnlockGui();
  return true;
}

bool DeliverWord(int device, uint32_t word) {
  uint8_t b[4];
  std::memcpy(b, &word, 4);
  return DeliverOne(device, kShort, b, 4);
}

// Held note-offs (the draining thread's) go: those of a device's key (of its whole channel
// with note -1), or with device -1 those due by `now`; false when one had to wait.
bool DeliverHeldOffs(int device, int channel, int note, int64_t now) {
  Layer& l = L();
  if (l.heldCount.load(std::memory_order_relaxed) == 0) return true;
  for (HeldOff& h : l.held) {
    if (!h.used) continue;
    const int ch = h.word & 0x0F, key = (h.word >> 8) & 0x7F;
    const bool named = device >= 0 ? h.device == device && ch == channel && (note < 0 || key == note) : h.due <= now;
    if (!named) continue;
    if (!DeliverWord(h.device, h.word)) return false;
    h.used = false;
    l.heldCount.fetch_sub(1, std::memory_order_relaxed);
  }
  return true;
}

// A note-off of the key held back, or null.
const HeldOff* FindHeld(int device, int channel, int note) {
  for (const HeldOff& h : L().held)
    if (h.used && h.device == device && int(h.word & 0x0F) == channel && int((h.word >> 8) & 0x7F) == note) return &h;
  return nullptr;
}

// Holds a note-off back until `due`; false when no place is free.
bool HoldOff(int device, uint32_t word, int64_t due) {
  Layer& l = L();
  for (HeldOff& h : l.held)
    if (!h.used) {
      h = HeldOff{true, uint8_t(device), word, due};
      l.heldCount.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
  return false;
}

LateNote* FindLate(int device, int channel, int note) {
  for (LateNote& n : L().late)
    if (n.used && n.device == device && n.channel == channel && n.note == note) return &n;
  return nullptr;
}

// Delivers the waiting messages in order while they can go; true when none is left.
//
// A note-on that went late (it waited for the GUI lock or an editor action) is followed: its
// note-off, when it waited with it, is held back until the note has sounded as long as it was
// played (from the note-on's delivery, the time between their arrivals), so that a note struck
// and released while MIDI waited is still heard as played, not as a blip. A held note-off goes
// at once before the next note-on of its key, and before any controller message of its channel
// (a pedal, all notes off), so that what they do keeps its order with the note-off; a second
// note-off of the key waits with it.
//
// Nobody waits for a look another thread is taking: the main thread (`fromMain`), finding the
// delivery thread at work, asks it for one more look (`again`, and a wake-up) and goes on. The
// deliverer looks once more before it stops, so a lock or an action that the main thread has just
// let go is found free then, not at its next look 2 ms on. A thread that delivers (the main
// thread's own deliveries let the GUI lock go) does not come in again.
thread_local bool t_draining = false;

bool DeliverPending(bool fromMain = false) {
  Layer& l = L();
  if (t_draining) return false;  // this thread delivers already, further up its stack
  for (;;) {
    if (l.draining.exchange(true, std::memory_order_acq_rel)) {
      if (fromMain && !l.again.exchange(true, std::memory_order_acq_rel)) sem_post(&l.wake);
      // The deliverer may have let go in between, past its last look at `again`: then it is
      // this thread's to deliver.
      if (l.draining.exchange(true, std::memory_order_acq_rel)) return false;
    }
    l.again.store(false, std::memory_order_release);
    t_draining = true;
    bool blocked = !DeliverHeldOffs(-1, -1, -1, NowNs());
    while (!blocked && l.pending.Peek(l.drainRecord)) {
      const std::vector<uint8_t>& rec = l.drainRecord;
      if (rec.size() < kRecordHead) {
        l.pending.Pop();
        continue;
      }
      const int device = rec[0];
      const uint8_t kind = rec[1];
      int64_t arrived;
      std::memcpy(&arrived, rec.data() + 2, 8);
      const uint8_t* bytes = rec.data() + kRecordHead;
      const size_t n = rec.size() - kRecordHead;
      if (kind == kShort && n >= 4) {
        uint32_t word;
        std::memcpy(&word, bytes, 4);
        const int command = word & 0xF0, channel = word & 0x0F, note = (word >> 8) & 0x7F, velocity = (word >> 16) & 0x7F;
        const bool on = command == 0x90 && velocity > 0, off = command == 0x80 || (command == 0x90 && velocity == 0);
        // A second note-off of a key whose note-off is held back waits with it.
        if (const HeldOff* h = off ? FindHeld(device, channel, note) : nullptr; h && HoldOff(device, word, h->due)) {
          l.pending.Pop();
          continue;
        }
        if ((on || off || command == 0xB0) && !DeliverHeldOffs(device, channel, on || off ? note : -1, 0)) {
          blocked = true;
          break;
        }
        int64_t now = NowNs();
        const int64_t busyFrom = l.lockBusyFrom.load(std::memory_order_relaxed);
        if (on && now - arrived > kStaleNs && busyFrom != 0 && now - busyFrom > kStaleNs &&
            l.editHeldAt.load(std::memory_order_relaxed) < arrived) {
          ++GetMidiCounters().stale;
          l.pending.Pop();
          continue;
        }
        if (off) {
          if (LateNote* late = FindLate(device, channel, note)) {
            // Only a note-off that waited with its note-on (it came before the note-on went) is
            // held back: one that came later ends its note as the player released it.
            const int64_t due = late->delivered + (arrived - late->arrived);
            const bool waited = arrived < late->delivered;
            late->used = false;
            if (waited && due - now > kHoldAtLeastNs && HoldOff(device, word, due)) {
              l.pending.Pop();
              continue;
            }
          }
        }
        if (!DeliverOne(device, kind, bytes, n)) {
          blocked = true;
          break;
        }
        if (on) {
          now = NowNs();
          LateNote* late = FindLate(device, channel, note);
          if (!late && now - arrived > kLateNs)
            for (LateNote& e : l.late)
              if (!e.used) {
                late = &e;
                break;
              }
          if (late) {
            if (now - arrived > kLateNs)
              *late = LateNote{true, uint8_t(device), uint8_t(channel), uint8_t(note), arrived, now};
            else
              late->used = false;  // this one went in time: an older late one of the key is over
          }
        }
      } else if (!DeliverOne(device, kind, bytes, n)) {
        blocked = true;
        break;
      }
      l.pending.Pop();
    }
    const bool heldLeft = l.heldCount.load(std::memory_order_relaxed) > 0;
    t_draining = false;
    l.draining.store(false, std::memory_order_release);
    // A message written after the last look, whose writer found this thread delivering, is
    // delivered here; so is what waited for a lock that was let go during the look.
    if (l.again.load(std::memory_order_acquire)) continue;
    if (blocked || l.pending.Empty()) return !blocked && !heldLeft;
  }
}

struct DeliverySink : MidiStreamParser::Sink {
  int device = 0;
  int64_t arrived = 0;  // when the bytes were taken from the device's ring
  uint8_t head[kRecordHead + 4] = {};
  std::vector<uint8_t> longRecord;
  void Put(const uint8_t* bytes, uint32_t n) {
    if (!L().pending.Write(bytes, n)) ++GetMidiCounters().full;
  }
  void Head(uint8_t* record, uint8_t kind) const {
    record[0] = uint8_t(device);
    record[1] = kind;
    std::memcpy(record + 2, &arrived, 8);
  }
  void OnShort(uint32_t word) override {
    Head(head, kShort);
    std::memcpy(head + kRecordHead, &word, 4);
    Put(head, kRecordHead + 4);
  }
  void OnLong(const uint8_t* bytes, uint32_t length) override {
    if (length > kPendingBytes / 2) {
      ++GetMidiCounters().full;
      return;
    }
    longRecord.resize(size_t(length) + kRecordHead);
    Head(longRecord.data(), kLong);
    std::memcpy(longRecord.data() + kRecordHead, bytes, length);
    Put(longRecord.data(), uint32_t(longRecord.size()));
  }
};

void DeliveryThread() {
  Layer& l = L();
  std::vector<uint8_t> record;
  DeliverySink sink;
  record.reserve(4096);
  sink.longRecord.reserve(4096);
  bool waiting = false;  // messages left for a lock's holder
  while (!l.stop.load()) {
    // While messages wait, look again soon: the holder of the lock may be a thread that does
    // not deliver them (only the main thread does).
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec += (waiting ? 2 : 50) * 1000 * 1000;
    if (ts.tv_nsec >= 1000000000) ts.tv_sec += 1, ts.tv_nsec -= 1000000000;
    sem_timedwait(&l.wake, &ts);
    bool any = true;
    while (any && !l.stop.load()) {
      any = false;
      for (int d = 0; d < kSlots; ++d) {
        InputSlot& s = l.inputs[d];
        MidiByteRing* ring = s.live.load(std::memory_order_acquire);
        if (!ring) continue;
        while (ring->Read(record)) {
          any = true;
          MidiStreamParser::Dropped before = s.parser.dropped();
          sink.device = d;
          sink.arrived = NowNs();
          s.parser.Feed(record.data(), record.size(), sink);
          const MidiStreamParser::Dropped& after = s.parser.dropped();
          GetMidiCounters().malformed += after.malformed - before.malformed;
          GetMidiCounters().system += after.system - before.system;
          ++l.recordsDone;
        }
      }
      if (any) DeliverPending();
    }
    waiting = !DeliverPending();
    // A modal loop on the main thread may be what holds the lock: its wait lets them through.
    if (waiting) qv::RingModalWait();
  }
}

void EnsureDeliveryThread() {
  Layer& l = L();
  if (l.thread.joinable()) return;
  l.stop = false;
  l.thread = std::thread(DeliveryThread);
}

void PostSendError(const std::string& text) { qv::PostMessageBox(text, "Quorvane", qv::MB_OK | qv::MB_ICONERROR); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Back end

bool SetMidiBackend(std::unique_ptr<IMidiBackend> backend) {
  Layer& l = L();
  std::lock_guard<std::recursive_mutex> lk(l.tables);
  if (l.backend || !backend) return false;
  l.backend = std::move(backend);
  return true;
}

IMidiBackend& MidiBackend() {
  Layer& l = L();
  std::lock_guard<std::recursive_mutex> lk(l.tables);
  return BackendLocked();
}

void MidiInputBytes(int device, const uint8_t* bytes, size_t n) {
  if (device < 0 || device >= kSlots || !bytes || !n) return;
  Layer& l = L();
  InputSlot& s = l.inputs[device];
  if (!s.open.load(std::memory_order_acquire)) return;
  MidiByteRing* ring = s.live.load(std::memory_order_acquire);
  if (!ring) return;
  if (n > UINT32_MAX || !ring->Write(bytes, static_cast<uint32_t>(n))) {
    ++GetMidiCounters().full;
    return;
  }
  ++l.recordsIn;
  sem_post(&l.wake);
}

void MidiBackendLost(const std::string& text) {
  MidiDevicesMayHaveChanged();  // the main thread lets the devices go
  if (g_lostShown.exchange(true)) return;
  qv::PostMessageBox(text, "Quorvane", qv::MB_OK | qv::MB_ICONWARNING);
}

namespace {
// Main thread: a lost back end gives way to a new one of the same kind when its server answers.
void Revive(void*, const void*) {
  Layer& l = L();
  {
    std::lock_guard<std::recursive_mutex> lk(l.tables);
    if (!l.backend || !l.backend->IsLost() || l.backend->ApiName() != "jack") return;
  }
  // What the lost server's devices held is let go first (a follow of the loss not yet run).
  l.changed.store(true);
  l.noticeAt.store(0);
  FollowMidiDevices();
  std::unique_ptr<IMidiBackend> fresh = MakeJackMidiBackend();
  if (!fresh) return;  // not back yet: the next audio start tries again
  std::unique_ptr<IMidiBackend> old;
  {
    std::lock_guard<std::recursive_mutex> lk(l.tables);
    for (int n = 0; n < kSlots; ++n) {
      if (!l.receivers[n]) continue;
      l.inputs[n].open.store(false);
      l.backend->CloseInput(n);
      delete l.receivers[n];
      l.receivers[n] = nullptr;
    }
    {
      std::lock_guard<std::mutex> lo(l.out);
      std::fill(std::begin(l.outOpen), std::end(l.outOpen), false);
      old = std::move(l.backend);
      l.backend = std::move(fresh);
    }
    g_lostShown = false;
  }
  old.reset();  // the dead client is left alone; its ports' records go
  // The ticked devices present on the new server open (FollowMidiDevices: they came).
  MidiDevicesMayHaveChanged();
}
}  // namespace

void ReviveMidiBackend() { audiomail::Post(&Revive, nullptr); }

void DeliverWaitingMidi() {
  if (!L().pending.Empty() || L().heldCount.load(std::memory_order_relaxed) > 0) DeliverPending(true);
}

void DeliverMidiInModalWait() {
  // The box's opener holds the GUI lock and waits for the user: nothing runs under the lock
  // now, as between the items of a paint. Not under the engine lock, nor in an editor action
  // (DeliverOne leaves the messages of an engine that is in one).
  // No wait for a delivery under way (the box may have been opened by one): the delivery
  // thread rings again when what waits still cannot go.
  if (!qv::IsMainThread() || IsEngineLockHeld()) return;
  if (!L().pending.Empty() || L().heldCount.load(std::memory_order_relaxed) > 0) DeliverPending(false);
}

MidiCounters& GetMidiCounters() {
  static MidiCounters c;
  return c;
}

std::string MidiApiName() { return MidiBackend().ApiName(); }

// ---------------------------------------------------------------------------------------
// Receiver

void CZTMidiReceiver::OnShortMessage(uint32_t word, uint32_t) {
  int status = word & 0xFF;
  int command = status & 0xF0;
  if (command < 0x80 || command > 0xE0) return;
  if (!m_pSynth) return;
  ++GetMidiCounters().delivered;
  const int channel = status & 0x0F, data1 = (word >> 8) & 0xFF, data2 = (word >> 16) & 0xFF;
  m_pSynth->OnMidiShortMessage(static_cast<int16_t>(m_device), command, channel, data1, data2);
  // What the device now holds down in the component it plays (none: nothing is held).
  const int index = m_device + (RunningModeFlags::partnerHost ? 1 : 0);
  const bool played = index >= 0 && index < kSlots && m_pSynth->m_midiInTable[index];
  const int key = data1 & 0x7F;
  uint64_t& bits = m_notes[channel][key >> 6];
  const uint64_t bit = uint64_t(1) << (key & 63);
  if (command == 0x90 && data2 > 0) {
    if (played) bits |= bit;
  } else if (command == 0x80 || command == 0x90) {
    bits &= ~bit;
  } else if (command == 0xB0 && data1 == 64) {
    if (data2 >= 64 && played) m_sustain |= uint16_t(1u << channel);
    else if (data2 < 64) m_sustain &= uint16_t(~(1u << channel));
  }
  // All Notes Off and All Sound Off (CC123, CC120) leave the record alone: a component need not
  // act on them (the voices do not), so only the note-offs end what the device holds down.
}

void CZTMidiReceiver::OnLongMessage(const uint8_t* bytes, uint32_t length, uint32_t timeStamp) {
  if (!m_pSynth) return;
  ++GetMidiCounters().delivered;
  m_pSynth->OnMidiLongMessage(static_cast<int16_t>(m_device), bytes, length, timeStamp);
}

// ---------------------------------------------------------------------------------------
// Lists

int MidiInDeviceCount() {
  EnsureListed();
  return L().ins.count.load(std::memory_order_acquire);
}

int MidiOutDeviceCount() {
  EnsureListed();
  return L().outs.count.load(std::memory_order_acquire);
}

bool MidiInDeviceName(int device, std::string* name) {
  EnsureListed();
  if (SlotName(L().ins, device, name, nullptr)) return true;
  if (name) *name = "The specified device identifier is out of range.";
  return false;
}

bool MidiOutDeviceName(int device, std::string* name) {
  EnsureListed();
  if (SlotName(L().outs, device, name, nullptr)) return true;
  if (name) *name = "The specified device identifier is out of range.";
  return false;
}

bool MidiInDevicePresent(int device) {
  EnsureListed();
  bool present = false;
  return SlotName(L().ins, device, nullptr, &present) && present;
}

bool MidiOutDevicePresent(int device) {
  EnsureListed();
  bool present = false;
  return SlotName(L().outs, device, nullptr, &present) && present;
}

std::string MidiDeviceDisplayName(const std::string& name, bool present) {
  if (name.empty()) return "<absent device>";
  return present ? name : name + " (absent)";
}

namespace {
void ReserveSlots(DeviceSlots Layer::*slots, int count) {
  EnsureListed();
  Layer& l = L();
  {
    std::lock_guard<std::recursive_mutex> lk(l.tables);
    DeviceSlots& s = l.*slots;
    count = std::min(count, kSlots);
    int n = s.count.load(std::memory_order_relaxed);
    if (n >= count) return;
    s.count.store(count, std::memory_order_release);  // new slots: unnamed, absent
    // A device listed before the slots were reserved may have been offered nowhere else, and
    // the MIDI In / MIDI Out option lists built before now lack the new slots: the next follow
    // looks again and builds them anew.
    l.reserved.store(true);
    MidiDevicesMayHaveChanged();
  }
  // The device lists take the new slots at once (their indices are the options' indices),
  // before a MIDI In Devices or MIDI Out Devices pushes them after the load.
  RefreshMidiDeviceLists();
}
}  // namespace

void ReserveMidiInDevices(int count) { ReserveSlots(&Layer::ins, count); }
void ReserveMidiOutDevices(int count) { ReserveSlots(&Layer::outs, count); }

void MidiDevicesMayHaveChanged() {
  Layer& l = L();
  l.noticeAt.store(NowNs());
  if (l.changed.exchange(true)) return;  // one follow waits already
  audiomail::Post(&RunFollow, nullptr);
}

bool UpdateMidiDeviceSlots(MidiDeviceChanges* changes, bool* again) {
  Layer& l = L();
  *again = false;
  if (!l.changed.load()) return false;
  // A server may show a port some time after its notice (JACK switches its graph at a later
  // cycle): for a while after the last notice the lists are read again (the caller comes back).
  if (NowNs() - l.noticeAt.load() < kSettleNs) *again = true;
  else l.changed.store(false);
  if (!l.listed.load(std::memory_order_acquire)) return false;  // the first listing reads them anyway
  std::lock_guard<std::recursive_mutex> lk(l.tables);
  if (!l.backend) return false;
  // A lost back end lists nothing: every device went with its server (its inputs let go of
  // their notes and close; the ticks stay for a new back end, ReviveMidiBackend).
  const bool lost = l.backend->IsLost();
  if (!lost) l.backend->WatchDevices(&MidiDevicesMayHaveChanged);
  const int inBefore = l.ins.count.load(), outBefore = l.outs.count.load();
  MergeSlots(l.ins, lost ? std::vector<std::string>() : l.backend->InputNames(), &changes->inGone, &changes->inCame);
  MergeSlots(l.outs, lost ? std::vector<std::string>() : l.backend->OutputNames(), &changes->outGone,
             &changes->outCame);
  if (!lost) l.backend->KeepConnections();
  const bool reserved = l.reserved.exchange(false);
  return reserved || !changes->inGone.empty() || !changes->inCame.empty() || !changes->outGone.empty() ||
         !changes->outCame.empty() || inBefore != l.ins.count.load() || outBefore != l.outs.count.load();
}

// ---------------------------------------------------------------------------------------
// Tables

bool OpenMidiInDevice(CSynth* engine, int n) {
  if (n < 0 || n >= kSlots || n >= MidiInDeviceCount()) return false;
  Layer& l = L();
  std::lock_guard<std::recursive_mutex> lk(l.tables);
  std::string name;
  bool present = false;
  if (!SlotName(l.ins, n, &name, &present) || !present) return false;
  if (l.receivers[n]) {
    l.receivers[n]->m_pSynth = engine;
    return true;
  }
  InputSlot& s = l.inputs[n];
  if (!s.ring) {
    s.ring = std::make_unique<MidiByteRing>(kRingBytes);
    s.live.store(s.ring.get(), std::memory_order_release);
  }
  l.receivers[n] = new CZTMidiReceiver(n, engine);
  s.open.store(true, std::memory_order_release);
  std::string error;
  if (!BackendLocked().OpenInput(n, name, &error)) {
    s.open.store(false);
    delete l.receivers[n];
    l.receivers[n] = nullptr;
    return false;
  }
  EnsureDeliveryThread();
  return true;
}

bool IsMidiInDeviceOpen(int n) {
  if (n < 0 || n >= kSlots) return false;
  Layer& l = L();
  std::lock_guard<std::recursive_mutex> lk(l.tables);
  return l.receivers[n] != nullptr;
}

bool OpenMidiOutDevice(CSynth*, int n) {
  if (n < 0 || n >= kSlots || n >= MidiOutDeviceCount()) return false;
  Layer& l = L();
  std::lock_guard<std::recursive_mutex> lk(l.tables);
  std::string name;
  bool present = false;
  if (!SlotName(l.outs, n, &name, &present) || !present) return false;
  IMidiBackend& b = BackendLocked();
  // Senders look at the open flag under the output lock and call the back end only while
  // it is set; the back end's own open and close run outside that lock, so that a send
  // never waits for them.
  bool wasOpen;
  {
    std::lock_guard<std::mutex> lo(l.out);
    wasOpen = l.outOpen[n];
    l.outOpen[n] = false;
  }
  if (wasOpen) b.CloseOutput(n);  // an open device is closed and opened again
  std::string error;
  if (!b.OpenOutput(n, name, &error)) return false;
  std::lock_guard<std::mutex> lo(l.out);
  l.outOpen[n] = true;
  return true;
}

bool IsMidiOutDeviceOpen(int n) {
  if (n < 0 || n >= kSlots) return false;
  Layer& l = L();
  std::lock_guard<std::mutex> lo(l.out);
  return l.outOpen[n];
}

bool TryOpenMidiOutDevice(int n) {
  // Devices of this layer are shared between programs (JACK, ALSA): a device that lists is
  // never held by another program (an absent one is not refused either: it opens when it comes).
  return n >= 0 && n < MidiOutDeviceCount();
}

void CloseMidiInDevice(CSynth* engine, int n) {
  if (n < 0 || n >= kSlots) return;
  Layer& l = L();
  std::lock_guard<std::recursive_mutex> lk(l.tables);
  CZTMidiReceiver* r = l.receivers[n];
  if (!r || (r->m_pSynth && r->m_pSynth != engine)) return;  // another engine's now
  l.inputs[n].open.store(false);
  if (l.backend) l.backend->CloseInput(n);
  delete r;
  l.receivers[n] = nullptr;
}

void CloseMidiOutDevice(int n) {
  if (n < 0 || n >= kSlots) return;
  Layer& l = L();
  std::lock_guard<std::recursive_mutex> lk(l.tables);
  bool wasOpen;
  {
    std::lock_guard<std::mutex> lo(l.out);
    wasOpen = l.outOpen[n];
    l.outOpen[n] = false;
  }
  if (wasOpen && l.backend) l.backend->CloseOutput(n);
}

void ReleaseMidiInDeviceNotes(int n) {
  if (n < 0 || n >= kSlots) return;
  Layer& l = L();
  std::lock_guard<std::recursive_mutex> lk(l.tables);
  CZTMidiReceiver* r = l.receivers[n];
  if (!r || !r->m_pSynth) return;
  uint64_t notes[16][2];
  std::memcpy(notes, r->m_notes, sizeof notes);
  const uint16_t sustain = r->m_sustain;
  std::memset(r->m_notes, 0, sizeof r->m_notes);
  r->m_sustain = 0;
  for (int ch = 0; ch < 16; ++ch) {
    for (int key = 0; key < 128; ++key)
      if (notes[ch][key >> 6] >> (key & 63) & 1) r->m_pSynth->OnMidiShortMessage(n, 0x80, ch, key, 0);
    if (sustain >> ch & 1) r->m_pSynth->OnMidiShortMessage(n, 0xB0, ch, 64, 0);
  }
}

void CloseAllMidiInDevices() {
  Layer& l = L();
  std::lock_guard<std::recursive_mutex> lk(l.tables);
  for (int n = 0; n < kSlots; ++n) {
    if (!l.receivers[n]) continue;
    l.inputs[n].open.store(false);
    if (l.backend) l.backend->CloseInput(n);
    delete l.receivers[n];
    l.receivers[n] = nullptr;
  }
}

void CloseAllMidiOutDevices() {
  Layer& l = L();
  std::lock_guard<std::recursive_mutex> lk(l.tables);
  std::vector<int> open;
  {
    std::lock_guard<std::mutex> lo(l.out);
    for (int n = 0; n < kSlots; ++n)
      if (l.outOpen[n]) open.push_back(n), l.outOpen[n] = false;
  }
  for (int n : open)
    if (l.backend) l.backend->CloseOutput(n);
}

// An engine that goes closes its devices here, before it takes the engine lock to destroy its
// tree: the delivery thread holds the tables while a message it delivers takes the engine lock,
// so the tables are never waited for under the engine lock (the components' own letting go
// skips the devices of an engine being destroyed).
void MidiDevicesForgetEngine(CSynth* engine) {
  Layer& l = L();
  std::lock_guard<std::recursive_mutex> lk(l.tables);
  for (int n = 0; n < kSlots; ++n) {
    CZTMidiReceiver* r = l.receivers[n];
    if (!r || r->m_pSynth != engine) continue;
    r->m_pSynth = nullptr;
    CloseMidiInDevice(engine, n);
  }
  // Only devices listed already can be open: a program that never listed them does not make the
  // back end (a JACK client) on its way out.
  const int k = RunningModeFlags::partnerHost ? 1 : 0;
  const int outs = l.listed.load(std::memory_order_acquire) ? l.outs.count.load(std::memory_order_acquire) : 0;
  for (int d = 0; d < outs && k + d < 100; ++d) {
    if (!engine->m_midiOutTable[k + d]) continue;
    bool held = false;
    for (CSynth* other : CSynth::Engines())
      if (other != engine && other->m_midiOutTable[k + d]) held = true;
    if (!held) CloseMidiOutDevice(d);
  }
}

void OpenEngineMidiDevices(CSynth* engine) {
  if (!engine) {
    CloseAllMidiInDevices();
    CloseAllMidiOutDevices();
    return;
  }
  int k = RunningModeFlags::partnerHost ? 1 : 0;
  int inCount = MidiInDeviceCount(), outCount = MidiOutDeviceCount();
  for (int i = 0; i < inCount && k + i < kSlots; ++i) {
    CInst* holder = engine->m_midiInTable[k + i];
    if (!holder || !MidiInDevicePresent(i)) continue;  // an absent device opens when it comes
    if (!OpenMidiInDevice(engine, i)) {
      if (auto* in = dynamic_cast<CInstXMidiIn*>(holder)) in->DeselectDevice(i);
    }
  }
  for (int j = 0; j < outCount && k + j < kSlots; ++j) {
    CInst* holder = engine->m_midiOutTable[k + j];
    if (!holder || !MidiOutDevicePresent(j)) continue;
    if (!OpenMidiOutDevice(engine, j)) {
      if (auto* out = dynamic_cast<CInstXMidiOut*>(holder)) out->DeselectOption(k + j);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Sending

namespace {
IMidiBackend::SendResult SendBytes(int n, const uint8_t* bytes, size_t len) {
  Layer& l = L();
  std::lock_guard<std::mutex> lo(l.out);
  if (!l.outOpen[n] || !l.backend) return IMidiBackend::SendResult::Closed;
  return l.backend->Send(n, bytes, len);
}
}  // namespace

bool SendMidiOutShortMessage(int n, int status, int channel, int data1, int data2) {
  if (n < 0 || n >= kSlots) return false;
  uint8_t msg[3];
  size_t len = 0;
  if (status >= 0x80 && status <= 0xEF) {
    if (channel < 0 || channel > 15 || (status | channel) > 0xEF) {
      ++GetMidiCounters().unsent;
      return false;
    }
    msg[0] = static_cast<uint8_t>(status | channel);
    len = 1 + MidiDataBytes(msg[0]);
  } else if (status >= 0xF1 && status <= 0xFF && status != 0xF7) {
    msg[0] = static_cast<uint8_t>(status);
    len = (status == 0xF2) ? 3 : (status == 0xF1 || status == 0xF3) ? 2 : 1;
  } else {
    ++GetMidiCounters().unsent;
    return false;
  }
  msg[1] = static_cast<uint8_t>(data1 & 0x7F);
  msg[2] = static_cast<uint8_t>(data2 & 0x7F);
  IMidiBackend::SendResult r = SendBytes(n, msg, len);
  if (r == IMidiBackend::SendResult::Sent) {
    ++GetMidiCounters().sent;
    return true;
  }
  if (r == IMidiBackend::SendResult::Full) ++GetMidiCounters().full;
  return false;
}

bool SendMidiOutLongMessage(int n, const uint8_t* bytes, uint32_t length) {
  if (n < 0 || n >= kSlots || !bytes || !length) return false;
  IMidiBackend::SendResult r = SendBytes(n, bytes, length);
  switch (r) {
    case IMidiBackend::SendResult::Sent:
      ++GetMidiCounters().sent;
      return true;
    case IMidiBackend::SendResult::Full:
      ++GetMidiCounters().full;
      return false;
    case IMidiBackend::SendResult::TooLarge:
      PostSendError("The system-exclusive message of " + std::to_string(length) +
                    " bytes is larger than the MIDI device takes (" + std::to_string(MidiBackend().MaxMessageSize()) +
                    " bytes).");
      return false;
    default:
      return false;  // closed device, or the server is gone (reported once already)
  }
}

// ---------------------------------------------------------------------------------------

bool MidiDeliveryIdle(int timeoutMs) {
  Layer& l = L();
  uint64_t target = l.recordsIn.load();
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (l.recordsDone.load() < target || !l.pending.Empty() || l.draining.load() || l.heldCount.load() > 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

bool MidiBytesRead(int timeoutMs) {
  Layer& l = L();
  const uint64_t target = l.recordsIn.load();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (l.recordsDone.load() < target) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void ShutdownMidiDevices() {
  CloseAllMidiInDevices();
  CloseAllMidiOutDevices();
  Layer& l = L();
  if (l.thread.joinable()) {
    l.stop = true;
    sem_post(&l.wake);
    l.thread.join();
    l.stop = false;
  }
  std::lock_guard<std::recursive_mutex> lk(l.tables);
  l.backend.reset();
  l.listed = false;
  l.changed = false;
  for (DeviceSlots* s : {&l.ins, &l.outs}) {
    s->count = 0;
    for (DeviceSlot& d : s->slot) d.named = false, d.present = false, d.name.clear();
  }
  // The delivery thread is joined and the back end gone: no thread reads the rings now.
  for (InputSlot& s : l.inputs) s.live.store(nullptr), s.ring.reset(), s.parser.Reset();
  while (!l.pending.Empty()) l.pending.Pop();  // no receiver is left for them
  l.recordsIn = l.recordsDone = 0;
  g_lostShown = false;
}
