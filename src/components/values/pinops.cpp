#include "components/values/pinops.h"

#include <string>

#include "components/values/valuecommon.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "modules/instcustom.h"
#include "platform/archive.h"

namespace values {

float PinFloat(CInst* c, int in, int id) {
  CInstInput* p = c->Input(in);
  return p ? p->GetFloat(id) : 0.0f;
}
int32_t PinInt(CInst* c, int in, int id) {
  CInstInput* p = c->Input(in);
  return p ? p->GetInt(id) : 0;
}
bool PinBool(CInst* c, int in, int id) {
  CInstInput* p = c->Input(in);
  return p ? p->GetBoolean(id) : false;
}
std::string PinString(CInst* c, int in, int id) {
  CInstInput* p = c->Input(in);
  return p ? p->GetString(id) : std::string();
}
bool PinLinked(CInst* c, int in) {
  CInstInput* p = c->Input(in);
  return p && p->GetLinkCount() > 0;
}
void SendOut(CInst* c, int out, int id) {
  if (CInstOutput* o = c->Output(out)) o->Send(id);
}

int32_t IntDivide(int32_t a, int32_t b) {
  if (b == 0) return 0;
  if (b == -1) return int32_t(0u - uint32_t(a));  // INT32_MIN / -1 wraps instead of trapping
  return a / b;
}
int32_t IntModulo(int32_t a, int32_t b) {
  if (b == 0 || b == -1) return 0;
  return a % b;
}

// A record count read from an archive: checked against the bytes left (each element takes
// elementSize bytes) before anything is allocated.
int32_t ReadRecordCount(qv::CArchive& ar, size_t elementSize, const char* what) {
  int32_t n = 0;
  ar >> n;
  if (n < 0 || n > kMaxArrayElements || uint64_t(n) * elementSize > ar.Remaining())
    throw SchematicLoadError(std::string("Schematic Load: the ") + what + " record is damaged");
  return n;
}


}  // namespace values
