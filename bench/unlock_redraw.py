#!/usr/bin/env python3
"""How long terminals take to show again after the vault is unlocked.

Runs the real program under Xvfb against a real sshd (the bench of the
terminal's end-to-end flows), opens one tab split into three terminals on
the DOM renderer, prints --lines numbered lines and an end marker in each,
then locks and unlocks through the window --runs times. Each time is taken
in the page: from the unlock reply (the main view replacing the unlock
card, which the page renders as it takes the reply) to the first animation
frame in which a pane shows its end marker, per pane; "every pane" is the
largest of the three.

Usage: bench/unlock_redraw.py --program <qorvane> [--lines 200000] [--runs 5] [--out folder]
Prints the figures and one JSON line starting "unlock_redraw ".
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
    focus_pane, panes, run_and_read, test_dom_renderer_chosen_in_settings, test_open_terminal_from_the_tree,
    test_split_pane_opens_a_second_session,
)
from harness import (  # noqa: E402
    CTRL, ENTER, SHIFT, run_bench, test_add_host_with_a_password_credential, test_gate_sets_up_the_vault,
)

# The page's bridge is frozen, so the unlock reply is taken where the page
# acts on it: the moment the main view replaces the unlock card (a mutation
# observer fires in the same task as that render). Then every frame is
# watched until each pane shows its end marker.
WATCH = """
const [ids, marker] = arguments;
const w = window.__unlock = {reply: null, drawn: {}, frames: 0};
const seen = new MutationObserver(() => {
  if (w.reply === null && document.querySelector('.main-view')) { w.reply = performance.now(); seen.disconnect(); }
});
seen.observe(document.body, {childList: true, subtree: true});
const poll = () => {
  if (w.reply !== null) {
    w.frames++;
    for (const id of ids) {
      if (w.drawn[id] !== undefined) continue;
      const p = document.querySelector(`.term-pane[data-terminal="${id}"]`);
      if (!p) continue;
      const rows = Array.from(p.querySelectorAll('.xterm-rows > div')).map((r) => r.textContent);
      if (rows.some((r) => r.startsWith(marker))) w.drawn[id] = performance.now() - w.reply;
    }
    if (ids.every((id) => w.drawn[id] !== undefined)) return;
  }
  requestAnimationFrame(poll);
};
requestAnimationFrame(poll);
return !document.querySelector('.main-view');
"""


def split_three(ui, ctx):
    test_split_pane_opens_a_second_session(ui, ctx)
    focus_pane(ui, ctx.second)
    ui.keys([CTRL, SHIFT, "d"])
    wait_for(lambda: len(panes(ui)) == 3, 30, "a third pane")
    ctx.three = panes(ui)


def measure(ui, ctx):
    opts = ctx.bench_opts
    marker = f"printed={opts.lines}"
    for session in ctx.three:
        # The sum stays unworked on the command line, so only the output shows the marker.
        run_and_read(ui, session, f"seq {opts.lines}; echo printed=$(({opts.lines}+0))", marker, timeout=300)
    runs = []
    for n in range(opts.runs):
        ui.click(ui.wait(css=".sidebar-head button[aria-label='Lock now']"))
        field = ui.field("App password", ".gate-card")
        time.sleep(1)
        check(ui.js(WATCH, ctx.three, marker), "the main view shows while locked")
        ui.type(field, ctx.password + ENTER)
        wait_for(lambda: len(ui.js("return window.__unlock.drawn;")) == 3, 120, "every pane to show its end marker")
        drawn = ui.js("return window.__unlock.drawn;")
        times = [round(drawn[s], 1) for s in ctx.three]
        runs.append({"panes_ms": times, "every_pane_ms": max(times), "frames": ui.js("return window.__unlock.frames;")})
        print(f"run {n + 1}: panes drawn after {times} ms; every pane {max(times)} ms", flush=True)
        time.sleep(1)
    every = [r["every_pane_ms"] for r in runs]
    figures = {"lines_per_pane": opts.lines, "panes": 3, "runs": runs,
               "every_pane_median_ms": round(statistics.median(every), 1), "every_pane_max_ms": max(every)}
    print(f"every pane drawn: median {figures['every_pane_median_ms']} ms, worst {figures['every_pane_max_ms']} ms")
    print("unlock_redraw " + json.dumps(figures), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--lines", type=int, default=200_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--out")
    opts = parser.parse_args()

    def with_opts(ui, ctx):
        ctx.bench_opts = opts
        measure(ui, ctx)
    with_opts.__name__ = "measure_unlock_redraw"
    return report(run_bench(opts.program, opts.out, [
        test_gate_sets_up_the_vault, test_add_host_with_a_password_credential, test_dom_renderer_chosen_in_settings,
        test_open_terminal_from_the_tree, split_three, with_opts]))


if __name__ == "__main__":
    sys.exit(main())
