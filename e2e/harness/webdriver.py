"""A client of the WebDriver HTTP API as WebKitWebDriver speaks it, with the page-side helpers the
suites use: scripts that call the program's bridge, and waits for the page and the interface to
finish starting."""

import json
import urllib.error
import urllib.request

from .outcomes import wait_for

STEP_TIMEOUT = 30  # seconds for one HTTP request to the driver
CALL_SLICE = 1  # seconds one script waits in the page for a call of page() to finish
CALL_QUIET = 20  # seconds a call of page() may go on with nothing moving
APP_URL = "qorvane://app/index.html"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None
        self._calls = 0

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
        self.main_window = self.s("GET", "/window")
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
    # and returns {ok, value} or {ok: false, error}. The call may take as long
    # as the program's work takes: each script the driver runs waits at most
    # CALL_SLICE seconds for it, and between them the call goes on as a wait
    # that lasts while the program shows progress (see outcomes.wait_for), so
    # a loaded machine never meets the driver's fixed script timeout.
    def page(self, body, *args):
        self._calls += 1
        call = f"{id(self)}-{self._calls}"
        script = (
            "const done = arguments[arguments.length - 1];"
            "const args = Array.prototype.slice.call(arguments, 1, -1);"
            "const bridge = window.__QOR__;"
            # Times `count` calls one after another: the median of the single
            # calls (the page's clock ticks in whole milliseconds) and the mean.
            "const timeCalls = async (call, count) => {"
            "  const times = []; const start = performance.now();"
            "  for (let i = 0; i < count; i++) { const t = performance.now(); await call(); times.push(performance.now() - t); }"
            "  const mean = (performance.now() - start) / count; times.sort((a, b) => a - b);"
            "  return {median: Math.round(times[Math.floor(count / 2)] * 1000) / 1000, mean: Math.round(mean * 1000) / 1000};"
            "};"
            "const calls = window.__qorCalls || (window.__qorCalls = {});"
            "calls[arguments[0]] = (async () => {" + body + "})().then("
            "  (value) => ({ok: true, value: value === undefined ? null : value}),"
            "  (error) => ({ok: false, error: (error instanceof Error) ? 'Error: ' + error.message : error}));"
            + _AWAIT_CALL
        )
        answer = self.execute_async(script, call, *args)
        if not (isinstance(answer, dict) and answer.get("pending") == call):
            return answer
        found = []

        def finished():
            found[:] = [self.execute_async("const done = arguments[arguments.length - 1];"
                                           "const calls = window.__qorCalls || {};" + _AWAIT_CALL, call)]
            if found[0] == {"lost": call}:
                raise WebDriverError("javascript error", "the page was replaced before its call finished")
            return not (isinstance(found[0], dict) and found[0].get("pending") == call)
        wait_for(finished, CALL_QUIET, f"the page's call {_call_summary(body, args)}")
        return found[0]

    def _answer(self, script):
        """What the script answers in the page; None while the page cannot run it yet."""
        try:
            return self.execute(script)
        except WebDriverError:
            return None

    def wait_ready(self, timeout=20):
        state = []
        wait_for(lambda: state.append(self._answer("return document.body && document.body.dataset.ready || null")) or state[-1],
                 timeout, "the page to finish starting")
        return state[-1]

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
        state = []
        wait_for(lambda: state.append(self._answer(script)) or state[-1], timeout, "the interface to finish starting")
        return state[-1]


# Answers the call `arguments[0]` of window.__qorCalls once it finishes, or {pending: id} after
# CALL_SLICE, or {lost: id} when the page holds no such call (it was reloaded meanwhile).
_AWAIT_CALL = (
    "const call = arguments[0];"
    "const pending = calls[call];"
    "if (!pending) { done({lost: call}); }"
    "else {"
    "  const slice = new Promise((resolve) => setTimeout(() => resolve({pending: call}), %d));"
    "  Promise.race([pending, slice]).then((answer) => {"
    "    if (!answer || answer.pending !== call) delete calls[call];"
    "    done(answer);"
    "  });"
    "}"
) % (CALL_SLICE * 1000)


def _call_summary(body, args):
    what = json.dumps(args[0])[:120] if args else " ".join(body.split())[:120]
    return f"({what})"


class WebDriverError(Exception):
    def __init__(self, error, message):
        super().__init__(f"{error}: {message}")
        self.error = error

