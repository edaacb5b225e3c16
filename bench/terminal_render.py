#!/usr/bin/env python3
"""How fast the terminal view draws a flood of output, and whether typing
stays responsive while it does.

Runs the real program under Xvfb against a real sshd (the bench of the
terminal's end-to-end flows), opens a terminal to it with the renderer
asked for, splits it, and has the left pane print a 100 MiB file while the
right pane takes keystrokes. All times are taken in the page:

- render rate: bytes the left pane's emulator receives (the file plus the
  carriage returns the tty adds) over the time from the Enter that starts
  the print to the end marker appearing on screen;
- echo: from a key's keydown in the right pane to the typed text appearing
  in its rows, checked every animation frame (so to within a frame), idle
  first and then during the flood;
- frame interval: the time between animation frames while the flood is
  drawn, which is how long the page's one thread is kept from input.

Usage: bench/terminal_render.py --program <qorvane> [--renderer dom] [--mib 100] [--out folder]
Prints the figures and one JSON line starting "terminal_render ".
"""

import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import check, report, wait_for  # noqa: E402
from terminal_e2e import (  # noqa: E402
    focus_pane, panes, run, run_and_read, test_dom_renderer_chosen_in_settings, test_open_terminal_from_the_tree,
    test_split_pane_opens_a_second_session,
)
from harness import (  # noqa: E402
    BACKSPACE, run_bench, test_add_host_with_a_password_credential, test_gate_sets_up_the_vault,
)

END_MARK = "FLOOD-END-"

WATCH = """
const [id, what] = arguments;
const pane = document.querySelector(`.term-pane[data-terminal="${id}"]`);
const rowsText = () => Array.from(pane.querySelectorAll('.xterm-rows > div')).map((r) => r.textContent).join('\\n');
window.__bench = window.__bench || {};
if (what === 'flood') {
  const b = window.__bench.flood = {start: null, end: null, frames: []};
  pane.querySelector('.xterm-helper-textarea').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && b.start === null) b.start = performance.now();
  }, true);
  let last = null;
  const poll = (t) => {
    if (b.start !== null) {
      if (last !== null) b.frames.push(t - last);
      last = t;
    }
    if (b.start !== null && rowsText().includes('FLOOD-END-2')) { b.end = performance.now(); return; }
    requestAnimationFrame(poll);
  };
  requestAnimationFrame(poll);
} else {
  const e = window.__bench.echo = {typed: '', pending: [], samples: []};
  pane.querySelector('.xterm-helper-textarea').addEventListener('keydown', (k) => {
    if (k.key.length !== 1) return;
    e.typed += k.key;
    e.pending.push({text: e.typed, t: performance.now()});
  }, true);
  const poll = () => {
    if (e.pending.length) {
      const text = rowsText();
      while (e.pending.length && text.includes('qor$ ' + e.pending[0].text)) {
        e.samples.push(performance.now() - e.pending.shift().t);
      }
    }
    requestAnimationFrame(poll);
  };
  requestAnimationFrame(poll);
}
return true;
"""


def echo_samples(ui, session, letters, gap, stop=None):
    """Types `letters` one by one into the pane and returns the echo times in ms."""
    focus_pane(ui, session)
    ui.js("window.__bench.echo.typed = ''; window.__bench.echo.pending = []; window.__bench.echo.samples = [];")
    for ch in letters:
        if stop and stop():
            break
        ui.keys([ch])
        time.sleep(gap)
    wait_for(lambda: not ui.js("return window.__bench.echo.pending.length;"), 60, "the echo of every key")
    samples = ui.js("return window.__bench.echo.samples;")
    ui.keys(*[[BACKSPACE] for _ in samples])
    return samples


def summary(samples):
    if not samples:
        return {"n": 0}
    ordered = sorted(samples)
    return {"n": len(samples), "median_ms": round(statistics.median(ordered), 1),
            "p95_ms": round(ordered[min(len(ordered) - 1, int(0.95 * len(ordered)))], 1),
            "max_ms": round(ordered[-1], 1)}


def measure(ui, ctx):
    opts = ctx.bench_opts
    left, right = panes(ui)
    size = opts.mib * 1024 * 1024
    # The file is made first, so the measured print is the terminal's work, not the random source's.
    run_and_read(ui, left, f"head -c {size} /dev/urandom | base64 | head -c {size} > /tmp/qor-flood;"
                           " echo made=$(wc -c < /tmp/qor-flood) lines=$(wc -l < /tmp/qor-flood)", "made=", timeout=120)
    rows = run_and_read(ui, left, "echo made=$(wc -c < /tmp/qor-flood) lines=$(wc -l < /tmp/qor-flood)", "made=")
    line = [r for r in rows if r.startswith("made=")][-1]
    made, lines = (int(part.split("=")[1]) for part in line.split())
    check(made == size, f"the file has {made} bytes")
    run(ui, left, "clear")
    ui.js(WATCH, right, "echo")
    run(ui, right, "")
    idle = echo_samples(ui, right, "abcdefghijklmnop", 0.15)
    ui.js(WATCH, left, "flood")
    # The command line shows the sum unworked, so only the output ends the watch.
    run(ui, left, f"cat /tmp/qor-flood; echo {END_MARK}$((1+1))")
    flooding = []
    done = lambda: ui.js("return window.__bench.flood.end !== null;")  # noqa: E731
    while not done():
        flooding += echo_samples(ui, right, "qrstuvwxyz", 0.25, stop=done)
        if len(flooding) > 400:
            break
    wait_for(done, 600, "the end of the flood")
    flood = ui.js("return window.__bench.flood;")
    seconds = (flood["end"] - flood["start"]) / 1000
    received = made + lines  # the tty turns each line feed into CR LF
    figures = {
        "renderer": opts.renderer,
        "bytes": received,
        "seconds": round(seconds, 2),
        "MB_per_s": round(received / seconds / 1e6, 2),
        "MiB_per_s": round(received / seconds / 1048576, 2),
        "echo_idle": summary(idle),
        "echo_during_flood": summary(flooding),
        # How long the page's one thread went between frames while the flood was drawn.
        "frame_interval_during_flood": summary(flood["frames"]),
    }
    print(f"renderer {opts.renderer}: {received} bytes drawn in {seconds:.2f} s = {figures['MB_per_s']} MB/s")
    print(f"echo idle: {figures['echo_idle']}")
    print(f"echo during the flood: {figures['echo_during_flood']}")
    print(f"frame interval during the flood: {figures['frame_interval_during_flood']}")
    print("terminal_render " + json.dumps(figures), flush=True)
    run(ui, left, "rm -f /tmp/qor-flood")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--renderer", default="dom", choices=["dom"])
    parser.add_argument("--mib", type=int, default=100)
    parser.add_argument("--out")
    opts = parser.parse_args()

    def with_opts(ui, ctx):
        ctx.bench_opts = opts
        measure(ui, ctx)
    with_opts.__name__ = "measure_render_and_echo"
    return report(run_bench(opts.program, opts.out, [
        test_gate_sets_up_the_vault, test_add_host_with_a_password_credential, test_dom_renderer_chosen_in_settings,
        test_open_terminal_from_the_tree, test_split_pane_opens_a_second_session, with_opts]))


if __name__ == "__main__":
    sys.exit(main())
