// Section joining on x86-64: routine shape, a two-component section against a C++
// reference, size checks, and rebuilds while another thread keeps calling.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "compiler/code.h"
#include "compiler/comp.h"
#include "compiler/userasm.h"
#include "platform/exec/exec.h"
#include "platform/msgbox.h"

namespace {
using Bytes = std::vector<uint8_t>;
float* Lanes(CSectionRoutines& r, CCode& c, const char* name) {
  return reinterpret_cast<float*>(r.Data() + c.FindVar(name)->GetAddress());
}
}  // namespace

TEST(Comp, RoutineShape) {
  auto c = CompileAsmText("movaps xmm0,xmm1;");
  CSectionRoutines r(4096);
  ASSERT_TRUE(r.Ok());
  ASSERT_TRUE(r.Build({c.get()}));
  EXPECT_EQ(Bytes(r.SampleCode(), r.SampleCode() + 9), (Bytes{0x55, 0x8B, 0xEF, 0x0F, 0x28, 0xC1, 0x5D, 0xC3, 0}));
  EXPECT_EQ(Bytes(r.InitCode(), r.InitCode() + 6), (Bytes{0x55, 0x8B, 0xEF, 0x5D, 0xC3, 0}));
  EXPECT_TRUE(qv::exec::IsExecutable(r.SampleCode()));
  ASSERT_TRUE(r.Build({}));
  EXPECT_EQ(Bytes(r.SampleCode(), r.SampleCode() + 5), (Bytes{0x55, 0x8B, 0xEF, 0x5D, 0xC3}));
}

TEST(Comp, StageOrderAcrossComponents) {
  auto a = CompileAsmText("stage1; push eax; stage2; push ecx; stage3; push ebx; stage0; push ebp;");
  auto b = CompileAsmText("stage1; pop eax; stage2; pop ecx; stage3; pop ebx; stage0; pop ebp;");
  CSectionRoutines r(4096);
  ASSERT_TRUE(r.Build({a.get(), b.get()}));
  // stage index 2 (source stage 1) of both, then index 1 (source 2, the main code), then 3
  EXPECT_EQ(Bytes(r.SampleCode() + 3, r.SampleCode() + 9), (Bytes{0x50, 0x58, 0x51, 0x59, 0x53, 0x5B}));
  EXPECT_EQ(Bytes(r.InitCode() + 3, r.InitCode() + 5), (Bytes{0x55, 0x5D}));
}

// Every stage of two components appends its own digit to one shared value (seq = seq*10 + d),
// so the value after a run spells the order in which the stages ran.
TEST(Comp, StagesRunInSourceOrderOneMainThree) {
  auto stage = [](const char* head, const char* digit) {
    return std::string(head) + " movaps xmm0,seq; mulps xmm0,ten; addps xmm0," + digit + "; movaps seq,xmm0;";
  };
  const std::string decl = "float seq=0; float ten=10; float d1=1; float d2=2; float d3=3; float d4=4; "
                           "float d5=5; float d6=6; float d7=7; float d8=8;";
  // Component a: source stages 1, 2 (main), 3 and 0 write 1, 2, 3, 7. Component b: 4, 5, 6, 8.
  // The stages stand in the text out of order on purpose.
  auto a = CompileAsmText(decl + stage("stage3;", "d3") + stage("stage0;", "d7") + stage("stage2;", "d2") +
                          stage("stage1;", "d1"));
  auto b = CompileAsmText(decl + stage("", "d5") + stage("stage3;", "d6") + stage("stage1;", "d4") +
                          stage("stage0;", "d8"));
  ASSERT_TRUE(a && b);
  CSectionRoutines r(4096);
  ASSERT_TRUE(r.Build({a.get(), b.get()}, {{b.get(), "seq", a.get(), "seq"}}));
  float* seq = Lanes(r, *a, "seq");
  EXPECT_EQ(seq[0], 78.0f);  // the init routine: stage 0 of a, then of b
  seq[0] = seq[1] = seq[2] = seq[3] = 0;
  r.Run(0);
  // source stage 1 of the whole section, then the main code, then source stage 3
  for (int k = 0; k < 4; ++k) EXPECT_EQ(seq[k], 142536.0f) << k;
}

TEST(Comp, TwoComponentSectionMatchesReference) {
  auto a = CompileAsmText(
      "streamin in0; streamout out0; float gain=2.5; float bias=1; float runs=0;\n"
      "stage0; fld runs[0]; fld1; fadd; fstp runs[0];\n"
      "stage2; movaps xmm0,in0; mulps xmm0,gain; addps xmm0,bias; movaps out0,xmm0;");
  auto b = CompileAsmText(
      "streamin in0; streamout out0; float c=0.25; float acc=0;\n"
      "movaps xmm1,in0; mulps xmm1,in0; subps xmm1,c; movaps out0,xmm1;\n"
      "stage3; movaps xmm2,out0; addps xmm2,acc; movaps acc,xmm2;");
  ASSERT_TRUE(a && b);
  CSectionRoutines r(8192);
  ASSERT_TRUE(r.Build({a.get(), b.get()}, {{b.get(), "in0", a.get(), "out0"}}));
  EXPECT_FLOAT_EQ(Lanes(r, *a, "runs")[0], 1.0f);  // init ran once
  const float in[4] = {0.5f, -1.0f, 3.0f, 0.0f};
  std::memcpy(Lanes(r, *a, "in0"), in, 16);
  float acc[4] = {0, 0, 0, 0}, out[4];
  for (uint32_t n = 0; n < 10; ++n) {
    r.Run(n);
    for (int k = 0; k < 4; ++k) {
      float x = in[k] * 2.5f + 1.0f;
      out[k] = x * x - 0.25f;
      acc[k] += out[k];
    }
  }
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(Lanes(r, *b, "out0")[k], out[k]) << k;
    EXPECT_FLOAT_EQ(Lanes(r, *b, "acc")[k], acc[k]) << k;
  }
  ASSERT_TRUE(r.Build({a.get(), b.get()}, {{b.get(), "in0", a.get(), "out0"}}));
  EXPECT_FLOAT_EQ(Lanes(r, *a, "runs")[0], 1.0f);  // a rebuild starts from fresh data and runs init once
}

TEST(Comp, SectionThatDoesNotFitIsRefusedBeforeWriting) {
  auto big = std::make_unique<CCode>();
  big->AddSCode1(std::string(2 * 5000, '9'));  // 5000 bytes of 0x99
  CSectionRoutines r(4096);
  qv::ClearRecordedMessageBoxes();
  EXPECT_FALSE(r.Build({big.get()}));
  EXPECT_EQ(r.SampleCode()[0], 0xC3);
  EXPECT_EQ(r.SampleCode()[3], 0x00);  // nothing of the section was written
  EXPECT_EQ(r.InitCode()[0], 0xC3);
  ASSERT_EQ(qv::RecordedMessageBoxes().size(), 1u);
  EXPECT_NE(qv::RecordedMessageBoxes()[0].text.find("does not fit"), std::string::npos);
  r.Run(0);  // the stub returns at once
}

TEST(Comp, LongRoutineIsReportedOnceAndComplete) {
  auto big = std::make_unique<CCode>();
  big->AddSCode1(std::string(2 * (90001 - 5), '9'));
  CSectionRoutines r(100000);
  qv::ClearRecordedMessageBoxes();
  std::vector<const CCode*> sec{big.get()};
  uint8_t* init = nullptr;
  int32_t initSize = 0;
  AllocExecutableMemory(&init, &initSize, 4096);
  uint8_t* sample = nullptr;
  int32_t sampleSize = 0;
  AllocExecutableMemory(&sample, &sampleSize, 100000);
  EXPECT_TRUE(CComp::CompileAll(sec, {init, initSize}, {sample, sampleSize}));
  auto boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "CComp::CompileAll> error: codeInit>90000");
  EXPECT_EQ(sample[0], 0x55);
  EXPECT_EQ(sample[90000], 0xC3);
  FreeExecutableMemory(&init, &initSize);
  FreeExecutableMemory(&sample, &sampleSize);
}

TEST(Comp, AllocExecutableMemoryKeepsContents) {
  uint8_t* buf = nullptr;
  int32_t size = 0;
  AllocExecutableMemory(&buf, &size, 100);
  ASSERT_NE(buf, nullptr);
  EXPECT_LT(reinterpret_cast<uintptr_t>(buf), uintptr_t(1) << 31);
  buf[0] = 1;
  buf[99] = 2;
  AllocExecutableMemory(&buf, &size, 50);
  EXPECT_EQ(size, 50);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[60], 0);
  FreeExecutableMemory(&buf, &size);
  EXPECT_EQ(GetMaxCodeSize(), 500000);
}

TEST(Comp, RebuildWhileAnotherThreadCalls) {
  auto one = CompileAsmText("float k=1; movaps xmm0,k; movaps out0,xmm0;");
  auto two = CompileAsmText("float k=2; movaps xmm0,k; addps xmm0,k; addps xmm0,k; movaps out0,xmm0;");
  CSectionRoutines r(4096);
  ASSERT_TRUE(r.Build({one.get()}));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, calls{0};
  std::thread runner([&] {
    while (!stop.load()) {
      r.Run(0);
      std::lock_guard<std::mutex> l(r.Lock());
      float v = *reinterpret_cast<float*>(r.Data() + 32);  // out0 lane 0 of either section
      if (v != 0.0f && v != 1.0f && v != 6.0f) ++bad;
      ++calls;
    }
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int i = 0; (i < 200 || calls.load() < 200) && std::chrono::steady_clock::now() < until; ++i) {
    ASSERT_TRUE(r.Build({(i & 1) ? one.get() : two.get()}));
    std::this_thread::yield();
  }
  stop = true;
  runner.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(calls.load(), 0);
}
