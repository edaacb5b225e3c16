"""The interface's offline demo in a plain browser: the development server of ui/ on 127.0.0.1 and
Debian's MiniBrowser (libwebkit2gtk-4.1-0) under its own WebKitWebDriver on the bench's display. No
engine and no program: the page runs on the demo transport and platform alone."""

import os
import shutil
import time
import urllib.request

from .bench import free_port
from .outcomes import Failure, check, wait_for
from .ui import ENTER, ESCAPE, Ui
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


LAYOUT_CHECK = """
const out = {tabs: [], status: [], rows: [], drawer: [], fleet: []};
// Lines of text: boxes side by side (a small bar beside its count) share one.
const lines = (el) => { const r = document.createRange(); r.selectNodeContents(el);
  const boxes = Array.from(r.getClientRects()).filter((b) => b.width > 0 && b.height > 0).sort((a, b) => a.top - b.top);
  let count = 0, bottom = -Infinity;
  for (const b of boxes) { if (b.top >= bottom - 1) { count += 1; bottom = b.bottom; } else bottom = Math.max(bottom, b.bottom); }
  return count; };
const cut = (el) => el.scrollWidth > el.clientWidth + 1;
const list = document.querySelector('.tab-list');
const titles = Array.from(list.querySelectorAll('.tab-title'));
for (const t of titles) if (t.clientWidth < 64) out.tabs.push(`${t.textContent} is ${t.clientWidth} px wide`);
if (titles.length >= 8 && list.scrollWidth <= list.clientWidth) out.tabs.push('the strip does not scroll');
const bar = document.querySelector('.status-bar');
for (const item of bar.children) if (item.getBoundingClientRect().height > bar.clientHeight || lines(item) > 1)
  out.status.push(`${item.textContent} takes ${lines(item)} lines`);
if (bar.getBoundingClientRect().right > window.innerWidth + 1) out.status.push('the bar runs past the window');
for (const row of document.querySelectorAll('.tree .host-row')) {
  const texts = [row.querySelector('.row-login'), ...row.querySelectorAll('.row-tags > .chip')].filter(cut);
  if (texts.length === 0) continue;
  const inner = row.getBoundingClientRect().right - parseFloat(getComputedStyle(row).paddingRight);
  // What takes room but shows nothing (a button kept hidden) counts as free.
  const shown = Array.from(row.children).filter((c) => c.getBoundingClientRect().width > 0 && getComputedStyle(c).visibility !== 'hidden');
  const used = Math.max(...shown.map((c) => c.getBoundingClientRect().right));
  if (inner - used > 8) out.rows.push(`${texts.map((t) => t.textContent).join(', ')} cut with ${Math.round(inner - used)} px free`);
}
const drawer = document.querySelector('.transfer-drawer');
if (drawer) {
  for (const th of drawer.querySelectorAll('th')) if (lines(th) > 1) out.drawer.push(`heading ${th.textContent} wraps`);
  const head = drawer.querySelector('.transfer-drawer-head');
  for (const part of head.children) {
    if (lines(part) > 1) out.drawer.push(`${part.textContent} wraps in the head`);
    if (part.getBoundingClientRect().right > head.getBoundingClientRect().right + 1) out.drawer.push(`${part.textContent || part.title} is cut off the head`);
  }
  for (const td of drawer.querySelectorAll('td.transfer-name, td.transfer-route'))
    if (cut(td) && td.clientWidth < 110) out.drawer.push(`${td.textContent} cut to ${td.clientWidth} px`);
}
for (const td of document.querySelectorAll('.fleet-result > td:nth-child(3), .fleet-result > td:nth-child(4)')) if (lines(td) > 1) out.fleet.push(`${td.textContent} wraps`);
return out;
"""

LONG_TRANSFERS = """
const m = window.__qorMock;
const t = (n, state, transferred) => ({id: `layout-${n}`, batch: 'layout', group: 'layout', name: `quarterly-report-${n}.tar.gz`,
  from: {kind: 'local'}, fromPath: `/home/me/big/quarterly-report-${n}.tar.gz`, fromLabel: 'This computer',
  to: {kind: 'sftp', id: 'layout'}, toPath: `/srv/big/quarterly-report-${n}.tar.gz`, toLabel: 'node-07-build-artifacts',
  size: 1 << 30, transferred, bytesPerSec: 0, state: {state}, resumable: false, note: null, revision: 0});
m.emit('transfersChanged', {transfers: [t(1, 'done', 1 << 30), t(2, 'running', 1 << 28), t(3, 'queued', 0)], removed: []});
"""


def check_layout_at_smallest(ui):
    """At the main window's smallest size (640 x 400), with a host of long names, eight tabs, the
    transfer drawer and a fleet run open: no text is cut while room is free beside it, tabs keep
    a readable width and the strip scrolls, and the status bar, the drawer's headings and the
    run's times stay on one line."""
    ui.wd.s("POST", "/window/rect", {"width": 640, "height": 400})
    made = ui.wd.execute_async(
        "const done = arguments[0]; window.__qorMock.call({cmd: 'createHost', input: {groupId: null,"
        " name: 'node-07-build-artifacts', address: 'artifacts.example.org', port: 22, overrides: {username: 'deploy',"
        " credentialId: null, jumpHostId: null, profileId: null}, tags: ['imported'], monitoring: false,"
        " serviceLinks: [], notes: ''}}).then(() => done('ok'), (e) => done(String(e.message)));")
    check(made == "ok", f"createHost: {made}")
    time.sleep(1)
    search = ui.wait(css="input[placeholder='Search or user@host']", what="the host search")
    for name in ["web-2", "db-primary", "db-replica", "staging-app", "lab-nas", "edge-berlin", "edge-lisbon"]:
        tabs = len(ui.all(".tab-list .tab"))
        ui.replace(search, name + ENTER)
        wait_for(lambda: len(ui.all(".tab-list .tab")) > tabs, 20, f"a tab for {name}")
        # A first connection may ask about the host's key: this check is not about that.
        time.sleep(0.5)
        for _ in ui.all(".modal"):
            ui.keys([ESCAPE])
    # The tree draws the rows in view: the search brings the long one into it.
    ui.replace(search, "node-07")
    ui.wait(css=".tree .host-row", what="the host of long names in the tree")
    # Opened first: opening reads the queue again, which the demo keeps empty.
    ui.click(ui.wait(css=".status-bar .transfers-button", what="the transfers button"))
    ui.wait(css=".transfer-drawer", what="the transfer drawer")
    time.sleep(0.5)
    ui.js(LONG_TRANSFERS)
    ui.wait(css=".transfer-drawer td.transfer-name", what="the drawer's rows")
    ui.click(ui.wait(css=".tab-strip button[aria-label='New tab…']", what="the New tab button"))
    ui.click(ui.button("Fleet runs", ".context-menu"))
    ui.wait(css=".fleet-result > td:nth-child(4)", timeout=20, what="a fleet run's results")
    ui.shot("layout-smallest")
    found = ui.js(LAYOUT_CHECK)
    check(not any(found.values()), f"cut or wrapped at 640 x 400: {found}")
