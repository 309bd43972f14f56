// Code emission of the DSP code compiler: operand stack, SSE register table,
// helper variables, constants and the assembly lines of every construct.
#include "compiler/lang/dspemit.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace dsplang {

namespace {

const char* const kHelperDecl[kHelperCount] = {
    "float ztIntVarE=2.71828183;",   "float ztIntVarHalf=0.5;",  "float ztIntVarOne=1.0;",
    "float ztIntVarTwo=2.0;",        "float ztIntVarTemp3=0.0;", "float ztIntVarTemp=0.0;",
    "float ztIntVarTemp2=0.0;",      "int ztIntVarArrayIndex=0;", "float ztIntVarZero=0;",
    "int ztIntVarArrayTarget=0;",     "float ztIntVarExpMax=1e12;", "float ztIntVarExpMin=-1e12;",
};

}  // namespace

void DspEmitter::Reset() {
  m_sHeader.clear();
  m_sCode.clear();
  m_asVarNames.clear();
  m_asVarValues.clear();
  m_asArrayNames_.clear();
  m_asArraySizes.clear();
  m_asArrayInits.clear();
  m_asStack.clear();
  m_asArrayNames.clear();
  ReleaseAllRegisters();
  for (bool& b : m_abHelper) b = false;
  m_nHopLabel = m_nLoopLabel = 0;
  m_bStageOpen = m_bHopOpen = m_bLoopOpen = false;
  m_nInitKind = 0;
  m_bElementAssign = m_bTargetSaved = m_bOutOfRegisters = false;
  m_userNames.clear();
}

std::string DspEmitter::FormatFloat(float v) const {
  // "%g" / "%.8g" of the value, independent of the process locale.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::general,
                         m_settings.exactFloats ? 8 : 6);
  return std::string(buf, r.ptr);
}

std::string DspEmitter::MakeConstantName(float v) const {
  std::string s = "F" + FormatFloat(v);
  for (char& c : s) {
    if (c == '.') c = 'P';
    else if (c == '-') c = 'M';
    else if (c == '+') c = 'A';
  }
  return s;
}

// printf-style line with "%s" and "%d" only, appended straight to the code text.
void DspEmitter::Emitf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%' || !p[1]) {
      const char* q = p + 1;  // the run up to the next directive, in one piece
      while (*q && !(*q == '%' && q[1])) ++q;
      m_sCode.append(p, q);
      p = q - 1;
      continue;
    }
    ++p;
    if (*p == 's') {
      m_sCode += va_arg(ap, const char*);
    } else if (*p == 'd') {
      char buf[16];
      auto r = std::to_chars(buf, buf + sizeof buf, va_arg(ap, int));
      m_sCode.append(buf, r.ptr);
    } else {
      m_sCode += *p;
    }
  }
  va_end(ap);
  m_sCode += "\r\n";
}

int DspEmitter::TakeRegister() {
  for (int i = 0; i < 8; ++i)
    if (m_abRegFree[i]) return i;
  m_bOutOfRegisters = true;
  return 999;
}

void DspEmitter::ReleaseRegister(const std::string& text) {
  if (text.empty()) return;
  char c = text.back();
  if (c >= '0' && c <= '7') m_abRegFree[c - '0'] = true;
}

int DspEmitter::RegNum(const std::string& s) { return std::atoi(s.c_str() + 3); }

std::string DspEmitter::Pop() {
  if (m_asStack.empty()) return std::string();
  std::string s = m_asStack.back();
  m_asStack.pop_back();
  return s;
}

// ---------------------------------------------------------------- declarations

void DspEmitter::DeclareFloat(const std::string& name, const std::string& value) {
  for (const std::string& n : m_asVarNames)
    if (n == name) return;
  m_asVarNames.push_back(name);
  m_asVarValues.push_back(value);
}

void DspEmitter::DeclareArray(const std::string& name, int count) {
  for (const std::string& n : m_asArrayNames_)
    if (n == name) return;
  std::string init;
  if (m_nInitKind == 1) init = "=" + FormatFloat(m_fInitValue);
  else if (m_nInitKind == 2) init = "=rand(" + FormatFloat(m_fRandLow) + "," + FormatFloat(m_fRandHigh) + ")";
  m_asArrayNames_.push_back(name);
  m_asArraySizes.push_back(std::to_string(count));
  m_asArrayInits.push_back(init);
}

void DspEmitter::ArrayDeclared() {
  // The limit helper clamps indexes; it must never exceed count - 1, so a value
  // that the short format would round upwards is written exactly.
  int limit = m_nArraySize - 1;
  std::string text = FormatFloat(static_cast<float>(limit));
  if (std::strtod(text.c_str(), nullptr) > limit) text = std::to_string(limit);
  DeclareFloat(m_sDeclName + kLimitSuffix, text);
  DeclareArray(m_sDeclName, m_nArraySize);
  m_nInitKind = 0;
}

std::string DspEmitter::DeclareConstant(float v) {
  std::string name = MakeConstantName(v);
  // A user's F2 is the user's variable; the number 2 then lives in a helper of its own.
  if (m_userNames.count(name)) name = kConstantPrefix + name;
  DeclareFloat(name, FormatFloat(v));
  return name;
}

std::string DspEmitter::BuildResult() const {
  std::string out = m_sHeader;
  for (int h = 0; h < kHelperCount; ++h)
    if (m_abHelper[h]) {
      out += kHelperDecl[h];
      out += "\r\n";
    }
  for (size_t i = 0; i < m_asVarNames.size(); ++i)
    out += "float " + m_asVarNames[i] + "=" + m_asVarValues[i] + ";\r\n";
  // The assembler gives an array without initialiser the initialiser of the last array
  // before it that had one; once one has, uninitialised arrays say "=0" explicitly.
  bool initSeen = false;
  for (size_t i = 0; i < m_asArrayNames_.size(); ++i) {
    std::string init = m_asArrayInits[i];
    if (!init.empty()) initSeen = true;
    else if (initSeen) init = "=0";
    out += "float " + m_asArrayNames_[i] + "[" + m_asArraySizes[i] + "]" + init + ";\r\n";
  }
  out += m_sCode;
  return out;
}

// ---------------------------------------------------------------- blocks

void DspEmitter::OpenStage() {
  Emitf("stage%d;", m_nStage);
  m_bStageOpen = true;
}

void DspEmitter::CloseStage() {
  Emit("stage2;");
  m_bStageOpen = false;
}

void DspEmitter::HopTest() {
  int n = m_nHopCount;
  if (n < 2) return;
  Emit("mov eax,ecx;");
  if (n <= 4096 && (n & (n - 1)) == 0) Emitf("and eax,%d;", n - 1);
  Emit("cmp eax,0;");
  Emitf("jnz end%d;", m_nHopLabel);
  ++m_nHopLabel;
  m_bHopOpen = true;
}

void DspEmitter::HopEnd() {
  if (m_nHopCount < 2) return;
  Emitf("end%d:", m_nHopLabel - 1);
  m_bHopOpen = false;
}

void DspEmitter::LoopHead() {
  int n = m_nLoopCount;
  if (n < 2) return;
  Emit("push eax;");
  Emitf("mov eax,%d;", n);
  Emitf("start%d:", m_nLoopLabel);
  ++m_nLoopLabel;
  Emit("push eax;");
  m_bLoopOpen = true;
}

void DspEmitter::LoopTail() {
  if (m_nLoopCount < 2) return;
  Emit("pop eax;");
  Emit("add eax,-1;");
  Emit("cmp eax,0;");
  Emitf("jnz start%d;", m_nLoopLabel - 1);
  Emit("pop eax;");
  m_bLoopOpen = false;
}

bool DspEmitter::CloseOpenBlocks() {
  const bool open = m_bHopOpen || m_bLoopOpen || m_bStageOpen;
  // Hop and loop blocks do not nest in each other; either may stand in a stage block.
  if (m_bHopOpen) HopEnd();
  if (m_bLoopOpen) LoopTail();
  if (m_bStageOpen) CloseStage();
  return open;
}

// ---------------------------------------------------------------- expressions

void DspEmitter::Binary(const char* mnemonic, const char* suffix) {
  if (m_asStack.size() < 2) return;
  std::string s = Second(), t = Top();
  if (IsReg(s) && IsReg(t)) {
    Emitf("%s %s,%s%s;", mnemonic, s.c_str(), t.c_str(), suffix);
    ReleaseRegister(t);
    Pop();
    return;
  }
  int n = TakeRegister();
  Emitf("movaps xmm%d,%s;", n, s.c_str());
  Emitf("%s xmm%d,%s%s;", mnemonic, n, t.c_str(), suffix);
  Reserve(n);
  ReplaceTwo(Reg(n));
}

void DspEmitter::Remainder() {
  if (m_asStack.size() < 2) return;
  Use(kHelperTemp);
  Use(kHelperTemp2);
  std::string s = Second(), t = Top();
  int n = LoadTempPair(s, t);
  for (int k = 0; k < 4; ++k) {
    Emitf("fld ztIntVarTemp2[%d];", k);
    Emitf("fld ztIntVarTemp[%d];", k);
    Emit("fprem;");
    Emitf("fstp ztIntVarTemp[%d];", k);
    Emit("fstp st(0);");
  }
  StoreTempPair("ztIntVarTemp", s, t, n);
}

void DspEmitter::MaxMin(const char* op) {
  if (m_asStack.size() < 2) return;
  std::string s = Second(), t = Top();
  if (IsReg(s) && IsReg(t)) {
    Emitf("%s %s,%s;", op, s.c_str(), t.c_str());
    ReleaseRegister(t);
    Pop();
    return;
  }
  int n = TakeRegister();
  Emitf("movaps xmm%d,%s;", n, t.c_str());
  Emitf("%s xmm%d,%s;", op, n, s.c_str());
  Reserve(n);
  ReplaceTwo(Reg(n));
}

void DspEmitter::Sqrt() {
  if (m_asStack.empty()) return;
  std::string x = Top();
  if (IsReg(x)) {
    Emitf("sqrtps %s,%s;", x.c_str(), x.c_str());
    return;
  }
  int n = TakeRegister();
  Reserve(n);
  Emitf("movaps xmm%d,%s;", n, x.c_str());
  Emitf("sqrtps xmm%d,xmm%d;", n, n);
  ReplaceTop(Reg(n));
}

void DspEmitter::RndInt() {
  if (m_asStack.empty()) return;
  Use(kHelperTemp);
  std::string x = Top();
  int n = LoadTemp(x);
  for (int k = 0; k < 4; ++k) {
    Emitf("fld ztIntVarTemp[%d];", k);
    Emit("frndint;");
    Emitf("fstp ztIntVarTemp[%d];", k);
  }
  StoreTemp(x, n);
}

void DspEmitter::Int() {
  if (m_asStack.empty()) return;
  Use(kHelperTemp);
  std::string x = Top();
  bool reg = IsReg(x);
  int n = TakeRegister();
  if (!reg) Reserve(n);
  Emitf("movaps xmm%d,%s;", n, x.c_str());
  Emitf("movaps ztIntVarTemp,xmm%d;", n);
  for (int k = 0; k < 4; ++k) {
    Emitf("fld ztIntVarTemp[%d];", k);
    Emitf("fistp ztIntVarTemp[%d];", k);
    Emitf("fild ztIntVarTemp[%d];", k);
    Emitf("fstp ztIntVarTemp[%d];", k);
  }
  StoreTemp(x, n);
}

void DspEmitter::Log10() {
  if (m_asStack.empty()) return;
  Use(kHelperTemp);
  std::string x = Top();
  int n = LoadTemp(x);
  for (int k = 0; k < 4; ++k) {
    Emit("fldlg2;");
    Emitf("fld ztIntVarTemp[%d];", k);
    Emit("fyl2x;");
    Emitf("fstp ztIntVarTemp[%d];", k);
  }
  StoreTemp(x, n);
}

// Moves the top value into ztIntVarTemp for lane-wise FPU work; returns the register
// reserved for the result (0 when the value already sits in a register).
int DspEmitter::LoadTemp(const std::string& x) {
  int n = 0;
  if (IsReg(x)) {
    Emitf("movaps ztIntVarTemp,%s;", x.c_str());
  } else {
    n = TakeRegister();
    Reserve(n);
    Emitf("movaps xmm%d,%s;", n, x.c_str());
    Emitf("movaps ztIntVarTemp,xmm%d;", n);
  }
  return n;
}

// Moves the lanes back from ztIntVarTemp: into the value's own register, or into
// register n, which then replaces the top of the stack.
void DspEmitter::StoreTemp(const std::string& x, int n) {
  if (IsReg(x)) {
    Emitf("movaps %s,ztIntVarTemp;", x.c_str());
  } else {
    Emitf("movaps xmm%d,ztIntVarTemp;", n);
    ReplaceTop(Reg(n));
  }
}

// Moves the two top values into ztIntVarTemp and ztIntVarTemp2; returns the register taken
// for the result (0 when both values sit in registers).
int DspEmitter::LoadTempPair(const std::string& s, const std::string& t) {
  if (IsReg(s) && IsReg(t)) {
    Emitf("movaps ztIntVarTemp,%s;", s.c_str());
    Emitf("movaps ztIntVarTemp2,%s;", t.c_str());
    return 0;
  }
  int n = TakeRegister();
  Emitf("movaps xmm%d,%s;", n, s.c_str());
  Emitf("movaps ztIntVarTemp,xmm%d;", n);
  Emitf("movaps xmm%d,%s;", n, t.c_str());
  Emitf("movaps ztIntVarTemp2,xmm%d;", n);
  return n;
}

// Moves the result lanes from the helper variable `from` into the second value's register
// (the top is dropped), or into register n, which replaces both values.
void DspEmitter::StoreTempPair(const char* from, const std::string& s, const std::string& t, int n) {
  if (IsReg(s) && IsReg(t)) {
    Emitf("movaps %s,%s;", s.c_str(), from);
    ReleaseRegister(t);
    Pop();
  } else {
    Emitf("movaps xmm%d,%s;", n, from);
    Reserve(n);
    ReplaceTwo(Reg(n));
  }
}

void DspEmitter::LookupLines() {
  for (int k = 0; k < 4; ++k) {
    Emitf("fld ztIntVarTemp[%d];", k);
    Emitf("fistp ztIntVarTemp[%d];", k);
    Emitf("mov eax,ztIntVarTemp[%d];", k);
    Emit("and eax,65535;");
    Emit("shl eax,2;");
    Emit("add eax,sine;");
    Emit("fld [eax];");
    Emitf("fstp ztIntVarTemp[%d];", k);
  }
}

void DspEmitter::Sin1() { LookupTrig(false); }

void DspEmitter::Cos1() { LookupTrig(true); }

// sin1 and cos1 look the lanes up in the sine table; cos1 shifts the index a quarter turn.
void DspEmitter::LookupTrig(bool cosine) {
  if (m_asStack.empty()) return;
  std::string k1 = DeclareConstant(65536.0f);
  std::string k2 = cosine ? DeclareConstant(16384.0f) : std::string();
  Use(kHelperTemp);
  std::string x = Top();
  int n = TakeRegister();
  Reserve(n);
  Emitf("movaps xmm%d,%s;", n, x.c_str());
  Emitf("mulps xmm%d,%s;", n, k1.c_str());
  if (cosine) Emitf("addps xmm%d,%s;", n, k2.c_str());
  Emitf("movaps ztIntVarTemp,xmm%d;", n);
  LookupLines();
  StoreTemp(x, n);
}

void DspEmitter::Tan1() {
  if (m_asStack.empty()) return;
  // tan1 scales by 65536 as sin1 and cos1 do, so it declares that constant too.
  std::string k1 = DeclareConstant(65536.0f);
  std::string k2 = DeclareConstant(16384.0f);
  Use(kHelperTemp);
  std::string x = Top();
  int a = TakeRegister();
  Emitf("movaps xmm%d,%s;", a, x.c_str());
  Emitf("mulps xmm%d,%s;", a, k1.c_str());
  Emitf("addps xmm%d,%s;", a, k2.c_str());
  Emitf("movaps ztIntVarTemp,xmm%d;", a);
  LookupLines();
  Emitf("movaps xmm%d,ztIntVarTemp;", a);
  Reserve(a);
  int b = TakeRegister();
  Emitf("movaps xmm%d,%s;", b, x.c_str());
  Emitf("mulps xmm%d,%s;", b, k1.c_str());
  Emitf("movaps ztIntVarTemp,xmm%d;", b);
  LookupLines();
  Emitf("movaps xmm%d,ztIntVarTemp;", b);
  Emitf("divps xmm%d,xmm%d;", b, a);
  ReleaseRegister(Reg(a));
  Reserve(b);
  ReplaceTop(Reg(b));
}

void DspEmitter::PowLanes() {
  for (int k = 0; k < 4; ++k) {
    Emitf("fld ztIntVarTemp2[%d];", k);
    Emitf("fld ztIntVarTemp[%d];", k);
    Emit("fyl2x;");
    Emit("fld st(0);");
    Emitf("fld ztIntVarHalf[%d];", k);
    Emit("fsub;");
    Emit("frndint;");
    Emit("fxch;");
    Emit("fld st(1);");
    Emit("fsub;");
    Emit("f2xm1;");
    Emit("fld1;");
    Emit("fadd;");
    Emit("fxch;");
    Emit("fld1;");
    Emit("fscale;");
    Emit("fstp st(1);");
    Emit("fmul;");
    Emitf("fstp ztIntVarTemp3[%d];", k);
  }
}

// Bounds the exponent in ztIntVarTemp2 to +-1e12, through register `scratch`. The lane
// sequence splits T*log2(S) into an integer and a fraction; beyond 2^53 the split leaves the
// fraction outside the range of f2xm1 and the result takes a random sign. Every exponent
// beyond the bounds overflows or underflows as it should (|log2 S| is at least 8.6e-8 for
// any float S other than 1), and exponents within them pass unchanged; so does a NaN
// (minps and maxps answer their source operand then).
void DspEmitter::ClampExponent(int scratch) {
  Use(kHelperExpMax);
  Use(kHelperExpMin);
  Emitf("movaps xmm%d,ztIntVarExpMax;", scratch);
  Emitf("minps xmm%d,ztIntVarTemp2;", scratch);
  Emitf("movaps ztIntVarTemp2,xmm%d;", scratch);
  Emitf("movaps xmm%d,ztIntVarExpMin;", scratch);
  Emitf("maxps xmm%d,ztIntVarTemp2;", scratch);
  Emitf("movaps ztIntVarTemp2,xmm%d;", scratch);
}

void DspEmitter::Pow() {
  if (m_asStack.size() < 2) return;
  Use(kHelperHalf);
  Use(kHelperTemp);
  Use(kHelperTemp2);
  Use(kHelperTemp3);
  std::string s = Second(), t = Top();
  int n = LoadTempPair(s, t);
  // With two registers, T's is free once its value is in ztIntVarTemp2 (it is released below).
  ClampExponent(IsReg(s) && IsReg(t) ? RegNum(t) : n);
  PowLanes();
  StoreTempPair("ztIntVarTemp3", s, t, n);
}

void DspEmitter::Exp() {
  if (m_asStack.empty()) return;
  Use(kHelperE);
  Use(kHelperHalf);
  Use(kHelperTemp);
  Use(kHelperTemp2);
  Use(kHelperTemp3);
  std::string x = Top();
  bool reg = IsReg(x);
  int n = 0;
  if (reg) {
    Emitf("movaps ztIntVarTemp2,%s;", x.c_str());
    ClampExponent(RegNum(x));
    Emitf("movaps %s,ztIntVarE;", x.c_str());
    Emitf("movaps ztIntVarTemp,%s;", x.c_str());
  } else {
    n = TakeRegister();
    Emitf("movaps xmm%d,ztIntVarE;", n);
    Emitf("movaps ztIntVarTemp,xmm%d;", n);
    Emitf("movaps xmm%d,%s;", n, x.c_str());
    Emitf("movaps ztIntVarTemp2,xmm%d;", n);
    ClampExponent(n);
  }
  PowLanes();
  if (reg) {
    Emitf("movaps %s,ztIntVarTemp3;", x.c_str());
  } else {
    Emitf("movaps xmm%d,ztIntVarTemp3;", n);
    Reserve(n);
    ReplaceTop(Reg(n));
  }
}

void DspEmitter::Abs() {
  if (m_asStack.empty()) return;
  Use(kHelperZero);
  Use(kHelperTemp);
  std::string x = Top(), r;
  if (IsReg(x)) {
    Emitf("movaps ztIntVarTemp,%s;", x.c_str());
    r = x;
  } else {
    int n = TakeRegister();
    Reserve(n);
    Emitf("movaps xmm%d,%s;", n, x.c_str());
    Emitf("movaps ztIntVarTemp,xmm%d;", n);
    r = Reg(n);
    ReplaceTop(r);
  }
  Emitf("cmpps %s,ztIntVarZero,6;", r.c_str());
  Emitf("andps %s,ztIntVarTemp;", r.c_str());
  Emitf("addps %s,%s;", r.c_str(), r.c_str());
  Emitf("subps %s,ztIntVarTemp;", r.c_str());
}

void DspEmitter::Sign() {
  if (m_asStack.empty()) return;
  Use(kHelperZero);
  Use(kHelperOne);
  Use(kHelperTwo);
  std::string x = Top(), r;
  if (IsReg(x)) {
    r = x;
  } else {
    int n = TakeRegister();
    Reserve(n);
    Emitf("movaps xmm%d,%s;", n, x.c_str());
    r = Reg(n);
    ReplaceTop(r);
  }
  Emitf("cmpps %s,ztIntVarZero,5;", r.c_str());
  Emitf("andps %s,ztIntVarTwo;", r.c_str());
  Emitf("subps %s,ztIntVarOne;", r.c_str());
}

// ---------------------------------------------------------------- arrays and assignments

void DspEmitter::EmitIndexConversion(const std::string& x, const std::string& arr, bool target) {
  Use(kHelperArrayIndex);
  Use(kHelperZero);
  if (!m_settings.sse2) Use(kHelperTemp);
  if (IsReg(x)) {
    int r = RegNum(x);
    Emitf("maxps xmm%d,ztIntVarZero;", r);
    Emitf("minps xmm%d,%s%s;", r, arr.c_str(), kLimitSuffix);
    if (m_settings.sse2) {
      Emitf("cvtps2dq xmm%d,xmm%d;", r, r);
      Emitf("movaps ztIntVarArrayIndex,xmm%d;", r);
    } else {
      Emitf("movaps ztIntVarTemp,%s;", x.c_str());
    }
  } else {
    // The target index of an element assignment is the first expression of its
    // statement, so a name result means no register is taken yet: xmm0.
    int n = target ? 0 : TakeRegister();
    Emitf("movaps xmm%d,%s;", n, x.c_str());
    Emitf("maxps xmm%d,ztIntVarZero;", n);
    Emitf("minps xmm%d,%s%s;", n, arr.c_str(), kLimitSuffix);
    if (m_settings.sse2) {
      Emitf("cvtps2dq xmm%d,xmm%d;", n, n);
      Emitf("movaps ztIntVarArrayIndex,xmm%d;", n);
    } else {
      Emitf("movaps ztIntVarTemp,xmm%d;", n);
    }
  }
  if (!m_settings.sse2)
    for (int k = 0; k < 4; ++k) {
      Emitf("fld ztIntVarTemp[%d];", k);
      Emitf("fistp ztIntVarArrayIndex[%d];", k);
    }
}

void DspEmitter::SaveTargetIndex() {
  // An element read on the right side of an element assignment would overwrite
  // the target's converted index; keep it in a helper of its own.
  Use(kHelperArrayTarget);
  Emit("push eax;");
  for (int k = 0; k < 4; ++k) {
    Emitf("mov eax,ztIntVarArrayIndex[%d];", k);
    Emitf("mov ztIntVarArrayTarget[%d],eax;", k);
  }
  Emit("pop eax;");
  m_bTargetSaved = true;
}

void DspEmitter::ReadIndex() {
  if (m_asStack.empty()) return;
  if (m_bElementAssign && !m_bTargetSaved) SaveTargetIndex();
  std::string x = Top();
  std::string arr = m_asArrayNames.empty() ? std::string() : m_asArrayNames.back();
  Emitf("//ArrayIndexFrom> sLeft=%s", x.c_str());
  EmitIndexConversion(x, arr, false);
  Pop();
}

void DspEmitter::ElementRead() {
  Use(kHelperTemp);
  Use(kHelperArrayIndex);
  std::string arr;
  if (!m_asArrayNames.empty()) {
    arr = m_asArrayNames.back();
    m_asArrayNames.pop_back();
  }
  Emit("push eax;");
  for (int k = 0; k < 4; ++k) {
    Emitf("mov eax,ztIntVarArrayIndex[%d];", k);
    Emit("shl eax,4;");
    if (k > 0) Emitf("add eax,%d;", 4 * k);
    Emitf("fld %s[eax];", arr.c_str());
    Emitf("fstp ztIntVarTemp[%d];", k);
  }
  int n = TakeRegister();
  Reserve(n);
  Emitf("movaps xmm%d,ztIntVarTemp;", n);
  Emit("pop eax;");
  Push(Reg(n));
}

void DspEmitter::TargetIndex() {
  if (m_asStack.empty()) return;
  std::string x = Top();
  Emitf("//ArrayIndex> sLeft=%s", x.c_str());
  Emitf("//ArrayIndex> m_sAssignVar=%s", m_sAssignVar.c_str());
  EmitIndexConversion(x, m_sAssignVar, true);
  Pop();
  m_bElementAssign = true;
  m_bTargetSaved = false;
}

void DspEmitter::Assign() {
  std::string v = Top();
  Emitf("//Assignment> sLeft=%s", v.c_str());
  if (IsReg(v)) {
    Emitf("movaps %s,%s;", m_sAssignVar.c_str(), v.c_str());
  } else {
    int n = TakeRegister();
    Emitf("movaps xmm%d,%s;", n, v.c_str());
    Emitf("movaps %s,xmm%d;", m_sAssignVar.c_str(), n);
  }
  ReleaseAllRegisters();
  m_asStack.clear();
  m_asArrayNames.clear();
  m_bElementAssign = m_bTargetSaved = false;
}

void DspEmitter::StoreElement() {
  Use(kHelperTemp);
  Use(kHelperArrayIndex);
  const char* idx = m_bTargetSaved ? "ztIntVarArrayTarget" : "ztIntVarArrayIndex";
  std::string v = Top();
  const std::string& t = m_sAssignVar;
  Emitf("//AssignmentArray> sLeft=%s", v.c_str());
  bool reg = IsReg(v);
  if (reg) Emitf("movaps ztIntVarTemp,%s;", v.c_str());
  Emit("push eax;");
  for (int k = 0; k < 4; ++k) {
    Emitf("mov eax,%s[%d];", idx, k);
    Emit("shl eax,4;");
    if (k > 0) Emitf("add eax,%d;", 4 * k);
    if (reg) Emitf("fld ztIntVarTemp[%d];", k);
    else Emitf("fld %s[%d];", v.c_str(), k);
    Emitf("fstp %s[eax];", t.c_str());
  }
  Emit("pop eax;");
  ReleaseAllRegisters();
  m_asStack.clear();
  m_asArrayNames.clear();
  m_bElementAssign = m_bTargetSaved = false;
}

}  // namespace dsplang
