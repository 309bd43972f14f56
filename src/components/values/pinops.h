// Small pin operations of the value components: an input's combined value (neutral when the
// component has no such input), whether an input is linked, a send through an output that
// may be missing, and 32-bit integer division that never traps.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"

namespace qv {
class CArchive;
}

namespace values {

inline float PinFloat(CInst* c, int in, int id) {
  CInstInput* p = c->Input(in);
  return p ? p->GetFloat(id) : 0.0f;
}
inline int32_t PinInt(CInst* c, int in, int id) {
  CInstInput* p = c->Input(in);
  return p ? p->GetInt(id) : 0;
}
inline bool PinBool(CInst* c, int in, int id) {
  CInstInput* p = c->Input(in);
  return p ? p->GetBoolean(id) : false;
}
std::string PinString(CInst* c, int in, int id);
inline bool PinLinked(CInst* c, int in) {
  CInstInput* p = c->Input(in);
  return p && p->GetLinkCount() > 0;
}
inline void SendOut(CInst* c, int out, int id) {
  if (CInstOutput* o = c->Output(out)) o->Send(id);
}

// Truncating division; 0 for a zero divisor; INT32_MIN / -1 gives INT32_MIN.
int32_t IntDivide(int32_t a, int32_t b);
// Remainder with the sign of a; 0 for a zero divisor and for a divisor of -1.
int32_t IntModulo(int32_t a, int32_t b);

// A record count read from an archive, checked against the bytes left (elementSize bytes
// per element) and the array cap before anything is allocated; a damaged count raises the
// loader's error.
int32_t ReadRecordCount(qv::CArchive& ar, size_t elementSize, const char* what);

}  // namespace values
