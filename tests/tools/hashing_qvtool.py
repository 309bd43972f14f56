#!/usr/bin/python3
"""Stands in for qvtool: runs the real tool (QV_REAL_QVTOOL) with the same arguments and, for
the commands that write pictures or sound (render, panel, view), appends one JSON line to
QV_HASH_LOG: the command, its arguments with input files replaced by the hashes of their
contents and output files by "OUT", and the hashes of the files written (a WAV file's without
the time stamp its PEAK chunk carries)."""
import hashlib
import json
import os
import subprocess
import sys

OUTPUT_OPTIONS = {"--out", "--window", "--navigator", "--save"}
HASHED_COMMANDS = {"render", "panel", "view"}


def digest(path):
    """SHA-256 of the file; of a RIFF WAVE file with the time stamp of its PEAK chunk left out."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if data[:4] == b"RIFF" and data[8:12] == b"WAVE":
        pos = 12
        while pos + 8 <= len(data):
            size = int.from_bytes(data[pos + 4:pos + 8], "little")
            if data[pos:pos + 4] == b"PEAK" and size >= 8:
                data[pos + 12:pos + 16] = b"\0\0\0\0"
            pos += 8 + size + (size & 1)
    return hashlib.sha256(bytes(data)).hexdigest()


def main():
    real = os.environ["QV_REAL_QVTOOL"]
    args = sys.argv[1:]
    key, outputs = [], []
    if args and args[0] in HASHED_COMMANDS:
        i = 0
        while i < len(args):
            a = args[i]
            if a in OUTPUT_OPTIONS and i + 1 < len(args):
                key += [a, "OUT"]
                outputs.append((a, args[i + 1]))
                i += 2
                continue
            if os.path.isfile(a):
                key.append("file:" + digest(a))
            elif os.sep in a and not a.startswith("-"):
                key.append("path:" + os.path.basename(a))
            else:
                key.append(a)
            i += 1
    before = {p_: os.stat(p_).st_mtime_ns if os.path.exists(p_) else None for _, p_ in outputs}
    p = subprocess.run([real, *args])
    log = os.environ.get("QV_HASH_LOG")
    if log and outputs:
        written = {opt: digest(p_) for opt, p_ in outputs
                   if os.path.isfile(p_) and os.stat(p_).st_mtime_ns != before[p_]}
        with open(log, "a") as f:
            f.write(json.dumps({"key": key, "rc": p.returncode, "written": written}) + "\n")
    sys.exit(p.returncode)


if __name__ == "__main__":
    main()
