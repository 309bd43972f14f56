#include "core/audiomail.h"

#include <pthread.h>

#include <atomic>
#include <deque>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/mainloop.h"

namespace audiomail {
namespace {

struct Record {
  Fn fn = nullptr;
  void* object = nullptr;
  alignas(8) unsigned char values[kValueBytes] = {};
};

// A bounded ring for many posters and one taker: each cell's sequence number tells whether
// it is free for the poster of that turn or filled for the taker.
constexpr size_t kCells = 4096;

struct Cell {
  std::atomic<size_t> seq{0};
  Record record;
};

struct Ring {
  Ring() {
    for (size_t i = 0; i < kCells; ++i) cells[i].seq.store(i, std::memory_order_relaxed);
  }
  Cell cells[kCells];
  alignas(64) std::atomic<size_t> enqueue{0};
  alignas(64) std::atomic<size_t> dequeue{0};  // the taker's (under g_taker)
};

// Built at static initialisation (on the process's main thread), never destroyed: posters may
// outlive static destruction.
Ring* const g_ring = new Ring;
std::atomic<pthread_t> g_main{pthread_self()};

std::mutex g_taker;            // the taking side only; posters never touch it
std::deque<Record> g_pending;  // taken from the ring, not yet run (under g_taker)

// The main thread rests while no record comes: the first record after a quiet spell rings its
// doorbell (the poster that clears g_armed), the records run at once, and for the next 10 ms
// (the spell) further records only queue; the spell's end runs them and keeps the spell going,
// or, with none, arms the bell again and stops its timer. Records thus wait at most 10 ms,
// and the main thread wakes at most about 100 times a second for them, not at all at rest.
std::atomic<qv::Doorbell*> g_bell{nullptr};
std::atomic<bool> g_armed{false};
qv::TimerId g_spell = 0;  // main thread: the quiet spell's timer, 0 at rest

// Moves the filled cells into g_pending. With wait set, also every cell claimed before the
// call whose poster is still filling it (a poster never blocks between claim and publish).
void Collect(bool wait) {
  Ring& r = *g_ring;
  const size_t end = r.enqueue.load(std::memory_order_acquire);
  size_t pos = r.dequeue.load(std::memory_order_relaxed);
  for (;;) {
    Cell& c = r.cells[pos & (kCells - 1)];
    const size_t seq = c.seq.load(std::memory_order_acquire);
    if (seq != pos + 1) {
      if (!wait || pos >= end) break;
      std::this_thread::yield();
      continue;
    }
    g_pending.push_back(c.record);
    c.seq.store(pos + kCells, std::memory_order_release);
    ++pos;
  }
  r.dequeue.store(pos, std::memory_order_relaxed);
}

}  // namespace

bool Post(Fn fn, void* object, const void* values, size_t bytes) {
  if (!fn || bytes > kValueBytes) return false;
  Ring& r = *g_ring;
  size_t pos = r.enqueue.load(std::memory_order_relaxed);
  Cell* c;
  for (;;) {
    c = &r.cells[pos & (kCells - 1)];
    const size_t seq = c->seq.load(std::memory_order_acquire);
    const intptr_t diff = intptr_t(seq) - intptr_t(pos);
    if (diff == 0) {
      if (r.enqueue.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
    } else if (diff < 0) {
      return false;  // full
    } else {
      pos = r.enqueue.load(std::memory_order_relaxed);
    }
  }
  c->record.fn = fn;
  c->record.object = object;
  std::memset(c->record.values, 0, kValueBytes);
  if (values && bytes) std::memcpy(c->record.values, values, bytes);
  c->seq.store(pos + 1, std::memory_order_release);
  // (Ordered against the taker's arming and its look at the ring: one of them sees the other.)
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (g_armed.load(std::memory_order_relaxed) && g_armed.exchange(false))
    if (qv::Doorbell* bell = g_bell.load(std::memory_order_acquire)) bell->Ring();
  return true;
}

bool OnMainThread() { return pthread_equal(pthread_self(), g_main.load(std::memory_order_relaxed)) != 0; }

namespace {

void EndOfSpell();

void StartSpell() {
  // The real loop's timer: a test's virtual clock does not own this one.
  if (!g_spell) g_spell = qv::RealTimers().SetTimer(qv::kNoWindow, 0, 10, [](qv::WindowId, qv::TimerId) { EndOfSpell(); });
}

// Arms the bell; answers whether records wait that no poster rang for (the caller runs them).
bool ArmAndLook() {
  g_armed.store(true);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return Pending() != 0 && g_armed.exchange(false);
}

void EndOfSpell() {
  if (ArmAndLook()) {
    RunPosted();  // the spell goes on
    return;
  }
  qv::RealTimers().KillTimer(qv::kNoWindow, g_spell);
  g_spell = 0;
}

}  // namespace

void EnsureRunning() {
  if (!qv::IsMainThread()) return;
  g_main.store(pthread_self(), std::memory_order_relaxed);
  if (g_bell.load()) return;
  // Never destroyed, as the ring: posters may outlive static destruction. The spell starts
  // before the records run, so that one opening a modal loop leaves the spell's timer to run
  // the later ones inside it.
  g_bell.store(new qv::Doorbell([] {
    StartSpell();
    RunPosted();
  }));
  if (ArmAndLook()) g_bell.load()->Ring();  // records posted before the bell existed
}

int RunPosted() {
  int n = 0;
  for (;;) {
    Record rec;
    {
      std::lock_guard<std::mutex> l(g_taker);
      if (g_pending.empty()) Collect(false);
      if (g_pending.empty()) break;
      rec = g_pending.front();
      g_pending.pop_front();
    }
    if (!rec.fn) continue;  // forgotten
    rec.fn(rec.object, rec.values);
    ++n;
  }
  return n;
}

void Forget(void* object) {
  if (!object) return;
  std::lock_guard<std::mutex> l(g_taker);
  Collect(true);
  for (Record& rec : g_pending)
    if (rec.object == object) rec.fn = nullptr;
}

size_t Pending() {
  std::lock_guard<std::mutex> l(g_taker);
  Collect(false);
  return g_pending.size();
}

}  // namespace audiomail
