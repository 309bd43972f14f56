"""A new user's first sound, as the README's "A first sound" builds it: under Xvfb with xdotool
on a private JACK dummy server, `quorvane --edit` without a file and QV_EDIT_SNAPSHOT set.

- The empty root's menu bar holds only "Zoom"; O inserts an Out, the program says "audio: jack"
  and the menu bar shows "Audio" beside "Zoom" (the menus follow the devices the edit made).
- Two Floats (F, values typed: 0.02 and 0.2), "Sine (Stream)" and DSP "Mult" from the
  catalogue, a second Out, every link dragged pin to pin: a recorder on both JACK ports hears
  480 Hz at a peak of 0.2.
- The window sized to 900 x 700 by the X server, then SIGTERM: the kept file's header gives the
  window's client size (900 x 681 below the menu bar), and `quorvane --report kept.zte`, run in
  its folder with the bare name, names that folder as the file folder.
- `qvtool render kept.zte` writes the tone (peak 0.2, no warning) and `qvtool play kept.zte
  --jack 0` plays it on the server: the tool wires the root's Outs as the program does.
- `quorvane --edit kept.zte` opens the window at 900 x 700 again and plays the tone again.

Servers end with SIGTERM.

usage: new_user_sound_test.py QUORVANE QVTOOL WORKDIR
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))
from jack_guard import guard  # noqa: E402

guard(400)

import jack  # noqa: E402
import numpy as np  # noqa: E402
from jack_peer import start_server, stop_server  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "editor", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "modules"))
from program_session import check, finish, wait_for  # noqa: E402
from xsession import window_shot  # noqa: E402
from first_edit import Catalogue, Desk, Snapshot, TwoPortRecorder, stop, text  # noqa: E402

QUORVANE, QVTOOL, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
SNAP = os.path.join(WORK, "kept.zte")
Z = 8  # the editing view's zoom: a grid square is 8 pixels, the view opens at the level's corner
RATE = 48000

menu = Catalogue(QVTOOL)
place = menu.place

FLOAT, SINE, MULT, OUT = 11, 33, 20, 139
# Grid squares of each part and its pins relative to it.
F1, F2, SIN, MUL, OUT1, OUT2 = (4, 4), (4, 16), (24, 4), (40, 4), (56, 10), (56, 20)
PIN = {("out", FLOAT): (12, 1), ("in", SINE, 0): (0, 3), ("out", SINE): (6, 3), ("in", MULT, 0): (0, 1),
       ("in", MULT, 1): (0, 3), ("out", MULT): (4, 2), ("in", OUT, 0): (0, 1)}


snapshot = Snapshot(QVTOOL, SNAP)
children, links = snapshot.children, snapshot.links


def tone(rec, start, frames=16384):
    """Each port's (peak, strongest frequency) over `frames` samples from block `start` on, once
    that many have come; None before."""
    got = rec.since(start)
    if min(len(x) for x in got) < frames:
        return None
    out = []
    for x in got:
        x = x[-frames:]
        mags = np.abs(np.fft.rfft(x * np.hanning(len(x))))
        out.append((float(np.abs(x).max()), float(np.argmax(mags) * RATE / len(x))))
    return out


def sounds_480(result):
    return result is not None and all(0.18 < pk < 0.22 and abs(f - 480) < 2 * RATE / 16384 for pk, f in result)


def menu_titles(env, wid, bar=19):
    """The menu bar's titles, counted as runs of dark text columns (a gap of 8 or more pixels
    between titles)."""
    pic = window_shot(env, wid)
    if not pic:
        return None
    w, h, rows = pic
    cols = [x for x in range(w) if any(max((rows[y][x] >> 16) & 255, (rows[y][x] >> 8) & 255, rows[y][x] & 255) < 110
                                       for y in range(2, min(h, bar - 2)))]
    runs = 0
    last = -100
    for x in cols:
        if x - last >= 8:
            runs += 1
        last = x
    return runs


server_name = "qvtest-%d-0" % os.getpid()
server = start_server(server_name, RATE, 256)
desk = Desk(WORK, SNAP, server_name)
env, xdo, visible, geometry = desk.env, desk.xdo, desk.visible, desk.geometry


def start(args, err, title):
    return desk.start(QUORVANE, args, err, title)


prog = again = rec = None
ERR = os.path.join(WORK, "stderr.txt")
try:
    prog, wid = start(["--edit"], ERR, "quorvane")
    check(wid is not None, "the editing window opens on an empty root")
    m = wait_for(lambda: re.search(r"startup: schematic window at (-?\d+),(-?\d+)", text(ERR)), timeout=90)
    check(m is not None, "the schematic window's origin was traced")
    if wid and m:
        org = (int(m.group(1)), int(m.group(2)))

        def at(gx, gy):
            return org[0] + int(gx * Z), org[1] + int(gy * Z)

        def pin(part, key):
            dx, dy = PIN[key]
            return part[0] + dx, part[1] + dy

        def made(count):
            return wait_for(lambda: (lambda c: c if len(c) >= count else None)(children()), timeout=30) or []

        def key_at(square, key, count):
            xdo("mousemove", *at(*square))
            xdo("click", 1)
            time.sleep(0.3)
            xdo("key", "--clearmodifiers", "--window", wid, key)
            return made(count)

        xdo("windowfocus", "--sync", wid)
        check(wait_for(lambda: menu_titles(env, wid) == 1, timeout=20),
              "the empty root's menu bar shows Zoom alone (%r titles)" % menu_titles(env, wid))

        # The Out, then the Audio menu once the program plays through JACK.
        got = key_at(OUT1, "o", 1)
        check(any(c["type"] == OUT for c in got), "O made an Out: %r" % got)
        check(bool(wait_for(lambda: "audio: jack" in text(ERR), timeout=60)),
              "the Out wired the root and started JACK: %r" % text(ERR)[-300:])
        check(bool(wait_for(lambda: menu_titles(env, wid) == 2, timeout=20)),
              "the menu bar shows Audio beside Zoom once audio starts (%r titles)" % menu_titles(env, wid))

        # Two Floats with typed values.
        for n, (square, value) in enumerate([(F1, "0.02"), (F2, "0.2")]):
            got = key_at(square, "f", 2 + n)
            check(any(c["type"] == FLOAT and (c["x"], c["y"]) == square for c in got),
                  "F made a Float at %r: %r" % (square, got))
            xdo("mousemove", *at(square[0] + 6, square[1] + 1))
            xdo("click", 1)
            time.sleep(0.3)
            xdo("type", "--delay", "60", value)
            xdo("key", "Return")
            xdo("mousemove", *at(40, 40))
            xdo("click", 1)

        # The Sine and the Mult from the catalogue menu (families, then types, by keys).
        for n, (type_id, square) in enumerate([(SINE, SIN), (MULT, MUL)]):
            fi, ti = place(type_id)
            for attempt in range(2):
                xdo("mousemove", *at(*square))
                xdo("click", 3)
                time.sleep(0.6)
                xdo("key", "--delay", "40", *(["Down"] * (fi + 1)), "Right")
                time.sleep(0.3)
                if ti:
                    xdo("key", "--delay", "40", *(["Down"] * ti))
                xdo("key", "Return")
                got = made(4 + n)
                if got:
                    break
                xdo("key", "Escape")
                xdo("key", "Escape")
            check(any(c["type"] == type_id and (c["x"], c["y"]) == square for c in got),
                  "the menu made type %d at %r: %r" % (type_id, square, got))
        got = key_at(OUT2, "o", 6)
        check(sum(c["type"] == OUT for c in got) == 2, "O made a second Out: %r" % got)

        # The links, each by a drag from the output pin to the input pin.
        drags = [(pin(F1, ("out", FLOAT)), pin(SIN, ("in", SINE, 0))),
                 (pin(SIN, ("out", SINE)), pin(MUL, ("in", MULT, 0))),
                 (pin(F2, ("out", FLOAT)), pin(MUL, ("in", MULT, 1))),
                 (pin(MUL, ("out", MULT)), pin(OUT1, ("in", OUT, 0))),
                 (pin(MUL, ("out", MULT)), pin(OUT2, ("in", OUT, 0)))]
        for a, b in drags:
            x0, y0 = at(*a)
            x1, y1 = at(*b)
            xdo("mousemove", x0, y0)
            xdo("mousedown", 1)
            for step in range(1, 7):
                xdo("mousemove", x0 + (x1 - x0) * step // 6, y0 + (y1 - y0) * step // 6)
            xdo("mouseup", 1)
        check(bool(wait_for(lambda: len(links()) >= len(drags), timeout=30)),
              "every link made by mouse: %r" % sorted(links()))

        probe = jack.Client("lsp", no_start_server=True, servername=server_name)
        ports = wait_for(lambda: (lambda p: p if len(p) >= 2 else None)(
            [q.name for q in probe.get_ports("Quorvane:", is_output=True, is_audio=True)]), timeout=30)
        probe.close()
        check(bool(ports), "JACK lists the program's two output ports: %r" % (ports,))
        if ports:
            rec = TwoPortRecorder(server_name)
            for i, p in enumerate(ports[:2]):
                rec.client.connect(p, "rec:in_%d" % (i + 1))
            mark = rec.mark()
            heard = wait_for(lambda: (lambda t: t if sounds_480(t) else None)(tone(rec, mark)), timeout=30)
            check(heard is not None, "both ports play 480 Hz at 0.2: %r" % (tone(rec, mark),))

        # The window sized by the X server, then the program ended: the file keeps that size.
        xdo("windowsize", wid, 900, 700)
        check(bool(wait_for(lambda: geometry(wid) == (900, 700), timeout=20)), "the window took 900 x 700: %r" %
              (geometry(wid),))
        time.sleep(0.5)
        status = stop(prog)
        check(status == 0, "SIGTERM ends the program by its exit road (status %r)" % status)
        if rec:
            rec.close()
            rec = None

        r = subprocess.run([QUORVANE, "--report", "kept.zte"], cwd=WORK, env=env, capture_output=True, text=True,
                           timeout=120)
        check(r.returncode == 0, "--report reads the kept file: %s" % r.stderr)
        check("  windowWidth: 900\n" in r.stdout and "  windowHeight: 681\n" in r.stdout,
              "the kept header gives the window's client size 900 x 681: %r" %
              [l for l in r.stdout.splitlines() if "window" in l])
        folders = [l[len("file folder: "):] for l in r.stdout.splitlines() if l.startswith("file folder: ")]
        check(folders == [os.path.realpath(WORK)], "--report names the file's folder: %r" % folders)

        # The tool plays the kept file as the program does.
        wav = os.path.join(WORK, "kept.wav")
        r = subprocess.run([QVTOOL, "render", SNAP, "--seconds", "1", "--rate", str(RATE), "--out", wav],
                           env=env, capture_output=True, text=True, timeout=120)
        info = {}
        try:
            info = json.loads(r.stdout.strip().splitlines()[-1])
        except (ValueError, IndexError):
            pass
        check(r.returncode == 0 and "warning" not in r.stderr and 0.18 < float(info.get("peak", 0)) < 0.22,
              "qvtool render plays the kept file's Outs: %r %r" % (info, r.stderr[-300:]))
        r = subprocess.run([QVTOOL, "play", SNAP, "--seconds", "1", "--jack", "0", "--json"], env=env,
                           capture_output=True, text=True, timeout=120)
        played = {}
        try:
            played = json.loads(r.stdout.strip().splitlines()[-1])
        except (ValueError, IndexError):
            pass
        check(r.returncode == 0 and played.get("driver") == "jack" and played.get("processed", 0) > 0,
              "qvtool play --jack 0 plays the kept file on the server: %r %r" %
              ({k: played.get(k) for k in ("driver", "device", "processed")}, r.stderr[-300:]))

        # Opened again: the window's size as it was left, and the tone.
        ERR2 = os.path.join(WORK, "stderr2.txt")
        again, wid2 = start(["--edit", "kept.zte"], ERR2, "kept")
        check(wid2 is not None, "the kept file opens")
        if wid2:
            check(bool(wait_for(lambda: geometry(wid2) == (900, 700), timeout=30)),
                  "the kept file opens at the window's last size: %r" % (geometry(wid2),))
            check(bool(wait_for(lambda: "audio: jack" in text(ERR2), timeout=60)), "the kept file plays through JACK")
            probe = jack.Client("lsp", no_start_server=True, servername=server_name)
            ports = wait_for(lambda: (lambda p: p if len(p) >= 2 else None)(
                [q.name for q in probe.get_ports("Quorvane:", is_output=True, is_audio=True)]), timeout=30)
            probe.close()
            if ports:
                rec = TwoPortRecorder(server_name)
                for i, p in enumerate(ports[:2]):
                    rec.client.connect(p, "rec:in_%d" % (i + 1))
                mark = rec.mark()
                heard = wait_for(lambda: (lambda t: t if sounds_480(t) else None)(tone(rec, mark)), timeout=30)
                check(heard is not None, "opened again, both ports play 480 Hz at 0.2: %r" % (tone(rec, mark),))
            check(stop(again) == 0, "SIGTERM ends the second run")
        for f in (ERR, ERR2):
            check(not re.search(r"Sanitizer|runtime error", text(f)), "no sanitizer report: %r" % text(f)[-600:])
finally:
    if rec:
        rec.close()
    stop(prog)
    stop(again)
    desk.close()
    stop_server(server)
finish()
