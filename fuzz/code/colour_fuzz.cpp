// libFuzzer target: the four colourers and the line runs (see road.cpp).
#include "fuzz/code/road.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ColourFuzzOne(data, size);
  return 0;
}
