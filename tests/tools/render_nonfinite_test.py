"""qvtool render of outputs that are not finite numbers (1/0 and 0/0 from a stream Divide): its
JSON line parses strictly (no bare NaN or Infinity), counts the samples that are not finite, and
never reports them as silence (peak and RMS are "nan" or "inf", not 0)."""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.io import wavfile

qvtool, writer_dir = sys.argv[1], sys.argv[2]
sys.path.insert(0, writer_dir)
import schematic_writer as w  # noqa: E402

failures = []


def check(cond, what):
    print(("ok: " if cond else "FAIL: ") + what, flush=True)
    if not cond:
        failures.append(what)


def refuse(name):
    raise ValueError("not JSON: " + name)


COUNTER, DIVIDE = 343, 296
tmp = tempfile.mkdtemp(prefix="qv-render-nonfinite-")
rate, frames = 8000, 80
# (name, children, links, left samples, right samples, peak, nonfinite samples)
inf = float("inf")
counter = np.arange(frames, dtype=np.float64)
CASES = [
    # Counter / nothing on the left: 0/0 at the first frame, then n/0; the counter on the right.
    ("1/0 and 0/0 beside finite samples",
     [w.Comp(COUNTER, 4, 4), w.Comp(DIVIDE, 14, 4), w.asio_out(30, 4)],
     [w.Link(0, 0, 1, 0), w.Link(1, 0, 2, 0), w.Link(0, 0, 2, 1)],
     np.concatenate(([np.nan], np.full(frames - 1, inf))), counter, "nan", frames),
    # Nothing / nothing on both channels: NaN throughout.
    ("0/0 throughout", [w.Comp(DIVIDE, 14, 4), w.asio_out(30, 4)], [w.Link(0, 0, 1, 0), w.Link(0, 0, 1, 1)],
     np.full(frames, np.nan), np.full(frames, np.nan), "nan", 2 * frames),
    # A finite output keeps its numbers.
    ("finite", [w.Comp(COUNTER, 4, 4), w.asio_out(30, 4)], [w.Link(0, 0, 1, 0), w.Link(0, 0, 1, 1)],
     counter, counter, frames - 1, 0),
]
for name, children, links, left, right, peak, nonfinite in CASES:
    path = os.path.join(tmp, name.replace(" ", "_").replace("/", "-") + ".qvs")
    with open(path, "wb") as f:
        f.write(w.schematic(w.Module(children=children, links=links)))
    out = path + ".wav"
    p = subprocess.run([qvtool, "render", path, "--seconds", str(frames / rate), "--rate", str(rate), "--out", out],
                       capture_output=True, text=True, timeout=120)
    check(p.returncode == 0, "%s: render exits 0 (%s)" % (name, p.stderr.strip()))
    if p.returncode != 0:
        continue
    line = p.stdout.strip().splitlines()[-1]
    try:
        info = json.loads(line, parse_constant=refuse)
    except ValueError as e:
        check(False, "%s: strict JSON: %s in %s" % (name, e, line))
        continue
    _, data = wavfile.read(out)
    got = data.astype(np.float64)
    check(got.shape == (frames, 2) and np.array_equal(got[:, 0], left, equal_nan=True) and
          np.array_equal(got[:, 1], right, equal_nan=True), "%s: the WAV holds the samples computed" % name)
    check(info.get("peak") == peak, "%s: peak %r (want %r)" % (name, info.get("peak"), peak))
    check(info.get("nonfinite") == nonfinite, "%s: nonfinite %r (want %d)" % (name, info.get("nonfinite"), nonfinite))
    if nonfinite:
        check(info.get("rms") in ("nan", "inf"), "%s: rms %r is not a figure of silence" % (name, info.get("rms")))
    else:
        want = float(np.sqrt(np.mean(got ** 2)))
        check(abs(info.get("rms", -1) - want) <= 1e-6 * want, "%s: rms %r (want %r)" % (name, info.get("rms"), want))

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
