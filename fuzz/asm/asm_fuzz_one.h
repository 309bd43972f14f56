// One fuzz case for the assemblers, shared by the libFuzzer target and the corpus replay test.
// The first byte picks the mode: even, a sequence of statements of both languages chosen by
// the following bytes; odd, the remaining bytes as text. Checks: the size pass counts exactly
// the bytes assembled (statement mode), the hand-written statement reader and the grammar
// alone give the same result, nothing is written past a buffer (AddressSanitizer), and no
// input crashes.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asm_roads.h"
#include "compiler/assembler.h"
#include "compiler/code.h"
#include "compiler/listing.h"
#include "compiler/userasm.h"

namespace asmfuzz {

inline const char* const kStatements[] = {
    "movaps xmm0,a;", "movaps xmm1,xmm2;", "addps xmm3,b;", "mulps xmm0,xmm7;", "subps xmm2,c;",
    "cmpps xmm1,a,3;", "minps xmm1,[eax];", "movaps [ebx],xmm4;", "movaps xmm2,t[eax];", "movaps t[eax],xmm1;",
    "shufps xmm0,xmm1,27;", "cvtps2dq xmm1,v;", "pslld xmm2,4;", "movd eax,xmm3;", "movd edx,xmm3;",
    "fld a[1];", "fstp b[3];", "dfld d[0];", "fld st(2);", "fxch;", "fadd;", "fld t[eax];", "fild [eax];",
    "add eax,ebx;", "add ebx,7;", "add ecx,7;", "add eax,a[2];", "and eax,0xFF;", "and edx,0x10;",
    "mov eax,[ebp+8];", "mov ebx,a[0];", "mov edx,a[0];", "mov a[1],ecx;", "mov eax,sine;", "mov [eax],12;",
    "push eax;", "pop eax;", "push edx;", "shl eax,2;", "shr ebx,1;", "sub eax,3;", "cmp eax,ebx;", "ret;",
    "float a=1.5;", "float q[4];", "float r[2]=rand(-1,1);", "int n=3;", "int w=triangle;", "streamin in0;",
    "monoout out0;", "L1:", "L2:", "jnz L1;", "jz L2;", "jl L3;", "jnz 12;", "stage0;", "stage1;", "stage2;",
    "stage3;", "stage7;", "// note\n", "/* block */", " ", "\n", "xmm", ";",
};

inline const char* const kSnippets[] = {
    "push ebp;", "mov ebp,edi;", "movaps xmm0,mono;", "addps xmm1,xmm2;", "cmpps xmm2,F0,6;", "fld mono[3];",
    "dec eax;", "dec ebx;", "jz 12;", "mov edi,dword ptr[ebp+eax*4+16];", "movaps dword ptr[esi+4],xmm0;",
    "and dword ptr[eax+8],3;", "float F1=1;", "pop ebp;", "ret;", "xorps xmm0,xmm0;",
};

inline void Fail(const char* what) {
  std::fprintf(stderr, "asm fuzz: %s\n", what);
  std::abort();
}

inline int FuzzOne(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text, snippet;
  bool statements = (data[0] & 1) == 0;
  if (statements) {
    const size_t n = sizeof(kStatements) / sizeof(kStatements[0]);
    const size_t m = sizeof(kSnippets) / sizeof(kSnippets[0]);
    for (size_t i = 1; i < size && i < 400; ++i) {
      text += kStatements[data[i] % n];
      snippet += kSnippets[data[i] % m];
    }
  } else {
    text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    snippet = text;
  }
  // The hand-written reader of the hot forms and the grammar alone read the text alike.
  for (bool comments : {true, false})
    if (!asmroads::CompareRoads(text, comments).empty()) Fail("the statement reader and the grammar differ");
  // User-level: buffers of exactly the counted sizes (plus the spare byte every buffer has).
  int32_t s[4] = {0, 0, 0, 0};
  LabelNames names;
  LabelOffsets offs;
  MeasureCode(text, &s[0], &s[1], &s[2], &s[3], &names, &offs);
  for (int i = 0; i < 4; ++i)
    if (s[i] < 0) Fail("negative stage size");
  CCode code(nullptr, s[0], s[1], s[2], s[3]);
  CAssCode::Assemble(text, &code, &names, &offs, true);
  for (int i = 0; i < 4; ++i) {
    if (code.GetStageSize(i) > s[i]) Fail("assembled more than the size pass counted");
    if (statements && code.GetStageSize(i) != s[i]) Fail("size pass differs from the bytes assembled");
  }
  for (int i = 0; i < 4; ++i) {
    std::vector<unsigned char> b(code.GetStage(i), code.GetStage(i) + code.GetStageSize(i));
    DisassembleCode(b.data(), int(b.size()));
  }
  // Patching with any address stays inside the buffers.
  for (auto& v : code.Vars()) code.SetVarAddress(v->GetName(), 4096);
  // Internal assembler into a heap buffer of exactly its size.
  std::vector<uint8_t> buf(64);
  int32_t pos = 0;
  AssembleSnippet(snippet, nullptr, nullptr, buf.data(), int32_t(buf.size()), &pos);
  if (pos < 0 || pos > 64) Fail("internal assembler position out of range");
  if (AssembleSnippetSize(snippet) < pos) Fail("snippet size below the bytes written");
  return 0;
}

}  // namespace asmfuzz
