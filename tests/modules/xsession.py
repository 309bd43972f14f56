"""A private X server (Xvfb, its display read from -displayfd) and window look-up by xdotool,
for tests that drive the real program."""
import os
import signal
import struct
import subprocess
import sys
import time


def start_xvfb(screen="1024x768x24"):
    """Starts Xvfb; returns (process, display name ":N")."""
    r, w = os.pipe()
    p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", screen, "-nolisten", "tcp"],
                         pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    num = b""
    while not num.endswith(b"\n"):
        c = os.read(r, 1)
        if not c:
            break
        num += c
    os.close(r)
    return p, ":" + num.decode().strip()


def find_window(env, name, timeout=60, proc=None):
    """The id of the last window whose name is exactly `name`, or None after `timeout` s, or
    as soon as `proc` (the program that should show it) has ended."""
    end = time.time() + timeout
    while time.time() < end and (proc is None or proc.poll() is None):
        r = subprocess.run(["xdotool", "search", "--name", "^" + name + "$"], env=env, capture_output=True, text=True)
        ids = r.stdout.split()
        if ids:
            return ids[-1]
        time.sleep(0.1)
    return None


def read_xwd(data):
    """Pixels of an XWD dump (ZPixmap, 24 or 32 bits per pixel) as (width, height, rows of
    0xRRGGBB)."""
    f = struct.unpack(">25I", data[:100])
    header_size, width, height = f[0], f[4], f[5]
    byte_order, bpp, bytes_per_line, ncolors = f[7], f[11], f[12], f[19]
    step = max(1, bpp // 8)
    order = "little" if byte_order == 0 else "big"
    off = header_size + ncolors * 12
    rows = []
    for y in range(height):
        base = off + y * bytes_per_line
        rows.append([int.from_bytes(data[base + x * step: base + x * step + step], order) & 0xFFFFFF
                     for x in range(width)])
    return width, height, rows


def read_png(path):
    """Pixels of a PNG file as (width, height, rows of 0xRRGGBB), the form read_xwd gives."""
    from PIL import Image
    im = Image.open(path).convert("RGB")
    w, h = im.size
    px = im.load()
    return w, h, [[(px[x, y][0] << 16) | (px[x, y][1] << 8) | px[x, y][2] for x in range(w)] for y in range(h)]


def rgb_rows(rows):
    """Rows of 0xRRGGBB as rows of (r, g, b)."""
    return [[((v >> 16) & 255, (v >> 8) & 255, v & 255) for v in row] for row in rows]


def window_shot(env, wid):
    """The window's pixels through xwd as (width, height, rows of 0xRRGGBB), None when xwd
    gave nothing."""
    data = subprocess.run(["xwd", "-id", str(wid), "-silent"], env=env, capture_output=True).stdout
    return read_xwd(data) if len(data) >= 100 else None


def window_picture(env, wid, on_screen=False):
    """The window's pixels through xwd as (width, height, rows of 0xRRGGBB), None when xwd
    gave nothing. on_screen: the screen's pixels over the window's rectangle (what the user
    sees, windows inside or above it included)."""
    if not on_screen:
        return window_shot(env, wid)
    info = subprocess.run(["xwininfo", "-id", str(wid)], env=env, capture_output=True, text=True).stdout
    geo = {}
    for line in info.splitlines():
        k, _, v = line.strip().partition(":")
        if k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            geo[k] = int(v)
    data = subprocess.run(["xwd", "-root", "-silent"], env=env, capture_output=True).stdout
    if len(geo) < 4 or len(data) < 100:
        return None
    _, _, rows = read_xwd(data)
    x0, y0, w, h = geo["Absolute upper-left X"], geo["Absolute upper-left Y"], geo["Width"], geo["Height"]
    return w, h, [row[x0:x0 + w] for row in rows[y0:y0 + h]]


def wait_for(cond, timeout=60, step=0.05):
    """Polls cond until it gives a true value or the time is up; its last value."""
    end = time.time() + timeout
    while time.time() < end:
        v = cond()
        if v:
            return v
        time.sleep(step)
    return cond()


def end_program(p, timeout=60):
    """Ends a program with SIGTERM; its exit status, or None when it had to be killed."""
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
    try:
        return p.wait(timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait(10)
        return None


def run_loaded(args, env, settle=1.0, timeout=120):
    """Runs the program with the start-up trace on until its first paint after the load, lets
    it run `settle` s more, ends it with SIGTERM; returns (painted, exit status or None,
    standard error text)."""
    import signal
    import threading
    p = subprocess.Popen(args, env=dict(env, QV_TRACE_STARTUP="1"), stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    painted = threading.Event()
    lines = []

    def read():
        for line in p.stderr:
            lines.append(line)
            if "first paint after the load" in line:
                painted.set()
    t = threading.Thread(target=read, daemon=True)
    t.start()
    ok = painted.wait(timeout)
    time.sleep(settle)
    rc = end_program(p)
    t.join(10)
    return ok, rc, "".join(lines)


class Checks:
    """Collects failed checks: check(ok, what) prints and keeps a failure and answers ok;
    finish() prints the count and exits 1 after any failure, else prints "ok"."""

    def __init__(self):
        self.failures = []

    def __call__(self, ok, what):
        if not ok:
            self.failures.append(what)
            print("FAIL:", what)
        return ok

    def finish(self):
        if self.failures:
            print("%d failure(s)" % len(self.failures))
            sys.exit(1)
        print("ok")
