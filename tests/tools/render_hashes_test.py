"""The sound and pictures the tool writes stay what they were: the demo's render, its panel
and schematic pictures, and every render, panel and view the render and panel test scripts
ask of qvtool (run through hashing_qvtool.py) hash as recorded in render_hashes.json.

    render_hashes_test.py QVTOOL SOURCE_DIR BINARY_DIR WORK [--logs DIR] [--record]

--logs DIR: the scripts have run as their own tests, which hashed their tool calls into
DIR/NAME.log (tests/tools/hash_run.py): those are read, not run again. Without it the scripts
are run here.
--record writes the file anew (the scripts run here twice: outputs that differ between two runs
of the same inputs are left out and listed)."""
import hashlib
import json
import os
import shutil
import subprocess
import sys

qvtool, source, binary, work = (os.path.abspath(a) for a in sys.argv[1:5])
record = "--record" in sys.argv[5:]
logs = sys.argv[sys.argv.index("--logs") + 1] if "--logs" in sys.argv[5:] and not record else None
here = os.path.dirname(os.path.abspath(__file__))
wrapper = os.path.join(here, "hashing_qvtool.py")
recorded_path = os.path.join(here, "render_hashes.json")
modules = os.path.join(source, "tests", "modules")
demo_dir = os.path.join(binary, "tools", "demo")


def scripts():
    """(name, script, arguments after the tool) of the scripts whose tool calls are hashed."""
    t = lambda *p: os.path.join(source, "tests", *p)
    w = lambda n: os.path.join(work, n)
    return [
        ("tools.render", t("tools", "render_test.py"), ["@TOOL", modules], 1),
        ("tools.stream_render", t("tools", "stream_render_test.py"), [modules], 0),
        ("tools.demo", t("tools", "demo_test.py"), [demo_dir, os.path.join(binary, "src", "app", "quorvane-demo")], 0),
        ("streamcontrols.render", t("components", "gui", "streamcontrols", "controls_render_test.py"), [modules], 0),
        ("streamcontrols.panel", t("components", "gui", "streamcontrols", "controls_panel_test.py"), [modules], 0),
        ("wave.render", t("components", "wave", "wave_render_test.py"), [modules], 0),
        ("gui.panel", t("components", "gui", "panel_script_test.py"),
         [os.path.join(demo_dir, "demo.zte"), w("gui_panel")], 0),
        ("gui.controls_panel", t("components", "gui", "controls_panel_test.py"),
         [os.path.join(demo_dir, "demo.zte"), w("gui_controls")], 0),
        ("gui.checkbox_panel", t("components", "gui", "checkbox_panel_test.py"), [w("gui_checkbox")], 0),
        ("gui.panel_values", t("components", "gui", "panel_values_test.py"), [w("gui_values")], 0),
    ]


def run_all():
    """Every hashed tool call: {name: [[key, written hashes], ...]} in call order."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = dict(os.environ, QV_REAL_QVTOOL=qvtool)
    result = {}
    for name, script, args, tool_twice in scripts():
        if not os.path.exists(script):
            continue
        if logs:
            log = os.path.join(logs, name + ".log")
            if not os.path.exists(log):
                print("note: %s hashed nothing (did its test run?)" % name)
        else:
            log = os.path.join(work, name + ".log")
            env["QV_HASH_LOG"] = log
            argv = [wrapper if a == "@TOOL" else a for a in args]
            argv = [wrapper] + argv
            p = subprocess.run(["/usr/bin/python3", script, *argv], env=env, cwd=work, capture_output=True,
                               text=True, timeout=1200)
            if p.returncode != 0:
                print("note: %s exits %d (its own test reports why)" % (name, p.returncode))
        calls = []
        if os.path.exists(log):
            with open(log) as f:
                for line in f:
                    e = json.loads(line)
                    calls.append([" ".join(e["key"]), e["written"]])
        result[name] = calls
    # The demo as run.sh renders it, and the demo's panel and schematic pictures.
    env["QV_HASH_LOG"] = os.path.join(work, "demo.log")
    demo_calls = [
        ["render", os.path.join(demo_dir, "demo-render.zte"), "--seconds", "4", "--midi",
         os.path.join(demo_dir, "demo.mid"), "--out", os.path.join(work, "demo.wav")],
        ["panel", os.path.join(demo_dir, "demo.zte"), "--out", os.path.join(work, "demo_panel.png")],
        ["view", os.path.join(demo_dir, "demo.zte"), "--out", os.path.join(work, "demo_view.png")],
        ["view", os.path.join(demo_dir, "demo.zte"), "--edit", "--out", os.path.join(work, "demo_edit.png")],
    ]
    for c in demo_calls:
        subprocess.run([wrapper, *c], env=env, capture_output=True, timeout=300)
    with open(env["QV_HASH_LOG"]) as f:
        result["demo"] = [[" ".join(e["key"]), e["written"]] for e in map(json.loads, f)]
    return result


# Scripts whose outputs depend on the processor: the envelope's release slope comes from the
# reciprocal estimate (rcpps), whose low bits differ between processor makers. The script
# itself checks each output bit for bit against its model for the estimate this processor gives.
PROCESSOR_DEPENDENT = {"streamcontrols.render"}


def keyed(calls):
    """Calls by key and occurrence (the same inputs asked twice count twice)."""
    seen, out = {}, {}
    for key, written in calls:
        n = seen.get(key, 0)
        seen[key] = n + 1
        out["%s #%d" % (key, n)] = written
    return out


now = {name: keyed(calls) for name, calls in run_all().items() if name not in PROCESSOR_DEPENDENT}

if record:
    again = {name: keyed(calls) for name, calls in run_all().items() if name not in PROCESSOR_DEPENDENT}
    stable, unstable = {}, []
    for name, calls in now.items():
        stable[name] = {}
        for k, v in calls.items():
            if again.get(name, {}).get(k) == v:
                stable[name][k] = v
            else:
                unstable.append("%s: %s" % (name, k))
    with open(recorded_path, "w") as f:
        json.dump(stable, f, indent=1, sort_keys=True)
        f.write("\n")
    print("recorded %d outputs; %d differ between two runs and are left out" %
          (sum(len(v) for v in stable.values()), len(unstable)))
    for u in unstable:
        print("  unstable:", u)
    sys.exit(0)

with open(recorded_path) as f:
    recorded = json.load(f)
# A script changed since the recording asks other things: those are listed, not failed, as
# long as most recorded outputs are still asked for.
failures, missing = [], []
compared = 0
for name, calls in recorded.items():
    if name in PROCESSOR_DEPENDENT:
        continue
    got = now.get(name, {})
    for k, v in calls.items():
        if k not in got:
            missing.append("%s: %s" % (name, k))
            continue
        compared += 1
        if got[k] != v:
            failures.append("%s: %s wrote %s, recorded %s" % (name, k, got[k], v))
for m in missing:
    print("note: no longer asked:", m)
for f_ in failures:
    print("FAIL:", f_)
print("%d recorded outputs compared, %d differ, %d no longer asked" % (compared, len(failures), len(missing)))
sys.exit(1 if failures or compared < len(missing) or compared == 0 else 0)
