#!/usr/bin/env python3
"""How long the page stops at scale, in the real program: opening a folder of 10,000 entries (on
this computer and on the host), copying a folder of 10,000 small files down and then up (so the
upload runs beside the finished download, as a user's second copy does), and showing the capped
output (256 KiB, some 40,000 lines) of three hosts of a fleet run; and how much memory the web
process holds after those three outputs.

Runs under Xvfb against the run's sshd, as the end-to-end suites do. The page's stops are timed in
the page by a 10 ms interval timer that keeps its longest gap (e2e/transfers_e2e.py's timer; an
idle page shows about 17 ms on this machine): any stretch in which the page's one thread was busy
parsing, handling events or laying out shows as a gap. The web process's memory is its resident
set (VmRSS) from /proc.

Usage: bench/page_scale.py --program <qorvane> [--files 10000] [--out folder]
Prints the figures and one JSON line starting "page_scale ".
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from files_e2e import go_to, menu_item, pane, row  # noqa: E402
from fleet_e2e import compose, result_rows  # noqa: E402
from harness import (  # noqa: E402
    F10, SHIFT, api, check, report, run_bench, test_add_host_with_a_password_credential, test_gate_sets_up_the_vault,
    value_of, wait_for,
)
from harness.program import arguments  # noqa: E402
from transfers_e2e import GAP_TIMER, LOCAL, REMOTE, set_parallel, test_two_panes_this_computer_and_the_host  # noqa: E402

FILES = int(os.environ.get("QOR_BENCH_FILES", "10000"))
FIGURES = {}


def longest_gap(ui):
    return round(ui.js("return window.__qorGap.longest;"))


def idle_gap(ui):
    ui.js(GAP_TIMER)
    time.sleep(2)
    return longest_gap(ui)


def web_process_rss_mib(program):
    """The resident memory of the program's web processes, in MiB (the largest one)."""
    real = os.path.realpath(program)
    ours = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == real:
                ours.add(pid)
        except OSError:
            pass
    best = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            parent = pid
            while parent not in ours and parent != "0":
                with open(f"/proc/{parent}/stat") as f:
                    parent = f.read().rsplit(")", 1)[1].split()[1]
            if parent == "0":
                continue
            with open(f"/proc/{pid}/status") as f:
                rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
            best = max(best, rss // 1024)
        except (OSError, StopIteration):
            pass
    return best


def make_folder(path, count):
    os.makedirs(path)
    for i in range(count):
        with open(os.path.join(path, f"f{i:05d}.txt"), "w", encoding="utf-8") as f:
            f.write(f"small file {i}\n")


def foot(ui, label):
    return ui.text(ui.wait(css=f"{pane(ui, label)} .file-pane-foot"))


def bench_setup(ui, ctx):
    FIGURES["idle_gap_ms"] = idle_gap(ui)
    ctx.big_local = os.path.join(ctx.local_dir, "big")
    ctx.big_remote = os.path.join(ctx.remote_dir, "many")
    make_folder(ctx.big_local, FILES)
    make_folder(ctx.big_remote, FILES)


def open_folder(ui, label, path, key):
    ui.js(GAP_TIMER)
    started = time.monotonic()
    go_to(ui, label, path)
    wait_for(lambda: foot(ui, label).startswith(f"{FILES} items"), 120, f"{FILES} entries in {label}")
    took = time.monotonic() - started
    time.sleep(0.5)
    FIGURES[key] = {"longest_gap_ms": longest_gap(ui), "seconds": round(took, 2),
                    "rows_in_page": len(ui.all(f"{pane(ui, label)} tr[data-path]"))}
    print(f"{key}: {FIGURES[key]}", flush=True)


def bench_open_a_folder_on_this_computer(ui, ctx):
    open_folder(ui, LOCAL, ctx.big_local, "open_10000_local")
    go_to(ui, LOCAL, ctx.local_dir)


def bench_open_a_folder_on_the_host(ui, ctx):
    open_folder(ui, REMOTE, ctx.big_remote, "open_10000_remote")
    go_to(ui, REMOTE, ctx.remote_dir)


def copy(ui, from_label, folder, to_label, total, key):
    ui.js(GAP_TIMER)
    ui.context_click(row(ui, from_label, folder))
    ui.click(menu_item(ui, f"Actions for {os.path.basename(folder)}", f"Copy to {to_label}"))
    started = time.monotonic()
    heads = []

    def settled():
        text = ui.js("const b = document.querySelector('.status-bar .transfers-button'); return b ? b.textContent : '';")
        head = ui.js("const h = document.querySelector('.transfer-drawer-head'); return h ? h.textContent : '';")
        if len(heads) < 400:
            heads.append(head)
        return text.split()[-1:] == [f"0/{total}"]
    wait_for(settled, 900, f"the copy of {folder} to finish")
    took = time.monotonic() - started
    gap = longest_gap(ui)
    FIGURES[key] = {"longest_gap_ms": gap, "seconds": round(took, 1), "mid_copy_head": heads[len(heads) // 2] if heads else ""}
    print(f"{key}: {FIGURES[key]}", flush=True)


def bench_copy_down(ui, ctx):
    set_parallel(ui, 3)
    copy(ui, REMOTE, ctx.big_remote, LOCAL, FILES, "copy_10000_down")


def bench_copy_up(ui, ctx):
    copy(ui, LOCAL, ctx.big_local, REMOTE, 2 * FILES, "copy_10000_up")


def bench_fleet_outputs(ui, ctx):
    hosts = value_of(api(ui.wd, {"cmd": "listTree"}), "tree")["hosts"]
    web = next(h for h in hosts if h["name"] == REMOTE)
    group = value_of(api(ui.wd, {"cmd": "createGroup", "input": {"parentId": None, "name": "three", "defaults": {}}}), "group")
    for i in range(1, 4):
        value_of(api(ui.wd, {"cmd": "createHost", "input": {
            "groupId": group["id"], "name": f"big-{i}", "address": web["address"], "port": web["port"],
            "overrides": web["overrides"], "tags": [], "monitoring": False, "serviceLinks": []}}), "host")
    ui.click(ui.row("three"))
    ui.keys([SHIFT, F10])
    ui.wait(css=".context-menu[role=menu]")
    ui.click(ui.button("Run command…", ".context-menu"))
    compose(ui, "seq 1 100000")
    ui.click(ui.button("Run on 3 hosts", ".modal"))
    ui.gone(".modal", what="the dialog to close")
    wait_for(lambda: sum("Succeeded" in r for r in result_rows(ui)) == 3, 120, "three hosts to succeed",
             shows=lambda: result_rows(ui))
    time.sleep(1)
    before = web_process_rss_mib(ctx.program)
    gaps = []
    for i in range(3):
        ui.js(GAP_TIMER)
        buttons = ui.all(".fleet-tab tr.fleet-result button")
        show = [b for b in buttons if ui.text(b) == "Show output"][0]
        ui.click(show)

        def shown(count=i + 1):
            # Asked of the panel's head only: the text of forty thousand lines is the bench's own load.
            try:
                return ui.js("const o = document.querySelectorAll('.fleet-output .toolbar');"
                             "return o.length === arguments[0] && o[arguments[0] - 1].textContent.includes('the middle was not kept');",
                             count)
            except Exception:  # a page that stops for seconds fails the call; ask again
                return False
        wait_for(shown, 300, "the output shown")
        time.sleep(1)
        gaps.append(longest_gap(ui))
    after = web_process_rss_mib(ctx.program)
    lines = ui.js("return document.querySelectorAll('.fleet-output-text div').length;")
    FIGURES["fleet_capped_outputs"] = {"longest_gap_ms": gaps, "web_process_mib_before": before,
                                       "web_process_mib_after_three": after, "line_elements": lines}
    print(f"fleet: {FIGURES['fleet_capped_outputs']}", flush=True)
    ui.shot("bench-fleet-outputs")


def bench_report(ui, ctx):
    print("page_scale " + json.dumps(FIGURES), flush=True)


FLOWS = [
    test_gate_sets_up_the_vault,
    test_add_host_with_a_password_credential,
    test_two_panes_this_computer_and_the_host,
    bench_setup,
    bench_open_a_folder_on_this_computer,
    bench_open_a_folder_on_the_host,
    bench_copy_down,
    bench_copy_up,
    bench_fleet_outputs,
    bench_report,
]


if __name__ == "__main__":
    opts = arguments(__doc__, "unused")
    sys.exit(report(run_bench(opts.program, opts.out, FLOWS)))
