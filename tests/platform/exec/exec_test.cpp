// Executable memory, the trampoline and entry stubs, with machine code from GNU as (--32).
#include <gtest/gtest.h>
#include <xmmintrin.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/exec/exec.h"
#include "platform/msgbox.h"

namespace ex = qv::exec;

extern "C" uint32_t exec_probe(const void* routine, uint64_t out[8]);

namespace {

// "push ebp; mov ebp,edi; movaps xmm0,[ebp+16]; addps xmm0,[ebp+32]; movaps [ebp+48],xmm0;
//  pop ebp; ret" as `as --32` assembles it.
const unsigned char kAddRoutine[] = {0x55, 0x89, 0xfd, 0x0f, 0x28, 0x45, 0x10, 0x0f, 0x58,
                                     0x45, 0x20, 0x0f, 0x29, 0x45, 0x30, 0x5d, 0xc3};

void* Install(const unsigned char* bytes, size_t n) {
  void* code = ex::AllocCode(n);
  EXPECT_NE(code, nullptr);
  std::memcpy(code, bytes, n);
  EXPECT_TRUE(ex::ProtectExecutable(code));
  return code;
}

// Walks /proc/self/maps: true when some mapping is both writable and executable.
bool AnyWritableExecutable(std::string* which) {
  std::ifstream f("/proc/self/maps");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream is(line);
    std::string range, perms;
    is >> range >> perms;
    if (perms.size() >= 3 && perms[1] == 'w' && perms[2] == 'x') {
      *which = line;
      return true;
    }
  }
  return false;
}

}  // namespace

TEST(Exec, ArenaLiesBelow2GBAndBlocksAreAligned) {
  ASSERT_TRUE(ex::Available());
  void* d = ex::AllocData(100);
  void* d2 = ex::AllocData(3);
  void* c = ex::AllocCode(10);
  ASSERT_TRUE(d && d2 && c);
  for (void* p : {d, d2, c}) {
    EXPECT_LT(reinterpret_cast<uintptr_t>(p), uintptr_t(1) << 31);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_TRUE(ex::InArena(p));
  }
  EXPECT_EQ(ex::CodeCapacity(c), 4096u);
  EXPECT_EQ(static_cast<unsigned char*>(d)[99], 0);
  EXPECT_FALSE(ex::IsExecutable(c));
  ex::FreeData(d);
  ex::FreeData(d2);
  ex::FreeCode(c);
}

TEST(Exec, DataGrowsPastTheFirstReservationBelow2GB) {
  ASSERT_TRUE(ex::Available());
  // More than the first reservation's data range holds (at most 376 MB): further ranges.
  const size_t big = size_t(400) << 20;
  std::vector<void*> blocks;
  for (int k = 0; k < 2; ++k) {
    void* p = ex::AllocData(big);
    ASSERT_NE(p, nullptr) << k;
    const auto v = reinterpret_cast<uintptr_t>(p);
    EXPECT_LT(v + big, uintptr_t(1) << 31);
    EXPECT_TRUE(ex::InArena(p));
    EXPECT_TRUE(ex::InArena(static_cast<char*>(p) + big - 1));
    EXPECT_EQ(ex::Addr32(p), uint32_t(v));
    static_cast<char*>(p)[big - 1] = 7;  // writable to its last byte
    blocks.push_back(p);
  }
  EXPECT_FALSE(ex::InArena(reinterpret_cast<void*>(uintptr_t(1) << 31)));
  // Larger than the whole low 2 GB: refused.
  EXPECT_EQ(ex::AllocData(size_t(3) << 30), nullptr);
  for (void* p : blocks) ex::FreeData(p);
  // Freed room is handed out again.
  void* again = ex::AllocData(big);
  EXPECT_NE(again, nullptr);
  ex::FreeData(again);
}

TEST(Exec, FixedDataKeepsItsOffsetAndIsNeverHandedOut) {
  ASSERT_TRUE(ex::Available());
  auto* a = static_cast<uint8_t*>(ex::FixedData(0x1000, 64));
  auto* b = static_cast<uint8_t*>(ex::FixedData(0x2000, 16));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b - a, 0x1000);
  EXPECT_TRUE(ex::InArena(a));
  a[63] = 5;  // writable
  EXPECT_EQ(ex::FixedData(0x1000, 64), a);
  EXPECT_EQ(ex::FixedData(ex::kFixedDataSize - 8, 16), nullptr);  // past the region
  EXPECT_EQ(ex::FixedData(0, 0), nullptr);
  // The region's addresses differ from the preferred ones only by where the arena lies.
  EXPECT_EQ(ex::PreferredFixedAddress(0x2000) - ex::PreferredFixedAddress(0x1000), 0x1000u);
  uintptr_t region = reinterpret_cast<uintptr_t>(a) - 0x1000;
  for (int i = 0; i < 64; ++i) {
    auto p = reinterpret_cast<uintptr_t>(ex::AllocData(4096));
    ASSERT_NE(p, 0u);
    EXPECT_TRUE(p + 4096 <= region || p >= region + ex::kFixedDataSize);
  }
}

TEST(Exec, AddRoutineFromGnuAsLeavesFourSums) {
  void* code = Install(kAddRoutine, sizeof kAddRoutine);
  float* data = static_cast<float*>(ex::AllocData(64));
  for (int i = 0; i < 4; ++i) {
    data[4 + i] = 1.5f + i;
    data[8 + i] = 10.0f * (i + 1);
  }
  ex::Call(code, data, 0);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(data[12 + i], 1.5f + i + 10.0f * (i + 1));
  ex::FreeData(data);
  ex::FreeCode(code);
}

TEST(Exec, ClobberedRegistersAreRestoredAndCounterArrives) {
  // mov ebx,1; mov esi,2; mov edi,3; mov ebp,4; mov eax,ecx; ret  (as --32)
  const unsigned char clobber[] = {0xbb, 1, 0, 0, 0, 0xbe, 2, 0, 0, 0, 0xbf, 3, 0, 0, 0,
                                   0xbd, 4, 0, 0, 0, 0x89, 0xc8, 0xc3};
  void* code = Install(clobber, sizeof clobber);
  uint64_t out[8];
  uint32_t result = exec_probe(code, out);
  EXPECT_EQ(out[0], 0x1111222233334444u);  // rbx
  EXPECT_EQ(out[1], 0x5555666677778888u);  // rbp
  EXPECT_EQ(out[2], 0x1000u);              // rsi
  EXPECT_EQ(out[3], reinterpret_cast<uint64_t>(code));  // rdi
  EXPECT_EQ(out[4], 0x1212121212121212u);
  EXPECT_EQ(out[5], 0x1313131313131313u);
  EXPECT_EQ(out[6], 0x1414141414141414u);
  EXPECT_EQ(out[7], 0x1515151515151515u);
  EXPECT_EQ(result, 777u);  // the routine copied ecx into eax
  EXPECT_EQ(ex::Call(code, nullptr, 31337), 31337u);
  ex::FreeCode(code);
}

TEST(Exec, ControlWordIs027FInsideAndRestoredAfter) {
  // sub esp,4 (64-bit: rsp); fnstcw [esp]; movzx eax,word [esp]; add esp,4; ret
  const unsigned char cw[] = {0x48, 0x83, 0xec, 0x08, 0xd9, 0x3c, 0x24, 0x0f, 0xb7, 0x04, 0x24,
                              0x48, 0x83, 0xc4, 0x08, 0xc3};
  void* code = Install(cw, sizeof cw);
  unsigned short before, after;
  asm volatile("fnstcw %0" : "=m"(before));
  EXPECT_EQ(ex::Call(code, nullptr, 0), 0x027Fu);
  asm volatile("fnstcw %0" : "=m"(after));
  EXPECT_EQ(before, after);
  ex::FreeCode(code);
}

TEST(Exec, WritingAnExecutablePageFaults) {
  void* code = Install(kAddRoutine, sizeof kAddRoutine);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGSEGV, SIG_DFL);
    static_cast<volatile unsigned char*>(code)[0] = 0x90;
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  }
  // Switching back to writable lets it be rewritten, and it no longer runs.
  EXPECT_TRUE(ex::ProtectWritable(code));
  static_cast<unsigned char*>(code)[0] = 0xC3;
  EXPECT_FALSE(ex::IsExecutable(code));
  ex::FreeCode(code);
}

TEST(Exec, NoPageIsWritableAndExecutable) {
  void* a = Install(kAddRoutine, sizeof kAddRoutine);
  void* b = ex::AllocCode(8192);
  ex::AllocData(1 << 20);
  std::string which;
  EXPECT_FALSE(AnyWritableExecutable(&which)) << which;
  ex::ProtectWritable(a);
  ex::ProtectExecutable(b);
  EXPECT_FALSE(AnyWritableExecutable(&which)) << which;
  ex::FreeCode(a);
  ex::FreeCode(b);
}

namespace {
struct Target {
  int calls = 0;
  uint32_t b = 0, c = 0, d = 0;
};
uint32_t EntryTarget(void* obj, uint32_t b, uint32_t c, uint32_t d) {
  auto* t = static_cast<Target*>(obj);
  if (!t) return 0xDEAD;
  ++t->calls;
  t->b = b;
  t->c = c;
  t->d = d;
  // Clobber what SysV lets us: the stub must keep these for the generated caller.
  asm volatile("xorps %%xmm1,%%xmm1\n\tmov $99,%%esi\n\tmov $98,%%edx" ::: "xmm1", "esi", "edx");
  return 4242;
}
}  // namespace

TEST(Exec, GeneratedCallThroughEntryStubReachesObject) {
  Target t;
  uint32_t h = ex::RegisterHandle(&t);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(ex::LookupHandle(h), &t);
  uint32_t stub = ex::CreateEntryStub(&EntryTarget, h);
  ASSERT_NE(stub, 0u);
  // push ebx; mov ebx,5; mov ecx,6; mov edx,7; mov esi,8; push esi(odd stack);
  // mov eax,stub; call eax; pop esi; add eax,esi; add eax,edx; (keep: esi 8, edx 7)
  // pop ebx; ret      -> eax = 4242 + 8 + 7
  std::vector<unsigned char> code = {0x53, 0xbb, 5, 0, 0, 0, 0xb9, 6, 0, 0, 0, 0xba, 7, 0, 0, 0,
                                     0xbe, 8, 0, 0, 0, 0x56, 0xb8};
  for (int i = 0; i < 4; ++i) code.push_back((stub >> (8 * i)) & 0xFF);
  for (unsigned char b : {0xff, 0xd0, 0x5e, 0x01, 0xf0, 0x01, 0xd0, 0x5b, 0xc3}) code.push_back(b);
  void* routine = Install(code.data(), code.size());
  EXPECT_EQ(ex::Call(routine, nullptr, 0), 4242u + 8 + 7);
  EXPECT_EQ(t.calls, 1);
  EXPECT_EQ(t.b, 5u);
  EXPECT_EQ(t.c, 6u);
  EXPECT_EQ(t.d, 7u);
  // A released handle no longer resolves; the function sees no object.
  ex::ReleaseHandle(h);
  EXPECT_EQ(ex::LookupHandle(h), nullptr);
  EXPECT_EQ(ex::Call(routine, nullptr, 0), 0xDEADu + 8 + 7);
  EXPECT_EQ(t.calls, 1);
  ex::FreeCode(routine);
}

namespace {

constexpr uint32_t kFlushBits = 0x8040;      // MXCSR flush-to-zero | denormals-are-zero
constexpr uint32_t kControlMask = 0xFFC0;    // MXCSR without its sticky exception flags

// sub rsp,8; stmxcsr [rsp]; mov eax,[rsp]; add rsp,8; ret
const unsigned char kReadMxcsr[] = {0x48, 0x83, 0xec, 0x08, 0x0f, 0xae, 0x1c, 0x24,
                                    0x8b, 0x04, 0x24, 0x48, 0x83, 0xc4, 0x08, 0xc3};

// Sets MXCSR for its lifetime and puts back what it found.
struct CsrScope {
  explicit CsrScope(uint32_t csr) : saved(_mm_getcsr()) { _mm_setcsr(csr); }
  ~CsrScope() { _mm_setcsr(saved); }
  uint32_t saved;
};

float TinyProduct(float a, float b) {
  volatile float x = a, y = b;
  return x * y;
}

uint32_t g_csrInStub = 0;
uint32_t ReadCsrEntry(void*, uint32_t, uint32_t, uint32_t) {
  g_csrInStub = _mm_getcsr();
  return 0;
}

}  // namespace

// Generated code runs with flush-to-zero and denormals-are-zero whatever its caller has set;
// the caller finds its own control bits again afterwards (rounding and masks untouched).
TEST(Exec, GeneratedCodeFlushesDenormalsAndTheCallerKeepsItsMxcsr) {
  void* read = Install(kReadMxcsr, sizeof kReadMxcsr);
  for (uint32_t caller : {0x1F80u, 0x1F80u | kFlushBits, 0x3F80u, 0x1F80u | 0x8000u, 0x7F80u}) {
    CsrScope scope(caller);
    const uint32_t inside = ex::Call(read, nullptr, 0);
    const uint32_t after = _mm_getcsr();
    EXPECT_EQ(inside & kControlMask, (caller | kFlushBits) & kControlMask) << std::hex << caller;
    EXPECT_EQ(after & kControlMask, caller & kControlMask) << std::hex << caller;
  }
  ex::FreeCode(read);

  // "push ebp; mov ebp,edi; movaps xmm0,[ebp+16]; mulps xmm0,[ebp+32]; movaps [ebp+48],xmm0;
  //  pop ebp; ret": a product below the normal range comes out 0, a denormal operand counts as 0.
  unsigned char mul[sizeof kAddRoutine];
  std::memcpy(mul, kAddRoutine, sizeof mul);
  mul[8] = 0x59;  // addps -> mulps
  void* code = Install(mul, sizeof mul);
  float* data = static_cast<float*>(ex::AllocData(64));
  const float a[4] = {1e-30f, 1e-40f, 1e-20f, 2.0f}, b[4] = {1e-10f, 1e30f, 1e-20f, 3.0f};
  std::memcpy(data + 4, a, sizeof a);
  std::memcpy(data + 8, b, sizeof b);
  ex::Call(code, data, 0);
  EXPECT_EQ(data[12], 0.0f);  // 1e-40 flushed
  EXPECT_EQ(data[13], 0.0f);  // 1e-40 read as 0
  EXPECT_EQ(data[14], 0.0f);  // 1e-40 flushed
  EXPECT_EQ(data[15], 6.0f);
  // The caller's own arithmetic still keeps denormals.
  EXPECT_NE(TinyProduct(a[0], b[0]), 0.0f);
  EXPECT_NE(TinyProduct(a[1], b[1]), 0.0f);
  ex::FreeData(data);
  ex::FreeCode(code);
}

// C++ that generated code calls through an entry stub sees the flush bits of Call's caller (or
// of the code that opened a FlushDenormalsScope); the generated code has its own again when the
// stub returns, and the caller its own after the Call or the scope.
TEST(Exec, EntryStubGivesCxxTheCallersMxcsr) {
  uint32_t stub = ex::CreateEntryStub(&ReadCsrEntry, 0);
  ASSERT_NE(stub, 0u);
  // push rbx; mov eax,stub; call rax; sub rsp,8; stmxcsr [rsp]; mov eax,[rsp]; add rsp,8;
  // pop rbx; ret
  std::vector<unsigned char> code = {0x53, 0xb8};
  for (int i = 0; i < 4; ++i) code.push_back((stub >> (8 * i)) & 0xFF);
  code.insert(code.end(), {0xff, 0xd0});
  code.insert(code.end(), kReadMxcsr, kReadMxcsr + 11);
  code.insert(code.end(), {0x48, 0x83, 0xc4, 0x08, 0x5b, 0xc3});
  void* routine = Install(code.data(), code.size());
  // Each Call on its own, and a loop of Calls inside a FlushDenormalsScope (nested too).
  for (int scoped = 0; scoped < 3; ++scoped)
    for (uint32_t caller : {0x1F80u, 0x1F80u | kFlushBits, 0x3F80u | 0x0040u}) {
      CsrScope scope(caller);
      {
        std::optional<ex::FlushDenormalsScope> outer, inner;
        if (scoped > 0) outer.emplace();
        if (scoped > 1) inner.emplace();
        for (int i = 0; i < 3; ++i) {
          g_csrInStub = 0;
          const uint32_t back = ex::Call(routine, nullptr, 0);
          EXPECT_EQ(g_csrInStub & kControlMask, caller & kControlMask) << std::hex << caller << " " << scoped;
          EXPECT_EQ(back & kFlushBits, kFlushBits) << std::hex << caller << " " << scoped;
        }
      }
      EXPECT_EQ(_mm_getcsr() & kControlMask, caller & kControlMask) << std::hex << caller << " " << scoped;
    }
  ex::FreeCode(routine);
}

namespace {
size_t Pages(size_t n) { return (n + 4095) / 4096 * 4096; }
}  // namespace

// Frees on the thread of a HeldFrees scope wait for its outermost end, for blocks older than the
// scope; other threads' frees and blocks made inside the scope go at once.
TEST(Exec, HeldFreesWaitForTheOutermostScope) {
  const size_t data0 = ex::DataBytesInUse(), code0 = ex::CodeBytesInUse();
  void* d = ex::AllocData(4000);
  void* c = ex::AllocCode(100);
  void* other = ex::AllocData(64);
  ASSERT_TRUE(d && c && other);
  {
    ex::HeldFrees outer;
    {
      ex::HeldFrees inner;
      ex::FreeData(d);
      ex::FreeCode(c);
    }
    EXPECT_EQ(ex::HeldFreeCount(), 2u);
    EXPECT_EQ(ex::DataBytesInUse(), data0 + 4000 + 64);
    EXPECT_EQ(ex::CodeBytesInUse(), code0 + Pages(100));
    // Blocks made inside the scope go back at once: nothing that ran before could read them.
    void* fresh = ex::AllocCode(100000);
    void* freshData = ex::AllocData(4096);
    ASSERT_TRUE(fresh && freshData);
    ex::FreeCode(fresh);
    ex::FreeData(freshData);
    EXPECT_EQ(ex::HeldFreeCount(), 2u);
    EXPECT_EQ(ex::DataBytesInUse(), data0 + 4000 + 64);
    EXPECT_EQ(ex::CodeBytesInUse(), code0 + Pages(100));
    std::thread([other] { ex::FreeData(other); }).join();
    EXPECT_EQ(ex::DataBytesInUse(), data0 + 4000);
  }
  EXPECT_EQ(ex::HeldFreeCount(), 0u);
  EXPECT_EQ(ex::DataBytesInUse(), data0);
  EXPECT_EQ(ex::CodeBytesInUse(), code0);
}
