// Runs DSP code or assembly text as a one-component stream section on four lanes:
// compile, measure, assemble, lay out the data block, join and call the routines.
// For tests, tools and benchmarks.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CCode;
class CSectionRoutines;

class DspRunner {
 public:
  DspRunner();
  ~DspRunner();
  DspRunner(const DspRunner&) = delete;
  DspRunner& operator=(const DspRunner&) = delete;

  // Compiles DSP code (process-wide settings) and builds the section; runs init once.
  bool BuildDsp(const std::string& source, std::string* error);
  // Builds from assembly text.
  bool BuildAsm(const std::string& text, std::string* error);

  // Four lanes of a variable (element `element` of an array); false for unknown names.
  bool GetLanes(const std::string& name, float lanes[4], int element = 0) const;
  bool SetLanes(const std::string& name, const float lanes[4], int element = 0);
  // One per-sample call with the sample counter.
  void Run(uint32_t counter);

  const std::string& AsmText() const { return m_asm; }
  CCode* Code() const { return m_code.get(); }
  // Names of the variables in the data block, in declaration order.
  std::vector<std::string> VarNames() const;

 private:
  float* Slot(const std::string& name, int element) const;
  std::string m_asm;
  std::unique_ptr<CCode> m_code;
  std::unique_ptr<CSectionRoutines> m_section;
};

// Measures and assembles text, then checks that the whole text was read and that every
// stage holds exactly the bytes the size pass counted. Answers the code object, or null
// with the reason in *error.
std::unique_ptr<CCode> AssembleChecked(const std::string& text, std::string* error);
