"""Measures that a machine busy with other work can spoil whatever the program does (a thread
that had not run yet, a tick that came late): a spoiled try is made again, up to a bound, and
only a try whose precondition held counts. What a test guards is checked on every try that
counts, and on the last one whatever came, so a fault still fails the test.

QV_TEST_SPOIL_TRIES=N counts the first N tries as spoiled even when they held, to show the road
a spoiled try takes (N at the bound or more shows the message of a machine that never let the
precondition hold)."""
import os

FORCED = int(os.environ.get("QV_TEST_SPOIL_TRIES") or 0)


def retry_spoiled(what, attempt, tries=3):
    """Runs attempt(last) for each try until one is not spoiled; attempt answers (spoiled, fails):
    why the try is spoiled (empty when its precondition held) and the failures it found. A
    spoiled try's failures are dropped unless it is the last. Answers the failures to record."""
    for n in range(tries):
        last = n + 1 == tries
        spoiled, fails = attempt(last)
        if not spoiled and n < FORCED:
            spoiled = "counted as spoiled by QV_TEST_SPOIL_TRIES"
        if not spoiled:
            return fails
        print("%s: try %d of %d spoiled: %s" % (what, n + 1, tries, spoiled), flush=True)
        if last:
            return fails + ["%s: none of the %d tries came through (the last: %s)" % (what, tries, spoiled)]
    return []
