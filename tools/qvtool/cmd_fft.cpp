// qvtool fft: the FFT routines on numbers from standard input, printed as JSON.
//   inplace [--dir D]  2n numbers (n reals, then n imaginaries), FFTInPlace
//   fft1d              2n numbers, fft_1d
//   mag | magphase | db  n reals: FFTMagnitudes, FFTMagnitudesPhases, ToDecibels
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "dsp/fft.h"
#include "dsp/fftroutines.h"
#include "qvtool.h"
#include "jsontext.h"

namespace {

// Reads numbers from standard input, runs one of five transform routines on them and prints the
// result as a single JSON object. RunFft takes the mode and options first, then reads and checks
// the whole input, and only then acts on the mode, so an unknown mode is reported after the input
// has been read. The complex modes work in double on separate real and imaginary arrays; the
// others narrow to float and overwrite their input array. PrintArray writes one named member, and
// its callers supply the braces and commas around it.
template <typename T>
void PrintArray(const char* name, const std::vector<T>& v) {
  std::printf("\"%s\":[", name);
  for (size_t i = 0; i < v.size(); ++i) std::printf("%s%s", i ? "," : "", qvtool::JsonNumber(double(v[i]), 17).c_str());
  std::printf("]");
}

int RunFft(const std::vector<std::string>& args) {
  if (args.empty()) {
    return qvtool::Misuse("the mode is missing");
  }
  const std::string mode = args[0];
  int dir = 1;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--dir" && i + 1 < args.size()) dir = std::atoi(args[++i].c_str());
    else {
      return qvtool::Misuse("unknown option " + args[i]);
    }
  }
  // Every word must be a finite number: a stray word is an error, never the end of the input.
  std::vector<double> nums;
  std::string word;
  while (std::cin >> word) {
    char* end = nullptr;
    const double d = std::strtod(word.c_str(), &end);
    // Refuses a word with no number in it ("abc"), one with trailing text ("1.5x"), and values
    // strtod accepts but JSON cannot carry, such as "nan" or the overflowing "1e999".
    if (end == word.c_str() || *end != '\0' || !std::isfinite(d)) {
      std::fprintf(stderr, "fft: not a finite number: %s\n", qvtool::JsonString(word).c_str());
      return 1;
    }
    nums.push_back(d);
  }
  if (mode == "inplace" || mode == "fft1d") {
    if (nums.size() % 2) {
      std::fprintf(stderr, "fft: %s needs n reals and n imaginaries\n", mode.c_str());
      return 1;
    }
    const int n = int(nums.size() / 2);
    std::vector<double> re(nums.begin(), nums.begin() + n), im(nums.begin() + n, nums.end());
    if (mode == "inplace") {
      // m becomes the smallest exponent with 2^m >= n: n = 8 gives 3, while n = 6 also stops at 3
      // and is refused because 8 != 6. Empty input leaves m at 0 and is caught by n < 1.
      int m = 0;
      while ((1 << m) < n) ++m;
      if (n < 1 || (1 << m) != n) {
        std::fprintf(stderr, "fft: inplace needs a power of two\n");
        return 1;
      }
      FFTInPlace(dir, m, re.data(), im.data());
      std::printf("{");
      PrintArray("re", re);
      std::printf(",");
      PrintArray("im", im);
      std::printf("}\n");
      return 0;
    }
    std::vector<double> outRe(size_t(n), 0.0), outIm(size_t(n), 0.0);
    fft_1d(n, re.data(), im.data(), outRe.data(), outIm.data());
    std::printf("{");
    PrintArray("re", outRe);
    std::printf(",");
    PrintArray("im", outIm);
    std::printf("}\n");
    return 0;
  }
  std::vector<float> v(nums.begin(), nums.end());
  if (mode == "mag") {
    FFTMagnitudes(v.data(), int(v.size()));
  } else if (mode == "magphase") {
    std::vector<float> ph(v.size(), 0.0f);
    FFTMagnitudesPhases(v.data(), ph.data(), int(v.size()));
    std::printf("{");
    PrintArray("values", v);
    std::printf(",");
    PrintArray("phases", ph);
    std::printf("}\n");
    return 0;
  } else if (mode == "db") {
    ToDecibels(v.data(), int(v.size()));
  } else {
    std::fprintf(stderr, "fft: unknown mode %s\n", mode.c_str());
    return 2;
  }
  // Shared ending of mag and db, whose one result array is v.
  std::printf("{");
  PrintArray("values", v);
  std::printf("}\n");
  return 0;
}

qvtool::Command regFft("fft", "inplace|fft1d|mag|magphase|db [--dir D] < numbers   FFT routines, JSON out",
                    "#1 --dir=int:-1:1", &RunFft);

}  // namespace
