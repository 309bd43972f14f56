#!/usr/bin/python3
"""qvtool fft against numpy: forward = fft/n, inverse = n*ifft, fft1d = ifft, magnitudes = |fft|
(the routines use e^(+2 pi i jk/n), so |ifft|*n, equal to |fft| for real input), n = 1, the
limit messages of fft1d."""
import json
import subprocess
import sys

import numpy as np

QVTOOL = sys.argv[1]


def run(args, numbers):
    text = " ".join("%.17g" % v for v in numbers)
    p = subprocess.run([QVTOOL, "fft"] + args, input=text, capture_output=True, text=True, timeout=60)
    assert p.returncode == 0, (args, p.stderr)
    lines = p.stdout.strip().splitlines()
    return json.loads(lines[-1]), lines[:-1]


def close(a, b, tol=1e-9):
    a, b = np.asarray(a, dtype=complex), np.asarray(b, dtype=complex)
    assert a.shape == b.shape, (a.shape, b.shape)
    err = np.max(np.abs(a - b)) if a.size else 0
    assert err <= tol * max(1.0, np.max(np.abs(b)) if b.size else 1), err


rng = np.random.default_rng(7)
for n in (1, 2, 8, 64, 256):
    z = rng.normal(size=n) + 1j * rng.normal(size=n)
    out, _ = run(["inplace", "--dir", "1"], list(z.real) + list(z.imag))
    close(np.array(out["re"]) + 1j * np.array(out["im"]), np.fft.fft(z) / n)
    out, _ = run(["inplace", "--dir", "-1"], list(z.real) + list(z.imag))
    close(np.array(out["re"]) + 1j * np.array(out["im"]), np.fft.ifft(z) * n)
    out, _ = run(["fft1d"], list(z.real) + list(z.imag))
    close(np.array(out["re"]) + 1j * np.array(out["im"]), np.fft.ifft(z))
    x = rng.normal(size=n).astype(np.float32)
    out, _ = run(["mag"], list(x))
    close(out["values"], np.abs(np.fft.fft(x.astype(np.float64))), 1e-5)
    out, _ = run(["magphase"], list(x))
    close(out["values"], np.abs(np.fft.fft(x.astype(np.float64))), 1e-5)
    ph = np.array(out["phases"])
    assert np.all(ph >= -180) and np.all(ph <= 180)
    want = np.degrees(np.angle(np.fft.ifft(x.astype(np.float64))))
    mags = np.abs(np.fft.fft(x.astype(np.float64)))
    for k in range(n):
        if mags[k] > 1e-6 and abs(abs(want[k]) - 180) > 1e-3:
            assert abs(ph[k] - want[k]) < 1e-3, (n, k, ph[k], want[k])

# A cosine of k cycles gives n/2 in bins k and n - k; a constant c gives n|c| in bin 0.
n, k = 64, 5
out, _ = run(["mag"], list(np.cos(2 * np.pi * k * np.arange(n) / n)))
v = np.array(out["values"])
assert abs(v[k] - n / 2) < 1e-4 and abs(v[n - k] - n / 2) < 1e-4
out, _ = run(["mag"], [-0.5] * 16)
v = np.array(out["values"])
assert abs(v[0] - 8) < 1e-6 and np.all(np.abs(v[1:]) < 1e-5)

# Decibels.
out, _ = run(["db"], [1.0, 10.0, 0.1, 2.0])
close(out["values"], 20 * np.log10([1.0, 10.0, 0.1, 2.0]), 1e-5)

# fft1d on a length that is not a power of two: its message, zeroed outputs.
out, msg = run(["fft1d"], [1, 2, 3, 4, 5, 6])
assert "bunk length in fft_1d" in msg, msg
assert out["re"] == [0, 0, 0] and out["im"] == [0, 0, 0]
# A word that is not a finite number is an error, never the end of the numbers.
for text, word in (("1 x 2", "x"), ("nan 1 2", "nan"), ("1 2 inf", "inf"), ("3 4e", "4e")):
    p = subprocess.run([QVTOOL, "fft", "mag"], input=text, capture_output=True, text=True, timeout=60)
    assert p.returncode == 1 and p.stdout == "", (text, p.returncode, p.stdout)
    assert p.stderr.strip() == 'fft: not a finite number: "%s"' % word, (text, p.stderr)
print("fft numpy checks passed")
