#!/usr/bin/env python3
"""End-to-end tests of the desktop program: the bridge between page and program, and the program
on the engine.

Two sessions, each one start of a program through WebKitWebDriver with --automation under Xvfb
and openbox: the test host (the program with a few commands only tests use, and a page set that
exercises the bridge in place of the interface), then the product on a fresh data folder with a
stand-in logind and screen saver. Some tests start the program again on their own, as their
subject demands (a restart, a second start, a refused start).
"""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (  # noqa: E402
    APP_URL, DISPLAY_TOOLS, Processes, WebDriver, WebDriverError, api, arguments, check, clear_events,
    descendants, failure_detail, host_context, log_text, missing_tools, open_terminal, process_cmdline, process_env,
    product_context, record_failure, report, run_session, start_display, start_event_log, unlock, vault_state,
    wait_for, wait_for_event,
)

# --- Tests -----------------------------------------------------------------------------

def test_page_starts_through_the_bridge(wd, bench, ctx):
    check(wd.wait_ready() == "1", "the page reports a start failure")
    status = wd.execute("return document.getElementById('status').textContent")
    check("linux" in status and "window main" in status, f"status line: {status!r}")
    check(wd.s("GET", "/url") == APP_URL, "the main window shows the program's page")


def test_platform_info_from_the_page(wd, bench, ctx):
    r = wd.page("return await bridge.invoke('platform_info');")
    check(r["ok"], f"platform_info failed: {r}")
    info = r["value"]
    # The driver does not keep key order; the page does.
    keys = wd.page("return Object.keys(await bridge.invoke('platform_info'));")["value"]
    check(keys == ["os", "version", "windowLabel", "isMainWindow", "displayServer", "capabilities"], f"keys {keys}")
    check(info["os"] == "linux" and info["windowLabel"] == "main" and info["isMainWindow"] is True, str(info))
    check(info["displayServer"] == "x11", str(info))
    caps = info["capabilities"]
    check(caps["resizeSnapping"] is False and caps["windowPositions"] is True, str(caps))
    check(wd.page("return bridge.windowLabel;")["value"] == "main", "window label")


def test_reply_from_another_thread(wd, bench, ctx):
    r = wd.page("return await Promise.all([bridge.invoke('test_later', {text: 'a'}), "
                "bridge.invoke('test_later', {text: 'b\\u2028\"</script>'})]);")
    check(r["ok"] and r["value"] == ["a", "b\u2028\"</script>"], f"test_later: {r}")


def test_failures_keep_their_form(wd, bench, ctx):
    r = wd.page("return await bridge.invoke('test_error');")
    check(not r["ok"] and r["error"] == {"code": "locked", "message": "the vault is locked"}, f"error object: {r}")
    r = wd.page("return await bridge.invoke('window_focus', {});")
    check(r == {"ok": False, "error": "command window_focus missing required key label"}, f"missing key: {r}")
    r = wd.page("return await bridge.invoke('window_focus', {label: 5});")
    check(not r["ok"] and r["error"].startswith("invalid args `label` for command `window_focus`: invalid type: "),
          f"wrong type: {r}")
    r = wd.page("return await bridge.invoke('window_focus', {label: 'gone'});")
    check(r == {"ok": False, "error": "no window gone"}, f"unknown window: {r}")


def test_commands_outside_the_grants_are_refused(wd, bench, ctx):
    for command in ["plugin:notification|notify", "plugin:window|set_size", "window_focuss", "test_error "]:
        r = wd.page("return await bridge.invoke(args[0], {});", command)
        check(r == {"ok": False, "error": f"Command {command} not allowed by ACL"}, f"{command}: {r}")


def test_events_reach_listeners(wd, bench, ctx):
    r = wd.page("""
        const got = window.__pings = [];
        window.__unlisten = await bridge.listen('test://ping', (e) => got.push([e.event, e.payload]));
        await bridge.emit('test://ping', {n: 1, text: 'é\\u2028'});
        await bridge.emitTo('main', 'test://ping', [2]);
        await bridge.emitTo('nowhere', 'test://ping', [3]);
        return null;""")
    check(r["ok"], f"emit: {r}")
    wait_for(lambda: len(wd.execute("return window.__pings")) >= 2, 2, "both pings",
             shows=lambda: wd.execute("return window.__pings"))
    r = wd.page("""
        await window.__unlisten();
        await bridge.emit('test://ping', 'after');
        await new Promise((r) => setTimeout(r, 100));
        return window.__pings;""")
    check(r["ok"], f"events: {r}")
    check(r["value"] == [["test://ping", {"n": 1, "text": "é\u2028"}], ["test://ping", [2]]], f"events: {r}")


def test_channel_bytes_arrive_in_order(wd, bench, ctx):
    # More than the channel's 16 MiB budget, so the sender has to wait for
    # the page at least once unless the page keeps up throughout.
    count, size = 320, 65536
    r = wd.page("""
        const [count, size] = args;
        let next = 0, bad = null, bytes = 0, doneAt = null;
        const channel = new bridge.Channel((m) => {
          if (bad) return;
          const i = (m[0] << 24) | (m[1] << 16) | (m[2] << 8) | m[3];
          if (i !== next) bad = `message ${i} arrived as number ${next}`;
          else if (m.length !== size || m[size - 1] !== (i & 255)) bad = `message ${i} is damaged`;
          next++; bytes += m.length;
          if (next === count) doneAt = performance.now();
        });
        const started = performance.now();
        const reply = await bridge.invoke('test_stream', {channel, count, size});
        window.__stream = () => ({reply, next, bad, bytes, ms: (doneAt || performance.now()) - started});
        return null;""", count, size)
    check(r["ok"], f"stream: {r}")
    # Timed in the page, from the request to the moment the last message is in.
    stream = lambda: wd.execute("return window.__stream();")  # noqa: E731
    wait_for(lambda: stream()["next"] >= count or stream()["bad"], 5, "every message of the stream",
             shows=lambda: {k: v for k, v in stream().items() if k != "ms"})
    v = stream()
    check(v["bad"] is None and v["next"] == count, f"stream: {v}")
    check(v["reply"]["sent"] == count, f"stream reply: {v}")
    bench["channel_mb_per_s"] = round(v["bytes"] / (v["ms"] / 1000) / 1e6, 1)
    bench["channel_waits_for_page"] = v["reply"]["full"]


def test_channel_argument_must_be_a_channel(wd, bench, ctx):
    r = wd.page("return await bridge.invoke('test_stream', {channel: '__QOR_CHANNEL__:9999x', count: 1, size: 4});")
    check(r == {"ok": False, "error": "invalid args `channel` for command `test_stream`: expected a channel of the calling page"},
          f"bad channel: {r}")


def test_injected_inline_script_does_not_run(wd, bench, ctx):
    r = wd.page("""
        const s = document.createElement('script');
        s.textContent = 'window.__injected = 1;';
        document.head.appendChild(s);
        const handler = document.createElement('div');
        handler.setAttribute('onclick', 'window.__clicked = 1');
        document.body.appendChild(handler);
        handler.click();
        await new Promise((r) => setTimeout(r, 100));
        return [window.__injected === undefined, window.__clicked === undefined];""")
    check(r == {"ok": True, "value": [True, True]}, f"inline scripts ran: {r}")


def test_page_world_cannot_reach_the_program_directly(wd, bench, ctx):
    r = wd.page("return [typeof window.webkit, window.webkit && window.webkit.messageHandlers && "
                "typeof window.webkit.messageHandlers.qor];")
    check(r["ok"] and r["value"][1] in (None, "undefined", False), f"handler visible to the page: {r}")


def test_navigation_elsewhere_is_refused(wd, bench, ctx):
    # A refused navigation never loads: the driver waits out its page-load
    # time, so keep that short here.
    wd.s("POST", "/timeouts", {"pageLoad": 2000})
    try:
        for url in ["data:text/html,<p>x</p>", "https://example.com/", "about:blank"]:
            try:
                wd.s("POST", "/url", {"url": url}, timeout=20)
            except WebDriverError:
                pass
            check(wd.s("GET", "/url") == APP_URL, f"navigated to {url}")
    finally:
        wd.s("POST", "/timeouts", {"pageLoad": 10000})
    r = wd.page("window.open('qorvane://app/index.html'); location.href = 'data:text/html,x'; "
                "await new Promise((r) => setTimeout(r, 300)); return location.href;")
    check(r == {"ok": True, "value": APP_URL}, f"page navigated itself away: {r}")
    check(len(wd.s("GET", "/window/handles")) == 1, "window.open made a window")


def test_window_commands(wd, bench, ctx):
    r = wd.page("await bridge.window.setTitle('Renamed'); const list = await bridge.invoke('window_list');"
                "return [list, Object.keys(list[0])];")
    check(r["ok"] and len(r["value"][0]) == 1, f"window_list: {r}")
    w = r["value"][0][0]
    check(r["value"][1] == ["label", "x", "y", "width", "height", "scaleFactor", "focused", "title"], str(r))
    check(w["label"] == "main" and w["title"] == "Renamed" and w["scaleFactor"] == 1.0, str(w))
    # Openbox frames the window, so the outer size exceeds the page's.
    inner = wd.execute("return [window.innerWidth, window.innerHeight]")
    check(w["width"] >= inner[0] and w["height"] > inner[1], f"outer {w} inner {inner}")
    check(wd.page("return await bridge.invoke('window_focus', {label: 'main'});") == {"ok": True, "value": None},
          "window_focus main")


def test_other_windows_get_no_commands(wd, bench, ctx):
    main_handle = wd.s("GET", "/window")
    created = wd.s("POST", "/window/new", {"type": "window"})
    try:
        wd.s("POST", "/window", {"handle": created["handle"]})
        blank = wd.execute("return [location.href, typeof window.__QOR__]")
        check(blank[1] == "undefined", f"a foreign page has the bridge: {blank}")
        wd.s("POST", "/url", {"url": APP_URL})
        check(wd.wait_ready() == "error", "a window outside the grants started the page")
        r = wd.page("return [bridge.windowLabel, await bridge.invoke('platform_info').catch((e) => e)];")
        check(r["ok"] and r["value"] == ["automation-1", "Command platform_info not allowed by ACL"], f"{r}")
        wd.s("DELETE", "/window")
    finally:
        wd.s("POST", "/window", {"handle": main_handle})


def test_round_trip(wd, bench, ctx):
    r = wd.page("""
        for (let i = 0; i < 20; i++) await bridge.invoke('platform_info');
        const n = 500, t = performance.now();
        for (let i = 0; i < n; i++) await bridge.invoke('platform_info');
        return (performance.now() - t) / n;""")
    check(r["ok"], f"round trip: {r}")
    bench["round_trip_ms"] = round(r["value"], 3)


def test_screenshot_shows_the_page(wd, bench, ctx):
    png = base64.b64decode(wd.s("GET", "/screenshot"))
    check(png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 2000, "screenshot")
    path = os.path.join(ctx.out_dir, "main-window.png")
    with open(path, "wb") as f:
        f.write(png)


def test_raw_byte_calls(wd, bench, ctx):
    r = wd.page("""
        const size = 4 * 1024 * 1024 + 3;
        const bytes = new Uint8Array(size);
        let sum = 0;
        for (let i = 0; i < size; i++) { bytes[i] = (i * 7) & 255; sum = (Math.imul(sum, 31) + bytes[i]) >>> 0; }
        const t = performance.now();
        const reply = await bridge.invokeRaw('test_raw', bytes.buffer, {'stage-id': 'abc'});
        const ms = performance.now() - t;
        const empty = await bridge.invokeRaw('test_raw', new ArrayBuffer(0), {});
        return {reply, sum, ms, empty};""")
    check(r["ok"], f"raw call: {r}")
    v = r["value"]
    check(v["reply"] == {"stageId": "abc", "size": 4 * 1024 * 1024 + 3, "sum": v["sum"]}, f"raw call: {v}")
    check(v["empty"] == {"stageId": "", "size": 0, "sum": 0}, f"empty raw call: {v}")
    bench["raw_4mib_call_ms"] = round(v["ms"], 1)


def poll_window(wd, action, predicate, what):
    state = [None]
    asked = [action]

    def reached():
        r = wd.page("return await bridge.invoke('test_window', {action: args[0]});", asked[0])
        check(r["ok"], f"test_window {asked[0]}: {r}")
        asked[0] = "state"
        state[0] = r["value"]
        return predicate(state[0])
    wait_for(reached, 10, what, shows=lambda: state[0])
    return state[0]


def test_window_geometry_and_monitors(wd, bench, ctx):
    state = poll_window(wd, "state", lambda s: "x" in s, "window state")
    check(len(state["monitors"]) == 1, f"monitors: {state}")
    m = state["monitors"][0]
    check((m["x"], m["y"], m["width"], m["height"], m["scale"]) == (0, 0, 1280, 800, 1), f"monitor: {m}")
    check(m["workWidth"] <= 1280 and m["workHeight"] <= 800 and m["workWidth"] > 0, f"work area: {m}")
    check(state["monitor"] == m and state["visible"] and not state["minimized"], f"state: {state}")
    placed = poll_window(wd, "place", lambda s: (s["innerWidth"], s["innerHeight"], s["x"], s["y"]) == (900, 600, 100, 80),
                         "place the window")
    # The window manager's frame is outside the page.
    check(placed["outerWidth"] >= 900 and placed["outerHeight"] > 600, f"frame: {placed}")
    inner = wd.execute("return [window.innerWidth, window.innerHeight]")
    check(inner == [900, 600], f"page size {inner}")
    poll_window(wd, "maximize", lambda s: s["maximized"], "maximise")
    poll_window(wd, "unmaximize", lambda s: not s["maximized"] and s["innerWidth"] == 900, "unmaximise")
    poll_window(wd, "fullscreen", lambda s: s["fullscreen"] and s["outerWidth"] == 1280, "full screen")
    poll_window(wd, "unfullscreen", lambda s: not s["fullscreen"] and s["innerWidth"] == 900, "leave full screen")


def test_window_bounds_and_grid_resizing(wd, bench, ctx):
    def bounds():
        r = wd.page("return await bridge.invoke('window_bounds_all');")
        check(r["ok"] and len(r["value"]) == 1 and r["value"][0]["window"] == "main", f"window_bounds_all: {r}")
        return r["value"][0]["bounds"]

    def settle(predicate, what):
        last = [None]
        wait_for(lambda: predicate(last.__setitem__(0, bounds()) or last[0]), 10, what, shows=lambda: last[0])
        return last[0]

    r = wd.page("return await bridge.invoke('window_set_bounds', "
                "{bounds: {x: 200, y: 150, width: 800, height: 500, maximized: false}});")
    check(r == {"ok": True, "value": None}, f"window_set_bounds: {r}")
    b = settle(lambda b: (b["x"], b["y"], b["width"], b["height"]) == (200, 150, 800, 500), "restore the bounds")
    keys = wd.page("const [r] = await bridge.invoke('window_bounds_all'); return [Object.keys(r), Object.keys(r.bounds)];")
    check(keys["value"] == [["window", "bounds"], ["x", "y", "width", "height", "maximized"]] and not b["maximized"],
          f"bounds: {keys} {b}")
    # A position whose title bar would be off every monitor is left alone.
    r = wd.page("return await bridge.invoke('window_set_bounds', "
                "{bounds: {x: 5000, y: 150, width: 700, height: 450, maximized: false}});")
    check(r["ok"], f"window_set_bounds off screen: {r}")
    b = settle(lambda b: (b["width"], b["height"]) == (700, 450), "resize only")
    check(b["x"] == 200, f"moved off screen: {b}")

    r = wd.page("return await bridge.invoke('window_resize_to_grid', {deltaWidth: 24.5, deltaHeight: -10});")
    check(r == {"ok": True, "value": {"restored": False, "limited": None, "moved": False}}, f"grid: {r}")
    settle(lambda b: (b["width"], b["height"]) == (725, 440), "grow to the grid")
    r = wd.page("return await bridge.invoke('window_resize_to_grid', {deltaWidth: -5000, deltaHeight: 0});")
    check(r == {"ok": True, "value": {"restored": False, "limited": "minimum", "moved": False}}, f"shrink: {r}")
    settle(lambda b: (b["width"], b["height"]) == (640, 440), "stop at the main window's minimum")
    r = wd.page("return [await bridge.invoke('window_resize_to_grid', {deltaWidth: 20001, deltaHeight: 0})"
                ".catch((e) => e), await bridge.invoke('window_resize_to_grid', {deltaWidth: 1}).catch((e) => e)];")
    check(r == {"ok": True, "value": ["invalid size", "command window_resize_to_grid missing required key deltaHeight"]},
          f"invalid: {r}")
    poll_window(wd, "maximize", lambda s: s["maximized"], "maximise")
    r = wd.page("return await bridge.invoke('window_resize_to_grid', {deltaWidth: 10, deltaHeight: 10});")
    check(r == {"ok": True, "value": {"restored": True, "limited": None, "moved": False}}, f"maximised: {r}")
    poll_window(wd, "state", lambda s: not s["maximized"], "unmaximise")


def test_restart_starts_the_program_anew(wd, bench, ctx):
    programs = [pid for pid in descendants(ctx.driver.pid) if process_cmdline(pid).startswith(ctx.program)]
    check(len(programs) == 1, f"program processes: {programs}")
    r = wd.page("""
        const id = await bridge.invoke('stage_upload_begin', {name: 'unfinished.bin'});
        await bridge.invokeRaw('stage_upload_chunk', new Uint8Array([1, 2, 3]), {'stage-id': id});
        return id;""")
    check(r["ok"], f"upload: {r}")
    folder = os.path.join(ctx.runtime_dir, "Qorvane", "Qorvane-staging", r["value"])
    check(os.path.isdir(folder), "no staged upload")
    starts = log_text(ctx).count("starting Qorvane")
    try:
        wd.page("bridge.invoke('app_restart'); return null;")
    except WebDriverError:
        pass  # the page may go before the driver hears back
    # The same process runs the program file again: a new start in the log,
    # and the unfinished upload of the old instance is gone.
    wait_for(lambda: log_text(ctx).count("starting Qorvane") == starts + 1, 20, "the new start")
    wait_for(lambda: not os.path.exists(folder), 20, "the cleanup of the new start")
    check(os.path.exists(f"/proc/{programs[0]}") and process_cmdline(programs[0]).startswith(ctx.program),
          "the program did not go on in the same process")


def test_close_request_goes_to_a_listening_page(wd, bench, ctx):
    r = wd.page("""
        let asked = 0;
        const un = await bridge.listen('window://close-requested', () => asked++);
        await bridge.window.close();
        for (let i = 0; i < 50 && !asked; i++) await new Promise((r) => setTimeout(r, 20));
        await un();
        return asked;""")
    check(r == {"ok": True, "value": 1}, f"close request: {r}")
    check(len(wd.s("GET", "/window/handles")) == 1, "the window closed although its page listens")


def test_reload_cuts_off_the_old_pages_channels(wd, bench, ctx):
    r = wd.page("""
        window.__got = 0;
        const channel = new bridge.Channel(() => window.__got++);
        bridge.invoke('test_stream', {channel, count: 5000, size: 65536}).catch(() => {});
        for (let i = 0; i < 200 && window.__got < 10; i++) await new Promise((r) => setTimeout(r, 10));
        return window.__got;""")
    check(r["ok"] and r["value"] >= 10, f"stream did not start: {r}")
    wd.s("POST", "/refresh", {})
    check(wd.wait_ready() == "1", "the reloaded page did not start")
    r = wd.page("""
        await new Promise((r) => setTimeout(r, 300));
        const info = await bridge.invoke('platform_info');
        return [window.__got === undefined, info.windowLabel];""")
    check(r == {"ok": True, "value": [True, "main"]}, f"after reload: {r}")


def test_interface_starts_through_the_bridge(wd, bench, ctx):
    state = wd.wait_interface()
    check(state == "ready", f"the interface did not start: {state!r}")
    check(wd.s("GET", "/url") == APP_URL, "the main window shows the program's page")
    # The page marks itself with what platform_info said through the bridge.
    marks = wd.execute("return [document.documentElement.dataset.os, document.documentElement.dataset.displayServer];")
    check(marks == ["linux", "x11"], f"document marks: {marks}")
    # The built page runs only scripts from the program's own files.
    scripts = wd.execute("return Array.from(document.scripts).map((s) => s.src);")
    check(scripts and all(src.startswith("qorvane://app/assets/") for src in scripts), f"scripts: {scripts}")


def test_interface_shows_a_refused_start(wd, bench, ctx):
    # A window outside the grants gets the page and the bridge, but no
    # command: the interface says it could not start, and nothing else.
    main_handle = wd.s("GET", "/window")
    created = wd.s("POST", "/window/new", {"type": "window"})
    try:
        wd.s("POST", "/window", {"handle": created["handle"]})
        wd.s("POST", "/url", {"url": APP_URL})
        state = wd.wait_interface()
        check(state == "Qorvane could not start: Command platform_info not allowed by ACL", f"start: {state!r}")
        wd.s("DELETE", "/window")
    finally:
        wd.s("POST", "/window", {"handle": main_handle})


def test_product_grants_no_test_commands(wd, bench, ctx):
    check(wd.wait_interface() == "ready", "the interface reports a start failure")
    r = wd.page("return await bridge.invoke('test_error');")
    check(r == {"ok": False, "error": "Command test_error not allowed by ACL"}, f"{r}")


# --- The product on the engine ------------------------------------------------------------

def test_start_is_logged_and_stale_staging_removed(wd, bench, ctx):
    check(wd.wait_interface() == "ready", "the interface did not start")
    log = log_text(ctx)
    check(re.search(r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO qor::desktop: starting Qorvane version="0\.8\.1"$',
                    log, re.M), f"start line missing: {log!r}")
    check(" INFO qor::desktop: window system: x11\n" in log, f"window system line missing: {log!r}")
    check(not os.path.exists(ctx.stale_upload), "the staged file of an earlier run is still there")
    # The data folder, the logs and what the web view stores are the user's alone.
    webview = os.path.join(ctx.data_dir, "webview")
    for folder in [ctx.data_dir, os.path.join(ctx.data_dir, "logs"), webview,
                   os.path.join(webview, "data"), os.path.join(webview, "cache")]:
        mode = os.stat(folder).st_mode & 0o777
        check(mode == 0o700, f"{folder} has mode {mode:o}")
    mode = os.stat(os.path.join(ctx.data_dir, "logs", "qorvane.log")).st_mode & 0o777
    check(mode == 0o600, f"the log file has mode {mode:o}")


def test_os_integration_reports_what_is_registered(wd, bench, ctx):
    r = None

    def registered():
        nonlocal r
        r = wd.page("return await bridge.invoke('os_integration');")
        return r["ok"] and r["value"]["lockDetection"]
    wait_for(registered, 10, "lock detection to be registered", shows=lambda: r)
    check(r["ok"], f"os_integration: {r}")
    v = r["value"]
    check(v["lockDetection"] is True and v["clipboardCapture"] == "always", f"os_integration: {v}")
    check("logind" in v["lockNote"] and "screen saver" in v["lockNote"], f"lock note: {v}")
    # The delay inhibitor that holds sleep back until the vault is locked.
    wait_for(lambda: "Qorvane" in ctx.logind("ListInhibitors"), 10, "the sleep inhibitor")
    check("'delay'" in ctx.logind("ListInhibitors"), ctx.logind("ListInhibitors"))


def test_api_creates_unlocks_and_lists_the_vault(wd, bench, ctx):
    start_event_log(wd)
    check(vault_state(wd) == "uninitialized", "a fresh data folder has no vault")
    r = api(wd, {"cmd": "listTree"})
    check(r == {"ok": False, "error": {"code": "locked", "message": "the vault is locked"}}, f"listTree locked: {r}")
    r = api(wd, {"cmd": "vaultInitialize", "password": ctx.password})
    check(r["ok"] and r["value"]["kind"] == "vaultStatus" and r["value"]["value"]["state"] == "unlocked",
          f"vaultInitialize: {r}")
    wait_for_event(wd, lambda e: e["event"] == "vaultChanged" and e["data"]["state"] == "unlocked", "vaultChanged")
    r = api(wd, {"cmd": "vaultLock"})
    check(r["ok"], f"vaultLock: {r}")
    check(vault_state(wd) == "locked", "the vault did not lock")
    r = api(wd, {"cmd": "vaultUnlock", "password": "not the password"})
    check(not r["ok"] and isinstance(r["error"], dict) and r["error"]["code"] == "wrongPassword", f"wrong password: {r}")
    r = api(wd, {"cmd": "vaultUnlock", "password": ctx.password})
    check(r["ok"] and r["value"]["value"]["state"] == "unlocked", f"vaultUnlock: {r}")
    clear_events(wd)
    group = {"parentId": None, "name": "Web servers", "defaults": {}, "color": None, "notes": None}
    r = api(wd, {"cmd": "createGroup", "input": group})
    check(r["ok"] and r["value"]["kind"] == "group" and r["value"]["value"]["name"] == "Web servers", f"createGroup: {r}")
    wait_for_event(wd, lambda e: e == {"event": "treeChanged"}, "treeChanged")
    r = api(wd, {"cmd": "listTree"})
    check(r["ok"] and r["value"]["kind"] == "tree" and "Web servers" in json.dumps(r["value"]["value"]), f"listTree: {r}")


def test_api_answers_argument_failures_as_text(wd, bench, ctx):
    r = wd.page("return await bridge.invoke('api', {});")
    check(r == {"ok": False, "error": "command api missing required key request"}, f"no request: {r}")
    r = wd.page("return await bridge.invoke('api', {request: ['local', {cmd: 'vaultStatus'}, 3]});")
    check(r == {"ok": False, "error": "invalid args `request` for command `api`: invalid length 3, expected fewer "
                                      "elements in array"}, f"three elements: {r}")
    r = wd.page("return await bridge.invoke('api', {request: {user: 'local', command: {cmd: 'noSuchMethod'}}});")
    check(not r["ok"] and r["error"].startswith("invalid args `request` for command `api`: unknown variant `noSuchMethod`"),
          f"unknown method: {r}")


def test_screenshot_after_unlock(wd, bench, ctx):
    unlock(wd, ctx)
    # The interface leaves its vault gate once it hears of the unlock.
    wait_for(lambda: wd.execute("return !!document.querySelector('.main-view')"), 10, "the main view after the unlock")
    png = base64.b64decode(wd.s("GET", "/screenshot"))
    check(png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 2000, "screenshot")
    with open(os.path.join(ctx.out_dir, "unlocked.png"), "wb") as f:
        f.write(png)


def test_api_round_trip(wd, bench, ctx):
    r = wd.page("""
        const call = () => bridge.invoke('api', {request: {user: 'local', command: {cmd: 'vaultStatus'}}});
        for (let i = 0; i < 10; i++) await call();
        return await timeCalls(call, 100);""")
    check(r["ok"], f"round trip: {r}")
    bench["api_round_trip_median_ms"] = r["value"]["median"]
    bench["api_round_trip_mean_ms"] = r["value"]["mean"]



def attach_terminal(wd, session):
    """Attaches a channel that records every message's kind and the text after it."""
    r = wd.page("""
        const term = window.__term = {kinds: [], text: '', resets: []};
        const decoder = new TextDecoder();
        const channel = new bridge.Channel((m) => {
          const bytes = new Uint8Array(m);
          term.kinds.push(bytes[0]);
          const text = decoder.decode(bytes.subarray(1));
          if (bytes[0] === 1) { term.resets.push(text); term.text = text; } else { term.text += text; }
        });
        return await bridge.invoke('session_attach', {sessionId: args[0], channel});""", session)
    check(r["ok"] and re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}", r["value"]),
          f"session_attach: {r}")
    return r["value"]


def terminal_state(wd):
    return wd.execute("return window.__term ? {kinds: window.__term.kinds, text: window.__term.text} : null")


def test_terminal_channel_shows_a_real_shell(wd, bench, ctx):
    session = open_terminal(wd, ctx)
    attach = attach_terminal(wd, session)
    # Replay first, then live output.
    wait_for(lambda: (terminal_state(wd) or {}).get("kinds"), 10, "the replay")
    check(terminal_state(wd)["kinds"][0] == 1, f"first message: {terminal_state(wd)}")
    r = wd.page("return await bridge.invoke('session_input', {sessionId: args[0], data: 'echo qor-$((6*7))\\r'});",
                session)
    check(r == {"ok": True, "value": None}, f"session_input: {r}")
    # Only the shell's arithmetic makes this; the echoed command line does not contain it.
    wait_for(lambda: "qor-42" in terminal_state(wd)["text"], 15, "the command's output on the channel",
             shows=lambda: terminal_state(wd)["text"][-400:])
    state = terminal_state(wd)
    check(set(state["kinds"][1:]) == {0}, f"message kinds: {state['kinds']}")

    # A second view of the same session starts from the same screen.
    r = wd.page("""
        const got = [];
        const channel = new bridge.Channel((m) => got.push(new Uint8Array(m)));
        window.__second = got;
        return await bridge.invoke('session_attach', {sessionId: args[0], channel});""", session)
    check(r["ok"], f"second attach: {r}")
    wait_for(lambda: wd.execute("return window.__second.length"), 2, "the second view's first message")
    r = wd.page("""
        await bridge.invoke('session_detach', {attachId: args[0]});
        const got = window.__second;
        return [got.length ? got[0][0] : null, got.length ? new TextDecoder().decode(got[0].subarray(1)) : ''];""",
                r["value"])
    check(r["ok"] and r["value"][0] == 1 and "qor-42" in r["value"][1], f"second view: {r}")

    # Input is bounded per call; the bound itself is accepted.
    r = wd.page("""
        const limit = 1048576;
        const over = await bridge.invoke('session_input', {sessionId: args[0], data: '#'.repeat(limit + 1)})
          .catch((e) => e);
        const unknown = await bridge.invoke('session_input', {sessionId: args[1], data: 'x'}).catch((e) => e);
        return [over, unknown];""", session, "00000000-0000-4000-8000-000000000000")
    check(r["ok"] and r["value"] == [{"code": "invalidInput", "message": "input too large"},
                                     {"code": "notFound",
                                      "message": "not found: session 00000000-0000-4000-8000-000000000000"}],
          f"input failures: {r}")

    # Detaching stops the output to this page; twice, or an unknown id, is no failure.
    for attach_id in [attach, attach, "6f1c8d1e-3b1a-4c59-9c51-2a4f0e7d1b20"]:
        r = wd.page("return await bridge.invoke('session_detach', {attachId: args[0]});", attach_id)
        check(r == {"ok": True, "value": None}, f"session_detach: {r}")
    before = terminal_state(wd)["text"]
    r = wd.page("return await bridge.invoke('session_input', {sessionId: args[0], data: 'echo qor-$((7*8))\\r'});",
                session)
    check(r["ok"], f"session_input after detach: {r}")
    time.sleep(1)
    check(terminal_state(wd)["text"] == before, "output reached a detached channel")

    # Attaching needs an open vault, even to a session that outlives the lock.
    r = api(wd, {"cmd": "vaultLock"})
    check(r["ok"], f"vaultLock: {r}")
    r = wd.page("""const channel = new bridge.Channel(() => {});
        return await bridge.invoke('session_attach', {sessionId: args[0], channel}).catch((e) => e);""", session)
    check(r == {"ok": True, "value": {"code": "locked", "message": "the vault is locked"}}, f"attach locked: {r}")
    unlock(wd, ctx)
    # A closed session is gone for good.
    clear_events(wd)
    r = api(wd, {"cmd": "closeSession", "id": session})
    check(r["ok"], f"closeSession: {r}")
    wait_for_event(wd, lambda e: e == {"event": "sessionRemoved", "data": {"id": session}}, "sessionRemoved", 20)
    r = wd.page("""const channel = new bridge.Channel(() => {});
        return await bridge.invoke('session_attach', {sessionId: args[0], channel}).catch((e) => e);""", session)
    check(r == {"ok": True, "value": {"code": "notFound", "message": f"not found: session {session}"}},
          f"attach after close: {r}")


def expect_locked_by(wd, ctx, trigger, log_line, what):
    unlock(wd, ctx)
    clear_events(wd)
    trigger()
    wait_for_event(wd, lambda e: e["event"] == "vaultChanged" and e["data"]["state"] == "locked", f"{what} lock")
    check(vault_state(wd) == "locked", f"the vault is open after {what}")
    wait_for(lambda: log_line in log_text(ctx), 5, f"the log line of {what}")


def test_vault_locks_before_the_computer_sleeps(wd, bench, ctx):
    line = " INFO qor::desktop::winhook: system suspending; locking the vault\n"
    expect_locked_by(wd, ctx, lambda: ctx.logind_signal("PrepareForSleep", "true"), line, "sleep")
    # The lock is done: sleep is no longer held back, until the next wake.
    wait_for(lambda: "Qorvane" not in ctx.logind("ListInhibitors"), 10, "the inhibitor's release")
    ctx.logind_signal("PrepareForSleep", "false")
    wait_for(lambda: "Qorvane" in ctx.logind("ListInhibitors"), 10, "a new inhibitor after waking")
    # With the vault locked already, another sleep changes nothing.
    count = log_text(ctx).count(line)
    clear_events(wd)
    ctx.logind_signal("PrepareForSleep", "true")
    time.sleep(0.5)
    check(log_text(ctx).count(line) == count, "a locked vault was locked again")
    ctx.logind_signal("PrepareForSleep", "false")


def test_vault_locks_with_the_session(wd, bench, ctx):
    expect_locked_by(wd, ctx, ctx.lock_session, " INFO qor::desktop::winhook: session locked; locking the vault\n",
                     "session lock")


def test_vault_locks_with_the_screen_saver(wd, bench, ctx):
    expect_locked_by(wd, ctx, ctx.screen_saver_on,
                     " INFO qor::desktop::winhook: screen saver active; locking the vault\n", "screen saver")


def test_staged_upload_from_the_page(wd, bench, ctx):
    r = wd.page("""
        const bytes = new Uint8Array(5 * 1024 * 1024 + 7);
        for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 13) & 255;
        const id = await bridge.invoke('stage_upload_begin', {name: 'folder/dump.bin'});
        const chunk = 4 * 1024 * 1024;
        for (let at = 0; at < bytes.length; at += chunk) {
          await bridge.invokeRaw('stage_upload_chunk', bytes.subarray(at, at + chunk), {'stage-id': id});
        }
        const path = await bridge.invoke('stage_upload_finish', {id, abort: false});
        const again = await bridge.invoke('stage_upload_finish', {id, abort: false}).catch((e) => e);
        const json = await bridge.invoke('stage_upload_chunk', {}).catch((e) => e);
        return {id, path, again, json};""")
    check(r["ok"], f"upload: {r}")
    v = r["value"]
    expected = os.path.join(ctx.runtime_dir, "Qorvane", "Qorvane-staging", v["id"], "dump.bin")
    check(v["path"] == expected, f"staged at {v['path']}, expected {expected}")
    with open(expected, "rb") as f:
        data = f.read()
    check(data == bytes((i * 13) & 255 for i in range(5 * 1024 * 1024 + 7)), "the staged bytes differ")
    check(os.stat(expected).st_mode & 0o777 == 0o600, "the staged file is readable by others")
    check(v["again"] == "unknown upload" and v["json"] == "missing stage-id header", f"failures: {v}")


def test_links_and_edit_files_open_with_default_programs(wd, bench, ctx):
    edit = os.path.join(ctx.runtime_dir, "Qorvane", "Qorvane-edit", "host-1")
    os.makedirs(edit, mode=0o700, exist_ok=True)
    script = os.path.join(edit, "deploy.sh")
    marker = os.path.join(ctx.work, "deploy-ran")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\ntouch {marker}\n")
    os.chmod(script, 0o755)
    r = wd.page("""
        const out = [];
        for (const url of args[0]) out.push(await bridge.invoke('open_external', {url}).then(() => null, (e) => e));
        for (const path of args[1]) out.push(await bridge.invoke('open_edit_file', {path}).then(() => null, (e) => e));
        return out;""", ["HTTPS://Example.COM", "file:///etc/passwd", "mailto:x@example.com", "example.com"],
        [script, "/etc/passwd", os.path.join(edit, "..", "..", "..", "Qorvane-edit-other")])
    check(r["ok"], f"open: {r}")
    check(r["value"] == [None, "only http and https links can be opened", "only http and https links can be opened",
                         "relative URL without a base", None,
                         "only files opened for remote editing can be opened", "No such file or directory"],
          f"open replies: {r}")
    wait_for(lambda: len(ctx.opened()) >= 2, 10, "the default programs")
    time.sleep(0.3)
    opened = ctx.opened()
    check(sorted(opened) == sorted(["browser https://example.com/", f"editor {script}"]), f"opened: {opened}")
    check(not os.path.exists(marker), "the edited script was run")


def test_second_start_on_the_same_folder_is_refused(wd, bench, ctx):
    done = subprocess.run([ctx.program], env=ctx.env, capture_output=True, text=True, timeout=60)
    check(done.returncode == 101, f"exit {done.returncode}: {done.stderr}")
    check(done.stderr.startswith("cannot open the vault: the data folder ") and
          done.stderr.endswith(" is in use by another Qorvane process\n"), f"stderr: {done.stderr!r}")


def test_unreadable_vault_stops_the_start(wd, bench, ctx):
    folder = os.path.join(ctx.work, "broken-data")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    with open(os.path.join(folder, "vault.json"), "w") as f:
        f.write("not a vault")
    env = dict(ctx.env, QOR_DATA_DIR=folder)
    done = subprocess.run([ctx.program], env=env, capture_output=True, text=True, timeout=60)
    check(done.returncode == 101 and done.stderr.startswith("cannot open the vault: ") and done.stderr.count("\n") == 1,
          f"exit {done.returncode}: {done.stderr!r}")
    with open(os.path.join(folder, "logs", "qorvane.log"), encoding="utf-8") as f:
        check("starting Qorvane" in f.read(), "no start line before the failure")


def test_graphics_mode_applies_before_webkit_starts(wd, bench, ctx):
    # The program on a data folder of its own, started without the driver:
    # "safe" turns off WebKit's DMA-BUF renderer and compositing, except
    # where the user set a variable already.
    folder = os.path.join(ctx.work, "graphics-data")
    env = dict(ctx.env, QOR_DATA_DIR=folder, QOR_GRAPHICS="safe", WEBKIT_DISABLE_COMPOSITING_MODE="0")
    program = ctx.procs.start("graphics-mode-program", [ctx.program], env, ctx.out_dir)
    try:
        seen = {}
        def web_process_env():
            for pid in descendants(program.pid):
                found = process_env(pid)
                if "WebKitWebProcess" in process_cmdline(pid):
                    seen.update(found)
                    return True
            return False
        wait_for(web_process_env, 30, "the web process")
        check(seen.get("WEBKIT_DISABLE_DMABUF_RENDERER") == "1" and seen.get("WEBKIT_DISABLE_COMPOSITING_MODE") == "0",
              f"web process environment: { {k: v for k, v in seen.items() if k.startswith('WEBKIT')} }")
        # Without a GPU render node (or with Mesa told to) GL is Mesa's software rasterizer, and WebKit paints
        # with Skia's CPU painter.
        software_gl = env.get("LIBGL_ALWAYS_SOFTWARE", "") not in ("", "0", "false") or not any(
            name.startswith("renderD") and os.access(f"/dev/dri/{name}", os.R_OK | os.W_OK)
            for name in (os.listdir("/dev/dri") if os.path.isdir("/dev/dri") else []))
        check(seen.get("WEBKIT_SKIA_ENABLE_CPU_RENDERING") == ("1" if software_gl else None),
              f"web process environment: { {k: v for k, v in seen.items() if k.startswith('WEBKIT')} }")
    finally:
        ctx.procs.stop(program)


def test_software_gl_stays_out_of_the_program_process(wd, bench, ctx):
    # On software GL the views draw without WebKit's compositor, and the program's own process never loads
    # Mesa (and its LLVM, some 30 MiB); the web process, started with the environment as it was, still has
    # EGL, and the page WebGL 2.
    folder = os.path.join(ctx.work, "software-gl-data")
    env = dict(ctx.env, QOR_DATA_DIR=folder, LIBGL_ALWAYS_SOFTWARE="1")
    for name in ["GDK_GL", "__EGL_VENDOR_LIBRARY_FILENAMES", "__EGL_VENDOR_LIBRARY_DIRS"] + [
            k for k in env if k.startswith("WEBKIT_")]:
        env.pop(name, None)
    program = ctx.procs.start("software-gl-program", [ctx.program], env, ctx.out_dir)

    def maps(pid):
        try:
            with open(f"/proc/{pid}/maps") as f:
                return f.read()
        except OSError:
            return ""
    try:
        web = []
        def web_process_with_egl():
            web[:] = [pid for pid in descendants(program.pid) if "WebKitWebProcess" in process_cmdline(pid)]
            return bool(web) and "libEGL_mesa" in maps(web[0])
        wait_for(web_process_with_egl, 30, "the web process to open EGL")
        mesa = [lib for lib in ["libLLVM", "swrast_dri", "libGLX_mesa", "libEGL_mesa"] if lib in maps(program.pid)]
        check(not mesa, f"the program process maps {mesa}")
        seen = process_env(web[0])
        check(not {"GDK_GL", "__EGL_VENDOR_LIBRARY_FILENAMES"} & seen.keys(),
              f"web process environment: { {k: seen[k] for k in ['GDK_GL', '__EGL_VENDOR_LIBRARY_FILENAMES'] if k in seen} }")
    finally:
        ctx.procs.stop(program)
    renderer = wd.execute("const gl = document.createElement('canvas').getContext('webgl2');"
                          "return gl ? gl.getParameter(gl.RENDERER) : null;")
    check(renderer, "no WebGL 2 in the page")


def test_closing_the_main_window_ends_the_program_cleanly(wd, bench, ctx):
    programs = [pid for pid in descendants(ctx.driver.pid) if process_cmdline(pid).startswith(ctx.program)]
    check(len(programs) == 1, f"program processes: {programs}")
    try:
        wd.execute("window.__QOR__.window.destroy(); return null")
    except WebDriverError:
        pass  # the window went while the driver waited for the script's answer
    def ended():
        try:
            with open(f"/proc/{programs[0]}/stat") as f:
                return f.read().split()[2] == "Z"
        except OSError:
            return True
    wait_for(ended, 20, "the program's end")
    time.sleep(0.2)
    with open(ctx.driver_log, encoding="utf-8", errors="replace") as f:
        output = f.read()
    check("runtime error" not in output and "AddressSanitizer" not in output, f"sanitizer output: {output[-3000:]}")
    # The data folder is free again: a new start gets past it, up to the
    # display that is not there.
    done = subprocess.run([ctx.program], env=dict(ctx.env, DISPLAY=":0.99"), capture_output=True, text=True,
                          timeout=60)
    check(done.returncode == 101 and done.stderr == "error while building the application: cannot open the display\n",
          f"after the end: {done.returncode} {done.stderr!r}")


def test_foreign_origins_and_other_windows_cannot_call_api(wd, bench, ctx):
    unlock(wd, ctx)
    main_handle = wd.s("GET", "/window")
    created = wd.s("POST", "/window/new", {"type": "window"})
    try:
        wd.s("POST", "/window", {"handle": created["handle"]})
        # A page of another origin (the new window's blank page) gets no
        # bridge, and a call sent the way the bridge sends it reaches nothing.
        origin = wd.execute("""
            window.__answered = false;
            document.addEventListener('__qor_reply__', () => { window.__answered = true; });
            document.dispatchEvent(new CustomEvent('__qor_call__', {detail: JSON.stringify(
                [1, 'api', JSON.stringify({request: {user: 'local', command: {cmd: 'vaultLock'}}}), null, null])}));
            return [location.href, typeof window.__QOR__];""")
        check(not origin[0].startswith("qorvane:") and origin[1] == "undefined", f"foreign page: {origin}")
        time.sleep(0.5)
        check(wd.execute("return window.__answered") is False, "a foreign page's call was answered")
        # The program's own page in a window without grants is refused.
        wd.s("POST", "/url", {"url": APP_URL})
        r = wd.page("return await bridge.invoke('api', {request: {user: 'local', command: {cmd: 'vaultLock'}}})"
                    ".catch((e) => e);")
        check(r == {"ok": True, "value": "Command api not allowed by ACL"}, f"other window: {r}")
        wd.s("DELETE", "/window")
    finally:
        wd.s("POST", "/window", {"handle": main_handle})
    check(vault_state(wd) == "unlocked", "a refused call changed the vault")


def test_graphics_mode_from_the_environment(wd, bench, ctx):
    # QOR_GRAPHICS wins over the saved mode for this run and is reported as set.
    r = wd.page("return await bridge.invoke('graphics_get');")
    check(r == {"ok": True, "value": {"supported": True, "saved": "safe", "active": "default",
                                      "envOverride": " Off ", "external": []}}, f"graphics_get: {r}")
    r = wd.page("return await bridge.invoke('graphics_set', {mode: 'compatible'});")
    check(r["ok"] and r["value"]["saved"] == "compatible" and r["value"]["active"] == "default", f"graphics_set: {r}")
    with open(os.path.join(ctx.data_dir, "display.json"), encoding="utf-8") as f:
        check(f.read() == '{\n  "linuxGraphics": "compatible"\n}', "display.json")
    r = wd.page("return await bridge.invoke('graphics_set', {mode: 'fastest'}).catch((e) => e);")
    check(r["ok"] and r["value"].startswith("invalid args `mode` for command `graphics_set`: unknown variant `fastest`"),
          f"bad mode: {r}")


def test_engine_events_reach_the_page_and_the_desktop(wd, bench, ctx):
    r = wd.page("""
        const got = window.__notices = [];
        window.__unlisten = await bridge.listen('core://event', (e) => got.push(e.payload));
        await bridge.invoke('test_sync_notice', {pairName: 'Photos', message: '3 files could not be copied'});
        return null;""")
    check(r["ok"], f"notice: {r}")
    wait_for(lambda: wd.execute("return window.__notices.length"), 2, "the engine's event")
    r = wd.page("await window.__unlisten(); return window.__notices;")
    check(r["ok"] and len(r["value"]) == 1, f"events: {r}")
    event = r["value"][0]
    check(event["event"] == "syncNotice" and event["data"]["pairName"] == "Photos" and
          event["data"]["message"] == "3 files could not be copied", f"event: {event}")
    # The desktop's notification service got it too, with the title the
    # program makes for it.
    wait_for(lambda: "Notify" in ctx.notifications(), 10, "the desktop notification")
    calls = ctx.notifications()
    check("'Qorvane'" in calls and "'Sync: Photos'" in calls and "'3 files could not be copied'" in calls,
          f"notification: {calls}")
    # Host text in a notice: the stand-in service reads the body as markup
    # (it says "body-markup"), so the body arrives escaped; the title is plain
    # text to every service and arrives as it is.
    hostile = '<a href="https://x.example/">usb</a><img src="file:///etc/passwd">'
    r = wd.page("return await bridge.invoke('test_sync_notice', {pairName: '<b>Docs</b>', message: args[0]});",
                hostile)
    check(r["ok"], f"hostile notice: {r}")
    wait_for(lambda: "'Sync: <b>Docs</b>'" in ctx.notifications(), 10, "the hostile notice's notification")
    calls = ctx.notifications()
    escaped = ("&lt;a href=&quot;https://x.example/&quot;&gt;usb&lt;/a&gt;"
               "&lt;img src=&quot;file:///etc/passwd&quot;&gt;")
    check(f"'{escaped}'" in calls and "<img" not in calls and "<a href" not in calls, f"notification: {calls}")


def test_os_integration_without_lock_services(wd, bench, ctx):
    r = wd.page("return await bridge.invoke('os_integration');")
    check(r["ok"] and r["value"]["lockDetection"] is False and r["value"]["clipboardCapture"] == "always",
          f"os_integration: {r}")


def test_api_round_trip_through_the_engine_alone(wd, bench, ctx):
    r = wd.page("return await bridge.invoke('test_api_direct', {count: 110});")
    check(r["ok"] and r["value"]["reply"]["kind"] == "vaultStatus", f"direct: {r}")
    bench["api_engine_only_median_ms"] = round(r["value"]["medianUs"] / 1000, 3)
    r = wd.page("""
        const call = () => bridge.invoke('api', {request: {user: 'local', command: {cmd: 'vaultStatus'}}});
        for (let i = 0; i < 10; i++) await call();
        return await timeCalls(call, 100);""")
    check(r["ok"], f"round trip: {r}")
    bench["api_round_trip_median_ms_host"] = r["value"]["median"]
    bench["api_round_trip_mean_ms_host"] = r["value"]["mean"]


HOST_TESTS = [
    test_page_starts_through_the_bridge,
    test_platform_info_from_the_page,
    test_reply_from_another_thread,
    test_failures_keep_their_form,
    test_commands_outside_the_grants_are_refused,
    test_events_reach_listeners,
    test_channel_bytes_arrive_in_order,
    test_channel_argument_must_be_a_channel,
    test_injected_inline_script_does_not_run,
    test_page_world_cannot_reach_the_program_directly,
    test_window_commands,
    test_round_trip,
    test_api_round_trip_through_the_engine_alone,
    test_graphics_mode_from_the_environment,
    test_os_integration_without_lock_services,
    test_engine_events_reach_the_page_and_the_desktop,
    test_screenshot_shows_the_page,
    test_raw_byte_calls,
    test_window_geometry_and_monitors,
    test_window_bounds_and_grid_resizing,
    test_close_request_goes_to_a_listening_page,
    test_reload_cuts_off_the_old_pages_channels,
    test_other_windows_get_no_commands,
    test_navigation_elsewhere_is_refused,
    test_restart_starts_the_program_anew,
]
PRODUCT_TESTS = [
    test_interface_starts_through_the_bridge,
    test_start_is_logged_and_stale_staging_removed,
    test_product_grants_no_test_commands,
    test_os_integration_reports_what_is_registered,
    test_api_creates_unlocks_and_lists_the_vault,
    test_api_answers_argument_failures_as_text,
    test_screenshot_after_unlock,
    test_api_round_trip,
    test_terminal_channel_shows_a_real_shell,
    test_vault_locks_before_the_computer_sleeps,
    test_vault_locks_with_the_session,
    test_vault_locks_with_the_screen_saver,
    test_staged_upload_from_the_page,
    test_links_and_edit_files_open_with_default_programs,
    test_second_start_on_the_same_folder_is_refused,
    test_unreadable_vault_stops_the_start,
    test_graphics_mode_applies_before_webkit_starts,
    test_software_gl_stays_out_of_the_program_process,
    test_injected_inline_script_does_not_run,
    test_foreign_origins_and_other_windows_cannot_call_api,
    test_interface_shows_a_refused_start,
    test_closing_the_main_window_ends_the_program_cleanly,
]


# --- The bench ----------------------------------------------------------------------------


def main():
    opts = arguments(__doc__, "run only the tests whose names contain this text")
    missing = missing_tools(DISPLAY_TOOLS)
    if not opts.test_host:
        missing.append("the desktop suite needs --test-host")
    if missing:
        results = []
        for reason in missing:
            record_failure(results, "setup", reason)
        return report(results)

    work = tempfile.mkdtemp(prefix="qor-e2e-")
    out_dir = opts.out or work
    os.makedirs(out_dir, exist_ok=True)
    procs = Processes()
    results = []
    bench = {}
    try:
        env = start_display(procs, work, out_dir)

        def chosen(tests):
            return [t for t in tests if not opts.only or opts.only in t.__name__]
        for_host, for_product = chosen(HOST_TESTS), chosen(PRODUCT_TESTS)
        if for_host:
            ctx = host_context(procs, env, work, out_dir, opts.test_host)
            run_session(procs, env, opts.test_host, for_host, bench, results, WebDriver.wait_ready, ctx)
        if for_product:
            ctx = product_context(procs, env, work, out_dir, opts.program)
            run_session(procs, env, opts.program, for_product, bench, results, WebDriver.wait_interface, ctx)
    except Exception as error:
        record_failure(results, "setup", failure_detail(error))
    finally:
        procs.stop_all()
        if not opts.out:
            shutil.rmtree(work, ignore_errors=True)

    print("figures: " + json.dumps(bench))
    return report(results)


if __name__ == "__main__":
    sys.exit(main())
