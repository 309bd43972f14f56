"""The faces of the device pairs are drawn as they are after a driver choice and an undo, in
`quorvane --edit FILE` under Xvfb with real input (xdotool) on a private JACK dummy server with
2 inputs and 2 outputs and a private ALSA configuration (a file device over the null device):
an ASIO In with 6 outputs and an ASIO Out with 8 inputs, a Direct Sound In and a Direct Sound
Out, none with a device chosen, and a generic stream Add linked to the ASIO Out's first input.
After each step the window's picture must equal the picture after a full repaint of the same
state (Home):
  0. the Direct Sound Out's first device chosen with a click: the Direct Sound In shows it too;
  1. the ASIO Out's driver chosen: both ASIO faces shrink to the driver's 2 channels (their old
     pins and driver buttons drawn over), the ASIO In shows the same choice and the Direct
     Sound pair, stopped, shows none;
  2. chosen off with a second click: the ASIO In shows no choice either;
  3. chosen again, the ASIO Out deleted and the delete undone (Ctrl+Z): the Add's pins, generic
     while the ASIO Out was away, are Mono again;
  4. the driver chosen off and on again on the ASIO In: the ASIO Out follows;
  5. a MIDI In's and a MIDI Out's first row ticked and unticked.
The program runs in its paint-check mode (QV_PAINT_CHECK=LOG, docs/testing.md): every
comparison it makes of its own picture with a fresh rendering of the whole window, from each
step's click until the picture has settled, must find no difference.
The strokes of the driver buttons may differ by a level or two of grey where they are smoothed
(a partial repaint clips them); anything more is a stale picture. The server ends with SIGTERM.

usage: program_device_faces_test.py QUORVANE WORKDIR
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(540)

from jack_peer import start_server, stop_server  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "editor", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
import schematic_writer as sw  # noqa: E402
from program_session import Program, check, finish, grab, wait_for  # noqa: E402
from paint_check import attach  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)

Z = 8  # the root's zoom: a square (x, y) is window pixels (8x, 8y)
IN_AT, OUT_AT, ADD_AT = (2, 2), (30, 2), (12, 30)
DS_IN_AT, DS_OUT_AT = (2, 40), (30, 40)
MIDI_IN_AT, MIDI_OUT_AT = (2, 52), (30, 52)
SELECTED = (0x00, 0x00, 0x80)  # a chosen row's fill
asio_in = sw.Comp(158, *IN_AT, "", struct.pack("<ffii", 12.0, 8.0, -1, 6))
asio_out = sw.asio_out(*OUT_AT, selection=-1, inputs=8)
ds_in = sw.Comp(552, *DS_IN_AT, "", struct.pack("<ffi", 12.0, 8.0, -1))
root = sw.Module(x=10, y=10, caption="Root", size=(60, 40),
                 children=[asio_in, asio_out, sw.Comp(15, *ADD_AT), ds_in, sw.ds_out(*DS_OUT_AT, selection=-1),
                           sw.Comp(144, *MIDI_IN_AT, "", struct.pack("<ffi", 12.0, 8.0, 0)),
                           sw.Comp(330, *MIDI_OUT_AT, "", struct.pack("<ffi", 12.0, 8.0, 0))],
                 links=[sw.Link(2, 0, 1, 0)])
path = os.path.join(WORK, "faces.zte")
with open(path, "wb") as f:
    f.write(sw.schematic(root, hdr=sw.header(width=640, height=480, options=1 | 2, app="Faces")))


def row_point(at):
    """The middle of a list's first option row (rows start 2 squares in, 2.2 down, 1.6 high)."""
    return int((at[0] + 6) * Z), int((at[1] + 3) * Z)


def chosen(pic, at):
    """The first option row of the list at `at` shows the chosen fill."""
    x, y = row_point(at)
    rows = pic[2]
    return sum(1 for yy in range(y - 3, y + 3) for xx in range(x - 20, x + 20) if rows[yy][xx] == SELECTED) > 60


def shows_ground(pic, at):
    """The ASIO Out's face is gone: the middle of its first row is the light ground."""
    x, y = row_point(at)
    rows = pic[2]
    return sum(1 for yy in range(y - 3, y + 3) for xx in range(x - 20, x + 20) if min(rows[yy][xx]) > 0xB0) > 200


def off_by(a, b):
    """Pixels of two pictures that differ by more than 2 levels in a channel."""
    if a is None or b is None or a[:2] != b[:2]:
        return None
    return [(x, y) for y in range(a[1]) for x in range(a[0])
            if max(abs(p - q) for p, q in zip(a[2][y][x], b[2][y][x])) > 2]


# The ALSA devices: the default plays into a file over the null device and captures silence.
alsa = os.path.join(WORK, "alsa")
os.makedirs(alsa, exist_ok=True)
with open(os.path.join(alsa, "in.raw"), "wb") as f:
    f.write(bytes(1 << 20))
with open(os.path.join(alsa, "asound.conf"), "w") as f:
    f.write('pcm.null { type null }\n'
            'pcm.outfile { type file slave.pcm "null" file "%s/out.raw" format "raw" infile "%s/in.raw" }\n'
            'pcm.!default { type plug slave.pcm "outfile" hint { show on description "Test default" } }\n'
            % (alsa, alsa))
os.environ["ALSA_CONFIG_PATH"] = os.path.join(alsa, "asound.conf")

name = "qvtest-%d-0" % os.getpid()
server = start_server(name, 48000, 256, ("-C", 2, "-P", 2))
os.environ["JACK_DEFAULT_SERVER"] = name
os.environ["JACK_NO_START_SERVER"] = "1"
paint_log = os.path.join(WORK, "paint-check.log")
if os.path.exists(paint_log):
    os.remove(paint_log)
prog = Program(QUORVANE, WORK, path, "faces", extra_env={"QV_PAINT_CHECK": paint_log})
env, wid, xdo = prog.env, prog.wid, prog.xdo
verdicts = attach(prog, paint_log)[1] if wid else None
seen = [0]  # the verdicts looked at so far


def steady():
    """The window's picture once two grabs in a row agree."""
    last = [None]

    def same():
        pic = grab(env, wid)
        ok = pic is not None and last[0] is not None and pic == last[0]
        last[0] = pic
        return pic if ok else None
    return wait_for(same, timeout=30, step=0.2)


def keep(pic, name):
    """QV_KEEP_SHOTS=1 keeps a picture in the work folder (a PPM file)."""
    if not os.environ.get("QV_KEEP_SHOTS") or not pic:
        return
    with open(os.path.join(WORK, name + ".ppm"), "wb") as f:
        f.write(b"P6 %d %d 255\n" % (pic[0], pic[1]) + bytes(v for row in pic[2] for px in row for v in px))


def compare_with_repaint(what):
    xdo("mousemove", 600, 460)  # the pointer away from every item
    kept = steady()
    # The program's own comparisons since the step's click: at least one, none with a difference.
    check(bool(wait_for(lambda: verdicts.read() or len(verdicts.lines) > seen[0], timeout=30)),
          "%s: the program compared its picture with a full rendering" % what)
    found = [line for line in verdicts.lines[seen[0]:] if line["pixels"]]
    check(not found, "%s: the program's own picture differs from a full rendering: %r" % (what, found[:3]))
    xdo("key", "--clearmodifiers", "--window", wid, "Home")
    # Home draws the whole window: wait until a picture differs from the kept one or the view
    # has settled on the same.
    full = steady()
    keep(kept, what.replace(" ", "_") + "-kept")
    keep(full, what.replace(" ", "_") + "-full")
    bad = off_by(kept, full)
    check(bad == [], "%s: the window differs from a full repaint at %d pixels, e.g. %r" % (
        what, -1 if bad is None else len(bad), (bad or [])[:5]))
    verdicts.read()
    seen[0] = len(verdicts.lines)


try:
    check(wid is not None, "window 'faces'")
    if wid:
        xdo("windowfocus", "--sync", wid)
        check(bool(wait_for(lambda: (lambda p: p and not chosen(p, OUT_AT) and not shows_ground(p, OUT_AT))(
            grab(env, wid)), timeout=60)), "the ASIO Out's list is drawn")
        # 0. The first ALSA device chosen on the Direct Sound Out.
        xdo("mousemove", *row_point(DS_OUT_AT))
        xdo("click", 1)
        check(bool(wait_for(lambda: (lambda p: p and chosen(p, DS_OUT_AT) and chosen(p, DS_IN_AT))(
            grab(env, wid)), timeout=30)), "the ALSA device shows chosen on both")
        compare_with_repaint("ALSA device chosen")
        # 1. The driver chosen on the ASIO Out.
        xdo("mousemove", *row_point(OUT_AT))
        xdo("click", 1)
        check(bool(wait_for(lambda: (lambda p: p and chosen(p, OUT_AT) and chosen(p, IN_AT) and not chosen(
            p, DS_OUT_AT) and not chosen(p, DS_IN_AT))(grab(env, wid)), timeout=30)),
            "the driver shows chosen on both, the ALSA device on neither")
        compare_with_repaint("driver chosen")
        # 2. Chosen off.
        xdo("mousemove", *row_point(OUT_AT))
        xdo("click", 1)
        check(bool(wait_for(lambda: (lambda p: p and not chosen(p, OUT_AT))(grab(env, wid)), timeout=30)),
              "the ASIO Out shows no driver")
        compare_with_repaint("driver chosen off")
        # 3. Chosen again, the ASIO Out deleted (a rubber band from empty ground around it) and
        # the delete undone.
        xdo("mousemove", *row_point(OUT_AT))
        xdo("click", 1)
        check(bool(wait_for(lambda: (lambda p: p and chosen(p, OUT_AT))(grab(env, wid)), timeout=30)),
              "the driver chosen again")
        # On a busy machine a key may come before the band has selected: band and key again
        # while the face is still there.
        deleted = None
        for attempt in range(3):
            x0, y0 = (OUT_AT[0] - 2) * Z, 1 * Z
            x1, y1 = (OUT_AT[0] + 15) * Z, (OUT_AT[1] + 10) * Z
            xdo("mousemove", x0, y0)
            xdo("mousedown", 1)
            for step in range(1, 9):
                xdo("mousemove", x0 + (x1 - x0) * step // 8, y0 + (y1 - y0) * step // 8)
            xdo("mouseup", 1)
            xdo("windowfocus", "--sync", wid)
            xdo("key", "Delete")
            deleted = wait_for(lambda: (lambda p: p and shows_ground(p, OUT_AT))(grab(env, wid)), timeout=10)
            if deleted:
                break
        check(bool(deleted), "the ASIO Out deleted")
        xdo("key", "ctrl+z")
        check(bool(wait_for(lambda: (lambda p: p and chosen(p, OUT_AT))(grab(env, wid)), timeout=30)),
              "the ASIO Out back with its driver")
        compare_with_repaint("delete undone")
        # 4. Chosen off and on again on the ASIO In: the ASIO Out follows.
        for step, on in (("off", False), ("on", True)):
            xdo("mousemove", *row_point(IN_AT))
            xdo("click", 1)
            check(bool(wait_for(lambda: (lambda p: p and chosen(p, IN_AT) == on and chosen(p, OUT_AT) == on)(
                grab(env, wid)), timeout=30)), "the driver chosen %s on the ASIO In shows on both" % step)
            compare_with_repaint("driver chosen %s on the ASIO In" % step)
        # 5. The MIDI lists' first rows ticked and unticked.
        for name, at in (("MIDI In", MIDI_IN_AT), ("MIDI Out", MIDI_OUT_AT)):
            for step in ("ticked", "unticked"):
                xdo("mousemove", *row_point(at))
                xdo("click", 1)
                compare_with_repaint("%s first row %s" % (name, step))
finally:
    prog.stop()
    stop_server(server)
finish()
