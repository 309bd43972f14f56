// Executable memory for generated code and calling it.
//
// Generated code is 32-bit-style machine code run in 64-bit mode: every address it uses
// (code, sound-process data blocks, wave tables, constants, entry stubs) must fit in 32 bits,
// so all of it lives in one arena reserved below 2 GB. Pages are writable or executable,
// never both: code is written while its block is writable, then switched to read+execute;
// rewriting switches it back. Data blocks are never executable.
//
// If the arena cannot be reserved, one message box says so, every allocation answers null
// and no generated code runs.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qv::exec {

// True when the arena is reserved (reserves it on first call; shows the failure message once).
bool Available();

// Data memory: zero-filled, 16-byte aligned, readable and writable, below 2 GB.
// Null when the arena is unavailable or full. FreeData(nullptr) does nothing.
void* AllocData(size_t size);
void FreeData(void* p);

// Fixed data: the first kFixedDataSize bytes of the data range are not handed out by
// AllocData; a block placed there by its offset keeps that offset in every run, and when the
// arena lies at its preferred place (the usual case) the same address, PreferredFixedAddress.
// FixedData commits the pages (zero-filled at first use) and answers the block, or null when
// the arena is unavailable or the block does not lie in the region.
constexpr size_t kFixedDataSize = size_t(8) << 20;
void* FixedData(size_t offset, size_t size);
uint32_t PreferredFixedAddress(size_t offset);

// While one of these lives, FreeData and FreeCode on the thread that made it only note a block
// allocated before the outermost one began; that one frees them when it ends (on that thread).
// Blocks allocated since are freed at once. A build that replaces routines another thread
// still runs keeps the memory they read until they are off it.
class HeldFrees {
 public:
  HeldFrees();
  ~HeldFrees();
  HeldFrees(const HeldFrees&) = delete;
  HeldFrees& operator=(const HeldFrees&) = delete;
};
// Blocks held on the calling thread now (for tests).
size_t HeldFreeCount();
// True when freeing the block at p on the calling thread now would be held (a HeldFrees scope
// lives and the block is older than its outermost one).
bool FreeWouldBeHeld(const void* p);

// Code memory: whole pages of its own, zero-filled, writable (not executable) when allocated.
// Null when the arena is unavailable or full.
void* AllocCode(size_t size);
void FreeCode(void* p);
// Bytes of the code range held by live code blocks (whole pages), and of the data range held
// by live data blocks (fixed data not counted).
size_t CodeBytesInUse();
size_t DataBytesInUse();
// Usable size of a code block (its size rounded up to whole pages); 0 for unknown pointers.
size_t CodeCapacity(const void* p);
// Bytes from p to the end of the code block that contains p; 0 when p lies in none.
size_t CodeBlockRoom(const void* p);
// Switch a whole code block to read+execute, or back to read+write.
bool ProtectExecutable(void* code);
bool ProtectWritable(void* code);
bool IsExecutable(const void* code);

// True when p lies in the arena; Addr32 gives its 32-bit address (0 for null).
bool InArena(const void* p);
uint32_t Addr32(const void* p);
inline void* FromAddr32(uint32_t a) { return reinterpret_cast<void*>(static_cast<uintptr_t>(a)); }

// Runs a routine of generated code: enters it with edi = data block and ecx = counter, the
// x87 control word set to 0x027F and MXCSR's flush-to-zero and denormals-are-zero set for the
// call (the caller's two bits come back after it); rbx, rbp, rsi, rdi and r12-r15 are restored.
// Answers eax as the routine left it. Does nothing (answers 0) unless the routine lies in the
// arena's code range; a block that is writable at the moment (being rewritten) faults rather
// than run, so callers serialise rebuilds and runs (the engine lock).
uint32_t Call(const void* routine, const void* dataBlock, uint32_t counter);

// A loop of Calls (one a sample) pays for the two MXCSR switches of each Call: while one of
// these lives on the thread, the thread runs with flush-to-zero and denormals-are-zero and
// Call enters generated code without switching. Only around loops whose own code between the
// Calls is the engine's (no plug-in's or library's arithmetic); entry stubs still give C++ the
// bits found when the outermost one began, and its end puts them back.
class FlushDenormalsScope {
 public:
  FlushDenormalsScope();
  ~FlushDenormalsScope();
  FlushDenormalsScope(const FlushDenormalsScope&) = delete;
  FlushDenormalsScope& operator=(const FlushDenormalsScope&) = delete;

 private:
  uint32_t m_found = 0, m_outer = 0;
};

// Handles: 32-bit values that stand for objects in generated code (never truncated pointers).
uint32_t RegisterHandle(void* object);  // 0 when the table is full
void ReleaseHandle(uint32_t handle);
void* LookupHandle(uint32_t handle);    // null for released or unknown handles

// Entry stubs: generated code calls C++ with "mov eax,stub; call eax". The stub realigns the
// stack, keeps every register SysV lets the callee clobber (eax excepted: it carries the
// result), sets the standard x87 control word and the flush bits of Call's caller for the
// C++ side and calls
//   fn(object of the handle, ebx, ecx, edx)
// answering its result in eax. A handle that no longer resolves calls fn with null object.
using EntryFn = uint32_t (*)(void* object, uint32_t ebx, uint32_t ecx, uint32_t edx);
uint32_t CreateEntryStub(EntryFn fn, uint32_t handle);  // stub address, 0 on failure

// Reservation statistics and a test hook that makes the first reservation fail.
size_t ArenaSize();
void FailReservationForTest();

}  // namespace qv::exec
