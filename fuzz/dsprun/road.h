// Shared by the libFuzzer target and the corpus replay test.
#pragma once
#include <cstddef>
#include <cstdint>

// One input as DSP code: compiled in the SSE2 and the x87 index forms, both built and run
// from the same variables over a few samples; every variable must end alike in both.
void DspRunFuzzOne(const uint8_t* data, size_t size);
