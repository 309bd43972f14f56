// DSP code compiler: exact assembly text of the language's worked examples, parse
// failures with their line, and the text of element assignments and nested reads.
#include "compiler/lang/dspcode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Joins lines with CR LF after each.
std::string L(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

DspCompileResult C(const std::string& src, bool sse2 = true, bool exact = false) {
  DspCodeSettings s;
  s.sse2 = sse2;
  s.exactFloats = exact;
  return CAssEasyCode::Compile(src, s);
}

std::string T(const std::string& src, bool sse2 = true, bool exact = false) {
  DspCompileResult r = C(src, sse2, exact);
  EXPECT_TRUE(r.ok) << src << "\n" << r.message;
  return r.text;
}

TEST(DspCode, EmptyAndCommentsOnly) {
  EXPECT_EQ(T(""), "");
  EXPECT_EQ(T("  \r\n// just a comment\n/* and\n another */  "), "");
}

TEST(DspCode, ProductWithConstant) {
  EXPECT_EQ(T("streamin x;streamout y;\r\ny = 2*x;"),
            "streamin x;streamout y;" + L({"float F2=2;", "movaps xmm0,F2;", "mulps xmm0,x;",
                                           "//Assignment> sLeft=xmm0", "movaps y,xmm0;"}));
}

TEST(DspCode, WorkedOrderOfRegisters) {
  EXPECT_EQ(T("float y,a,b,c; y = a*b + c;"),
            L({"float y=0;", "float a=0;", "float b=0;", "float c=0;", "movaps xmm0,a;", "mulps xmm0,b;",
               "movaps xmm1,xmm0;", "addps xmm1,c;", "//Assignment> sLeft=xmm1", "movaps y,xmm1;"}));
  EXPECT_EQ(T("float y,a,b,c,d; y = a*b + c*d;"),
            L({"float y=0;", "float a=0;", "float b=0;", "float c=0;", "float d=0;", "movaps xmm0,a;",
               "mulps xmm0,b;", "movaps xmm1,c;", "mulps xmm1,d;", "addps xmm0,xmm1;",
               "//Assignment> sLeft=xmm0", "movaps y,xmm0;"}));
}

TEST(DspCode, MaxSqrtAndTwoLookups) {
  EXPECT_EQ(T("float y,a,b; y = max(a, b);"),
            L({"float y=0;", "float a=0;", "float b=0;", "movaps xmm0,b;", "maxps xmm0,a;",
               "//Assignment> sLeft=xmm0", "movaps y,xmm0;"}));
  EXPECT_EQ(T("float y,x; y = sqrt(x*x);"),
            L({"float y=0;", "float x=0;", "movaps xmm0,x;", "mulps xmm0,x;", "sqrtps xmm0,xmm0;",
               "//Assignment> sLeft=xmm0", "movaps y,xmm0;"}));
  std::string s = T("float y,x; y = sin1(x) + sin1(x);");
  std::vector<std::string> look;
  for (int k = 0; k < 4; ++k) {
    std::string n = std::to_string(k);
    for (const char* l : {"fld ztIntVarTemp[#];", "fistp ztIntVarTemp[#];", "mov eax,ztIntVarTemp[#];",
                          "and eax,65535;", "shl eax,2;", "add eax,sine;", "fld [eax];", "fstp ztIntVarTemp[#];"}) {
      std::string t = l;
      auto p = t.find('#');
      if (p != std::string::npos) t.replace(p, 1, n);
      look.push_back(t);
    }
  }
  std::vector<std::string> want = {"float ztIntVarTemp=0.0;", "float y=0;", "float x=0;", "float F65536=65536;",
                                   "movaps xmm0,x;", "mulps xmm0,F65536;", "movaps ztIntVarTemp,xmm0;"};
  want.insert(want.end(), look.begin(), look.end());
  for (const char* l : {"movaps xmm0,ztIntVarTemp;", "movaps xmm1,x;", "mulps xmm1,F65536;", "movaps ztIntVarTemp,xmm1;"})
    want.push_back(l);
  want.insert(want.end(), look.begin(), look.end());
  for (const char* l : {"movaps xmm1,ztIntVarTemp;", "addps xmm0,xmm1;", "//Assignment> sLeft=xmm0", "movaps y,xmm0;"})
    want.push_back(l);
  EXPECT_EQ(s, L(want));
}

TEST(DspCode, Tan1DeclaresBothConstants) {
  // tan1 scales by 65536 like sin1 and cos1; alone in a program it must declare it.
  std::string s = T("float y, x; y = tan1(x);");
  EXPECT_NE(s.find("float F65536=65536;\r\nfloat F16384=16384;\r\n"), std::string::npos) << s;
  EXPECT_NE(s.find("mulps xmm0,F65536;\r\naddps xmm0,F16384;"), std::string::npos);
  EXPECT_NE(s.find("divps xmm1,xmm0;"), std::string::npos);
}

TEST(DspCode, DeclarationOrder) {
  // Scalars (with array limits) in order of declaration, then arrays; helpers first.
  EXPECT_EQ(T("float a, b[4]=rand(0,1), c;"),
            L({"float a=0;", "float bmax=3;", "float c=0;", "float b[4]=rand(0,1);"}));
  EXPECT_EQ(T("float a, b[4]=rand(0,1), c=0.5, d[3]=0.25, e[2];"),
            L({"float a=0;", "float bmax=3;", "float c=0.5;", "float dmax=2;", "float emax=1;",
               "float b[4]=rand(0,1);", "float d[3]=0.25;", "float e[2]=0;"}));
  // An array without initialiser after one with an initialiser starts at 0, not at the
  // other array's value.
  EXPECT_EQ(T("float e[2], d[3]=0.25, f[1];"),
            L({"float emax=1;", "float dmax=2;", "float fmax=0;", "float e[2];", "float d[3]=0.25;", "float f[1]=0;"}));
  // Second declarations are dropped: the first value or size wins.
  EXPECT_EQ(T("float a=1; float a=2, b[2], b[5];"), L({"float a=1;", "float bmax=1;", "float b[2];"}));
  // Helper lines follow the fixed order whatever the order of use.
  std::string s = T("float y,x; y = sign(x) + exp(x) + abs(x) + x%x;");
  EXPECT_EQ(s.substr(0, s.find("float y=0;")),
            L({"float ztIntVarE=2.71828183;", "float ztIntVarHalf=0.5;", "float ztIntVarOne=1.0;",
               "float ztIntVarTwo=2.0;", "float ztIntVarTemp3=0.0;", "float ztIntVarTemp=0.0;",
               "float ztIntVarTemp2=0.0;", "float ztIntVarZero=0;", "float ztIntVarExpMax=1e12;",
               "float ztIntVarExpMin=-1e12;"}));
}

TEST(DspCode, ConstantsAndNumberFormat) {
  EXPECT_EQ(T("float y; y = 0.7654321 + 0.76543212;"),
            L({"float y=0;", "float F0P765432=0.765432;", "movaps xmm0,F0P765432;", "addps xmm0,F0P765432;",
               "//Assignment> sLeft=xmm0", "movaps y,xmm0;"}));
  // "%.8g" of the 32-bit float nearest to 0.7654321.
  EXPECT_NE(T("float y; y = 0.7654321;", true, true).find("float F0P76543212=0.76543212;"), std::string::npos);
  std::string s = T("float y; y = -2 + 0.5 + 65536 + 1e-7 + 1.5e+20;");
  for (const char* d : {"float FM2=-2;", "float F0P5=0.5;", "float F65536=65536;", "float F1eM07=1e-07;",
                        "float F1P5eA20=1.5e+20;"})
    EXPECT_NE(s.find(std::string(d) + "\r\n"), std::string::npos) << d;
  // A user variable with a constant's name stays the user's: the number gets a helper name.
  EXPECT_EQ(T("float F2=3, y; y = 2 + F2;"),
            L({"float F2=3;", "float y=0;", "float ztIntVarKF2=2;", "movaps xmm0,ztIntVarKF2;", "addps xmm0,F2;",
               "//Assignment> sLeft=xmm0", "movaps y,xmm0;"}));
  EXPECT_NE(T("float F65536[2], y; y = sin1(y);").find("float ztIntVarKF65536=65536;\r\n"), std::string::npos);
}

TEST(DspCode, PrecedenceAndSigns) {
  // a + b < c: the comparison first, its mask added to a.
  EXPECT_EQ(T("float y,a,b,c; y = a + b < c;"),
            L({"float y=0;", "float a=0;", "float b=0;", "float c=0;", "movaps xmm0,b;", "cmpps xmm0,c,1;",
               "movaps xmm1,a;", "addps xmm1,xmm0;", "//Assignment> sLeft=xmm1", "movaps y,xmm1;"}));
  EXPECT_NE(T("float y,a; y = a*-2;").find("mulps xmm0,FM2;"), std::string::npos);
  EXPECT_NE(T("float y,a; y = 0 - a;").find("subps xmm0,a;"), std::string::npos);
  EXPECT_NE(T("float y,a,b; y = a <= b;").find("cmpps xmm0,b,2;"), std::string::npos);
  // A name that begins with a function name is a variable.
  EXPECT_NE(T("float y,maxgain; y = maxgain;").find("movaps xmm0,maxgain;"), std::string::npos);
}

TEST(DspCode, NameTablesAndComments) {
  // Scalars are in both tables, arrays only in the array table.
  EXPECT_TRUE(C("float a, b[4]=rand(0,1), c=0.5; c[0] = a;").ok);
  EXPECT_FALSE(C("float a, b[4]=rand(0,1), c=0.5; a = b;").ok);
  EXPECT_FALSE(C("streamin s; s[0] = 1;").ok);  // connectors are scalars only
  // b[i] * 2 + a: the product first.
  std::string s = T("float y, i, a, b[4]; y = b[i] * 2 + a;");
  size_t mul = s.find("mulps xmm1,F2;"), add = s.find("addps xmm2,a;");
  EXPECT_NE(mul, std::string::npos);
  EXPECT_NE(add, std::string::npos);
  EXPECT_LT(mul, add);
  // Comments between any two tokens, also inside a declaration.
  EXPECT_EQ(T("float /*1*/ a /*2*/ , // 3\n b /*4*/ [ /*5*/ 2 ] = /*6*/ rand ( 0 , 1 ) ; a /*7*/ = /*8*/ a;"),
            T("float a, b[2]=rand(0,1); a = a;"));
  // A keyword needs no word boundary: "floaty" declares y.
  EXPECT_EQ(T("floaty=1;"), L({"float y=1;"}));
}

TEST(DspCode, HopAndLoopBlocks) {
  EXPECT_EQ(T("float y; hop(8){y=1;} hop(3){y=1;} hop(1){y=1;}"),
            L({"float y=0;", "float F1=1;", "mov eax,ecx;", "and eax,7;", "cmp eax,0;", "jnz end0;",
               "//Assignment> sLeft=F1", "movaps xmm0,F1;", "movaps y,xmm0;", "end0:", "mov eax,ecx;",
               "cmp eax,0;", "jnz end1;", "//Assignment> sLeft=F1", "movaps xmm0,F1;", "movaps y,xmm0;", "end1:",
               "//Assignment> sLeft=F1", "movaps xmm0,F1;", "movaps y,xmm0;"}));
  EXPECT_EQ(T("float y; loop(4){y=1;} loop(1){y=1;} loop(2){}"),
            L({"float y=0;", "float F1=1;", "push eax;", "mov eax,4;", "start0:", "push eax;",
               "//Assignment> sLeft=F1", "movaps xmm0,F1;", "movaps y,xmm0;", "pop eax;", "add eax,-1;",
               "cmp eax,0;", "jnz start0;", "pop eax;", "//Assignment> sLeft=F1", "movaps xmm0,F1;",
               "movaps y,xmm0;", "push eax;", "mov eax,2;", "start1:", "push eax;", "pop eax;", "add eax,-1;",
               "cmp eax,0;", "jnz start1;", "pop eax;"}));
  EXPECT_EQ(T("float y; stage(0){y=1;} stage(3){hop(4096){}}"),
            L({"float y=0;", "float F1=1;", "stage0;", "//Assignment> sLeft=F1", "movaps xmm0,F1;",
               "movaps y,xmm0;", "stage2;", "stage3;", "mov eax,ecx;", "and eax,4095;", "cmp eax,0;",
               "jnz end0;", "end0:", "stage2;"}));
}

TEST(DspCode, ArrayIndexFormsDifferOnlyInConversion) {
  std::string sse = T("float y, i, b[4]; y = b[i];", true);
  std::string x87 = T("float y, i, b[4]; y = b[i];", false);
  std::vector<std::string> read;
  read.push_back("push eax;");
  for (int k = 0; k < 4; ++k) {
    read.push_back("mov eax,ztIntVarArrayIndex[" + std::to_string(k) + "];");
    read.push_back("shl eax,4;");
    if (k) read.push_back("add eax," + std::to_string(4 * k) + ";");
    read.push_back("fld b[eax];");
    read.push_back("fstp ztIntVarTemp[" + std::to_string(k) + "];");
  }
  read.push_back("movaps xmm1,ztIntVarTemp;");
  read.push_back("pop eax;");
  std::vector<std::string> tail = {"//Assignment> sLeft=xmm1", "movaps y,xmm1;"};
  std::vector<std::string> a = {"float ztIntVarTemp=0.0;", "int ztIntVarArrayIndex=0;", "float ztIntVarZero=0;",
                                "float y=0;", "float i=0;", "float bmax=3;", "float b[4];",
                                "//ArrayIndexFrom> sLeft=i", "movaps xmm0,i;", "maxps xmm0,ztIntVarZero;",
                                "minps xmm0,bmax;"};
  std::vector<std::string> wantSse = a, wantX87 = a;
  wantSse.insert(wantSse.end(), {"cvtps2dq xmm0,xmm0;", "movaps ztIntVarArrayIndex,xmm0;"});
  wantX87.push_back("movaps ztIntVarTemp,xmm0;");
  for (int k = 0; k < 4; ++k) {
    wantX87.push_back("fld ztIntVarTemp[" + std::to_string(k) + "];");
    wantX87.push_back("fistp ztIntVarArrayIndex[" + std::to_string(k) + "];");
  }
  for (auto* w : {&wantSse, &wantX87}) {
    w->insert(w->end(), read.begin(), read.end());
    w->insert(w->end(), tail.begin(), tail.end());
  }
  // The read takes the lowest free register: xmm0 was only scratch for the index.
  for (auto* w : {&wantSse, &wantX87})
    for (auto& l : *w) {
      if (l == "movaps xmm1,ztIntVarTemp;") l = "movaps xmm0,ztIntVarTemp;";
      if (l == "//Assignment> sLeft=xmm1") l = "//Assignment> sLeft=xmm0";
      if (l == "movaps y,xmm1;") l = "movaps y,xmm0;";
    }
  EXPECT_EQ(sse, L(wantSse));
  EXPECT_EQ(x87, L(wantX87));
}

TEST(DspCode, ElementAssignmentKeepsItsOwnIndex) {
  // A plain element store uses the target's converted index directly.
  std::string s = T("float i, a[4]; a[i] = 1;");
  EXPECT_NE(s.find("//ArrayIndex> m_sAssignVar=a\r\nmovaps xmm0,i;\r\nmaxps xmm0,ztIntVarZero;\r\nminps xmm0,amax;"),
            std::string::npos);
  EXPECT_NE(s.find("fld F1[3];\r\nfstp a[eax];\r\npop eax;"), std::string::npos);
  EXPECT_EQ(s.find("ztIntVarArrayTarget"), std::string::npos);
  // With an element read on the right side, the target's index is saved before the read
  // converts its own, and the store addresses the target through the saved copy.
  s = T("float i, j, a[4], b[9]; a[i] = b[j];");
  size_t save = s.find("mov ztIntVarArrayTarget[0],eax;");
  size_t readConv = s.find("minps xmm0,bmax;");
  size_t store = s.find("mov eax,ztIntVarArrayTarget[3];\r\nshl eax,4;\r\nadd eax,12;\r\nfld ztIntVarTemp[3];\r\nfstp a[eax];");
  ASSERT_NE(save, std::string::npos);
  ASSERT_NE(readConv, std::string::npos);
  ASSERT_NE(store, std::string::npos);
  EXPECT_LT(save, readConv);
  EXPECT_LT(readConv, store);
  EXPECT_NE(s.find("int ztIntVarArrayTarget=0;\r\n"), std::string::npos);
  EXPECT_NE(s.find("minps xmm0,amax;"), std::string::npos);  // target clamped against its own size
}

TEST(DspCode, NestedElementReadsUseTheirOwnArrays) {
  std::string s = T("float y, i, a[4], b[9]; y = a[b[i]];");
  size_t inner = s.find("minps xmm0,bmax;");
  size_t innerLoad = s.find("fld b[eax];");
  size_t outer = s.find("minps xmm0,amax;");
  size_t outerLoad = s.find("fld a[eax];");
  ASSERT_NE(inner, std::string::npos);
  ASSERT_NE(outer, std::string::npos);
  EXPECT_LT(inner, innerLoad);
  EXPECT_LT(innerLoad, outer);
  EXPECT_LT(outer, outerLoad);
  // a[b[i]] = x: the inner read completes before the target index is converted.
  s = T("float x, i, a[4], b[9]; a[b[i]] = x;");
  EXPECT_LT(s.find("fld b[eax];"), s.find("//ArrayIndex> sLeft=xmm0"));
  EXPECT_EQ(s.find("ztIntVarArrayTarget"), std::string::npos);
}

struct FailCase {
  const char* src;
  int line;
  const char* expected;
};

TEST(DspCode, ParseFailuresReportLineAndGiveNoCode) {
  const FailCase cases[] = {
      {"float x, y;\ny = -x;", 2, "an expression"},
      {"float x, y;\ny = x\n", 3, "\";\""},
      {"float y;\n\nstage(4){ y = 1; }", 3, "a stage number 0 to 3"},
      {"float y;\ny = 1;\nfloat z;\n", 3, "a declared variable"},
      {"float a;\nab = 1;", 2, "\"=\""},
      {"float y, x;\ny = max(x y);", 2, "\",\""},
      {"float y;\ny = 1; /* open", 2, "\"*/\""},
      {"streamin ;", 1, "a name"},
  };
  for (const FailCase& c : cases) {
    DspCompileResult r = C(c.src);
    EXPECT_FALSE(r.ok) << c.src;
    EXPECT_EQ(r.line, c.line) << c.src << " -> " << r.message;
    EXPECT_NE(r.expected.find(c.expected), std::string::npos) << c.src << " -> " << r.message;
    EXPECT_EQ(r.message.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << r.message;
  }
  // The process-wide settings, with the exact-floats setting read at every compilation.
  DspCodeSettings old = GetDspCodeSettings();
  GetDspCodeSettings().exactFloatsSource = [] { return true; };
  EXPECT_NE(CompileDspCode("float y; y = 0.7654321;").find("F0P76543212"), std::string::npos);
  GetDspCodeSettings().exactFloatsSource = [] { return false; };
  EXPECT_NE(CompileDspCode("float y; y = 0.7654321;").find("F0P765432;"), std::string::npos);
  GetDspCodeSettings() = old;
  // The facade gives the code up to the fault and keeps the message.
  EXPECT_EQ(CompileDspCode("float y;\ny = ;"), C("float y;\n").text);
  EXPECT_FALSE(GetLastDspCompileResult().ok);
  EXPECT_EQ(GetLastDspCompileResult().line, 2);
}

TEST(DspCode, TrailingFaultKeepsTheCodeBeforeIt) {
  // A stored program whose last statement is faulty plays what precedes it; the fault is
  // reported with its line.
  const std::string good = "monoin in;\nmonoout out;\nfloat g = 0.5;\nout = in * g;\n";
  DspCompileResult whole = C(good);
  ASSERT_TRUE(whole.ok) << whole.message;
  ASSERT_NE(whole.text.find("mulps"), std::string::npos) << whole.text;
  for (const char* tail : {"out = ;", "out = in +", "g = 2", "banana;", "/* open"}) {
    DspCompileResult r = C(good + tail);
    EXPECT_FALSE(r.ok) << tail;
    EXPECT_EQ(r.line, 5) << tail << " -> " << r.message;
    EXPECT_EQ(r.message.rfind("line 5: ", 0), 0u) << r.message;
    // Every line the good text compiled to is there, in its order (a constant read before
    // the fault adds its declaration).
    size_t at = 0;
    for (size_t b = 0, e; (e = whole.text.find("\r\n", b)) != std::string::npos; b = e + 2) {
      at = r.text.find(whole.text.substr(b, e + 2 - b), at);
      ASSERT_NE(at, std::string::npos) << tail << ": " << whole.text.substr(b, e - b) << "\n" << r.text;
    }
  }
  // A semantic fault still gives no code.
  DspCompileResult sem = C(good + "g = 1e39;");
  EXPECT_FALSE(sem.ok);
  EXPECT_EQ(sem.text, "");
}

TEST(DspCode, FaultInsideABlockClosesIt) {
  // The code kept from before the fault pops what a loop pushed and defines the label a hop
  // jumps to; the stage returns to 2.
  auto ends = [](const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  struct Case {
    const char* src;
    const char* tail;
  } cases[] = {
      {"float b;\nloop(3){ b = b + 1; b = ; }", "pop eax;\r\nadd eax,-1;\r\ncmp eax,0;\r\njnz start0;\r\npop eax;\r\n"},
      {"float b;\nloop(2){ b = 1; }\nstage(3){ loop(4){ b = b +", "jnz start1;\r\npop eax;\r\nstage2;\r\n"},
      {"float b;\nstage(1){ hop(8){ b = ", "end0:\r\nstage2;\r\n"},
      {"float b;\nhop(4) b = 1;", "jnz end0;\r\nend0:\r\n"},
  };
  for (const Case& c : cases) {
    DspCompileResult r = C(c.src);
    EXPECT_FALSE(r.ok) << c.src;
    EXPECT_TRUE(ends(r.text, c.tail)) << c.src << "\n" << r.text;
    size_t push = 0, pop = 0;
    for (size_t at = 0; (at = r.text.find("push eax;", at)) != std::string::npos; ++at) ++push;
    for (size_t at = 0; (at = r.text.find("pop eax;", at)) != std::string::npos; ++at) ++pop;
    EXPECT_EQ(push, pop) << c.src;
    EXPECT_TRUE(r.closedBlocks) << c.src;
  }
  // A fault outside any block, or after a block's "}", closes nothing.
  EXPECT_FALSE(C("float b;\nb = ;").closedBlocks);
  EXPECT_FALSE(C("float b;\nloop(2){ b = 1; }\nb = ;").closedBlocks);
}

TEST(DspCode, SemanticFaults) {
  DspCompileResult r = C("float a[0];");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("array size"), std::string::npos);
  r = C("float y;\ny = 1e39;");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.line, 2);
  // Nine registers reserved at once.
  r = C("float y,a;\ny = ((((((((a+a)*a)*a)*a)*a)*a)*a)*a)*a;");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.line, 2);
  EXPECT_NE(r.message.find("registers"), std::string::npos);
  r = C("float y;\nfloat my_gain;");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.line, 2);
  r = C("streamin xmm1;");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("xmm"), std::string::npos);
  std::string deep = "float y; y = " + std::string(300, '(') + "y" + std::string(300, ')') + ";";
  EXPECT_FALSE(C(deep).ok);
  // Names of any length: a name past the limit is refused where it stands, declared or used.
  for (size_t n : {size_t(1025), size_t(300000), size_t(1000000)}) {
    const std::string name(n, 'g');
    for (const std::string& src : {"float y;\nfloat " + name + ";", "float y;\ny = " + name + " + 1;",
                                   "streamin y;\nstreamout " + name + ";", "float y;\n" + name + "[3] = 1;",
                                   "float a;\n/* " + name + " */ a = 1; float " + name + "x[3];"}) {
      r = C(src);
      EXPECT_FALSE(r.ok) << n;
      EXPECT_EQ(r.text, "") << n;
      EXPECT_EQ(r.line, 2) << n;
      EXPECT_EQ(r.message, "line 2: name longer than 1024 characters") << n;
    }
  }
  EXPECT_TRUE(C("float " + std::string(1024, 'g') + "; " + std::string(1024, 'g') + " = 1;").ok);
  // Large arrays keep an exact limit (never above count - 1).
  EXPECT_NE(T("float a[1234567];").find("float amax=1234566;"), std::string::npos);
}

}  // namespace
