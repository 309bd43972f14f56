// The hand-written reader of the hot statement forms against the grammar alone: for every
// statement form (in several spellings), the fuzz corpus and mutated programs, both roads give
// the same size pass (sizes, labels, stop) and the same code object (bytes, variables with
// values and references, connectors, wave-table references, stop, messages).
#include <gtest/gtest.h>
#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "fastreader_check.h"

namespace {
using fastcheck::ExpectSameRoads;

// Keeps the second tab-separated field of each row whose first letter is U, and drops the first
// field. A file that cannot be opened is no error here: getline fails at once and the result is
// empty, so callers must cope with an empty list.
std::vector<std::string> UserForms() {
  std::ifstream f(std::string(QV_FORMS_DIR) + "/asm_forms.tsv");
  std::vector<std::string> rows;
  std::string line;
  while (std::getline(f, line)) {
    if (line.size() < 3 || line[0] != 'U') continue;
    std::istringstream is(line);
    std::string k, text;
    std::getline(is, k, '\t');
    std::getline(is, text, '\t');
    rows.push_back(text);
  }
  return rows;
}

// Spellings of one statement the grammar reads alike (or not at all): blanks, tabs, line
// breaks and comments between the tokens, none at all, a stray character.
std::vector<std::string> Spellings(const std::string& st) {
  // The statement itself comes first, so a caller that loops over the result also checks the
  // unchanged text. Nothing here decides which spellings are legal; the roads only have to agree
  // on each.
  std::vector<std::string> out{st};
  std::string spaced, tabbed, broken, commented, tight;
  for (char c : st) {
    bool punct = c == ',' || c == ';' || c == '[' || c == ']' || c == '(' || c == ')' || c == '=';
    // Puts a blank on both sides of each punctuation character: "fld a[1];" becomes "fld a [ 1 ]
    // ; ".
    spaced += punct ? std::string(" ") + c + " " : std::string(1, c);
    tabbed += punct ? std::string("\t") + c : std::string(1, c);
    broken += c == ',' ? std::string("\r\n,") : std::string(1, c);
    commented += c == ',' ? std::string("/*x*/,") : std::string(1, c);
    // Dropping the blanks also glues the mnemonic to its operand: "mov eax,a[0];" becomes
    // "moveax,a[0];".
    if (c != ' ') tight += c;
  }
  // The doubled statement has no separator but its own ending, and it repeats whatever the
  // statement declares, as in "float a=1;float a=1;".
  out.insert(out.end(), {spaced, tabbed, broken, commented, tight, "  // lead\n" + st, st + st});
  std::string upper = st;
  // The cast keeps a byte above 127 from reaching toupper as a negative int, for which its
  // behaviour is undefined.
  if (!upper.empty()) upper[0] = char(std::toupper(static_cast<unsigned char>(upper[0])));
  out.push_back(upper);
  size_t sp = st.find(' ');
  // Moves the first blank one character to the right, so "push eax;" becomes "pushe ax;". At least
  // one character must follow the blank, since substr throws when its start lies beyond the end of
  // the string.
  if (sp != std::string::npos) out.push_back(st.substr(0, sp) + st.substr(sp + 1, 1) + " " + st.substr(sp + 2));
  return out;
}

}  // namespace

TEST(FastReader, EveryFormInSeveralSpellings) {
  auto forms = UserForms();
  // Without this bound a missing or cut-off form table would leave the loop over the forms with
  // little or nothing to compare, and the test would still pass.
  ASSERT_GT(forms.size(), 100u);
  // Adds near misses to ordinary statements: a register name with a letter too many (eaxx), xmm9,
  // compare predicate 8, a shift count too large for 32 bits, a missing semicolon. No expected
  // result is listed, because the check is agreement between the roads, not acceptance.
  const std::vector<std::string> extra = {
      "fld st(1);", "fstp st(0);", "fld [eax];", "fld [ebx];", "fstp [ecx];", "fld buf[eax];", "fstp buf[eax];",
      "fld st[0];", "fld sine[2];", "fst st(1);", "fild buf[eax];", "fld buf[8];", "fld buf[eaxx];",
      "movaps xmm0,xmm9;", "movaps xmm10,a;", "movaps xmm0x,xmm1;", "movaps a,xmm1;", "movaps a,b;",
      "movaps xmm0,a[1];", "movaps xmm0,t[eax];", "movaps t[eax],xmm0;", "addpd xmm0,xmm1;", "pcmpgtd xmm0,a;",
      "cmpps xmm0,xmm1,8;", "cmpps xmm0,zero,6;", "cmpps xmm0,xmm1,6;", "cmpps xmm0, xmm1 , 6 ;",
      "mov eax,a[0];", "mov edx,a[3];", "mov edi,eax[0];", "mov eax,ebxv[0];", "mov eaxx,a[0];",
      "shl eax,4;", "shl eax,-1;", "shr ebx,+2;", "shl eax,99999999999;", "shl eax,sine;",
      "add eax,8;", "add ecx,8;", "add eax,sine;", "add eax,sinex;", "add eax,sine[0];", "add eax,ebx;",
      "and eax,65535;", "and eax,0x1F;", "and eax,0X1F;", "and ebx,triangle;", "add eax,sawtooth;",
      "push eax;", "push edx;", "pop ebp;", "pop eaxx;", "float a=1;", "float a=-1.5e3;", "float a=.5;",
      "float a=1.;", "float a=1e;", "float a=0.1f;", "float a[4];", "float a=1; float a=2; movaps xmm0,a;",
      "float q[4]=0.5; float r[2]; float s=3;", "fld1;", "fld1 ;", "fsincos;", "fsin;", "fxch st(1);",
      "fxch:", "fld:", "fld1", "movaps xmm0,a", "int n=sine; mov eax,n[0];", "stage1; fld a[0]; stage3; fxch;",
      "L1: fld a[0]; jnz L1; jz L9;", "fldcw cw[0];", "fnstcw cw[0];", "or eax,1;",
  };
  // A mismatch is fatal only inside ExpectSameRoads, which returns to this loop, so one run
  // reports every form that differs.
  for (auto& st : forms)
    for (auto& text : Spellings(st)) ExpectSameRoads(text);
  for (auto& st : extra)
    for (auto& text : Spellings(st)) ExpectSameRoads(text);
  // Joined into one text, the forms also show differences that depend on what came before, such as
  // labels, declarations or a stage switch left by an earlier statement.
  std::string all;
  for (auto& st : forms) all += st + "\r\n";
  ExpectSameRoads(all);
}

TEST(FastReader, FuzzCorpusAndMutatedPrograms) {
  // If the corpus directory cannot be opened this half is skipped without a failure, and the
  // mutated programs below still run.
  if (DIR* d = opendir(QV_ASM_CORPUS)) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(std::string(QV_ASM_CORPUS) + "/" + e->d_name, std::ios::binary);
      std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      // The first byte is left out because it is not program text: the replay test clears its low
      // bit to choose the statement mode. The size test leaves at least one character to compare.
      if (s.size() > 1) ExpectSameRoads(s.substr(1));
    }
    closedir(d);
  }
  auto forms = UserForms();
  // These fixed statements bring in labels, jumps, comments, declarations and stage switches. They
  // also keep the list from being empty, which the remainder by forms.size() below relies on.
  forms.insert(forms.end(), {"fld a[1];", "fstp b[2];", "fld st(1);", "fld buf[eax];", "movaps t,xmm3;",
                             "mov eax,a[0];", "shl eax,4;", "add eax,sine;", "and eax,65535;", "push eax;",
                             "pop eax;", "float z=0.25;", "// note\r\n", "L1:", "jnz L1;", "stage0;", "stage2;"});
  // The fixed seed makes a failing round repeatable with the same build. One more or one fewer
  // draw changes all later programs, and so does the form table's length.
  std::mt19937 rng(20261212);
  const std::string noise = " \t\r\n,;[]()0179abexmst/*+-.=:";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int n = 1 + int(rng() % 12);
    // The language does not fix which of the two rng() calls in this expression runs first, so
    // different compilers may build different programs from the same seed.
    for (int i = 0; i < n; ++i) text += forms[rng() % forms.size()] + (rng() % 3 ? " " : "\n");
    int edits = int(rng() % 4);
    // An erase can empty the text, and the remainder by text.size() would then divide by zero.
    for (int k = 0; k < edits && !text.empty(); ++k) {
      size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text.insert(at, 1, noise[rng() % noise.size()]); break;
        case 1: text.erase(at, 1); break;
        // Repeats up to seven characters in place: with "push eax;", position 5 and length 3 the
        // text becomes "push eaxeax;". Length 0 changes nothing, and substr stops at the end of
        // the text.
        default: text.insert(at, text.substr(at, rng() % 8)); break;
      }
    }
    ExpectSameRoads(text);
    // Ends at the first differing program, whose text is in the failure message, rather than
    // reporting up to 3000 of them.
    if (HasFatalFailure()) return;
  }
}

namespace {

// The bytes the run writes for a text (text before the first stage switch is stage index 1).
std::string RunBytes(const std::string& text) {
  int32_t s[4] = {0, 0, 0, 0};
  LabelNames names;
  LabelOffsets offs;
  // The size pass must come first: its four sizes set the stage buffers, each with 20 bytes to
  // spare, and Assemble is handed the label names and offsets it collected.
  MeasureCode(text, &s[0], &s[1], &s[2], &s[3], &names, &offs);
  CCode code(nullptr, s[0] + 20, s[1] + 20, s[2] + 20, s[3] + 20);
  CAssCode::Assemble(text, &code, &names, &offs, true);
  return asmroads::Hex(code.GetStage(1), code.GetStageSize(1));
}

// Substitutes R1 and R2 (or R) in a form.
std::string With(std::string form, const std::string& r1, const std::string& r2) {
  // R1 and R2 must be replaced before R, or "add R1,R2;" would turn into "add eax1,eax2;". The
  // search restarts from the front after each replacement, so it ends only because the register
  // names contain no capital R.
  for (auto [key, reg] : {std::pair{std::string("R1"), r1}, {std::string("R2"), r2}, {std::string("R"), r1}})
    for (size_t at; (at = form.find(key)) != std::string::npos;) form.replace(at, key.size(), reg);
  return form;
}

}  // namespace

// Every register form of the language with every register (pair) the grammar reads: both roads
// give the same result, and the bytes are the encoding's own, nothing for the registers (or
// pairs) it does not encode.
TEST(FastReader, EveryRegisterOfEveryRegisterForm) {
  const std::vector<std::string> regs = {"eax", "ebx", "ecx", "edx", "ebp", "edi"};
  struct Form {
    const char* text;
    std::map<std::string, std::string> bytes;  // by "R1,R2" (or "R"); others write nothing
  };
  // The immediate is 7 as a little-endian 32-bit value. The displacement of a variable operand is
  // expected as zero, since RunBytes reads the code object without joining it into a section.
  const std::string imm = "07000000", d32 = "00000000";
  // In "mov ebx,eax" the second byte of 8BD8 is binary 11 011 000: register form, destination ebx
  // (3), source eax (0). A register or pair missing from a row is itself an expectation, namely no
  // bytes, so a newly encoded one needs an entry here.
  const std::vector<Form> forms = {
      {"add R1,R2;", {{"eax,ebx", "03C3"}}},
      {"add R,7;", {{"eax", "05" + imm}, {"ebx", "81C3" + imm}}},
      {"add R,v[1];", {{"eax", "0385" + d32}}},
      {"and R,7;", {{"eax", "25" + imm}, {"ecx", "81E1" + imm}, {"ebx", "81E3" + imm}}},
      {"call R;", {{"eax", "FFD0"}}},
      {"cmp R,7;", {{"eax", "3D" + imm}}},
      {"cmp R1,R2;", {{"eax,ebx", "3BC3"}, {"ebx,eax", "3BD8"}}},
      {"inc [R];", {{"eax", "FF00"}}},
      {"mov [R1],R2;", {{"eax,ebp", "8928"}, {"eax,ebx", "8918"}, {"ebx,eax", "8903"}, {"ebx,edx", "8913"}}},
      {"mov R1,R2;", {{"eax,ecx", "8BC1"}, {"ebx,eax", "8BD8"}, {"ecx,eax", "8BC8"}, {"ebp,edi", "8BEF"}}},
      {"mov R,v[1];",
       {{"eax", "8B85" + d32}, {"ebx", "8B9D" + d32}, {"ecx", "8B8D" + d32}, {"edx", "8B85" + d32},
        {"ebp", "8B85" + d32}, {"edi", "8B85" + d32}}},
      {"mov v[1],R;", {{"eax", "8985" + d32}, {"ebx", "899D" + d32}}},
      {"mov R,7;", {{"eax", "B8" + imm}, {"ebx", "BB" + imm}}},
      {"mov R1,[R2];", {{"eax,eax", "8B00"}, {"ebx,eax", "8B18"}, {"ecx,eax", "8B08"}}},
      {"mov [R],7;", {{"eax", "C700" + imm}}},
      {"or R1,R2;", {{"ebx,ecx", "0BD9"}}},
      {"push R;", {{"eax", "50"}, {"ecx", "51"}, {"ebx", "53"}, {"ebp", "55"}}},
      {"pop R;", {{"eax", "58"}, {"ecx", "59"}, {"ebx", "5B"}, {"ebp", "5D"}}},
      {"shl R,3;", {{"eax", "C1E003"}}},
      {"shr R,3;", {{"eax", "C1E803"}}},
      {"sub R1,R2;", {{"ecx,eax", "2BC8"}}},
      {"sub R,7;", {{"eax", "2D" + imm}}},
      {"fld [R];", {{"eax", "D900"}}},
      {"fstp [R];", {{"eax", "D918"}}},
      {"fild [R];", {{"eax", "DF00"}}},
      {"movd R,xmm1;", {{"eax", "660F7EC8"}}},
      {"movaps xmm1,[R];", {{"eax", "0F2808"}, {"ebx", "0F280B"}}},
      {"movaps [R],xmm1;", {{"eax", "0F2908"}, {"ebx", "0F290B"}}},
      {"minps xmm1,[R];", {{"eax", "0F5D08"}, {"ebx", "0F5D0B"}}},
  };
  for (const Form& f : forms) {
    // R1 marks a two-register form, tried with all 36 pairs. Other forms run once per register
    // with an empty r2, which With never inserts.
    const bool pair = std::string(f.text).find("R1") != std::string::npos;
    for (const std::string& r1 : regs)
      for (const std::string& r2 : pair ? regs : std::vector<std::string>{""}) {
        // Must be spelled exactly like the table keys, with a comma and no blank; otherwise the
        // lookup misses and empty output is expected.
        const std::string key = pair ? r1 + "," + r2 : r1;
        const std::string text = With(f.text, r1, r2);
        ExpectSameRoads(text);
        auto it = f.bytes.find(key);
        EXPECT_EQ(RunBytes(text), it == f.bytes.end() ? std::string() : it->second) << text;
      }
  }
}

// Every xmm register pair (and lane or predicate digit) of the forms the reader takes: both
// roads give the same result.
TEST(FastReader, EveryXmmPairOfEveryForm) {
  const char* sse[] = {"addps", "andnps", "andps", "addpd", "cvtps2dq", "cvtdq2ps", "cvtps2pd", "cvtpd2ps",
                       "cvtpd2dq", "cvtdq2pd", "divps", "maxps", "minps", "mulps", "orps", "paddd", "pand",
                       "pcmpgtd", "rcpps", "sqrtps", "subps", "subpd", "movaps"};
  // Each statement ends with a line break and contains no other, so the text can be split back
  // into single statements below. The loops add 290 statements for each value of a, 2320 in all.
  std::string all;
  for (int a = 0; a < 8; ++a) {
    const std::string xa = "xmm" + std::to_string(a);
    for (const char* m : sse) {
      for (int b = 0; b < 8; ++b) all += std::string(m) + " " + xa + ",xmm" + std::to_string(b) + ";\n";
      all += std::string(m) + " " + xa + ",v;\n";
    }
    all += "movaps v," + xa + ";\n";
    for (int b = 0; b < 8; ++b)
      for (int d = 0; d < 8; ++d) all += "cmpps " + xa + ",xmm" + std::to_string(b) + "," + std::to_string(d) + ";\n";
    for (int d = 0; d < 8; ++d) all += "cmpps " + xa + ",v," + std::to_string(d) + ";\n";
    // The outer register number also serves as the index, so v[4] to v[7] are tried as well as the
    // four lanes 0 to 3.
    const std::string digit = std::to_string(a);
    for (const char* m : {"fld", "fstp", "fild", "fistp", "fist", "fst", "dfld", "dfstp"})
      all += std::string(m) + " v[" + digit + "];\n";
    all += "fld st(" + digit + ");\nfstp st(" + digit + ");\n";
  }
  // One statement at a time, and all of them in one text.
  std::istringstream lines(all);
  for (std::string st; std::getline(lines, st);) ExpectSameRoads(st);
  ExpectSameRoads(all);
}
