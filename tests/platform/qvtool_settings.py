"""qvtool settings --json reads the store as the program does: defaults on an empty store,
values by name, a malformed file read as far as it goes with one stderr line naming it."""
import json
import os
import subprocess
import sys
import tempfile

qvtool = sys.argv[1]
with tempfile.TemporaryDirectory() as d:
    env = dict(os.environ, QV_CONFIG_DIR=d)
    r = subprocess.run([qvtool, "settings", "--json"], env=env, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    s = json.loads(r.stdout)
    assert s["Navigator Updates"] == 2 and s["Animate modules"] is True and s["Module animation speed"] == 3, s
    assert s["Advanced Mode"] is True and s["windowPlacementValid"] is False, s
    assert s["Plugins Folder"] == "/usr/lib/vst", s
    with open(os.path.join(d, "user.ini"), "w") as f:
        f.write('[]\n"Complete Delay"=dword:00000064\nnot a setting\n"Username"="Ann"\n')
    r = subprocess.run([qvtool, "settings", "--json"], env=env, capture_output=True, text=True)
    s = json.loads(r.stdout)
    assert s["Complete Delay"] == 100 and s["Username"] == "Ann", s
    lines = [l for l in r.stderr.splitlines() if "user.ini" in l]
    assert len(lines) == 1, r.stderr
    r = subprocess.run([qvtool, "settings"], env=env, capture_output=True, text=True)
    assert r.returncode == 2 and [l.split(":")[0] for l in r.stderr.strip().splitlines()] == ["qvtool settings", "usage"], r
