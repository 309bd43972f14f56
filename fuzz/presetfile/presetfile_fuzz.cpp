// libFuzzer target of the preset text file reader.
#include <cstddef>
#include <cstdint>

int PresetFileOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return PresetFileOneInput(data, size); }
