// Handles for objects that generated code passes around, and entry stubs through which
// generated code calls C++.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/exec/csr.h"
#include "platform/exec/exec.h"

extern "C" void qv_exec_entry_common();

namespace qv::exec {
namespace {

// Handle = generation << 16 | (slot + 1). Lookups are lock-free (audio threads call them).
constexpr uint32_t kSlots = 65535;
struct Slot {
  std::atomic<void*> object{nullptr};
  std::atomic<uint32_t> generation{1};
};
Slot* Slots() {
  static Slot* s = new Slot[kSlots];
  return s;
}
std::mutex g_handleMu;
std::vector<uint32_t> g_freeSlots;
uint32_t g_nextSlot = 0;

// Stub code pages are written once and never rewritten, so a stub that another thread is
// running never faults: every stub of a page is generated when the page is taken, and each
// stub reads its handle, function and the common tail from a slot of its own in a data page
// (RIP-relative loads). Creating a stub fills the next free slot.
std::mutex g_stubMu;
unsigned char* g_stubCode = nullptr;
uint64_t* g_stubData = nullptr;
size_t g_stubUsed = 0, g_stubCount = 0;
constexpr size_t kStubSize = 32;
constexpr size_t kSlotWords = 4;

bool NewStubPage() {
  unsigned char* code = static_cast<unsigned char*>(AllocCode(4096));
  if (!code) return false;
  size_t count = CodeCapacity(code) / kStubSize;
  uint64_t* data = static_cast<uint64_t*>(AllocData(count * kSlotWords * 8));
  if (!data) {
    FreeCode(code);
    return false;
  }
  std::memset(code, 0xCC, count * kStubSize);  // int3 padding
  for (size_t k = 0; k < count; ++k) {
    unsigned char* p = code + k * kStubSize;
    uint64_t* slot = data + k * kSlotWords;
    auto rel = [&](size_t end, const void* target) {
      int32_t r = static_cast<int32_t>(reinterpret_cast<intptr_t>(target) - reinterpret_cast<intptr_t>(p + end));
      std::memcpy(p + end - 4, &r, 4);
    };
    p[0] = 0x4C; p[1] = 0x8B; p[2] = 0x15; rel(7, slot + 0);    // mov r10,[rip+handle]
    p[7] = 0x4C; p[8] = 0x8B; p[9] = 0x1D; rel(14, slot + 1);   // mov r11,[rip+fn]
    p[14] = 0xFF; p[15] = 0x25; rel(20, slot + 2);              // jmp [rip+common]
    slot[2] = reinterpret_cast<uint64_t>(&qv_exec_entry_common);
  }
  if (!ProtectExecutable(code)) return false;
  g_stubCode = code;
  g_stubData = data;
  g_stubUsed = 0;
  g_stubCount = count;
  return true;
}

}  // namespace

uint32_t RegisterHandle(void* object) {
  if (!object) return 0;
  std::lock_guard<std::mutex> l(g_handleMu);
  uint32_t slot;
  if (!g_freeSlots.empty()) {
    slot = g_freeSlots.back();
    g_freeSlots.pop_back();
  } else if (g_nextSlot < kSlots) {
    slot = g_nextSlot++;
  } else {
    return 0;
  }
  Slot& s = Slots()[slot];
  s.object.store(object, std::memory_order_release);
  return (s.generation.load() & 0xFFFF) << 16 | (slot + 1);
}

void ReleaseHandle(uint32_t handle) {
  uint32_t slot = (handle & 0xFFFF);
  if (slot == 0 || slot > kSlots) return;
  --slot;
  std::lock_guard<std::mutex> l(g_handleMu);
  Slot& s = Slots()[slot];
  if ((s.generation.load() & 0xFFFF) != handle >> 16 || !s.object.load()) return;
  s.object.store(nullptr, std::memory_order_release);
  uint32_t g = s.generation.load() + 1;
  if ((g & 0xFFFF) == 0) g = 1;
  s.generation.store(g);
  g_freeSlots.push_back(slot);
}

void* LookupHandle(uint32_t handle) {
  uint32_t slot = (handle & 0xFFFF);
  if (slot == 0 || slot > kSlots) return nullptr;
  Slot& s = Slots()[slot - 1];
  void* o = s.object.load(std::memory_order_acquire);
  if ((s.generation.load(std::memory_order_acquire) & 0xFFFF) != handle >> 16) return nullptr;
  return o;
}

uint32_t CreateEntryStub(EntryFn fn, uint32_t handle) {
  if (!fn) return 0;
  std::lock_guard<std::mutex> l(g_stubMu);
  if ((!g_stubCode || g_stubUsed >= g_stubCount) && !NewStubPage()) return 0;
  size_t k = g_stubUsed++;
  uint64_t* slot = g_stubData + k * kSlotWords;
  slot[0] = handle;
  slot[1] = reinterpret_cast<uint64_t>(fn);
  std::atomic_thread_fence(std::memory_order_release);
  return Addr32(g_stubCode + k * kStubSize);
}

}  // namespace qv::exec

// Called by the entry stubs (trampoline.S). Exceptions must not cross generated code.
extern "C" uint32_t qv_exec_dispatch(uint32_t handle, qv::exec::EntryFn fn, uint32_t b, uint32_t c,
                                     uint32_t d) {
  // C++ runs with the caller's flush bits, generated code again with its own after it.
  qv::exec::csr::FlushScope outer(qv::exec::csr::t_outerBits);
  try {
    return fn(qv::exec::LookupHandle(handle), b, c, d);
  } catch (...) {
    return 0;
  }
}
