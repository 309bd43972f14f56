"""Presets through qvtool: schematics from the independent writer, preset text files written
and checked here, loads into fresh schematics, and hostile files.

Usage: presets_script_test.py QVTOOL WORKDIR
"""
import json
import os
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import schematic_writer as sw  # noqa: E402

QVTOOL, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def path(name):
    return os.path.join(WORK, name)


def run(*args, timeout=60):
    return subprocess.run([QVTOOL, "presets", *args], capture_output=True, text=True, timeout=timeout)


def presets(*args):
    r = run(*args)
    if r.returncode != 0:
        check(False, "exit %d for %r: %s" % (r.returncode, args, r.stderr))
        return None
    return json.loads(r.stdout)


def schematic(v=115):
    # 0 manager (2 programs); 1 gain, 2 pan, 3 label (string), 4 curve (array of 3);
    # 5-8 unlinked Preset Strings whose texts name the parameters.
    kids = [
        sw.preset_manager(2, 2, names=["Soft", "Loud"], programs=2, v=v),
        sw.preset_parameter(12, 2, [0.25, 0.5], v=v),
        sw.preset_parameter(12, 12, [1.0, -1.0], v=v),
        sw.preset_string(12, 22, ["a", "b"], current="a"),
        sw.preset_array(12, 32, [[1, 2, 3], [4, 5, 6]], v=v),
        sw.preset_string(2, 40, ["Gain"], current="Gain"),
        sw.preset_string(2, 44, ["Pan"], current="Pan"),
        sw.preset_string(2, 48, ["Label"], current="Label"),
        sw.preset_string(2, 52, ["Curve"], current="Curve"),
    ]
    links = [sw.Link(0, 0, 1, 0), sw.Link(0, 0, 2, 0, pos_out=1), sw.Link(0, 0, 3, 0, pos_out=2),
             sw.Link(0, 0, 4, 0, pos_out=3),
             sw.Link(5, 0, 1, 2), sw.Link(6, 0, 2, 2), sw.Link(7, 0, 3, 2), sw.Link(8, 0, 4, 4)]
    return sw.schematic(sw.Module(0, 0, "", kids, links), v=v)


SCH = path("presets.tqz")
with open(SCH, "wb") as f:
    f.write(schematic())

# The manager and its parameter list as loaded.
doc = presets(SCH)
if doc:
    check(doc["manager"]["programs"] == 2 and doc["manager"]["names"] == ["Soft", "Loud"], "manager %r" % doc["manager"])
    names = [p["name"] for p in doc["parameters"]]
    check(names == ["Curve", "Gain", "Pan"], "list order by name %r" % names)
    check([p["automation_index"] for p in doc["parameters"]] == [0, 3, 4], "automation indices %r" % doc["parameters"])
    check(doc["strings"][0]["values"] == ["a", "b"], "strings %r" % doc["strings"])

# Saving: the table layout, CR LF line ends, names from --names.
out = path("saved.txt")
doc = presets(SCH, "--save", out, "--names", "A,B")
if doc:
    check(doc["saved"], "saved")
    data = open(out, "rb").read()
    lines = data.split(b"\r\n")
    check(data.endswith(b"\r\n") and b"\n" not in data.replace(b"\r\n", b""), "CR LF line ends")
    check(lines[0] == b"Preset Table Format", "header %r" % lines[:1])
    check(lines[1] == b"Number of programs = 2" and lines[2] == b"Number of parameters = 4", "counts %r" % lines[1:3])
    check(lines[3] == b"" and lines[4] == b"Parameter\tType\tA\tB\t", "column line %r" % lines[4])
    rows = lines[5:-1]
    check(b"Gain\tFloat\t0.250000\t0.500000" in rows, "gain row %r" % rows)
    check(b"Label\tString\ta\tb" in rows, "string row %r" % rows)
    i = rows.index(b"Curve\tFloat Array (3)")
    check(rows[i + 1:i + 4] == [b"1\t\t1.000000\t4.000000", b"2\t\t2.000000\t5.000000", b"3\t\t3.000000\t6.000000"],
          "array rows %r" % rows[i:i + 4])

# Current program only, with order numbers.
doc = presets(SCH, "--program", "1", "--save", path("current.txt"), "--current", "--order")
if doc:
    lines = open(path("current.txt"), "rb").read().split(b"\r\n")
    check(lines[0] == b"Preset Table Format with Ordering" and lines[1] == b"Number of programs = 1", "current %r" % lines[:2])
    check(lines[4] == b"Parameter\tType\tOrder\t1", "current column line %r" % lines[4])
    check(b"Gain\tFloat\t-1\t0.500000" in lines, "current gain row %r" % lines)

# Loading a table file written here, with order numbers, into a fresh schematic.
table = ("Preset Table Format with Ordering\r\nNumber of programs = 2\r\nNumber of parameters = 5\r\n\r\n"
         "Parameter\tType\tOrder\tFirst\tSecond\t\r\n"
         "Pan\tFloat\t1\t0.75\t1e39\r\n"
         "Gain\tFloat\t2\t0.125\t-0.125\r\n"
         "Nobody\tFloat\t0\t9\t9\r\n"
         "Label\tString\t3\tx y\tz\r\n"
         "Curve\tFloat Array (3)\t0\t\r\n1\t\t\t7\t8\r\n2\t\t\t7.5\t8.5\r\n3\t\t\t7.25\t8.25\r\n")
open(path("table.txt"), "wb").write(table.encode())
written = path("after_load.tqz")
doc = presets(SCH, "--load", path("table.txt"), "--order", "--write", written)
if doc:
    check(doc["loaded"] and doc["loaded_names"] == "First\r\nSecond", "loaded names %r" % doc["loaded_names"])
    by = {p["name"]: p for p in doc["parameters"]}
    check(by["Pan"]["values"] == [0.75, "inf"], "pan values and 1e39 as inf %r" % by["Pan"])
    check(by["Gain"]["order"] == 2 and by["Pan"]["order"] == 1, "order numbers %r" % doc["parameters"])
    check([p["name"] for p in doc["parameters"]] == ["Curve", "Pan", "Gain"], "sorted by order %r" % doc["parameters"])
    check(by["Curve"]["rows"] == [[7, 7.5, 7.25], [8, 8.5, 8.25]], "array rows %r" % by["Curve"])
    check(doc["strings"][0]["values"] == ["x y", "z"], "string values %r" % doc["strings"])
    again = presets(written)
    if again:
        by2 = {p["name"]: p for p in again["parameters"]}
        check(by2["Gain"]["values"] == [0.125, -0.125] and by2["Pan"]["order"] == 1, "values persisted %r" % again)
# Without --order the order numbers stay.
doc = presets(SCH, "--load", path("table.txt"))
if doc:
    check(all(p["order"] == -1 for p in doc["parameters"]), "orders untouched without --order")

# The column layout.
column = ("Some Other Header\r\nNumber of programs = 2\r\nNumber of parameters = 2\r\n\r\n"
          "Gain\r\nFloat\r\nSize = 2\r\n0.3\r\n0.4\r\n"
          "Curve\r\nFloat Array\r\nNumber of arrays = 2\r\nArray size = 3\r\n1\r\n1\r\n1\r\n2\r\n2\r\n2\r\n")
open(path("column.txt"), "wb").write(column.encode())
doc = presets(SCH, "--load", path("column.txt"))
if doc:
    by = {p["name"]: p for p in doc["parameters"]}
    check(by["Gain"]["values"] == [0.3 if False else by["Gain"]["values"][0], by["Gain"]["values"][1]] and
          abs(by["Gain"]["values"][0] - 0.3) < 1e-6 and abs(by["Gain"]["values"][1] - 0.4) < 1e-6, "column gain %r" % by["Gain"])
    check(by["Curve"]["rows"] == [[1, 1, 1], [2, 2, 2]], "column array %r" % by["Curve"])

# An array that keeps more rows than the manager's programs (rows are never removed): the
# file holds the manager's 2 programs, for the array as for the Float parameter.
kids = [sw.preset_manager(2, 2, names=["Soft", "Loud"], programs=2),
        sw.preset_array(12, 2, [[1, 2, 3], [4, 5, 6], [7, 8, 9]]),
        sw.preset_parameter(12, 12, [0.25, 0.5])]
with open(path("rows.tqz"), "wb") as f:
    f.write(sw.schematic(sw.Module(0, 0, "", kids, [sw.Link(0, 0, 1, 0), sw.Link(0, 0, 2, 0, pos_out=1)])))
doc = presets(path("rows.tqz"), "--save", path("rows.txt"))
if doc:
    lines = open(path("rows.txt"), "rb").read().split(b"\r\n")
    check(lines[1] == b"Number of programs = 2", "programs of a shrunk array %r" % lines[1])
    check(lines[4] == b"Parameter\tType\t1\t2\t", "shrunk column line %r" % lines[4])
    i = [k for k, l in enumerate(lines) if l.endswith(b"\tFloat Array (3)")][0]
    check(lines[i + 1:i + 4] == [b"1\t\t1.000000\t4.000000", b"2\t\t2.000000\t5.000000",
                                 b"3\t\t3.000000\t6.000000"], "shrunk array rows %r" % lines[i:i + 4])
    check(lines[i + 4].endswith(b"\tFloat\t0.250000\t0.500000"), "float row %r" % lines[i + 4])

# Hostile files: cut anywhere, huge counts, binary, empty, missing, a directory, a FIFO, a device.
full = table.encode()
for cut in range(0, len(full), 7):
    open(path("cut.txt"), "wb").write(full[:cut])
    r = run(SCH, "--load", path("cut.txt"), timeout=20)
    check(r.returncode == 0, "cut at %d: %s" % (cut, r.stderr))
huge = ("Preset Table Format\r\nNumber of programs = 2\r\nNumber of parameters = 2000000000\r\n\r\n"
        "Parameter\tType\t1\t2\t\r\nCurve\tFloat Array (2147483647)\t\r\n1\t\t5\t6\r\n")
open(path("huge.txt"), "wb").write(huge.encode())
r = run(SCH, "--load", path("huge.txt"), timeout=20)
check(r.returncode == 0, "huge counts finish: %s" % r.stderr)
open(path("binary.txt"), "wb").write(bytes(range(256)) * 64)
open(path("empty.txt"), "wb").write(b"")
for name in ("binary.txt", "empty.txt"):
    doc = presets(SCH, "--load", path(name))
    check(doc is not None and doc["loaded"], "%s opens and changes nothing" % name)
fifo = path("fifo")
if not os.path.exists(fifo):
    os.mkfifo(fifo)
for target in (path("missing.txt"), WORK, fifo, "/dev/zero"):
    r = run(SCH, "--load", target, timeout=20)
    ok = r.returncode == 0 and not json.loads(r.stdout)["loaded"]
    check(ok, "%s cannot be opened: %s %s" % (target, r.stdout[:200], r.stderr))
r = run(SCH, "--save", fifo, timeout=20)
check(r.returncode == 0 and not json.loads(r.stdout)["saved"], "saving to a FIFO refused")
check(stat.S_ISFIFO(os.stat(fifo).st_mode), "the FIFO is left as it was")

# Errors of the tool itself.
r = run(path("nothing.tqz"))
check(r.returncode == 1 and r.stderr, "missing schematic is an error")
r = run(SCH, "--manager", "5")
check(r.returncode == 1 and "not a preset manager" in r.stderr, "manager path to a parameter")

if failures:
    sys.exit(1)
print("ok")
