#!/usr/bin/env python3
"""Workspaces and session windows in the real program, driven like a user.

Under Xvfb and openbox through WebKitWebDriver, against the run's sshd: a
terminal to web-01 is split in two and the open windows are saved from the
sidebar's Workspaces section; the saved layout holds the split with its
targets and no session ids. A session window opened from a layout reports its
own layout, so a second save holds both windows and a files tab beside the
split; a tab handed to another window arrives there. "Size window to grid…"
gives the focused pane the grid typed in. With "reopen at launch" on, the next
start of the program reopens the workspace once, with both panes connected
again, the files tab, and the session window with its terminal connected. The
updater of a build without its key says updates are not set up, and no
command of the shell answers that it is not available.

Screenshots of the saved workspace, the session window and the reopened
split go to the output folder.
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (  # noqa: E402
    CTRL, ENTER, SHIFT, WebDriver, WebDriverError, api, check, flow_suite_main, free_port,
    test_add_host_with_a_password_credential, test_gate_sets_up_the_vault, value_of, wait_for, xpath_text,
)


def panes(ui):
    return [ui.attr(p, "data-terminal") for p in ui.all(".term-pane[data-terminal]")]


def workspaces(ui):
    return value_of(api(ui.wd, {"cmd": "listWorkspaces"}), "workspaces")


def leaves(pane):
    if pane["kind"] == "leaf":
        return [pane]
    return leaves(pane["a"]) + leaves(pane["b"])


def connected_sessions(ui):
    listed = value_of(api(ui.wd, {"cmd": "listSessions"}), "sessions")
    return [s["id"] for s in listed if s["state"] == {"state": "connected"}]


def bridge(ui, body, *args):
    r = ui.wd.page(body, *args)
    check(r["ok"], f"{body}: {r}")
    return r["value"]


def test_a_split_terminal_is_saved_from_the_sidebar(ui, ctx):
    ui.click(ui.row("web-01"))
    ui.keys([ENTER])
    ui.dialog("Unknown host key", timeout=60)
    ui.click(ui.button("Trust and connect", "[role=dialog]"))
    ui.gone("[role=dialog]", what="the host key prompt to close")
    # The terminal keeps the default renderer, which is WebGL where the page
    # has it: the DOM renderer's rows stand only until the GPU one replaces
    # them, so the wait is for the emulator's screen, which both draw into.
    ui.wait(css=".term-pane[data-terminal] .xterm-screen", timeout=60, what="the terminal")
    ui.click(ui.wait(css=".term-pane[data-terminal]"))
    ui.keys([CTRL, SHIFT, "d"])
    wait_for(lambda: len(panes(ui)) == 2, 60, "a second pane")
    wait_for(lambda: len(connected_sessions(ui)) == 2, 60, "both panes connected")
    # The page reports its layout a moment after a change: wait until a save
    # would catch the split, then forget that trial save.
    def reported_split():
        probe = value_of(api(ui.wd, {"cmd": "saveWorkspace", "id": None, "name": "probe", "bounds": []}), "workspace")
        check(api(ui.wd, {"cmd": "deleteWorkspace", "id": probe["id"]})["ok"], "the trial save stays")
        return probe["windows"][0]["tabs"] and probe["windows"][0]["tabs"][0]["layout"]["kind"] == "split"
    wait_for(reported_split, 10, "the split in the reported layout")

    section = ui.wait(css="section.workspaces-section", what="the Workspaces section")
    # The trial saves' rows go once their removal has come back as an event.
    wait_for(lambda: "No workspaces yet." in ui.text(section), 10, "the trial saves to leave the section",
             shows=lambda: ui.text(section))
    ui.click(ui.wait(css="section.workspaces-section button[aria-label='Save workspace']"))
    ui.dialog("Save workspace")
    # Found by its label: the field is named for what it holds.
    name = ui.field("Name")
    ui.type(name, ENTER)
    ui.wait(xpath="//*[@role='alert' and normalize-space(.)='Enter a name.']", what="the empty name refused")
    ui.shot("workspace-name")
    ui.type(name, "  Ops  " + ENTER)
    wait_for(lambda: workspaces(ui), 10, "the saved workspace")
    [saved] = workspaces(ui)
    check(saved["name"] == "Ops" and not saved["automatic"], f"saved: {saved['name']!r}")
    [main] = saved["windows"]
    check(main["main"] and main["bounds"] and main["bounds"]["width"] > 0, f"main window: {main['bounds']}")
    [tab] = main["tabs"]
    check(tab["kind"] == "terminal" and tab["layout"]["kind"] == "split", f"tab: {tab}")
    split = leaves(tab["layout"])
    check(len(split) == 2 and all(p["sessionId"] is None and p["target"]["kind"] == "host" for p in split),
          f"panes: {split}")
    wait_for(lambda: "Ops" in ui.text(ui.wait(css="section.workspaces-section")), 10, "the row of the workspace")
    ui.shot("workspace-saved")
    ctx.workspace = saved["id"]
    ctx.sessions = [p for p in panes(ui)]


def test_the_workspaces_dialog_opens_from_the_new_tab_menu(ui, ctx):
    ui.click(ui.wait(css=".tab-strip button[aria-label='New tab…']", what="the New tab button"))
    ui.click(menu_item(ui, "New tab", "Workspaces…"))
    dialog = ui.dialog("Workspaces")
    item = ui.wait(css=".workspace-item[aria-label='Ops']", what="the saved workspace in the dialog")
    wait_for(lambda: "1 window, 1 tab · saved " in ui.text(item), 10, "the workspace's summary", shows=lambda: ui.text(item))
    check("A workspace remembers every window" in ui.text(dialog), ui.text(dialog))
    ui.shot("workspaces-dialog")
    ui.click(ui.button("Close", ".modal-foot"))
    ui.gone(".workspaces-dialog", what="the dialog to close")


def menu_item(ui, menu_label, item):
    ui.wait(xpath=f"//*[contains(@class,'context-menu') and @role='menu' and @aria-label={xpath_text(menu_label)}]",
            what=f"the menu {menu_label!r}")
    return ui.button(item, ".context-menu")


def test_the_window_is_sized_to_a_grid(ui, ctx):
    tab = ui.wait(css=".tab-strip [role=tab][aria-selected=true]")
    ui.context_click(tab)
    ui.wait(xpath="//*[contains(@class,'context-menu') and starts-with(@aria-label, 'Tab menu for ')]", what="the tab menu")
    ui.click(ui.button("Size window to grid…", ".context-menu"))
    ui.click(menu_item(ui, "Size window to grid", "Custom size…"))
    ui.dialog("Size window to grid")
    resize = ui.button("Resize window", ".modal")
    ui.replace(ui.wait(css=".modal input[aria-label=Columns]"), "501")
    check(ui.prop(resize, "disabled") is True, "a grid of 501 columns can be asked for")
    ui.replace(ui.wait(css=".modal input[aria-label=Columns]"), "50")
    ui.replace(ui.wait(css=".modal input[aria-label=Rows]"), "24")
    ui.click(resize)
    # The focused pane of the split shows the grid, and its session has it.
    ui.wait_toast("The terminal is now 50×24.", timeout=20)
    wait_for(lambda: any((s["cols"], s["rows"]) == (50, 24) for s in value_of(api(ui.wd, {"cmd": "listSessions"}), "sessions")),
             10, "the session's grid of 50×24")
    ui.shot("workspace-sized-to-grid")


def test_a_session_window_reports_its_layout(ui, ctx):
    session = ctx.sessions[1]
    tab = {"kind": "terminal", "title": "moved", "focus": None, "sidePanel": None,
           "layout": {"kind": "leaf", "target": None, "title": "moved", "sessionId": session}}
    label = bridge(ui, "return await bridge.invoke('window_open_layout', {tabs: [args[0]], active: 0, "
                       "bounds: {x: 40, y: 40, width: 700, height: 500}});", tab)
    check(label.startswith("session-w"), f"label {label!r}")
    wait_for(lambda: any(w["label"] == label for w in bridge(ui, "return await bridge.invoke('window_list');")),
             20, "the session window")
    # The window's page reports its tab; a save then holds both windows.
    def saved_windows():
        saved = value_of(api(ui.wd, {"cmd": "saveWorkspace", "id": ctx.workspace, "name": None,
                                     "bounds": bridge(ui, "return await bridge.invoke('window_bounds_all');")}),
                         "workspace")
        return saved["windows"]
    wait_for(lambda: len(saved_windows()) == 2, 20, "the session window's layout in the saved workspace")
    windows = saved_windows()
    check(not windows[1]["main"] and windows[1]["bounds"] is not None, f"second window: {windows[1]}")
    check(leaves(windows[1]["tabs"][0]["layout"])[0]["target"]["kind"] == "host", f"the live session's target: {windows[1]}")
    ui.shot("workspace-session-window")
    # A files tab beside the split goes into the layout with its panes.
    ui.click(ui.wait(css=".tab-strip button[aria-label='New tab…']"))
    ui.click(menu_item(ui, "New tab", "New dual-pane file browser"))
    ui.wait(css=".file-pane table.file-list", timeout=20, what="this computer's listing")
    ui.click(ui.wait(css=".tab-strip [role=tab]", what="the split's tab"))
    def files_tab():
        main = saved_windows()[0]
        tabs = main["tabs"]
        return main["active"] == 0 and len(tabs) == 2 and tabs[1]["kind"] == "files" and tabs[1]["panes"][0]["target"] is None and tabs[1]["panes"][1]["choose"]
    wait_for(files_tab, 20, "the files tab in the saved layout", shows=lambda: saved_windows()[0]["tabs"])
    r = ui.wd.page("return await bridge.invoke('window_transfer_tab', {target: args[0], tab: {title: 'x', b: 1, a: 2}});",
                   label)
    check(r == {"ok": True, "value": None}, f"transfer: {r}")
    r = ui.wd.page("return await bridge.invoke('window_transfer_tab', {target: 'session-w99', tab: {title: 'x'}});")
    check(r == {"ok": False, "error": "no window session-w99"}, f"transfer to nowhere: {r}")
    r = ui.wd.page("return await bridge.invoke('window_open_layout', {tabs: []});")
    check(r == {"ok": False, "error": "a window needs 1 to 200 tabs"}, f"no tabs: {r}")
    ctx.session_window = label


def test_updates_and_every_command_are_there(ui, ctx):
    r = ui.wd.page("return await bridge.invoke('update_check');")
    check(r == {"ok": False, "error": "updates are not set up in this build"}, f"update_check: {r}")
    r = ui.wd.page("return await bridge.invoke('update_startup');")
    check(r == {"ok": True, "value": {"ran": True, "update": None, "error": "updates are not set up in this build"}},
          f"update_startup: {r}")
    info = bridge(ui, "return await bridge.invoke('platform_info');")
    check(info["capabilities"]["multiWindow"] is True and info["capabilities"]["updater"] is False, f"{info}")
    for command in ["window_open_session", "window_transfer_tab", "window_open_layout", "update_install",
                    "update_install_on_quit", "update_check", "update_startup", "window_set_snapping"]:
        r = ui.wd.page("return await bridge.invoke(args[0], {}).then(() => 'ok', (e) => String(e));", command)
        check(r["ok"] and "not available" not in r["value"], f"{command}: {r}")


def test_the_workspace_reopens_at_the_next_start(ui, ctx):
    value_of(api(ui.wd, {"cmd": "setWorkspaceSettings",
                         "settings": {"reopenAtLaunch": True, "saveOnQuit": False, "lastId": None}}),
             "workspaceSettings")
    # The next run of the program on the same data folder.
    ui.wd.delete_session()
    ui.wd.new_session(ctx.program, ["--automation"])
    check(ui.wd.wait_interface() == "ready", "the interface did not start again")
    field = ui.field("App password", ".gate-card")
    ui.type(field, ctx.password + ENTER)
    ui.wait(css=".main-view", timeout=20, what="the main view after the unlock")
    wait_for(lambda: len(panes(ui)) == 2, 60, "the reopened split")
    reopened = panes(ui)
    check(not set(reopened) & set(ctx.sessions), f"old sessions came back: {reopened}")
    wait_for(lambda: set(reopened) <= set(connected_sessions(ui)), 60, "the reopened panes to connect")
    ui.wait(xpath="//*[contains(@class,'tab-strip')]//*[@role='tab'][starts-with(normalize-space(.), 'Files: This computer')]",
            what="the reopened files tab")
    # The second window of the workspace opens again, its terminal connected too.
    wait_for(lambda: len(bridge(ui, "return await bridge.invoke('window_list');")) == 2, 30, "the reopened session window")
    wait_for(lambda: len(connected_sessions(ui)) == 3, 60, "the session window's terminal to connect",
             shows=lambda: connected_sessions(ui))
    ui.shot("workspace-reopened")
    # Once per run.
    again = value_of(api(ui.wd, {"cmd": "takeLaunchWorkspace", "cols": 80, "rows": 24}), "launchWorkspace")
    check(again is None, f"second launch: {again}")


def run(argv, cwd=None):
    done = subprocess.run(argv, cwd=cwd, capture_output=True, text=True, timeout=60)
    check(done.returncode == 0, f"{argv}: {done.stdout}{done.stderr}")


def update_feed(ctx, root):
    """A test authority, a certificate for localhost, and the HTTPS feed serving `root`."""
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
         "-days", "2", "-subj", "/CN=Qorvane update test CA"], cwd=root)
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr",
         "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"], cwd=root)
    run(["openssl", "x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
         "-out", "leaf.pem", "-days", "2", "-copy_extensions", "copy"], cwd=root)
    feed = os.path.join(root, "feed")
    os.makedirs(os.path.join(feed, "stable"))
    port_file = os.path.join(root, "port")
    ctx.procs.start("update-feed", [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                              "support", "update_feed.py"),
                                    "--root", feed, "--cert", os.path.join(root, "leaf.pem"),
                                    "--key", os.path.join(root, "leaf.key"), "--port-file", port_file],
                    ctx.env, ctx.out_dir)
    wait_for(lambda: os.path.exists(port_file), 20, "the update feed")
    with open(port_file) as f:
        return feed, f"https://localhost:{f.read().strip()}"


def signed(root, path, version="99.0.0"):
    # The signature names the release it signs; the manifest's number is not trusted.
    run(["minisign", "-S", "-s", os.path.join(root, "key.sec"), "-m", path, "-t", f"test release\tversion:{version}"])
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def test_a_signed_update_replaces_a_copy_of_the_program(ui, ctx):
    """The test program, copied into a folder of its own, checks the local feed, refuses a package
    whose signature is another's, then installs a signed one over itself and starts again into it."""
    root = os.path.join(ctx.work, "update")
    os.makedirs(root)
    feed, base = update_feed(ctx, root)
    run(["minisign", "-G", "-W", "-p", os.path.join(root, "key.pub"), "-s", os.path.join(root, "key.sec")])
    with open(os.path.join(root, "key.pub"), "rb") as f:
        public_key = base64.b64encode(f.read()).decode()
    original = os.path.join(os.path.dirname(ctx.program), "qorvane_test_host")
    program = os.path.join(root, "program", "qorvane_test_host")
    os.makedirs(os.path.dirname(program))
    shutil.copy2(original, program)
    # The new release, small so that the suite stays quick: a program that
    # starts the test program again with the same arguments.
    package = os.path.join(feed, "pkg.bin")
    new_bytes = ("#!/bin/sh\n# qorvane update 99.0.0\nexec '" + original + "' \"$@\"\n").encode()
    with open(package, "wb") as f:
        f.write(new_bytes)
    good = signed(root, package)
    other = os.path.join(root, "other.bin")
    with open(other, "wb") as f:
        f.write(b"another file")
    bad = signed(root, other)

    def publish(signature):
        with open(os.path.join(feed, "stable", "latest.json"), "w") as f:
            json.dump({"version": "v99.0.0", "notes": "test", "pub_date": "2026-12-01T10:00:00Z",
                       "platforms": {"linux-x86_64": {"url": f"{base}/pkg.bin", "signature": signature}}}, f)

    data_dir = os.path.join(root, "data")
    os.makedirs(data_dir, mode=0o700)
    env = dict(ctx.env, QOR_DATA_DIR=data_dir, QOR_TEST_UPDATE_URL=base,
               QOR_TEST_UPDATE_CA=os.path.join(root, "ca.pem"), QOR_TEST_UPDATE_PUBLIC_KEY=public_key)
    port = free_port()
    driver = ctx.procs.start(f"webdriver-update-{port}", ["WebKitWebDriver", f"--port={port}"], env, ctx.out_dir)
    wd = WebDriver(port)
    try:
        wait_for(wd.ready, 15, "WebKitWebDriver")
        wd.new_session(program, ["--automation"])
        check(wd.wait_ready() == "1", "the test program's page did not start")
        info = wd.page("return await bridge.invoke('platform_info');")["value"]
        check(info["capabilities"]["updater"] is True, f"capabilities: {info}")
        publish(bad)
        r = wd.page("return await bridge.invoke('update_check');")
        check(r["ok"] and r["value"]["version"] == "99.0.0" and r["value"]["date"] == "2026-12-01T10:00:00Z"
              and r["value"]["manualReason"] is None, f"check: {r}")
        r = wd.page("return await bridge.invoke('update_install', {onProgress: new bridge.Channel(() => {})});")
        check(not r["ok"] and "signature" in r["error"], f"install of another's package: {r}")
        with open(program, "rb") as f:
            check(f.read() != new_bytes, "a package that did not verify was written")
        check(value_of(api(wd, {"cmd": "vaultStatus"}), "vaultStatus")["state"] == "uninitialized",
              "the vault changed for a refused update")

        publish(good)
        r = wd.page("return await bridge.invoke('update_check');")
        check(r["ok"] and r["value"]["version"] == "99.0.0", f"second check: {r}")
        log = os.path.join(data_dir, "logs", "qorvane.log")
        try:
            wd.page("window.__progress = []; bridge.invoke('update_install', {onProgress: new bridge.Channel("
                    "(m) => window.__progress.push(m))}); return null;")
        except WebDriverError:
            pass  # the page may go before the driver hears back
        wait_for(lambda: open(log, encoding="utf-8").read().count("starting Qorvane") == 2, 60,
                 "the start of the installed program")
        with open(program, "rb") as f:
            check(f.read() == new_bytes, "the program was not replaced by the package")
        check(not os.path.exists(program + ".update"), "the new program's file stayed beside it")
        check(os.stat(program).st_mode & 0o777 == os.stat(original).st_mode & 0o777,
              f"mode {oct(os.stat(program).st_mode)}")
        text = open(log, encoding="utf-8").read()
        check("update downloaded and verified; installing" in text and "update installed" in text, text[-2000:])
    finally:
        try:
            wd.delete_session()
        except Exception:
            pass
        ctx.procs.stop(driver)
        time.sleep(0.2)


FLOWS = [
    test_gate_sets_up_the_vault,
    test_add_host_with_a_password_credential,
    test_a_split_terminal_is_saved_from_the_sidebar,
    test_the_workspaces_dialog_opens_from_the_new_tab_menu,
    test_the_window_is_sized_to_a_grid,
    test_a_session_window_reports_its_layout,
    test_updates_and_every_command_are_there,
    test_the_workspace_reopens_at_the_next_start,
    test_a_signed_update_replaces_a_copy_of_the_program,
]

if __name__ == "__main__":
    sys.exit(flow_suite_main(FLOWS, __doc__))
