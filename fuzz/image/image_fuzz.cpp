// libFuzzer target of the image decoders.
#include <cstddef>
#include <cstdint>

#include "fuzz/image/road.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzOne(data, size);
  return 0;
}
