// 32-bit integer division of the value components that never traps; the input pulls and
// sends they share come with valuecommon.h.
#pragma once
#include <cstdint>

#include "components/values/valuecommon.h"

namespace values {

// Truncating division; 0 for a zero divisor; INT32_MIN / -1 gives INT32_MIN.
int32_t IntDivide(int32_t a, int32_t b);
// Remainder with the sign of a; 0 for a zero divisor and for a divisor of -1.
int32_t IntModulo(int32_t a, int32_t b);

}  // namespace values
