// qvtool asm / listing / runasm: assemble text from standard input, list it, run it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "compiler/asmmode.h"
#include "compiler/assembler.h"
#include "compiler/code.h"
#include "compiler/comp.h"
#include "compiler/listing.h"
#include "compiler/userasm.h"
#include "qvtool.h"

namespace {

// Stream buffer iterators skip no whitespace, so line breaks in the source text reach the
// assembler intact.
std::string ReadStdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

// Matches whole arguments only: "--internal=1" does not count as "--internal".
bool Has(const std::vector<std::string>& a, const char* f) {
  for (auto& s : a)
    if (s == f) return true;
  return false;
}

// The user-level assembler's code object for text; a refused text says why on stderr.
std::unique_ptr<CCode> CompileOrSay(const char* command, const std::string& text, int spare) {
  auto code = CompileAsmText(text, nullptr, spare);
  // A null result is passed on to the caller, which returns 1; the generic wording covers a
  // refusal that left no text.
  if (!code)
    std::fprintf(stderr, "%s: %s\n", command,
                 LastAsmRefusal().empty() ? "the assembler refused a statement" : LastAsmRefusal().c_str());
  return code;
}

std::string HexBytes(const uint8_t* p, int n) {
  std::string s;
  // Four chars hold the longest piece, a space, two hex digits and the terminator.
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

int Asm(const std::vector<std::string>& args) {
  std::string text = ReadStdin();
  // The encoding object is named so that it lives until the function returns and covers both
  // assembly paths below.
  ScopedAsmEncoding enc(Has(args, "--bytes32") ? AsmEncoding::kPure32 : AsmEncoding::kRun);
  // This path bypasses the code object: the snippet goes into a plain 1 MiB buffer, so there is
  // one run of bytes and no variables to print.
  if (Has(args, "--internal")) {
    std::vector<uint8_t> buf(1 << 20);
    int32_t pos = 0;
    AssembleSnippet(text, nullptr, nullptr, buf.data(), int32_t(buf.size()), &pos);
    std::printf("stage1: %s\n", HexBytes(buf.data(), pos).c_str());
    return 0;
  }
  auto code = CompileOrSay("asm", text, 0);
  if (!code) return 1;
  for (int i = 0; i < 4; ++i) std::printf("stage%d: %s\n", i, HexBytes(code->GetStage(i), code->GetStageSize(i)).c_str());
  // AssignDataOffsets runs before the loop that prints each variable's address. Listing starts its
  // numbering at 16 too.
  int32_t next = 16;
  AssignDataOffsets(*code, &next);
  for (auto& v : code->Vars()) std::printf("%s %d\n", v->GetName().c_str(), v->GetAddress());
  return 0;
}

int Listing(const std::vector<std::string>& args) {
  std::string text = ReadStdin();
  std::unique_ptr<CCode> code;
  if (Has(args, "--internal")) {
    code = std::make_unique<CCode>(nullptr, 0, 1 << 20, 0, 0);
    int32_t pos = 0;
    AssembleSnippet(text, nullptr, nullptr, code->GetStage(1), code->GetStageCapacity(1), &pos);
    // The snippet was written straight into the stage's buffer, so its length is recorded by hand;
    // the size sum below depends on it.
    code->SetStageSize(1, pos);
  } else {
    code = CompileOrSay("listing", text, 0);
    if (!code) return 1;
    int32_t next = 16;
    AssignDataOffsets(*code, &next);
  }
  // Join as a one-component section into plain buffers (listed, not run).
  for (int routine = 0; routine < 2; ++routine) {
    // The entry and exit code takes 5 bytes (1 + 2 + 1 + 1), leaving one over. All four stages are
    // summed, so the size does for either routine: one stage of 10 bytes gives need = 16 and a
    // 32-byte buffer.
    int32_t need = 6;
    for (int s = 0; s < 4; ++s) need += code->GetStageSize(s);
    std::vector<uint8_t> buf(size_t(need) + 16, 0);
    int32_t pos = 0;
    AssembleSnippet("push ebp;mov ebp,edi;", nullptr, nullptr, buf.data(), need, &pos);
    std::vector<const CCode*> sec{code.get()};
    if (routine == 0) {
      AppendStage(sec, 0, buf.data(), need, &pos);
    } else {
      // The per-sample stages follow the order CComp defines, so the listing changes with that
      // table.
      for (int s : CComp::kSampleStageOrder) AppendStage(sec, s, buf.data(), need, &pos);
    }
    AssembleSnippet("pop ebp;ret;", nullptr, nullptr, buf.data(), need, &pos);
    // The length passed is one more than the bytes written; the 16 extra zero bytes keep it inside
    // the buffer.
    std::string l = DisassembleCode(buf.data(), pos + 1);
    l.erase(std::remove(l.begin(), l.end(), '\r'), l.end());
    std::printf("%s\n%s", routine == 0 ? "init:" : "per-sample:", l.c_str());
  }
  return 0;
}

int RunAsm(const std::vector<std::string>& args) {
  int samples = 1;
  // Stopping one short keeps args[i + 1] valid. If the option is repeated, the last one wins; 0
  // runs no sample but still prints the variables.
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--samples") samples = std::atoi(args[i + 1].c_str());
  std::string text = ReadStdin();
  auto code = CompileOrSay("runasm", text, 20);
  if (!code) return 1;
  CSectionRoutines r(0, 1 << 20);
  if (!r.Ok() || !r.Build({code.get()})) {
    std::fprintf(stderr, "runasm: the section could not be built\n");
    return 1;
  }
  // Run receives the sample index, so 3 samples pass 0, 1 and 2.
  for (int n = 0; n < samples; ++n) r.Run(uint32_t(n));
  for (auto& v : code->Vars()) {
    // Where several variables share a name, only the one FindVar returns is printed.
    if (code->FindVar(v->GetName()) != v.get()) continue;
    const uint8_t* p = r.Data() + v->GetAddress();
    std::printf("%s:", v->GetName().c_str());
    // Four lanes are read per variable, 8 bytes apart for doubles and 4 otherwise: at address 16,
    // lane 2 is at 32 for a double and at 24 for an int or float.
    for (int k = 0; k < 4; ++k) {
      if (v->GetKind() == kVarDouble) {
        double d;
        std::memcpy(&d, p + 8 * k, 8);
        std::printf(" %g", d);
      } else if (v->GetKind() == kVarInt) {
        int32_t x;
        std::memcpy(&x, p + 4 * k, 4);
        std::printf(" %d", x);
      } else {
        float f;
        std::memcpy(&f, p + 4 * k, 4);
        std::printf(" %g", double(f));
      }
    }
    std::printf("\n");
  }
  return 0;
}

// The flags in the third string are the ones Asm looks up with Has, so change both together.
qvtool::Command regAsm("asm", "[--internal] [--bytes32]  assemble stdin, print stage bytes and variable offsets",
                    "--internal --bytes32", &Asm);
qvtool::Command regListing("listing", "[--internal]  list the routines assembled from stdin",
                    "--internal", &Listing);
qvtool::Command regRun("runasm", "--samples N  run stdin as a one-component section, print variables' lanes",
                    "--samples=int:0:100000000", &RunAsm);

}  // namespace
