// libFuzzer target of the settings file's reader and writer.
#include <cstddef>
#include <cstdint>

#include "fuzz/settings/road.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SettingsFuzzOne(data, size);
  return 0;
}
