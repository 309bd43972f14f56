// Compile state and code emission of the DSP code compiler. The grammar
// (dspcode.cpp) calls these actions as it recognises constructs; each appends
// assembly lines to the code text or records declarations.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "compiler/lang/dspcode.h"

namespace dsplang {

// Every helper variable's name begins with this prefix; user names may not.
inline constexpr char kHelperPrefix[] = "ztIntVar";
// A number whose usual constant name ("F" and its value) is a user's name is declared under
// this prefix followed by that name.
inline constexpr char kConstantPrefix[] = "ztIntVarK";
// The index limit of an array is the scalar named after it with this suffix.
inline constexpr char kLimitSuffix[] = "max";

// Helper variables, in the order of their declaration lines.
enum Helper {
  kHelperE,
  kHelperHalf,
  kHelperOne,
  kHelperTwo,
  kHelperTemp3,
  kHelperTemp,
  kHelperTemp2,
  kHelperArrayIndex,
  kHelperZero,
  kHelperArrayTarget,  // saved index of an element assignment whose right side reads elements
  kHelperExpMax,       // bounds of the exponent of "pow" and "exp" (see ClampExponent)
  kHelperExpMin,
  kHelperCount
};

class DspEmitter {
 public:
  explicit DspEmitter(const DspCodeSettings& settings) : m_settings(settings) { Reset(); }

  void Reset();
  std::string BuildResult() const;

  // Number formatting ("%g" or "%.8g" by the settings).
  std::string FormatFloat(float v) const;
  std::string MakeConstantName(float v) const;

  // Declarations.
  void ConnectorDeclaration(const std::string& text) { m_sHeader += text; }
  void SetDeclName(const std::string& name) { m_sDeclName = name; }
  const std::string& DeclName() const { return m_sDeclName; }
  void DeclarationValue(float v) { m_fNumber = v; }
  void IntegerValue(int v) { m_nNumber = v; }
  void NoValue() { m_fNumber = 0.0f; }
  void FloatDeclared() { DeclareFloat(m_sDeclName, FormatFloat(m_fNumber)); }
  void RandomLow() { m_fRandLow = m_fNumber; }
  void RandomHigh() { m_fRandHigh = m_fNumber; }
  void RandomInit() { m_nInitKind = 2; }
  void ConstantInit() { m_nInitKind = 1; m_fInitValue = m_fNumber; }
  void ArraySize() { m_nArraySize = m_nNumber; }
  void ArrayDeclared();
  void DeclareFloat(const std::string& name, const std::string& value);
  void DeclareArray(const std::string& name, int count);
  std::string DeclareConstant(float v);
  // A name the user declared (scalar, connector or array). A number whose constant would
  // bear that name gets a name of the compiler's own instead, so that no user variable
  // ever stands for a number.
  void UserName(const std::string& name) { m_userNames.insert(name); }

  // Blocks.
  void StageNumber(int d) { m_nStage = d; }
  void OpenStage();
  void CloseStage();
  void HopCount() { m_nHopCount = m_nNumber; }
  void HopTest();
  void HopEnd();
  void LoopCount() { m_nLoopCount = m_nNumber; }
  void LoopHead();
  void LoopTail();
  // Text that stops inside a block: the block's closing lines, as its "}" would emit them, so
  // that the code kept from before the fault leaves the machine stack and the stage as it found
  // them (a loop's counter pushed and never popped would wreck the routine's return).
  // Answers whether a block was open.
  bool CloseOpenBlocks();

  // Expressions.
  void Number() { Push(DeclareConstant(m_fNumber)); }
  void Variable(const std::string& name) { Push(name); }
  void Binary(const char* regForm, const char* otherForm);
  void Remainder();
  void MaxMin(const char* op);
  void Sqrt();
  void RndInt();
  void Int();
  void Log10();
  void Sin1();
  void Cos1();
  void Tan1();
  void Pow();
  void Exp();
  void Abs();
  void Sign();

  // Arrays and assignments.
  void ElementArray(const std::string& name) { m_asArrayNames.push_back(name); }
  void ReadIndex();
  void ElementRead();
  void AssignTarget(const std::string& name) { m_sAssignVar = name; }
  const std::string& AssignTargetName() const { return m_sAssignVar; }
  void TargetIndex();
  void Assign();
  void StoreElement();

  // A statement ran out of registers (an xmm999 operand was produced).
  bool RegistersExhausted() const { return m_bOutOfRegisters; }
  const std::string& Code() const { return m_sCode; }

 private:
  void Emit(const std::string& line) {
    m_sCode += line;
    m_sCode += "\r\n";
  }
  void Emitf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void Use(Helper h) { m_abHelper[h] = true; }
  int TakeRegister();
  void Reserve(int n) {
    if (n >= 0 && n < 8) m_abRegFree[n] = false;
  }
  void ReleaseRegister(const std::string& text);
  void ReleaseAllRegisters() {
    for (bool& b : m_abRegFree) b = true;
  }
  static bool IsReg(const std::string& s) { return s.compare(0, 3, "xmm") == 0; }
  static int RegNum(const std::string& s);
  static std::string Reg(int n) { return "xmm" + std::to_string(n); }
  void Push(const std::string& s) { m_asStack.push_back(s); }
  std::string Pop();
  std::string Top() const { return m_asStack.empty() ? std::string() : m_asStack.back(); }
  std::string Second() const {
    return m_asStack.size() < 2 ? std::string() : m_asStack[m_asStack.size() - 2];
  }
  void ReplaceTop(const std::string& s) {
    if (m_asStack.empty()) m_asStack.push_back(s); else m_asStack.back() = s;
  }
  void ReplaceTwo(const std::string& s) {
    Pop();
    Pop();
    Push(s);
  }
  int LoadTemp(const std::string& x);
  void StoreTemp(const std::string& x, int n);
  int LoadTempPair(const std::string& s, const std::string& t);
  void StoreTempPair(const char* from, const std::string& s, const std::string& t, int n);
  void LookupLines();
  void LookupTrig(bool cosine);
  void PowLanes();
  void ClampExponent(int scratch);
  void EmitIndexConversion(const std::string& x, const std::string& arr, bool target);
  void SaveTargetIndex();

  DspCodeSettings m_settings;
  std::string m_sHeader, m_sCode;
  std::vector<std::string> m_asVarNames, m_asVarValues;
  std::vector<std::string> m_asArrayNames_, m_asArraySizes, m_asArrayInits;
  std::vector<std::string> m_asStack;
  bool m_abRegFree[8];
  std::string m_sAssignVar, m_sDeclName;
  std::vector<std::string> m_asArrayNames;  // arrays of element reads in progress, innermost last
  float m_fNumber = 0, m_fInitValue = 0, m_fRandLow = 0, m_fRandHigh = 0;
  int m_nNumber = 0, m_nArraySize = 0, m_nInitKind = 0, m_nStage = 0;
  int m_nHopCount = 0, m_nLoopCount = 0, m_nHopLabel = 0, m_nLoopLabel = 0;
  bool m_bStageOpen = false, m_bHopOpen = false, m_bLoopOpen = false;  // block code begun, "}" not yet
  bool m_abHelper[kHelperCount];
  bool m_bElementAssign = false;  // between an element assignment's target index and its ";"
  bool m_bTargetSaved = false;    // the target index was saved in ztIntVarArrayTarget
  bool m_bOutOfRegisters = false;
  std::set<std::string> m_userNames;
};

}  // namespace dsplang
