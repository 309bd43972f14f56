// DFT entry point with argument checks and the spectrum conveniences of the components.
//   fft_1d: X_k = (1/n) sum_j (re_j + i im_j) e^(+2 pi i jk/n)  (numpy: ifft). On a broken
//           limit it prints its message on standard output and zeroes the outputs it has.
//   FFTMagnitudes: values[k] = |sum_j x_j e^(+2 pi i jk/n)| for all n bins.
//   FFTMagnitudesPhases: the same, and phases[k] in degrees in [-180, 180].
//   ToDecibels: values[i] = 20 log10 values[i] in float arithmetic (0 gives -inf).
#pragma once

void fft_1d(int n, const double* inReal, const double* inImag, double* outReal, double* outImag);
void FFTMagnitudes(float* values, int n);
void FFTMagnitudesPhases(float* values, float* phases, int n);
int ToDecibels(float* values, int n);
