// The low arena: one reservation below 2 GB, split into a code range (whole pages per block,
// switched between read+write and read+execute) and a data range (16-byte blocks on pages
// that are never executable). Pages are committed when a block first needs them. When the
// data range is full, the data side grows into further reservations below 2 GB (the place
// of the first reservation, its code range and its fixed data do not change).
#include "platform/exec/exec.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/exec/csr.h"
#include "platform/msgbox.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

extern "C" uint32_t qv_exec_call(const void* routine, uint32_t dataBlock, uint32_t counter);

namespace qv::exec {
namespace {

constexpr uintptr_t kLimit = uintptr_t(1) << 31;  // everything must lie below 2 GB

// First-fit allocator over one address range, with coalescing of freed ranges.
class RangeHeap {
 public:
  void Init(uintptr_t base, size_t size) { free_[base] = size; }
  uintptr_t Alloc(size_t size, size_t align) {
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      uintptr_t start = (it->first + align - 1) & ~(uintptr_t(align) - 1);
      uintptr_t end = it->first + it->second;
      if (start + size > end) continue;
      uintptr_t fbase = it->first;
      free_.erase(it);
      if (start > fbase) free_[fbase] = start - fbase;
      if (start + size < end) free_[start + size] = end - (start + size);
      used_[start] = size;
      inUse_ += size;
      return start;
    }
    return 0;
  }
  size_t SizeOf(uintptr_t p) const {
    auto it = used_.find(p);
    return it == used_.end() ? 0 : it->second;
  }
  // Block containing p (start, size) or {0,0}.
  std::pair<uintptr_t, size_t> Containing(uintptr_t p) const {
    auto it = used_.upper_bound(p);
    if (it == used_.begin()) return {0, 0};
    --it;
    if (p >= it->first && p < it->first + it->second) return *it;
    return {0, 0};
  }
  size_t Free(uintptr_t p) {
    auto it = used_.find(p);
    if (it == used_.end()) return 0;
    size_t size = it->second;
    used_.erase(it);
    inUse_ -= size;
    auto next = free_.lower_bound(p);
    uintptr_t start = p, end = p + size;
    if (next != free_.end() && next->first == end) {
      end += next->second;
      next = free_.erase(next);
    }
    if (next != free_.begin()) {
      auto prev = std::prev(next);
      if (prev->first + prev->second == start) {
        start = prev->first;
        free_.erase(prev);
      }
    }
    free_[start] = end - start;
    return size;
  }
  size_t InUse() const { return inUse_; }

 private:
  size_t inUse_ = 0;
  std::map<uintptr_t, size_t> free_;
  std::map<uintptr_t, size_t> used_;
};

struct Arena {
  std::mutex mu;
  bool tried = false;
  bool ok = false;
  bool failForTest = false;
  uintptr_t base = 0, size = 0;
  uintptr_t codeBase = 0, codeEnd = 0, dataBase = 0, dataEnd = 0;
  RangeHeap code, data;
  std::map<uintptr_t, bool> executable;  // code block -> executable now
  std::map<uintptr_t, uint64_t> born;     // block -> serial of its allocation
  std::atomic<uint64_t> serial{0};
  size_t page = 4096;
};

Arena& A() {
  static Arena* a = new Arena;  // lives for the whole process: generated code may run at exit
  return *a;
}

std::atomic<uintptr_t> g_codeBase{0}, g_codeEnd{0}, g_base{0}, g_end{0};

// Further data ranges, appended under the arena's mutex and read without it (InArena).
constexpr int kMaxExtraRanges = 16;
std::atomic<uintptr_t> g_extraBase[kMaxExtraRanges], g_extraEnd[kMaxExtraRanges];
std::atomic<int> g_extraCount{0};

bool TryReserve(Arena& a, void* hint, size_t size, int extra) {
  void* p = mmap(hint, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | extra, -1, 0);
  if (p == MAP_FAILED) return false;
  uintptr_t b = reinterpret_cast<uintptr_t>(p);
  if (b == 0 || b + size > kLimit || (hint && (extra & MAP_FIXED_NOREPLACE) && p != hint)) {
    munmap(p, size);
    return false;
  }
  a.base = b;
  a.size = size;
  return true;
}

// The preferred place and size of the arena (tried first); the code range takes its first quarter.
constexpr uintptr_t kPreferredBase = 0x40000000;
constexpr size_t kPreferredSize = size_t(512) << 20;

bool Reserve(Arena& a) {
  if (a.failForTest) return false;
  static const uintptr_t hints[] = {kPreferredBase, 0x20000000, 0x10000000, 0x50000000, 0x60000000, 0x08000000};
  static const size_t sizes[] = {kPreferredSize, size_t(256) << 20, size_t(64) << 20};
  for (size_t s : sizes) {
    for (uintptr_t h : hints)
      if (h + s <= kLimit && TryReserve(a, reinterpret_cast<void*>(h), s, MAP_FIXED_NOREPLACE)) return true;
#ifdef MAP_32BIT
    if (TryReserve(a, nullptr, s, MAP_32BIT)) return true;
#endif
  }
  return false;
}

// Reserves on first use; called with the mutex held.
bool EnsureLocked(Arena& a) {
  if (a.tried) return a.ok;
  a.tried = true;
  long ps = sysconf(_SC_PAGESIZE);
  if (ps > 0) a.page = size_t(ps);
  a.ok = Reserve(a);
  if (!a.ok) {
    qv::PostMessageBox(
        "Memory for generated code could not be reserved below 2 GB.\n"
        "Audio streams and compiled code will not run in this session.",
        "Quorvane", qv::MB_OK | qv::MB_ICONERROR);
    return false;
  }
  size_t codeSize = a.size / 4;
  a.codeBase = a.base;
  a.codeEnd = a.base + codeSize;
  a.dataBase = a.codeEnd;
  a.dataEnd = a.base + a.size;
  a.code.Init(a.codeBase, codeSize);
  a.data.Init(a.dataBase + kFixedDataSize, a.dataEnd - a.dataBase - kFixedDataSize);
  g_codeBase = a.codeBase;
  g_codeEnd = a.codeEnd;
  g_base = a.base;
  g_end = a.base + a.size;
  return true;
}

size_t RoundUp(size_t v, size_t to) { return (v + to - 1) / to * to; }

}  // namespace

bool Available() {
  Arena& a = A();
  std::lock_guard<std::mutex> l(a.mu);
  return EnsureLocked(a);
}

void FailReservationForTest() {
  Arena& a = A();
  std::lock_guard<std::mutex> l(a.mu);
  if (!a.tried) a.failForTest = true;
}

size_t ArenaSize() {
  Arena& a = A();
  std::lock_guard<std::mutex> l(a.mu);
  return a.ok ? a.size : 0;
}

// Reserves one more data range of at least `size` bytes below 2 GB (mutex held).
static bool GrowData(Arena& a, size_t size) {
  const int n = g_extraCount.load();
  if (n >= kMaxExtraRanges || size > kLimit) return false;
  const size_t want = RoundUp(std::max(size, size_t(128) << 20), size_t(64) << 20);
  void* p = MAP_FAILED;
#ifdef MAP_32BIT
  p = mmap(nullptr, want, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
#endif
  uintptr_t b = p == MAP_FAILED ? 0 : reinterpret_cast<uintptr_t>(p);
  if (b && b + want > kLimit) {
    munmap(p, want);
    b = 0;
  }
  // Else the first free place on a 64 MB grid below 2 GB.
  for (uintptr_t h = uintptr_t(64) << 20; !b && h + want <= kLimit; h += uintptr_t(64) << 20) {
    void* q = mmap(reinterpret_cast<void*>(h), want, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (q == MAP_FAILED) continue;
    if (q != reinterpret_cast<void*>(h)) {
      munmap(q, want);
      continue;
    }
    b = h;
  }
  if (!b) return false;
  a.data.Init(b, want);
  g_extraBase[n] = b;
  g_extraEnd[n] = b + want;
  g_extraCount = n + 1;
  return true;
}

void* AllocData(size_t size) {
  Arena& a = A();
  std::lock_guard<std::mutex> l(a.mu);
  if (!EnsureLocked(a)) return nullptr;
  if (size > kLimit) return nullptr;
  size = RoundUp(size ? size : 1, 16);
  uintptr_t p = a.data.Alloc(size, 16);
  if (!p && GrowData(a, size)) p = a.data.Alloc(size, 16);
  if (!p) return nullptr;
  uintptr_t pstart = p & ~(uintptr_t(a.page) - 1);
  uintptr_t pend = RoundUp(p + size, a.page);
  if (mprotect(reinterpret_cast<void*>(pstart), pend - pstart, PROT_READ | PROT_WRITE) != 0) {
    a.data.Free(p);
    return nullptr;
  }
  std::memset(reinterpret_cast<void*>(p), 0, size);
  a.born[p] = ++a.serial;
  return reinterpret_cast<void*>(p);
}

void* FixedData(size_t offset, size_t size) {
  Arena& a = A();
  std::lock_guard<std::mutex> l(a.mu);
  if (!EnsureLocked(a) || size == 0 || offset > kFixedDataSize || size > kFixedDataSize - offset) return nullptr;
  uintptr_t p = a.dataBase + offset;
  uintptr_t pstart = p & ~(uintptr_t(a.page) - 1);
  uintptr_t pend = RoundUp(p + size, a.page);
  if (mprotect(reinterpret_cast<void*>(pstart), pend - pstart, PROT_READ | PROT_WRITE) != 0) return nullptr;
  return reinterpret_cast<void*>(p);
}

uint32_t PreferredFixedAddress(size_t offset) {
  return static_cast<uint32_t>(kPreferredBase + kPreferredSize / 4 + offset);
}

namespace {
// The blocks a HeldFrees scope of this thread keeps (true: code), and the allocation serial
// when its outermost scope began: blocks allocated since are freed at once (no routine that
// ran before the scope can read them). Plain values: a thread that never opens a scope
// constructs nothing here.
thread_local int t_holdDepth = 0;
thread_local uint64_t t_holdSince = 0;
thread_local std::vector<std::pair<void*, bool>>* t_held = nullptr;

// Under the arena's mutex: true when the block is to be kept for the scope (then noted).
bool Held(Arena& a, void* p, bool code) {
  if (t_holdDepth <= 0) return false;
  auto it = a.born.find(reinterpret_cast<uintptr_t>(p));
  if (it == a.born.end() || it->second > t_holdSince) return false;
  if (!t_held) t_held = new std::vector<std::pair<void*, bool>>;
  t_held->emplace_back(p, code);
  return true;
}
}  // namespace

HeldFrees::HeldFrees() {
  if (t_holdDepth++ == 0) t_holdSince = A().serial.load();
}

HeldFrees::~HeldFrees() {
  if (--t_holdDepth > 0 || !t_held) return;
  std::vector<std::pair<void*, bool>> held;
  held.swap(*t_held);
  for (const auto& [p, code] : held) code ? FreeCode(p) : FreeData(p);
}

size_t HeldFreeCount() { return t_held ? t_held->size() : 0; }

bool FreeWouldBeHeld(const void* p) {
  if (t_holdDepth <= 0 || !p) return false;
  Arena& a = A();
  std::lock_guard<std::mutex> l(a.mu);
  auto it = a.born.find(reinterpret_cast<uintptr_t>(p));
  return it != a.born.end() && it->second <= t_holdSince;
}

void FreeData(void* ptr) {
  if (!ptr) return;
  Arena& a = A();
  std::lock_guard<std::mutex> l(a.mu);
  if (Held(a, ptr, false)) return;
  a.born.erase(reinterpret_cast<uintptr_t>(ptr));
  a.data.Free(reinterpret_cast<uintptr_t>(ptr));  // pages stay committed and writable
}

void* AllocCode(size_t size) {
  Arena& a = A();
  std::lock_guard<std::mutex> l(a.mu);
  if (!EnsureLocked(a)) return nullptr;
  size = RoundUp(size ? size : 1, a.page);
  uintptr_t p = a.code.Alloc(size, a.page);
  if (!p) return nullptr;
  if (mprotect(reinterpret_cast<void*>(p), size, PROT_READ | PROT_WRITE) != 0) {
    a.code.Free(p);
    return nullptr;
  }
  // Zero-filled without writing it: the code range's pages are zero until first touched, and
  // FreeCode drops a block's pages (MADV_DONTNEED). A large block costs what its user touches.
  a.executable[p] = false;
  a.born[p] = ++a.serial;
  return reinterpret_cast<void*>(p);
}

void FreeCode(void* ptr) {
  if (!ptr) return;
  Arena& a = A();
  std::lock_guard<std::mutex> l(a.mu);
  if (Held(a, ptr, true)) return;
  a.born.erase(reinterpret_cast<uintptr_t>(ptr));
  uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
  size_t size = a.code.Free(p);
  if (!size) return;
  a.executable.erase(p);
  mprotect(ptr, size, PROT_NONE);
  madvise(ptr, size, MADV_DONTNEED);
}

size_t DataBytesInUse() {
  Arena& a = A();
  std::lock_guard<std::mutex> l(a.mu);
  return a.data.InUse();
}

size_t CodeBytesInUse() {
  Arena& a = A();
  std::lock_guard<std::mutex> l(a.mu);
  return a.code.InUse();
}

size_t CodeCapacity(const void* ptr) {
  Arena& a = A();
  std::lock_guard<std::mutex> l(a.mu);
  return a.code.SizeOf(reinterpret_cast<uintptr_t>(ptr));
}

size_t CodeBlockRoom(const void* ptr) {
  Arena& a = A();
  std::lock_guard<std::mutex> l(a.mu);
  uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
  auto blk = a.code.Containing(p);
  return blk.first ? blk.first + blk.second - p : 0;
}

static bool Protect(void* ptr, bool exec) {
  Arena& a = A();
  std::lock_guard<std::mutex> l(a.mu);
  uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
  size_t size = a.code.SizeOf(p);
  if (!size) return false;
  if (mprotect(ptr, size, exec ? (PROT_READ | PROT_EXEC) : (PROT_READ | PROT_WRITE)) != 0) return false;
  if (exec) __builtin___clear_cache(static_cast<char*>(ptr), static_cast<char*>(ptr) + size);
  a.executable[p] = exec;
  return true;
}

bool ProtectExecutable(void* code) { return Protect(code, true); }
bool ProtectWritable(void* code) { return Protect(code, false); }

bool IsExecutable(const void* code) {
  Arena& a = A();
  std::lock_guard<std::mutex> l(a.mu);
  auto blk = a.code.Containing(reinterpret_cast<uintptr_t>(code));
  if (!blk.first) return false;
  auto it = a.executable.find(blk.first);
  return it != a.executable.end() && it->second;
}

bool InArena(const void* p) {
  uintptr_t v = reinterpret_cast<uintptr_t>(p);
  if (v >= g_base.load(std::memory_order_relaxed) && v < g_end.load(std::memory_order_relaxed)) return true;
  const int n = g_extraCount.load();
  for (int i = 0; i < n; ++i)
    if (v >= g_extraBase[i].load(std::memory_order_relaxed) && v < g_extraEnd[i].load(std::memory_order_relaxed))
      return true;
  return false;
}

uint32_t Addr32(const void* p) {
  uintptr_t v = reinterpret_cast<uintptr_t>(p);
  return v < kLimit ? static_cast<uint32_t>(v) : 0;
}

uint32_t Call(const void* routine, const void* dataBlock, uint32_t counter) {
  uintptr_t r = reinterpret_cast<uintptr_t>(routine);
  // Only code of the arena runs; a block that is being rewritten is not executable and
  // faults instead of running half-written code, so callers serialise rebuilds and runs.
  if (r < g_codeBase.load(std::memory_order_relaxed) || r >= g_codeEnd.load(std::memory_order_relaxed))
    return 0;
  // Flush-to-zero and denormals-are-zero for the routine only (see csr.h); the bits found
  // here are what entry stubs give back to C++ and what the caller sees again afterwards.
  // Inside a FlushDenormalsScope they are set already.
  if (csr::t_scopeDepth > 0 && (_mm_getcsr() & csr::kFlushBits) == csr::kFlushBits)
    return qv_exec_call(routine, Addr32(dataBlock), counter);
  const uint32_t outerBits = csr::t_outerBits;
  uint32_t result;
  {
    csr::FlushScope flush(csr::kFlushBits);
    csr::t_outerBits = flush.Found();
    result = qv_exec_call(routine, Addr32(dataBlock), counter);
  }
  csr::t_outerBits = outerBits;
  return result;
}

FlushDenormalsScope::FlushDenormalsScope() {
  if (csr::t_scopeDepth++ > 0) return;
  const uint32_t now = _mm_getcsr();
  m_found = now & csr::kFlushBits;
  m_outer = csr::t_outerBits;
  csr::t_outerBits = m_found;
  if (m_found != csr::kFlushBits) _mm_setcsr(now | csr::kFlushBits);
}

FlushDenormalsScope::~FlushDenormalsScope() {
  if (--csr::t_scopeDepth > 0) return;
  const uint32_t now = _mm_getcsr();
  if ((now & csr::kFlushBits) != m_found) _mm_setcsr((now & ~csr::kFlushBits) | m_found);
  csr::t_outerBits = m_outer;
}

}  // namespace qv::exec
