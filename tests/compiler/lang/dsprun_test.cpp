// DSP programs compiled, assembled and run on four lanes against a C++ reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/code.h"
#include "compiler/lang/dspcode.h"
#include "compiler/lang/dsprun.h"
#include "compiler/wavetables.h"

namespace {

// Lets a test compare floats by bit pattern: float equality would accept -0 for +0 and would
// reject a NaN against the same NaN, and an all-ones comparison mask is a NaN when read as a
// float.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
float FromBits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
// Distance in units in the last place between two finite floats of one sign.
int64_t Ulps(float a, float b) {
  int32_t ia, ib;
  std::memcpy(&ia, &a, 4);
  std::memcpy(&ib, &b, 4);
  // Negative floats are stored as sign and magnitude, so their integer views run backwards.
  // Subtracting from INT32_MIN puts them in one rising order with the positive ones: -0
  // (INT32_MIN) becomes 0, and the next float below it becomes -1. The subtraction cannot
  // overflow, because the value is negative here.
  if (ia < 0) ia = INT32_MIN - ia;
  if (ib < 0) ib = INT32_MIN - ib;
  // Widened before subtracting, since the distance between two floats far apart can exceed 32
  // bits.
  return std::llabs(int64_t(ia) - int64_t(ib));
}
// The 32-bit integer an x87 or SSE store gives with rounding to nearest.
int32_t ToInt(float x) {
  // With the default rounding mode ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
  // The index expectations below depend on this.
  double r = std::nearbyint(double(x));
  // The test is written as a negated range so that NaN, which fails both comparisons, also ends in
  // INT32_MIN, the value the processor stores for a number that does not fit.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return INT32_MIN;
  return int32_t(r);
}
// The mask wraps the index into one period of 65536 entries, for negative numbers too: -16384
// reads entry 49152.
float Table(int32_t i) { return WaveTable(1)[i & 65535]; }

// Switches the global code settings for one test and puts all of them back when it goes out of
// scope. The object has to be a named local that outlives the compile calls; a temporary would
// restore the old choice at once.
struct Settings {
  // The initialiser copies the old settings before the body changes the flag; the other order
  // would save the changed value.
  explicit Settings(bool sse2) : old(GetDspCodeSettings()) { GetDspCodeSettings().sse2 = sse2; }
  ~Settings() { GetDspCodeSettings() = old; }
  DspCodeSettings old;
};

// The parameter is the sse2 setting, so every TEST_P here runs once with it on and once with it
// off; a test applies it by creating a Settings first.
class DspRun : public ::testing::TestWithParam<bool> {};

// Every statement form assembles completely and the size pass equals the bytes.
TEST_P(DspRun, GeneratedTextAssemblesExactly) {
  Settings s(GetParam());
  // Operands written as a*a are computed values held in a register, while plain names are read
  // from memory, so the list reaches both operand forms. The last two programs cover indexed
  // access and the block statements.
  const char* programs[] = {
      "float y,a,b; y = a+b-a*b/a%b; y = (a&b)|(a<b)+(a<=b)-(a>b)*(a>=b)/(a==b)%(a!=b);",
      "float y,a,b; y = pow(a,b)+max(a,b)+min(a,b)+sign(a)+abs(a)+exp(a)+sqrt(a)+log10(a);",
      "float y,a; y = rndint(a)+int(a)+sin1(a)+cos1(a)+tan1(a); y = sqrt(a*a); y = abs(a*a) + sign(a*a);",
      "float y,a; y = rndint(a*a)+int(a*a)+log10(a*a)+exp(a*a); y = sin1(a*a)+cos1(a*a)+tan1(a*a);",
      "float y,a,b; y = pow(a*a,b*b)+max(a*a,b*b)+min(a*a,b*b)+(a*a)%(b*b);",
      "float y,i,j,a[4],b[9]=rand(-1,1),c[3]=0.5; a[i]=b[j]; a[b[i]]=c[j]+b[i]; y=a[b[c[i]]];",
      "streamin x; streamout y; float s; stage(0){s=1;} stage(1){hop(16){s=s+x;}} stage(3){loop(5){y=y+s;}} hop(6){y=0;}",
  };
  for (const char* p : programs) {
    DspCompileResult r = CAssEasyCode::Compile(p);
    ASSERT_TRUE(r.ok) << p << "\n" << r.message;
    std::string err;
    auto code = AssembleChecked(r.text, &err);
    EXPECT_TRUE(code) << p << "\n" << err << "\n" << r.text;
  }
}

// The main program: every operator and function, array writes and reads with indexes
// out of range, hop, loop and stage blocks and comments, on four lanes of inputs.
const char* kProgram = R"(
// inputs
streamin a; streamin b; streamin i; streamin j;
float rAdd, rSub, rMul, rDiv, rRem, rAnd, rOr, rLt, rLe, rGt, rGe, rEq, rNe;
float rPow, rMax, rMin, rSign, rAbs, rExp, rSqrt, rLog, rRnd, rInt, rSin, rCos, rTan;
float rMix, rTie, arrOut, arrNested, cnt4, cnt3, cnt1, loopAcc, initV, seenBefore, seenAfter, tick;
float arr[5], idx[3] = 2, src[7];
stage(0) { initV = 7; }       /* init routine */
stage(1) { seenBefore = tick; }
rAdd = a + b; rSub = a - b; rMul = a * b; rDiv = a / b; rRem = a % b;
rAnd = a & b; rOr = a | b;
rLt = a < b; rLe = a <= b; rGt = a > b; rGe = a >= b; rEq = a == b; rNe = a != b;
rPow = pow(abs(a) + 0.5, b); rMax = max(a, b); rMin = min(a, b); rSign = sign(a); rAbs = abs(a);
rExp = exp(b); rSqrt = sqrt(abs(a)); rLog = log10(abs(a) + 1); rRnd = rndint(a * 2.5); rInt = int(b * 3.5);
rSin = sin1(a); rCos = cos1(b); rTan = tan1(a * 0.1);
rTie = rndint(2.5) + int(2.5) * 10 + sign(0) * 100;
rMix = (a > 0) & b + max(a * b, a / b) - sign(b - a) * abs(a - b);
arr[i] = a * 10;              // indexes beyond both ends are clamped
arrOut = arr[j];
src[j] = b;
arr[i] = src[j] + 1;          // the right side reads another array
arrNested = src[idx[i]];
hop(4) { cnt4 = cnt4 + 1; }
hop(3) { cnt3 = cnt3 + 1; }
hop(1) { cnt1 = cnt1 + 1; }
loop(3) { loopAcc = loopAcc + arr[j]; src[i] = src[i] + 1; }
tick = tick + 1;
stage(3) { seenAfter = tick; }
)";

// Wraps the four values in a struct so that a lambda can return them; a bare array cannot be
// returned.
struct Lanes {
  float v[4];
};

TEST_P(DspRun, EveryOperatorFunctionAndBlockMatchesReference) {
  Settings s(GetParam());
  DspRunner run;
  std::string err;
  ASSERT_TRUE(run.BuildDsp(kProgram, &err)) << err;
  // Together the lanes of A and B decide the comparisons differently: equal values in lane 0, a
  // below b in lane 1, a equal to zero in lane 2, and a equal to -b in lane 3.
  const Lanes A = {{1.25f, -3.5f, 0.0f, 7.75f}};
  const Lanes B = {{1.25f, 1.5f, -0.25f, -7.75f}};
  // Chosen for clamping and rounding. In the five elements of arr, -3 goes to 0, 2.5 to 2 (tie to
  // even), 3.5 to 4 and 100 to 4; in the seven of src, 100 goes to 6.
  const Lanes I = {{-3.0f, 2.5f, 3.5f, 100.0f}};
  const Lanes J = {{0.0f, 1.4f, 6.0f, -1.0f}};
  ASSERT_TRUE(run.SetLanes("a", A.v));
  ASSERT_TRUE(run.SetLanes("b", B.v));
  ASSERT_TRUE(run.SetLanes("i", I.v));
  ASSERT_TRUE(run.SetLanes("j", J.v));
  // Stage blocks land in their buffers: source stages 0, 2, 1, 3 name indices 0, 1, 2, 3.
  for (int i = 0; i < 4; ++i) EXPECT_GT(run.Code()->GetStageSize(i), 0) << "stage index " << i;
  float initV[4];
  ASSERT_TRUE(run.GetLanes("initV", initV));
  for (float v : initV) EXPECT_EQ(v, 7.0f);  // the init routine ran once at build

  const int kSamples = 10;
  // The argument is the sample number that the hop blocks go by, so the calls must count up from 0
  // for the counters checked at the end to come out right.
  for (int n = 0; n < kSamples; ++n) run.Run(uint32_t(n));

  // Reference state.
  float arr[5][4] = {}, src[7][4] = {}, idx[3][4];
  // An initialiser on an array declaration fills all its elements, so idx[3] = 2 means three twos;
  // arr and src have none and start at zero.
  for (auto& e : idx)
    for (float& x : e) x = 2.0f;
  float loopAcc[4] = {}, arrOut[4] = {}, arrNested[4] = {};
  auto clampIdx = [](float x, int n) {
    // The clamp is done on the float, before rounding, so ToInt sees only values from 0 to n - 1
    // for the indexes used here.
    float c = std::min(std::max(x, 0.0f), float(n - 1));  // maxps with 0, minps with n - 1
    return ToInt(c);
  };
  // Repeats the array statements of kProgram in their source order. The arrays and loopAcc carry
  // over from one sample to the next, while the lanes never mix, so they can be worked out one
  // after another.
  for (int n = 0; n < kSamples; ++n)
    for (int k = 0; k < 4; ++k) {
      float a = A.v[k], b = B.v[k];
      arr[clampIdx(I.v[k], 5)][k] = a * 10.0f;
      // Must stay between the two writes to arr. In lane 0 both indexes clamp to 0, so this reads
      // a * 10 = 12.5, and only afterwards does the same element become 1.25 + 1 = 2.25.
      arrOut[k] = arr[clampIdx(J.v[k], 5)][k];
      src[clampIdx(J.v[k], 7)][k] = b;
      arr[clampIdx(I.v[k], 5)][k] = src[clampIdx(J.v[k], 7)][k] + 1.0f;
      // All of idx holds 2, so this reads src[2] whatever the index. In lane 1 the loop below adds
      // 3 to that element per sample, and as this read comes before the loop, the tenth sample
      // sees 27 although the element ends at 30.
      arrNested[k] = src[clampIdx(idx[clampIdx(I.v[k], 3)][k], 7)][k];
      // Both statements run on every pass. In lane 0 arr[0] is 2.25, so loopAcc gains 6.75 per
      // sample and ends at 67.5.
      for (int l = 0; l < 3; ++l) {
        loopAcc[k] = loopAcc[k] + arr[clampIdx(J.v[k], 5)][k];
        src[clampIdx(I.v[k], 7)][k] = src[clampIdx(I.v[k], 7)][k] + 1.0f;
      }
    }

  // Uses EXPECT because an ASSERT cannot be used in a function that returns a value. The zeroed
  // result keeps later comparisons defined when the name is not found.
  auto lanes = [&](const char* name, int element = 0) {
    Lanes l{};
    EXPECT_TRUE(run.GetLanes(name, l.v, element)) << name;
    return l;
  };
  // A comparison in a DSP program yields all one bits or all zero bits, not 1.0 or 0.0, which lets
  // & select a value.
  auto mask = [](bool b) { return b ? 0xFFFFFFFFu : 0u; };
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE("lane " + std::to_string(k));
    float a = A.v[k], b = B.v[k];
    EXPECT_EQ(lanes("rAdd").v[k], a + b);
    EXPECT_EQ(lanes("rSub").v[k], a - b);
    EXPECT_EQ(lanes("rMul").v[k], a * b);
    EXPECT_EQ(lanes("rDiv").v[k], a / b);
    // The remainder takes the sign of a: in lane 1, -3.5 % 1.5 is -0.5. The bit comparison also
    // pins the sign of a zero remainder.
    EXPECT_EQ(Bits(lanes("rRem").v[k]), Bits(std::fmod(a, b)));
    EXPECT_EQ(Bits(lanes("rAnd").v[k]), Bits(a) & Bits(b));
    EXPECT_EQ(Bits(lanes("rOr").v[k]), Bits(a) | Bits(b));
    EXPECT_EQ(Bits(lanes("rLt").v[k]), mask(a < b));
    EXPECT_EQ(Bits(lanes("rLe").v[k]), mask(a <= b));
    EXPECT_EQ(Bits(lanes("rGt").v[k]), mask(a > b));
    EXPECT_EQ(Bits(lanes("rGe").v[k]), mask(a >= b));
    EXPECT_EQ(Bits(lanes("rEq").v[k]), mask(a == b));
    EXPECT_EQ(Bits(lanes("rNe").v[k]), mask(a != b));
    // Computes 2 * max(x, 0) - x, so -3.5 gives 0 + 3.5 and 1.25 gives 2.5 - 1.25. Either zero
    // gives +0, which matters where the result is compared by bits.
    auto absRef = [](float x) {
      float t = x > 0 ? x : 0.0f;
      t = t + t;
      return t - x;
    };
    // The added 0.5 keeps the base above zero; without it lane 2 would raise 0 to the power -0.25.
    float base = absRef(a) + 0.5f;
    EXPECT_LE(Ulps(lanes("rPow").v[k], float(std::pow(double(base), double(b)))), 2);
    EXPECT_EQ(lanes("rMax").v[k], b > a ? b : a);
    EXPECT_EQ(lanes("rMin").v[k], b < a ? b : a);
    // Sign has no zero result: a equal to 0, as in lane 2, counts as positive.
    EXPECT_EQ(lanes("rSign").v[k], a >= 0 ? 1.0f : -1.0f);
    EXPECT_EQ(Bits(lanes("rAbs").v[k]), Bits(absRef(a)));
    // The base is e rounded to float, then widened. Using the exact e would bring in an error that
    // grows with the exponent and uses up the two units allowed.
    EXPECT_LE(Ulps(lanes("rExp").v[k], float(std::pow(double(2.71828183f), double(b)))), 2);
    EXPECT_EQ(lanes("rSqrt").v[k], std::sqrt(absRef(a)));
    EXPECT_LE(Ulps(lanes("rLog").v[k], float(std::log10(double(absRef(a) + 1.0f)))), 2);
    EXPECT_EQ(lanes("rRnd").v[k], float(std::nearbyint(double(a * 2.5f))));
    // int rounds to nearest and does not truncate: in lane 2, -0.25 * 3.5 = -0.875 becomes -1.
    EXPECT_EQ(lanes("rInt").v[k], float(ToInt(b * 3.5f)));
    // The argument counts whole turns, one turn being the full table. For a = 1.25 the index 81920
    // wraps to 16384, a quarter turn; cos1 reads the same table a quarter turn (16384 entries)
    // further on.
    EXPECT_EQ(lanes("rSin").v[k], Table(ToInt(a * 65536.0f)));
    EXPECT_EQ(lanes("rCos").v[k], Table(ToInt(b * 65536.0f + 16384.0f)));
    float ta = a * 0.1f;
    EXPECT_EQ(Bits(lanes("rTan").v[k]), Bits(Table(ToInt(ta * 65536.0f)) / Table(ToInt(ta * 65536.0f + 16384.0f))));
    // In this language & binds tighter than +, unlike in C++, so the mask selects b alone, before
    // max is added. In lane 0 that gives 1.25 + 1.5625, and the last term is 0 because a equals b,
    // so rMix is 2.8125.
    float gt = FromBits(mask(a > 0) & Bits(b));
    float mixMax = (a / b > a * b) ? a / b : a * b;  // max(S, T) keeps S unless T is greater
    float sg = (b - a) >= 0 ? 1.0f : -1.0f;
    EXPECT_EQ(lanes("rMix").v[k], (gt + mixMax) - sg * absRef(a - b));
    // Both roundings of 2.5 give 2 and sign(0) gives 1, so the sum is 2 + 2 * 10 + 1 * 100 = 122.
    EXPECT_EQ(lanes("rTie").v[k], 122.0f);
    EXPECT_EQ(lanes("arrOut").v[k], arrOut[k]);
    // Elements that no lane wrote are compared as well, so a write landing on the wrong element is
    // noticed.
    for (int e = 0; e < 5; ++e) EXPECT_EQ(lanes("arr", e).v[k], arr[e][k]) << "arr[" << e << "]";
    for (int e = 0; e < 7; ++e) EXPECT_EQ(lanes("src", e).v[k], src[e][k]) << "src[" << e << "]";
    EXPECT_EQ(lanes("arrNested").v[k], arrNested[k]);
    EXPECT_EQ(lanes("cnt4").v[k], 3.0f);   // samples 0, 4 and 8
    EXPECT_EQ(lanes("cnt3").v[k], 1.0f);   // sample 0 only
    EXPECT_EQ(lanes("cnt1").v[k], 10.0f);  // every sample
    EXPECT_EQ(lanes("loopAcc").v[k], loopAcc[k]);
    // Source stage 1 sits in buffer index 2: before the main code when a section joins
    // indices 2, 1, 3 (output components), after it when it joins 1, 2, 3.
    float before = lanes("seenBefore").v[k];
    // In the tenth sample tick is still 9 until the main code adds one, so the value tells which
    // side of the main code the block ran on; both orders are accepted.
    EXPECT_TRUE(before == 9.0f || before == 10.0f) << before;
    EXPECT_EQ(lanes("seenAfter").v[k], 10.0f);  // stage 3 after the main code
  }
}

TEST_P(DspRun, ElementAssignmentReadingAnotherArrayAndNestedReads) {
  Settings s(GetParam());
  DspRunner run;
  std::string err;
  ASSERT_TRUE(run.BuildDsp("float i, j, y, z, a[4], b[9], c[6];\n"
                           "a[i] = b[j];\n"
                           "y = c[b[j]];\n"
                           "c[b[i]] = a[b[j]] + c[j];\n"
                           "z = c[b[c[i]]];\n",
                           &err))
      << err;
  // The values of j run past the ends of a and c: as an index of c, all four clamp to 5.
  const float I[4] = {0, 1, 2, 3}, J[4] = {8, 7, 6, 5};
  ASSERT_TRUE(run.SetLanes("i", I));
  ASSERT_TRUE(run.SetLanes("j", J));
  float b[9][4], c[6][4];
  for (int e = 0; e < 9; ++e) {
    // The values lie between 0 and 5, so they need no clamping in c, but 4 and 5 clamp to 3 when
    // used as indexes of a.
    for (int k = 0; k < 4; ++k) b[e][k] = float((e * 3 + k) % 6);  // values usable as indexes of c
    ASSERT_TRUE(run.SetLanes("b", b[e], e));
  }
  for (int e = 0; e < 6; ++e) {
    // No two elements or lanes share a value, so a read from the wrong place cannot pass by
    // chance.
    for (int k = 0; k < 4; ++k) c[e][k] = 100.0f + 10 * e + k;
    ASSERT_TRUE(run.SetLanes("c", c[e], e));
  }
  run.Run(0);
  float a[4][4] = {};
  auto cl = [](float x, int n) { return ToInt(std::min(std::max(x, 0.0f), float(n - 1))); };
  for (int k = 0; k < 4; ++k) {
    // The order of these steps is that of the program. In lane 0, a[0] takes b[8] = 0 and y reads
    // c[0] = 100; then v is 0 + 150 and is stored in c[0], so z reads 150 from the element that
    // gave y 100.
    a[cl(I[k], 4)][k] = b[cl(J[k], 9)][k];
    float y = c[cl(b[cl(J[k], 9)][k], 6)][k];
    float v = a[cl(b[cl(J[k], 9)][k], 4)][k] + c[cl(J[k], 6)][k];
    c[cl(b[cl(I[k], 9)][k], 6)][k] = v;
    // The values in c are 100 or more, so the middle index clamps to 8 and b[8] picks the element
    // of c.
    float z = c[cl(b[cl(c[cl(I[k], 6)][k], 9)][k], 6)][k];
    float got[4];
    ASSERT_TRUE(run.GetLanes("y", got));
    EXPECT_EQ(got[k], y) << k;
    ASSERT_TRUE(run.GetLanes("z", got));
    EXPECT_EQ(got[k], z) << k;
  }
  for (int e = 0; e < 4; ++e) {
    float got[4];
    ASSERT_TRUE(run.GetLanes("a", got, e));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], a[e][k]) << "a[" << e << "] lane " << k;
  }
  for (int e = 0; e < 6; ++e) {
    float got[4];
    ASSERT_TRUE(run.GetLanes("c", got, e));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], c[e][k]) << "c[" << e << "] lane " << k;
  }
}

// Every operator and function gives the same bits whether its operands are names or
// registers (x * 1 is x, but lives in a register).
TEST_P(DspRun, RegisterAndNameFormsAgree) {
  Settings s(GetParam());
  struct Form {
    const char* name;
    const char* reg;
  };
  const Form forms[] = {
      {"a + b", "(a*1) + (b*1)"},       {"a - b", "(a*1) - (b*1)"},      {"a * b", "(a*1) * (b*1)"},
      {"a / b", "(a*1) / (b*1)"},       {"a % b", "(a*1) % (b*1)"},      {"a & b", "(a*1) & (b*1)"},
      {"a | b", "(a*1) | (b*1)"},       {"a < b", "(a*1) < (b*1)"},      {"a <= b", "(a*1) <= (b*1)"},
      {"a > b", "(a*1) > (b*1)"},       {"a >= b", "(a*1) >= (b*1)"},    {"a == b", "(a*1) == (b*1)"},
      {"a != b", "(a*1) != (b*1)"},     {"pow(p, b)", "pow(p*1, b*1)"},  {"max(a, b)", "max(a*1, b*1)"},
      {"min(a, b)", "min(a*1, b*1)"},   {"sign(a)", "sign(a*1)"},        {"abs(a)", "abs(a*1)"},
      {"exp(b)", "exp(b*1)"},           {"sqrt(p)", "sqrt(p*1)"},        {"log10(p)", "log10(p*1)"},
      {"rndint(a)", "rndint(a*1)"},     {"int(a)", "int(a*1)"},          {"sin1(a)", "sin1(a*1)"},
      {"cos1(a)", "cos1(a*1)"},         {"tan1(a)", "tan1(a*1)"},        {"t[a]", "t[a*1]"},
  };
  // The table t is filled at random, which does no harm: both forms read the same table in the
  // same run and are compared with each other, not with a fixed value. The variable p stands in
  // for a where pow, sqrt and log10 need a positive operand.
  std::string prog = "float a, b, p, t[6]=rand(-1,1);\n";
  std::string decl = "float ";
  // Each pair gets its own two result variables, for example n0 = a + b; and r0 = (a*1) + (b*1);
  // so a failure names the form it belongs to.
  for (size_t n = 0; n < std::size(forms); ++n) {
    decl += (n ? ", " : "") + std::string("n") + std::to_string(n) + ", r" + std::to_string(n);
    prog += "n" + std::to_string(n) + " = " + forms[n].name + ";\n";
    prog += "r" + std::to_string(n) + " = " + forms[n].reg + ";\n";
  }
  // The result names are collected while the statements are built, so their declaration is put in
  // front only now.
  prog = decl + ";\n" + prog;
  DspRunner run;
  std::string err;
  ASSERT_TRUE(run.BuildDsp(prog, &err)) << err;
  const float A[4] = {2.5f, -1.75f, 0.0f, 3.0f}, B[4] = {0.5f, -1.75f, 2.0f, -4.25f}, P[4] = {1.5f, 0.25f, 7.0f, 100.0f};
  ASSERT_TRUE(run.SetLanes("a", A));
  ASSERT_TRUE(run.SetLanes("b", B));
  ASSERT_TRUE(run.SetLanes("p", P));
  run.Run(0);
  for (size_t n = 0; n < std::size(forms); ++n) {
    float nv[4], rv[4];
    ASSERT_TRUE(run.GetLanes("n" + std::to_string(n), nv));
    ASSERT_TRUE(run.GetLanes("r" + std::to_string(n), rv));
    // Compared as bits because the comparison forms return masks that are NaN as floats and would
    // never equal themselves.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Bits(nv[k]), Bits(rv[k])) << forms[n].name << " lane " << k;
  }
}

TEST_P(DspRun, Tan1Alone) {
  Settings s(GetParam());
  DspRunner run;
  std::string err;
  ASSERT_TRUE(run.BuildDsp("float y, x; y = tan1(x);", &err)) << err;
  const float X[4] = {0.05f, 0.125f, -0.2f, 0.3f};
  ASSERT_TRUE(run.SetLanes("x", X));
  run.Run(0);
  float y[4];
  ASSERT_TRUE(run.GetLanes("y", y));
  for (int k = 0; k < 4; ++k) {
    // The exact check repeats the two table reads and the division; the check after it compares
    // with the true tangent, loosely, because the phase is rounded to a whole table entry.
    float ref = Table(ToInt(X[k] * 65536.0f)) / Table(ToInt(X[k] * 65536.0f + 16384.0f));
    EXPECT_EQ(Bits(y[k]), Bits(ref)) << k;
    EXPECT_NEAR(y[k], std::tan(2 * M_PI * X[k]), 1e-3) << k;
  }
}

// A user name in the place of a name the compiler declares for an array access (the index
// limit "<array>max", the lower bound and the other helpers, an array shadowed by a scalar)
// would move the access out of the array: such a program is refused, in either order of the
// declarations.
TEST_P(DspRun, UserNamesCannotMoveAnIndexOutOfItsArray) {
  Settings s(GetParam());
  struct Case {
    const char* src;
    int line;
    const char* message;
  };
  const Case refused[] = {
      {"float a[4],i,y,amax;\namax=7000000; i=6000000; y=a[i];", 1, "\"amax\" is the index limit of \"a\""},
      {"float a[4],i,amax;\namax=8; i=4; a[i]=7;", 1, "\"amax\" is the index limit of \"a\""},
      {"float amax=7000000,\ni,y,a[4];\ni=6000000; y=a[i];", 2, "\"amax\" is the index limit of \"a\""},
      {"streamin amax;\nfloat a[4];", 2, "\"amax\" is the index limit of \"a\""},
      {"float a[4];\nstreamout amax;", 2, "\"amax\" is the index limit of \"a\""},
      {"float a[4],\namax[8];", 2, "\"amax\" is the index limit of \"a\""},
      {"float amax[8],\na[4];", 2, "\"amax\" is the index limit of \"a\""},
      {"float c,i,\ncmax;\ncmax=8; i=4; c[i]=7;", 3, "\"cmax\" is the index limit of \"c\""},
      {"float a[4],i,y,\nztIntVarZero;\nztIntVarZero=-7000000; i=-6000000; y=a[i];", 2, "\"ztIntVar\""},
      {"float y,i,a[4],\nztIntVarArrayIndex;\ny=a[i];", 2, "\"ztIntVar\""},
      {"streamout ztIntVarTemp;", 1, "\"ztIntVar\""},
      {"float ztIntVarArrayTarget[4];", 1, "\"ztIntVar\""},
      {"float a,\na[4];\na[1]=7;", 2, "\"a\" is declared as a scalar and as an array"},
      {"float a[4],\na;\na[1]=7;", 2, "\"a\" is declared as an array and as a scalar"},
      {"streamin a;\nfloat a[4];", 2, "\"a\" is declared as a scalar and as an array"},
  };
  for (const Case& c : refused) {
    DspCompileResult r = CAssEasyCode::Compile(c.src);
    EXPECT_FALSE(r.ok) << c.src;
    // A refused program must leave no text behind that could still be assembled.
    EXPECT_EQ(r.text, "") << c.src;
    EXPECT_EQ(r.line, c.line) << c.src << " -> " << r.message;
    EXPECT_NE(r.message.find(c.message), std::string::npos) << c.src << " -> " << r.message;
    DspRunner run;
    std::string err;
    EXPECT_FALSE(run.BuildDsp(c.src, &err)) << c.src;
  }

  // Names that only look like those stay the user's, and every access stays in its array:
  // the variables around the arrays keep their values.
  DspRunner run;
  std::string err;
  // The huge indexes clamp to the ends: a[3] becomes 7, y is 7 + 1 = 8, and a[0] becomes 8. The
  // scalar c used with an index has a single element, so both writes hit it and 5 remains. z reads
  // F3[1], which is 4.
  ASSERT_TRUE(run.BuildDsp("float gain, gainmax=3, amaxi=5, ma=6, y, z, i, c, a[4], b[4]=9, F3[2]=4;\n"
                           "gain = 1e9; gainmax = gain; i = 6000000; a[i] = 7; y = a[i] + 1;\n"
                           "i = -6000000; a[i] = 8; c[i] = 2; i = 6000000; c[i] = 5; z = F3[i];\n",
                           &err))
      << err;
  run.Run(0);
  // Besides the written elements, the list holds neighbours that must not change, such as amaxi,
  // ma and both ends of b.
  const struct {
    const char* name;
    int element;
    float want;
  } after[] = {{"gainmax", 0, 1e9f}, {"amaxi", 0, 5}, {"ma", 0, 6}, {"y", 0, 8}, {"z", 0, 4}, {"c", 0, 5},
               {"a", 0, 8},          {"a", 1, 0},    {"a", 2, 0},  {"a", 3, 7}, {"b", 0, 9}, {"b", 3, 9},
               {"F3", 1, 4}};
  for (const auto& e : after) {
    float got[4];
    ASSERT_TRUE(run.GetLanes(e.name, got, e.element)) << e.name;
    for (float g : got) EXPECT_EQ(g, e.want) << e.name << "[" << e.element << "]";
  }
}

// A number means its value whatever the user's names: scalars, connectors and arrays named
// like the compiler's constants (F2, F0, F65536 ...) are ordinary variables and keep theirs.
TEST_P(DspRun, UserNamesNeverChangeANumber) {
  Settings s(GetParam());
  // The expected values hold only if literals keep their meaning. In the case with arrays F2 and
  // F65536, F2[1] becomes 2 + 5 = 7, and y is 7 * 2 + sin1(0.25) = 14 + 1 = 15.
  struct Case {
    const char* src;
    const char* out;
    float want[4];
  };
  // Inputs: a = 1, 2, 3, 4; x = -1, -0.5, 0.25, 3.
  const Case cases[] = {
      {"streamin a; streamout y; float F1, F2; F1 = 700; F2 = 1200; y = a*2;", "y", {2, 4, 6, 8}},
      {"streamin a; streamout z; float F1, F2; F1 = 700; F2 = 1200; z = a + 1;", "z", {2, 3, 4, 5}},
      {"streamin a; streamout F2; float y; F2 = a*2 + 2; y = F2;", "y", {4, 6, 8, 10}},
      {"streamin x; float F0 = 110, y; y = max(x, 0);", "y", {0, 0, 0.25f, 3}},
      {"streamin x; float FM0P5 = 9, F0P5, y; y = x*-0.5 + 0.5;", "y", {1, 0.75f, 0.375f, -1}},
      {"streamin x; float F65536 = 3, y; y = sin1(x);", "y", {0, 0, 1, 0}},
      {"streamin x; float F16384 = 5, F65536 = 7, y; y = cos1(x);", "y", {1, -1, 0, 1}},
      {"streamin x; float F2[4] = 5, F65536[3] = 0.25, y, i; i = 1; F2[i] = 2 + F2[i]; y = F2[i] * 2 + sin1(F65536[i]);",
       "y", {15, 15, 15, 15}},
      {"streamin a; float F2 = 9, ztout; ztout = pow(a, 2) + exp(0) + F2;", "ztout", {11, 14, 19, 26}},
  };
  const float A[4] = {1, 2, 3, 4}, X[4] = {-1, -0.5f, 0.25f, 3};
  for (const Case& c : cases) {
    DspRunner run;
    std::string err;
    ASSERT_TRUE(run.BuildDsp(c.src, &err)) << c.src << "\n" << err;
    // The results of these two calls are not asserted, because each program declares only one of a
    // and x.
    run.SetLanes("a", A);
    run.SetLanes("x", X);
    run.Run(0);
    float got[4];
    ASSERT_TRUE(run.GetLanes(c.out, got)) << c.src;
    // A small tolerance is allowed since some cases go through the sine table, pow or exp.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.want[k], 1e-5) << c.src << " lane " << k;
  }
  // The user's own variables keep their names and values (a stored file's variables).
  DspRunner run;
  std::string err;
  ASSERT_TRUE(run.BuildDsp("float F1 = 700, F2 = 1200, y; y = 2*F1 + 1;", &err)) << err;
  run.Run(0);
  const struct {
    const char* name;
    float want;
  } kept[] = {{"F1", 700}, {"F2", 1200}, {"y", 1401}};
  for (const auto& e : kept) {
    float got[4];
    ASSERT_TRUE(run.GetLanes(e.name, got)) << e.name;
    for (float g : got) EXPECT_EQ(g, e.want) << e.name;
  }
}

// e to the power x and pow(s, t) as the x87 lane sequence computes them (53-bit precision
// control, as the generated code runs), for the exponents where it is right.
float X87Pow(float s, float t) {
  // With z = t * log2(s), the half is subtracted before rounding, so n = round(z - 0.5) and the
  // rest z - n lies between 0 and 1, within the range f2xm1 accepts. For z = 3.25, n is 3 and the
  // result is 2^0.25 * 2^3; for z = 3, the tie gives n = 2 and a rest of 1, again 8.
  float half = 0.5f, out;
  unsigned short cw = 0x027F, old;
  // In this assembler syntax fsubrp subtracts the top of the stack from the value below it. The
  // caller's control word is saved first and loaded back last, so the precision change does not
  // leak into other x87 code.
  __asm__ volatile(
      "fnstcw %[old]\n fldcw %[cw]\n"
      "flds %[t]\n flds %[s]\n fyl2x\n fld %%st(0)\n flds %[h]\n fsubrp\n frndint\n fxch\n fld %%st(1)\n"
      "fsubrp\n f2xm1\n fld1\n faddp\n fxch\n fld1\n fscale\n fstp %%st(1)\n fmulp\n fstps %[o]\n fldcw %[old]\n"
      : [o] "=m"(out), [old] "=m"(old)
      : [t] "m"(t), [s] "m"(s), [h] "m"(half), [cw] "m"(cw));
  return out;
}

// exp and pow overflow to +inf and underflow to +0 at every exponent (the split of a term
// beyond 2^53 gave infinities of either sign); below that every result is as before, bit
// for bit; NaN stays NaN.
TEST_P(DspRun, ExpAndPowOfLargeExponents) {
  Settings s(GetParam());
  DspRunner run;
  // e and p take their operands as names, q and pr the same operands from registers, so both code
  // paths are held to the same results.
  std::string err;
  ASSERT_TRUE(run.BuildDsp("float x, b, e, p, pr, q; e = exp(x); p = pow(b, x); pr = pow(b*1, x*1); q = exp(x*1);",
                           &err))
      << err;
  // One run computes all four outputs, so after this call the others can be fetched with GetLanes
  // without running again.
  auto eval = [&](const float b[4], const float x[4], const char* name, float out[4]) {
    run.SetLanes("b", b);
    run.SetLanes("x", x);
    run.Run(0);
    run.GetLanes(name, out);
  };
  const float kE = 2.71828183f;
  // Starts above 2^53, about 9.0e15, where a double has no fraction bits left to split off.
  const float huge[] = {1e16f, 3e16f, 1e17f, 1e18f, 1e19f, 1e20f, 1e30f, 3e38f, INFINITY};
  // 1.0000001f is the next float above 1. Even there the smallest exponent, 1e16, gives a power of
  // two of about 1.7e9, far past the float range, so infinity or zero is right for every base.
  const float bases[4] = {3, 1.0000001f, 0.5f, 100};
  for (float h : huge)
    for (float sign : {1.0f, -1.0f}) {
      const float x[4] = {sign * h, sign * h, sign * h, sign * h};
      float e[4], p[4], pr[4], q[4];
      eval(bases, x, "e", e);
      run.GetLanes("p", p);
      run.GetLanes("pr", pr);
      run.GetLanes("q", q);
      const float wantE = sign > 0 ? INFINITY : 0.0f;
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(Bits(e[k]), Bits(wantE)) << "exp(" << x[k] << ")";
        EXPECT_EQ(Bits(q[k]), Bits(wantE)) << "exp(" << x[k] << "*1)";
        // A base above 1 overflows for positive exponents and a base below 1 for negative ones:
        // 0.5 to the power -1e16 is infinite. The zero is compared by bits, so -0 would fail.
        const float wantP = (bases[k] > 1) == (sign > 0) ? INFINITY : 0.0f;
        EXPECT_EQ(Bits(p[k]), Bits(wantP)) << "pow(" << bases[k] << ", " << x[k] << ")";
        EXPECT_EQ(Bits(pr[k]), Bits(wantP)) << "pow(" << bases[k] << "*1, " << x[k] << "*1)";
      }
    }
  // Up to the bounds the results are those of the unchanged lane sequence.
  uint32_t seed = 12345;
  // A fixed seed and wrapping unsigned arithmetic give the same inputs on every run, so a failure
  // can be repeated.
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  for (int n = 0; n < 4000; ++n) {
    float x[4], b[4];
    for (int k = 0; k < 4; ++k) {
      const float mag = std::ldexp(1.0f, int(next() % 80) - 40);  // 2^-40 ... 2^39
      x[k] = (next() & 1 ? -1.0f : 1.0f) * mag * (1.0f + float(next() % 1000) / 1000.0f);
      // Bases stay positive, from 2^-20 to just under 2^20, because the reference takes their
      // logarithm.
      b[k] = std::ldexp(1.0f + float(next() % 1000) / 1000.0f, int(next() % 40) - 20);
    }
    // The first round sets the bounds and NaN by hand. 1e12f is itself stored as 999999995904, so
    // lanes 0 and 2 share one exponent and differ in their base.
    if (n == 0) x[0] = 1e12f, x[1] = -1e12f, x[2] = 999999995904.0f, x[3] = NAN;
    float e[4], p[4];
    eval(b, x, "e", e);
    run.GetLanes("p", p);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(Bits(e[k]), Bits(X87Pow(kE, x[k]))) << "exp(" << x[k] << ")";
      EXPECT_EQ(Bits(p[k]), Bits(X87Pow(b[k], x[k]))) << "pow(" << b[k] << ", " << x[k] << ")";
    }
  }
}

// A label past the 16-bit reach of the label table stops the checked assembly with the
// assembler's own message.
TEST_P(DspRun, LabelBeyondItsStageReachIsNamed) {
  Settings s(GetParam());
  std::string src = "float y;\n";
  // The label limit is passed only if a block averages at least 33 bytes (65535 / 2000); if the
  // generated code gets shorter, the count has to grow.
  for (int n = 0; n < 2000; ++n) src += "hop(2) { y = y + 1; }\n";
  DspRunner run;
  std::string err;
  EXPECT_FALSE(run.BuildDsp(src, &err));
  EXPECT_NE(err.find("\" lies more than 65535 bytes into its stage; assembly stopped."), std::string::npos) << err;
  // A position of 0 means that the message begins with this text; the number that follows in the
  // label name is left open.
  EXPECT_EQ(err.find("The label \"end"), 0u) << err;
}

// The name function labels the two runs, so a failing test shows which index form it used.
INSTANTIATE_TEST_SUITE_P(IndexForms, DspRun, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "SSE2" : "X87"; });

}  // namespace
