// libFuzzer target of Wave File's read road from files.
#include <cstddef>
#include <cstdint>

#include "fuzz/wavefile/road.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WaveFileFuzzOne(data, size);
  return 0;
}
