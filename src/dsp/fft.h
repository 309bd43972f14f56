// In-place radix-2 complex FFT on separate real and imaginary arrays, in double precision.
//   direction 1: forward, scaled by 1/n:  X_k = (1/n) sum_j z_j e^(-2 pi i jk/n)
//   otherwise:   inverse, unscaled:       z_j = sum_k X_k e^(+2 pi i jk/n)
// n = 2^m points (m >= 0). Returns 1.
#pragma once

int FFTInPlace(int direction, int m, double* x, double* y);
