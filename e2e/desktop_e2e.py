#!/usr/bin/env python3
"""End-to-end tests of the desktop program.

Starts a private X server (Xvfb) with a window manager (openbox), runs
WebKitWebDriver, lets it start the program with --automation and drives the
page through the WebDriver HTTP API. Every step has a time limit and every
process started here is ended on the way out.
"""

import argparse
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request

STEP_TIMEOUT = 30  # seconds for one HTTP request to the driver
APP_URL = "qorvane://app/index.html"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_display():
    for n in range(90, 400):
        if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            return n
    raise Failure("no free X display number")


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise Failure(f"timed out waiting for {what}")


class Processes:
    """Processes started by the bench, ended in reverse order."""

    def __init__(self):
        self.items = []

    def start(self, name, argv, env, log_dir):
        log = open(os.path.join(log_dir, f"{name}.log"), "wb")
        proc = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.items.append((name, proc, log))
        return proc

    def stop_all(self):
        for name, proc, log in reversed(self.items):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    try:
                        os.killpg(proc.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                    proc.wait(timeout=5)
            log.close()
        self.items.clear()


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=STEP_TIMEOUT):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            payload = json.loads(error.read() or b"{}").get("value", {})
            raise WebDriverError(payload.get("error", str(error.code)), payload.get("message", ""))

    def ready(self):
        try:
            return bool(self.request("GET", "/status", timeout=2).get("ready"))
        except Exception:
            return False

    def new_session(self, binary, args):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        value = self.request("POST", "/session", caps, timeout=60)
        self.session = value["sessionId"]
        self.s("POST", "/timeouts", {"script": 20000, "pageLoad": 10000, "implicit": 0})

    def delete_session(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=15)
            except Exception:
                pass
            self.session = None

    def s(self, method, path, body=None, timeout=STEP_TIMEOUT):
        return self.request(method, f"/session/{self.session}{path}", body, timeout)

    def execute(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)})

    # Runs `body` (an async function body with `bridge` in scope) in the page
    # and returns {ok, value} or {ok: false, error}.
    def page(self, body, *args):
        script = (
            "const done = arguments[arguments.length - 1];"
            "const args = Array.prototype.slice.call(arguments, 0, -1);"
            "const bridge = window.__QOR__;"
            "(async () => {" + body + "})().then("
            "  (value) => done({ok: true, value: value === undefined ? null : value}),"
            "  (error) => done({ok: false, error: (error instanceof Error) ? 'Error: ' + error.message : error}));"
        )
        return self.execute_async(script, *args)

    def wait_ready(self, timeout=20):
        deadline = time.monotonic() + timeout
        state = None
        while time.monotonic() < deadline:
            try:
                state = self.execute("return document.body && document.body.dataset.ready || null")
            except WebDriverError:
                state = None
            if state:
                return state
            time.sleep(0.05)
        raise Failure("the page did not finish starting")

    # The interface is up once it shows its vault gate or main view, or its
    # start failure; answers "ready" or the failure text.
    def wait_interface(self, timeout=20):
        script = (
            "const root = document.getElementById('root');"
            "if (!root) return null;"
            "if (root.querySelector('main.gate, .main-view')) return 'ready';"
            "const text = root.textContent || '';"
            "return text.startsWith('Qorvane could not start') ? text : null;"
        )
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                state = self.execute(script)
            except WebDriverError:
                state = None
            if state:
                return state
            time.sleep(0.05)
        raise Failure("the interface did not finish starting")


class WebDriverError(Exception):
    def __init__(self, error, message):
        super().__init__(f"{error}: {message}")
        self.error = error


# --- Tests -----------------------------------------------------------------------------

def test_page_starts_through_the_bridge(wd, bench):
    check(wd.wait_ready() == "1", "the page reports a start failure")
    status = wd.execute("return document.getElementById('status').textContent")
    check("linux" in status and "window main" in status, f"status line: {status!r}")
    check(wd.s("GET", "/url") == APP_URL, "the main window shows the program's page")


def test_platform_info_from_the_page(wd, bench):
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


def test_reply_from_another_thread(wd, bench):
    r = wd.page("return await Promise.all([bridge.invoke('test_later', {text: 'a'}), "
                "bridge.invoke('test_later', {text: 'b\\u2028\"</script>'})]);")
    check(r["ok"] and r["value"] == ["a", "b\u2028\"</script>"], f"test_later: {r}")


def test_failures_keep_their_form(wd, bench):
    r = wd.page("return await bridge.invoke('test_error');")
    check(not r["ok"] and r["error"] == {"code": "locked", "message": "the vault is locked"}, f"error object: {r}")
    r = wd.page("return await bridge.invoke('window_focus', {});")
    check(r == {"ok": False, "error": "command window_focus missing required key label"}, f"missing key: {r}")
    r = wd.page("return await bridge.invoke('window_focus', {label: 5});")
    check(not r["ok"] and r["error"].startswith("invalid args `label` for command `window_focus`: invalid type: "),
          f"wrong type: {r}")
    r = wd.page("return await bridge.invoke('window_focus', {label: 'gone'});")
    check(r == {"ok": False, "error": "no window gone"}, f"unknown window: {r}")


def test_commands_outside_the_grants_are_refused(wd, bench):
    for command in ["plugin:notification|notify", "plugin:window|set_size", "window_focuss", "test_error "]:
        r = wd.page("return await bridge.invoke(args[0], {});", command)
        check(r == {"ok": False, "error": f"Command {command} not allowed by ACL"}, f"{command}: {r}")


def test_events_reach_listeners(wd, bench):
    r = wd.page("""
        const got = [];
        const un = await bridge.listen('test://ping', (e) => got.push([e.event, e.payload]));
        await bridge.emit('test://ping', {n: 1, text: 'é\\u2028'});
        await bridge.emitTo('main', 'test://ping', [2]);
        await bridge.emitTo('nowhere', 'test://ping', [3]);
        for (let i = 0; i < 100 && got.length < 2; i++) await new Promise((r) => setTimeout(r, 20));
        await un();
        await bridge.emit('test://ping', 'after');
        await new Promise((r) => setTimeout(r, 100));
        return got;""")
    check(r["ok"], f"events: {r}")
    check(r["value"] == [["test://ping", {"n": 1, "text": "é\u2028"}], ["test://ping", [2]]], f"events: {r}")


def test_channel_bytes_arrive_in_order(wd, bench):
    # More than the channel's 16 MiB budget, so the sender has to wait for
    # the page at least once unless the page keeps up throughout.
    count, size = 320, 65536
    r = wd.page("""
        const [count, size] = args;
        let next = 0, bad = null, bytes = 0;
        const channel = new bridge.Channel((m) => {
          if (bad) return;
          const i = (m[0] << 24) | (m[1] << 16) | (m[2] << 8) | m[3];
          if (i !== next) bad = `message ${i} arrived as number ${next}`;
          else if (m.length !== size || m[size - 1] !== (i & 255)) bad = `message ${i} is damaged`;
          next++; bytes += m.length;
        });
        const started = performance.now();
        const reply = await bridge.invoke('test_stream', {channel, count, size});
        for (let i = 0; i < 500 && next < count && !bad; i++) await new Promise((r) => setTimeout(r, 10));
        const ms = performance.now() - started;
        return {reply, next, bad, bytes, ms};""", count, size)
    check(r["ok"], f"stream: {r}")
    v = r["value"]
    check(v["bad"] is None and v["next"] == count, f"stream: {v}")
    check(v["reply"]["sent"] == count, f"stream reply: {v}")
    bench["channel_mb_per_s"] = round(v["bytes"] / (v["ms"] / 1000) / 1e6, 1)
    bench["channel_waits_for_page"] = v["reply"]["full"]


def test_channel_argument_must_be_a_channel(wd, bench):
    r = wd.page("return await bridge.invoke('test_stream', {channel: '__QOR_CHANNEL__:9999x', count: 1, size: 4});")
    check(r == {"ok": False, "error": "invalid args `channel` for command `test_stream`: expected a channel of the calling page"},
          f"bad channel: {r}")


def test_injected_inline_script_does_not_run(wd, bench):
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


def test_page_world_cannot_reach_the_program_directly(wd, bench):
    r = wd.page("return [typeof window.webkit, window.webkit && window.webkit.messageHandlers && "
                "typeof window.webkit.messageHandlers.qor];")
    check(r["ok"] and r["value"][1] in (None, "undefined", False), f"handler visible to the page: {r}")


def test_navigation_elsewhere_is_refused(wd, bench):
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


def test_window_commands(wd, bench):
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


def test_other_windows_get_no_commands(wd, bench):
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


def test_round_trip(wd, bench):
    r = wd.page("""
        for (let i = 0; i < 20; i++) await bridge.invoke('platform_info');
        const n = 500, t = performance.now();
        for (let i = 0; i < n; i++) await bridge.invoke('platform_info');
        return (performance.now() - t) / n;""")
    check(r["ok"], f"round trip: {r}")
    bench["round_trip_ms"] = round(r["value"], 3)


def test_screenshot_shows_the_page(wd, bench):
    png = base64.b64decode(wd.s("GET", "/screenshot"))
    check(png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 2000, "screenshot")
    path = os.path.join(bench["out_dir"], "main-window.png")
    with open(path, "wb") as f:
        f.write(png)


def test_raw_byte_calls(wd, bench):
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
    state = None
    deadline = time.monotonic() + 10
    first = True
    while time.monotonic() < deadline:
        r = wd.page("return await bridge.invoke('test_window', {action: args[0]});", action if first else "state")
        check(r["ok"], f"test_window {action}: {r}")
        first = False
        state = r["value"]
        if predicate(state):
            return state
        time.sleep(0.1)
    raise Failure(f"{what}: last state {state}")


def test_window_geometry_and_monitors(wd, bench):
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


def test_close_request_goes_to_a_listening_page(wd, bench):
    r = wd.page("""
        let asked = 0;
        const un = await bridge.listen('window://close-requested', () => asked++);
        await bridge.window.close();
        for (let i = 0; i < 50 && !asked; i++) await new Promise((r) => setTimeout(r, 20));
        await un();
        return asked;""")
    check(r == {"ok": True, "value": 1}, f"close request: {r}")
    check(len(wd.s("GET", "/window/handles")) == 1, "the window closed although its page listens")


def test_reload_cuts_off_the_old_pages_channels(wd, bench):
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


def test_interface_starts_through_the_bridge(wd, bench):
    state = wd.wait_interface()
    check(state == "ready", f"the interface did not start: {state!r}")
    check(wd.s("GET", "/url") == APP_URL, "the main window shows the program's page")
    # The page marks itself with what platform_info said through the bridge.
    marks = wd.execute("return [document.documentElement.dataset.os, document.documentElement.dataset.displayServer];")
    check(marks == ["linux", "x11"], f"document marks: {marks}")
    # The built page runs only scripts from the program's own files.
    scripts = wd.execute("return Array.from(document.scripts).map((s) => s.src);")
    check(scripts and all(src.startswith("qorvane://app/assets/") for src in scripts), f"scripts: {scripts}")


def test_interface_shows_a_refused_start(wd, bench):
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


def test_product_grants_no_test_commands(wd, bench):
    check(wd.wait_interface() == "ready", "the interface reports a start failure")
    r = wd.page("return await bridge.invoke('test_error');")
    check(r == {"ok": False, "error": "Command test_error not allowed by ACL"}, f"{r}")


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
    test_screenshot_shows_the_page,
    test_raw_byte_calls,
    test_window_geometry_and_monitors,
    test_close_request_goes_to_a_listening_page,
    test_reload_cuts_off_the_old_pages_channels,
    test_other_windows_get_no_commands,
    test_navigation_elsewhere_is_refused,
]
PRODUCT_TESTS = [
    test_interface_starts_through_the_bridge,
    test_product_grants_no_test_commands,
    test_injected_inline_script_does_not_run,
    test_interface_shows_a_refused_start,
]


def run_session(wd, binary, tests, bench, results, wait_page):
    started = time.monotonic()
    requested_epoch_ms = time.time() * 1000
    try:
        wd.new_session(binary, ["--automation"])
        wait_page(wd)
        bench.setdefault("start_to_ready_ms", []).append(round((time.monotonic() - started) * 1000))
        # From asking the driver to start the program to the page's first
        # contentful paint: the program's cold start, plus the driver's own
        # launch of it. The entry is recorded a moment after the paint.
        paint = None
        for _ in range(40):
            origin, paint = wd.execute(
                "const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');"
                "return [performance.timeOrigin, p ? p.startTime : null];")
            if paint is not None:
                break
            time.sleep(0.05)
        if paint is not None:
            bench.setdefault("start_to_first_paint_ms", []).append(round(origin + paint - requested_epoch_ms))
    except Exception as error:
        for test in tests:
            results.append((test.__name__, f"session did not start: {error}"))
            print(f"FAIL {test.__name__}: session did not start: {error}", flush=True)
        return
    try:
        for test in tests:
            t0 = time.monotonic()
            try:
                test(wd, bench)
                results.append((test.__name__, None))
                print(f"PASS {test.__name__} ({(time.monotonic() - t0) * 1000:.0f} ms)", flush=True)
            except Exception as error:
                detail = str(error) if isinstance(error, Failure) else traceback.format_exc()
                results.append((test.__name__, detail))
                print(f"FAIL {test.__name__}: {detail}", flush=True)
    finally:
        wd.delete_session()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="the qorvane binary")
    parser.add_argument("--test-host", required=True, help="the program with the test commands")
    parser.add_argument("--out", help="folder for logs and the screenshot (default: a temporary folder)")
    parser.add_argument("--only", help="run only the tests whose names contain this text")
    opts = parser.parse_args()

    for tool in ["Xvfb", "openbox", "WebKitWebDriver"]:
        if not shutil.which(tool):
            print(f"FAIL setup: {tool} is not installed\n0 passed, 1 failed")
            return 1

    work = tempfile.mkdtemp(prefix="qor-e2e-")
    out_dir = opts.out or work
    os.makedirs(out_dir, exist_ok=True)
    procs = Processes()
    results = []
    bench = {"out_dir": out_dir}
    try:
        display = free_display()
        env = dict(os.environ)
        for key in ["WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"]:
            env.pop(key, None)
        env.update({
            "DISPLAY": f":{display}",
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "HOME": os.path.join(work, "home"),
            "XDG_CONFIG_HOME": os.path.join(work, "config"),
            "XDG_DATA_HOME": os.path.join(work, "data"),
            "XDG_CACHE_HOME": os.path.join(work, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(work, "runtime"),
            "ASAN_OPTIONS": "detect_leaks=0",
            "UBSAN_OPTIONS": "print_stacktrace=1",
        })
        for key in ["HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"]:
            os.makedirs(env[key], mode=0o700, exist_ok=True)

        procs.start("xvfb", ["Xvfb", f":{display}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], env, out_dir)
        wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{display}"), 15, "Xvfb")
        procs.start("openbox", ["openbox"], env, out_dir)
        time.sleep(0.3)
        port = free_port()
        procs.start("webdriver", ["WebKitWebDriver", f"--port={port}"], env, out_dir)
        wd = WebDriver(port)
        wait_for(wd.ready, 15, "WebKitWebDriver")

        def chosen(tests):
            return [t for t in tests if not opts.only or opts.only in t.__name__]
        run_session(wd, opts.test_host, chosen(HOST_TESTS), bench, results, WebDriver.wait_ready)
        run_session(wd, opts.program, chosen(PRODUCT_TESTS), bench, results, WebDriver.wait_interface)
    except Exception as error:
        results.append(("setup", str(error)))
        print(f"FAIL setup: {error}", flush=True)
    finally:
        procs.stop_all()
        if not opts.out:
            shutil.rmtree(work, ignore_errors=True)

    figures = {k: v for k, v in bench.items() if k != "out_dir"}
    print("figures: " + json.dumps(figures))
    passed = sum(1 for _, error in results if error is None)
    failed = len(results) - passed
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
