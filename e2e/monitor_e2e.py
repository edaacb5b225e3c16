#!/usr/bin/env python3
"""Host monitoring in the real program, driven like a user.

Under Xvfb and openbox through WebKitWebDriver, against the run's sshd (the
probe only reads): a terminal on web-01 trusts its key, and the status bar
then shows the host's live figures; clicking them opens the metrics window
with the probe's real CPU, memory, disks and failed services; "Add to
dashboard…" on the host makes a dashboard whose tab shows the host's tile,
and its table view lists the host. The host's tree row then carries the
monitoring dot and the sidebar lists the dashboard; a copy of the host joins
it from the tree's selection and an empty group from the picker; a tile
dragged onto another pushes it down and both places are saved; keys move a
tile and open its metrics window, whose certificate check runs. The
Monitoring settings page reorders the status bar's metrics. Last, a host
reached through a relay the suite cuts goes down, and its tile says so in
full.

Screenshots of the status bar, the metrics window, the tile, the table, the
sidebar, the picker, the dragged tiles and the metric picker go to the output
folder.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (  # noqa: E402
    CTRL, ELEMENT, ENTER, ESCAPE, F10, SHIFT, Relay, api, check, flow_suite_main, settings_now,
    test_add_host_with_a_password_credential, test_gate_sets_up_the_vault, value_of, wait_for,
)

ARROW_RIGHT = "\ue014"
ARROW_UP = "\ue013"
ARROW_DOWN = "\ue015"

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
             SAMPLE_TIMEOUT, "a sample with CPU use",
             shows=lambda: (metrics_of(ui, ctx.host_id) or {}).get("latest"))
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
    # Enter on a row opens the host's metrics window, and only that.
    ui.js("arguments[0].focus();", {ELEMENT: ui.wait(css=".dash-table tbody tr")})
    ui.keys([ENTER])
    ui.dialog("web-01 metrics")
    ui.click(ui.button("Close", ".modal"))
    ui.gone(".modal", what="the metrics window to close")


def test_a_dashboard_tab_says_what_it_is_and_its_views_fit(ui, ctx):
    tab = ui.text(ui.wait(css=".tab-strip [role=tab][aria-selected=true]"))
    status = ui.text(ui.wait(css=".status-bar .status-item"))
    check(tab == "Dashboard: Web servers" and status == "Dashboard: Web servers", f"tab {tab!r}, status bar {status!r}")
    # The table fits beside the sidebar at this screen's 1280 px, its last button included.
    fit = ui.js("const view = document.querySelector('.dashboard-tab');"
                "const last = Array.from(view.querySelectorAll('.dash-table td.actions button')).pop();"
                "return {overflow: view.scrollWidth - view.clientWidth,"
                " right: last.getBoundingClientRect().right, edge: view.getBoundingClientRect().right};")
    check(fit["overflow"] <= 0 and fit["right"] <= fit["edge"], f"the table runs past the view: {fit}")
    ui.shot("dashboard-table-fits")
    ui.click(ui.button("Tiles", ".dashboard-tab"))
    tile = ui.wait(css=".dash-tile[aria-label='web-01']", timeout=10)
    ui.js("arguments[0].focus();", {ELEMENT: tile})
    ui.keys([CTRL, SHIFT, ARROW_UP])
    wait_for(lambda: value_of(api(ui.wd, {"cmd": "listDashboards"}), "dashboards")[0]["tiles"][0]["h"] == 2, 10,
             "the tile to be made shorter")
    # More than the tile holds (a probe's error of three lines, as a failing
    # probe shows it): the last lines are clipped, and none is squeezed.
    sizes = ui.js("const body = document.querySelector(\".dash-tile[aria-label='web-01'] .tile-body\");"
                  "const hint = document.createElement('p');"
                  "hint.className = 'field-hint'; hint.innerHTML = 'probe failed<br>on this host<br>just now';"
                  "body.prepend(hint);"
                  "const out = {over: body.scrollHeight - body.clientHeight,"
                  " lines: Array.from(body.querySelectorAll(':scope > .tile-line, :scope > .gauge'))"
                  ".map((e) => [e.className, e.getBoundingClientRect().height])};"
                  "hint.remove(); return out;")
    check(sizes["over"] > 0 and sizes["lines"] and all(height >= (16 if "gauge" in name else 14)
                                                       for name, height in sizes["lines"]), f"line heights {sizes}")
    ui.shot("dashboard-short-tile")
    ui.js("arguments[0].focus();", {ELEMENT: ui.wait(css=".dash-tile[aria-label='web-01']")})
    ui.keys([CTRL, SHIFT, ARROW_DOWN])
    wait_for(lambda: value_of(api(ui.wd, {"cmd": "listDashboards"}), "dashboards")[0]["tiles"][0]["h"] == 3, 10,
             "the tile to be made taller again")
    ui.click(ui.button("Table", ".dashboard-tab"))
    ui.wait(css=".dash-table", timeout=10)


def test_the_tree_and_the_sidebar_show_the_dashboard(ui, ctx):
    # web-01 is on a dashboard now: its row carries the monitoring dot.
    dot = ui.wait(xpath="//*[@role='treeitem'][.//span[contains(@class,'row-name') and normalize-space(.)='web-01']]"
                        "//span[contains(@class,'monitor-dot')]", what="the monitoring dot")
    wait_for(lambda: "up" in ui.attr(dot, "class").split(), 10, "the dot to show the host up")
    # Once the host's first update check is in, its summary follows the status.
    check(re.fullmatch(r"Up, (<1|\d+) ms(\. (\d+ updates?( \(\d+ security\))?(, needs a reboot)?|needs a reboot"
                       r"|Update check failed: .+))?", ui.attr(dot, "title")), f"dot title {ui.attr(dot, 'title')!r}")
    row = ui.wait(css=".dashboards-section .dashboard-row[aria-label='Web servers']", what="the dashboard's sidebar row")
    check(ui.attr(row, "aria-current") == "page", "the open dashboard's row is marked current")
    check(ui.text(ui.wait(css=".dashboards-section .dashboard-row .row-count")) == "1", "one host on the dashboard")
    ui.shot("sidebar-dashboards")


def board_tiles(ui):
    [board] = value_of(api(ui.wd, {"cmd": "listDashboards"}), "dashboards")
    return board["tiles"]


def test_selected_hosts_and_a_group_join_the_dashboard(ui, ctx):
    copy = value_of(api(ui.wd, {"cmd": "duplicateHost", "id": ctx.host_id}), "host")
    ctx.copy_name, ctx.copy_id = copy["name"], copy["id"]
    group = {"parentId": None, "name": "Lab", "defaults": {}, "color": None, "notes": None}
    ctx.group_id = value_of(api(ui.wd, {"cmd": "createGroup", "input": group}), "group")["id"]
    ui.row(ctx.copy_name)
    # Both hosts selected: the menu offers the dashboard for the two.
    ui.click(ui.row("web-01"))
    ui.keys([CTRL, "a"])
    ui.keys([SHIFT, F10])
    ui.click(ui.button("Add selected (2) to dashboard…", ".context-menu"))
    dialog = ui.dialog("Add to dashboard")
    check("Add 2 hosts." in ui.text(dialog), ui.text(dialog))
    ui.click(ui.button("Add", ".modal"))
    ui.wait_toast('Added 1 tile to "Web servers" (1 already there).')
    ui.click(ui.button("Tiles", ".dashboard-tab"))
    ui.wait(css=f".dash-tile[aria-label='{ctx.copy_name}']", what="the copy's tile")
    # The picker shows the tree: what is there already is ticked and marked.
    ui.click(ui.button("Add hosts", ".dashboard-tab"))
    picker = ui.dialog('Add to "Web servers"')
    on = ui.wait(xpath="//li[@role='treeitem'][.//span[normalize-space(.)='web-01']]//input", what="web-01 in the picker")
    check(ui.prop(on, "disabled") and ui.prop(on, "checked"), "web-01 is ticked and disabled")
    check("on dashboard" in ui.text(picker) and "Choose hosts or groups" in ui.text(picker), ui.text(picker))
    ui.click(ui.wait(xpath="//li[@role='treeitem'][.//span[normalize-space(.)='Lab']]//input", what="Lab in the picker"))
    check("1 selected" in ui.text(picker), ui.text(picker))
    ui.shot("dashboard-picker")
    ui.click(ui.button("Add 1", ".modal"))
    ui.wait_toast('Added 1 tile to "Web servers".')
    ui.wait(css=".dash-tile[aria-label='Lab (no hosts)']", what="the empty group's tile")
    places = {t["target"].get("hostId") or t["target"].get("groupId"): (t["x"], t["y"], t["w"], t["h"]) for t in board_tiles(ui)}
    check(places == {ctx.host_id: (0, 0, 3, 3), ctx.copy_id: (3, 0, 3, 3), ctx.group_id: (6, 0, 3, 3)}, f"tiles {places}")


def test_tiles_move_by_drag_and_keys(ui, ctx):
    def places():
        return {t["target"].get("hostId") or t["target"].get("groupId"): (t["x"], t["y"]) for t in board_tiles(ui)}

    # The copy's head dragged three columns left, onto web-01: web-01 goes below it.
    width = ui.js("return document.querySelector('.dash-grid').clientWidth;")
    step = (width + 8) / 12
    head = ui.wait(css=f".dash-tile[aria-label='{ctx.copy_name}'] .tile-name")
    moves = [{"type": "pointerMove", "origin": "pointer", "x": -round(step * k / 4), "y": 0, "duration": 60} for k in (1, 1, 1, 1)]
    moves += [{"type": "pointerMove", "origin": "pointer", "x": -round(step * 2), "y": 0, "duration": 120}]
    ui.pointer([{"type": "pointerMove", "origin": {ELEMENT: head}, "x": 0, "y": 0}, {"type": "pointerDown", "button": 0},
                *moves, {"type": "pause", "duration": 100}, {"type": "pointerUp", "button": 0}])
    wait_for(lambda: places() == {ctx.copy_id: (0, 0), ctx.host_id: (0, 3), ctx.group_id: (6, 0)}, 10,
             "the dragged tile and the one it pushed to be saved", shows=places)
    ui.shot("dashboard-dragged")
    # Ctrl+Right moves the focused tile one column and says where it went.
    tile = ui.wait(css=f".dash-tile[aria-label='{ctx.copy_name}']")
    ui.js("arguments[0].focus();", {ELEMENT: tile})
    ui.keys([CTRL, ARROW_RIGHT])
    said = ui.wait(css=".dashboard-tab [aria-live=polite]")
    wait_for(lambda: ui.text(said) == f"{ctx.copy_name} moved to column 2, row 1.", 5, "the move to be announced")
    wait_for(lambda: places()[ctx.copy_id] == (1, 0), 10, "the key move to be saved", shows=places)
    # Enter opens the tile's metrics window; its certificate check runs and
    # finds no https links on this host.
    ui.keys([ENTER])
    ui.dialog(f"{ctx.copy_name} metrics")
    ui.click(ui.button("Check now", ".modal"))
    # "Checking…" while it runs, "Check now" again once it is done.
    ui.button("Check now", ".modal", timeout=15)
    check("No https service links on this host, or not checked yet." in ui.text(ui.wait(css=".modal")), "no links to check")
    ui.click(ui.button("Close", ".modal"))
    ui.gone(".modal", what="the metrics window to close")


def test_the_status_bar_metrics_are_reordered_in_settings(ui, ctx):
    ui.click(ui.wait(css=".sidebar-head button[aria-label='Settings']"))
    ui.dialog("Settings")
    ui.click(ui.wait(xpath="//nav[contains(@class,'settings-nav')]//button[normalize-space(.)='Monitoring and activity']"))
    ui.wait(css=".metric-picker", what="the status bar's metric picker")
    before = settings_now(ui)["footerMetrics"]
    check(before[:2] == ["status", "cpu"], f"footerMetrics {before}")
    ui.click(ui.wait(css=".metric-picker button[aria-label='Move CPU earlier']"))
    wait_for(lambda: settings_now(ui)["footerMetrics"] == ["cpu", "status", *before[2:]], 10, "CPU to come first",
             shows=lambda: settings_now(ui)["footerMetrics"])
    # At the top its "earlier" button turns off and the focus moves to "later".
    wait_for(lambda: ui.focused() == ["BUTTON", "Move CPU later"], 5, "the focus on the moved row", shows=ui.focused)
    rows = [ui.text(e) for e in ui.all(".metric-picker li .check-text")]
    check(rows[0].startswith("CPU") and rows[1].startswith("Status"), f"picker rows {rows[:3]}")
    ui.shot("settings-metric-picker")
    ui.keys([ENTER])
    wait_for(lambda: settings_now(ui)["footerMetrics"] == before, 10, "the first order back")
    ui.keys([ESCAPE])
    ui.gone(".modal", what="the settings to close")


def set_foreground_interval(ui, secs):
    settings = value_of(api(ui.wd, {"cmd": "getSettings"}), "settings")
    before = settings["metricsIntervalForegroundSecs"]
    settings["metricsIntervalForegroundSecs"] = secs
    value_of(api(ui.wd, {"cmd": "updateSettings", "settings": settings}), "settings")
    return before


def test_a_host_that_goes_down_says_so_in_its_tile(ui, ctx):
    relay = Relay(ctx.sshd.port)
    # Samples every two seconds, so the host is seen up and then down soon.
    interval = set_foreground_interval(ui, 2)
    try:
        with open(ctx.sshd.host_key + ".pub") as f:
            key = " ".join(f.read().split()[:2])
        known = os.path.join(ui.out_dir, f"known-{relay.port}")
        with open(known, "w") as f:
            f.write(f"[127.0.0.1]:{relay.port} {key}\n")
        value_of(api(ui.wd, {"cmd": "importKnownHosts", "path": known}), "importReport")
        copy = value_of(api(ui.wd, {"cmd": "duplicateHost", "id": ctx.host_id}), "host")
        keys = ["groupId", "address", "overrides", "tags", "color", "icon", "startDirectory", "serviceLinks", "notes",
                "monitorAccountId"]
        changed = dict({k: copy.get(k) for k in keys}, name="db-01", port=relay.port, monitoring=True)
        check(api(ui.wd, {"cmd": "updateHost", "id": copy["id"], "input": changed})["ok"], "updateHost")
        ui.click(ui.row("db-01"))
        ui.keys([SHIFT, F10])
        ui.click(ui.button("Add to dashboard…", ".context-menu"))
        ui.dialog("Add to dashboard")
        ui.click(ui.button("Add", ".modal"))
        ui.wait_toast('Added 1 tile to "Web servers".')
        body = ".dash-tile[aria-label='db-01'] .tile-body"
        wait_for(lambda: "CPU" in ui.text(ui.wait(css=body)), SAMPLE_TIMEOUT, "db-01's first sample")
        relay.cut()
        wait_for(lambda: "Not responding · Last up" in ui.text(ui.wait(css=body)), SAMPLE_TIMEOUT,
                 "db-01 to be seen down", lambda: ui.text(ui.wait(css=body)))
        # The down line stands at its own height with its words whole, and
        # the gauges hold their labels.
        sizes = ui.js("const body = document.querySelector(arguments[0]);"
                      "const line = body.querySelector('.tile-line');"
                      "return {line: line.getBoundingClientRect().height, clipped: line.scrollWidth - line.clientWidth,"
                      " gauges: Array.from(body.querySelectorAll('.gauge')).map((g) => {"
                      "  const t = g.querySelector('.gauge-text');"
                      "  return [g.clientHeight, t.getBoundingClientRect().height, t.scrollWidth - g.clientWidth]; })};",
                      body)
        check(sizes["line"] >= 14 and sizes["clipped"] <= 0, f"the down line: {sizes}")
        check(sizes["gauges"] and all(inner >= text and over <= 0 for inner, text, over in sizes["gauges"]),
              f"gauges: {sizes}")
        ui.shot("dashboard-host-down")
    finally:
        relay.cut()
        set_foreground_interval(ui, interval)


FLOWS = [
    test_gate_sets_up_the_vault,
    test_add_host_with_a_password_credential,
    test_a_terminal_brings_metrics_to_the_status_bar,
    test_the_metrics_window_shows_real_figures,
    test_a_dashboard_shows_the_hosts_tile,
    test_a_dashboard_tab_says_what_it_is_and_its_views_fit,
    test_the_tree_and_the_sidebar_show_the_dashboard,
    test_selected_hosts_and_a_group_join_the_dashboard,
    test_tiles_move_by_drag_and_keys,
    test_the_status_bar_metrics_are_reordered_in_settings,
    test_a_host_that_goes_down_says_so_in_its_tile,
]

if __name__ == "__main__":
    sys.exit(flow_suite_main(FLOWS, __doc__))
