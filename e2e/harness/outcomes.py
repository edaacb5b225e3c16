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


# What the waits watch to tell a slow program from a stuck one (see watch.py): each source has
# mark(), which changes whenever something visibly moved, and state(), lines saying what is shown;
# and may have held_back(), the seconds so far that the program behind it stood ready to run but
# got no processor, which a wait does not count as quiet.
watching = []

# A wait gives up once its own bound passes with nothing moving; while things move it goes on,
# but never past this many seconds (or its own bound, when that is longer), so that a suite still
# ends well inside its time limit when something moves forever without reaching the goal.
CEILING = 120
PROBE_EVERY = 0.5  # seconds between looks at the watched page and logs


def _marks(shows):
    marks = [source.mark() for source in watching]
    if shows:
        try:
            marks.append(repr(shows()))
        except Exception as error:
            marks.append(type(error).__name__)
    return marks


def _held_back():
    total = 0.0
    for source in watching:
        held = getattr(source, "held_back", None)
        if held:
            try:
                total += held()
            except Exception:
                pass
    return total


def shown_now(shows=None):
    """What the watched pages and logs (and `shows`, when given) show now, as lines of text."""
    lines = []
    if shows:
        try:
            lines.append(f"it shows {shows()!r}")
        except Exception as error:
            lines.append(f"it shows nothing: {type(error).__name__}: {error}")
    for source in watching:
        try:
            lines.extend(source.state())
        except Exception as error:
            lines.append(f"the watch did not answer: {type(error).__name__}: {error}")
    return lines


def wait_for(predicate, timeout, what, shows=None):
    """Polls until predicate() holds. `timeout` is how long the wait goes on while nothing moves:
    neither the watched page (its content, the engine's events), nor the logs the program and its
    hosts write, nor what `shows` answers; time in which the program was held back waiting for a
    processor does not count. While something moves the wait goes on, up to CEILING. A wait that
    gives up says what was shown at that moment."""
    start = time.monotonic()
    ceiling = start + max(timeout, CEILING)
    quiet_until = start + timeout
    marks = _marks(shows)
    held = held_start = _held_back()
    next_look = start + PROBE_EVERY
    moved = False
    while True:
        if predicate():
            return
        now = time.monotonic()
        if now >= next_look:
            now_marks = _marks(shows)
            held_now = _held_back()
            if now_marks != marks:
                marks, moved = now_marks, True
                quiet_until = time.monotonic() + timeout
            else:
                quiet_until += held_now - held
            held = held_now
            now = time.monotonic()
            next_look = now + PROBE_EVERY
        if now >= min(quiet_until, ceiling):
            break
        time.sleep(0.05)
    # A last look, so that what moved in the final pause is not lost.
    if predicate():
        return
    waited = time.monotonic() - start
    starved = held - held_start
    why = (f"still moving at the {max(timeout, CEILING):.0f} s ceiling" if now >= ceiling else
           f"nothing moved for {timeout:g} s" + ("" if moved else " from the start") +
           (f", besides {starved:.1f} s the program waited for a processor" if starved >= 0.1 else ""))
    lines = shown_now(shows)
    raise Failure(f"timed out waiting for {what} after {waited:.1f} s ({why})" +
                  ("".join(f"\n    {line}" for line in lines)))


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
