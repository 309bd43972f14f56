#!/usr/bin/env python3
"""The layer check fails on planted upward and sideways uses and passes on a clean tree."""
import os
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]

LAYERS = '''set(QV_LAYERS
  "platform"
  "catalogue compiler"
  "core"
  "modules"
  "components/*"
  "audio editor"
  "app")
'''

CLEAN = {
    "src/CMakeLists.txt": LAYERS,
    "src/platform/a.h": "#pragma once\n",
    "src/catalogue/b.cpp": '#include "platform/a.h"\n',
    "src/core/c.cpp": '#include "catalogue/b.h"\n#include "compiler/x.h"\n#include "c_local.h"\n#include <vector>\n',
    "src/compiler/x.h": "#pragma once\n",
    "src/modules/m.cpp": '#include "core/c.h"\n',
    "src/components/values/v.cpp": '#include "modules/m.h"\n#include "components/values/w.h"\n',
    "src/components/gui/g.cpp": '#include "modules/m.h"\n',
    "src/app/main.cpp": '#include "components/gui/g.h"\n#include "audio/a.h"\n',
    "src/core/CMakeLists.txt": "qv_add_library(core DEPS qv_platform qv_catalogue)\n",
    "src/modules/CMakeLists.txt": "qv_add_library(modules DEPS qv_core PRIVATE_DEPS z)\n",
    "src/catalogue/CMakeLists.txt": "qv_add_library(catalogue DEPS qv_platform)\n",
    "src/platform/CMakeLists.txt": "qv_add_library(platform FLAT DEPS dl)\n",
}

PLANTED = [
    ("core includes modules", "src/core/up.cpp", '#include "modules/m.h"\n', "src/core/up.cpp:1"),
    ("catalogue includes core", "src/catalogue/up.cpp", '\n#include "core/synth.h"\n', "src/catalogue/up.cpp:2"),
    ("sibling family", "src/components/gui/side.cpp", '#include "components/values/v.h"\n', "siblings"),
    ("compiler includes catalogue", "src/compiler/side.cpp", '#include "catalogue/b.h"\n', "siblings"),
    ("relative path upward", "src/core/rel.cpp", '#include "../modules/m.h"\n', "src/core/rel.cpp:1"),
    ("library outside the list", "src/newlib/n.cpp", '#include "core/c.h"\n', "not in the layer list"),
    ("CMake names a higher library", "src/catalogue/CMakeLists.txt",
     "qv_add_library(catalogue DEPS qv_platform qv_core)\n", "names qv_core"),
]


def make_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as fh:
            fh.write(text)


def run(root):
    p = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return p.returncode, p.stdout


failures = 0
with tempfile.TemporaryDirectory() as tmp:
    make_tree(tmp, CLEAN)
    code, out = run(tmp)
    if code != 0:
        print("clean tree reported:", out)
        failures += 1
for name, rel, text, expect in PLANTED:
    with tempfile.TemporaryDirectory() as tmp:
        files = dict(CLEAN)
        files[rel] = text
        make_tree(tmp, files)
        code, out = run(tmp)
        if code != 1 or expect not in out:
            print("planted case not caught: %s (exit %d)\n%s" % (name, code, out))
            failures += 1
print("%d passed, %d failed" % (len(PLANTED) + 1 - failures, failures))
sys.exit(1 if failures else 0)
