"""Editor keys at auto-repeat speed keep the program running, under Xvfb with real input
(XTest): 1,000 keys (F, Ctrl+Z, Ctrl+Y, Delete in cycles) at 25 a second into `quorvane --edit`
on a 14-component schematic whose Ticker 25 sends a datagram at each tick (key_run.py). The
Ticker keeps ticking through the keys, the program catches up soon after the last key and its
memory does not grow with the keys. The margins are generous (a loaded 2-core machine): the
goals (15 ticks a second, no gap over 0.5 s, caught up within 1 s, 10 MB) are the bench's
(bench/app/edit_keys.py).

usage: program_keyrate_test.py QUORVANE WORKDIR
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from key_run import KeyRun  # noqa: E402
from net_program import instrumented  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules"))
from spoiled_tries import retry_spoiled  # noqa: E402

QUORVANE, WORK = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


# The rate is the measure a machine busy with other work can spoil (a key's paint takes
# longer where the program gets less of a core): a try whose only shortfall is a second under
# the rate is made again on a fresh program, up to three times; keys that starve the main
# loop slow every try (tests/modules/spoiled_tries.py).
def keys_try(last):
    global failures
    kept, failures = failures, []
    run = KeyRun(QUORVANE, WORK)
    spoiled = ""
    try:
        check(run.ready(), "the window shows and the Ticker ticks")
        if failures:
            return "", failures
        r = run.run(1000, 25.0)
        per_s = r["ticks_per_s"]
        print("ticks a second:", per_s)
        print("longest gap %.3f s, caught up %s s after the last key, RSS growth %.1f MB, CPU %.1f s" % (
            r["max_gap"], r["caught_up"], r["rss_growth"] / 1e6, r["cpu"]))
        check(r["max_gap"] <= 2.0, "no stretch of %.2f s without a tick" % r["max_gap"])
        check(r["caught_up"] is not None and r["caught_up"] <= 5.0,
              "the program caught up soon after the last key (%s s)" % r["caught_up"])
        # A sanitizer build draws several times slower: its rate is not this program's.
        sanitized = instrumented(QUORVANE)
        # Under a sanitizer the resident set holds the shadow and quarantine (not measured).
        if not sanitized:
            check(r["rss_growth"] <= 30e6, "the memory does not grow with the keys: %.1f MB" % (r["rss_growth"] / 1e6))
        rate_held = bool(per_s) and (sanitized or min(per_s) >= 8)
        if not failures and not rate_held:
            spoiled = "%s ticks a second at the least" % (min(per_s) if per_s else None)
        check(rate_held or not last, "the Ticker keeps ticking through the keys: %r a second" % per_s)
        return spoiled, failures
    finally:
        failures = kept
        run.close()


failures += retry_spoiled("key rate", keys_try)
if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
