#!/usr/bin/env python3
"""The activity log in the real program, driven like a user, and the offline demo in a plain browser.

Under Xvfb and openbox through WebKitWebDriver: the Activity tab shows what real work recorded (a
host added through the wizard, a key generated, a terminal to the run's sshd) and takes new entries
live while it is open; the host menu's "Activity…" filters by that host, the type and span filters
narrow the list; more than a page of entries pages back; "Copy as CSV" puts the filtered history on
the desktop's clipboard with a formula-like host name defused; "Clear log" asks first and clears
only on the confirmation. The program's embedded interface carries no offline demo. Last, the
interface's development server on 127.0.0.1 runs the demo in MiniBrowser: set-up card, a vault
created, locked and unlocked, the demo's hosts and a pretend terminal; the program's own build of the
interface, served to the same browser without the program's bridge, shows its start error instead.

Screenshots of each step go to the output folder.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (  # noqa: E402
    ENTER, api, check, flow_suite_main, host_named, test_add_host_with_a_password_credential,
    test_gate_sets_up_the_vault, value_of, wait_for,
)
from harness import demo_browser  # noqa: E402

UI_DIST = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "ui", "dist")
# A host name a spreadsheet would run as a formula.
FORMULA_HOST = '=HYPERLINK("http://example.invalid","x")'
# Enough hosts added that their entries fill more than one page of 100.
EXTRA_HOSTS = 110


def history(ui, **query):
    q = {"hostId": None, "kinds": [], "since": None, "until": None, "beforeId": None, "limit": 1000}
    q.update(query)
    return value_of(api(ui.wd, {"cmd": "listActivity", "query": q}), "activity")


def rows(ui):
    """The listed entries, each as [time, type, host, account, summary]."""
    return ui.js("return Array.from(document.querySelectorAll('.activity-tab tbody tr'))"
                 ".map((r) => Array.from(r.cells).map((c) => c.textContent));")


def types(ui):
    return [r[1] for r in rows(ui)]


def select_in_tab(ui, label, text):
    select = ui.wait(xpath=f"//*[contains(@class,'activity-filters')]//label[.//span[normalize-space(.)='{label}']]//select",
                     what=f"the {label} filter")
    ui.choose(select, text)


def clipboard(ctx):
    display = ctx.env["DISPLAY"]
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=10,
                          env=dict(os.environ, DISPLAY=display)).stdout.decode()


def test_live_entries_from_real_work(ui, ctx):
    ui.click(ui.wait(css=".tab-strip button[aria-label='New tab…']", what="the New tab button"))
    ui.click(ui.button("Activity log", ".context-menu"))
    ui.wait(css=".activity-tab", what="the Activity tab")
    wait_for(lambda: "Host added" in types(ui), 10, "the host added by the wizard", shows=lambda: rows(ui))
    check(rows(ui)[0][2] == "web-01", f"the entry's host: {rows(ui)[0]}")
    # Generated while the tab is open: it appears at the top without a reload.
    r = api(ui.wd, {"cmd": "generateKey", "input": {"label": "activity key", "keyType": "ed25519", "comment": "e2e"}})
    check(r["ok"], f"generateKey: {r}")
    wait_for(lambda: types(ui)[:1] == ["Key generated"], 15, "the key's entry, live", shows=lambda: rows(ui))
    # A terminal to the run's sshd through the tree.
    ui.click(ui.row("web-01"))
    ui.keys([ENTER])
    ui.dialog("Unknown host key", timeout=30)
    ui.click(ui.button("Trust and connect", "[role=dialog]"))
    ui.gone("[role=dialog]", what="the host key prompt to close")
    ui.wait(css=".term-pane[data-terminal]", timeout=20, what="the terminal")
    wait_for(lambda: any(e["kind"] == "sessionOpened" for e in history(ui)["entries"]), 20, "the connection's entry")
    ui.click(ui.wait(xpath="//*[@role='tab'][.//span[contains(@class,'tab-title') and normalize-space(.)='Activity']]",
                     what="the Activity tab's button"))
    wait_for(lambda: types(ui)[:1] == ["Connected"], 10, "the connection, live", shows=lambda: rows(ui))
    check(rows(ui)[0][2] == "web-01" and rows(ui)[0][3] == "root", f"the connection's row: {rows(ui)[0]}")
    ui.shot("activity-live")


def test_filters_by_host_type_and_span(ui, ctx):
    other = value_of(api(ui.wd, {"cmd": "createHost", "input": {
        "groupId": None, "name": FORMULA_HOST, "address": "192.0.2.50", "port": 22,
        "overrides": {"username": "@ops", "credentialId": None, "jumpHostId": None, "profileId": None},
        "tags": [], "monitoring": False, "serviceLinks": []}}), "host")
    ctx.formula_host = other["id"]
    wait_for(lambda: rows(ui) and rows(ui)[0][2] == FORMULA_HOST, 10, "the new host's entry, live", shows=lambda: rows(ui))
    ui.host_menu("web-01", "Activity…")
    web = host_named(ui.wd, "web-01")["id"]
    wait_for(lambda: rows(ui) and all(r[2] == "web-01" for r in rows(ui)), 10, "only web-01's entries", shows=lambda: rows(ui))
    check(sorted(set(types(ui))) == ["Connected", "Host added"], f"web-01's entries: {types(ui)}")
    select_in_tab(ui, "Type", "Connections")
    wait_for(lambda: types(ui) == ["Connected"], 10, "only the connection", shows=lambda: rows(ui))
    select_in_tab(ui, "When", "Last 24 hours")
    wait_for(lambda: types(ui) == ["Connected"], 10, "the connection within the day", shows=lambda: rows(ui))
    ui.shot("activity-filtered")
    # A type with nothing for this host says so.
    select_in_tab(ui, "Type", "Fleet runs")
    ui.wait(xpath="//*[contains(@class,'activity-empty')][.//*[normalize-space(.)='Nothing matches these filters.']]",
            what="the empty filtered list")
    check(history(ui, hostId=web, kinds=["sessionOpened", "sessionClosed"])["entries"], "the engine lost the connection")
    for label, text in [("Host", "All hosts"), ("Type", "All types"), ("When", "Any time")]:
        select_in_tab(ui, label, text)


def test_paging_back(ui, ctx):
    for i in range(EXTRA_HOSTS):
        r = api(ui.wd, {"cmd": "createHost", "input": {
            "groupId": None, "name": f"bulk-{i:03d}", "address": f"192.0.2.{100 + i % 100}", "port": 22,
            "overrides": {"username": None, "credentialId": None, "jumpHostId": None, "profileId": None},
            "tags": [], "monitoring": False, "serviceLinks": []}})
        check(r["ok"], f"createHost {i}: {r}")
    total = len(history(ui)["entries"])
    check(total > 100, f"only {total} entries")
    ui.click(ui.button("Refresh", ".activity-tab"))
    wait_for(lambda: len(rows(ui)) == 100 and f"bulk-{EXTRA_HOSTS - 1:03d}" in rows(ui)[0][4], 10, "the first page",
             shows=lambda: rows(ui)[:2])
    ui.click(ui.button("Show older entries", ".activity-tab"))
    wait_for(lambda: len(rows(ui)) == total, 10, "every entry after paging", shows=lambda: len(rows(ui)))
    check(not ui.xall("//*[contains(@class,'activity-tab')]//button[normalize-space(.)='Show older entries']"),
          "an older page is still offered")
    check(types(ui)[-1] == "Host added" and rows(ui)[-1][2] == "web-01", f"the oldest entry: {rows(ui)[-1]}")
    ui.shot("activity-paged")
    ctx.total = total


def test_csv_on_the_clipboard(ui, ctx):
    ui.click(ui.button("Copy as CSV", ".activity-tab"))
    ui.wait_toast(f"Copied {ctx.total} entries as CSV. Paste into a spreadsheet or a text file.", timeout=20)
    text = ""

    def copied():
        nonlocal text
        text = clipboard(ctx)
        return text.startswith("Time,Type,Host,Account,Summary,Detail\r\n")
    wait_for(copied, 10, "the CSV on the desktop's clipboard", shows=lambda: text[:200])
    lines = text.split("\r\n")
    check(lines[-1] == "" and len(lines) == ctx.total + 2, f"{len(lines)} lines for {ctx.total} entries")
    formula = [line for line in lines if "HYPERLINK" in line]
    check(len(formula) == 1, f"the formula host's lines: {formula}")
    fields = formula[0].split(",Host added,", 1)[1]
    # Quoted, inner quotes doubled, and a quote in front so no spreadsheet runs it.
    check(fields.startswith('"\'=HYPERLINK(""http://example.invalid"",""x"")",'), f"the host field: {fields!r}")
    check(all("\n" not in line for line in lines), "a bare line feed in the CSV")


def test_clearing_after_confirmation(ui, ctx):
    ui.click(ui.button("Clear log", ".activity-tab"))
    dialog = ui.dialog("Clear the activity log?")
    check("Every entry is removed, for all hosts. This cannot be undone." in ui.text(dialog), ui.text(dialog))
    ui.shot("activity-clear-confirm")
    ui.click(ui.button("Cancel", "[role=dialog]"))
    ui.gone("[role=dialog]", what="the confirmation to close")
    check(len(history(ui)["entries"]) == ctx.total, "cancelling cleared the log")
    ui.click(ui.button("Clear log", ".activity-tab"))
    ui.dialog("Clear the activity log?")
    ui.click(ui.wait(xpath="//*[@role='dialog' or @role='alertdialog']//button[normalize-space(.)='Clear log']"))
    ui.wait_toast("Cleared the activity log.")
    ui.wait(xpath="//*[contains(@class,'activity-empty')][.//*[normalize-space(.)='Connections and changes appear here as they happen.']]",
            what="the emptied list")
    check(history(ui)["entries"] == [], "the engine kept entries")
    ui.shot("activity-cleared")


def test_no_demo_in_the_program(ui, ctx):
    check(ui.js("return typeof window.__qorMock") == "undefined", "the program's page registered the demo")
    assets = os.path.join(UI_DIST, "assets")
    names = sorted(os.listdir(assets))
    check(not [n for n in names if n.startswith("demo-") or n.startswith("pretend")], f"demo chunks: {names}")
    for name in names:
        with open(os.path.join(assets, name), "rb") as f:
            body = f.read()
        for mark in [b"__qorMock", b"mock: unhandled command", b"a pretend shell on"]:
            check(mark not in body, f"{name} carries the demo ({mark.decode()})")
    # The page in the program loaded only these files.
    loaded = ui.js("return performance.getEntriesByType('resource').map((e) => e.name.split('/').pop());")
    check(all(n in names for n in loaded if n.endswith(".js")), f"scripts from elsewhere: {loaded}")


def test_demo_in_a_plain_browser(ui, ctx):
    reasons = demo_browser.missing()
    check(not reasons, "; ".join(reasons))
    demo, stop = demo_browser.open_demo(ctx.procs, ctx.env, ctx.out_dir)
    try:
        demo_browser.check_demo(demo, "demo password 1")
        demo_browser.check_layout_at_smallest(demo)
        demo_browser.check_embedded_outside(ctx.procs, ctx.env, ctx.out_dir, demo)
    finally:
        ui.shots.extend(demo.shots)
        stop()


FLOWS = [
    test_gate_sets_up_the_vault,
    test_add_host_with_a_password_credential,
    test_live_entries_from_real_work,
    test_filters_by_host_type_and_span,
    test_paging_back,
    test_csv_on_the_clipboard,
    test_clearing_after_confirmation,
    test_no_demo_in_the_program,
    test_demo_in_a_plain_browser,
]

if __name__ == "__main__":
    sys.exit(flow_suite_main(FLOWS, __doc__))
