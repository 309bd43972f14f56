#!/usr/bin/env python3
"""qvtool audio-devices against a private JACK dummy server and a private ALSA configuration."""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jack_guard import guard  # noqa: E402

guard(500)

import jack  # noqa: E402
import jack_peer  # noqa: E402

jack.set_error_function(lambda msg: None)  # probing a starting server is noisy
jack.set_info_function(lambda msg: None)

QVTOOL = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def run(*args, env):
    p = subprocess.run([QVTOOL, "audio-devices", *args], capture_output=True, text=True, env=env, timeout=60)
    return p.returncode, p.stdout.strip(), p.stderr


with tempfile.TemporaryDirectory() as tmp:
    conf = os.path.join(tmp, "asound.conf")
    with open(conf, "w") as f:
        f.write('pcm.null { type null }\n')
        f.write('pcm.!default { type file slave.pcm "null" file "%s/out.raw" format "raw" '
                'hint { show on description "Test default" } }\n' % tmp)
    env = dict(os.environ, ALSA_CONFIG_PATH=conf)
    name = "qvtest-%d-py" % os.getpid()
    env["JACK_DEFAULT_SERVER"] = name

    # No server yet: ALSA's default plays.
    code, out, _ = run("--default", env=env)
    check(code == 0 and out == "alsa", "without JACK the default is alsa: %r" % out)
    bad = dict(env, ALSA_CONFIG_PATH=os.path.join(tmp, "missing.conf"))
    code, out, _ = run("--default", env=bad)
    check(out.startswith("none: ") and name in out, "without both: none with the reason: %r" % out)
    code, _, err = run("--bogus", env=env)
    check(code == 2, "a bad argument exits 2")

    def start_server(tag, captures, playbacks):
        """A dummy server with these port counts, answering as the default."""
        name = "qvtest-%d-%s" % (os.getpid(), tag)
        env["JACK_DEFAULT_SERVER"] = name
        server = jack_peer.start_server(name, 44100, 128, ("-C", captures, "-P", playbacks))
        code, out, _ = run("--default", env=env)
        return server, name, out

    stop_server = jack_peer.stop_server

    server, name, out = start_server("py", 3, 5)
    try:
        check(out == "jack", "a running server is the default: %r" % out)
        code, out, _ = run("--json", env=env)
        doc = json.loads(out)
        check(list(doc) == ["jack", "directsound", "outputList", "defaultInput"], "keys in order: %s" % list(doc))
        j = doc["jack"][0]
        check(j["index"] == 0 and j["server"] == name and j["name"] == "JACK (%s)" % name, "jack entry %s" % j)
        check(j["running"] is True and j["rate"] == 44100 and j["frames"] == 128, "jack figures %s" % j)
        check(j["inputs"] == ["capture_%d" % i for i in (1, 2, 3)], "inputs %s" % j["inputs"])
        check(j["outputs"] == ["playback_%d" % i for i in range(1, 6)], "outputs %s" % j["outputs"])
        ds = doc["directsound"]
        check(ds[0]["id"] == 0 and ds[0]["name"] == "Test default" and ds[0]["maxOutputs"] == 2, "ds %s" % ds[0])
        check(doc["outputList"][0] == "Test default", "output list %s" % doc["outputList"])
        check(isinstance(doc["defaultInput"], int), "default input")
    finally:
        stop_server(server)

    # A server with 40 ports each way: the list holds the 32 the driver offers, in order.
    server, name, out = start_server("wide", 40, 40)
    try:
        check(out == "jack", "the wide server is the default: %r" % out)
        code, out, _ = run("--json", env=env)
        j = json.loads(out)["jack"][0] if code == 0 else {}
        check(j.get("inputs") == ["capture_%d" % i for i in range(1, 33)], "32 of 40 inputs: %s" % j.get("inputs"))
        check(j.get("outputs") == ["playback_%d" % i for i in range(1, 33)], "32 of 40 outputs: %s" % j.get("outputs"))
    finally:
        stop_server(server)

for f in failures:
    print("FAILED:", f)
print("%d passed, %d failed" % (1 if not failures else 0, len(failures)))
sys.exit(1 if failures else 0)
