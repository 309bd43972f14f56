/*
 * Holds the current assembler encoding in one atomic, kRun at start.
 */
#include "compiler/asmmode.h"

#include <atomic>

namespace {
std::atomic<AsmEncoding> g_encoding{AsmEncoding::kRun};
}

void SetAsmEncoding(AsmEncoding e) { g_encoding.store(e); }
AsmEncoding GetAsmEncoding() { return g_encoding.load(); }
