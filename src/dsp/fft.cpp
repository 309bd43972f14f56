/*
 * Transforms 2^m points held in two parallel arrays by a bit-reversal pass, m levels of
 * butterflies and, for direction 1, a division by n. Both arrays must hold 2^m elements.
 */
#include "dsp/fft.h"

#include <cmath>
#include <utility>

int FFTInPlace(int direction, int m, double* x, double* y) {
  const long n = 1L << m;
  // Bit reversal.
  long j = 0;
  for (long i = 0; i < n - 1; ++i) {
    if (i < j) {
      std::swap(x[i], x[j]);
      std::swap(y[i], y[j]);
    }
    long k = n / 2;
    while (k <= j) {
      j -= k;
      k /= 2;
    }
    j += k;
  }
  // Butterflies, the twiddle factor advanced by recurrence.
  double c1 = -1.0, c2 = 0.0;
  long l2 = 1;
  for (int level = 0; level < m; ++level) {
    const long l1 = l2;
    l2 <<= 1;
    double u1 = 1.0, u2 = 0.0;
    for (long jj = 0; jj < l1; ++jj) {
      for (long i = jj; i < n; i += l2) {
        const long i1 = i + l1;
        const double t1 = u1 * x[i1] - u2 * y[i1];
        const double t2 = u1 * y[i1] + u2 * x[i1];
        x[i1] = x[i] - t1;
        y[i1] = y[i] - t2;
        x[i] += t1;
        y[i] += t2;
      }
      const double z = u1 * c1 - u2 * c2;
      u2 = u1 * c2 + u2 * c1;
      u1 = z;
    }
    // Half-angle formulas give the next level's step: c1 = -1 becomes c2 = 1 and c1 = 0, a quarter
    // turn. c2 comes first because it needs the old c1.
    c2 = std::sqrt((1.0 - c1) / 2.0);
    if (direction == 1) c2 = -c2;
    c1 = std::sqrt((1.0 + c1) / 2.0);
  }
  if (direction == 1) {
    for (long i = 0; i < n; ++i) {
      x[i] /= static_cast<double>(n);
      y[i] /= static_cast<double>(n);
    }
  }
  return 1;
}
