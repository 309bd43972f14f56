// The lane pass: which runs and pairs it rewrites, the bytes it writes (against GNU as) and,
// above all, that both forms give bit-identical results (special values in every combination
// and random inputs; bench/compiler/lanepass_check.cpp runs 10^8).
#include <gtest/gtest.h>

#include "gnu_as.h"
#include "lanepass_check.h"
#include "platform/cpu.h"

namespace {
using namespace lanecheck;

const auto Gas = GnuAsBytes;

std::string Mem(int32_t disp) { return "dword ptr [rbp+" + std::to_string(disp) + "]"; }

// The index steps of read k ("mov eax,iX[l]; and; shl; add eax,table; add eax,w[l]").
std::string IndexText(int k, uint32_t table) {
  const int l = k / 2, up = k % 2;
  return "mov eax, " + Mem((up ? kIU : kIL) + 4 * l) + "\nand eax, " + std::to_string(kMask) +
         "\nshl eax, 2\nadd eax, " + std::to_string(table) + "\nadd eax, " + Mem(kW + 4 * l) + "\n";
}

std::string LerpText() {
  std::string t;
  for (int l = 0; l < 4; ++l)
    t += "fld " + Mem(kFL + 4 * l) + "\nfld " + Mem(kFL + 4 * l) + "\nfld " + Mem(kFU + 4 * l) +
         "\n.byte 0xde,0xe9\nfld " + Mem(kR + 4 * l) + "\n.byte 0xde,0xc9\n.byte 0xde,0xc1\nfstp " +
         Mem(kOut + 4 * l) + "\n";
  return t;
}

// The jump to the slow steps when a lane of x is not finite (scratch and r11 overwritten).
std::string NotFiniteText(const std::string& x, const std::string& scratch, bool avx) {
  if (avx) return "vsubps " + scratch + ", " + x + ", " + x + "\nvptest " + scratch + ", " + scratch + "\n{disp32} jne slow\n";
  return "movaps " + scratch + ", " + x + "\nsubps " + scratch + ", " + x + "\ncmpordps " + scratch + ", " + scratch +
         "\nmovmskps r11d, " + scratch + "\ncmp r11d, 15\n{disp32} jne slow\n";
}

// The rewritten routine written out for GNU as: the run's first instruction a jump, the rest as
// before, and after "pop ebp; ret" the SSE code.
std::string RewrittenText(uint32_t table, bool avx, bool overwrite = false) {
  std::string t = "push rbp\n{load} mov ebp, edi\n{disp32} jmp stub\nnop\n";
  std::string reads;
  for (int k = 0; k < 8; ++k) {
    const int l = k / 2, up = k % 2;
    const std::string index = IndexText(k, table);
    reads += index + ".byte 0xd9,0x00\nfstp " + Mem((up ? kFU : kFL) + 4 * l) + "\n";
  }
  const std::string tail = overwrite ? "movaps xmm0, xmmword ptr [rbp+" + std::to_string(kR) +
                                           "]\n{load} mov eax, ecx\nand eax, 3\n"
                                     : "";
  t += reads.substr(reads.find('\n') + 1) + LerpText() + "back:\n" + tail + "pop rbp\nret\nstub:\n";
  const std::string restore = overwrite ? "" : IndexText(7, table);
  const std::string tb = std::to_string(table);
  // Two lanes at a time: i & M of both entries and w in r8-r10, each entry read with 32-bit
  // addressing right before its store.
  for (int p = 0; p < 2; ++p) {
    const auto pair = [&](int32_t v) { return "qword ptr [rbp+" + std::to_string(v + 8 * p) + "]\n"; };
    t += "mov r8, " + pair(kIL) + "and r8, qword ptr [rip+masks]\nmov r9, " + pair(kIU) +
         "and r9, qword ptr [rip+masks]\nmov r10, " + pair(kW);
    for (int h = 0; h < 2; ++h) {
      const int l = 2 * p + h;
      const std::string xl = "xmm" + std::to_string(8 + l), xu = "xmm" + std::to_string(12 + l);
      t += "movd " + xl + ", dword ptr [r10d+r8d*4+" + tb + "]\nmovd " + Mem(kFL + 4 * l) + ", " + xl + "\nmovd " +
           xu + ", dword ptr [r10d+r9d*4+" + tb + "]\nmovd " + Mem(kFU + 4 * l) + ", " + xu + "\n";
      if (h == 0) t += "shr r8, 32\nshr r9, 32\nshr r10, 32\n";
    }
  }
  t += "unpcklps xmm8, xmm9\nunpcklps xmm10, xmm11\nmovlhps xmm8, xmm10\n"
       "unpcklps xmm12, xmm13\nunpcklps xmm14, xmm15\nmovlhps xmm12, xmm14\n";
  const std::string r = "xmmword ptr [rbp+" + std::to_string(kR) + "]\n";
  // A lane whose fL, fU or r compares equal to 0 (a denormal does): the x87 steps.
  t += "xorps xmm13, xmm13\nmovaps xmm14, xmm8\ncmpeqps xmm14, xmm13\nmovaps xmm15, xmm12\n"
       "cmpeqps xmm15, xmm13\norps xmm14, xmm15\nmovups xmm15, " + r +
       "cmpeqps xmm15, xmm13\norps xmm14, xmm15\nmovmskps r11d, xmm14\ntest r11d, r11d\n{disp32} jne slow\n";
  if (avx)
    t += "vcvtps2pd ymm9, xmm8\nvcvtps2pd ymm11, xmm12\nvcvtps2pd ymm15, " + r +
         "vsubpd ymm12, ymm9, ymm11\nvmulpd ymm12, ymm12, ymm15\nvaddpd ymm12, ymm12, ymm9\n"
         "vcvtpd2ps xmm12, ymm12\nvzeroupper\n";
  else
    t += "cvtps2pd xmm9, xmm8\nmovhlps xmm10, xmm8\ncvtps2pd xmm10, xmm10\n"
         "cvtps2pd xmm11, xmm12\nmovhlps xmm13, xmm12\ncvtps2pd xmm13, xmm13\nmovups xmm14, " + r +
         "cvtps2pd xmm15, xmm14\nmovhlps xmm14, xmm14\ncvtps2pd xmm14, xmm14\n"
         "movaps xmm12, xmm9\nsubpd xmm12, xmm11\nmulpd xmm12, xmm15\naddpd xmm12, xmm9\ncvtpd2ps xmm12, xmm12\n"
         "movaps xmm11, xmm10\nsubpd xmm11, xmm13\nmulpd xmm11, xmm14\naddpd xmm11, xmm10\ncvtpd2ps xmm11, xmm11\n"
         "movlhps xmm12, xmm11\n";
  // A lane whose result compares equal to 0 (one flushed does): the x87 steps.
  t += "xorps xmm13, xmm13\nmovaps xmm14, xmm12\ncmpeqps xmm14, xmm13\nmovmskps r11d, xmm14\n"
       "test r11d, r11d\n{disp32} jne slow\n";
  t += NotFiniteText("xmm12", "xmm13", avx) + "movups xmmword ptr [rbp+" + std::to_string(kOut) + "], xmm12\n";
  t += restore + "{disp32} jmp back\nslow:\n";
  for (int l = 0; l < 4; ++l)
    for (int32_t v : {kFL, kFU}) t += "fld " + Mem(v + 4 * l) + "\nfstp " + Mem(v + 4 * l) + "\n";
  t += LerpText() + restore + "{disp32} jmp back\nmasks:\n";
  for (int l = 0; l < 2; ++l) t += ".long " + std::to_string(kMask) + "\n";
  return t;
}

// The interpolation's two forms: 256-bit AVX steps where the processor has them, SSE halves.
class LanePassForms : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !qv::CpuHasAvx()) GTEST_SKIP() << "no AVX";
    lanepass::SetAvx(GetParam());
  }
  void TearDown() override { lanepass::SetAvx(true); }
};

INSTANTIATE_TEST_SUITE_P(Interpolation, LanePassForms, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Avx" : "Sse"; });

TEST_P(LanePassForms, RewritesTheRunAsAJumpToItsSseCode) {
  Pair p;
  ASSERT_TRUE(p.Make());
  EXPECT_EQ(p.fastLength, p.givenLength + lanepass::StubBytes());
  EXPECT_EQ(p.fast[3], 0xE9);
  EXPECT_EQ(p.fast[8], 0x90);
  // Everything after the first instruction of the run stays as assembled.
  EXPECT_EQ(std::memcmp(p.fast + 9, p.given + 9, size_t(p.givenLength - 9)), 0);
}

TEST_P(LanePassForms, WritesWhatGnuAsMakes) {
  if (access("/usr/bin/as", X_OK) != 0) GTEST_SKIP() << "GNU as not installed";
  Pair p;
  ASSERT_TRUE(p.Make());
  const std::vector<uint8_t> gas = Gas(RewrittenText(qv::exec::Addr32(p.table), GetParam()));
  ASSERT_EQ(gas.size(), size_t(p.fastLength));
  for (int i = 0; i < p.fastLength; ++i) ASSERT_EQ(gas[size_t(i)], p.fast[i]) << "byte " << i;
  // The given form too: the run as the user-level assembler writes it is what GNU as makes.
  std::string given = "push rbp\n{load} mov ebp, edi\n";
  for (int k = 0; k < 8; ++k)
    given += IndexText(k, qv::exec::Addr32(p.table)) + ".byte 0xd9,0x00\nfstp " +
             Mem((k % 2 ? kFU : kFL) + 4 * (k / 2)) + "\n";
  const std::vector<uint8_t> g = Gas(given + LerpText() + "pop rbp\nret\n");
  ASSERT_EQ(g.size(), size_t(p.givenLength));
  EXPECT_EQ(std::memcmp(g.data(), p.given, g.size()), 0);
}

// Every combination of special values as the two table entries and the fraction.
TEST_P(LanePassForms, SpecialValuesGiveIdenticalResults) {
  Pair p;
  ASSERT_TRUE(p.Make());
  const std::vector<uint32_t>& s = SpecialBits();
  const size_t n = s.size();
  // Entry i holds s[i]; the lanes read entries (iL & mask) and (iU & mask).
  for (size_t i = 0; i < n; ++i) p.SetTable(int(i), s[i]);
  int lane = 0, failures = 0;
  for (size_t a = 0; a < n; ++a)
    for (size_t b = 0; b < n; ++b)
      for (size_t c = 0; c < n; ++c) {
        p.SetLane(kIL, lane, uint32_t(a) + (kMask + 1) * 7);  // bits above the mask are dropped
        p.SetLane(kIU, lane, uint32_t(b));
        p.SetLane(kW, lane, 0);
        p.SetLane(kR, lane, s[c]);
        if (++lane < 4) continue;
        lane = 0;
        std::string why;
        if (!p.RunBoth(&why) && ++failures < 5) ADD_FAILURE() << why;
      }
  EXPECT_EQ(failures, 0);
}

TEST_P(LanePassForms, RandomInputsGiveIdenticalResults) {
  Pair p;
  ASSERT_TRUE(p.Make());
  std::string why;
  EXPECT_EQ(RandomTrials(p, 200000, 38, &why), 0u) << why;
}

// Code after the run that writes eax and the flags before reading them: the SSE code leaves
// out the last read's index steps; the results stay identical.
TEST_P(LanePassForms, SkipsTheIndexStepsWhereEaxIsWrittenNext) {
  Pair p;
  ASSERT_TRUE(p.Make(false, true));
  std::string why;
  EXPECT_EQ(RandomTrials(p, 100000, 39, &why), 0u) << why;
  if (access("/usr/bin/as", X_OK) != 0) return;
  const std::vector<uint8_t> gas = Gas(RewrittenText(qv::exec::Addr32(p.table), GetParam(), true));
  ASSERT_EQ(gas.size(), size_t(p.fastLength));
  for (int i = 0; i < p.fastLength; ++i) ASSERT_EQ(gas[size_t(i)], p.fast[i]) << "byte " << i;
}

TEST(LanePass, LookupRunGivesIdenticalResults) {
  Pair p;
  ASSERT_TRUE(p.Make(true));
  EXPECT_EQ(p.fastLength, p.givenLength + lanepass::LookupStubBytes());
  std::string why;
  EXPECT_EQ(RandomLookupTrials(p, 200000, 38, &why), 0u) << why;
  // Every special value in every lane position.
  for (int i = 0; i < kTableFloats; ++i) p.SetTable(i, uint32_t(0x3F000000 + i));
  for (uint32_t bits : SpecialBits()) {
    for (int l = 0; l < 4; ++l) p.SetLane(kIL, l, l == 2 ? bits : 0x44800000);  // 1024.0
    EXPECT_TRUE(p.RunBoth(&why)) << why;
  }
  if (access("/usr/bin/as", X_OK) != 0) return;
  const std::string table = std::to_string(qv::exec::Addr32(p.table));
  std::string t = "push rbp\n{load} mov ebp, edi\n{disp32} jmp stub\nnop\n";
  std::string body, stub;
  for (int l = 0; l < 4; ++l) {
    const std::string e = Mem(kIL + 4 * l), x = "xmm" + std::to_string(8 + l);
    const std::string mask = "and eax, " + std::to_string(kMask) + "\n";
    body += "fld " + e + "\nfistp " + e + "\nmov eax, " + e + "\n" + mask + "shl eax, 2\nadd eax, " + table +
            "\n.byte 0xd9,0x00\nfstp " + e + "\n";
    stub += "cvtss2si eax, " + e + "\nmov " + e + ", eax\n" + mask + "movd " + x + ", dword ptr [rax*4+" + table +
            "]\nmovd " + e + ", " + x + "\n";
  }
  const std::string restore = "shl eax, 2\nadd eax, " + table + "\n{disp32} jmp back\n";
  t += body.substr(body.find('\n') + 1) + "back:\npop rbp\nret\nstub:\n" + stub +
       "unpcklps xmm8, xmm9\nunpcklps xmm10, xmm11\nmovlhps xmm8, xmm10\n" +
       NotFiniteText("xmm8", "xmm9", lanepass::Avx()) + "movups xmmword ptr [rbp+" + std::to_string(kIL) +
       "], xmm8\n" + restore + "slow:\n";
  for (int l = 0; l < 4; ++l) t += "fld " + Mem(kIL + 4 * l) + "\nfstp " + Mem(kIL + 4 * l) + "\n";
  t += restore;
  const std::vector<uint8_t> gas = Gas(t);
  ASSERT_EQ(gas.size(), size_t(p.fastLength));
  for (int i = 0; i < p.fastLength; ++i) ASSERT_EQ(gas[size_t(i)], p.fast[i]) << "byte " << i;
}

// The copy-and-operate pairs as one AVX step each: the bytes GNU as makes, the pair a jump
// reaches left alone, and identical results on special and random inputs.
std::string CopyOpText(const CopyOp& p, bool avx) {
  static const char* kNames[] = {"and", "andn", "or", "xor", "add", "mul", "", "", "sub", "min", "div", "max"};
  static const char* kPredicates[] = {"eq", "lt", "le", "unord", "neq", "nlt", "nle", "ord"};
  const std::string name =
      (p.op == 0xC2 ? std::string("cmp") + kPredicates[p.imm] : std::string(kNames[p.op - 0x54])) + "ps";
  const std::string a = "xmm" + std::to_string(p.a), b = "xmm" + std::to_string(p.b);
  if (p.load) {
    const std::string mem = "xmmword ptr [rbp+" + std::to_string(p.disp) + "]";
    if (!avx) return "movaps " + a + ", " + mem + "\n" + name + " " + a + ", " + b + "\n";
    return "ds {vex3} v" + name + " " + a + ", " + b + ", " + mem + "\n";
  }
  const std::string src = p.srcReg >= 0 ? "xmm" + std::to_string(p.srcReg == p.a && avx ? p.b : p.srcReg)
                                        : "xmmword ptr [rbp+" + std::to_string(p.disp) + "]";
  if (!avx) return "movaps " + a + ", " + b + "\n" + name + " " + a + ", " + src + "\n";
  return "ds {vex3} v" + name + " " + a + ", " + b + ", " + src + "\n";
}

std::string CopyOpRoutineText(bool avx) {
  std::string t = "push rbp\n{load} mov ebp, edi\n";
  for (int k = 0; k < 8; ++k)
    t += "movaps xmm" + std::to_string(k) + ", xmmword ptr [rbp+" + std::to_string(kRegs + 16 * k) + "]\n";
  for (const CopyOp& p : CopyOps()) t += CopyOpText(p, avx);
  for (size_t k = 0; k < CopyQuads().size(); ++k) {
    const auto& q = CopyQuads()[k];
    const bool fused = avx && k + 1 < CopyQuads().size();
    if (fused) {
      t += CopyOpText(q.first, true) + CopyOpText(q.second, true);
      continue;
    }
    const std::string a = CopyOpText(q.first, false), c = CopyOpText(q.second, false);
    const size_t ea = a.find('\n') + 1, ec = c.find('\n') + 1;
    t += a.substr(0, ea) + c.substr(0, ec) + a.substr(ea) + c.substr(ec);
  }
  t += "{disp32} jmp 1f\nmovaps xmm5, xmm2\n1:\naddps xmm5, xmmword ptr [rbp+" + std::to_string(kOperands) + "]\n";
  for (int k = 0; k < 8; ++k)
    t += "movaps xmmword ptr [rbp+" + std::to_string(kRegs + 16 * k) + "], xmm" + std::to_string(k) + "\n";
  return t + "xor eax, eax\npop rbp\nret\n";
}

// The routine's two forms: the bytes GNU as makes of text(false) and text(true), then random
// inputs and every pair of special values as the operands of every lane.
void CheckAvxSteps(const std::vector<uint8_t>& routine, std::string (*text)(bool), uint64_t seed) {
  // The pair fusion alone (the straight-code step rewrites these routines further; its own
  // tests are in lanepass_loads_test.cpp).
  lanepass::SetStraight(false);
  Pair p;
  const bool made = p.MakeFrom(routine);
  lanepass::SetStraight(true);
  ASSERT_TRUE(made);
  ASSERT_EQ(p.fastLength, p.givenLength);
  if (access("/usr/bin/as", X_OK) == 0) {
    EXPECT_EQ(Gas(text(false)), std::vector<uint8_t>(p.given, p.given + p.givenLength));
    EXPECT_EQ(Gas(text(true)), std::vector<uint8_t>(p.fast, p.fast + p.fastLength));
  }
  std::string why;
  EXPECT_EQ(CopyOpTrials(p, 100000, seed, &why), 0u) << why;
  p.from = kRegs;
  p.to = kPairsEnd;
  const std::vector<uint32_t>& s = SpecialBits();
  for (size_t i = 0; i < s.size(); ++i)
    for (size_t j = 0; j < s.size(); j += 4) {
      for (int32_t o = kRegs; o < kPairsEnd; o += 4) {
        const uint32_t v = s[(o / 4 % 2 ? j + size_t(o / 16) % 4 : i) % s.size()];
        std::memcpy(p.data + o, &v, 4);
      }
      for (int32_t o = kNear; o < kNear + 32; o += 4) std::memcpy(p.data + o, &s[(i + j + size_t(o)) % s.size()], 4);
      ASSERT_TRUE(p.RunBoth(&why)) << why;
    }
}

TEST(LanePass, CopyOperatePairsBecomeOneAvxStep) {
  if (!qv::CpuHasAvx()) GTEST_SKIP() << "no AVX";
  CheckAvxSteps(CopyOpRoutine(), CopyOpRoutineText, 38);
}

// An operation whose result is copied and then no longer read ("OP xA,src; movaps xB,xA", xA
// written next) becomes "vOP xB,xA,src"; where xA is read again, a jump comes first or one
// lands on the copy, both stay. The bytes GNU as makes; identical results on special and
// random inputs.
std::string CopyAfterText(bool avx) {
  std::string t = "push rbp\n{load} mov ebp, edi\n";
  const auto x = [](int r) { return "xmm" + std::to_string(r); };
  const auto mem = [](int32_t d) { return "xmmword ptr [rbp+" + std::to_string(d) + "]"; };
  for (int k = 0; k < 8; ++k) t += "movaps " + x(k) + ", " + mem(kRegs + 16 * k) + "\n";
  int n = 0;
  for (const CopyAfter& c : CopyAfters()) {
    const std::string a = x(c.op.a), label = std::to_string(++n);
    std::string opText = CopyOpText(c.op, false);
    opText = opText.substr(opText.find('\n') + 1);  // without the copy before it
    if (c.after == 7) t += "{disp32} jmp c" + label + "\n";
    if (avx && c.Fuses()) {
      // "NAME xA, src" as "vNAME xB, xA, src".
      const size_t sp = opText.find(' ');
      t += "ds {vex3} v" + opText.substr(0, sp) + " " + x(c.op.b) + ", " + opText.substr(sp + 1);
    } else {
      t += opText + "c" + label + ":\nmovaps " + x(c.op.b) + ", " + a + "\n";
    }
    switch (c.after) {
      case 6: t += "{disp32} jmp n" + label + "\nn" + label + ":\n"; [[fallthrough]];
      case 0: case 7: t += "movaps " + a + ", " + mem(kOperands + 96) + "\n"; break;
      case 1: t += "movaps " + a + ", " + x(c.c) + "\n"; break;
      case 2: t += "add eax, 7\ncvtdq2ps " + a + ", " + x(c.c) + "\n"; break;
      case 3: t += "movaps " + mem(kOperands + 112) + ", " + a + "\n"; break;
      case 4: t += "addps " + x(c.c) + ", " + a + "\n"; break;
      default: t += "mulps " + a + ", " + x(c.c) + "\n"; break;
    }
    t += "nop\n";
  }
  for (int k = 0; k < 8; ++k) t += "movaps " + mem(kRegs + 16 * k) + ", " + x(k) + "\n";
  return t + "xor eax, eax\npop rbp\nret\n";
}

TEST(LanePass, OperationThenCopyBecomesOneAvxStep) {
  if (!qv::CpuHasAvx()) GTEST_SKIP() << "no AVX";
  CheckAvxSteps(CopyAfterRoutine(), CopyAfterText, 40);
}

// A routine with an instruction of a form the pass does not know keeps its pairs.
TEST(LanePass, UnknownInstructionsKeepThePairs) {
  std::vector<uint8_t> code = CopyOpRoutine();
  code.insert(code.begin() + 3, {0x0F, 0x01, 0xD0});  // xgetbv
  std::vector<uint8_t> buf(code);
  buf.resize(4096);
  EXPECT_EQ(lanepass::Rewrite(buf.data(), int32_t(code.size()), 4096), int32_t(code.size()));
  EXPECT_EQ(std::memcmp(buf.data(), code.data(), code.size()), 0);
  lanepass::SetAvx(false);
  const std::vector<uint8_t> plain = CopyOpRoutine();
  buf = plain;
  buf.resize(4096);
  EXPECT_EQ(lanepass::Rewrite(buf.data(), int32_t(plain.size()), 4096), int32_t(plain.size()));
  EXPECT_EQ(std::memcmp(buf.data(), plain.data(), plain.size()), 0);
  lanepass::SetAvx(true);
}

// Runs whose variables overlap, a disabled pass or a full buffer leave the code as it is.
TEST(LanePass, LeavesOtherCodeAlone) {
  std::vector<uint8_t> code = GivenRoutine(0x10000000);
  std::vector<uint8_t> buf(4096, 0);
  std::memcpy(buf.data(), code.data(), code.size());
  const int32_t n = int32_t(code.size());
  EXPECT_EQ(lanepass::Rewrite(buf.data(), n, n + lanepass::StubBytes() - 1), n);
  lanepass::SetEnabled(false);
  EXPECT_EQ(lanepass::Rewrite(buf.data(), n, 4096), n);
  lanepass::SetEnabled(true);
  EXPECT_EQ(std::memcmp(buf.data(), code.data(), code.size()), 0);
  // out[l] on fL[l]: the x87 steps read what earlier lanes stored.
  std::vector<uint8_t> alias = code;
  for (size_t i = 0; i + 6 <= alias.size(); ++i)
    if (alias[i] == 0xD9 && alias[i + 1] == 0x9D) {
      int32_t d;
      std::memcpy(&d, &alias[i + 2], 4);
      if (d >= kOut && d < kEnd) d = d - kOut + kFL + 4;
      std::memcpy(&alias[i + 2], &d, 4);
    }
  std::memcpy(buf.data(), alias.data(), alias.size());
  EXPECT_EQ(lanepass::Rewrite(buf.data(), n, 4096), n);
  // One byte different: no run.
  code[3 + 33 * 3 + 6] = 0x26;
  std::memcpy(buf.data(), code.data(), code.size());
  EXPECT_EQ(lanepass::Rewrite(buf.data(), n, 4096), n);
}

}  // namespace
