// The assembly text the DSP compiler writes goes through the assembler's hand-written reader
// of the hot forms; both roads (that reader, and the grammar alone) give the same code.
#include <gtest/gtest.h>
#include <dirent.h>

#include <fstream>

#include "compiler/lang/dspcode.h"
#include "compiler/fastreader_check.h"

namespace {

// The second program reads an element inside the index of another while assigning to an element,
// so the target's converted index must be saved before the reads convert their own.
const char* const kPrograms[] = {
    "streamin in1; streamin in2; streamout out1;\n"
    "float a, b, c, d, e, f, g, h, buf[64], tab[16] = 0.5, noise[8] = rand(-1, 1);\n"
    "a = in1 * 0.5 + in2 * 0.25;\nb = max(a, b * 0.99) - min(c, 0.1);\nc = c + (a - c) * 0.01;\n"
    "d = sqrt(abs(a * b)) + sign(c);\ne = pow(abs(a) + 1, 0.5) + exp(b * 0.1);\n"
    "f = log10(abs(c) + 1) + rndint(d * 4) / 4;\ng = sin1(a) + cos1(b) * tan1(c * 0.1);\n"
    "buf[e * 63] = a + b;\nh = buf[f * 63] + tab[g * 15] * noise[a * 7];\n"
    "out1 = (a > b) & c | (d <= e) & f + int(g) % 3;\n"
    "hop(4) { a = a / 2 - b; }\nloop(3) { b = b + 1 >= c; }\n"
    "stage(0) { a = 0; b = 0; }\nstage(1) { c = a != b; }\nstage(3) { out1 = out1 * 0.5 == a; } // end\n",
    "polyin x; polyout y; float k[4] = 0.25; y = k[x] < x; k[x] = k[k[x]] - 1;\n",
};

// Compiles the source once per index conversion, since sse2 selects cvtps2dq or an fld/fistp pair
// for each of the four channels, and compares the roads on each text.
void CheckProgram(const std::string& src) {
  for (bool sse2 : {true, false}) {
    GetDspCodeSettings().sse2 = sse2;
    DspCompileResult r = CAssEasyCode::Compile(src);
    // A failed compile can still carry the code from before the fault; that partial text is not
    // compared.
    if (r.ok) fastcheck::ExpectSameRoads(r.text);
  }
  // The settings are process-wide, so the last pass would otherwise leave sse2 off for later
  // tests.
  GetDspCodeSettings().sse2 = true;
}

}  // namespace

TEST(AsmRoads, DspProgramsAssembleAlikeOnBothRoads) {
  for (const char* p : kPrograms) CheckProgram(p);
  // If the directory cannot be opened, only the built-in programs are checked.
  if (DIR* d = opendir(QV_LANG_CORPUS)) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(std::string(QV_LANG_CORPUS) + "/" + e->d_name, std::ios::binary);
      std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      // The first byte of a corpus file is not program text: "Xa=1;" compiles as "a=1;", and files
      // of zero or one byte are skipped.
      if (s.size() > 1) CheckProgram(s.substr(1));
    }
    closedir(d);
  }
}
