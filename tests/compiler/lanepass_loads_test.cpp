// The lane pass's straight-code step: which runs it rewrites and which it leaves alone, that
// every instruction it writes is what GNU as makes of objdump's reading of it, and that both
// forms give bit-identical results on special and random inputs
// (bench/compiler/lanepass_check.cpp runs 10^8).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "lanepass_loads_check.h"
#include "platform/cpu.h"

namespace lanecheck {
// gtest names a case by its name.
void PrintTo(const StraightCase& c, std::ostream* os) { *os << c.name; }
}  // namespace lanecheck

namespace {
using namespace lanecheck;

// objdump's Intel reading of code: per instruction its bytes and its text.
std::vector<std::pair<std::vector<uint8_t>, std::string>> Disassemble(const uint8_t* code, int32_t n) {
  char dir[] = "/tmp/qv_objdump_XXXXXX";
  if (!mkdtemp(dir)) return {};
  const std::string d = dir;
  { std::ofstream(d + "/a.bin", std::ios::binary).write(reinterpret_cast<const char*>(code), n); }
  const std::string cmd = "objdump -D -b binary -m i386:x86-64 -M intel " + d + "/a.bin > " + d + "/a.txt";
  std::vector<std::pair<std::vector<uint8_t>, std::string>> out;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(d + "/a.txt");
    std::string line;
    while (std::getline(in, line)) {
      // "   1c:\t0f 28 45 10          \tmovaps xmm0,..." (long ones go on in a line of bytes only)
      const size_t t1 = line.find('\t');
      if (t1 == std::string::npos || line.find(':') > t1) continue;
      const size_t t2 = line.find('\t', t1 + 1);
      std::istringstream hex(line.substr(t1 + 1, t2 == std::string::npos ? std::string::npos : t2 - t1 - 1));
      std::vector<uint8_t> bytes;
      for (std::string h; hex >> h;) bytes.push_back(uint8_t(std::stoul(h, nullptr, 16)));
      if (t2 == std::string::npos) {
        if (!out.empty()) out.back().first.insert(out.back().first.end(), bytes.begin(), bytes.end());
        continue;
      }
      out.push_back({bytes, line.substr(t2 + 1)});
    }
  }
  std::system(("rm -rf " + d).c_str());
  return out;
}

bool IsNop(const std::string& text) { return text.rfind("nop", 0) == 0 && text.find("nop") == 0; }

// Instructions other than nops.
int Count(const uint8_t* code, int32_t n) {
  int k = 0;
  for (const auto& i : Disassemble(code, n)) k += IsNop(i.second) ? 0 : 1;
  return k;
}

std::vector<uint8_t> Routine(const std::vector<StraightCase>& cases) { return GnuAsBytes(StraightRoutineText(cases)); }

// Both forms, and the pair fusion's form alone.
struct Forms {
  Pair p, pairsOnly;
  bool Make(const std::vector<uint8_t>& code) {
    lanepass::SetStraight(false);
    const bool a = pairsOnly.MakeFrom(code);
    lanepass::SetStraight(true);
    return a && p.MakeFrom(code);
  }
};

class StraightRuns : public ::testing::TestWithParam<StraightCase> {
 protected:
  void SetUp() override {
    if (!qv::CpuHasAvx()) GTEST_SKIP() << "no AVX";
    if (access("/usr/bin/as", X_OK) != 0 || access("/usr/bin/objdump", X_OK) != 0) GTEST_SKIP() << "no binutils";
  }
};

TEST_P(StraightRuns, RewritesOnlyWhereExactAndGivesIdenticalResults) {
  const StraightCase& c = GetParam();
  const std::vector<uint8_t> code = Routine({c});
  ASSERT_FALSE(code.empty());
  Forms f;
  ASSERT_TRUE(f.Make(code));
  Pair& p = f.p;
  ASSERT_EQ(p.fastLength, p.givenLength);
  const bool changed = std::memcmp(p.fast, f.pairsOnly.fast, size_t(p.givenLength)) != 0;
  EXPECT_EQ(changed, c.rewrites);
  if (c.rewrites) { EXPECT_LT(Count(p.fast, p.fastLength), Count(f.pairsOnly.fast, p.givenLength)); }
  std::string why;
  EXPECT_EQ(StraightTrials(p, 20000, 41, &why), 0u) << why;
  // Every special value against every other in the registers and operands.
  const std::vector<uint32_t>& s = SpecialBits();
  for (size_t i = 0; i < s.size(); ++i)
    for (size_t j = 0; j < s.size(); ++j) {
      for (int32_t o = 0; o < kBlock; o += 4) {
        const uint32_t v = s[(size_t(o / 4) % 3 == 0 ? i : size_t(o / 4) % 3 == 1 ? j : i + j + size_t(o)) % s.size()];
        std::memcpy(p.data + o, &v, 4);
      }
      ASSERT_TRUE(p.RunBoth(&why)) << why;
    }
}

// Each instruction the step writes is what GNU as makes of its text (segment prefixes aside,
// which GNU as writes once only; the pair fusion's three-byte VEX forms as {vex3}).
TEST_P(StraightRuns, WritesWhatGnuAsMakes) {
  const std::vector<uint8_t> code = Routine({GetParam()});
  Pair p;
  ASSERT_TRUE(p.MakeFrom(code));
  std::string text;
  std::vector<uint8_t> expected;
  for (const auto& [bytes, t] : Disassemble(p.fast, p.fastLength)) {
    size_t k = 0;
    std::string rest = t;
    while (k < bytes.size() && bytes[k] == 0x3E) {
      text += ".byte 0x3e\n";
      ++k;
      if (rest.rfind("ds ", 0) == 0) rest = rest.substr(3);
    }
    // Nops and the jumps and calls of the routine as assembled: their bytes.
    if (IsNop(rest) || rest[0] == 'j' || rest.rfind("call", 0) == 0 || rest.find("(bad)") != std::string::npos) {
      for (size_t b = k; b < bytes.size(); ++b) text += ".byte " + std::to_string(bytes[b]) + "\n";
      continue;
    }
    // (The index arithmetic's lea takes a 32-bit displacement whatever its size; an add of
    // registers may be of either direction.)
    std::string form = k < bytes.size() && bytes[k] == 0xC4 ? "{vex3} " : rest.rfind("lea", 0) == 0 ? "{disp32} " : "";
    if (k < bytes.size() && bytes[k] == 0x03) form = "{load} ";
    text += form + rest + "\n";
  }
  const std::vector<uint8_t> gas = GnuAsBytes(text);
  ASSERT_EQ(gas.size(), size_t(p.fastLength)) << text;
  for (int i = 0; i < p.fastLength; ++i) ASSERT_EQ(gas[size_t(i)], p.fast[i]) << "byte " << i << "\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, StraightRuns, ::testing::ValuesIn(StraightCases()),
                         [](const ::testing::TestParamInfo<StraightCase>& i) {
                           std::string n;
                           for (const char* c = i.param.name; *c; ++c) n += std::isalnum(*c) ? *c : '_';
                           return n;
                         });

// All cases in one routine, a routine with an instruction on xmm8 (no spare registers then)
// and a long run: identical results.
TEST(LanePassStraight, AllCasesInOneRoutine) {
  if (!qv::CpuHasAvx() || access("/usr/bin/as", X_OK) != 0) GTEST_SKIP();
  Pair p;
  ASSERT_TRUE(p.MakeFrom(Routine(StraightCases())));
  std::string why;
  EXPECT_EQ(StraightTrials(p, 20000, 42, &why), 0u) << why;
  const std::vector<StraightCase> high = {
      {"uses xmm8", false, "movaps xmm8, [rbp+0x2a0]\nnop\nmovaps xmm1, [rbp+0x120]\nmulps xmm1, xmm3\n"
                           "movaps xmm4, [rbp+0x120]\nmulps xmm4, [rbp+0x2c0]\nmovaps xmm5, [rbp+0x120]\n"
                           "addps xmm5, [rbp+0x2d0]\nnop\naddps xmm4, xmm8\n"}};
  Pair q;
  ASSERT_TRUE(q.MakeFrom(Routine(high)));
  EXPECT_EQ(StraightTrials(q, 20000, 43, &why), 0u) << why;
  // A run longer than the step takes at once (600 steps): in parts, identical results.
  std::string body;
  for (int k = 0; k < 200; ++k)
    body += "movaps xmm1, [rbp+0x120]\nmulps xmm1, xmm" + std::to_string(k % 8) + "\nmovaps [rbp+0x120], xmm1\n";
  const std::vector<StraightCase> longRun = {{"long run", true, body.c_str()}};
  const std::vector<uint8_t> longCode = Routine(longRun);
  ASSERT_LT(longCode.size(), 4096u);  // the size of Pair's code buffers
  Pair r;
  ASSERT_TRUE(r.MakeFrom(longCode));
  EXPECT_NE(std::memcmp(r.given, r.fast, size_t(r.givenLength)), 0);
  EXPECT_EQ(StraightTrials(r, 2000, 44, &why), 0u) << why;
}

}  // namespace
