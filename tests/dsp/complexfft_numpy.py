"""ComplexFFT against numpy: sign -1 is numpy.fft.fft, sign +1 is n * numpy.fft.ifft."""
import subprocess
import sys

import numpy as np

probe = sys.argv[1]
rng = np.random.default_rng(7)
for n in (1, 4, 32, 256):
    z = rng.standard_normal(n) + 1j * rng.standard_normal(n)
    inter = np.empty(2 * n)
    inter[0::2], inter[1::2] = z.real, z.imag
    for sign, want in ((-1, np.fft.fft(z)), (1, n * np.fft.ifft(z))):
        text = "%d %d\n" % (n, sign) + "\n".join(repr(float(v)) for v in inter)
        r = subprocess.run([probe], input=text, capture_output=True, text=True, check=True)
        got = np.array([float(v) for v in r.stdout.split()])
        got = got[0::2] + 1j * got[1::2]
        assert np.allclose(got, want, atol=1e-9), (n, sign, got, want)
