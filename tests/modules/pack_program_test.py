"""qvtool pack as a user writes it (`qvtool pack --runtime PROGRAM --out FILE SCHEMATIC`, no
other option) makes a program that opens its schematic: `FILE --report` reads the tree, and the
program runs until SIGTERM. Schematics: the demo's (its voice holds code components) and one of
the schematic writer's with a code component, also in files named without ".zte" (".tqz",
"song.tqz", "plain", "Upper.ZTE"); one that does not load is refused with the reason and no
program is written.

usage: pack_program_test.py QVTOOL QUORVANE DEMO_DIR WORK"""
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import schematic_writer as sw  # noqa: E402

QVTOOL, QUORVANE, DEMO_DIR, WORK = sys.argv[1:5]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def dsp(src):
    return subprocess.run([QVTOOL, "dsp"], input=src.encode(), capture_output=True, timeout=60).stdout.decode()


shutil.copyfile(os.path.join(DEMO_DIR, "demo.zte"), os.path.join(WORK, "demo.zte"))
SRC = "monoin a;\r\nmonoout b;\r\nb = a * 2;"
code_root = sw.Module(children=[sw.Comp(3, 2, 2, "a"), sw.code_component(10, 4, SRC, assembly=dsp(SRC), inputs=1,
                                                                          outputs=1)])
with open(os.path.join(WORK, "code.zte"), "wb") as f:
    f.write(sw.schematic(code_root, hdr=sw.header(width=200, height=100, options=1)))
with open(os.path.join(WORK, "unknown.zte"), "wb") as f:
    f.write(sw.schematic(sw.Module(children=[sw.Comp(3, 1, 1, "ok"), sw.Comp(1199, 1, 3, "unknown")])))

alsa = os.path.join(WORK, "asound.conf")
with open(alsa, "w") as f:
    f.write("pcm.!default { type null }\n")
env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=WORK, XDG_CONFIG_HOME=WORK,
           QV_CONFIG_DIR=os.path.join(WORK, "config"), ALSA_CONFIG_PATH=alsa,
           JACK_DEFAULT_SERVER="qvtest-%d-absent" % os.getpid())
os.makedirs(env["QV_CONFIG_DIR"])

# The code schematic under names without the ".zte" the program runs a package entry by: the
# entry takes ".zte" in place of the extension (a name that is only an extension, "mod.zte").
for other in (".tqz", "song.tqz", "plain", "Upper.ZTE"):
    shutil.copyfile(os.path.join(WORK, "code.zte"), os.path.join(WORK, other))
# (schematic, what --report shows of its tree, or None: pack refuses it with this text)
CASES = [("demo.zte", "(type ", None), ("code.zte", "(type 154)", None), ("unknown.zte", None, "Type not found"),
         (".tqz", "(type 154)", None), ("song.tqz", "(type 154)", None), ("plain", "(type 154)", None),
         ("Upper.ZTE", "(type 154)", None)]
for name, shows, refused in CASES:
    program = os.path.join(WORK, "P-" + name)
    r = subprocess.run([QVTOOL, "pack", "--runtime", QUORVANE, "--out", program, name], cwd=WORK, env=env,
                       capture_output=True, text=True, timeout=300)
    if refused:
        check(r.returncode == 1 and name in r.stderr and refused in r.stderr,
              "%s: pack refuses it with the reason (%d, %r)" % (name, r.returncode, r.stderr))
        check(not os.path.exists(program), "%s: no program written" % name)
        continue
    check(r.returncode == 0 and os.access(program, os.X_OK), "%s: pack exits 0 (%r)" % (name, r.stderr))
    if r.returncode != 0:
        continue
    r = subprocess.run([program, "--report"], env=env, capture_output=True, text=True, timeout=300)
    text = r.stdout + r.stderr
    check(r.returncode == 0 and shows in r.stdout and "not found" not in text,
          "%s: the packed program reads its schematic (%d, %r)" % (name, r.returncode, text[-400:]))
    # qvtool reads the packed program as it reads any schematic file, in both forms.
    for form in ([], ["--json"]):
        r = subprocess.run([QVTOOL, "dump"] + form + [program], env=env, capture_output=True, text=True, timeout=300)
        want = shows if not form else ('"type": 154' if "154" in shows else '"root"')
        check(r.returncode == 0 and want in r.stdout and "not found" not in r.stderr,
              "%s: qvtool dump %s reads the packed program (%d, %r)" % (name, " ".join(form), r.returncode,
                                                                         r.stderr[-300:]))
    # The program runs it until SIGTERM.
    p = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    said = []
    reader = threading.Thread(target=lambda: [said.append(l) for l in p.stderr], daemon=True)
    reader.start()
    deadline = time.time() + 120
    running = lambda: any(l.startswith("audio: ") or l.startswith("No audio device (") for l in said)
    while time.time() < deadline and p.poll() is None and not running():
        time.sleep(0.05)
    check(running() and p.poll() is None, "%s: the packed program runs (%r)" % (name, said[-5:]))
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
    try:
        rc = p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = p.wait()
    reader.join(5)
    check(rc == 0 and not any("not found" in l for l in said), "%s: ends with status 0 (%r, %r)" % (name, rc, said[-5:]))

# A package whose schematic entry is a zip cut short (the file cut and its trailer written
# again) is refused with the reason, by the program and by qvtool alike.
whole = sw.zip_container(open(os.path.join(WORK, "code.zte"), "rb").read())
cut = os.path.join(WORK, "P-cut")
with open(cut, "wb") as f:
    f.write(sw.append_package(open(QUORVANE, "rb").read(), [("code.zte", whole[:len(whole) // 2])]))
os.chmod(cut, 0o755)
for argv in ([cut, "--report"], [cut], [QVTOOL, "dump", cut], [QUORVANE, "--report", cut]):
    r = subprocess.run(argv, env=dict(env, QV_HEADLESS="1"), capture_output=True, text=True, timeout=300)
    check(r.returncode != 0 and "a zip file without its end record" in r.stdout + r.stderr,
          "%s: a cut zip entry is refused with the reason (%d, %r)" % (" ".join(os.path.basename(a) for a in argv),
                                                                      r.returncode, (r.stdout + r.stderr)[-300:]))

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
