#!/usr/bin/env python3
"""Host monitoring in the real program, driven like a user.

Under Xvfb and openbox through WebKitWebDriver, against the run's sshd (the
probe only reads): a terminal on web-01 trusts its key, and the status bar
then shows the host's live figures; clicking them opens the metrics window
with the probe's real CPU, memory, disks and failed services; "Add to
dashboard…" on the host makes a dashboard whose tab shows the host's tile,
and its table view lists the host.

Screenshots of the status bar, the metrics window, the tile and the table go
to the output folder.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (  # noqa: E402
    ENTER, F10, SHIFT, api, check, flow_suite_main, test_add_host_with_a_password_credential,
    test_gate_sets_up_the_vault, value_of, wait_for,
)

# The first sample waits for the terminal's connection, then for the
# foreground interval.
SAMPLE_TIMEOUT = 40


def metrics_of(ui, host_id):
    entries = value_of(api(ui.wd, {"cmd": "getMetrics", "hostIds": [host_id]}), "metrics")
    return entries[0] if entries else None


def host_id(ui, name):
    tree = value_of(api(ui.wd, {"cmd": "listTree"}), "tree")
    [host] = [h for h in tree["hosts"] if h["name"] == name]
    return host["id"]


def test_a_terminal_brings_metrics_to_the_status_bar(ui, ctx):
    ui.gone(".modal")
    ui.click(ui.row("web-01"))
    ui.keys([ENTER])
    ui.dialog("Unknown host key", timeout=30)
    ui.click(ui.button("Trust and connect", "[role=dialog]"))
    ui.gone("[role=dialog]", what="the host key prompt to close")
    ui.wait(css=".term-pane[data-terminal]", timeout=20, what="the terminal")
    ui.wait(css="button.metrics-footer", timeout=10, what="the status bar's metrics")
    ctx.host_id = host_id(ui, "web-01")
    # CPU use is a difference of two readings: the second sample has it.
    wait_for(lambda: ((metrics_of(ui, ctx.host_id) or {}).get("latest") or {}).get("cpuPercent") is not None,
             SAMPLE_TIMEOUT, "a sample with CPU use")
    latest = metrics_of(ui, ctx.host_id)["latest"]
    check(latest["status"] == "up" and latest["memTotal"] > 0 and latest["uptimeSecs"] > 0
          and any(d["mount"] == "/" and d["totalBytes"] > 0 for d in latest["disks"]), f"sample: {latest}")
    wait_for(lambda: re.search(r"CPU [0-9.]+%", ui.text(ui.wait(css="button.metrics-footer"))), 10,
             "the CPU figure in the status bar")
    text = ui.text(ui.wait(css="button.metrics-footer"))
    # The default items: status, CPU, memory, the fullest disk and uptime.
    check(re.fullmatch(r"Up\s*CPU [0-9.]+%\s*Mem [0-9.]+%\s*Disk [0-9.]+%\s*up \S+( \S+)?", text), f"status bar metrics {text!r}")
    label = ui.attr(ui.wait(css="button.metrics-footer"), "aria-label")
    check(label.startswith("web-01 metrics: Up, CPU ") and ", disk / " in label and label.endswith(". Show details"),
          f"spoken text {label!r}")
    ui.shot("status-bar-metrics")


def test_the_metrics_window_shows_real_figures(ui, ctx):
    ui.click(ui.wait(css="button.metrics-footer"))
    dialog = ui.dialog("web-01 metrics")
    text = ui.text(dialog)
    for part in ("Up", "Sampled", "CPU", "Memory", "Latency", "Network", "Load average", "Disks", "Mount",
                 "Failed services", "Updates", "Certificates",
                 "Sparklines show the last hour, kept in memory while Qorvane runs."):
        check(part in text, f"the metrics window lacks {part!r}: {text}")
    # The memory gauge says how much of how much.
    check(" / " in ui.text(ui.wait(css=".metric-card[aria-label=Memory] .gauge")), "memory used / total")
    # The window's own subscription keeps sampling: a second point fills the sparkline.
    wait_for(lambda: len(metrics_of(ui, ctx.host_id)["history"]) >= 2, SAMPLE_TIMEOUT, "a second history point")
    spark = ui.wait(xpath="//*[local-name()='svg' and starts-with(@aria-label,'CPU, last hour: now ')]",
                    timeout=15, what="the CPU sparkline with data")
    check("lowest" in ui.attr(spark, "aria-label"), ui.attr(spark, "aria-label"))
    ui.shot("metrics-window")
    ui.click(ui.button("Refresh now", ".modal"))
    wait_for(lambda: ui.text(ui.button("Refresh now", ".modal")) == "Refresh now", 10, "the refresh to finish")
    ui.click(ui.button("Close", ".modal"))
    ui.gone(".modal", what="the metrics window to close")


def test_a_dashboard_shows_the_hosts_tile(ui, ctx):
    ui.click(ui.row("web-01"))
    ui.keys([SHIFT, F10])
    ui.wait(css=".context-menu[role=menu]")
    ui.click(ui.button("Add to dashboard…", ".context-menu"))
    ui.dialog("Add to dashboard")
    name = ui.field("New dashboard name")
    check(ui.prop(name, "value") == "Dashboard 1", f"proposed name {ui.prop(name, 'value')!r}")
    ui.replace(name, "Web servers")
    ui.click(ui.button("Add", ".modal"))
    ui.wait_toast('Created "Web servers" with web-01.')
    [board] = value_of(api(ui.wd, {"cmd": "listDashboards"}), "dashboards")
    check(board["name"] == "Web servers" and board["view"] == "tiles"
          and [t["target"] for t in board["tiles"]] == [{"kind": "host", "hostId": ctx.host_id}], f"dashboard: {board}")
    ui.wait(css=".dash-tile[aria-label='web-01']", timeout=10, what="the host's tile")
    wait_for(lambda: "CPU" in ui.text(ui.wait(css=".dash-tile[aria-label='web-01'] .tile-body")), 15, "the tile's gauges")
    body = ui.text(ui.wait(css=".dash-tile[aria-label='web-01'] .tile-body"))
    check("Mem" in body and "Disk" in body and ("Services OK" in body or "failed" in body or "Services n/a" in body), body)
    head = ui.wait(css=".dash-tile[aria-label='web-01'] .tile-name")
    width = ui.js("return document.querySelector(\".dash-tile[aria-label='web-01'] .tile-name\").getBoundingClientRect().width;")
    check(ui.text(head) == "web-01" and width > 20, f"the tile's name {ui.text(head)!r} is {width} px wide")
    summary = ui.text(ui.wait(css=".dashboard-summary"))
    check(summary.startswith("1 host"), f"summary {summary!r}")
    ui.shot("dashboard-tiles")
    ui.click(ui.button("Table", ".dashboard-tab"))
    table = ui.wait(css=".dash-table", timeout=10, what="the table view")
    wait_for(lambda: "web-01" in ui.text(ui.wait(css=".dash-table")), 10, "the host's row")
    wait_for(lambda: value_of(api(ui.wd, {"cmd": "listDashboards"}), "dashboards")[0]["view"] == "table", 10,
             "the table view to be saved")
    check("Up" in ui.text(table), ui.text(table))
    ui.shot("dashboard-table")


FLOWS = [
    test_gate_sets_up_the_vault,
    test_add_host_with_a_password_credential,
    test_a_terminal_brings_metrics_to_the_status_bar,
    test_the_metrics_window_shows_real_figures,
    test_a_dashboard_shows_the_hosts_tile,
]

if __name__ == "__main__":
    sys.exit(flow_suite_main(FLOWS, __doc__))
