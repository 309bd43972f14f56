"""qvtool dsp and rundsp: assembly text on standard output, lanes per sample, errors."""
import subprocess
import sys

qvtool = sys.argv[1]


def run(args, text):
    return subprocess.run([qvtool] + args, input=text.encode(), capture_output=True, timeout=60)


r = run(["dsp"], "streamin x; streamout y;\ny = 2*x;\n")
assert r.returncode == 0, r.stderr
assert r.stdout == (b"streamin x;streamout y;float F2=2;\r\nmovaps xmm0,F2;\r\nmulps xmm0,x;\r\n"
                    b"//Assignment> sLeft=xmm0\r\nmovaps y,xmm0;\r\n"), r.stdout

r = run(["dsp"], "float y;\ny = ;")
assert r.returncode == 1 and r.stdout == b"", r
assert b"line 2: expected an expression" in r.stderr, r.stderr

prog = "streamin x; streamout y; float n;\nn = n + 1;\ny = x * n + ((x < 0.5) & 1);\n"
r = run(["rundsp", "--samples", "2", "--set", "x=0,0.25,0.5,1"], prog)
assert r.returncode == 0, r.stderr
lines = r.stdout.decode().splitlines()
assert lines == ["sample 0: y=1,1.25,0.5,1", "sample 1: y=1,1.5,1,2"], lines
# An input the code never reads can be set (nothing to set); a name nothing declares cannot.
r = run(["rundsp", "--set", "x=1", "--set", "y=2"], "streamin x; streamout y;\ny = 3;\n")
assert r.returncode == 0 and r.stdout == b"sample 0: y=3,3,3,3\n", r
r = run(["rundsp", "--set", "z=1"], "streamin x; streamout y;\ny = 3;\n")
assert r.returncode == 2 and b"cannot set z" in r.stderr, r
# "%.8g" with --exact, "%g" without, for the constant's name and its value alike.
for args, name in ((["dsp"], b"F0P765432=0.765432;"), (["dsp", "--exact"], b"F0P76543212=0.76543212;")):
    r = run(args, "streamout y;\ny = 0.7654321;\n")
    assert r.returncode == 0 and b"float " + name in r.stdout, (args, r.stdout)
print("ok")
