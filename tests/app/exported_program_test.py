"""The packed program in the exported-program mode: file components resolve against the
program's own folder, whatever the working directory.

Usage: exported_program_test.py PROGRAM WORKDIR
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules"))
import schematic_writer as sw  # noqa: E402

PROGRAM, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
home = os.path.join(WORK, "installed here")
elsewhere = os.path.join(WORK, "elsewhere")
os.makedirs(home)
os.makedirs(elsewhere)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


root = sw.Module(x=10, y=10, caption="Folder", children=[sw.Module(x=4, y=4, caption="Inner")])
stream = sw.schematic(root, hdr=sw.header(width=100, height=50, linkdepth=1))
packed = os.path.join(home, "app")
with open(PROGRAM, "rb") as f:
    program = f.read()
with open(packed, "wb") as f:
    f.write(sw.append_package(program, [("s.zte", stream)]))
os.chmod(packed, 0o755)

for cwd in (elsewhere, "/"):
    r = subprocess.run([packed, "--report"], cwd=cwd, capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, "the program runs from %s: %s" % (cwd, r.stderr))
    folders = [line[len("file folder: "):] for line in r.stdout.splitlines() if line.startswith("file folder: ")]
    check(folders == [os.path.realpath(home)], "file folder from %s: %r\n%s" % (cwd, folders, r.stdout))
    check("Inner" in r.stdout, "the module tree is loaded into the engine")

if failures:
    sys.exit(1)
print("ok")
