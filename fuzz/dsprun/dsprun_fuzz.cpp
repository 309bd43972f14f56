// libFuzzer target of generated DSP code run in both index forms.
#include <cstddef>
#include <cstdint>

#include "fuzz/dsprun/road.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DspRunFuzzOne(data, size);
  return 0;
}
