#!/usr/bin/python3
"""Reference results for the float array maths tests, computed with numpy.
Reads one case from a binary file (op, parameters, float32 arrays) and writes float32 results.
Input:  int32 op, int32 n1, int32 n2, int32 param, int32 mode, int32 smooth, n1 float32, n2 float32
ops: 0 FFT forward (1/n scaling), 1 inverse FFT (unscaled), 2 resample, 3 real/img -> mag/phase,
     4 mag/phase -> real/img
Output: int32 count, count float32 (first result), int32 count, count float32 (second result)."""
import struct
import sys

import numpy as np


def resample(src, n, mode, smooth):
    c = len(src)
    out = np.zeros(n, dtype=np.float32)
    if c == 0:
        return out
    out[0] = src[0]
    if n <= 1:
        return out
    s = 1 if smooth else 0
    step = np.float32(np.float32(c - 1 + s) / np.float32(n - 1 + s))
    for i in range(n):
        x = np.float32(np.float32(i) * step)
        k = int(x)
        f = np.float32(x - np.float32(k))
        if mode == 0:
            out[i] = src[int(np.float32(x + np.float32(0.5))) % c]
        elif mode == 1:
            a, b = src[k % c], src[(k + 1) % c]
            out[i] = np.float32(a + np.float32(np.float32(b - a) * f))
        else:
            def p(j):
                return src[j % c] if smooth else src[min(max(j, 0), c - 1)]
            p0, p1, p2, p3 = (np.float32(p(k - 1)), np.float32(p(k)), np.float32(p(k + 1)), np.float32(p(k + 2)))
            c1 = (p2 - p0) / np.float32(2)
            c2 = p0 - np.float32(2.5) * p1 + np.float32(2) * p2 - np.float32(0.5) * p3
            c3 = (p3 - p0) / np.float32(2) + np.float32(1.5) * (p1 - p2)
            out[i] = p1 + f * (c1 + f * (c2 + f * c3))
    return out


def main():
    data = open(sys.argv[1], "rb").read()
    op, n1, n2, param, mode, smooth = struct.unpack_from("<6i", data, 0)
    a = np.frombuffer(data, dtype="<f4", count=n1, offset=24).astype(np.float64)
    b = np.frombuffer(data, dtype="<f4", count=n2, offset=24 + 4 * n1).astype(np.float64)
    if op in (0, 1, 3, 4):
        L = max(n1, n2)
        a = np.concatenate([a, np.zeros(L - n1)])
        b = np.concatenate([b, np.zeros(L - n2)])
    if op in (0, 1):
        n = 1 << (L.bit_length() - 1)
        z = a[:n] + 1j * b[:n]
        r = np.fft.fft(z) / n if op == 0 else np.fft.ifft(z) * n
        first, second = r.real, r.imag
    elif op == 2:
        first, second = resample(np.frombuffer(data, dtype="<f4", count=n1, offset=24), param, mode, smooth), []
    elif op == 3:
        af, bf = a.astype(np.float32), b.astype(np.float32)
        first = np.sqrt(af * af + bf * bf)
        with np.errstate(all="ignore"):
            second = np.arctan(bf / af).astype(np.float32)
        second = np.where(af < 0, second + np.float32(3.1415926), np.where(bf < 0, second + np.float32(6.283185307), second))
    else:
        af, bf = a.astype(np.float32), b.astype(np.float32)
        first, second = af * np.cos(bf), af * np.sin(bf)
    out = open(sys.argv[2], "wb")
    for arr in (first, second):
        arr = np.asarray(arr, dtype="<f4")
        out.write(struct.pack("<i", len(arr)))
        out.write(arr.tobytes())


main()
