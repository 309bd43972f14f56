// The radix-2 FFT against a direct DFT, and forward then inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "dsp/fft.h"

TEST(FFT, MatchesTheDirectTransformAndInvertsBack) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> d(-1, 1);
  for (int m = 0; m <= 10; ++m) {
    const int n = 1 << m;
    std::vector<double> x(n), y(n);
    for (int i = 0; i < n; ++i) x[i] = d(rng), y[i] = d(rng);
    // The transform overwrites its arrays, so the direct sum and the round trip both need these
    // copies.
    std::vector<double> x0 = x, y0 = y;
    FFTInPlace(1, m, x.data(), y.data());
    for (int k = 0; k < n; ++k) {
      std::complex<double> s = 0;
      for (int j = 0; j < n; ++j)
        s += std::complex<double>(x0[j], y0[j]) * std::polar(1.0, -2 * M_PI * j * k / n);
      // The forward direction carries the 1/n factor, so the inverse below restores the input
      // without further scaling.
      s /= n;
      ASSERT_NEAR(x[k], s.real(), 1e-9) << n << " " << k;
      ASSERT_NEAR(y[k], s.imag(), 1e-9) << n << " " << k;
    }
    EXPECT_EQ(FFTInPlace(-1, m, x.data(), y.data()), 1);
    for (int i = 0; i < n; ++i) {
      ASSERT_NEAR(x[i], x0[i], 1e-9);
      ASSERT_NEAR(y[i], y0[i], 1e-9);
    }
  }
  // One sine period over four samples: bin 1 is (-i - i) / 4 = -0.5i and bin 3 its conjugate,
  // which fixes the sign of the forward exponent.
  double x[4] = {0, 1, 0, -1}, y[4] = {0, 0, 0, 0};
  FFTInPlace(1, 2, x, y);
  EXPECT_NEAR(y[1], -0.5, 1e-12);
  EXPECT_NEAR(y[3], 0.5, 1e-12);
}
