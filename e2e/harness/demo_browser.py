"""The interface's offline demo in a plain browser: the development server of ui/ on 127.0.0.1 and
Debian's MiniBrowser (libwebkit2gtk-4.1-0) under its own WebKitWebDriver on the bench's display. No
engine and no program: the page runs on the demo transport and platform alone."""

import os
import shutil
import urllib.request

from .bench import free_port
from .outcomes import Failure, check, wait_for
from .ui import ENTER, Ui
from .webdriver import WebDriver

MINI_BROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
UI_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "ui")


def missing():
    """What the demo check lacks on this machine, as reasons."""
    reasons = []
    if not os.path.exists(MINI_BROWSER):
        reasons.append(f"{MINI_BROWSER} is missing (package libwebkit2gtk-4.1-0)")
    if not os.path.exists(os.path.join(UI_DIR, "node_modules", ".bin", "vite")):
        reasons.append("ui/node_modules is missing: run ui/build.sh --install-only")
    if shutil.which("WebKitWebDriver") is None:
        reasons.append("WebKitWebDriver is missing")
    return reasons


def served(url):
    # Straight to 127.0.0.1, never through a proxy of the environment.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(url, timeout=2) as response:
            return response.status == 200
    except Exception:
        return False


def open_demo(procs, env, out_dir):
    """Starts the development server and the browser on the demo; answers (ui, stop)."""
    port = free_port()
    server = procs.start(f"vite-{port}", [os.path.join(UI_DIR, "node_modules", ".bin", "vite"), UI_DIR, "--host", "127.0.0.1",
                                          "--port", str(port), "--strictPort"], dict(env, BROWSER="none"), out_dir)
    url = f"http://127.0.0.1:{port}/"
    wait_for(lambda: served(url), 60, "the development server")
    driver_port = free_port()
    driver = procs.start(f"webdriver-demo-{driver_port}", ["WebKitWebDriver", f"--port={driver_port}"], env, out_dir)
    wd = WebDriver(driver_port)
    wait_for(wd.ready, 15, "WebKitWebDriver for MiniBrowser")
    wd.new_session(MINI_BROWSER, ["--automation"])
    wd.s("POST", "/url", {"url": url}, timeout=60)

    def stop():
        wd.delete_session()
        procs.stop(driver)
        procs.stop(server)
    return Ui(wd, out_dir), stop


def check_embedded_outside(procs, env, out_dir, ui):
    """The program's own build of the interface (ui/dist) served to the same browser: without the
    program's bridge it does not start, and says why, instead of falling back to a demo."""
    port = free_port()
    server = procs.start(f"dist-{port}", ["python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                          os.path.join(UI_DIR, "dist"), str(port)], env, out_dir)
    try:
        url = f"http://127.0.0.1:{port}/"
        wait_for(lambda: served(url), 20, "the server of ui/dist")
        ui.wd.s("POST", "/url", {"url": url}, timeout=60)
        state = ui.wd.wait_interface(timeout=30)
        check(state == "Qorvane could not start: this page runs only inside the program", f"the page shows {state!r}")
        check(ui.js("return typeof window.__qorMock") == "undefined", "the program's build registered the demo")
        ui.shot("embedded-without-bridge")
    finally:
        procs.stop(server)


def check_demo(ui, password):
    """The demo opens on the set-up card, creates the vault, locks and unlocks it, lists the demo's
    hosts and opens a pretend terminal on one of them."""
    state = ui.wd.wait_interface(timeout=60)
    check(state == "ready", f"the demo did not start: {state!r}")
    check(ui.js("return typeof window.__QOR__") == "undefined", "the page has a bridge")
    check(ui.js("return typeof window.__qorMock") == "object", "the demo transport is not registered")
    card = ui.wait(css="main.gate form.gate-card", timeout=20, what="the set-up card")
    check("Set up your vault" in ui.text(card), f"set-up card: {ui.text(card)!r}")
    ui.type(ui.field("App password", ".gate-card"), password)
    ui.type(ui.field("Confirm password", ".gate-card"), password + ENTER)
    # A new vault may first offer a restore from a backup: the demo starts empty instead.
    offer = "//*[contains(@class,'gate-card')]//button[normalize-space(.)='Start with an empty vault']"
    wait_for(lambda: ui.all(".main-view") or ui.xall(offer), 20, "the main view or the restore offer after set-up")
    if not ui.all(".main-view"):
        ui.click(ui.xall(offer)[0])
    ui.wait(css=".main-view", timeout=20, what="the main view after set-up")
    ui.click(ui.wait(css="button[aria-label='Lock now']"))
    ui.wait(css="main.gate", timeout=10, what="the unlock card")
    ui.type(ui.field("App password", ".gate-card"), password + ENTER)
    ui.wait(css=".main-view", timeout=20, what="the main view after unlocking")
    # The main view shows before the host list has come back from the demo transport: on a loaded
    # machine the tree is still empty for a moment, so it is waited for rather than read once.
    def names():
        return ui.js("return Array.from(document.querySelectorAll('.tree .row-name')).map((e) => e.textContent);") or []
    wait_for(lambda: {"Production", "web-1", "bastion"} <= set(names()), 20, "the demo's hosts in the tree",
             shows=names)
    ui.shot("demo-tree")
    # The DOM renderer, whose rows the check can read, as a user would pick it in Settings.
    r = ui.wd.execute_async(
        "const done = arguments[0]; const m = window.__qorMock;"
        "m.call({cmd: 'getSettings'}).then((s) => m.call({cmd: 'updateSettings', settings: {...s.value, terminalRenderer: 'dom'}}))"
        ".then((r) => done(r.value.terminalRenderer), (e) => done(String(e.message)));")
    check(r == "dom", f"the renderer setting: {r!r}")
    # Connects the first match of the search, as Enter in the search field does.
    ui.type(ui.wait(css="input[placeholder='Search or user@host']", what="the host search"), "web-1" + ENTER)
    ui.wait(css=".term-pane[data-terminal]", timeout=20, what="the pretend terminal")

    def rows():
        return ui.js("return Array.from(document.querySelectorAll('.term-pane .xterm-rows > div'))"
                     ".map((r) => r.textContent).join('\\n');") or ""
    wait_for(lambda: "deploy@web-1" in rows(), 15, "the pretend shell's prompt", shows=rows)
    ui.type(ui.wait(css=".term-pane[data-terminal] textarea", what="the terminal input"), "whoami" + ENTER)
    wait_for(lambda: "\ndeploy" in rows(), 10, "the answer of whoami", shows=rows)
    check("Qorvane demo" in rows(), f"no demo banner: {rows()!r}")
    ui.shot("demo-terminal")
    return rows()


def standalone(out_dir):
    """Runs the check on a display of its own; for trying it outside a suite."""
    import tempfile
    from .bench import Processes, start_display
    work = tempfile.mkdtemp(prefix="qor-demo-")
    procs = Processes()
    try:
        env = start_display(procs, work, out_dir)
        ui, stop = open_demo(procs, env, out_dir)
        try:
            return check_demo(ui, "demo password 1")
        finally:
            stop()
    except Failure:
        raise
    finally:
        procs.stop_all()
