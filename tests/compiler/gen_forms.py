#!/usr/bin/python3
"""Regenerates asm_forms.tsv: every statement form of both assemblers with the bytes GNU as
(--32, Intel syntax) gives for the same instruction. Run it when binutils is present:
    /usr/bin/python3 tests/compiler/gen_forms.py [--check]
With --check it only compares and exits non-zero when the checked-in table differs."""
import os, subprocess, sys, tempfile

# (assembler, our statement, GNU as text). U: user-level, I: internal (name table a=16, b=4112).
# Prefixes {disp32}/{load} make as pick the encodings the assemblers use.
D = "{disp32} "
FORMS = []
def U(ours, gas): FORMS.append(("U", ours, gas))
def I(ours, gas): FORMS.append(("I", ours, gas))

for m, op in [("addps", 0x58), ("andps", 0x54), ("divps", 0x5E), ("maxps", 0x5F), ("minps", 0x5D),
              ("mulps", 0x59), ("orps", 0x56), ("subps", 0x5C)]:
    U(f"{m} xmm1,xmm2;", f"{m} xmm1, xmm2")
    U(f"{m} xmm3,v;", D + f"{m} xmm3, [ebp+0]")
for m in ["andnps", "rcpps", "sqrtps", "cvtdq2ps", "cvtps2pd"]:
    U(f"{m} xmm4,xmm7;", f"{m} xmm4, xmm7")
U("cvtdq2ps xmm2,v;", D + "cvtdq2ps xmm2, [ebp+0]")
U("cmpps xmm1,xmm2,5;", "cmpps xmm1, xmm2, 5")
U("cmpps xmm6,v,2;", D + "cmpps xmm6, [ebp+0], 2")
U("minps xmm1,[eax];", "minps xmm1, [eax]")
U("minps xmm1,[ebx];", "minps xmm1, [ebx]")
U("movaps [eax],xmm2;", "movaps [eax], xmm2")
U("movaps [ebx],xmm2;", "movaps [ebx], xmm2")
U("movaps xmm5,[eax];", "movaps xmm5, [eax]")
U("movaps xmm5,[ebx];", "movaps xmm5, [ebx]")
U("float t=0;movaps t[eax],xmm3;", D + "movaps [ebp+eax+0], xmm3")
U("float t=0;movaps xmm2,t[eax];", D + "movaps xmm2, [ebp+eax+0]")
U("movaps xmm3,xmm5;", "movaps xmm3, xmm5")
U("movaps v,xmm6;", D + "movaps [ebp+0], xmm6")
U("movaps xmm7,v;", D + "movaps xmm7, [ebp+0]")
U("shufps xmm0,xmm1,44;", "shufps xmm0, xmm1, 44")
for m in ["addpd", "subpd", "cvtps2dq", "paddd", "pand"]:
    U(f"{m} xmm1,v;", D + f"{m} xmm1, [ebp+0]")
for m in ["cvtps2dq", "cvtpd2ps", "cvtpd2dq", "cvtdq2pd", "pcmpgtd"]:
    U(f"{m} xmm2,xmm3;", f"{m} xmm2, xmm3")
U("pslld xmm6,3;", "pslld xmm6, 3")
U("movd eax,xmm1;", "movd eax, xmm1")
for m, g in [("fild", "fild dword ptr"), ("fistp", "fistp dword ptr"), ("fist", "fist dword ptr"),
             ("fld", "fld dword ptr"), ("dfld", "fld qword ptr"), ("fstp", "fstp dword ptr"),
             ("dfstp", "fstp qword ptr"), ("fst", "fst dword ptr")]:
    U(f"{m} v[2];", D + f"{g} [ebp+0]")
U("fild [eax];", "fild word ptr [eax]")
U("fld [eax];", "fld dword ptr [eax]")
U("fstp [eax];", "fstp dword ptr [eax]")
U("float t=0;fld t[eax];", D + "fld dword ptr [ebp+eax+0]")
U("float t=0;fstp t[eax];", D + "fstp dword ptr [ebp+eax+0]")
U("fld st(3);", "fld st(3)")
U("fstp st(1);", "fstp st(1)")
for m in ["fld1", "fldlg2", "fscale", "fsin", "fsincos", "f2xm1", "fyl2x", "frndint", "fprem", "fcos",
          "fptan"]:
    U(f"{m};", m)
U("fxch;", "fxch st(1)")
U("fsub;", "fsubp")  # DE E9, subtract and pop
U("fmul;", "fmulp st(1), st")
U("fadd;", "faddp st(1), st")
U("add eax,ebx;", "{load} add eax, ebx")
U("add eax,1000;", "add eax, 1000")
U("add ebx,1000;", "add ebx, 1000")
U("add eax,v[1];", D + "add eax, [ebp+0]")
U("and eax,0x7FFFFFFF;", "and eax, 0x7FFFFFFF")
U("and ecx,1000;", "and ecx, 1000")
U("and ebx,0x1000;", "and ebx, 0x1000")
U("call eax;", "call eax")
U("cmp eax,1000;", "cmp eax, 1000")
U("cmp eax,ebx;", "{load} cmp eax, ebx")
U("cmp ebx,eax;", "{load} cmp ebx, eax")
U("inc [eax];", "inc dword ptr [eax]")
U("mov [eax],ebp;", "mov [eax], ebp")
U("mov [eax],ebx;", "mov [eax], ebx")
U("mov [ebx],eax;", "mov [ebx], eax")
U("mov [ebx],edx;", "mov [ebx], edx")
U("mov eax,[ebp+1000];", "mov eax, [ebp+1000]")
U("mov eax,ecx;", "{load} mov eax, ecx")
U("mov ebx,eax;", "{load} mov ebx, eax")
U("mov ecx,eax;", "{load} mov ecx, eax")
U("mov ebp,edi;", "{load} mov ebp, edi")
U("mov ebx,v[3];", D + "mov ebx, [ebp+0]")
U("mov ecx,v[3];", D + "mov ecx, [ebp+0]")
U("mov edx,v[3];", D + "mov eax, [ebp+0]")
U("mov v[1],eax;", D + "mov [ebp+0], eax")
U("mov v[1],ebx;", D + "mov [ebp+0], ebx")
U("mov eax,1000;", "mov eax, 1000")
U("mov ebx,-5;", "mov ebx, -5")
U("mov eax,[eax];", "mov eax, [eax]")
U("mov ebx,[eax];", "mov ebx, [eax]")
U("mov ecx,[eax];", "mov ecx, [eax]")
U("mov [eax],1000;", "mov dword ptr [eax], 1000")
U("or ebx,ecx;", "{load} or ebx, ecx")
for r, c in [("eax", 0), ("ecx", 1), ("ebx", 3), ("ebp", 5)]:
    U(f"push {r};", f"push {r}")
    U(f"pop {r};", f"pop {r}")
U("rdtsc;", "rdtsc")
U("ret;", "ret")
U("shl eax,3;", "shl eax, 3")
U("shr eax,3;", "shr eax, 3")
U("sub ecx,eax;", "{load} sub ecx, eax")
U("sub eax,1000;", "sub eax, 1000")
for j in ["jnz", "jz", "jg", "jng", "jl", "jnl"]:
    U(f"L1:{j} L1;", f"L1: {D}{j} L1")
U("jnz 10;", D + "jnz .+16")

for m in ["movaps", "addps", "andps", "maxps", "minps", "mulps", "subps"]:
    I(f"{m} xmm1,b;", D + f"{m} xmm1, [ebp+4112]")
I("cmpps xmm2,a,6;", D + "cmpps xmm2, [ebp+16], 6")
I("movaps a,xmm3;", D + "movaps [ebp+16], xmm3")
for m in ["movaps", "addps", "andps", "divps", "mulps", "rcpps", "subps", "xorps"]:
    I(f"{m} xmm4,xmm5;", f"{m} xmm4, xmm5")
I("movaps dword ptr[esi+1000],xmm1;", "movaps [esi+1000], xmm1")
I("movaps dword ptr[ebp+eax*4+16],xmm0;", D + "movaps [ebp+eax*4+16], xmm0")
I("movaps dword ptr[ebp+eax*8+16],xmm0;", D + "movaps [ebp+eax*8+16], xmm0")
for r, g in [("eax", "eax"), ("ebp", "ebp"), ("edi", "edi"), ("esi", "esi")]:
    I(f"mov {r},1000;", f"mov {g}, 1000")
for pair in ["ebp,edi", "ebp,eax", "ebp,esi", "ebx,eax", "edi,eax"]:
    I(f"mov {pair};", "{load} mov " + pair.replace(",", ", "))
I("mov eax,[eax];", "mov eax, [eax]")
I("mov eax,a[1];", D + "mov eax, [ebp+20]")
I("mov a[1],eax;", D + "mov [ebp+20], eax")
I("mov edi,dword ptr[ebp+eax*4+16];", D + "mov edi, [ebp+eax*4+16]")
I("add eax,ebx;", "{load} add eax, ebx")
I("add esi,eax;", "{load} add esi, eax")
I("add eax,a[2];", D + "add eax, [ebp+24]")
I("and eax,1000;", "and eax, 1000")
I("and dword ptr[eax+8],1000;", D + "and dword ptr [eax+8], 1000")
I("cmp eax,1000;", "cmp eax, 1000")
I("cmp ebx,1000;", "cmp ebx, 1000")
I("dec eax;", "dec eax")
I("dec ebx;", "dec ebx")
I("inc [eax];", "inc dword ptr [eax]")
I("shl eax,3;", "shl eax, 3")
I("shl a[1],3;", D + "shl dword ptr [ebp+20], 3")
for m, g in [("fld", "fld"), ("fild", "fild"), ("fistp ", "fistp"), ("fst ", "fst"), ("fstp ", "fstp"),
             ("fadd", "fadd")]:
    I(f"{m}a[1];", D + f"{g} dword ptr [ebp+20]")
I("fld [eax];", "fld dword ptr [eax]")
for r in ["ebp", "eax", "ebx", "esi"]:
    I(f"push {r};", f"push {r}")
    I(f"pop {r};", f"pop {r}")
I("ret;", "ret")
I("call edi;", "call edi")
I("call esi;", "call esi")
for j, n in [("jz", 12), ("jnz", -6), ("jg", 100), ("jl", 0)]:
    I(f"{j} {n};", D + f"{j} .+{n + 6}")


def assemble(gas):
    d = tempfile.mkdtemp()
    src, obj = os.path.join(d, "f.s"), os.path.join(d, "f.o")
    with open(src, "w") as f:
        f.write(".intel_syntax noprefix\n" + gas + "\n")
    subprocess.run(["as", "--32", src, "-o", obj], check=True)
    out = subprocess.run(["objdump", "-d", "-M", "intel", obj], check=True, capture_output=True, text=True).stdout
    data = []
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) >= 2 and parts[0].strip().endswith(":") and parts[0].strip()[:-1].strip().isalnum():
            data += parts[1].split()
    return "".join(data).upper()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "asm_forms.tsv")
    lines = ["# kind<TAB>statement<TAB>bytes from GNU as --32 (generated by gen_forms.py)"]
    for kind, ours, gas in FORMS:
        lines.append(f"{kind}\t{ours}\t{assemble(gas)}")
    text = "\n".join(lines) + "\n"
    if "--check" in sys.argv:
        with open(path) as f:
            if f.read() != text:
                print("asm_forms.tsv differs from what GNU as gives")
                return 1
        print(f"asm_forms.tsv matches GNU as ({len(FORMS)} forms)")
        return 0
    with open(path, "w") as f:
        f.write(text)
    print(f"wrote {len(FORMS)} forms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
