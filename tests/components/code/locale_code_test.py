"""Code declarations under the user's locale: `qvtool code` (which keeps the user's locale as
the program does) gives the same connectors under tr_TR.UTF-8 (where toupper('i') is 'i') and
de_DE.UTF-8 as under C, for the user assembler's inputs and outputs (monoin, polyin, streamin,
memin, ...) and the Events component's (floatin, monoout, ...). The locales are made with
localedef into the work folder.

usage: locale_code_test.py QVTOOL WORKDIR
"""
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL, WORK = sys.argv[1], os.path.abspath(sys.argv[2])
shutil.rmtree(WORK, ignore_errors=True)
LOCALES = os.path.join(WORK, "locales")
os.makedirs(LOCALES)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


for name, source in (("tr_TR.UTF-8", "tr_TR"), ("de_DE.UTF-8", "de_DE")):
    r = subprocess.run(["localedef", "-i", source, "-f", "UTF-8", os.path.join(LOCALES, name)],
                       capture_output=True, text=True, timeout=300)
    check(os.path.isdir(os.path.join(LOCALES, name)), "localedef %s: %s" % (name, r.stderr[-300:]))


def write(name, children):
    path = os.path.join(WORK, name)
    root = sw.Module(x=10, y=10, size=(30, 20), children=children)
    with open(path, "wb") as f:
        f.write(sw.schematic(root, hdr=sw.header()))
    return path


ASM = "monoin a;\r\npolyin b;\r\nstreamin c;\r\nmemin d;\r\npolyboolin e;\r\nstreamboolin f;\r\n" \
      "monoout o;\r\npolyout p;\r\nstreamout q;\r\nmovaps xmm0,a;movaps o,xmm0;"
EVENTS = "floatin t; polyin u; monoin v; floatout o; monoout m; t.trigger(){o.trigger();}"
cases = {
    "Assembler": (write("asm.tqz", [sw.code_component(4, 4, "monoout o;", type_id=22, outputs=1)]), ASM),
    "Events": (write("events.tqz", [sw.code_component(4, 4, "floatout o;", type_id=155, outputs=1)]), EVENTS),
}


def declared(locale, path, source):
    env = dict(os.environ, LOCPATH=LOCALES, LC_ALL=locale, LANG=locale)
    r = subprocess.run([QVTOOL, "code", path, "0", "--source", source], capture_output=True, text=True,
                       timeout=120, env=env)
    if r.returncode != 0:
        return "exit %d: %s" % (r.returncode, r.stderr[-300:])
    j = json.loads(r.stdout)
    return (j["code"]["inputs"], j["code"]["outputs"], [(c["label"], c["type"]) for c in j["inputs"]],
            [(c["label"], c["type"]) for c in j["outputs"]])


for what, (path, source) in cases.items():
    want = declared("C", path, source)
    check(isinstance(want, tuple) and all(t not in (0, 20) for _, t in want[0] + want[1]),
          "%s under C declares every kind: %r" % (what, want))
    for locale in ("tr_TR.UTF-8", "de_DE.UTF-8"):
        got = declared(locale, path, source)
        check(got == want, "%s under %s: %r, want %r" % (what, locale, got, want))

# The locale really is in force: a Turkish 'i' does not upper-case to 'I' there.
probe = subprocess.run(["/usr/bin/python3", "-c", "import ctypes,locale;locale.setlocale(locale.LC_ALL,'');"
                        "print(chr(ctypes.CDLL('libc.so.6').toupper(ord('i'))))"],
                       capture_output=True, text=True, env=dict(os.environ, LOCPATH=LOCALES, LC_ALL="tr_TR.UTF-8"))
check(probe.stdout.strip() == "i", "tr_TR.UTF-8 in force (toupper('i') = %r)" % probe.stdout.strip())

print("\n".join(failures) if failures else "the same connectors under every locale")
sys.exit(1 if failures else 0)
