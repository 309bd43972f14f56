// Processor features the engine asks about.
#pragma once

namespace qv {

// SSE2 (CPUID leaf 1, EDX bit 26): generated stream code needs it.
bool CpuHasSse2();
// SSE (CPUID leaf 1, EDX bit 25).
bool CpuHasSse();
// AVX with the operating system saving the 256-bit registers (CPUID leaf 1 ECX bits 27 and 28,
// XCR0 bits 1 and 2).
bool CpuHasAvx();
// Number of processors the program may run on (at least 1).
int CpuCount();

}  // namespace qv
