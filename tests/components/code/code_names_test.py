"""The user's code as the user meets it, through qvtool and the program:
- DSP-code scalars named like numbers (F0, F1, F2, F65536) leave the numbers alone in
  `qvtool rundsp` and in `qvtool render` of a Code component;
- exp and pow of exponents from 1e16 to 1e20 and -1e19 give +inf and +0 in `qvtool rundsp`;
- names of 300,000 and 1,000,000 characters are refused with the compiler's message by
  `qvtool dsp` and `rundsp`, and the program opening a schematic that holds them in a Code and
  an Events component starts and runs on (no signal);
- `qvtool rundsp` of code whose label lies past 65535 bytes into its stage says so in the
  assembler's words;
- a file whose stored code was compiled when a user's F2 stood for the number 2 renders what
  its text says (the code is compiled again at load);
- `qvtool code` names a too-long name in event code; `qvtool eval` of event code reads a
  400-digit number as +inf and runs on past a 33-bit integer.

usage: code_names_test.py QVTOOL QUORVANE WORKDIR
"""
import json
import os
import signal
import struct
import subprocess
import sys
import threading
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL, QUORVANE, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def run(args, text=None, timeout=300):
    return subprocess.run([QVTOOL] + args, input=text.encode() if text is not None else None,
                          capture_output=True, timeout=timeout)


def rundsp(src, sets=(), samples=1, form=()):
    args = ["rundsp", "--samples", str(samples)] + list(form)
    for s in sets:
        args += ["--set", s]
    return run(args, src)


# ---- numbers whatever the user's names (both index forms)
NUMBERS = [
    ("F1 and F2 in arithmetic",
     "streamin a; streamout y; streamout z; float F1, F2; F1 = 700; F2 = 1200; y = a*2; z = a + 1;",
     ["a=1,2,3,4"], "sample 0: y=2,4,6,8 z=2,3,4,5"),
    ("F0 in max", "streamin x; streamout y; float F0 = 110; y = max(x, 0);", ["x=-1,-2,3,4"], "sample 0: y=0,0,3,4"),
    ("F65536 with sin1", "streamin x; streamout y; float F65536 = 3, F16384 = 5; y = sin1(x) + cos1(x*0);",
     ["x=0.25,0.25,0.25,0.25"], "sample 0: y=2,2,2,2"),
    ("an array named like a number", "streamout y; float F2[3] = 4, i = 1; F2[i] = F2[i] * 2; y = F2[i] + 2;",
     [], "sample 0: y=10,10,10,10"),
]
for form in ([], ["--x87"]):
    for label, src, sets, want in NUMBERS:
        r = rundsp(src, sets, form=form)
        check(r.returncode == 0 and r.stdout.decode().strip() == want,
              "rundsp %s %s: %r (want %r) %r" % (" ".join(form) or "(SSE2)", label, r.stdout.decode().strip(), want,
                                                 r.stderr[-200:]))

# ---- exp and pow of large exponents
r = rundsp("streamin x; streamout e; streamout p; streamout q; e = exp(x); p = pow(3, x); q = pow(0.5, x);",
           ["x=1e16,1e17,1e19,1e20"])
check(r.returncode == 0 and r.stdout.decode().strip() == "sample 0: e=inf,inf,inf,inf p=inf,inf,inf,inf q=0,0,0,0",
      "rundsp exp and pow at 1e16 ... 1e20: %r" % r.stdout)
r = rundsp("streamin x; streamout e; streamout p; streamout q; e = exp(x); p = pow(3, x); q = pow(0.5, x);",
           ["x=-1e19,-1e17,-1e20,2"])
check(r.returncode == 0 and r.stdout.decode().strip() == "sample 0: e=0,0,0,7.38906 p=0,0,0,9 q=inf,inf,inf,0.25",
      "rundsp exp and pow at -1e19 ...: %r" % r.stdout)

# ---- very long names
MESSAGE = b"line 1: name longer than 1024 characters"
for n in (300000, 1000000):
    name = "n" * n
    for label, src in (("declared", "float %s; float y;" % name), ("a connector", "streamout %s;" % name),
                       ("an array", "float %s[4];" % name)):
        for cmd in (["dsp"], ["rundsp", "--samples", "1"]):
            r = run(cmd, src)
            check(r.returncode == 1 and r.stdout == b"" and r.stderr.strip() == MESSAGE,
                  "%s, %d-character name %s: exit %d, %r" % (cmd[0], n, label, r.returncode, r.stderr[:120]))

# ---- the checked assembly's refusal
r = rundsp("float y;\n" + "hop(2) { y = y + 1; }\n" * 2000)
err = r.stderr.decode(errors="replace").strip()
check(r.returncode == 1 and err.startswith('The label "end') and
      err.endswith('" lies more than 65535 bytes into its stage; assembly stopped.'),
      "rundsp of 2000 hop blocks: the assembler's message (%r)" % err[:200])


# ---- schematics: a Code component rendered, the program opening long names
def schematic(comps, links, options=None):
    root = sw.Module(children=comps, links=links, size=(60, 50))
    hdr = sw.header() if options is None else sw.header(width=200, height=100, options=options)
    return sw.schematic(root, hdr=hdr)


def code_file(path, src, type_id=154, outputs=1, options=None, assembly=""):
    """A Code (154) or Events (155) component with its source and the assembly text stored
    beside it (the component compiles the source at load), its output 1 to ASIO Out."""
    src = src.replace("\n", "\r\n")
    comp = sw.code_component(10, 0, src, type_id=type_id, outputs=outputs, assembly=assembly)
    with open(path, "wb") as fh:
        fh.write(schematic([comp, sw.asio_out(40, 0)], [sw.Link(0, 1, 1, 0)] if outputs else [], options))
    return path


def render(path):
    out = path[:-4] + ".wav"
    r = run(["render", path, "--seconds", "0.05", "--rate", "8000", "--out", out])
    if r.returncode != 0:
        return None, r.stderr.decode(errors="replace")[-300:]
    import numpy as np  # noqa: F401
    from scipy.io import wavfile
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return wavfile.read(out)[1], ""


NAMES_SRC = "monoout o;\nfloat F1 = 700, F2 = 1200, a = 0.125;\no = a*2 + F1*0;\n"
# The assembly text as the program stores it: the source typed into a Code component.
blank = code_file(os.path.join(WORK, "blank.qvs"), "monoout o;", assembly="monoout o;")
r = run(["code", blank, "0", "--source", NAMES_SRC.replace("\n", "\r\n")])
asm = json.loads(r.stdout)["assembly"] if r.returncode == 0 else ""
check(r.returncode == 0 and "ztIntVarKF2" in asm, "the Code component compiles F1 and F2 as the user's (%r)"
      % r.stderr[-200:])
got, why = render(code_file(os.path.join(WORK, "names.qvs"), NAMES_SRC, assembly=asm))
check(got is not None and len(got) > 0 and (got[:, 0] == 0.25).all(),
      "render of a Code component with F1 and F2: the output is 0.125*2 (%r %s)"
      % (None if got is None else got[:4, 0], why))


# A file saved before numbers had names of their own: its stored code (compiled from the text
# that compiler made, where the user's F2 stood for the number 2) is compiled again at load.
def stored_code(source, assembly):
    """The code-object record the program stores for an Assembler component holding
    `source` (cut out of the file `qvtool code --save` writes)."""
    one = os.path.join(WORK, "one.qvs")
    with open(one, "wb") as fh:
        fh.write(schematic([sw.code_component(4, 4, source, type_id=22, assembly=assembly, outputs=1)], []))
    out = os.path.join(WORK, "one_saved.qvs")
    r = run(["code", one, "0", "--save", out])
    assert r.returncode == 0, r.stderr
    b = open(out, "rb").read()
    head = struct.pack("<hBB", 22, 4, 4) + sw.text("")
    i = b.index(head) + len(head)
    assert b[i] == 1, "no code object stored"
    return b[i + 1:b.index(sw.text(source), i)]


old_asm = asm.replace("float ztIntVarKF2=2;\r\n", "").replace("ztIntVarKF2", "F2")
check("ztIntVarK" not in old_asm and "F2=1200" in old_asm, "the text of the older compiler (%r)" % old_asm[:200])
old_file = os.path.join(WORK, "names_old.qvs")
with open(old_file, "wb") as fh:
    fh.write(schematic([sw.code_component(10, 0, NAMES_SRC.replace("\n", "\r\n"), outputs=1, assembly=old_asm,
                                          code=stored_code(old_asm, old_asm)), sw.asio_out(40, 0)],
                       [sw.Link(0, 1, 1, 0)]))
got, why = render(old_file)
check(got is not None and len(got) > 0 and (got[:, 0] == 0.25).all(),
      "render of a file whose stored code read F2 for 2: the output is 0.125*2 (%r %s)"
      % (None if got is None else got[:4, 0], why))
r = run(["code", old_file, "0"])
rep = json.loads(r.stdout) if r.returncode == 0 else {}
check(rep.get("codeLoaded") is False and "ztIntVarKF2" in rep.get("assembly", "") and rep.get("flags", [0])[0] == 1,
      "qvtool code of that file: compiled again at load (%r)" % {k: rep.get(k) for k in ("codeLoaded", "flags")})

# ---- event code: the long name's message where the tool shows a component's code
for n in (300000, 1000000):
    events = code_file(os.path.join(WORK, "events_msg%d.qvs" % n), "floatin a;", type_id=155, outputs=0)
    name = "q" * n
    src_file = os.path.join(WORK, "events_msg%d.txt" % n)
    with open(src_file, "w") as fh:
        fh.write("floatin a;floatout %s;a.trigger(){ %s = 1; }" % (name, name))
    r = run(["code", events, "0", "--source-file", src_file])
    rep = json.loads(r.stdout) if r.returncode == 0 else {}
    check(r.returncode == 0 and rep.get("message") == "line 1: name longer than 1024 characters",
          "qvtool code of event code with a %d-character name: the message (%r, %r)"
          % (n, rep.get("message"), r.stderr[-200:]))

# ---- event code: a number of 400 digits reads +inf, and a 33-bit integer in an expression
# does not end the handler (qvtool eval triggers the Events component's input)
EV_SRC = "floatin t; floatout x; floatout after; t.trigger(){ x = 1%s; y = 2147483648 + 1; after = 1; }" % ("0" * 400)
ev_file = os.path.join(WORK, "event_numbers.qvs")
with open(ev_file, "wb") as fh:
    fh.write(schematic([sw.code_component(4, 4, EV_SRC, type_id=155, inputs=1, outputs=2)], []))
r = run(["eval", ev_file, "--trigger", "0:0", "--get", "0:1:Float", "--get", "0:2:Float"])
got = [x.get("value") for x in json.loads(r.stdout)["results"] if "get" in x] if r.returncode == 0 else r.stderr
check(got == ["inf", 1], "eval of event code with a 401-digit number and 2147483648 + 1: %r" % (got,))

OPT_ESC_QUITS, OPT_START_DEFAULT_AUDIO = 1, 4


def program_opens(path):
    """Starts the program on the file with no audio server to find; answers (its audio line,
    whether it still ran 1 s after that line, its exit status after SIGTERM)."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=WORK, XDG_CONFIG_HOME=WORK,
               JACK_NO_START_SERVER="1", JACK_DEFAULT_SERVER="qv-none-%d" % os.getpid())
    p = subprocess.Popen([QUORVANE, path], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    said = []
    reader = threading.Thread(target=lambda: [said.append(x) for x in p.stderr], daemon=True)
    reader.start()
    deadline = time.time() + 120
    line = None
    while time.time() < deadline and p.poll() is None and line is None:
        line = next((x.strip() for x in said if x.startswith("audio: ") or x.startswith("No audio device")), None)
        time.sleep(0.05)
    if line is not None:
        time.sleep(1.0)
    alive = p.poll() is None
    if alive:
        p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    reader.join(5)
    return line, alive, p.returncode


opts = OPT_ESC_QUITS | OPT_START_DEFAULT_AUDIO
for n in (300000, 1000000):
    name = "m" * n
    rows = [("Code component", code_file(os.path.join(WORK, "dsp%d.qvs" % n),
                                         "monoout o;\nfloat %s = 1;\no = %s;\n" % (name, name), options=opts)),
            ("Events component", code_file(os.path.join(WORK, "event%d.qvs" % n),
                                           "floatin a;floatout %s;a.trigger(){ %s = 1; }" % (name, name),
                                           type_id=155, outputs=0, options=opts))]
    for label, path in rows:
        line, alive, rc = program_opens(path)
        check(line is not None and alive and rc != -signal.SIGSEGV,
              "program opening a %s with a %d-character name: runs (%s, alive %s, exit %r)"
              % (label, n, line, alive, rc))

print("code names:", "FAILED" if failures else "ok", flush=True)
sys.exit(1 if failures else 0)
