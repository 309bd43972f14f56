#include "core/audiomail.h"

#include <pthread.h>

#include <atomic>
#include <deque>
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
bool g_timer = false;          // main thread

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
  return true;
}

bool OnMainThread() { return pthread_equal(pthread_self(), g_main.load(std::memory_order_relaxed)) != 0; }

void EnsureRunning() {
  if (!qv::IsMainThread()) return;
  g_main.store(pthread_self(), std::memory_order_relaxed);
  if (g_timer) return;
  g_timer = true;
  // The real loop's timer: a test's virtual clock does not own this one.
  qv::RealTimers().SetTimer(qv::kNoWindow, 0, 10, [](qv::WindowId, qv::TimerId) { RunPosted(); });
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
