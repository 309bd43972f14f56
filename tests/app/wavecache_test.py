"""The program keeps the band-limited banks' cache files in its document's folder: a Sawtooth
schematic run from a folder leaves "saw2KtableZT.dat" there (2,097,152 bytes, the bank a numpy
model computes); a header that forbids cache files leaves none; a file already there is read,
not rewritten; a FIFO there blocks nothing.

Usage: wavecache_test.py PROGRAM WORKDIR
"""
import os
import shutil
import signal
import stat
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402

PROGRAM, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
BANK = 256 * 2048 * 4
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def saw_bank():
    """Table t: the first t harmonics sin(2 pi k s / 2048) / k, the whole bank scaled to peak 1."""
    s = np.arange(2048)
    bank = np.zeros((256, 2048))
    for k in range(1, 256):
        bank[k:] += np.sin(2 * np.pi * k * s / 2048) / k
    return bank / bank.max()


def run(folder, nowt, wait_for=None, seconds=4.0):
    """Runs the program on a Sawtooth schematic in `folder` until `wait_for` exists with the
    bank's size (or `seconds` pass), then ends it with SIGTERM (its exit joins the bank worker)."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "saw.qvs")
    with open(path, "wb") as f:
        f.write(sw.schematic(sw.Module(children=[sw.Comp(27, 2, 2)]), hdr=sw.header(nowt=nowt)))
    env = dict(os.environ, HOME=os.path.join(WORK, "home"), XDG_CONFIG_HOME=os.path.join(WORK, "home", ".config"),
               QT_QPA_PLATFORM="offscreen")
    p = subprocess.Popen([PROGRAM, "/nologo", path], cwd=WORK, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    end = time.time() + (60 if wait_for else seconds)
    while time.time() < end and p.poll() is None:
        if wait_for and os.path.exists(wait_for) and os.path.getsize(wait_for) == BANK:
            time.sleep(0.5)
            break
        time.sleep(0.1)
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
    try:
        _, err = p.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        _, err = p.communicate()
        check(False, "the program ends at SIGTERM")
    return err


# The document's folder receives the cache file, holding the computed bank.
doc = os.path.join(WORK, "doc folder")
cache = os.path.join(doc, "saw2KtableZT.dat")
run(doc, 0, wait_for=cache)
check(os.path.exists(cache) and os.path.getsize(cache) == BANK, "the cache file is written beside the document")
check(not os.path.exists(os.path.join(WORK, "saw2KtableZT.dat")), "nothing in the working directory")
if os.path.exists(cache) and os.path.getsize(cache) == BANK:
    got = np.fromfile(cache, "<f4").reshape(256, 2048)
    want = saw_bank()
    check(np.allclose(got, want, atol=2e-5), "the file holds the bank (largest difference %g)" % np.abs(got - want).max())
    check(not got[0].any(), "table 0 is silent")

# A file already there is read, not rewritten.
with open(cache, "wb") as f:
    f.write(np.full(256 * 2048, 0.25, "<f4").tobytes())
before = os.path.getmtime(cache)
time.sleep(1.1)
run(doc, 0, seconds=4.0)
check(os.path.getmtime(cache) == before, "an existing cache file is not rewritten")

# The header forbids cache files: none is written.
forbidden = os.path.join(WORK, "forbidden")
run(forbidden, 1, seconds=4.0)
check(not os.path.exists(os.path.join(forbidden, "saw2KtableZT.dat")), "no cache file where the header forbids them")

# A FIFO in place of the cache file is neither read nor replaced: the program starts and ends
# at SIGTERM as ever.
fifo_doc = os.path.join(WORK, "fifo folder")
os.makedirs(fifo_doc)
os.mkfifo(os.path.join(fifo_doc, "saw2KtableZT.dat"))
run(fifo_doc, 0, seconds=4.0)
check(stat.S_ISFIFO(os.lstat(os.path.join(fifo_doc, "saw2KtableZT.dat")).st_mode), "the FIFO stays a FIFO")

# A shared sticky folder (/tmp): the cache follows no link another user planted there (the
# victim's private file stays byte-identical, its mode unchanged), is not written at all in a
# folder of someone else's, and still goes through a link the user owns. Other owners need root.
if os.geteuid() == 0:
    private = os.path.join(WORK, "private")
    os.makedirs(private)
    os.chmod(private, 0o700)
    for n, (link_owner, folder_owner) in enumerate(((65534, 0), (0, 0), (None, 65534))):
        shared = os.path.join(WORK, "shared%d" % n)
        os.makedirs(shared)
        os.chmod(shared, 0o1777)
        os.chown(shared, folder_owner, folder_owner)
        cache = os.path.join(shared, "saw2KtableZT.dat")
        victim = os.path.join(private, "notes%d.txt" % n)
        with open(victim, "wb") as f:
            f.write(b"the victim's notes")
        os.chmod(victim, 0o600)
        if link_owner is not None:
            os.symlink(victim, cache)
            os.lchown(cache, link_owner, link_owner)
        if link_owner == 0:
            run(shared, 0, wait_for=victim)
            check(os.path.getsize(victim) == BANK, "the cache goes through the user's own link")
        else:
            run(shared, 0, seconds=8.0)
            check(open(victim, "rb").read() == b"the victim's notes", "case %d: the victim's file is kept" % n)
            check(link_owner is not None or not os.path.exists(cache), "no cache in another user's shared folder")
        check(stat.S_IMODE(os.stat(victim).st_mode) == 0o600, "case %d: the victim's mode is kept" % n)
        if link_owner is not None:
            check(os.path.islink(cache), "case %d: the link stays" % n)
        check(sorted(os.listdir(shared)) == sorted(["saw.qvs"] + (["saw2KtableZT.dat"] if link_owner is not None else [])),
              "case %d: nothing else in the shared folder: %s" % (n, os.listdir(shared)))
else:
    print("links and folders of other owners left out: they need root")

if failures:
    sys.exit(1)
print("ok")
