"""Device steps of `qvtool eval`: --watch with a type reports the value with each trigger,
--wait lets real time drive the timers, --setting is taken before the steps and checked.
Each case builds a schematic with the independent encoder."""
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "modules"))
import schematic_writer as w  # noqa: E402

QVTOOL, WORK, PHIDGET, LACKING, CBW = sys.argv[1:6]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def run(children, links=(), steps=(), name="case", expect_rc=0, pre=()):
    path = os.path.join(WORK, name + ".tqz")
    with open(path, "wb") as f:
        f.write(w.schematic(w.Module(children=children, links=links)))
    p = subprocess.run([QVTOOL, "eval", path] + list(pre) + list(steps), capture_output=True, text=True,
                       timeout=120, cwd=WORK)
    if p.returncode != expect_rc:
        failures.append("%s: exit %d, want %d (%s)" % (name, p.returncode, expect_rc, p.stderr.strip()))
        return None
    return json.loads(p.stdout) if expect_rc == 0 else p


def check(name, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (name, got, want))


# --watch PATH:OUT:TYPE: every fired report carries the value pulled as TYPE; without a
# TYPE no value.
res = run([w.Comp(59), w.Comp(59)], steps=["--watch", "0:0:Float", "--watch", "1:0", "--set", "0:0=1.5",
                                            "--set", "0:1=2", "--set", "1:0=4"], name="watch_typed")
if res:
    got = [(r["step"], r["fired"], r.get("value")) for r in res["results"] if "fired" in r]
    check("watch typed values", got, [(3, "0:0", 1.5), (4, "0:0", 3.5), (5, "1:0", None)])
res = run([w.Comp(59)], steps=["--watch", "0:0:String", "--set", "0:0=2.5"], name="watch_string")
if res:
    check("watch as String", [r.get("value") for r in res["results"] if "fired" in r], ["2.5"])

# --wait MS: a 10 ms Timer ticks in real time, while --tick 0 moves no time.
res = run([w.Comp(327)], steps=["--watch", "0:0", "--set", "0:0=10", "--trigger", "0:1", "--tick", "0",
                                "--wait", "300", "--trigger", "0:2", "--wait", "100"], name="wait_timer")
if res:
    steps = [r["step"] for r in res["results"] if "fired" in r]
    if steps.count(4) != 0:
        failures.append("wait_timer: ticks during --tick 0: %r" % steps)
    n = steps.count(5)
    if not 5 <= n <= 31:
        failures.append("wait_timer: %d ticks in 300 ms of real time" % n)
    if steps.count(7) != 0:
        failures.append("wait_timer: ticks after Stop: %r" % steps)

# Bad arguments: exit 2 and nothing run.
for name, args in [("wait_bad", ["--wait", "x"]), ("wait_negative", ["--wait", "-5"]),
                   ("setting_without_value", ["--setting", "Phidgets Library"]),
                   ("setting_empty_name", ["--setting", "=x"])]:
    pre = args if args[0] == "--setting" else []
    steps = [] if pre else args
    run([w.Comp(59)], steps=steps, pre=pre, name=name, expect_rc=2)
# A setting is accepted before the steps (its use is checked with the device components).
res = run([w.Comp(59)], pre=["--setting", "Phidgets Library=" + PHIDGET], steps=["--get", "0:0"], name="setting")
if res:
    check("setting run", [r["value"] for r in res["results"] if "get" in r], [0])

# The Phidgets library from --setting: a Start shows no message; without it, one message.
def ph_msg(library):
    return ("To interface to the Phidgets boards you need %s installed on your system "
            "(the \"Phidgets Library\" setting in user.ini [Devices] names the file)" % library)


PH_MSG = ph_msg("libphidget21.so.0")
res = run([w.Comp(645), w.Comp(1026)], pre=["--setting", "Phidgets Library=" + PHIDGET],
          steps=["--trigger", "0:0", "--trigger", "1:0", "--get", "0:0"], name="phidgets_present")
if res:
    check("phidgets present: messages", res["messages"], [])
    check("phidgets present: not attached", [r["value"] for r in res["results"] if "get" in r], [False])
res = run([w.Comp(645), w.Comp(1026)], pre=["--setting", "Phidgets Library=libqv-none.so.0"],
          steps=["--trigger", "0:0", "--trigger", "1:0", "--trigger", "0:0"], name="phidgets_missing")
if res:
    check("phidgets missing: one message", res["messages"], [ph_msg("libqv-none.so.0")])

# The connection text's password (from the tool's own source) reaches the library only: never
# stderr, the tool's output or the saved schematic, with the library present or missing.
SECRET = "S3cr3tPw-q7"
for name, lib in [("password_present", PHIDGET), ("password_missing", "libqv-none.so.0")]:
    path = os.path.join(WORK, name + ".tqz")
    saved = os.path.join(WORK, name + "_saved.tqz")
    with open(path, "wb") as f:
        f.write(w.schematic(w.Module(children=[w.Comp(645)])))
    p = subprocess.run([QVTOOL, "eval", path, "--setting", "Phidgets Library=" + lib,
                        "--set", "0:1=1234,server.local.lan," + SECRET, "--trigger", "0:0", "--get", "0:0",
                        "--save", saved], capture_output=True, text=True, timeout=120, cwd=WORK)
    check(name + " exit", p.returncode, 0)
    check(name + " in stdout", SECRET in p.stdout, False)
    check(name + " in stderr", SECRET in p.stderr, False)
    with open(saved, "rb") as f:
        check(name + " in the saved file", SECRET.encode() in f.read(), False)


# qvtool probes: every family once, in the walk's order, MCC last.
def probes(args, name, expect_rc=0):
    p = subprocess.run([QVTOOL, "probes"] + args + ["--json"], capture_output=True, text=True, timeout=120, cwd=WORK)
    if p.returncode != expect_rc:
        failures.append("%s: exit %d (%s)" % (name, p.returncode, p.stderr.strip()))
        return None
    return json.loads(p.stdout) if expect_rc == 0 else p


res = probes([], "probes_default")
if res:
    fam = {f["family"]: f for f in res["families"]}
    check("probe order", [f["family"] for f in res["families"]],
          ["OpenCV", "Phidgets", "XInput", "ActiveHome", "VLC", "LabJack", "Ximea", "MCC"])
    check("phidgets default", (fam["Phidgets"]["library"], fam["Phidgets"]["present"], fam["Phidgets"]["messages"]),
          ("libphidget21.so.0", False, [PH_MSG]))
    check("mcc default", (fam["MCC"]["library"], fam["MCC"]["present"], fam["MCC"]["messages"]),
          ("", False, ["To interface to a Measurement Computing board you need the Measurement Computing library "
                       "installed on your system (no file is named: set it in the \"MCC Library\" setting in "
                       "user.ini [Devices])"]))
    check("linked family library", fam["VLC"]["library"], None)
    check("no export", (res["exportWarnings"], res["result"]), ([], None))
res = probes(["--setting", "Phidgets Library=" + PHIDGET], "probes_present")
if res:
    ph = res["families"][1]
    check("phidgets present", (ph["present"], ph["missingSymbol"], ph["messages"]), (True, None, []))
res = probes(["--setting", "Phidgets Library=" + LACKING], "probes_lacking")
if res:
    ph = res["families"][1]
    check("phidgets lacking", (ph["present"], ph["missingSymbol"], len(ph["messages"])),
          (False, "CPhidget_getDeviceID", 1))
res = probes(["--setting", "Phidgets Library=lib/" + os.path.basename(PHIDGET)], "probes_relative")
if res:
    check("relative path refused", res["families"][1]["present"], False)
probes(["--setting", "nothing"], "probes_bad_setting", expect_rc=2)

# The message of a missing run-time library names the file the probe looked for (the setting's
# value: its default, or one given) and the setting that names it; never a Windows file.
# (family, setting, default library or None where the setting has none)
RUN_TIME = [("Phidgets", "Phidgets Library", "libphidget21.so.0"), ("LabJack", "LabJack Library", None),
            ("Ximea", "Ximea Library", "libm3api.so.2"), ("MCC", "MCC Library", None)]
given = {fam: "libqv-absent-%s.so.3" % fam.lower() for fam, _, _ in RUN_TIME}
for label, args in (("defaults", []),
                    ("given", sum((["--setting", "%s=%s" % (s, given[f])] for f, s, _ in RUN_TIME), []))):
    res = probes(args, "probes_messages_" + label)
    if not res:
        continue
    fam = {f["family"]: f for f in res["families"]}
    for name, setting, default in RUN_TIME:
        msgs = fam[name]["messages"]
        want = given[name] if args else default
        if len(msgs) != 1:
            failures.append("%s %s: one message, got %r" % (label, name, msgs))
            continue
        m = msgs[0]
        if want is not None and (fam[name]["library"] != want or (" need %s installed" % want) not in m):
            failures.append("%s %s: the message names %s: %r" % (label, name, want, m))
        if want is None and "no file is named" not in m:
            failures.append("%s %s: the message says no file is named: %r" % (label, name, m))
        if ('"%s" setting' % setting) not in m or ".dll" in m.lower():
            failures.append("%s %s: the message names the setting and no Windows file: %r" % (label, name, m))
    windows = [m for f in res["families"] for m in f["messages"] if ".dll" in m.lower()]
    if windows:
        failures.append("%s: messages naming Windows files: %r" % (label, windows))

# A board that attaches on the stand-in (QVS_PHIDGET_BOARD): the calls the program makes, in
# their order (QVS_LOG_FILE), and the outputs it shows, for the board the schematic was made
# for, for another kind of board at the next load, and after a save and reload.
def board_run(path, board, steps, name):
    log = os.path.join(WORK, name + ".log")
    if os.path.exists(log):
        os.remove(log)
    env = dict(os.environ, QVS_LOG_FILE=log, QVS_PHIDGET_BOARD=board)
    p = subprocess.run([QVTOOL, "eval", path, "--setting", "Phidgets Library=" + PHIDGET] + steps,
                       capture_output=True, text=True, timeout=120, cwd=WORK, env=env)
    if p.returncode != 0:
        failures.append("%s: exit %d (%s)" % (name, p.returncode, p.stderr.strip()))
        return None, []
    calls = open(log).read().split("\n")[:-1] if os.path.exists(log) else []
    return json.loads(p.stdout), calls


def gets(res):
    return [r["value"] for r in res["results"] if "get" in r]


# An 8/8/8 kit whose digital output 0 is fed by a Not (true): the handlers in their order, the
# board closed before it opens, every sensor's change trigger set before the attach is seen,
# then the device id checked and the linked output written; a data input and a sensor change
# reach their outputs; the end closes and deletes the handle.
kit = os.path.join(WORK, "kit.tqz")
with open(kit, "wb") as f:
    f.write(w.schematic(w.Module(children=[w.Comp(645, 20, 2), w.Comp(256, 2, 8)], links=[w.Link(1, 0, 0, 2)])))
# (the sensor change comes last from the board: waiting for its output waits for all)
def kit_steps(wait_for):
    return ["--watch", "0:0", "--watch", "0:3", "--set", "0:1= 1234 ", "--trigger", "0:0", "--wait-for", wait_for,
            "--get", "0:0", "--get", "0:3", "--get", "0:12"]



saved = os.path.join(WORK, "kit_saved.tqz")
res, calls = board_run(kit, "69;!InputChange=3,1;!SensorChange=2,700",
                       kit_steps("0:3") + ["--save", saved], "board_kit")
HANDLERS = ["InterfaceKit_create(h1)", "set_SensorChange(h1)", "set_InputChange(h1)", "set_Detach(h1)",
            "set_Attach(h1)", "close(h1)", "open(h1,1234)"] + ["setSensorChangeTrigger(h1,%d,1)" % s for s in range(8)]
if res:
    check("kit on its board: calls", calls, HANDLERS + ["getDeviceID(h1)", "setOutputState(h1,0,1)", "close(h1)",
                                                        "delete(h1)"])
    check("kit on its board: On, sensor 2, input 3", gets(res), [True, 700, True])
# The same schematic saved and loaded again, this time on an interface kit of another kind
# (a 0/16/16): On stays false, the handle is closed after the check, nothing is written.
res, calls = board_run(saved, "68", kit_steps("0:0"), "board_other_kind")
if res:
    check("kit on another board: calls", calls, HANDLERS + ["getDeviceID(h1)", "close(h1)", "delete(h1)"])
    check("kit on another board: On, sensor 2, input 3", gets(res), [False, 0, False])
# The motor controller: its linked settings go to the board on attach in input order (the
# motor first, the brake clamped to 100), and the motor count and the selected motor's values
# come from the board.
motor = os.path.join(WORK, "motor.tqz")
with open(motor, "wb") as f:
    f.write(w.schematic(w.Module(children=[w.Comp(577, 2, 2)])))
res, calls = board_run(motor, "62;getMotorCount=2;getVelocity:1=5;getAccelerationMax:1=99",
                       ["--set", "0:2=1", "--set", "0:5=150", "--set", "0:7:Boolean=1", "--watch", "0:0",
                        "--trigger", "0:0", "--wait-for", "0:0", "--get", "0:0", "--get", "0:1",
                        "--get", "0:2", "--get", "0:4"], "board_motor")
if res:
    writes = [c for c in calls if c.startswith(("setBraking", "setBackEMF", "setVelocity", "setAcceleration"))]
    check("motor replay", writes, ["setBraking(h1,1,100)", "setBackEMFSensingState(h1,1,1)"])
    check("motor outputs", gets(res), [True, 2, 5, 99])

# The MC board on the stand-in library (its answers from QVS_CBW_VALUES): the status text, a
# reading in engineering units, the port bits from bit 0, the counter's low 16 bits; without
# the library "NOBOARD".
mc = os.path.join(WORK, "mc.tqz")
with open(mc, "wb") as f:
    f.write(w.schematic(w.Module(children=[w.Comp(1025, 2, 2)])))
MC_GETS = ["--tick", "30", "--get", "0:0:String", "--get", "0:1", "--get", "0:9", "--get", "0:10", "--get", "0:11",
           "--get", "0:17", "--get", "0:25"]
for name, lib, values, want in [
        ("mc_present", CBW, "status=7;port10=165;port11=3;ain0=250;ctr=70000",
         ["ERROR (7)", 1002.5, True, False, True, True, 4464]),
        ("mc_ok", CBW, "", ["OK", 1000, False, False, False, False, 0]),
        ("mc_missing", "libqv-none.so.0", "", ["NOBOARD", 0, False, False, False, False, 0])]:
    p = subprocess.run([QVTOOL, "eval", mc, "--setting", "MCC Library=" + lib] + MC_GETS, capture_output=True,
                       text=True, timeout=120, cwd=WORK, env=dict(os.environ, QVS_CBW_VALUES=values))
    if p.returncode != 0:
        failures.append("%s: exit %d (%s)" % (name, p.returncode, p.stderr.strip()))
        continue
    check(name, gets(json.loads(p.stdout)), want)

# The export walk: two Phidgets boards (one three levels deep), a Pellix and the two LabJack
# boards: Phidgets once, LabJack once (the walk knows the U3-HV's type only).
deep = w.Module(children=[w.Module(children=[w.Module(children=[w.Comp(564)])])])
path = os.path.join(WORK, "export.tqz")
with open(path, "wb") as f:
    f.write(w.schematic(w.Module(children=[w.Comp(604), w.Comp(1014), deep, w.Comp(1026), w.Comp(1013)])))
res = probes(["--export", path], "probes_export")
if res:
    check("export warnings", (res["exportWarnings"], res["result"]), ([207, 215], True))
path = os.path.join(WORK, "plain.tqz")
with open(path, "wb") as f:
    f.write(w.schematic(w.Module(children=[w.Comp(59), w.Comp(604)])))
res = probes(["--export", path], "probes_export_none")
if res:
    check("export without device families", (res["exportWarnings"], res["result"]), ([], False))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
