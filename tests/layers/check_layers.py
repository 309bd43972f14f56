#!/usr/bin/env python3
"""Checks that the libraries under src/ depend one way.

The order is the QV_LAYERS list in src/CMakeLists.txt: a library may include headers of, and
name in its CMake DEPS, only libraries on lower lines. Names on one line are siblings;
"components/*" stands for every component family, and families never use one another.

Usage: check_layers.py REPO_ROOT   (exit 0 when clean, 1 with one line per violation)
"""
import os
import re
import sys

SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c", ".S")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ADD_LIBRARY = re.compile(r'qv_add_library\(\s*([A-Za-z0-9_]+)(.*?)\)', re.S)


def read_layers(root):
    text = open(os.path.join(root, "src", "CMakeLists.txt"), encoding="utf-8").read()
    m = re.search(r'set\(QV_LAYERS(.*?)\)', text, re.S)
    if not m:
        raise SystemExit("check_layers: no QV_LAYERS list in src/CMakeLists.txt")
    lines = re.findall(r'"([^"]*)"', m.group(1))
    rank = {}
    for level, line in enumerate(lines):
        for name in line.split():
            rank[name] = level
    return rank


def library_of(rel):
    """The library a path under src/ belongs to: its top directory, or components/<family>."""
    parts = rel.split("/")
    if parts[0] == "components":
        return "components/" + parts[1] if len(parts) > 2 else None
    return parts[0] if len(parts) > 1 else None


def layer_of(lib, rank):
    if lib is None:
        return None
    if lib.startswith("components/"):
        return rank.get("components/*")
    return rank.get(lib)


def uses_allowed(me, target, rank):
    """None when `me` may use `target`, else the reason."""
    if target == me:
        return None
    rt = layer_of(target, rank)
    rm = layer_of(me, rank)
    if rt is None:
        return "%s is not in the layer list" % target
    if rt > rm:
        return "%s lies above %s" % (target, me)
    if rt == rm:
        return "%s and %s are siblings" % (target, me)
    return None


def check(root):
    rank = read_layers(root)
    src = os.path.join(root, "src")
    problems = []
    libnames = {}  # qv_<name> -> library directory
    cmake_files = []
    for dirpath, _, files in os.walk(src):
        for f in sorted(files):
            path = os.path.join(dirpath, f)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            if f == "CMakeLists.txt":
                cmake_files.append((path, rel))
                continue
            if not f.endswith(SOURCE_ENDINGS):
                continue
            me = library_of(rel)
            if me is None:
                continue
            if layer_of(me, rank) is None:
                problems.append("src/%s: library %s is not in the layer list" % (rel, me))
                continue
            with open(path, encoding="utf-8", errors="replace") as fh:
                for n, line in enumerate(fh, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    inc = m.group(1)
                    if "/" not in inc:
                        continue  # a header beside the file
                    if inc.startswith("."):
                        inc = os.path.normpath(os.path.join(os.path.dirname(rel), inc)).replace(os.sep, "/")
                    target = library_of(inc)
                    if target is None or not os.path.isdir(os.path.join(src, inc.split("/")[0])):
                        continue  # not a header of ours
                    why = uses_allowed(me, target, rank)
                    if why:
                        problems.append("src/%s:%d: includes %s (%s)" % (rel, n, m.group(1), why))
    # Library names, then the DEPS each library's CMake names.
    declared = []
    for path, rel in cmake_files:
        text = open(path, encoding="utf-8").read()
        me = library_of(rel)
        for m in ADD_LIBRARY.finditer(text):
            libnames["qv_" + m.group(1)] = me
            declared.append((rel, me, m.group(2)))
    for rel, me, args in declared:
        deps = re.search(r'\bDEPS\b(.*?)(?:\bPRIVATE_DEPS\b|\bEXCLUDE\b|$)', args, re.S)
        if not deps or me is None:
            continue
        for name in re.findall(r'\bqv_[A-Za-z0-9_]+', deps.group(1)):
            target = libnames.get(name)
            if target is None:
                continue
            why = uses_allowed(me, target, rank)
            if why:
                problems.append("src/%s: names %s (%s)" % (rel, name, why))
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.getcwd()
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print("%d layer violation(s)" % len(problems))
        return 1
    print("layers: clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
