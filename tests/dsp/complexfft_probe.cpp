// Reads "n sign" then 2n numbers (interleaved real, imaginary) from stdin, runs ComplexFFT
// and prints the 2n results: the numpy comparison's peer.
#include <cstdio>
#include <vector>

#include "dsp/complexfft.h"

int main() {
  int n = 0, sign = 0;
  if (std::scanf("%d %d", &n, &sign) != 2 || n < 1 || n > (1 << 20)) return 1;
  std::vector<double> d(size_t(2 * n + 1), 0.0);
  for (int i = 1; i <= 2 * n; ++i)
    if (std::scanf("%lf", &d[size_t(i)]) != 1) return 1;
  ComplexFFT(d.data(), n, sign);
  for (int i = 1; i <= 2 * n; ++i) std::printf("%.17g\n", d[size_t(i)]);
  return 0;
}
