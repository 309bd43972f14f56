// libFuzzer target over the whole loading road (package, container, archive, tree).
#include <cstddef>
#include <cstdint>

int ModulesRoadOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return ModulesRoadOneInput(data, size); }
