// The band-limited table of Wave Table (527): N/2 waves of N samples from the points of one
// cycle (N the largest power of two not above the count, at most 16384); wave t holds the
// harmonics 1..t (0..t with dc). Empty for fewer than 2 points.
#pragma once
#include <cstddef>
#include <vector>

namespace wavetables {
std::vector<float> BuildTable(const float* points, size_t count, bool dc, int* samplesPerWave);
}  // namespace wavetables
