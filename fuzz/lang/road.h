// Shared by the libFuzzer target and the corpus replay test.
#pragma once
#include <cstddef>
#include <cstdint>

void LangFuzzOne(const uint8_t* data, size_t size);
