/*
 * Reduces a byte buffer to one integer.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
int Parse(const uint8_t* d, size_t n) {
  std::vector<uint8_t> copy(d, d + n);
  int sum = 0;
  if (n >= 3 && copy[0] == 'M' && copy[1] == 'T') sum += copy.data()[n + 2];  // planted: reads past the copy
  // Weighting by index makes order count: bytes 1, 2 add 2, but 2, 1 add 1.
  for (size_t i = 0; i < n; ++i) sum += copy[i] * int(i);
  return sum;
}
