// libFuzzer target: mutated DSP and event programs (see road.cpp).
#include "fuzz/lang/road.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LangFuzzOne(data, size);
  return 0;
}
