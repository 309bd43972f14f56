/*
 * Returns string literals, so callers may keep the pointers and must not free them.
 */
#include "app/appinfo.h"

namespace qv {
const char* ProductName() { return "Quorvane"; }
const char* ProductVersion() { return "0.1"; }
}  // namespace qv
