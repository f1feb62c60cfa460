"""What the end-to-end tests share: checks gathered by group, a line for
every failed check, and one summary line and exit status at the end."""

RESULTS = {}


def check(group, condition, what):
    """Records the check under its group; prints what failed. Returns the
    condition, so that a test can stop a group that cannot go on."""
    RESULTS.setdefault(group, True)
    if not condition:
        RESULTS[group] = False
        print("FAIL: %s: %s" % (group, what))
    return condition


def summary():
    """Prints how many groups passed and failed; the exit status to end with."""
    failed = [g for g, ok in RESULTS.items() if not ok]
    print("%d passed, %d failed" % (len(RESULTS) - len(failed), len(failed)))
    return 1 if failed else 0
