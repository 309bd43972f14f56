#include "components/values/pinops.h"

namespace values {

int32_t IntDivide(int32_t a, int32_t b) {
  if (b == 0) return 0;
  if (b == -1) return int32_t(0u - uint32_t(a));  // INT32_MIN / -1 wraps instead of trapping
  return a / b;
}
int32_t IntModulo(int32_t a, int32_t b) {
  if (b == 0 || b == -1) return 0;
  return a % b;
}

}  // namespace values
