// Compiler timings: building a 300-component section (measure, assemble, lay out, join), and
// a generated routine of 32 SSE operations per sample against the same operations written
// with SSE intrinsics, side by side.
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compiler/code.h"
#include "compiler/comp.h"
#include "compiler/userasm.h"
#include "platform/exec/exec.h"

namespace {
using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A typical stream component: a one-pole filter with a gain and an output clamp.
std::string ComponentText(int i) {
  // The state becomes z = 0.25 * in + 0.75 * z, and is stored before the gain and the clamp to
  // -1..1, so neither feeds back into the filter. The gain runs through 1 to 7 with the index: i =
  // 6 gives 7 and i = 7 gives 1 again.
  return "streamin in0; streamout out0; float a=0.25; float b=0.75; float g=" + std::to_string(1 + i % 7) +
         "; float lo=-1; float hi=1; float z=0;\n"
         "stage0; movaps xmm0,z; movaps z,xmm0;\n"
         "stage2; movaps xmm0,in0; mulps xmm0,a; movaps xmm1,z; mulps xmm1,b; addps xmm0,xmm1;\n"
         "movaps z,xmm0; mulps xmm0,g; maxps xmm0,lo; minps xmm0,hi; movaps out0,xmm0;\n";
}

// Keeps the fastest of 20 rounds. The two minima are taken separately, so the assembly time and
// the whole build time printed may come from different rounds.
void BenchSectionBuild() {
  CSectionRoutines r(0, 1 << 20);
  double best = 1e9, bestAsm = 1e9;
  for (int rep = 0; rep < 20; ++rep) {
    auto t0 = Clock::now();
    std::vector<std::unique_ptr<CCode>> codes;
    for (int i = 0; i < 300; ++i) codes.push_back(CompileAsmText(ComponentText(i)));
    auto t1 = Clock::now();
    std::vector<CCode*> sec;
    // These are borrowed pointers; codes owns the components and must outlive the Build call.
    for (auto& c : codes) sec.push_back(c.get());
    std::vector<CSectionRoutines::VarLink> links;
    // Chains the components, each input reading the output of the one before: 299 links for 300
    // components, with in0 of the first left unlinked.
    for (size_t i = 1; i < sec.size(); ++i) links.push_back({sec[i], "in0", sec[i - 1], "out0"});
    if (!r.Build(sec, links)) std::printf("build failed\n");
    auto t2 = Clock::now();
    // Measured from t0, so the whole build time includes the assembly time.
    best = std::min(best, Ms(t2 - t0));
    bestAsm = std::min(bestAsm, Ms(t1 - t0));
  }
  std::printf("300-component section: measure+assemble %.2f ms, whole build (with layout, join, init run) %.2f ms\n",
              bestAsm, best);
}

// 32 SSE operations per sample on four lanes.
const char* kRoutine32 =
    "float a=1.0001; float b=0.9999; float c=0.5; float s=0; float t=0;\n"
    "movaps xmm0,s; movaps xmm1,t; movaps xmm2,a; movaps xmm3,b;\n"                    // 4
    "mulps xmm0,xmm2; addps xmm0,c; mulps xmm1,xmm3; addps xmm1,c;\n"                  // 8
    "mulps xmm0,xmm3; subps xmm0,c; mulps xmm1,xmm2; subps xmm1,c;\n"                  // 12
    "movaps xmm4,xmm0; addps xmm4,xmm1; mulps xmm4,c; maxps xmm0,xmm4;\n"              // 16
    "minps xmm1,xmm4; mulps xmm0,xmm2; mulps xmm1,xmm3; addps xmm0,c;\n"               // 20
    "subps xmm1,c; movaps xmm5,xmm0; subps xmm5,xmm1; mulps xmm5,c;\n"                 // 24
    "addps xmm0,xmm5; subps xmm1,xmm5; mulps xmm0,c; mulps xmm1,c;\n"                  // 28
    "addps xmm0,a; addps xmm1,b; movaps s,xmm0; movaps t,xmm1;\n";                     // 32

// The C++ counterpart of the variables declared in kRoutine32, under the same names; s and t carry
// the state from one sample to the next.
struct Lanes {
  __m128 a, b, c, s, t;
};

// Follows kRoutine32 operation by operation, so a change to one needs the same change in the
// other. Starting from s = t = 0, one call gives about s = 1.5001 and t = 0.4999. It stays out of
// line so that each sample costs a real call, as the generated routine does.
__attribute__((noinline)) void Intrinsics32(Lanes* d) {
  __m128 x0 = d->s, x1 = d->t, x2 = d->a, x3 = d->b, c = d->c;
  x0 = _mm_mul_ps(x0, x2); x0 = _mm_add_ps(x0, c); x1 = _mm_mul_ps(x1, x3); x1 = _mm_add_ps(x1, c);
  x0 = _mm_mul_ps(x0, x3); x0 = _mm_sub_ps(x0, c); x1 = _mm_mul_ps(x1, x2); x1 = _mm_sub_ps(x1, c);
  __m128 x4 = _mm_add_ps(x0, x1); x4 = _mm_mul_ps(x4, c); x0 = _mm_max_ps(x0, x4);
  x1 = _mm_min_ps(x1, x4); x0 = _mm_mul_ps(x0, x2); x1 = _mm_mul_ps(x1, x3); x0 = _mm_add_ps(x0, c);
  x1 = _mm_sub_ps(x1, c); __m128 x5 = _mm_sub_ps(x0, x1); x5 = _mm_mul_ps(x5, c);
  x0 = _mm_add_ps(x0, x5); x1 = _mm_sub_ps(x1, x5); x0 = _mm_mul_ps(x0, c); x1 = _mm_mul_ps(x1, c);
  x0 = _mm_add_ps(x0, d->a); x1 = _mm_add_ps(x1, d->b);
  d->s = x0;
  d->t = x1;
}

void BenchRoutine() {
  auto code = CompileAsmText(kRoutine32);
  CSectionRoutines r(65536, 4096);
  r.Build({code.get()});
  auto* lanes = static_cast<Lanes*>(qv::exec::AllocData(sizeof(Lanes)));
  // The constants and the zero state must match the declarations in kRoutine32, or the two printed
  // results can't be compared.
  lanes->a = _mm_set1_ps(1.0001f);
  lanes->b = _mm_set1_ps(0.9999f);
  lanes->c = _mm_set1_ps(0.5f);
  lanes->s = lanes->t = _mm_setzero_ps();
  const int N = 5000000;
  // The pointer is volatile, so it is read again for every call and the compiler can't assume
  // which function it reaches.
  void (*volatile fn)(Lanes*) = &Intrinsics32;
  double bestGen = 1e9, bestC = 1e9;
  // The state is not reset between rounds, so both sides advance through the same 25,000,000
  // samples before their results are read.
  for (int rep = 0; rep < 5; ++rep) {
    auto t0 = Clock::now();
    const uint8_t* routine = r.SampleCode();
    uint8_t* data = r.Data();
    for (int n = 0; n < N; ++n) qv::exec::Call(routine, data, uint32_t(n));
    auto t1 = Clock::now();
    for (int n = 0; n < N; ++n) fn(lanes);
    auto t2 = Clock::now();
    bestGen = std::min(bestGen, Ms(t1 - t0));
    bestC = std::min(bestC, Ms(t2 - t1));
  }
  float s0, c0;
  // The address of s is used as an offset into the routine's data block; 4 bytes take just the
  // first lane, as _mm_store_ss does for the intrinsics.
  std::memcpy(&s0, r.Data() + code->FindVar("s")->GetAddress(), 4);
  _mm_store_ss(&c0, lanes->s);
  // Milliseconds times 1e6 are nanoseconds, so a best round of 10 ms would print as 2.0 ns/sample.
  // A ratio above 1 means the generated code is slower.
  std::printf("32 SSE ops per sample, %d samples: generated %.1f ns/sample, intrinsics %.1f ns/sample, ratio %.2f "
              "(results %g / %g)\n",
              N, bestGen * 1e6 / N, bestC * 1e6 / N, bestGen / bestC, double(s0), double(c0));
  qv::exec::FreeData(lanes);
}
}  // namespace

int main() {
  BenchSectionBuild();
  BenchRoutine();
  return 0;
}
