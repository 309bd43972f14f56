/*
 * Holds the single hook table, created empty on first use.
 */
#include "core/processhooks.h"

CProcessHooks& ProcessHooks() {
  static CProcessHooks hooks;
  return hooks;
}
