// Disassembly listing: the byte patterns the assemblers emit, back to text.
#include "compiler/listing.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "compiler/textfmt.h"

namespace {
using compiler_text::Fmt;

// A cursor over the code bytes: B and D read at offset k from p and check nothing, so a row must
// call Has for its full length before it touches an operand. With len 10 and p 6, Has(4) holds and
// Has(5) does not. The bound counts from c, not from p.
struct Reader {
  const unsigned char* c;
  int p;
  int len;  // -1 unbounded
  bool Has(int n) const { return len < 0 || p + n <= len; }
  int B(int k) const { return c[p + k]; }
  // Operands sit at odd offsets, so the four bytes are copied rather than read through an int
  // pointer. The value is signed: FC FF FF FF reads as -4 on a little-endian machine.
  int32_t D(int k) const {
    int32_t v;
    std::memcpy(&v, c + p + k, 4);
    return v;
  }
};

// Answers the text and the length (0: no row matches).
std::string Decode(const Reader& r, int* n) {
  *n = 0;
  if (!r.Has(1)) return std::string();
  int b0 = r.B(0);
  auto need = [&](int k) { return r.Has(k); };
  // Completes a row: sets the length only when all k bytes are within the bound. Its text argument
  // is built before this check runs, so rows that print an operand test need themselves first;
  // rows with fixed text can rely on the check here.
  auto ret = [&](int k, std::string s) {
    if (!need(k)) return std::string();
    *n = k;
    return s;
  };
  // The second byte is read only for opcodes that have one, so a listing that ends at a
  // single unmatched byte never reads past it.
  static const unsigned char kTwo[] = {0x03, 0x0F, 0x3B, 0x66, 0x81, 0x89, 0x8B, 0xC1, 0xC7,
                                       0xD8, 0xD9, 0xDB, 0xDD, 0xDE, 0xFE, 0xFF};
  // Minus one equals no byte value, so a missing second byte matches none of the rows below. A new
  // opcode whose rows look at b1 must also be added to kTwo, or those rows can never match.
  int b1 = -1;
  if (std::memchr(kTwo, b0, sizeof kTwo) && need(2)) b1 = r.B(1);
  switch (b0) {
    case 0x03:
      if (b1 == 0x85 && need(6)) return ret(6, Fmt("add eax,dword ptr[ebp+%d]\r\n", r.D(2)));
      if (b1 == 0xC3) return ret(2, "add eax,ebx;\r\n");
      if (b1 == 0xF0) return ret(2, "add esi,eax;\r\n");
      return std::string();
    case 0x05: return need(5) ? ret(5, Fmt("add eax,%d\r\n", r.D(1))) : std::string();
    case 0x25: return need(5) ? ret(5, Fmt("and eax,%d;\r\n", r.D(1))) : std::string();
    case 0x3B:
      if (b1 == 0xD8) return ret(2, "cmp ebx,eax;\r\n");
      if (b1 == 0xC3) return ret(2, "cmp eax,ebx;\r\n");
      return std::string();
    case 0x3D: return need(5) ? ret(5, Fmt("cmp eax,%d;\r\n", r.D(1))) : std::string();
    // In 64-bit mode 48 and 4B are REX prefixes rather than decrements, which is why the two-byte
    // FF C8 and FF CB rows further down give the same text.
    case 0x48: return ret(1, "dec eax;\r\n");
    case 0x4B: return ret(1, "dec ebx;\r\n");
    case 0x50: return ret(1, "push eax;\r\n");
    case 0x51: return ret(1, "push ecx;\r\n");
    case 0x53: return ret(1, "push ebx;\r\n");
    case 0x55: return ret(1, "push ebp;\r\n");
    case 0x56: return ret(1, "push esi;\r\n");
    case 0x58: return ret(1, "pop eax\r\n");
    case 0x59: return ret(1, "pop ecx\r\n");
    case 0x5B: return ret(1, "pop ebx\r\n");
    case 0x5D: return ret(1, "pop ebp\r\n");
    case 0x5E: return ret(1, "pop esi\r\n");
    case 0x81:
      if (b1 == 0xA0 && need(10)) return ret(10, Fmt("and dword ptr[eax+%d],%d\r\n", r.D(2), r.D(6)));
      if (b1 == 0xFB && need(6)) return ret(6, Fmt("cmp ebx,%d;\r\n", r.D(2)));
      return std::string();
    case 0x89:
      if (b1 == 0x28) return ret(2, "mov [eax],ebp;\r\n");
      if (b1 == 0x85 && need(6)) return ret(6, Fmt("mov dword ptr[ebp+%d],eax\r\n", r.D(2)));
      return std::string();
    case 0x8B:
      switch (b1) {
        case 0x00: return ret(2, "mov eax,[eax];\r\n");
        case 0x18: return ret(2, "mov ebx,[eax];\r\n");
        case 0x85: return need(6) ? ret(6, Fmt("mov eax,dword ptr[ebp+%d]\r\n", r.D(2))) : std::string();
        case 0xBC:
          // The byte after the ModRM is the SIB, whose top two bits hold the scale as a power of
          // two: 85 gives 1 << 2, printed as eax*4. The displacement follows it, hence offset 3
          // and seven bytes in all.
          return need(7) ? ret(7, Fmt("mov edi,dword ptr[ebp+eax*%d+%d];\r\n", 1 << (r.B(2) >> 6), r.D(3)))
                         : std::string();
        case 0xC1: return ret(2, "mov eax,ecx;\r\n");
        case 0xC8: return ret(2, "mov ecx,eax;\r\n");
        case 0xD8: return ret(2, "mov ebx,eax;\r\n");
        case 0xE8: return ret(2, "mov ebp,eax;\r\n");
        case 0xEE: return ret(2, "mov ebp,esi;\r\n");
        case 0xEF: return ret(2, "mov ebp,edi;\r\n");
        case 0xF8: return ret(2, "mov edi,eax;\r\n");
      }
      return std::string();
    case 0xB8: return need(5) ? ret(5, Fmt("mov eax,%d;\r\n", r.D(1))) : std::string();
    case 0xBD: return need(5) ? ret(5, Fmt("mov ebp,%d;\r\n", r.D(1))) : std::string();
    case 0xBE: return need(5) ? ret(5, Fmt("mov esi,%d;\r\n", r.D(1))) : std::string();
    case 0xBF: return need(5) ? ret(5, Fmt("mov edi,%d;\r\n", r.D(1))) : std::string();
    case 0xC1:
      if (b1 == 0xE0 && need(3)) return ret(3, Fmt("shl eax,%d;\r\n", r.B(2)));
      return std::string();
    case 0xC3: return ret(1, "ret;\r\n");
    case 0xC7:
      if (b1 == 0x00 && need(6)) return ret(6, Fmt("mov [eax],%d;\r\n", r.D(2)));
      return std::string();
    case 0xFE:
      // FE increments a byte and FF a doubleword, so the two texts differ and must stay apart.
      if (b1 == 0x00) return ret(2, "inc [eax];\r\n");
      return std::string();
    case 0xFF:
      if (b1 == 0x00) return ret(2, "inc dword ptr[eax];\r\n");
      if (b1 == 0x10) return ret(2, "call [eax];\r\n");
      if (b1 == 0xD0) return ret(2, "call eax;\r\n");
      if (b1 == 0xD6) return ret(2, "call esi;\r\n");
      // run forms of the one-byte dec (64-bit mode)
      if (b1 == 0xC8) return ret(2, "dec eax;\r\n");
      if (b1 == 0xCB) return ret(2, "dec ebx;\r\n");
      return std::string();
    case 0xD8:
      if (b1 == 0x85 && need(6)) return ret(6, Fmt("fadd dword ptr[ebp+%d];\r\n", r.D(2)));
      return std::string();
    case 0xD9:
      if (b1 == 0x00) return ret(2, "fld dword ptr[eax]\r\n");
      if (b1 == 0x18) return ret(2, "fstp dword ptr[eax]\r\n");
      // The 05 is a SIB byte meaning ebp plus eax with scale 1, which pushes the displacement to
      // offset 3. need(7) stands before r.B(2) so that the third byte is read only within the
      // bound.
      if (b1 == 0x84 && need(7) && r.B(2) == 0x05) return ret(7, Fmt("fld dword ptr[ebp+%d+eax]\r\n", r.D(3)));
      if (b1 == 0x85 && need(6)) return ret(6, Fmt("fld dword ptr[ebp+%d]\r\n", r.D(2)));
      if (b1 == 0x95 && need(6)) return ret(6, Fmt("fst dword ptr[ebp+%d]\r\n", r.D(2)));
      if (b1 == 0x9D && need(6)) return ret(6, Fmt("fstp dword ptr[ebp+%d]\r\n", r.D(2)));
      if (b1 == 0x9C && need(7) && r.B(2) == 0x05) return ret(7, Fmt("fstp dword ptr[ebp+%d+eax]\r\n", r.D(3)));
      // The stack register is in the low three bits: C3 prints st(3).
      if (b1 >= 0xC0 && b1 <= 0xC7) return ret(2, Fmt("fld st(%d)\r\n", b1 & 7));
      if (b1 == 0xC9) return ret(2, "fxch\r\n");
      if (b1 == 0xE8) return ret(2, "fld1\r\n");
      if (b1 == 0xF0) return ret(2, "f2xm1\r\n");
      if (b1 == 0xFC) return ret(2, "frndint\r\n");
      if (b1 == 0xFD) return ret(2, "fscale\r\n");
      return std::string();
    case 0xDB:
      if (b1 == 0x85 && need(6)) return ret(6, Fmt("fild dword ptr[ebp+%d]\r\n", r.D(2)));
      if (b1 == 0x95 && need(6)) return ret(6, Fmt("fist dword ptr[ebp+%d]\r\n", r.D(2)));
      if (b1 == 0x9D && need(6)) return ret(6, Fmt("fistp dword ptr[ebp+%d]\r\n", r.D(2)));
      return std::string();
    case 0xDD:
      if (b1 >= 0xD8 && b1 <= 0xDF) return ret(2, Fmt("fstp st(%d)\r\n", b1 - 0xD8));
      return std::string();
    case 0xDE:
      if (b1 == 0xC1) return ret(2, "fadd\r\n");
      if (b1 == 0xC9) return ret(2, "fmul\r\n");
      if (b1 == 0xE9) return ret(2, "fsub\r\n");
      return std::string();
    case 0x0F: {
      // Every row under this prefix has at least three bytes, so the third is fetched once here.
      // For the jumps it is not a ModRM but the first byte of the displacement, and M goes unused.
      if (!need(3)) return std::string();
      int M = r.B(2);
      switch (b1) {
        // The jumps print the stored displacement, not a target. It counts from the end of the
        // six-byte instruction: a jump at offset 30 that prints -20 goes to 30 + 6 - 20 = 16.
        case 0x84: return need(6) ? ret(6, Fmt("jz %d\r\n", r.D(2))) : std::string();
        case 0x85: return need(6) ? ret(6, Fmt("jnz %d\r\n", r.D(2))) : std::string();
        case 0x8C: return need(6) ? ret(6, Fmt("jl %d\r\n", r.D(2))) : std::string();
        case 0x8D: return need(6) ? ret(6, Fmt("jnl %d\r\n", r.D(2))) : std::string();
        case 0x8E: return need(6) ? ret(6, Fmt("jng %d\r\n", r.D(2))) : std::string();
        case 0x8F: return need(6) ? ret(6, Fmt("jg %d\r\n", r.D(2))) : std::string();
        case 0x28: {
          // Bits 3 to 5 of the ModRM name the xmm register. Masking with C7 below removes them and
          // leaves the addressing form, so one case serves all eight registers: 95 gives x = 2 and
          // the form 85, which is ebp plus a 32-bit displacement.
          int x = (M >> 3) & 7;
          // Register to register: D1 less C0 is 11 hex, so the target is xmm2 and the low bits
          // give the source xmm1.
          if (M >= 0xC0) return ret(3, Fmt("movaps xmm%d,xmm%d\r\n", (M - 0xC0) >> 3, M & 7));
          switch (M & 0xC7) {
            case 0x00: return ret(3, Fmt("movaps xmm%d,dword ptr[eax]\r\n", x));
            case 0x03: return ret(3, Fmt("movaps xmm%d,dword ptr[ebx]\r\n", x));
            case 0x84:
              return need(8) ? ret(8, Fmt("movaps xmm%d,dword ptr[ebp+eax*%d+%d]\r\n", x, 1 << (r.B(3) >> 6), r.D(4)))
                             : std::string();
            case 0x85: return need(7) ? ret(7, Fmt("movaps xmm%d,dword ptr[ebp+%d]\r\n", x, r.D(3))) : std::string();
            case 0x86: return need(7) ? ret(7, Fmt("movaps xmm%d,dword ptr[esi+%d]\r\n", x, r.D(3))) : std::string();
          }
          return std::string();
        }
        case 0x29: {
          int x = (M >> 3) & 7;
          // The store direction uses the same addressing forms as the load, with the register
          // printed last. A register pair, M from C0 up, matches no case here and ends the
          // listing.
          switch (M & 0xC7) {
            case 0x00: return ret(3, Fmt("movaps dword ptr[eax],xmm%d\r\n", x));
            case 0x03: return ret(3, Fmt("movaps dword ptr[ebx],xmm%d\r\n", x));
            case 0x84:
              return need(8) ? ret(8, Fmt("movaps dword ptr[ebp+eax*%d+%d],xmm%d\r\n", 1 << (r.B(3) >> 6), r.D(4), x))
                             : std::string();
            case 0x85: return need(7) ? ret(7, Fmt("movaps dword ptr[ebp+%d],xmm%d\r\n", r.D(3), x)) : std::string();
            case 0x86: return need(7) ? ret(7, Fmt("movaps dword ptr[esi+%d],xmm%d\r\n", r.D(3), x)) : std::string();
          }
          return std::string();
        }
        case 0x51:
        case 0x53:
        case 0x57:
          if (M < 0xC0) return std::string();
          return ret(3, Fmt(b1 == 0x51 ? "sqrtps xmm%d,xmm%d;\r\n" : b1 == 0x53 ? "rcpps xmm%d,xmm%d;\r\n"
                                                                    : "xorps xmm%d,xmm%d;\r\n",
                            (M - 0xC0) >> 3, M & 7));
        case 0x5D:
          // Top bits of zero mean an address in a register with no displacement, so these forms
          // take three bytes. They must be handled before the shared rows, which would read a
          // four-byte displacement after the ModRM.
          if ((M & 0xC0) == 0) {
            int x = (M >> 3) & 7;
            if ((M & 3) == 0) return ret(3, Fmt("minps xmm%d,dword ptr[eax]\r\n", x));
            if ((M & 3) == 3) return ret(3, Fmt("minps xmm%d,dword ptr[ebx]\r\n", x));
            // Gives a length with empty text: the position moves on by three and the listing
            // continues without a line for this instruction.
            return ret(3, std::string());
          }
          [[fallthrough]];
        case 0x54: case 0x55: case 0x56: case 0x58: case 0x59: case 0x5B: case 0x5C: case 0x5E: case 0x5F: {
          const char* nm = b1 == 0x54 ? "andps" : b1 == 0x55 ? "andnps" : b1 == 0x56 ? "orps" : b1 == 0x58 ? "addps"
                         : b1 == 0x59 ? "mulps" : b1 == 0x5B ? "cvtdq2ps" : b1 == 0x5C ? "subps" : b1 == 0x5D ? "minps"
                         : b1 == 0x5E ? "divps" : "maxps";
          if (M >= 0xC0) return ret(3, Fmt("%s xmm%d,xmm%d\r\n", nm, (M - 0xC0) >> 3, M & 7));
          if (!need(7)) return std::string();
          const char* sep = (b1 == 0x5B || b1 == 0x5E) ? "" : " ";
          // The subtraction yields the register for the ebp plus displacement forms, whose ModRM
          // is 85 + 8 * register: 9D less 85 is 18 hex, and shifted by three that is xmm3.
          return ret(7, Fmt("%s xmm%d,dword ptr%s[ebp+%d]\r\n", nm, (M - 0x85) >> 3, sep, r.D(3)));
        }
        case 0xC2:
          // The comparison number is the last byte of the instruction, so it is at offset 3 for
          // two registers and at offset 7 when a displacement comes between.
          if (M >= 0xC0) return need(4) ? ret(4, Fmt("cmpps xmm%d,xmm%d,%d\r\n", (M - 0xC0) >> 3, M & 7, r.B(3))) : std::string();
          return need(8) ? ret(8, Fmt("cmpps xmm%d,dword ptr [ebp+%d],%d\r\n", (M - 0x85) >> 3, r.D(3), r.B(7)))
                         : std::string();
        case 0xC6:
          if (M < 0xC0 || !need(4)) return std::string();
          // The selector prints as a signed byte, unlike the comparison number of cmpps: E4 is
          // listed as -28, not 228.
          return ret(4, Fmt("shufps xmm%d,xmm%d,%d\r\n", (M - 0xC0) >> 3, M & 7, int(int8_t(r.B(3)))));
      }
      return std::string();
    }
    case 0x66: {
      if (b1 != 0x0F || !need(4)) return std::string();
      // The 66 prefix shifts everything by one against the plain 0F rows: opcode at offset 2,
      // ModRM at 3, displacement at 4.
      int op = r.B(2), M = r.B(3);
      auto regs = [&](const char* nm) { return Fmt("%s xmm%d,xmm%d\r\n", nm, (M - 0xC0) >> 3, M & 7); };
      auto mem = [&](const char* nm) {
        return need(8) ? Fmt("%s xmm%d,dword ptr[ebp+%d]\r\n", nm, (M - 0x85) >> 3, r.D(4)) : std::string();
      };
      switch (op) {
        case 0x5B: if (M >= 0xC0) return ret(4, regs("cvtps2dq")); return need(8) ? ret(8, mem("cvtps2dq")) : std::string();
        case 0xDB: if (M >= 0xC0) return ret(4, regs("pand")); return need(8) ? ret(8, mem("pand")) : std::string();
        case 0xFE: if (M >= 0xC0) return ret(4, regs("paddd")); return need(8) ? ret(8, mem("paddd")) : std::string();
        case 0x72:
          // The register is in the low bits here, because the middle bits of the ModRM are part of
          // the opcode: 66 0F 72 F1 17 lists as a shift of xmm1 by 23.
          if (M >= 0xF0 && M <= 0xF7 && need(5)) return ret(5, Fmt("pslld xmm%d,%d;\r\n", M - 0xF0, r.B(4)));
          return std::string();
        case 0x7E:
          if (M >= 0xC0) return ret(4, Fmt("movd eax,xmm%d;\r\n", (M >> 3) & 7));
          return std::string();
      }
      return std::string();
    }
  }
  return std::string();
}
}  // namespace

// The length is that of the whole buffer, not of what remains after *position. Decode works on a
// copy of the position, which is advanced only by the length of a matched row.
std::string DisassembleInstruction(const unsigned char* code, int* position, int length) {
  Reader r{code, *position, length};
  int n = 0;
  std::string s = Decode(r, &n);
  *position += n;
  return s;
}

std::string DisassembleCode(const unsigned char* code, int length) {
  std::string out;
  int pos = 0;
  // The cap ends a listing that meets no unmatched bytes, which matters most when no length is
  // given.
  for (int i = 0; i < 400; ++i) {
    int before = pos;
    out += DisassembleInstruction(code, &pos, length);
    if (pos == before) break;  // the rest would repeat the same empty match
  }
  return out;
}

// Without a length nothing stops the reads but an unmatched sequence or the cap, so the caller's
// buffer must stay readable up to there.
std::string DisassembleCode(const unsigned char* code) { return DisassembleCode(code, -1); }

// Offsets are decimal and bytes are run together. Ten bytes 00 to 09 give
// "\n0--0001020304050607\n8--0809"; a length of zero gives empty text.
std::string HexDump(const unsigned char* data, int length) {
  std::string s;
  for (int i = 0; i < length; ++i) {
    if (i % 8 == 0) s += Fmt("\n%d--", i);
    s += Fmt("%.2x", data[i]);
  }
  return s;
}
