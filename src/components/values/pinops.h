// Small pin operations of the value components: an input's combined value (neutral when the
// component has no such input), whether an input is linked, a send through an output that
// may be missing, and 32-bit integer division that never traps.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class CInst;
namespace qv {
class CArchive;
}

namespace values {

float PinFloat(CInst* c, int in, int id);
int32_t PinInt(CInst* c, int in, int id);
bool PinBool(CInst* c, int in, int id);
std::string PinString(CInst* c, int in, int id);
bool PinLinked(CInst* c, int in);
void SendOut(CInst* c, int out, int id);

// Truncating division; 0 for a zero divisor; INT32_MIN / -1 gives INT32_MIN.
int32_t IntDivide(int32_t a, int32_t b);
// Remainder with the sign of a; 0 for a zero divisor and for a divisor of -1.
int32_t IntModulo(int32_t a, int32_t b);

// A record count read from an archive, checked against the bytes left (elementSize bytes
// per element) and the array cap before anything is allocated; a damaged count raises the
// loader's error.
int32_t ReadRecordCount(qv::CArchive& ar, size_t elementSize, const char* what);

}  // namespace values
