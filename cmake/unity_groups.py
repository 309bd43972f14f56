#!/usr/bin/python3
"""Sorts the C++ sources of one target into unity batches (cmake/Quorvane.cmake).

usage: unity_groups.py BATCH_SIZE FILE...
prints "FILE;GROUP;FILE;GROUP..." for cmake: the files that share a group are compiled as
one translation unit; a file that is named by no group is compiled on its own.

Two files go into one batch only when neither uses a name that the other keeps to itself
(a static function or variable, anything in an anonymous namespace, a macro, a type defined in
the .cpp file): in one translation unit such a name would clash, or a call could find the
other file's overload. Universal Ctags lists those names; without it nothing is batched.
Files that include X11 headers (their macros break later Qt headers) or other sources stay
alone; files that include Qt headers count Qt's keyword macros (emit, slots, ...) as their
own names.
"""
import re
import shutil
import subprocess
import sys

TYPE_KINDS = {"struct", "class", "union", "enum", "typedef", "alias"}
LOCAL_KINDS = TYPE_KINDS | {"function", "variable", "enumerator", "macro", "prototype"}
QT_MACROS = {"emit", "signals", "slots", "foreach", "forever", "Q_EMIT", "Q_SIGNALS", "Q_SLOTS"}
IDENT = re.compile(r"[A-Za-z_]\w*")


def own_names(ctags_out):
    """{file: set of names a file keeps to itself}."""
    names = {}
    for line in ctags_out.splitlines():
        cols = line.split("\t")
        if len(cols) < 4 or cols[0].startswith("__anon"):
            continue
        name, path = cols[0], cols[1]
        fields = {}
        for c in cols[3:]:
            if ":" in c:
                k, v = c.split(":", 1)
                fields[k] = v
        kind = fields.get("kind", cols[3] if ":" not in cols[3] else "")
        if kind not in LOCAL_KINDS:
            continue
        # A macro invocation at file level (TEST_F(...) {...}) reads like a function.
        if kind in ("function", "prototype") and re.fullmatch(r"[A-Z0-9_]+", name):
            continue
        scope = fields.get("scope", "")
        scope_kind = scope.split(":", 1)[0] if scope else ""
        # Names at file or namespace level only (members and locals do not leak).
        if scope and scope_kind not in ("namespace", "enum"):
            continue
        anonymous = "__anon" in scope
        static = "file" in fields
        if kind == "macro" or anonymous or static or kind in TYPE_KINDS or scope_kind == "enum":
            names.setdefault(path, set()).add(name)
    return names


def main():
    size = int(sys.argv[1])
    files = [f for f in sys.argv[2:] if f.endswith(".cpp")]
    ctags = shutil.which("ctags-universal") or shutil.which("ctags")
    if size < 2 or len(files) < 2 or not ctags:
        return
    run = subprocess.run([ctags, "-f", "-", "--fields=+KZsf", "--language-force=C++",
                          "--kinds-C++=+p"] + files,
                         capture_output=True, text=True, check=False)
    if run.returncode != 0 or not run.stdout:
        return  # not Universal Ctags: its options are unknown here
    local = own_names(run.stdout)
    tokens = {}
    alone = set()
    for f in files:
        with open(f, encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        tokens[f] = set(IDENT.findall(text))
        # X11's macros break later Qt headers; an included source brings names the scan
        # does not see.
        if re.search(r"#\s*include\s*(<X11/|\"[^\"]*\.(cpp|cc|c)\")", text):
            alone.add(f)
        # Qt's headers define these words as macros for every file after them.
        if re.search(r"#\s*include\s*<Q", text):
            local.setdefault(f, set()).update(QT_MACROS)

    def clash(a, b):
        return bool(local.get(a, set()) & tokens[b]) or bool(local.get(b, set()) & tokens[a])

    groups = []
    for f in files:
        if f in alone:
            continue
        for g in groups:
            if len(g) < size and not any(clash(f, o) for o in g):
                g.append(f)
                break
        else:
            groups.append([f])
    pairs = []
    for i, g in enumerate(groups):
        if len(g) < 2:
            continue
        for f in g:
            pairs += [f, "u%d" % i]
    print(";".join(pairs), end="")


if __name__ == "__main__":
    main()
