// Processor features the engine asks about.
#pragma once

namespace qv {

// SSE2 (CPUID leaf 1, EDX bit 26): generated stream code needs it.
bool CpuHasSse2();
// SSE (CPUID leaf 1, EDX bit 25).
bool CpuHasSse();
// Number of processors the program may run on (at least 1).
int CpuCount();

}  // namespace qv
