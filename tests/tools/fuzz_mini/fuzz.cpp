/*
 * Passes each libFuzzer input to Parse and returns 0 whatever comes back.
 */
#include <cstddef>
#include <cstdint>
int Parse(const uint8_t* d, size_t n);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) { return Parse(d, n) == 12345 ? 0 : 0; }
