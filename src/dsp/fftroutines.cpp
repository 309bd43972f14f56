/*
 * Wraps the interleaved transform for separate arrays and builds magnitude, phase and decibel
 * spectra on it. Input is checked, copied into a work array, transformed, divided by n and copied
 * out. The spectrum functions widen their floats to doubles, and the magnitudes multiply n back
 * in.
 */
#include "dsp/fftroutines.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "dsp/complexfft.h"

namespace {

// A null array is skipped, so Transform can clear whichever output it was given.
void Zero(double* a, int n) {
  if (!a) return;
  for (int i = 0; i < n; ++i) a[i] = 0.0;
}

// Interleaved transform of n points with sign +1, scaled by 1/n; false on a broken limit.
bool Transform(int n, const double* re, const double* im, double* outRe, double* outIm) {
  if (!re || !im || !outRe || !outIm) {
    std::printf("bunk arrays to fft_1d\n");
    if (n > 0) {
      Zero(outRe, n);
      Zero(outIm, n);
    }
    return false;
  }
  if (n < 1) {
    std::printf("nonpositive length in fft_1d\n");
    return false;
  }
  // Rounds log2(n) and tests whether that power gives n back: 8 yields m = 3 and passes, while 6
  // also yields m = 3 and is refused because 8 is not 6.
  const int m = static_cast<int>(std::log(double(n)) / std::log(2.0) + 0.5);
  if (n != static_cast<int>(std::pow(2.0, m) + 0.5)) {
    std::printf("bunk length in fft_1d\n");
    Zero(outRe, n);
    Zero(outIm, n);
    return false;
  }
  // The extra element is there because ComplexFFT counts from 1; work[0] is never read.
  double* work = new (std::nothrow) double[size_t(2) * size_t(n) + 1];
  if (!work) {
    std::printf("cant new in fft_1d\n");
    Zero(outRe, n);
    Zero(outIm, n);
    return false;
  }
  for (int k = 0; k < n; ++k) {
    work[1 + 2 * k] = re[k];
    work[2 + 2 * k] = im[k];
  }
  ComplexFFT(work, n, 1);
  for (int k = 0; k < n; ++k) {
    outRe[k] = work[1 + 2 * k] / n;
    outIm[k] = work[2 + 2 * k] / n;
  }
  delete[] work;
  return true;
}

// Magnitudes of the unscaled DFT into values; the scaled bins into re, im.
bool Magnitudes(float* values, int n, std::vector<double>& re, std::vector<double>& im) {
  if (!values || n < 1) return false;
  std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n), 0.0);
  re.assign(size_t(n), 0.0);
  im.assign(size_t(n), 0.0);
  for (int i = 0; i < n; ++i) x[size_t(i)] = values[i];
  // On failure values still holds the samples, since it is written only below.
  if (!Transform(n, x.data(), y.data(), re.data(), im.data())) return false;
  for (int k = 0; k < n; ++k) {
    const float mag = static_cast<float>(std::sqrt(re[size_t(k)] * re[size_t(k)] + im[size_t(k)] * im[size_t(k)]));
    values[k] = static_cast<float>(n) * mag;
  }
  return true;
}

}  // namespace

void fft_1d(int n, const double* inReal, const double* inImag, double* outReal, double* outImag) {
  Transform(n, inReal, inImag, outReal, outImag);
}

void FFTMagnitudes(float* values, int n) {
  std::vector<double> re, im;
  Magnitudes(values, n, re, im);
}

void FFTMagnitudesPhases(float* values, float* phases, int n) {
  std::vector<double> re, im;
  // Magnitudes runs before phases is tested, so a null phases still gets the magnitudes.
  if (!Magnitudes(values, n, re, im) || !phases) return;
  for (int k = 0; k < n; ++k) {
    const double r = re[size_t(k)], i = im[size_t(k)];
    double p = 0;
    // With both parts this small the angle means nothing and stays 0, which also keeps 0/0 out of
    // atan.
    if (!(std::fabs(r) < 1e-18 && std::fabs(i) < 1e-18)) {
      p = std::atan(i / r) * 180.0 / M_PI;
      // atan covers only -90 to 90 degrees, so the left half plane is shifted: r = -1, i = 1 gives
      // -45, then 135.
      if (r < 0) {
        if (i > 0 && i < 1e-18) p = 180;
        else if (i < 0 && i > -1e-18) p = -180;
        else if (i > 0) p += 180;
        else if (i < 0) p -= 180;
      }
    }
    phases[k] = static_cast<float>(p);
  }
}

int ToDecibels(float* values, int n) {
  if (!values) return 0;
  std::vector<float> t(size_t(n > 0 ? n : 0));
  const float inv = 1.0f / static_cast<float>(std::log(10.0));
  for (int i = 0; i < n; ++i) t[size_t(i)] = inv * (static_cast<float>(std::log(values[i])) * 20.0f);
  for (int i = 0; i < n; ++i) values[i] = t[size_t(i)];
  return 0;
}
