"""The slider, envelope editor, displays and text component in qvtool: their classes in the
catalogue, schematics holding them load and draw, handle drags through `qvtool panel` reach
the saved records, and hostile records load without harm."""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

qvtool, writer_dir = sys.argv[1], sys.argv[2]
sys.path.insert(0, writer_dir)
import schematic_writer as w  # noqa: E402

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


tmp = tempfile.mkdtemp()
path = lambda n: os.path.join(tmp, n)

p = subprocess.run([qvtool, "catalogue", "--json"], capture_output=True, text=True, timeout=120)
classes = {e["id"]: e.get("class") for e in json.loads(p.stdout)}
for tid, cls in ((21, "CInstPolyDisplay"), (26, "CInstDispFFT"), (48, "CInstDispFFTLog2"), (49, "CInstDispEnvelope"),
                 (50, "CInstGuiADSR2"), (51, "CInstDispWave"), (71, "CInstGuiSlider"), (236, "CInstMultiLineEdit")):
    check(classes.get(tid) == cls, "catalogue class of %d: %r" % (tid, classes.get(tid)))


def panel(name, comps, item, script):
    src, saved = path(name + ".qvs"), path(name + "_saved.qvs")
    with open(src, "wb") as f:
        f.write(w.schematic(w.Module(children=comps)))
    args = [qvtool, "panel", src, "--item", str(item), "--out", path(name + ".png"), "--save", saved]
    if script:
        args += ["--mouse", script]
    r = subprocess.run(args, capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "%s: panel exits 0 (%s)" % (name, r.stderr.strip()))
    if r.returncode != 0:
        return None, b""
    rep = json.loads(r.stdout.strip().splitlines()[-1])
    # Every change the script made reached the tool's kept picture (the window's road).
    check(rep.get("stale") == [], "%s: nothing stale: %s" % (name, rep.get("stale")))
    return rep, open(saved, "rb").read()


def record(saved, tid, x, y, fmt):
    i = saved.find(struct.pack("<hBBB", tid, x, y, 0))
    check(i >= 0, "record of %d at (%d, %d) saved" % (tid, x, y))
    return struct.unpack(fmt, saved[i + 5:i + 5 + struct.calcsize(fmt)]) if i >= 0 else None


# Slider at (10, 10), zoom 8: the handle of value v sits at pixel x = 8 (11 + 18 v), y = 96.
for to_x, want in ((5000, 1.0), (-5000, 0.0), (88 + 144 * 0.25, 0.25)):
    slider = w.Comp(71, 10, 10, "", struct.pack("<3f", 18, 2, 0.5))
    rep, saved = panel("slider", [slider], 0, "down 160 96; move %g 96; up %g 96" % (to_x, to_x))
    if rep:
        check([e["kinds"] for e in rep["events"]] == [[0], [4], [2, 1]], "slider events %r" % rep["events"])
        check(all(e["handled"] for e in rep["events"]), "slider takes press, move and release")
        rec = record(saved, 71, 10, 10, "<3f")
        check(rec is not None and rec[2] == want, "slider dragged to %g: %r" % (to_x, rec))

# Envelope editor at (10, 10): the attack handle at A/4 of the 12-square width.
adsr = w.Comp(50, 10, 10, "", struct.pack("<6f", 12, 7, 0.5, 0.3, 0.6, 0.2))
ax = 8 * (11 + 12 * 0.125)
rep, saved = panel("adsr", [adsr], 0, "down %g 100; move %g 100; up %g 100" % (ax, 8 * (11 + 12 * 0.1875), 8 * (11 + 12 * 0.1875)))
if rep:
    rec = record(saved, 50, 10, 10, "<6f")
    check(rec is not None and abs(rec[2] - 0.75) < 1e-6, "attack dragged: %r" % (rec,))
    if rec:
        want = struct.unpack("<3f", struct.pack("<3f", 0.3, 0.6, 0.2))
        check(rec[3:] == want, "decay, sustain, release kept: %r" % (rec[3:],))

# Text component at (10, 10), 20 x 6 squares: a press on its box opens the text editor over
# it, listed as a "texteditor" native window with the box's rectangle; typing and Tab end the
# edit with the new text as one edit of the window.
def panel_json(name, comps, script):
    src = path(name + ".qvs")
    with open(src, "wb") as f:
        f.write(w.schematic(w.Module(children=comps)))
    r = subprocess.run([qvtool, "panel", src, "--item", "0", "--out", path(name + ".png"), "--mouse", script],
                       capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "%s: panel exits 0 (%s)" % (name, r.stderr.strip()))
    return json.loads(r.stdout.strip().splitlines()[-1]) if r.returncode == 0 else None


text_comp = w.Comp(236, 10, 10, "", struct.pack("<ff", 20, 6) + w.text("first\r\nsecond"))
rep = panel_json("texteditor", [text_comp], "down 120 100; up 120 100")
if rep:
    check(rep["controls"] == [{"path": "0", "kind": "texteditor", "rect": [89, 81, 247, 127],
                               "text": "first\r\nsecond", "focus": True}], "text editor open: %r" % rep["controls"])
rep = panel_json("texteditor_tab", [text_comp], "down 120 100; type abc; key Tab")
if rep:
    check(rep["controls"] == [], "text editor closed by Tab: %r" % rep["controls"])
    check(rep["edits"] == [{"path": "0", "id": 101, "old": "first\r\nsecond", "new": "abcfirst\r\nsecond"}],
          "the typed text is one edit: %r" % rep["edits"])

# Hostile records: sizes and settings that are not finite or out of range load and draw.
hostile = [
    w.Comp(71, 10, 10, "", struct.pack("<3f", float("nan"), float("inf"), float("nan"))),
    w.Comp(50, 10, 20, "", struct.pack("<6f", 1e30, -5, float("nan"), 7, -1, float("inf"))),
    w.Comp(236, 40, 10, "", struct.pack("<ff", float("nan"), 1e30) + w.text("red\r\n(1:2:3)\r\n" * 200)),
    w.Comp(51, 40, 40, "", struct.pack("<ff", 40, 20)),
    w.Comp(26, 90, 40, "", struct.pack("<ff", 40, 20)),
    w.Comp(48, 90, 70, "", struct.pack("<ff", 40, 20)),
    w.Comp(49, 10, 90),
    w.Comp(21, 10, 100),
]
for item in range(len(hostile)):
    rep, saved = panel("hostile%d" % item, hostile, item, "")
    check(rep is not None, "hostile item %d draws" % item)
rec = record(saved, 71, 10, 10, "<3f") if saved else None
check(rec is not None and rec[2] == 0.0 and rec[0] == 18.0, "slider record clamped on load: %r" % (rec,))
rec = record(saved, 50, 10, 20, "<6f") if saved else None
check(rec is not None and rec[2:] == (0.0, 1.0, 0.0, 1.0), "envelope record clamped on load: %r" % (rec,))

# A truncated record is refused with the load error, not a crash.
src = path("trunc.qvs")
with open(src, "wb") as f:
    f.write(w.schematic(w.Module(children=[w.Comp(71, 10, 10, "", struct.pack("<f", 18))])))
r = subprocess.run([qvtool, "panel", src, "--item", "0", "--out", path("t.png")], capture_output=True, text=True,
                   timeout=120)
check(r.returncode == 1, "truncated slider record refused (%d, %s)" % (r.returncode, r.stderr.strip()))

shutil.rmtree(tmp, ignore_errors=True)
print("controls panel test:", "FAILED" if failures else "ok")
sys.exit(1 if failures else 0)
