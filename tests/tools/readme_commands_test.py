"""The README as a new user meets it: its first commands are ./run.sh and ./test.sh; the quick
commands of its ```sh blocks (qvtool on the demo's files, --help, --report, ctest -N) run as
written from a checkout whose build folder is `build` and exit 0; every script or program a
command starts exists; every benchmark the README and docs/ name is a target in bench/; every
repository path and every link they name exists.

Commands that open the window, play sound, build or run the suite are not run here (the window
and sound need a display and a device, the builds take minutes): they are printed as skipped.
Arguments: SOURCE_DIR BINARY_DIR."""
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

source, binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


readme = read(os.path.join(source, "README.md"))
docs = {p: read(p) for p in sorted(glob.glob(os.path.join(source, "docs", "*.md")))}


def sh_commands(text):
    """Command lines of the ```sh blocks, in order: continuation lines joined, comments and
    blank lines dropped."""
    out = []
    for block in re.findall(r"^```sh\n(.*?)^```", text, re.M | re.S):
        pending = ""
        for line in block.split("\n"):
            if line.rstrip().endswith("\\"):
                pending += line.rstrip()[:-1] + " "
                continue
            line = pending + line
            pending = ""
            words = shlex.split(line, comments=True)
            if words:
                out.append((line.split(" #")[0].strip(), words))
    return out


commands = sh_commands(readme)
check(len(commands) >= 2, "the README gives commands in ```sh blocks")
check([c for c, _ in commands[:2]] == ["./run.sh", "./test.sh"],
      "the README's first commands are ./run.sh and ./test.sh: %r" % [c for c, _ in commands[:2]])

# ---- which commands run here

QVTOOL = "build/tools/qvtool/qvtool"
PROGRAM = "build/src/app/quorvane"
# qvtool commands that open devices or windows of their own, or take long.
QVTOOL_NOT_HERE = {"play", "midi-run", "audio-devices", "midi-devices", "vst-info", "pellix"}
QUICK_SWITCHES = {"--help", "-h", "--version", "--report"}


def program_words(words):
    """The words after leading VAR=value assignments and a leading `cd DIR &&`."""
    i = 0
    while i < len(words) and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[i]):
        i += 1
    rest = words[i:]
    if len(rest) >= 3 and rest[0] == "cd" and rest[2] == "&&":
        rest = rest[3:]
    return rest


def quick(words):
    """Why the command is run here, or None."""
    w = program_words(words)
    if not w:
        return None
    if w[0] in (QVTOOL, "./" + QVTOOL):
        sub = w[1] if len(w) > 1 else ""
        if "--help" in w or sub == "help":
            return "usage"
        if sub not in QVTOOL_NOT_HERE and not any(a in ("--editor", "--paced") for a in w):
            return "qvtool"
        return None
    if w[0].startswith(PROGRAM) or w[0].startswith("./" + PROGRAM):
        return "switch" if QUICK_SWITCHES & set(w[1:]) else None
    if w[0] == "ctest" and "-N" in w:
        return "count"
    return None


# A checkout as the user has it: the source's entries beside `build`, the build folder this
# test runs from; what a command writes lands in this folder, not in the source.
work = tempfile.mkdtemp(prefix="readme-")
for name in os.listdir(source):
    if name not in ("build",) and not name.startswith("."):
        os.symlink(os.path.join(source, name), os.path.join(work, name))
os.symlink(binary, os.path.join(work, "build"))

env = dict(os.environ)
env.setdefault("QT_QPA_PLATFORM", "offscreen")
env.setdefault("QV_HEADLESS", "1")

ran, skipped = [], []
for line, words in commands:
    why = quick(words)
    w = program_words(words)
    # What the command starts exists: a path in the checkout, else a program on the PATH.
    if w:
        first = w[0]
        if "/" in first:
            if not first.startswith("build-") and not first.startswith("./build-"):
                check(os.path.exists(os.path.join(work, first)), "%s: %s does not exist" % (line, first))
        elif first not in ("cd", "sudo") and not line.startswith("cd "):
            check(shutil.which(first) is not None or first in ("cmake", "ctest", "jackd", "stress-ng"),
                  "%s: %s is not a program" % (line, first))
    if not why:
        skipped.append(line)
        continue
    p = subprocess.run(["bash", "-c", line], cwd=work, env=env, capture_output=True, text=True, timeout=300)
    ran.append(line)
    check(p.returncode == 0, "%s exits %d: %s" % (line, p.returncode, (p.stderr or p.stdout)[-400:]))
    if why == "usage":
        check(p.stdout.strip() != "" or p.stderr.strip() != "", "%s prints its usage" % line)
    if why == "count":
        check(re.search(r"Total Tests: [1-9]", p.stdout) is not None, "%s counts the tests: %s" % (line, p.stdout[-200:]))

print("ran %d commands:" % len(ran))
for c in ran:
    print("  " + c)
print("not run here (the window, sound, devices, builds and the suite):")
for c in skipped:
    print("  " + c)

# ---- benchmark names

targets = set()
for f in glob.glob(os.path.join(source, "bench", "*", "CMakeLists.txt")):
    targets |= set(re.findall(r"add_(?:executable|custom_target)\(\s*([A-Za-z0-9_]+)", read(f)))
check("bench_editor_edit" in targets, "bench targets are read from bench/*/CMakeLists.txt: %r" % sorted(targets))
for path, text in [(os.path.join(source, "README.md"), readme)] + list(docs.items()):
    named = set(re.findall(r"(?<![\w/.-])(bench_[a-z0-9_]*[a-z0-9]|[a-z0-9]+_bench)(?![\w.*])", text))
    for name in sorted(named - targets):
        check(False, "%s names the benchmark %s, which bench/ does not build" % (os.path.relpath(path, source), name))

# ---- paths and links

ROOTS = ("src", "tests", "tools", "bench", "fuzz", "cmake", "docs")


def named_paths(text):
    """Repository paths in code spans and code blocks (no placeholders)."""
    spans = re.findall(r"`([^`\n]+)`", text) + re.findall(r"^```[a-z]*\n(.*?)^```", text, re.M | re.S)
    found = set()
    for span in spans:
        for m in re.finditer(r"(?<![\w./$-])((?:\./)?(?:%s)/[\w./+-]*)" % "|".join(ROOTS), span):
            p = m.group(1).rstrip(".,;:")
            if p.startswith("./"):
                p = p[2:]
            found.add(p)
        for m in re.finditer(r"(?<![\w./$-])(?:\./)?(run\.sh|test\.sh)\b", span):
            found.add(m.group(1))
    return found


for path, text in [(os.path.join(source, "README.md"), readme)] + list(docs.items()):
    where = os.path.relpath(path, source)
    for p in sorted(named_paths(text)):
        check(os.path.exists(os.path.join(source, p)), "%s names %s, which does not exist" % (where, p))
    for link in re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", text):
        if re.match(r"^[a-z]+:", link):
            continue
        check(os.path.exists(os.path.join(os.path.dirname(path), link)), "%s links to %s, which does not exist" % (where, link))
# Program paths below build/ that the README names exist once the build has run.
for p in sorted(set(re.findall(r"(?<![\w./-])build/[\w./+-]+", readme))):
    p = p.rstrip(".,;:")
    if os.path.splitext(p)[1] in (".wav", ".png", ".dat"):
        continue  # files that commands write
    check(os.path.exists(os.path.join(work, p)), "README.md names %s, which the build does not make" % p)

shutil.rmtree(work, ignore_errors=True)
if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("ok")
