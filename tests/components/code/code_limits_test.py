"""Declared connectors up to what a saved file holds, through `qvtool edit` (the window's
action runner): a code component's record and its links count inputs and outputs in one byte,
so Assembler and Code texts that declare 255 inputs (or outputs) keep them, and a link on the
last, through save and reload; a text that declares 256 or 300 is refused at the edit with a
message box (Events code ends its declarations at the 255th), so what a reload shows is what
the session showed: no link is dropped or moved onto another connector by the save.

usage: code_limits_test.py QVTOOL WORKDIR
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "modules"))
import schematic_writer as sw  # noqa: E402

QVTOOL, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    p = subprocess.run([QVTOOL, *args], capture_output=True, text=True, timeout=300)
    return p.returncode, p.stdout, p.stderr


# Sample Position (output 0, mono) and a code component of each mode with one declared input.
MODES = {22: ("monoin", "monoout", "movaps xmm0,a{k};movaps c,xmm0;"),
         154: ("monoin", "monoout", "c = a{k};"),
         155: ("monoin", "floatout", "")}
for type_id, (inkw, outkw, body) in MODES.items():
    start = "%s a;%s c;" % (inkw, outkw)
    path = os.path.join(WORK, "limits_%d.qvs" % type_id)
    with open(path, "wb") as f:
        f.write(sw.schematic(sw.Module(children=[
            sw.Comp(180, 0, 0), sw.code_component(10, 0, start, type_id=type_id, inputs=1, outputs=1)],
            size=(60, 50))))
    for side in ("inputs", "outputs"):
        for n in (255, 256, 300):
            k = n - 1
            name = "type %d, %d %s" % (type_id, n, side)
            if side == "inputs":
                text = "".join("%s a%d;" % (inkw, i) for i in range(n)) + "%s c;" % outkw + body.format(k=k)
            else:
                text = "%s a%d;" % (inkw, k) + "".join("%s c%d;" % (outkw, i) for i in range(n)) + \
                    body.format(k=k).replace("c", "c%d" % k)
            # The text typed into the editor, then a link made on the last declared input.
            edited = os.path.join(WORK, "limits_%d_%s_%d_edited.qvs" % (type_id, side, n))
            rc, out, err = run("code", path, "1", "--source", text, "--save", edited)
            if rc != 0:
                check(False, "%s: the edit is saved: %s" % (name, err[-300:]))
                continue
            fits = n <= 255
            # Assembler and Code texts past the limit are refused with a box that says why;
            # Events code keeps the first 255 declarations.
            want = n if fits else (255 if type_id == 155 else 0)
            if type_id != 155:
                said = "More than 255 %s are declared" % side in err
                check(said == (not fits), "%s: the box says why exactly when the text is refused: %r"
                      % (name, err[-200:]))
            session = json.loads(out)
            check(len(session["code"][side]) == want, "%s: %d declared %s in the session, got %d"
                  % (name, want, side, len(session["code"][side])))
            saved = os.path.join(WORK, "limits_%d_%s_%d.qvs" % (type_id, side, n))
            linked = False
            if side == "inputs":
                rc, out, err = run("edit", edited, "--do", "link 0:o0 > 1:i%d; save %s" % (k, saved))
                linked = rc == 0
                check(linked == (k < want), "%s: the link to input %d is made only where it exists: %s"
                      % (name, k, (out + err)[-200:]))
            if not linked:
                rc, out, err = run("edit", edited, "--do", "save %s" % saved)
            rc, out, err = run("code", saved, "1")
            if rc != 0:
                check(False, "%s: the saved file loads: %s" % (name, err[-300:]))
                continue
            got = json.loads(out)
            declared = got["code"][side]
            conns = got[side] if side == "inputs" else got[side][1:]
            check(len(declared) == want and len(conns) == want,
                  "%s: %d declared %s after save and reload, got %d (%d connectors)"
                  % (name, want, side, len(declared), len(conns)))
            on = [c["label"] for c in conns if c["links"]]
            check(on == (["a%d" % k] if linked else []),
                  "%s: after save and reload the link is on a%d exactly when it was made: %r" % (name, k, on))

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
