#!/usr/bin/env python3
"""How fast the Activity tab pages through a long history and copies it as CSV, beside the store.

Seeds a data folder with a vault holding --entries entries (bench/activity_seed), starts the real
program on it under Xvfb (the bench of the end-to-end suites), unlocks at the gate and opens the
Activity tab. Then, --runs times, alternating with store_bench's BM_ListActivityPaged (the store's
own floor for walking the same number of entries) under the bench lock:
- paging: --pages clicks on "Show older entries", each timed in the page from the click to the
  first animation frame that shows the new rows;
- CSV: "Copy as CSV" of the newest 100,000 entries (pages of 1,000), timed in the page from the
  click to the toast, while a 10 ms timer measures the longest the page left input waiting.

Usage: bench/activity_view.py --program <release qorvane> --seed <activity_seed> --store-bench <store_bench>
                              [--entries 1000000] [--runs 5] [--pages 30] [--out folder]
Prints the figures, the machine's load and one JSON line starting "activity_view ".
"""

import argparse
import fcntl
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import ENTER, check, wait_for  # noqa: E402
from harness.bench import DISPLAY_TOOLS, Processes, missing_tools, start_display  # noqa: E402
from harness.outcomes import failure_detail, record_failure, report  # noqa: E402
from harness.program import product_context, run_flows  # noqa: E402

PASSWORD = "activity bench password"
# The history store_bench walks (History::kEntries in bench/store_bench.cpp).
STORE_ENTRIES = 1_000_000

PAGE_ONCE = """
const done = arguments[arguments.length - 1];
const button = Array.from(document.querySelectorAll('.activity-tab button')).find((b) => b.textContent.trim() === 'Show older entries');
if (!button || button.disabled) { done(null); return; }
const rows = () => document.querySelectorAll('.activity-tab tbody tr').length;
const before = rows();
const t0 = performance.now();
button.click();
const frame = () => requestAnimationFrame(() => {
  if (rows() > before) requestAnimationFrame(() => done(performance.now() - t0));
  else frame();
});
frame();
"""

CSV_START = """
const w = window.__csvBench = {start: performance.now(), end: null, worst: 0, ticks: 0};
let last = performance.now();
w.timer = setInterval(() => {
  const now = performance.now();
  w.worst = Math.max(w.worst, now - last - 10);
  w.ticks += 1;
  last = now;
}, 10);
const seen = new MutationObserver(() => {
  const toast = Array.from(document.querySelectorAll('.toast-message')).find((t) => t.textContent.startsWith('Copied '));
  if (toast && w.end === null) { w.end = performance.now(); w.text = toast.textContent; clearInterval(w.timer); seen.disconnect(); }
});
seen.observe(document.body, {childList: true, subtree: true, characterData: true});
Array.from(document.querySelectorAll('.activity-tab button')).find((b) => b.textContent.trim() === 'Copy as CSV').click();
"""


def unlock_and_open(ui, ctx):
    card = ui.wait(css="main.gate form.gate-card", timeout=30, what="the unlock card")
    check("Locked" in ui.text(card), f"card: {ui.text(card)!r}")
    ui.type(ui.field("App password", ".gate-card"), PASSWORD + ENTER)
    ui.wait(css=".main-view", timeout=60, what="the main view")
    ui.click(ui.wait(css=".tab-strip button[aria-label='New tab…']", what="the New tab button"))
    ui.click(ui.button("Activity log", ".context-menu"))
    wait_for(lambda: ui.js("return document.querySelectorAll('.activity-tab tbody tr').length") == 100, 30, "the first page")


def refresh(ui):
    ui.js("Array.from(document.querySelectorAll('.activity-tab button')).find((b) => b.textContent.trim() === 'Refresh').click();")
    wait_for(lambda: ui.js("return document.querySelectorAll('.activity-tab tbody tr').length") == 100, 30, "the first page again")


def page_run(ui, pages):
    refresh(ui)
    times = []
    for _ in range(pages):
        t = ui.wd.execute_async(PAGE_ONCE)
        check(t is not None, "no older page to show")
        times.append(t)
    return times


def csv_run(ui):
    refresh(ui)
    ui.dismiss_toasts()
    ui.js(CSV_START)
    wait_for(lambda: ui.js("return window.__csvBench.end !== null"), 120, "the CSV toast")
    w = ui.js("return window.__csvBench")
    check(w["text"].startswith("Copied 100000 entries"), f"toast: {w['text']!r}")
    return {"ms": w["end"] - w["start"], "worst_wait_ms": w["worst"], "ticks": w["ticks"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--seed", required=True)
    parser.add_argument("--store-bench", required=True)
    parser.add_argument("--entries", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--pages", type=int, default=30)
    parser.add_argument("--out")
    opts = parser.parse_args()

    results = []
    for reason in missing_tools(DISPLAY_TOOLS):
        record_failure(results, "setup", reason)
    if results:
        return report(results)
    lock = open(os.environ.get("QOR_BENCH_LOCK", "/tmp/qor-bench.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    work = tempfile.mkdtemp(prefix="qor-activity-bench-")
    out_dir = opts.out or work
    os.makedirs(out_dir, exist_ok=True)
    procs = Processes()
    figures = {"paging_ms": [], "csv": [], "store": []}
    try:
        env = start_display(procs, work, out_dir)
        ctx = product_context(procs, env, work, out_dir, opts.program)
        started = time.monotonic()
        subprocess.run([opts.seed, ctx.data_dir, PASSWORD, str(opts.entries)], check=True, timeout=600,
                       env=dict(env, **ctx.env_overrides))
        print(f"seeded {opts.entries} entries in {time.monotonic() - started:.1f} s", flush=True)

        def measure(ui, ctx):
            for run in range(opts.runs):
                figures["store"].append(subprocess.run(
                    [opts.store_bench, "--benchmark_filter=BM_ListActivityPaged", "--benchmark_format=json"],
                    capture_output=True, text=True, timeout=900, check=True).stdout)
                figures["paging_ms"].append(page_run(ui, opts.pages))
                figures["csv"].append(csv_run(ui))
                print(f"run {run + 1}: paging median {statistics.median(figures['paging_ms'][-1]):.1f} ms, "
                      f"CSV {figures['csv'][-1]['ms']:.0f} ms, longest input wait {figures['csv'][-1]['worst_wait_ms']:.0f} ms",
                      flush=True)
            ui.shot("activity-bench")

        run_flows(procs, dict(env, **ctx.env_overrides), ctx, [unlock_and_open, measure], results)
    except Exception as error:
        record_failure(results, "setup", failure_detail(error))
    finally:
        procs.stop_all()
        if out_dir == work:
            shutil.rmtree(work, ignore_errors=True)
        fcntl.flock(lock, fcntl.LOCK_UN)

    if figures["csv"]:
        pages = [t for run in figures["paging_ms"] for t in run]
        store = {}
        for text in figures["store"]:
            for b in json.loads(text)["benchmarks"]:
                size = b["name"].split("/")[1]
                # One walk of the store bench's history of 1,000,000 entries, `size` entries a page.
                walk_ms = b["real_time"]
                store.setdefault(size, []).append({"walk_ms": walk_ms, "per_page_ms": walk_ms / (STORE_ENTRIES / int(size))})
        summary = {
            "entries": opts.entries,
            "runs": opts.runs,
            "page_ms_median": statistics.median(pages),
            "page_ms_p95": sorted(pages)[int(len(pages) * 0.95) - 1],
            "page_ms_max": max(pages),
            "csv_ms_median": statistics.median(c["ms"] for c in figures["csv"]),
            "csv_ms_max": max(c["ms"] for c in figures["csv"]),
            "input_wait_ms_median": statistics.median(c["worst_wait_ms"] for c in figures["csv"]),
            "input_wait_ms_max": max(c["worst_wait_ms"] for c in figures["csv"]),
            "store_walk_ms_median": {size: statistics.median(r["walk_ms"] for r in runs) for size, runs in store.items()},
            "store_page_ms_median": {size: statistics.median(r["per_page_ms"] for r in runs) for size, runs in store.items()},
            "load": os.getloadavg(),
            "cores": os.cpu_count(),
        }
        print("activity_view " + json.dumps(summary), flush=True)
    return report(results)


if __name__ == "__main__":
    sys.exit(main())
