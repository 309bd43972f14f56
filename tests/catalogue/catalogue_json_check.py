"""Runs `qvtool catalogue --json` and checks the shape and a few entries of the output."""
import json
import subprocess
import sys

out = subprocess.run([sys.argv[1], "catalogue", "--json"], check=True, capture_output=True).stdout
entries = json.loads(out)
ids = [e["id"] for e in entries]
assert len(entries) == 637, len(entries)
assert ids == sorted(ids)
assert not any(381 <= i <= 399 for i in ids)
assert 542 not in ids and 543 not in ids
keys = {"id", "name", "category", "tags", "form", "area", "inputs", "outputs", "class"}
for e in entries:
    assert set(e) == keys, e
    assert len(e["area"]) == 4
    for p in e["inputs"] + e["outputs"]:
        assert set(p) == {"type", "label", "help"} and 1 <= p["type"] <= 50, p
    if e["tags"]:
        assert e["category"] in ("", e["tags"][-1])
by_id = {e["id"]: e for e in entries}
m = by_id[13]
assert m["name"] == "M to P" and m["form"] == "standard box" and m["tags"] == ["rel", "low", "Audio"]
assert [p["type"] for p in m["outputs"]] == [5, 5, 5, 25]
assert m["inputs"] == [{"type": 4, "label": "MIDI", "help": ""}]
assert by_id[1]["area"] == [-1, -2, 9, 4]
assert by_id[6]["outputs"][0]["type"] == 4
print("catalogue json: %d entries" % len(entries))
