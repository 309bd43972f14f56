// Time to compile a 200-line DSP program to machine code: DSP text to assembly text,
// size pass and assembly into a code object. Prints the median of many runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "compiler/code.h"
#include "compiler/lang/dspcode.h"
#include "compiler/lang/dsprun.h"

namespace {

// Builds the source by cycling through ten statements, with n choosing the statement and lines
// counting the text so far. Every 40 steps add 44 lines, because two of them write three-line
// blocks. The count starts at 2, reaches 178 at n = 160 and 196 at n = 178, where the loop ends;
// the two stage lines make it 198.
std::string Program() {
  std::string s = "streamin in1; streamin in2; streamout out1;\n";
  s += "float a, b, c, d, e, f, g, h, buf[64], tab[16] = 0.5, noise[8] = rand(-1, 1);\n";
  const char* stmts[] = {
      "a = in1 * 0.5 + in2 * 0.25;",
      "b = max(a, b * 0.99) - min(c, 0.1);",
      "c = c + (a - c) * 0.01;",
      "d = sqrt(abs(a * b)) + sign(c);",
      "e = pow(abs(a) + 1, 0.5) + exp(b * 0.1);",
      "f = log10(abs(c) + 1) + rndint(d * 4) / 4;",
      "g = sin1(a) + cos1(b) * tan1(c * 0.1);",
      "buf[e * 63] = a + b;",
      "h = buf[f * 63] + tab[g * 15] * noise[a * 7];",
      "out1 = (a > b) & c | (d <= e) & f + int(g) % 3;",
  };
  int lines = 2;
  int n = 0;
  while (lines < 196) {
    // n % 40 can be 20 or 30 only when n % 10 is 0, so the hop and loop blocks both wrap the first
    // statement.
    if (n % 40 == 20) {
      s += "hop(4) {\n";
      s += std::string(stmts[n % 10]) + "\n";
      s += "}\n";
      lines += 3;
    } else if (n % 40 == 30) {
      s += "loop(2) {\n";
      s += std::string(stmts[n % 10]) + "\n";
      s += "}\n";
      lines += 3;
    } else {
      // Wave-table references must lie in the first 32 KB of a stage: look-ups early only.
      const char* st = (n % 10 == 6 && n > 40) ? "g = g * 0.5 + a;" : stmts[n % 10];
      // The swap starts at n = 46, so the sin1 line appears four times, at n = 6, 16, 26 and 36.
      s += std::string(st) + "  // step\n";
      ++lines;
    }
    ++n;
  }
  s += "stage(0) { a = 0; b = 0; }\nstage(3) { out1 = out1 * 0.5; }\n";
  return s;
}

// Sorts its own copy, so the caller's order stays. For 200 values it returns index 100, the upper
// of the two middle ones; v must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const std::string src = Program();
  int lines = static_cast<int>(std::count(src.begin(), src.end(), '\n'));
  std::vector<double> compile, total;
  size_t asmBytes = 0, code = 0;
  for (int i = 0; i < 200; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    DspCompileResult r = CAssEasyCode::Compile(src);
    auto t1 = std::chrono::steady_clock::now();
    std::string err;
    auto c = AssembleChecked(r.text, &err);
    auto t2 = std::chrono::steady_clock::now();
    if (!r.ok || !c) {
      std::fprintf(stderr, "failed: %s %s\n", r.message.c_str(), err.c_str());
      return 1;
    }
    asmBytes = r.text.size();
    // Restarted on each run, so the printed size covers the four stages of the last run only.
    code = 0;
    for (int s = 0; s < 4; ++s) code += c->GetStageSize(s);
    compile.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    total.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
  }
  std::printf("DSP program: %d lines -> %zu bytes of assembly text -> %zu bytes of machine code\n", lines,
              asmBytes, code);
  std::printf("DSP to assembly text: median %.3f ms\n", Median(compile));
  std::printf("DSP to machine code (compile + size pass + assemble): median %.3f ms (aim: under 2 ms)\n",
              Median(total));
  return 0;
}
