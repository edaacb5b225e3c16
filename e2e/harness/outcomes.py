"""Outcomes of a suite's tests: each suite keeps a list of (name, outcome), None for a pass, a
Skip, or the failure's text, and ends with one line "N passed, N failed"."""

import time
import traceback


class Failure(Exception):
    pass


class Skip(Exception):
    """A test that cannot run here; the reason says why. Counted apart from passes and failures."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(predicate, timeout, what, shows=None):
    """Polls until predicate() holds; `shows` says what was there instead when it never does."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise Failure(f"timed out waiting for {what}" + (f" (it shows {shows()!r})" if shows else ""))



def failure_detail(error):
    return str(error) if isinstance(error, Failure) else traceback.format_exc()


def record_failure(results, name, detail):
    results.append((name, detail))
    print(f"FAIL {name}: {detail}", flush=True)


def run_test(results, test, *args):
    """Runs one test, prints and records its outcome; answers False when it failed."""
    t0 = time.monotonic()
    try:
        test(*args)
    except Skip as reason:
        results.append((test.__name__, reason))
        print(f"SKIP {test.__name__}: {reason}", flush=True)
        return True
    except Exception as error:
        record_failure(results, test.__name__, failure_detail(error))
        return False
    results.append((test.__name__, None))
    print(f"PASS {test.__name__} ({(time.monotonic() - t0) * 1000:.0f} ms)", flush=True)
    return True


def any_failed(results):
    return any(outcome is not None and not isinstance(outcome, Skip) for _, outcome in results)


def report(results):
    """Prints the final count; answers the exit status (a run that passed nothing failed too)."""
    passed = sum(1 for _, outcome in results if outcome is None)
    skipped = sum(1 for _, outcome in results if isinstance(outcome, Skip))
    failed = len(results) - passed - skipped
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""), flush=True)
    return 0 if failed == 0 and passed > 0 else 1
