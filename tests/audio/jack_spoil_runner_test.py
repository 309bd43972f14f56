#!/usr/bin/python3
"""jack_spoil_runner.py against real JACK servers: a test whose server refused a client that
did not answer in time (a client held stopped while it opens, as a starved machine holds it)
runs again and passes on its second try; so does one whose server was starved at its start; a
test that fails otherwise fails at once; the test's exit status comes through."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "jack_spoil_runner.py")
sys.path.insert(0, HERE)
from jack_guard import guard  # noqa: E402

guard(600)

failures = []


def check(cond, what):
    print(("ok: " if cond else "FAIL: ") + what, flush=True)
    if not cond:
        failures.append(what)


work = tempfile.mkdtemp(prefix="qvtest-runner-")
# The test the runner runs: starts a private server (its output goes where QV_JACK_LOG says),
# opens a client on it, and on the tries meant to be refused opens clients held stopped until
# the server refuses one; it fails when its last client failed (and on every try with
# `fail`); its tries are counted in a file.
CHILD = r'''
import os, signal, subprocess, sys, time
sys.path.insert(0, %(here)r)
from jack_guard import guard
guard(600)
from jack_peer import start_server, stop_server
mode, count = sys.argv[1], sys.argv[2]
n = int(open(count).read()) + 1 if os.path.exists(count) else 1
open(count, "w").write(str(n))
refuse = mode == "once" and n == 1
name = "qvtest-%%d-r" %% os.getpid()
server = start_server(name, 48000, 256)
try:
    env = dict(os.environ, JACK_DEFAULT_SERVER=name)

    def lsp(hold):
        # Runs for a moment, then held for 2.2 s, until it ends: a hold that comes while the
        # server waits for the client's answer makes the server refuse it.
        p = subprocess.Popen(["jack_lsp"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while hold and p.poll() is None:
            time.sleep(0.002)
            os.kill(p.pid, signal.SIGSTOP)
            time.sleep(2.2)
            os.kill(p.pid, signal.SIGCONT)
        return p.wait(60)

    rc = lsp(False)
    for _ in range(20 if refuse else 0):
        rc = lsp(True)
        if rc != 0:
            break
finally:
    stop_server(server)
print("child try %%d: jack_lsp exit %%d" %% (n, rc), flush=True)
sys.exit(3 if mode == "fail" or rc != 0 else 0)
''' % {"here": HERE}
child = os.path.join(work, "child.py")
with open(child, "w") as f:
    f.write(CHILD)

for mode, want_rc, want_tries in (("once", 0, 2), ("fail", 3, 1), ("never", 0, 1)):
    count = os.path.join(work, mode + ".count")
    env = dict(os.environ)
    env.pop("QV_JACK_LOG", None)
    env.pop("QV_TEST_SPOIL_JACK_OPENS", None)
    r = subprocess.run([sys.executable, RUNNER, sys.executable, child, mode, count], env=env,
                       capture_output=True, text=True, timeout=600)
    tries = int(open(count).read()) if os.path.exists(count) else 0
    said = r.stdout + r.stderr
    # A machine so busy that even the unheld client is refused makes more tries: not a fault.
    check(r.returncode == want_rc and (tries == want_tries or (mode in ("once", "never") and want_tries < tries <= 3
                                                               and "spoiled" in said)),
          "%s: exit %d after %d tries (want %d after %d): %s" % (mode, r.returncode, tries, want_rc, want_tries,
                                                                 said[-600:]))
    if mode == "once":
        check("spoiled: a JACK server refused a client that did not answer in time" in said and
              any(c in said for c in ("NotifyAddClient new_client fails", "Cannot connect to client name")),
              "%s: the runner says why it ran the test again" % mode)

# A server starved at its start ("Cannot create message buffer": its own thread did not begin
# within libjack's second) in a failed try: the try runs again. The same line beside a test that
# passed, or a failure without it, runs nothing again. The server's output is written as jackd
# writes it, into the folder the runner gives the try.
STARVED_CHILD = r'''
import os, sys
mode, count = sys.argv[1], sys.argv[2]
n = int(open(count).read()) + 1 if os.path.exists(count) else 1
open(count, "w").write(str(n))
with open(os.path.join(os.environ["QV_JACK_LOG"], "qvtest-starved.log"), "w") as f:
    f.write("jackdmp 1.9.21\nCannot create message buffer\nJACK server starting in realtime mode\n")
sys.exit(3 if (mode == "first" and n == 1) or mode == "always" else 0)
'''
starved_child = os.path.join(work, "starved.py")
with open(starved_child, "w") as f:
    f.write(STARVED_CHILD)
for mode, want_rc, want_tries in (("first", 0, 2), ("always", 3, 3), ("never", 0, 1)):
    count = os.path.join(work, "starved-%s.count" % mode)
    env = dict(os.environ)
    env.pop("QV_JACK_LOG", None)
    env.pop("QV_TEST_SPOIL_JACK_OPENS", None)
    r = subprocess.run([sys.executable, RUNNER, sys.executable, starved_child, mode, count], env=env,
                       capture_output=True, text=True, timeout=120)
    tries = int(open(count).read())
    check(r.returncode == want_rc and tries == want_tries and
          (mode == "never" or "own thread did not begin in time (qvtest-starved: Cannot create message buffer)" in r.stdout),
          "starved server, %s: exit %d after %d tries (want %d after %d): %s" % (mode, r.returncode, tries, want_rc,
                                                                               want_tries, r.stdout[-400:]))

# Forced spoiled tries, and the usage.
count = os.path.join(work, "forced.count")
r = subprocess.run([sys.executable, RUNNER, sys.executable, child, "never", count], capture_output=True, text=True,
                   timeout=600, env=dict(os.environ, QV_TEST_SPOIL_JACK_OPENS="1"))
check(r.returncode == 0 and int(open(count).read()) == 2 and "counted as spoiled by QV_TEST_SPOIL_JACK_OPENS"
      in r.stdout, "QV_TEST_SPOIL_JACK_OPENS=1: a second try (%r)" % r.stdout[-300:])
r = subprocess.run([sys.executable, RUNNER], capture_output=True, text=True)
check(r.returncode == 2 and "usage:" in r.stderr, "no command: exit 2 with the usage")
r = subprocess.run([sys.executable, RUNNER, "--help"], capture_output=True, text=True)
check(r.returncode == 0 and "usage:" in r.stdout, "--help: exit 0 with the usage")

print("jack spoil runner:", "FAILED" if failures else "ok", flush=True)
sys.exit(1 if failures else 0)
