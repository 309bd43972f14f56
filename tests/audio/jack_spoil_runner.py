#!/usr/bin/python3
"""Runs a test that starts private JACK servers, and runs it again when one of its servers
refused a client because the client did not answer in time.

A JACK server gives a new client 2 s to answer its first notification; a machine busy with
other work can keep the client's process from running that long, and the server then drops
the client ("NotifyAddClient new_client fails ... Cannot create new client"; or, the server
late itself, "Cannot connect to client name ... Cannot create new client"): the test's
program or peer finds no JACK, whatever the program does. A server starved so long that its
own message thread did not begin within libjack's second ("Cannot create message buffer") shows
a machine that holds JACK's threads longer than libjack waits for them: a client's open on it
fails in the same way, and such a try counts as spoiled too. Each try gets a fresh folder for
its servers' output (QV_JACK_LOG, which tests/audio/jack_fixture.h and jack_peer.py honour);
a failed try whose servers refused a client (or were starved) that way is made again, up to
three tries, and says so. A test that fails for any other reason fails at once; one whose servers refuse a
client on every try fails on the last.

  jack_spoil_runner.py COMMAND [ARGS...]

QV_TEST_SPOIL_JACK_OPENS=N counts the first N tries as spoiled whatever came, to show the
road. QV_JACK_LOG=DIR keeps each try's server output in DIR/tryN.
"""
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile

TRIES = 3
# What jackd prints when a new client did not answer in time: its first notification went
# unanswered, or the client had given up its open (its socket was gone when the server, late
# itself, came to connect to it).
REFUSAL = "Cannot create new client"
CAUSES = ("NotifyAddClient new_client fails", "Cannot connect to client name")
# What jackd prints when its own message thread did not begin within the second libjack waits.
STARVED = "Cannot create message buffer"


def usage(out):
    out.write("usage: jack_spoil_runner.py COMMAND [ARGS...]\n"
              "  runs COMMAND; runs it again (up to %d tries) when it failed and one of its JACK\n"
              "  servers refused a client that did not answer in time, or was starved itself\n" % TRIES)


def refusals(folder, starved=False):
    """'server: line' for each server log in `folder` that shows a refused client (with
    `starved`: a server whose own thread did not begin in time)."""
    found = []
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        try:
            with open(os.path.join(folder, name), errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        server = name[:-4] if name.endswith(".log") else name
        if starved:
            if STARVED in text:
                found.append("%s: %s" % (server, STARVED))
        elif REFUSAL in text and any(c in text for c in CAUSES):
            line = next(x for x in text.splitlines() if any(c in x for c in CAUSES))
            found.append("%s: %s" % (server, line.strip()))
    return found


# Lines of a server's output worth showing beside a failed test.
NOTABLE = ("time out", "fails", "Cannot", "error", "failed", "timeout")


def notable(folder, most=12):
    """The notable lines of each server log in `folder` (a failed try's servers' side)."""
    shown = []
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        try:
            with open(os.path.join(folder, name), errors="replace") as f:
                lines = [x.rstrip() for x in f if any(k in x for k in NOTABLE)]
        except OSError:
            continue
        if lines:
            shown.append("%s:\n  %s" % (name, "\n  ".join(lines[:most])))
    return shown


def end_with_parent():
    # The test gets SIGTERM (its JACK clients close) if this runner is killed.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        if len(argv) >= 2:
            usage(sys.stdout)
            return 0
        usage(sys.stderr)
        return 2
    command = argv[1:]
    keep = os.environ.get("QV_JACK_LOG")
    forced = int(os.environ.get("QV_TEST_SPOIL_JACK_OPENS", "0") or 0)
    child = None

    def forward(sig, _frame):
        if child is not None and child.poll() is None:
            child.send_signal(sig)

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, forward)
    rc = 1
    for n in range(TRIES):
        folder = os.path.join(keep, "try%d" % (n + 1)) if keep else tempfile.mkdtemp(prefix="qvtest-jacklog-")
        os.makedirs(folder, exist_ok=True)
        env = dict(os.environ, QV_JACK_LOG=folder)
        try:
            child = subprocess.Popen(command, env=env, preexec_fn=end_with_parent)
        except OSError as e:
            sys.stderr.write("jack_spoil_runner.py: %s: %s\n" % (command[0], e))
            return 127
        while True:
            try:
                rc = child.wait()
                break
            except InterruptedError:
                continue
        rc = rc if rc >= 0 else 128 - rc
        refused = refusals(folder)
        starved = refusals(folder, starved=True)
        if rc != 0 and not refused and not starved:
            for text in notable(folder):
                print("jack_spoil_runner: what the test's JACK server said: " + text, flush=True)
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)
        if n + 1 == TRIES:
            if rc != 0 and (refused or starved):
                print("jack_spoil_runner: the last of %d tries spoiled too: %s" % (TRIES, "; ".join(refused + starved)),
                      flush=True)
            break
        if n < forced:
            why = "counted as spoiled by QV_TEST_SPOIL_JACK_OPENS"
        elif rc != 0 and refused:
            why = "a JACK server refused a client that did not answer in time (%s)" % "; ".join(refused)
        elif rc != 0 and starved:
            why = "a JACK server's own thread did not begin in time (%s)" % "; ".join(starved)
        else:
            break
        print("jack_spoil_runner: try %d of %d spoiled: %s; the test runs again" % (n + 1, TRIES, why), flush=True)
    return rc


if __name__ == "__main__":
    sys.exit(main(sys.argv))
