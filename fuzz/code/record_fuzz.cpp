// libFuzzer target: the code component's record (see road.cpp).
#include "fuzz/code/road.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CodeRecordFuzzOne(data, size);
  return 0;
}
