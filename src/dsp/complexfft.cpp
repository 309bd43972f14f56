/*
 * Computes an unscaled complex transform in place and scans float arrays for their extremes. The
 * transform first swaps the points into bit-reversed order, which the butterflies depend on, then
 * merges sub-transforms of doubling length until one spans the array. The scans are independent
 * single passes.
 */
#include "dsp/complexfft.h"

#include <cmath>
#include <utility>

int ComplexFFT(double* data, int nn, int sign) {
  if (!data || nn < 1 || (nn & (nn - 1)) != 0) return 0;
  const long n = long(nn) << 1;
  long j = 1;
  for (long i = 1; i < n; i += 2) {  // bit reversal
    if (j > i) {
      std::swap(data[j], data[i]);
      std::swap(data[j + 1], data[i + 1]);
    }
    long m = nn;
    // j counts with its carry running from the top bit down. For nn = 4, i = 1, 3, 5, 7 meets j =
    // 1, 5, 3, 7, so one swap is made.
    while (m >= 2 && j > m) {
      j -= m;
      m >>= 1;
    }
    j += m;
  }
  long mmax = 2;
  while (n > mmax) {  // Danielson-Lanczos butterflies
    const long istep = mmax << 1;
    const double theta = sign * (6.28318530717959 / double(mmax));
    double wtemp = std::sin(0.5 * theta);
    // wpr is cos(theta) - 1, written as a squared sine to keep its digits when theta is small.
    const double wpr = -2.0 * wtemp * wtemp, wpi = std::sin(theta);
    double wr = 1.0, wi = 0.0;
    for (long m = 1; m < mmax; m += 2) {
      for (long i = m; i <= n; i += istep) {
        const long k = i + mmax;
        const double tempr = wr * data[k] - wi * data[k + 1];
        const double tempi = wr * data[k + 1] + wi * data[k];
        data[k] = data[i] - tempr;
        data[k + 1] = data[i + 1] - tempi;
        data[i] += tempr;
        data[i + 1] += tempi;
      }
      wtemp = wr;
      wr = wtemp * wpr - wi * wpi + wr;
      wi = wi * wpr + wtemp * wpi + wi;
    }
    mmax = istep;
  }
  return 0;
}

float FloatArrayMax(const float* v, int n) {
  if (!v || n <= 0) return 0.0f;
  float r = v[0];
  for (int i = 1; i < n; ++i)
    if (!(v[i] < r)) r = v[i];
  return r;
}

float FloatArrayMin(const float* v, int n) {
  if (!v || n <= 0) return 0.0f;
  float r = v[0];
  for (int i = 1; i < n; ++i)
    if (!(v[i] > r)) r = v[i];
  return r;
}

int FloatArrayArgMax(const float* v, int n) {
  if (!v || n < 2) return 0;
  int best = 0;
  float r = v[0];
  for (int i = 1; i < n; ++i)
    if (v[i] > r) {
      r = v[i];
      best = i;
    }
  return best;
}
