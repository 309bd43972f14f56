// Everything the user-level assembler's two passes produce for a text, as one string: the
// size pass (sizes, labels, stop) and the code object (bytes, variables with values and
// references, connectors, wave-table references, stop, messages). Used to compare the
// hand-written reader of the hot forms with the grammar alone (SetAsmFastReader).
#pragma once
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/code.h"
#include "compiler/userasm.h"
#include "compiler/var.h"
#include "platform/msgbox.h"

namespace asmroads {

inline std::string Hex(const uint8_t* p, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

// Everything both passes produce for a text, as one string.
inline std::string Snapshot(const std::string& text, bool comments) {
  std::ostringstream o;
  int32_t s[4] = {0, 0, 0, 0};
  LabelNames names;
  LabelOffsets offs;
  size_t stop = MeasureCode(text, &s[0], &s[1], &s[2], &s[3], &names, &offs);
  o << "measure stop=" << stop << " sizes=" << s[0] << "," << s[1] << "," << s[2] << "," << s[3] << "\n";
  for (size_t i = 0; i < names.size(); ++i) o << "label " << names[i] << "=" << offs[i] << "\n";
  qv::ClearRecordedMessageBoxes();
  CCode code(nullptr, s[0] + 20, s[1] + 20, s[2] + 20, s[3] + 20);
  bool ok = CAssCode::Assemble(text, &code, &names, &offs, comments);
  o << "assemble ok=" << ok << " stop=" << LastAsmStop() << "\n";
  for (auto& m : qv::RecordedMessageBoxes()) o << "message " << m.text << "\n";
  for (int i = 0; i < 4; ++i) o << "stage" << i << " " << Hex(code.GetStage(i), code.GetStageSize(i)) << "\n";
  for (auto& v : code.Vars()) {
    std::vector<uint8_t> val(size_t(std::max(v->GetDataSize(), 32)) + 16, 0);
    // (a random array initialiser seeds from the clock: its fields are compared below)
    bool random = v->GetKind() == kVarFloatArray && static_cast<const CVarFloatArray*>(v.get())->m_initMode == CVarFloatArray::kRandom;
    if (!random) v->GetValue(val.data());
    o << "var " << v->GetKind() << " " << v->GetName() << " " << Hex(val.data(), int(val.size())) << " refs";
    for (int i = 0; i < v->GetRefCount(); ++i)
      o << " " << v->GetRefStage(i) << ":" << v->GetRefOffset(i) << ":" << v->GetRefAddend(i);
    if (v->GetKind() == kVarFloatArray) {
      auto* a = static_cast<const CVarFloatArray*>(v.get());
      o << " init " << a->m_initMode << " " << a->m_value << " " << a->m_rangeLow << " " << a->m_rangeHigh;
    }
    if (v->GetKind() == kVarInt) o << " table " << static_cast<const CVarInt*>(v.get())->m_waveTable;
    o << "\n";
  }
  for (size_t i = 0; i < code.m_inputNames.size(); ++i) o << "in " << code.m_inputNames[i] << " " << code.m_inputTypes[i] << "\n";
  for (size_t i = 0; i < code.m_outputNames.size(); ++i)
    o << "out " << code.m_outputNames[i] << " " << code.m_outputTypes[i] << "\n";
  for (size_t i = 0; i < code.m_tableRefIds.size(); ++i) o << "table " << code.m_tableRefIds[i] << "@" << code.m_tableRefOffsets[i] << "\n";
  for (size_t i = 0; i < code.m_initTableRefIds.size(); ++i)
    o << "inittable " << code.m_initTableRefIds[i] << "@" << code.m_initTableRefOffsets[i] << "\n";
  return o.str();
}

// The snapshots of both roads, comments allowed or not; empty when they agree, else both.
inline std::string CompareRoads(const std::string& text, bool comments) {
  SetAsmFastReader(false);
  std::string grammar = Snapshot(text, comments);
  SetAsmFastReader(true);
  std::string fast = Snapshot(text, comments);
  return fast == grammar ? std::string() : "reader:\n" + fast + "grammar:\n" + grammar;
}

}  // namespace asmroads
