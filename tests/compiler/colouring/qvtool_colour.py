"""qvtool colour: one JSON object per text, spans in firing order, labels from the size pass,
line runs covering every character."""
import json
import subprocess
import sys

QVTOOL = sys.argv[1]


def colour(lang, text, *extra):
    r = subprocess.run([QVTOOL, "colour", lang, *extra], input=text, capture_output=True, timeout=120)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def main():
    text = b"loop1: jnz loop1;\r\njnz nowhere;"
    j = colour("asm", text)
    assert j["labels"] == [["loop1", 0]], j
    assert [11, 16, "0000FF"] in j["spans"], j
    assert [23, 30, "FF0000"] in j["spans"], j
    assert len(j["lines"]) == 2
    for runs, length in zip(j["lines"], [17, 12]):
        assert runs[0][0] == 0 and runs[-1][1] == length - 1, runs
        for a, b in zip(runs, runs[1:]):
            assert a[1] + 1 == b[0]
    j = colour("asm", text, "--no-labels")
    assert j["labels"] == [] and [11, 16, "FF0000"] in j["spans"], j
    j = colour("dsp", b"monoin a;")
    assert j["spans"] == [[0, 6, "FF00FF"], [7, 8, "0000FF"], [8, 9, "FF00FF"]], j
    j = colour("event", b"// x")
    assert j == {"spans": [], "labels": [], "lines": []}, j
    j = colour("test", b"test test")
    assert j["spans"] == [[0, 4, "FF00FF"], [5, 9, "FF00FF"]], j
    r = subprocess.run([QVTOOL, "colour", "cobol"], input=b"", capture_output=True, timeout=60)
    assert r.returncode == 2
    print("qvtool colour: ok")


main()
