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
import re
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


class Skip(Exception):
    """A test that cannot run here; the reason says why. Counted apart from passes and failures."""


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


# --- Outcomes -----------------------------------------------------------------------------
# Each suite keeps a list of (name, outcome): None for a pass, a Skip, or the failure's text.

def failure_detail(error):
    return str(error) if isinstance(error, Failure) else traceback.format_exc()


def record_failure(results, name, detail):
    results.append((name, detail))
    print(f"FAIL {name}: {detail}", flush=True)


def run_test(results, test, *args):
    """Runs one test, prints and records its outcome; answers False when it failed."""
    t0 = time.monotonic()
    try:
        test(*args)
    except Skip as reason:
        results.append((test.__name__, reason))
        print(f"SKIP {test.__name__}: {reason}", flush=True)
        return True
    except Exception as error:
        record_failure(results, test.__name__, failure_detail(error))
        return False
    results.append((test.__name__, None))
    print(f"PASS {test.__name__} ({(time.monotonic() - t0) * 1000:.0f} ms)", flush=True)
    return True


def any_failed(results):
    return any(outcome is not None and not isinstance(outcome, Skip) for _, outcome in results)


def report(results):
    """Prints the final count; answers the exit status (a run that passed nothing failed too)."""
    passed = sum(1 for _, outcome in results if outcome is None)
    skipped = sum(1 for _, outcome in results if isinstance(outcome, Skip))
    failed = len(results) - passed - skipped
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""), flush=True)
    return 0 if failed == 0 and passed > 0 else 1


# --- The bench ----------------------------------------------------------------------------

DISPLAY_TOOLS = ["Xvfb", "openbox", "WebKitWebDriver", "dbus-daemon", "gdbus"]


def missing_tools(tools):
    return [f"{tool} is not installed" for tool in tools if not shutil.which(tool)]


def start_display(procs, work, out_dir):
    """Xvfb with openbox on a free display, for a session whose home, settings and runtime folders
    live under `work`; answers the environment the programs run in."""
    display = free_display()
    env = dict(os.environ)
    # Nothing of the caller's desktop, data folder or agent leaks into the run.
    for key in ["WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_SESSION_ID",
                "QOR_DATA_DIR", "QOR_GRAPHICS", "QOR_LOG", "SSH_AUTH_SOCK"] + \
            [k for k in os.environ if k.startswith("WEBKIT_")]:
        env.pop(key, None)
    env.update({
        "DISPLAY": f":{display}", "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
        "HOME": os.path.join(work, "home"), "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "XDG_DATA_HOME": os.path.join(work, "data"), "XDG_CACHE_HOME": os.path.join(work, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(work, "runtime"),
        "ASAN_OPTIONS": "detect_leaks=0", "UBSAN_OPTIONS": "print_stacktrace=1",
    })
    for key in ["HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"]:
        os.makedirs(env[key], mode=0o700, exist_ok=True)
    procs.start("xvfb", ["Xvfb", f":{display}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], env, out_dir)
    wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{display}"), 15, "Xvfb")
    procs.start("openbox", ["openbox"], env, out_dir)
    time.sleep(0.3)
    return env


class Processes:
    """Processes started by the bench, ended in reverse order."""

    def __init__(self):
        self.items = []

    def start(self, name, argv, env, log_dir):
        log = open(os.path.join(log_dir, f"{name}.log"), "wb")
        proc = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.items.append((name, proc, log))
        return proc

    def stop(self, target):
        for item in list(self.items):
            if item[1] is target:
                self._end(item)
                self.items.remove(item)

    def stop_all(self):
        for item in reversed(self.items):
            self._end(item)
        self.items.clear()

    @staticmethod
    def _end(item):
        name, proc, log = item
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


class SshServer:
    """OpenSSH's sshd on a free loopback port with a host key made for it, in a folder of its own.
    Root logs in with a client key made for it (no passphrase), or, given `password`, with that
    password instead: sshd then runs in a mount namespace of its own where /etc/shadow holds it, so
    the machine's accounts stay as they are. Either way the run needs root."""

    SSHD = "/usr/sbin/sshd"

    @classmethod
    def missing(cls, password=None):
        """Why this machine cannot run one, one reason a line; empty when it can."""
        reasons = [] if os.geteuid() == 0 else ["logging in to the test sshd needs root"]
        if not os.path.exists(cls.SSHD):
            reasons.append(f"{cls.SSHD} is not installed")
        return reasons + missing_tools(["ssh-keygen"] + (["unshare", "openssl"] if password is not None else []))

    def __init__(self, procs, env, work, out_dir, password=None):
        self.folder = tempfile.mkdtemp(prefix="sshd-", dir=work)
        os.chmod(self.folder, 0o700)
        self.host_key = self._make_key("ssh_host_ed25519_key", "qor-e2e-host")
        self.port = free_port()
        self.config = os.path.join(self.folder, "sshd_config")
        if password is None:
            self.client_key = self._make_key("client_ed25519", "qor-e2e-client")
            authorized = os.path.join(self.folder, "authorized_keys")
            shutil.copyfile(self.client_key + ".pub", authorized)
            os.chmod(authorized, 0o600)
            login = ["PubkeyAuthentication yes", f"AuthorizedKeysFile {authorized}", "PasswordAuthentication no"]
            argv = [self.SSHD, "-D", "-e", "-f", self.config]
        else:
            self.client_key = None
            login = ["PubkeyAuthentication no", "AuthorizedKeysFile none", "PasswordAuthentication yes"]
            shadow = self._shadow_with_root_password(password)
            argv = ["unshare", "-m", "sh", "-c", f"mount --make-rprivate / && mount --bind {shadow} /etc/shadow && "
                    f"exec {self.SSHD} -D -e -f {self.config}"]
        with open(self.config, "w", encoding="utf-8") as f:
            f.write("\n".join([
                f"ListenAddress 127.0.0.1:{self.port}", f"HostKey {self.host_key}", "PidFile none",
                # The folder sits below the world-writable temporary folder.
                "StrictModes no", "UsePAM no", "PermitRootLogin yes", *login, "KbdInteractiveAuthentication no",
                "PrintMotd no", "PrintLastLog no", "LogLevel VERBOSE"]) + "\n")
        # With a password, the shell in front of sshd execs it: this process is the listener either way.
        self.proc = procs.start(f"sshd-{self.port}", argv, env, out_dir)
        wait_for(self._answers, 15, "sshd")

    def _make_key(self, name, comment):
        path = os.path.join(self.folder, name)
        subprocess.run(["ssh-keygen", "-q", "-N", "", "-t", "ed25519", "-C", comment, "-f", path],
                       check=True, capture_output=True, timeout=30)
        return path

    def _shadow_with_root_password(self, password):
        hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password, capture_output=True, text=True,
                                check=True, timeout=30).stdout.strip()
        with open("/etc/shadow", encoding="utf-8") as f:
            lines = f.read().splitlines()
        shadow = os.path.join(self.folder, "shadow")
        with open(shadow, "w", encoding="utf-8") as f:
            for line in lines:
                fields = line.split(":")
                if fields[0] == "root":
                    fields[1] = hashed
                f.write(":".join(fields) + "\n")
        os.chmod(shadow, 0o640)
        return shadow

    def _answers(self):
        if self.proc.poll() is not None:
            raise Failure(f"sshd ended with {self.proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                return s.recv(8).startswith(b"SSH-2.0")
        except OSError:
            return False

    def connections(self):
        """The processes sshd started for the connections open now, one per connection."""
        return children(self.proc.pid)

    def fingerprint(self):
        done = subprocess.run(["ssh-keygen", "-lf", self.host_key + ".pub"], capture_output=True, text=True,
                              check=True, timeout=30)
        return done.stdout.split()[1]

    def private_key_text(self):
        with open(self.client_key, encoding="ascii") as f:
            return f.read()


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
            # Times `count` calls one after another: the median of the single
            # calls (the page's clock ticks in whole milliseconds) and the mean.
            "const timeCalls = async (call, count) => {"
            "  const times = []; const start = performance.now();"
            "  for (let i = 0; i < count; i++) { const t = performance.now(); await call(); times.push(performance.now() - t); }"
            "  const mean = (performance.now() - start) / count; times.sort((a, b) => a - b);"
            "  return {median: Math.round(times[Math.floor(count / 2)] * 1000) / 1000, mean: Math.round(mean * 1000) / 1000};"
            "};"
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


def test_channel_bytes_arrive_in_order(wd, bench, ctx):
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
        deadline = time.monotonic() + 10
        last = None
        while time.monotonic() < deadline:
            last = bounds()
            if predicate(last):
                return last
            time.sleep(0.1)
        raise Failure(f"{what}: last bounds {last}")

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

def api(wd, command):
    """Sends one request from the page as the interface does; {ok, value|error}."""
    return wd.page("return await bridge.invoke('api', {request: {user: 'local', command: args[0]}});", command)


def vault_state(wd):
    r = api(wd, {"cmd": "vaultStatus"})
    check(r["ok"], f"vaultStatus: {r}")
    return r["value"]["value"]["state"]


def start_event_log(wd):
    r = wd.page("""
        window.__coreEvents = [];
        await bridge.listen('core://event', (e) => window.__coreEvents.push(e.payload));
        return true;""")
    check(r == {"ok": True, "value": True}, f"listen: {r}")


def wait_for_event(wd, predicate, what, timeout=10):
    deadline = time.monotonic() + timeout
    events = []
    while time.monotonic() < deadline:
        events = wd.execute("return window.__coreEvents || []")
        found = [e for e in events if predicate(e)]
        if found:
            return found[-1]
        time.sleep(0.05)
    raise Failure(f"no {what} event; got {events}")


def clear_events(wd):
    wd.execute("window.__coreEvents = []; return null")


def log_text(ctx):
    path = os.path.join(ctx.data_dir, "logs", "qorvane.log")
    with open(path, encoding="utf-8") as f:
        return f.read()


def unlock(wd, ctx):
    if vault_state(wd) != "unlocked":
        r = api(wd, {"cmd": "vaultUnlock", "password": ctx.password})
        check(r["ok"] and r["value"]["value"]["state"] == "unlocked", f"unlock: {r}")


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
    deadline = time.monotonic() + 10
    r = None
    while time.monotonic() < deadline:
        r = wd.page("return await bridge.invoke('os_integration');")
        if r["ok"] and r["value"]["lockDetection"]:
            break
        time.sleep(0.1)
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
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not wd.execute("return !!document.querySelector('.main-view')"):
        time.sleep(0.1)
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


def ssh_server(ctx):
    """The sshd of this run, started on first use."""
    if getattr(ctx, "sshd", None) is None:
        missing = SshServer.missing()
        check(not missing, "; ".join(missing))
        ctx.sshd = SshServer(ctx.procs, ctx.env, ctx.work, ctx.out_dir)
    return ctx.sshd


def open_terminal(wd, ctx):
    """A saved host on the test sshd with a key credential, and a terminal session opened on it with the
    host key accepted; answers the session's id."""
    server = ssh_server(ctx)
    if vault_state(wd) == "uninitialized":
        r = api(wd, {"cmd": "vaultInitialize", "password": ctx.password})
        check(r["ok"], f"vaultInitialize: {r}")
    unlock(wd, ctx)
    r = api(wd, {"cmd": "createCredential", "input": {"label": "e2e key", "secret": {
        "kind": "privateKey", "keyText": server.private_key_text(), "passphrase": None, "certificate": None}}})
    check(r["ok"] and r["value"]["kind"] == "credential", f"createCredential: {r}")
    credential = r["value"]["value"]["id"]
    r = api(wd, {"cmd": "createHost", "input": {
        "groupId": None, "name": "e2e sshd", "address": "127.0.0.1", "port": server.port,
        "overrides": {"username": "root", "credentialId": credential, "jumpHostId": None, "profileId": None},
        "tags": [], "color": None, "icon": None, "startDirectory": None, "monitoring": False, "serviceLinks": [],
        "notes": None}})
    check(r["ok"] and r["value"]["kind"] == "host", f"createHost: {r}")
    host = r["value"]["value"]["id"]
    if wd.execute("return Array.isArray(window.__coreEvents)"):
        clear_events(wd)
    else:
        start_event_log(wd)
    r = api(wd, {"cmd": "openSession", "target": {"kind": "host", "hostId": host, "accountId": None},
                 "cols": 100, "rows": 30})
    check(r["ok"] and r["value"]["kind"] == "session", f"openSession: {r}")
    session = r["value"]["value"]["id"]
    # A host never seen before: the engine asks whether to trust its key.
    prompt = wait_for_event(wd, lambda e: e["event"] == "prompt", "host-key prompt", timeout=20)
    r = api(wd, {"cmd": "respondPrompt", "id": prompt["data"]["id"], "response": {"kind": "hostKey", "accept": True}})
    check(r["ok"], f"respondPrompt: {r}")
    wait_for_event(wd, lambda e: e["event"] == "sessionChanged" and e["data"]["session"]["id"] == session and
                   e["data"]["session"]["state"] == {"state": "connected"}, "connected session", timeout=20)
    return session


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
    wait_for(lambda: "qor-42" in terminal_state(wd)["text"], 15, "the command's output on the channel")
    state = terminal_state(wd)
    check(set(state["kinds"][1:]) == {0}, f"message kinds: {state['kinds']}")

    # A second view of the same session starts from the same screen.
    r = wd.page("""
        const got = [];
        const channel = new bridge.Channel((m) => got.push(new Uint8Array(m)));
        const id = await bridge.invoke('session_attach', {sessionId: args[0], channel});
        for (let i = 0; i < 100 && !got.length; i++) await new Promise((r) => setTimeout(r, 20));
        await bridge.invoke('session_detach', {attachId: id});
        return [got.length ? got[0][0] : null, got.length ? new TextDecoder().decode(got[0].subarray(1)) : ''];""",
                session)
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
    program = subprocess.Popen([ctx.program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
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
        os.killpg(program.pid, signal.SIGTERM)
        try:
            program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(program.pid, signal.SIGKILL)
            program.wait(timeout=5)


def test_software_gl_stays_out_of_the_program_process(wd, bench, ctx):
    # On software GL the views draw without WebKit's compositor, and the program's own process never loads
    # Mesa (and its LLVM, some 30 MiB); the web process, started with the environment as it was, still has
    # EGL, and the page WebGL 2.
    folder = os.path.join(ctx.work, "software-gl-data")
    env = dict(ctx.env, QOR_DATA_DIR=folder, LIBGL_ALWAYS_SOFTWARE="1")
    for name in ["GDK_GL", "__EGL_VENDOR_LIBRARY_FILENAMES", "__EGL_VENDOR_LIBRARY_DIRS"] + [
            k for k in env if k.startswith("WEBKIT_")]:
        env.pop(name, None)
    program = subprocess.Popen([ctx.program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)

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
        os.killpg(program.pid, signal.SIGTERM)
        try:
            program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(program.pid, signal.SIGKILL)
            program.wait(timeout=5)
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
        const got = [];
        const un = await bridge.listen('core://event', (e) => got.push(e.payload));
        await bridge.invoke('test_sync_notice', {pairName: 'Photos', message: '3 files could not be copied'});
        for (let i = 0; i < 100 && got.length < 1; i++) await new Promise((r) => setTimeout(r, 20));
        await un();
        return got;""")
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

def dbusmock_python():
    """A Python that has python3-dbusmock (Debian's, when another Python runs this script)."""
    for candidate in ["/usr/bin/python3", sys.executable]:
        if candidate and subprocess.run([candidate, "-c", "import dbusmock"], capture_output=True).returncode == 0:
            return candidate
    return None


def gdbus(address, dest, path, method, *args):
    done = subprocess.run(["gdbus", "call", "--address", address, "--dest", dest, "--object-path", path,
                           "--method", method, *args], capture_output=True, text=True, timeout=15)
    if done.returncode != 0:
        raise Failure(f"gdbus {method}: {done.stderr.strip()}")
    return done.stdout


def start_bus(procs, env, work, name):
    """A private message bus; answers its address."""
    socket_path = os.path.join(work, f"{name}-bus")
    address = f"unix:path={socket_path}"
    procs.start(f"{name}-bus", ["dbus-daemon", "--session", "--nofork", f"--address={address}"], env, work)
    wait_for(lambda: os.path.exists(socket_path), 10, f"the {name} bus")
    return address


def wait_for_name(address, name):
    wait_for(lambda: "true" in gdbus(address, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus.NameHasOwner", name), 15, name)


def write_default_programs(env, work):
    """Stand-in browser, editor and script runner, each recording what it was asked to open."""
    record = os.path.join(work, "opened.txt")
    recorder = os.path.join(work, "record.sh")
    with open(recorder, "w") as f:
        f.write(f'#!/bin/sh\nrole=$1\nshift\necho "$role $*" >> {record}\n')
    os.chmod(recorder, 0o755)
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    for role, field, types in [("browser", "%u", "x-scheme-handler/http;x-scheme-handler/https;"),
                               ("editor", "%f", "text/plain;"), ("runner", "%f", "application/x-shellscript;")]:
        with open(os.path.join(apps, f"qor-test-{role}.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Test {role}\nExec={recorder} {role} {field}\n"
                    f"MimeType={types}\n")
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=qor-test-browser.desktop\n"
                "x-scheme-handler/https=qor-test-browser.desktop\ntext/plain=qor-test-editor.desktop\n"
                "application/x-shellscript=qor-test-runner.desktop\n")

    def opened():
        try:
            with open(record, encoding="utf-8") as f:
                return [line.rstrip("\n") for line in f if line.strip()]
        except FileNotFoundError:
            return []
    return opened


def children(pid):
    """The processes started by `pid`, by any of its threads."""
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(c) for c in f.read().split()]
        except OSError:
            continue
    return found


def descendants(pid):
    """Every process below `pid`."""
    out, queue = [], [pid]
    while queue:
        below = children(queue.pop())
        out.extend(below)
        queue.extend(below)
    return out


def process_env(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            entries = f.read().split(b"\0")
    except OSError:
        return {}
    return dict(e.decode(errors="replace").partition("=")[::2] for e in entries if e)


def process_cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


class Context:
    """What the tests of one session need to know of its program and the stand-ins around it."""

    def __init__(self, **values):
        self.__dict__.update(values)


def run_session(procs, base_env, binary, tests, bench, results, wait_page, ctx):
    env = dict(base_env, **ctx.env_overrides)
    ctx.env = env
    port = free_port()
    driver = procs.start(f"webdriver-{port}", ["WebKitWebDriver", f"--port={port}"], env, ctx.out_dir)
    ctx.driver = driver
    ctx.driver_log = os.path.join(ctx.out_dir, f"webdriver-{port}.log")
    wd = WebDriver(port)
    started = time.monotonic()
    requested_epoch_ms = time.time() * 1000
    try:
        wait_for(wd.ready, 15, "WebKitWebDriver")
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
            record_failure(results, test.__name__, f"session did not start: {error}")
        procs.stop(driver)
        return
    try:
        for test in tests:
            run_test(results, test, wd, bench, ctx)
    finally:
        wd.delete_session()
        procs.stop(driver)


def product_context(procs, env, work, out_dir, program):
    """The program on a fresh data folder, with a stand-in logind on a private system bus and a
    screen saver on a private session bus."""
    python = dbusmock_python()
    if python is None:
        raise Failure("python3-dbusmock is not installed")
    system_bus = start_bus(procs, env, work, "system")
    session_bus = start_bus(procs, env, work, "session")
    mock_env = dict(env, DBUS_SYSTEM_BUS_ADDRESS=system_bus, DBUS_SESSION_BUS_ADDRESS=session_bus)
    procs.start("logind", [python, "-m", "dbusmock", "--system", "--template", "logind"], mock_env, out_dir)
    procs.start("screensaver", [python, "-m", "dbusmock", "--session", "org.freedesktop.ScreenSaver",
                                "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"], mock_env, out_dir)
    wait_for_name(system_bus, "org.freedesktop.login1")
    wait_for_name(session_bus, "org.freedesktop.ScreenSaver")
    logind_path = "/org/freedesktop/login1"
    gdbus(system_bus, "org.freedesktop.login1", logind_path, "org.freedesktop.DBus.Mock.AddSession",
          "'c1'", "'seat0'", "1000", "'tester'", "true")

    runtime_dir = env["XDG_RUNTIME_DIR"]
    stale = os.path.join(runtime_dir, "Qorvane", "Qorvane-staging", "0b5e4ad2-8f3b-4c57-9a3e-0f1b4a7c9d11")
    os.makedirs(stale, mode=0o700, exist_ok=True)
    stale_upload = os.path.join(stale, "left-over.bin")
    with open(stale_upload, "wb") as f:
        f.write(b"x")
    # A data folder an older run left open to others: the program closes it at start.
    data_dir = os.path.join(work, "product-data")
    os.makedirs(data_dir, exist_ok=True)
    os.chmod(data_dir, 0o755)
    return Context(
        procs=procs, work=work, out_dir=out_dir, program=program, data_dir=data_dir, runtime_dir=runtime_dir,
        stale_upload=stale_upload, password="correct horse battery staple",
        env_overrides={"QOR_DATA_DIR": data_dir, "DBUS_SYSTEM_BUS_ADDRESS": system_bus,
                       "DBUS_SESSION_BUS_ADDRESS": session_bus, "XDG_SESSION_ID": "c1"},
        opened=write_default_programs(env, work),
        logind=lambda method: gdbus(system_bus, "org.freedesktop.login1", logind_path,
                                    f"org.freedesktop.login1.Manager.{method}"),
        logind_signal=lambda name, value: gdbus(system_bus, "org.freedesktop.login1", logind_path,
                                                "org.freedesktop.DBus.Mock.EmitSignal",
                                                "org.freedesktop.login1.Manager", name, "b", f"[<{value}>]"),
        lock_session=lambda: gdbus(system_bus, "org.freedesktop.login1", f"{logind_path}/session/c1",
                                   "org.freedesktop.login1.Session.Lock"),
        screen_saver_on=lambda: gdbus(session_bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                      "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.ScreenSaver",
                                      "ActiveChanged", "b", "[<true>]"))


def host_context(procs, env, work, out_dir, program):
    """The test host on a data folder of its own, with an empty system bus (no logind) and a
    session bus holding a stand-in notification service but no screen saver."""
    python = dbusmock_python()
    if python is None:
        raise Failure("python3-dbusmock is not installed")
    data_dir = os.path.join(work, "host-data")
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    with open(os.path.join(data_dir, "display.json"), "w") as f:
        f.write('{"linuxGraphics": "safe"}')
    system_bus = start_bus(procs, env, work, "host-system")
    session_bus = start_bus(procs, env, work, "host-session")
    procs.start("notifications", [python, "-m", "dbusmock", "--session", "--template", "notification_daemon"],
                dict(env, DBUS_SESSION_BUS_ADDRESS=session_bus), out_dir)
    wait_for_name(session_bus, "org.freedesktop.Notifications")
    return Context(work=work, out_dir=out_dir, program=program, data_dir=data_dir,
                   runtime_dir=env["XDG_RUNTIME_DIR"],
                   env_overrides={"QOR_DATA_DIR": data_dir, "QOR_GRAPHICS": " Off ",
                                  "DBUS_SYSTEM_BUS_ADDRESS": system_bus, "DBUS_SESSION_BUS_ADDRESS": session_bus},
                   notifications=lambda: gdbus(session_bus, "org.freedesktop.Notifications",
                                               "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock.GetCalls"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="the qorvane binary")
    parser.add_argument("--test-host", required=True, help="the program with the test commands")
    parser.add_argument("--out", help="folder for logs and the screenshots (default: a temporary folder)")
    parser.add_argument("--only", help="run only the tests whose names contain this text")
    opts = parser.parse_args()

    missing = missing_tools(DISPLAY_TOOLS)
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
