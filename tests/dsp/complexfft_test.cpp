/*
 * Checks ComplexFFT against a slow direct sum that serves as the reference, then on an impulse and
 * on sizes it must refuse. Both sides get the same samples and the same exponent sign, and neither
 * result is divided by n, so the values compare directly. A separate table pins the float array
 * extremes on ties, empty input and NaN.
 */
#include "dsp/complexfft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace {

// Direct transform with the exponent's sign s.
std::vector<std::complex<double>> Dft(const std::vector<std::complex<double>>& z, int s) {
  const size_t n = z.size();
  std::vector<std::complex<double>> out(n);
  for (size_t k = 0; k < n; ++k)
    for (size_t j = 0; j < n; ++j) out[k] += z[j] * std::polar(1.0, s * 2 * M_PI * double(j * k) / double(n));
  return out;
}

TEST(ComplexFFT, MatchesTheDirectTransformForBothSigns) {
  for (int n : {1, 2, 8, 64}) {
    std::vector<std::complex<double>> z(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) z[size_t(i)] = {std::sin(i * 0.7) + 0.1 * i, std::cos(i * 1.3)};
    for (int sign : {-1, 1}) {
      std::vector<double> d(size_t(2 * n + 1), 0.0);
      for (int i = 0; i < n; ++i) {
        // Samples are packed from index 1, real then imaginary: sample 3 lands in d[7] and d[8].
        // Slot 0 is padding, hence the 2n + 1 length.
        d[size_t(2 * i + 1)] = z[size_t(i)].real();
        d[size_t(2 * i + 2)] = z[size_t(i)].imag();
      }
      EXPECT_EQ(ComplexFFT(d.data(), n, sign), 0);
      const auto want = Dft(z, sign);
      for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(d[size_t(2 * k + 1)], want[size_t(k)].real(), 1e-9) << n << " " << sign << " " << k;
        EXPECT_NEAR(d[size_t(2 * k + 2)], want[size_t(k)].imag(), 1e-9) << n << " " << sign << " " << k;
      }
    }
  }
}

TEST(ComplexFFT, ImpulseGivesAConstantSpectrumAndBadSizesAreLeftAlone) {
  std::vector<double> d(17, 0.0);
  d[1] = 1.0;
  ComplexFFT(d.data(), 8, -1);
  for (int k = 0; k < 8; ++k) {
    EXPECT_DOUBLE_EQ(d[size_t(2 * k + 1)], 1.0);
    EXPECT_DOUBLE_EQ(d[size_t(2 * k + 2)], 0.0);
  }
  // Thirteen slots are what a size of 6 would need, so a transform that wrongly ran would stay in
  // bounds and show up as changed values.
  std::vector<double> e(13, 2.0);
  ComplexFFT(e.data(), 6, 1);
  ComplexFFT(e.data(), 0, 1);
  for (double v : e) EXPECT_EQ(v, 2.0);
}

TEST(FloatArrayExtremes, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float a[] = {1, 3, 3, 2};
  // The maximum 3 stands at 1 and 2; the first index wins.
  EXPECT_EQ(FloatArrayArgMax(a, 4), 1);
  EXPECT_EQ(FloatArrayMax(a, 4), 3.0f);
  EXPECT_EQ(FloatArrayMin(a, 4), 1.0f);
  const float one[] = {5};
  EXPECT_EQ(FloatArrayMax(one, 1), 5.0f);
  EXPECT_EQ(FloatArrayArgMax(one, 1), 0);
  EXPECT_EQ(FloatArrayMax(a, 0), 0.0f);  // no element is read
  EXPECT_EQ(FloatArrayMin(nullptr, 0), 0.0f);
  const float withNan[] = {nan, 2, 1};
  EXPECT_EQ(FloatArrayMax(withNan, 3), 2.0f);  // the value compared with a NaN replaces it
  EXPECT_EQ(FloatArrayMin(withNan, 3), 1.0f);
}

}  // namespace
