// Shared numeric routines of the components: a complex radix-2 transform on interleaved
// data and the extremes of float arrays.
#pragma once

// In-place radix-2 complex transform of n complex points (n a power of two) stored as
// interleaved real and imaginary doubles and indexed from 1: data[1] is the first real
// part, data[2n] the last imaginary part (data[0] is not touched). No scaling.
//   sign -1: X_k = sum_j z_j e^(-2 pi i jk/n)   (numpy.fft.fft)
//   sign +1: z_j = sum_k X_k e^(+2 pi i jk/n)   (n * numpy.fft.ifft)
// Answers 0. An n that is not a power of two (or below 1) leaves the data as it is.
int ComplexFFT(double* data, int n, int sign);

// The largest value, the smallest value and the index of the first largest value of n
// floats. A running NaN is replaced by the next value (comparisons with NaN fail). For
// n = 0 the extremes answer 0 and the index 0.
float FloatArrayMax(const float* values, int n);
float FloatArrayMin(const float* values, int n);
int FloatArrayArgMax(const float* values, int n);
