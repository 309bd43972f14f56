// One-component sections of DSP code for tests, tools and benchmarks.
#include "compiler/lang/dsprun.h"

#include <cstring>

#include "compiler/code.h"
#include "compiler/comp.h"
#include "compiler/lang/dspcode.h"
#include "compiler/var.h"

// Builds a runnable section from DSP code or assembly text and reads or writes its variables by
// name. BuildDsp compiles and hands the text to BuildAsm, which replaces the code object and the
// section. Lane access needs both; Run needs only the section.
DspRunner::DspRunner() = default;
// Defined here because unique_ptr needs the complete types, which the header only
// forward-declares.
DspRunner::~DspRunner() = default;

bool DspRunner::BuildDsp(const std::string& source, std::string* error) {
  // A compile error returns before BuildAsm, so the previous build stays in place.
  DspCompileResult r = CAssEasyCode::Compile(source);
  if (!r.ok) {
    if (error) *error = r.message;
    return false;
  }
  return BuildAsm(r.text, error);
}

bool DspRunner::BuildAsm(const std::string& text, std::string* error) {
  m_asm = text;
  // Dropped before the code object it was built from is replaced.
  m_section.reset();
  m_code = AssembleChecked(text, error);
  if (!m_code) return false;
  int32_t data = 4192 + 1024;
  for (const auto& v : m_code->Vars()) data += v->GetDataSize() + 16;
  // Rounds up to a multiple of 65536: 5216 becomes 65536, and 65536 stays.
  data = (data + 65535) / 65536 * 65536;
  m_section = std::make_unique<CSectionRoutines>(0, data);
  if (!m_section->Ok()) {
    if (error) *error = "no executable memory";
    return false;
  }
  if (!m_section->Build({m_code.get()})) {
    if (error) *error = "the section could not be built";
    return false;
  }
  return true;
}

float* DspRunner::Slot(const std::string& name, int element) const {
  if (!m_code || !m_section) return nullptr;
  CVar* v = m_code->FindVar(name);
  if (!v || element < 0) return nullptr;
  int32_t off = v->GetAddress() + 16 * element;
  // Each element takes 16 bytes: in a 64-byte array element 3 ends at 64 and fits, element 4 ends
  // at 80 and gives null.
  if (off < 0 || off + 16 > v->GetAddress() + v->GetDataSize() || off + 16 > m_section->DataSize()) return nullptr;
  return reinterpret_cast<float*>(m_section->Data() + off);
}

bool DspRunner::GetLanes(const std::string& name, float lanes[4], int element) const {
  float* p = Slot(name, element);
  if (!p) return false;
  std::memcpy(lanes, p, 16);
  return true;
}

bool DspRunner::SetLanes(const std::string& name, const float lanes[4], int element) {
  float* p = Slot(name, element);
  if (!p) return false;
  std::memcpy(p, lanes, 16);
  return true;
}

void DspRunner::Run(uint32_t counter) {
  if (m_section) m_section->Run(counter);
}

std::vector<std::string> DspRunner::VarNames() const {
  std::vector<std::string> out;
  if (m_code)
    for (const auto& v : m_code->Vars()) out.push_back(v->GetName());
  return out;
}
