"""The command line of the program and of every qvtool command, as a user meets it.

- `quorvane --help` / `-h` print the usage (its switches and the environment variables a
  user sets) on standard output, exit 0; `--version` the version; an unknown switch prints the
  reason and the usage on standard error, exit 2; a file whose name starts with "-" still
  opens.
- `qvtool`, `qvtool --help`, `qvtool help` list the commands (exit 0); an unknown command
  exits 2; every command listed answers `--help` and `-h` with its usage on standard output,
  exit 0, making nothing (run in an empty folder that stays empty); an unknown option exits 2
  with the usage on standard error.
- Wrong values: a number that cannot be read, a missing or extra argument, an option or a
  trigger's component that does not exist (play --jack N, --trigger), a missing runtime for
  pack, an SFZ file that is missing, a folder or a FIFO: an error naming it and a non-zero exit.

Usage: usage_test.py QVTOOL QUORVANE MODULES_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

QVTOOL, QUORVANE, MODULES = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, MODULES)
import schematic_writer as sw  # noqa: E402

failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


top = tempfile.mkdtemp(prefix="qv-usage-")
config = os.path.join(top, "config")
os.makedirs(config)
files = os.path.join(top, "files")  # the inputs the calls name
os.makedirs(files)
ENV = dict(os.environ, QT_QPA_PLATFORM="offscreen", QV_CONFIG_DIR=config, HOME=top, QV_HEADLESS="1")

schematic = os.path.join(files, "plain.zte")
with open(schematic, "wb") as f:
    f.write(sw.schematic(sw.Module(children=[sw.Module(x=4, y=3, caption="A", size=(8, 5))])))
dash_file = os.path.join(files, "-song.zte")
shutil.copy(schematic, dash_file)
fifo = os.path.join(files, "pipe.sfz")
os.mkfifo(fifo)
folder_sfz = os.path.join(files, "folder.sfz")
os.makedirs(folder_sfz)


def run(argv, cwd=None):
    """Runs argv in an empty folder of its own (cwd: another folder); answers (status,
    stdout, stderr, the names the folder holds after)."""
    work = cwd or tempfile.mkdtemp(dir=top, prefix="cwd-")
    try:
        p = subprocess.run(argv, cwd=work, env=ENV, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=300)
        rc, out, err = p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        rc, out, err = None, "", "timed out"
    made = sorted(os.listdir(work))
    if not cwd:
        shutil.rmtree(work, ignore_errors=True)
    return rc, out, err, made


# ---- The program.
for args in (["--help"], ["-h"], ["--edit", "--help"], ["/nologo", "-h", "missing.zte"]):
    rc, out, err, made = run([QUORVANE] + args)
    check(rc == 0 and out.startswith("usage: quorvane") and not made,
          "quorvane %s: exit 0, usage on stdout, nothing made (%r, %r, %r)" % (" ".join(args), rc, out[:80], made))
    for word in ("FILE", "--edit", "--run-mode", "--report", "/nologo", "--  ", "QV_CONFIG_DIR", "QV_EDIT_SNAPSHOT",
                 "QV_ACTION_LOG", "QV_HEADLESS", "JACK_DEFAULT_SERVER", "PA_MIN_LATENCY_MSEC"):
        check(word in out, "quorvane %s: the usage names %s" % (" ".join(args), word.strip()))
rc, out, err, made = run([QUORVANE, "--version"])
check(rc == 0 and out.startswith("Quorvane ") and len(out.split()) == 2 and not made,
      "quorvane --version: exit 0, the name and version (%r, %r)" % (rc, out))
for args in (["--bogus"], ["-x", "/nologo"], ["--edit", "--nope", schematic], ["-missing.zte"]):
    rc, out, err, made = run([QUORVANE] + args)
    bad = [a for a in args if a.startswith("-") and a not in ("--edit", "/nologo")][0]
    check(rc == 2 and bad in err and "usage: quorvane" in err and out == "" and not made,
          "quorvane %s: exit 2, the option named and the usage on stderr (%r, %r)" % (" ".join(args), rc, err[:200]))
# A file named with a leading "-" still opens, with or without "--"; "--help" after "--" is a file.
for args in (["--report", "-song.zte"], ["--report", "--", "-song.zte"]):
    rc, out, err, made = run([QUORVANE] + args, cwd=files)
    check(rc == 0 and "usage:" not in out + err, "quorvane %s: the file is reported (%r, %r)" % (" ".join(args), rc, err[-200:]))
rc, out, err, made = run([QUORVANE, "--report", "--", "--help"])
check(rc != 0 and "usage:" not in out and "--help" in err, "quorvane --report -- --help: a file named --help (%r, %r)" % (rc, err[-200:]))

# A packed program runs through the same start: --help names it, --report still reads its schematic.
packed = os.path.join(top, "packed-song")
rc, out, err, made = run([QVTOOL, "pack", "--runtime", QUORVANE, "--out", packed, schematic])
check(rc == 0 and os.path.exists(packed), "pack onto the program (%r, %r)" % (rc, err[-200:]))
rc, out, err, made = run([packed, "--help"])
check(rc == 0 and out.startswith("usage: packed-song [--edit"), "the packed program's --help (%r, %r)" % (rc, out[:80]))
rc, out, err, made = run([packed, "--report"])
check(rc == 0 and "usage:" not in out + err and out.strip(), "the packed program's --report (%r, %r)" % (rc, err[-200:]))

# ---- qvtool's list of commands.
rc, out, err, made = run([QVTOOL, "help"])
commands = [line.split()[0] for line in out.splitlines() if line.startswith("  ") and not line.startswith("   ")]
check(rc == 0 and len(commands) >= 31, "qvtool help: exit 0, the commands on stdout (%d)" % len(commands))
for cmd in ("play", "render", "sfz", "pack", "drawscenes", "parsepath", "dump", "midi-run", "asm", "listing", "runasm",
            "midi-devices", "version", "eval", "edit", "panel", "view", "export"):
    check(cmd in commands, "qvtool help lists %s" % cmd)
for args in ([], ["--help"], ["-h"]):
    rc2, out2, err2, _ = run([QVTOOL] + args)
    check(rc2 == 0 and out2 == out, "qvtool %s: exit 0, the same list on stdout" % " ".join(args))
for args in (["version"], ["--version"]):
    rc, out, err, made = run([QVTOOL] + args)
    check(rc == 0 and out.startswith("Quorvane ") and not made, "qvtool %s: the version (%r, %r)" % (args[0], rc, out))
rc, out, err, made = run([QVTOOL, "help", "play"])
check(rc == 0 and out.startswith("usage: qvtool play SCHEMATIC"), "qvtool help play: its usage (%r)" % out[:80])
for args in (["no-such-command"], ["help", "no-such-command"], ["--bogus"]):
    rc, out, err, made = run([QVTOOL] + args)
    check(rc == 2 and out == "" and "usage: qvtool COMMAND" in err, "qvtool %s: exit 2, the list on stderr (%r)" % (args, rc))

# ---- Every command: --help and -h make nothing and exit 0; an unknown option exits 2.
for cmd in commands:
    for flag in ("--help", "-h"):
        rc, out, err, made = run([QVTOOL, cmd, flag])
        check(rc == 0 and out.startswith("usage: qvtool %s" % cmd) and err == "" and not made,
              "qvtool %s %s: exit 0, usage on stdout, nothing made (%r, %r, %r, %r)" % (cmd, flag, rc, out[:60], err[:200], made))
    rc, out, err, made = run([QVTOOL, cmd, "--no-such-option", "x"])
    check(rc == 2 and "--no-such-option" in err and "usage: qvtool %s" % cmd in err and out == "" and not made,
          "qvtool %s --no-such-option: exit 2, usage on stderr (%r, %r)" % (cmd, rc, err[:200]))

# ---- Wrong calls: (arguments, text the message must hold), each exit 2 with the usage, nothing made.
S = schematic
WRONG = [
    (["play", S, "--seconds", "abc"], "abc"),
    (["play", S, "--seconds", "1x"], "1x"),
    (["play", S, "--seconds", ""], "--seconds"),
    (["play", S, "--seconds", "1e400"], "1e400"),
    (["play", S, "--seconds", "-1"], "-1"),
    (["play", S, "--jack"], "--jack needs a value"),
    (["play", S, "--jack", "2.5"], "2.5"),
    (["play", S, "--alsa", "99999999999999999999"], "99999999999999999999"),
    (["play", S, S], "too many"),
    (["play"], "missing"),
    (["midi-run", S, "--seconds", "abc"], "abc"),
    (["midi-run", S, "--trigger", "A:1y"], "A:1y"),
    (["play", S, "--trigger", "A:x"], "A:x"),
    (["render", S, "--seconds", "1", "--rate", "1x", "--out", "o.wav"], "1x"),
    (["render", S, "--seconds", "1", "--block", "", "--out", "o.wav"], "--block"),
    (["render", S, "--seconds", "1"], "--out"),
    (["runasm", "--samples", "abc"], "abc"),
    (["rundsp", "--samples", "5k"], "5k"),
    (["rundsp", "--set", "x=1,abc"], "abc"),
    (["vst-info", "x", "--block", "abc"], "abc"),
    (["vst-info", "x", "--rate", "nan"], "nan"),
    (["eval", S, "--tick", "abc"], "abc"),
    (["eval", S, "--http-port", "70000"], "70000"),
    (["dump", "--version", "abc", S], "abc"),
    (["code", S, "0", "--version", "1x"], "1x"),
    (["presets", S, "--program", "abc"], "abc"),
    (["fft", "mag", "--dir", "abc"], "abc"),
    (["catalogue", "--sheet", "out.png", "abc", "5"], "abc"),
    (["catalogue", "--sheet", "out.png", "1", "5", "9x"], "9x"),
    (["panel", S, "--out", "p.png", "--size", "5x5junk"], "5x5junk"),
    (["panel", S, "--out", "p.png", "--zoom", "abc"], "abc"),
    (["view", S, "--out", "v.png", "--zoom", "abc"], "abc"),
    (["export", S, "--module", "0", "--folder", "out", "--setting", "Last Exe Version=abc"], "abc"),
    (["pack", "--runtime", QUORVANE, "--out", "p"], "missing"),
    (["sfz"], "missing"),
    (["sfz", "a.sfz", "b.sfz"], "too many"),
    (["drawscenes"], "missing"),
    (["parsepath", "a", "b"], "too many"),
    (["settings"], "--json"),
    (["version", "extra"], "no plain argument"),
]
for args, said in WRONG:
    rc, out, err, made = run([QVTOOL] + args)
    check(rc == 2 and said in err and "usage: qvtool %s" % args[0] in err and not made,
          "qvtool %s: exit 2 naming %r, usage on stderr, nothing made (%r, %r, %r)" % (args, said, rc, err[:300], made))

# ---- Failures of the work: exit 1 with a message naming what failed.
FAILED = [
    (["play", S, "--seconds", "0", "--jack", "5"], "no ASIO Out option 5"),
    (["play", S, "--seconds", "0", "--alsa", "3"], "no Direct Sound Out option 3"),
    (["play", S, "--seconds", "0", "--trigger", "Nobody:0"], "no component captioned Nobody"),
    (["pack", "--runtime", "/missing/quorvane", "--out", "p", S], "/missing/quorvane"),
    (["pack", "--runtime", files, "--out", "p", S], files),
    (["sfz", os.path.join(files, "missing.sfz")], os.path.join(files, "missing.sfz")),
    (["sfz", folder_sfz], folder_sfz),
    (["sfz", fifo], fifo),
]
for args, said in FAILED:
    rc, out, err, made = run([QVTOOL] + args)
    check(rc == 1 and said in err and not made, "qvtool %s: exit 1 naming %r, nothing made (%r, %r, %r)" % (args, said, rc, err[-300:], made))

shutil.rmtree(top, ignore_errors=True)
print("usage:", "FAILED" if failures else "ok", flush=True)
sys.exit(1 if failures else 0)
