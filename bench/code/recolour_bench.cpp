// Time of one recolouring of a 2,000-line text in each language (colourer, label pass for
// assembler, per-line runs), as the code editor runs it after every change. Prints the
// median of many runs against the goal of 16 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "components/code/codeedit.h"

namespace {

// Each branch starts with declarations in its language and then cycles through a few sample lines
// until the text holds 2,000 line breaks. Modes 0 and 2 give assembler and DSP text; any other
// mode gives event code.
std::string Text(int mode) {
  std::string s;
  if (mode == 0) {
    s = "polyin a;\r\npolyout b;\r\nfloat k=0.5;\r\n";
    const char* lines[] = {"movaps xmm0, a;", "mulps xmm0, k;", "addps xmm0, xmm1;", "loop1: cmp eax, 4;",
                           "jnz loop1;", "fld k[0];", "fstp k[1];", "movaps b, xmm0;  // out"};
    // The header already has 3 line breaks, so 1,997 lines are added. Counting again from the
    // start for each line is slow, but it happens before the timed part.
    for (int i = 0; std::count(s.begin(), s.end(), '\n') < 2000; ++i)
      s += std::string(lines[i % 8]) + "\r\n";
  } else if (mode == 2) {
    s = "monoin a;\r\nmonoout b;\r\nfloat k=0.5, buf[16];\r\n";
    const char* lines[] = {"b = a * k + buf[a * 15];", "k = max(k * 0.99, sqrt(abs(a)));", "// note",
                           "buf[k] = pow(a, 2) <= b;"};
    for (int i = 0; std::count(s.begin(), s.end(), '\n') < 2000; ++i) s += std::string(lines[i % 4]) + "\r\n";
  } else {
    s = "floatin t;\r\nfloatout o;\r\nt.trigger(){\r\n";
    const char* lines[] = {"x = 2*(3+4);", "o = 1.5;", "o.trigger();", "sleep();"};
    for (int i = 0; std::count(s.begin(), s.end(), '\n') < 2000; ++i) s += std::string(lines[i % 4]) + "\r\n";
    // Closes the t.trigger() body opened in the header, so this text ends without a line break.
    s += "}";
  }
  return s;
}

}  // namespace

int main() {
  const char* names[] = {"assembler", "dsp", "event"};
  int status = 0;
  // Mode 1 is not used, so the names index below closes the gap: 0 stays 0, 2 becomes 1 and 3
  // becomes 2.
  for (int mode : {0, 2, 3}) {
    CInstCodeEdit owner(nullptr, nullptr, nullptr, 0, 0);
    owner.SetMode(mode);
    CCodeEditWnd view(&owner);
    view.SetText(Text(mode), false);
    std::vector<double> ms;
    for (int i = 0; i < 30; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      view.Recolour();
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // With 30 runs this is index 15, the upper of the two middle values.
    const double median = ms[ms.size() / 2];
    std::printf("recolour %-9s %zu lines, %zu coloured: median %.2f ms (goal 16 ms)\n", names[mode == 0 ? 0 : mode - 1],
                size_t(view.LineCount()), view.LineSpans().size(), median);
    if (median > 16.0) status = 1;
  }
  return status;
}
