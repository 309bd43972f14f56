"""The program's window under Xvfb: `quorvane FILE` opens a window of the header's size
whose picture equals `qvtool view` of the same file; SIGTERM and Esc (option 8) end it
with status 0; Esc without the option does nothing; a missing FILE
exits with 1 and one line; the caption is the file's name before its first dot."""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def start_xvfb():
    r, w = os.pipe()
    p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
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


def read_xwd(data):
    """Pixels of an XWD dump (ZPixmap, 32 bits per pixel) as rows of 0xRRGGBB."""
    f = struct.unpack(">25I", data[:100])
    header_size, width, height = f[0], f[4], f[5]
    byte_order, bpp, bytes_per_line, ncolors = f[7], f[11], f[12], f[19]
    off = header_size + ncolors * 12
    rows = []
    for y in range(height):
        row = []
        base = off + y * bytes_per_line
        for x in range(width):
            px = data[base + x * 4: base + x * 4 + 4]
            v = struct.unpack("<I" if byte_order == 0 else ">I", px)[0]
            row.append(v & 0xFFFFFF)
        rows.append(row)
    return width, height, rows


def read_png(path):
    from PIL import Image
    im = Image.open(path).convert("RGB")
    w, h = im.size
    px = im.load()
    return w, h, [[(px[x, y][0] << 16) | (px[x, y][1] << 8) | px[x, y][2] for x in range(w)] for y in range(h)]


def find_window(env, name, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        r = subprocess.run(["xdotool", "search", "--name", "^" + name + "$"], env=env, capture_output=True, text=True)
        ids = r.stdout.split()
        if ids:
            return ids[-1]
        time.sleep(0.1)
    return None


def wait_exit(p, timeout=10):
    try:
        return p.wait(timeout)
    except subprocess.TimeoutExpired:
        p.terminate()
        p.wait(5)
        return None


xvfb, display = start_xvfb()
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=WORK)
env.pop("QV_HEADLESS", None)
try:
    root = sw.Module(x=10, y=10, caption="Root", size=(30, 20),
                     children=[sw.module_gui(2, 2, area=(1.0, 1.0, 20.0, 12.0), symbol=(30, 20)),
                               sw.Module(x=4, y=3, caption="A", size=(8, 5)),
                               sw.Module(x=16, y=10, caption="B")])
    hdr = sw.header(width=300, height=200, options=1 | 8, app="Shown")
    path = os.path.join(WORK, "shell.demo.zte")
    with open(path, "wb") as f:
        f.write(sw.schematic(root, hdr=hdr))

    # The picture equals qvtool view of the same file.
    png = os.path.join(WORK, "view.png")
    r = subprocess.run([QVTOOL, "view", path, "--out", png], env=env, capture_output=True, text=True)
    check(r.returncode == 0 and '"width": 300' in r.stdout and '"mode": "run"' in r.stdout, "qvtool view: " + r.stdout + r.stderr)
    p = subprocess.Popen([QUORVANE, path], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wid = find_window(env, "shell")
    check(wid is not None, "window with the caption 'shell'")
    if wid:
        time.sleep(1.0)  # the load timer (200 ms) and the first paints
        dump = subprocess.run(["xwd", "-id", wid, "-silent"], env=env, capture_output=True).stdout
        w, h, shot = read_xwd(dump)
        check((w, h) == (300, 200), "window client 300 x 200, got %d x %d" % (w, h))
        from PIL import Image
        im = Image.new("RGB", (w, h))
        im.putdata([(v >> 16, (v >> 8) & 255, v & 255) for row in shot for v in row])
        im.save(os.path.join(WORK, "shot.png"))  # kept for a look when the comparison fails
        vw, vh, view = read_png(png)
        if (w, h) == (vw, vh):
            diff = sum(1 for y in range(h) for x in range(w) if shot[y][x] != view[y][x])
            check(diff == 0, "screenshot equals qvtool view (%d pixels differ)" % diff)
            check(shot[h - 1][w - 1] == 0, "black outside the modules")
        # Esc with option 8 exits with 0.
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env)
        subprocess.run(["xdotool", "key", "--window", wid, "Escape"], env=env)
    rc = wait_exit(p)
    check(rc == 0, "Esc (option 8) exits with 0, got %r" % rc)

    # Without option 8 Esc does nothing; SIGTERM takes the exit road.
    hdr0 = sw.header(width=200, height=120, options=1, app="Zero")
    path0 = os.path.join(WORK, "zero.zte")
    with open(path0, "wb") as f:
        f.write(sw.schematic(root, hdr=hdr0))
    p = subprocess.Popen([QUORVANE, path0], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wid = find_window(env, "zero")
    check(wid is not None, "window 'zero'")
    if wid:
        time.sleep(0.6)
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env)
        subprocess.run(["xdotool", "key", "--window", wid, "Escape"], env=env)
        time.sleep(0.5)
        check(p.poll() is None, "Esc without option 8 keeps the program")
    p.send_signal(signal.SIGTERM)
    rc = wait_exit(p)
    check(rc == 0, "SIGTERM exits with 0, got %r" % rc)

    # A missing FILE: status 1, one line, no window.
    r = subprocess.run([QUORVANE, os.path.join(WORK, "missing.zte")], env=dict(env, QV_HEADLESS="1"),
                       capture_output=True, text=True, timeout=30)
    lines = [l for l in r.stderr.splitlines() if l.startswith("Cannot open")]
    check(r.returncode == 1 and len(lines) == 1, "missing FILE: %d %r" % (r.returncode, r.stderr))
finally:
    xvfb.terminate()
    xvfb.wait(5)

sys.exit(1 if failures else 0)
