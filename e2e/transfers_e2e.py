#!/usr/bin/env python3
"""The transfer queue in the real program, driven like a user.

Under Xvfb and openbox through WebKitWebDriver, against the run's sshd (its internal-sftp): a
dual-pane file browser with this computer and the host, a file dragged from one pane onto the
other and copied through the engine's queue, shown in the transfer drawer that the status-bar
button toggles; the Transfers settings page set to one file at a time; the same file dragged
again, answered in the "File already exists" dialog with the answer applied to the rest of the
transfer; "Upload" and "Download" answered in the desktop's own file choosers by keystrokes; a file
copied to the other pane from its entry menu; files dropped onto the host's pane from outside the page, staged
through the program and uploaded; and clearing finished transfers. Everything the flows copy lies
in a scratch folder of the run. Then a folder of many small files with two links in it, copied to
this computer from the host's entry menu, while the page is timed: it answers throughout, the drawer
shows the folder as one group row with its counts and what it left out and why, the status bar's
count is right at the end and the pane the folder lands in shows it; a second copy is cancelled by
its group row and cleared by it. QOR_E2E_BULK_FILES sets how many files (1,000 by default; the 10,000 of a
manual run).

Screenshots of the drawer, the dialog and the panes go to the output folder.
"""

import os
import re
import stat
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from files_e2e import go_to, menu_item, pane, pane_button, row, x_tool  # noqa: E402
from harness import (  # noqa: E402
    ELEMENT, END, Failure, Relay, api, check, flow_suite_main, test_add_host_with_a_password_credential, test_gate_sets_up_the_vault,
    value_of, wait_for, xpath_text,
)

REMOTE = "web-01"
LOCAL = "This computer"
def transfers(ui):
    return value_of(api(ui.wd, {"cmd": "listTransfers"}), "transfers")


def drawer_rows(ui):
    """Each transfer's row of the drawer as [name, state], with the group rows of several files
    opened to them as a user would."""
    return ui.js("for (const b of document.querySelectorAll('.transfer-drawer .transfer-group-toggle[aria-expanded=false]')) b.click();"
                 "return Array.from(document.querySelectorAll('.transfer-drawer tbody tr[data-transfer]')).map((r) => "
                 "[r.querySelector('.transfer-name').textContent, r.dataset.state]);")


def wait_file(path, content, what):
    def there():
        try:
            with open(path, encoding="utf-8") as f:
                return f.read() == content
        except OSError:
            return False
    wait_for(there, 20, what)


# The drag a user makes with the mouse, as the page receives it: WebKit's automation presses and
# moves the pointer but starts no drag session of its own, so the page's drag events are sent in
# the order the browser sends them, sharing one DataTransfer.
DRAG_SCRIPT = """
const [fromCss, toCss] = arguments;
const source = document.querySelector(fromCss);
const target = document.querySelector(toCss);
const data = new DataTransfer();
const send = (el, type) => el.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true, dataTransfer: data}));
send(source, 'dragstart');
send(target, 'dragenter');
const accepted = !send(target, 'dragover');
if (accepted) send(target, 'drop');
send(source, 'dragend');
return [accepted, data.dropEffect, data.getData('text/plain')];
"""

# Files dragged in from the desktop: the drop carries browser files, as a file manager's drag does.
DROP_FILES_SCRIPT = """
const [toCss, files] = arguments;
const target = document.querySelector(toCss);
const data = new DataTransfer();
for (const [name, text] of files) data.items.add(new File([text], name, {type: 'text/plain'}));
const send = (type) => target.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true, dataTransfer: data}));
send('dragenter');
const accepted = !send('dragover');
if (accepted) send('drop');
return accepted;
"""


def drag(ui, from_css, to_css):
    return ui.js(DRAG_SCRIPT, from_css, to_css)


def answer_chooser(ctx, title, path, done, folder=False):
    """Types `path` into the desktop's file chooser titled `title` and presses Enter, as a user
    does: Ctrl+L opens its location field. A folder chooser opens a typed folder on the first
    Enter and chooses it when the same folder is typed again. The keys are sent to the chooser's
    own window, never to whichever window has the focus: on a busy machine the focus may move
    back to the program's window while the chooser settles, and there Ctrl+L locks the vault and
    the typed path and Enter land in the unlock field. A user who sees the chooser not take the
    path types it again."""
    found = []
    wait_for(lambda: found.extend(x_tool(ctx, "xdotool", "search", "--onlyvisible", "--name", f"^{title}$").split()) or found,
             15, f"the chooser {title!r}")
    window = found[0]
    check(x_tool(ctx, "xprop", "-id", window, "WM_TRANSIENT_FOR").strip().startswith("WM_TRANSIENT_FOR(WINDOW)"),
          "the chooser is not tied to the program's window")
    still_open = lambda: bool(x_tool(ctx, "xdotool", "search", "--onlyvisible", "--name", f"^{title}$").split())  # noqa: E731

    def type_path():
        x_tool(ctx, "xdotool", "key", "--window", window, "ctrl+l")
        time.sleep(0.3)
        x_tool(ctx, "xdotool", "key", "--window", window, "ctrl+a")
        x_tool(ctx, "xdotool", "type", "--window", window, "--delay", "20", path)
        time.sleep(0.5)
        x_tool(ctx, "xdotool", "key", "--window", window, "Return")

    def focus():
        # A window manager on a starved machine may drop an activation asked
        # for while the chooser is still mapping: ask again each second, as a
        # user clicks the window again, until it has the focus.
        asked = [0.0]

        def focused():
            if x_tool(ctx, "xdotool", "getwindowfocus", "-f").strip() == window:
                return True
            if time.monotonic() - asked[0] >= 1.0:
                asked[0] = time.monotonic()
                x_tool(ctx, "xdotool", "windowactivate", window)
                x_tool(ctx, "xdotool", "windowfocus", window)
            return False
        wait_for(focused, 60, "the chooser to have the focus")
        time.sleep(1.0)

    for _attempt in range(3):
        focus()
        type_path()
        if folder and not done():
            time.sleep(1.5)
            if still_open():
                focus()
                type_path()
        try:
            wait_for(done, 8, f"{path} chosen in {title!r}")
            break
        except Failure:
            if not still_open():
                # The chooser closed on the choice; what the choice leads to
                # (a setting saved, a list read again) may take a loaded
                # machine longer.
                wait_for(done, 30, f"{path} chosen in {title!r}")
                break
    check(done(), f"nothing came of choosing {path} in {title!r}")
    wait_for(lambda: not still_open(), 10, f"the chooser {title!r} to close")


def setup_scratch(ctx):
    base = os.path.join(ctx.work, "xfer")
    ctx.local_dir = os.path.join(base, "local")
    ctx.remote_dir = os.path.join(base, "remote")
    ctx.download_dir = os.path.join(base, "downloads")
    for d in (ctx.local_dir, ctx.remote_dir, ctx.download_dir):
        os.makedirs(d)
    for name, text in [("report.txt", "quarterly figures\n"), ("notes.md", "# notes\n"), ("upload-me.txt", "picked in the chooser\n")]:
        with open(os.path.join(ctx.local_dir, name), "w", encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(ctx.remote_dir, "server.log"), "w", encoding="utf-8") as f:
        f.write("served\n")


def test_two_panes_this_computer_and_the_host(ui, ctx):
    setup_scratch(ctx)
    ui.click(ui.wait(css=".tab-strip button[aria-label='New tab…']"))
    ui.wait(xpath="//*[contains(@class,'context-menu') and @role='menu']")
    ui.click(ui.button("New dual-pane file browser", ".context-menu"))
    ui.wait(css=f"{pane(ui, LOCAL)} table.file-list", timeout=20, what="this computer's listing")
    ui.click(ui.wait(xpath=f"//*[contains(@class,'file-chooser')]//button[starts-with(normalize-space(.), {xpath_text(REMOTE)})]"))
    ui.dialog("Unknown host key", timeout=30)
    ui.click(ui.button("Trust and connect", "[role=dialog]"))
    ui.gone("[role=dialog]", what="the host key prompt to close")
    ui.wait(css=f"{pane(ui, REMOTE)} table.file-list", timeout=30, what="the host's listing")
    go_to(ui, LOCAL, ctx.local_dir)
    go_to(ui, REMOTE, ctx.remote_dir)
    row(ui, REMOTE, os.path.join(ctx.remote_dir, "server.log"))
    # Nothing queued yet: the status-bar button reads 0/0 and the drawer is empty.
    button = ui.wait(css=".status-bar .transfers-button", what="the transfers button")
    check(ui.text(button).endswith("0/0"), f"button {ui.text(button)!r}")
    ui.click(button)
    empty = ui.wait(css=".transfer-drawer", what="the transfer drawer")
    check("No transfers. Drag files between panes, or use Upload and Download." in ui.text(empty), ui.text(empty))
    ui.click(ui.wait(css=".transfer-drawer button[aria-label='Hide the transfer list. Transfers keep running.']"))
    ui.gone(".transfer-drawer", what="the drawer to close")


def test_drag_a_file_onto_the_other_pane(ui, ctx):
    source = os.path.join(ctx.local_dir, "report.txt")
    ui.click(row(ui, LOCAL, source))
    accepted, _effect, text = drag(ui, f"{pane(ui, LOCAL)} tr[data-path=\"{source}\"]", f"{pane(ui, REMOTE)} .file-pane-body")
    check(accepted and text == source, f"drop {accepted}, {text!r}")
    wait_file(os.path.join(ctx.remote_dir, "report.txt"), "quarterly figures\n", "the copy on the host")
    # Queuing opens the drawer; the row ends done and the pane shows the new file.
    ui.wait(css=".transfer-drawer tbody tr[data-state=done]", timeout=20, what="the finished transfer")
    check(drawer_rows(ui) == [["report.txt", "done"]], f"drawer {drawer_rows(ui)}")
    row(ui, REMOTE, os.path.join(ctx.remote_dir, "report.txt"), timeout=10)
    head = ui.text(ui.wait(css=".transfer-drawer-head"))
    check("0 active · 1 total" in head and "100%" in head, f"head {head!r}")
    button = ui.wait(css=".status-bar .transfers-button")
    check(ui.attr(button, "title") == "Transfers: 0 active of 1, 100%", f"tooltip {ui.attr(button, 'title')!r}")
    ui.shot("transfers-drawer-after-drag")


def test_transfers_settings_page(ui, ctx):
    """One file at a time, so that the conflicts of one transfer come one after the other."""
    ui.click(ui.wait(css=".sidebar-head button[aria-label='Settings']"))
    ui.dialog("Settings")
    nav = ui.wait(xpath="//nav[contains(@class,'settings-nav')]//button[normalize-space(.)='Files and sync']")
    check(ui.attr(nav, "title") == "File transfer queue and conflict handling, and folder sync.", ui.attr(nav, "title"))
    ui.click(nav)
    page = ui.wait(css=".settings-page", what="the Files page")
    for text in ("Transfer queue", "How many files copy at the same time.", "When a file already exists", "Preserve",
                 "Copied files keep the source's Unix mode bits. Off: the destination's defaults apply."):
        check(text in ui.text(page), f"{text!r} missing from {ui.text(page)!r}")
    conflict = ui.wait(xpath="//label[contains(@class,'field')][.//span[normalize-space(.)='When a file already exists']]//select")
    check(ui.js("return Array.from(arguments[0].options).map((o) => o.textContent);", {ELEMENT: conflict})
          == ["Ask", "Skip", "Overwrite", "Overwrite if newer", "Rename (keep both)"], "conflict choices")
    parallel = ui.wait(xpath="//label[contains(@class,'field')][.//span[normalize-space(.)='Parallel transfers']]//input")
    ui.replace(parallel, "1")
    ui.keys(["\ue007"])
    settings = lambda: value_of(api(ui.wd, {"cmd": "getSettings"}), "settings")  # noqa: E731
    wait_for(lambda: settings()["transferParallel"] == 1, 10, "one transfer at a time")
    check(settings()["transferConflict"] == "ask", f"conflict rule {settings()['transferConflict']!r}")
    ui.shot("transfers-settings-page")
    ui.keys(["\ue00c"])
    ui.gone(".modal", what="the settings to close")


def test_a_conflict_answered_for_the_whole_transfer(ui, ctx):
    with open(os.path.join(ctx.remote_dir, "notes.md"), "w", encoding="utf-8") as f:
        f.write("older notes on the host\n")
    # Both targets older than what comes in, whichever file asks first.
    old = time.time() - 86400
    for name in ("notes.md", "report.txt"):
        os.utime(os.path.join(ctx.remote_dir, name), (old, old))
    ui.click(pane_button(ui, LOCAL, "Reload this folder's list (F5)"))
    first = os.path.join(ctx.local_dir, "notes.md")
    second = os.path.join(ctx.local_dir, "report.txt")
    ui.click(row(ui, LOCAL, first))
    ui.js("const r = document.querySelector(arguments[0]);"
          "r.dispatchEvent(new MouseEvent('click', {bubbles: true, ctrlKey: true}));", f"{pane(ui, LOCAL)} tr[data-path=\"{second}\"] td")
    wait_for(lambda: len(ui.all(f"{pane(ui, LOCAL)} tr[aria-selected=true]")) == 2, 5, "both files selected")
    accepted, _effect, _text = drag(ui, f"{pane(ui, LOCAL)} tr[data-path=\"{first}\"]", f"{pane(ui, REMOTE)} .file-pane-body")
    check(accepted, "the host's pane refused the drop")
    box = ui.dialog("File already exists", timeout=20)
    text = ui.text(box)
    check("File transfer: This computer → " in text, text)
    check(" already exists." in text and "Incoming" in text and "Existing" in text, text)
    check("newer" in ui.text(ui.wait(css=".conflict-table")), "the newer side is not marked")
    ui.click(ui.wait(xpath="//label[contains(@class,'check')][starts-with(normalize-space(.), 'Apply to all conflicts in this transfer')]//input"))
    skip = ui.button("Skip", "[role=dialog]")
    check(ui.attr(skip, "title").endswith(" Applies to every conflict in this transfer."), ui.attr(skip, "title"))
    ui.shot("transfers-conflict-dialog")
    ui.click(skip)
    ui.gone("[role=dialog]", timeout=10, what="the conflict dialog to close")
    # The answer held for the second file of the same drag: no second dialog, both skipped.
    wait_for(lambda: sorted(s for n, s in drawer_rows(ui) if n in ("notes.md", "report.txt")) == ["done", "skipped", "skipped"],
             20, "both files skipped")
    check(not ui.all("[role=dialog]"), "a second conflict dialog")
    with open(os.path.join(ctx.remote_dir, "notes.md"), encoding="utf-8") as f:
        check(f.read() == "older notes on the host\n", "the existing file was replaced")


def test_upload_through_the_desktop_chooser(ui, ctx):
    target = os.path.join(ctx.remote_dir, "upload-me.txt")
    ui.click(pane_button(ui, REMOTE, "Upload"))
    answer_chooser(ctx, "Choose a file to upload", os.path.join(ctx.local_dir, "upload-me.txt"), lambda: os.path.exists(target))
    wait_file(target, "picked in the chooser\n", "the uploaded file")
    row(ui, REMOTE, target, timeout=10)


def test_download_through_the_desktop_chooser(ui, ctx):
    source = os.path.join(ctx.remote_dir, "server.log")
    ui.click(row(ui, REMOTE, source))
    wanted = os.path.join(ctx.download_dir, "server.log")
    ui.click(pane_button(ui, REMOTE, "Download"))
    answer_chooser(ctx, "Download to folder", ctx.download_dir, lambda: os.path.exists(wanted), folder=True)
    wait_file(wanted, "served\n", "the downloaded file")
    # The drawer hears of the end with the queue's next batch of changes.
    done = lambda: [n for n, s in drawer_rows(ui) if s == "done"]  # noqa: E731
    wait_for(lambda: "server.log" in done() and "upload-me.txt" in done(), 10, f"both done in the drawer {drawer_rows(ui)}")
    ui.shot("transfers-upload-and-download")


def test_copy_to_the_other_pane_from_the_entry_menu(ui, ctx):
    source = os.path.join(ctx.remote_dir, "server.log")
    ui.context_click(row(ui, REMOTE, source))
    item = menu_item(ui, "Actions for server.log", f"Copy to {LOCAL}")
    ui.shot("transfers-copy-to-menu")
    ui.click(item)
    copy = os.path.join(ctx.local_dir, "server.log")
    wait_file(copy, "served\n", "the copy on this computer")
    row(ui, LOCAL, copy, timeout=10)
    # The download before it and this copy.
    wait_for(lambda: drawer_rows(ui).count(["server.log", "done"]) == 2, 10, "the copy listed as done")


def test_files_dropped_from_the_desktop(ui, ctx):
    dropped = [["dropped-a.txt", "first dropped file\n"], ["dropped-b.txt", "second dropped file\n"]]
    check(ui.js(DROP_FILES_SCRIPT, f"{pane(ui, REMOTE)} .file-pane-body", dropped), "the host's pane refused the files")
    for name, text in dropped:
        wait_file(os.path.join(ctx.remote_dir, name), text, f"{name} on the host")
    # Each upload read a staged copy of this computer and removed it when done.
    staged = [t["fromPath"] for t in transfers(ui) if t["name"].startswith("dropped-")]
    check(len(staged) == 2 and all("Qorvane-staging" in p for p in staged), f"staged {staged}")
    wait_for(lambda: not any(os.path.exists(p) for p in staged), 10, "the staged copies to go")
    # This computer's own pane does not upload what is dropped on it.
    ui.expect_toast()
    ui.js(DROP_FILES_SCRIPT, f"{pane(ui, LOCAL)} .file-pane-body", [["x.txt", "x"]])
    ui.wait_toast("Drop files onto a server pane to upload them. This pane shows this computer.")
    row(ui, REMOTE, os.path.join(ctx.remote_dir, "dropped-b.txt"), timeout=10)
    ui.shot("transfers-dropped-files")


def test_clear_finished_keeps_the_files(ui, ctx):
    clear = ui.button("Clear finished", ".transfer-drawer")
    check(ui.attr(clear, "title") == "Removes done, skipped and cancelled transfers from this list. The files stay where they are.",
          ui.attr(clear, "title"))
    ui.click(clear)
    ui.wait(xpath="//*[contains(@class,'transfer-drawer')]//p[normalize-space(.)="
                  "'No transfers. Drag files between panes, or use Upload and Download.']", what="the emptied drawer")
    check(transfers(ui) == [], f"the engine still lists {transfers(ui)}")
    check(os.path.exists(os.path.join(ctx.remote_dir, "report.txt")), "a copied file went with its transfer")
    check(ui.attr(ui.button("Clear finished", ".transfer-drawer"), "title") == "No finished transfers to clear", "clear title")
    ui.click(ui.wait(css=".status-bar .transfers-button"))
    ui.gone(".transfer-drawer", what="the drawer to close")


BULK_FILES = int(os.environ.get("QOR_E2E_BULK_FILES", "1000"))
# The pace each way of the relay the folder copies go through. A small file's requests and replies
# come to about 500 bytes, half each way, so 1,000 files take about four seconds however quick the
# machine: past the pane's second between listings while files land, and long past a hold sent
# with the enqueue's answer.
SLOW_LINK = 64 * 1024

# A timer in the page that keeps the longest time between two of its ticks: any stretch in which
# the page's thread was busy (handling events, drawing) shows as a gap. The long ones are kept
# with the time since the start they ended at, and the transfer events counted, so a run says
# when the page stopped and how many events it had by then.
GAP_TIMER = """
if (window.__qorGap) clearInterval(window.__qorGap.timer);
const gap = {start: performance.now(), last: performance.now(), longest: 0, ticks: 0, long: [], events: 0, parses: [], frames: []};
gap.timer = setInterval(() => {
  const now = performance.now();
  const took = now - gap.last;
  gap.longest = Math.max(gap.longest, took);
  if (took > 50 && gap.long.length < 40) gap.long.push([Math.round(now - gap.start), Math.round(took), gap.events]);
  gap.last = now;
  gap.ticks += 1;
}, 10);
window.__qorGap = gap;
if (!window.__qorGapParse) {
  // How long the page's own big steps take: parsing what the program sends, and the work done in
  // animation frames (the transfer list's updates).
  window.__qorGapParse = true;
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    const began = performance.now();
    const value = parse.call(this, text, reviver);
    const took = performance.now() - began;
    const g = window.__qorGap;
    if (took > 10 && g.parses.length < 40) g.parses.push([Math.round(began - g.start), Math.round(took), text.length]);
    return value;
  };
  const frame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => frame((time) => {
    const began = performance.now();
    callback(time);
    const took = performance.now() - began;
    const g = window.__qorGap;
    if (took > 10 && g.frames.length < 40) g.frames.push([Math.round(began - g.start), Math.round(took)]);
  });
}
if (!window.__qorGapEvents) {
  window.__qorGapEvents = true;
  window.__QOR__.listen('core://event', (e) => {
    if (e.payload && e.payload.event === 'transfersChanged') window.__qorGap.events += 1;
  });
}
"""


def group_row(ui, name):
    return ui.wait(xpath=f"//*[contains(@class,'transfer-drawer')]//tr[contains(@class,'transfer-group')]"
                         f"[.//td[contains(@class,'transfer-name')][contains(normalize-space(.), {xpath_text(name + ' (')})]]",
                   what=f"the group row of {name}")


def set_parallel(ui, count):
    settings = value_of(api(ui.wd, {"cmd": "getSettings"}), "settings")
    settings["transferParallel"] = count
    value_of(api(ui.wd, {"cmd": "updateSettings", "settings": settings}), "settings")


# What a user sees of a folder copy while it runs, looked at every 50 ms in the page: whether the
# pane the folder goes into shows it before the copy ends, the group row's speed and time left,
# and whether its counts were ever cut short.
COPY_WATCH = """
const [paneCss, path] = arguments;
const w = window.__qorCopy = {rowWhileRunning: null, speed: '', left: '', cut: '', apart: [], heads: [], done: false};
const poll = () => {
  const group = document.querySelector('.transfer-drawer tr.transfer-group');
  const running = !!group && !['done', 'skipped', 'cancelled', 'failed'].includes(group.dataset.state);
  if (w.rowWhileRunning === null && document.querySelector(`${paneCss} tr[data-path="${path}"]`)) w.rowWhileRunning = running;
  // The head as it reads, with the wall clock's seconds to set beside the bytes on disk.
  const spans = Array.from(document.querySelectorAll('.transfer-drawer-head > span'), (s) => s.textContent);
  const shown = (end) => spans.find((t) => t.endsWith(end)) || '';
  if (w.heads.length < 20000) w.heads.push([Date.now() / 1000, shown('%'), shown('/s'), shown(' left')]);
  if (running) {
    const cells = group.querySelectorAll('td');
    if (cells[4].textContent) w.speed = cells[4].textContent;
    if (cells[5].textContent) w.left = cells[5].textContent;
    // The head's speed is the sum of its groups': with one group, the group's.
    const head = shown('/s');
    if (head && cells[4].textContent && head !== cells[4].textContent && w.apart.length < 10) w.apart.push([head, cells[4].textContent]);
    const counts = group.querySelector('.transfer-group-counts');
    if (counts.getBoundingClientRect().right > counts.closest('td').getBoundingClientRect().right + 1) w.cut = counts.textContent;
  }
  if (!w.done) setTimeout(poll, 50);
};
poll();
"""


UNITS = {"B": 1, "KiB": 1024, "MiB": 1024 ** 2, "GiB": 1024 ** 3}


def shown_bytes(text):
    """The bytes a size or speed as the page writes it stands for ("15.5 KiB", "900 B/s")."""
    value, unit = text.removesuffix("/s").split()
    return float(value) * UNITS[unit]


def page_bytes(n):
    """A byte count as the page writes it."""
    if n < 1024:
        return f"{round(n)} B"
    units = ["KiB", "MiB", "GiB", "TiB"]
    value, unit = n / 1024, 0
    while value >= 1024 and unit < len(units) - 1:
        value, unit = value / 1024, unit + 1
    return f"{value:.1f} {units[unit]}" if value < 100 else f"{round(value)} {units[unit]}"


def bytes_under(folder):
    """The bytes of the regular files under a folder, links left out."""
    total = 0
    for top, _dirs, names in os.walk(folder):
        for name in names:
            try:
                st = os.lstat(os.path.join(top, name))
            except FileNotFoundError:  # a working file renamed to its own name meanwhile
                continue
            total += st.st_size if stat.S_ISREG(st.st_mode) else 0
    return total


def check_head_against_disk(heads, on_disk, size, stall):
    """The drawer's head told against the bytes on disk, read in turn as the copy ran: its share
    never ahead of what had landed by just after, nor more than two seconds behind it; its speed
    while files landed within a factor of two of the rate they landed at; and while the link
    stalled no speed and no time left."""
    def disk_at(t):
        return max([b for at, b in on_disk if at <= t], default=0)

    def disk_after(t):
        return next((b for at, b in on_disk if at >= t), on_disk[-1][1])
    for at, percent, _speed, _left in heads:
        if not percent:
            continue
        shown = int(percent.removesuffix("%"))
        check(shown <= 100 * disk_after(at) // size + 1, f"the head read {percent} with {disk_after(at)} of {size} bytes on disk")
        check(shown >= 100 * disk_at(at - 2) // size - 1, f"the head read {percent} two seconds after {disk_at(at - 2)} of {size} bytes were on disk")
    # Each speed the head showed while files landed, before the stall, against the rate they landed
    # at over the same stretch the page measures over: the last three seconds, or since the first
    # bytes when those came later.
    start = next(at for at, b in on_disk if b > 0)
    ratios = []
    for at, _percent, speed, _left in heads:
        if start + 1 <= at <= stall["began"] and speed:
            since = max(start, at - 3)
            landed = disk_at(at) - disk_at(since)
            ratios.append(shown_bytes(speed) * (at - since) / landed if landed > 0 else float("inf"))
    check(ratios, "no speed in the head while files landed")
    ratios.sort()
    median = ratios[len(ratios) // 2]
    print(f"drawer head: its speed read {median:.2f} times the rate files landed at (median of {len(ratios)}); "
          f"with the link stalled {stall['for']:.1f} s it read {stall['head'][1:]}", flush=True)
    check(0.5 <= median <= 2, f"the head's speed read {median:.2f} times the rate files landed at: {ratios}")
    check(stall["head"][2:] == ["", ""] and stall["active"] > 0,
          f"with the link stalled for {stall['for']:.1f} s and {stall['active']} transfers active the head read {stall['head']}")


def test_a_folder_of_many_files_copies_with_the_page_answering(ui, ctx):
    folder = os.path.join(ctx.remote_dir, "many")
    os.makedirs(os.path.join(folder, "sub"))
    for i in range(BULK_FILES):
        with open(os.path.join(folder, "sub" if i % 10 == 0 else "", f"f{i:05d}.txt"), "w", encoding="utf-8") as f:
            f.write(f"small file {i}\n")
    os.symlink("sub", os.path.join(folder, "link-dir"))
    os.symlink(os.path.join(ctx.remote_dir, "server.log"), os.path.join(folder, "link-file"))
    size = bytes_under(folder)
    landed = os.path.join(ctx.local_dir, "many")
    on_disk = []
    # Late in the copy the link stalls for a while: nothing moves, and the head must say so.
    stall = {}
    set_parallel(ui, 3)
    ui.click(pane_button(ui, REMOTE, "Reload this folder's list (F5)"))
    ui.js(GAP_TIMER)
    ui.js(COPY_WATCH, pane(ui, LOCAL), os.path.join(ctx.local_dir, "many"))
    ctx.relay.set_rate(SLOW_LINK)
    ui.context_click(row(ui, REMOTE, folder))
    ui.click(menu_item(ui, "Actions for many", f"Copy to {LOCAL}"))
    started = time.monotonic()
    # A user's clicks and looks arrive as WebDriver calls: each one's round trip is timed too.
    longest_call = 0.0
    total = BULK_FILES + 2
    shot = []

    # Watched as a user watches it, in the page (the status bar's count), not by asking the engine
    # for the whole list over and over, which would load the engine more than the copy does.
    def settled():
        nonlocal longest_call
        before = time.monotonic()
        count = ui.js("const b = document.querySelector('.status-bar .transfers-button'); return b ? b.textContent : '';")
        longest_call = max(longest_call, time.monotonic() - before)
        on_disk.append((time.time(), bytes_under(landed)))
        if "began" not in stall and on_disk[-1][1] >= size * 4 // 5:
            ctx.relay.hold(True)
            stall["began"] = time.time()
        elif "head" not in stall and "began" in stall and time.time() - stall["began"] > 2.2:
            stall["head"] = ui.js("return window.__qorCopy.heads.at(-1);")
            stall["active"] = int(count.split()[-1].split("/")[0])
            stall["for"] = time.time() - stall["began"]
            ctx.relay.hold(False)
        if not shot and time.monotonic() - started > 1.5 and not count.split()[-1:] == [f"0/{total}"]:
            shot.append(ui.shot("transfers-folder-copying"))
        return count.split()[-1:] == [f"0/{total}"]
    try:
        wait_for(settled, 900, f"the {total} transfers of the folder to finish in the page")
    finally:
        ctx.relay.hold(False)
    copied = time.monotonic() - started
    ctx.relay.set_rate(None)
    # Read before the checks below ask the page for the whole list, which is the test's own load.
    gap, ticks, long_gaps, events, parses, frames = ui.js(
        "const g = window.__qorGap; return [g.longest, g.ticks, g.long, g.events, g.parses, g.frames];")
    watched = ui.js("window.__qorCopy.done = true; return window.__qorCopy;")
    # The figures first, so that a run that fails a check below still reports them.
    print(f"bulk copy: {BULK_FILES} files in {copied:.1f} s; the page's longest gap {gap:.0f} ms; "
          f"the longest WebDriver call {longest_call * 1000:.0f} ms; {events} transfer events "
          f"({events / copied:.1f} a second); {ticks} ticks; gaps over 50 ms [at ms, took ms, events by then]: {long_gaps}; "
          f"parses over 10 ms [at ms, took ms, characters]: {parses}; frames over 10 ms [at ms, took ms]: {frames}",
          flush=True)
    listed = transfers(ui)
    states = [t["state"]["state"] for t in listed]
    odd = [(t["name"], t["state"]) for t in listed if t["state"]["state"] not in ("done", "skipped")][:5]
    check(len(states) == total and states.count("done") == BULK_FILES and states.count("skipped") == 2,
          f"the engine lists {len(states)} transfers, {states.count('done')} done; others {odd}; "
          f"the page shows {ui.text(group_row(ui, 'many'))!r}")
    wait_for(lambda: ui.attr(group_row(ui, "many"), "data-state") == "done", 10, "the group row done")
    text = ui.text(group_row(ui, "many"))
    check(f"many ({total} files)" in text, text)
    check(f"{BULK_FILES} of {total} done · 2 left out (links are not followed)" in text, text)
    why = ui.attr(ui.wait(css=".transfer-drawer tr.transfer-group td.transfer-state"), "title")
    check("Left out link-file: a link: links are not followed." in why
          and "Left out link-dir: a link to a folder: links are not followed." in why, why)
    check(len(ui.all(".transfer-drawer tbody tr")) == 1, "the folder's files drawn as rows of their own")
    # The pane the folder goes into showed it while the copy ran, without a reload by hand; the
    # group row gave a speed and a time left, though each small file is copied too quickly to have
    # a speed of its own, and its counts read whole.
    check(watched["rowWhileRunning"] is True, f"the pane showed the copied folder only at the end: {watched}")
    check(watched["speed"].endswith("/s") and watched["left"].endswith("s"), f"no speed or time left: {watched}")
    check(not watched["apart"], f"the drawer's head and its group row told two speeds [head, row]: {watched['apart']}")
    check(watched["cut"] == "", f"the group's counts were cut short: {watched['cut']!r}")
    # What the head and the group row told, against the files written: every byte landed, the
    # group row's bytes are those on disk, and at the end the head reads all of it, with no speed
    # or time left once nothing moves.
    on_disk.append((time.time(), bytes_under(landed)))
    check(on_disk[-1][1] == size, f"{on_disk[-1][1]} of {size} bytes on disk")
    moved = ui.text(ui.wait(css=".transfer-drawer tr.transfer-group td:nth-child(4)"))
    check(moved == f"{page_bytes(size)} / {page_bytes(size)}", f"the group row read {moved!r} for {size} bytes on disk")
    head = ui.js("return Array.from(document.querySelectorAll('.transfer-drawer-head > span'), (s) => s.textContent)"
                 ".filter((t) => /%$|\\/s$| left$/.test(t));")
    check(head == ["100%"], f"the head at the end: {head}")
    check_head_against_disk(watched["heads"], on_disk, size, stall)
    # The links stayed behind.
    row(ui, LOCAL, os.path.join(ctx.local_dir, "many"), timeout=10)
    with open(os.path.join(ctx.local_dir, "many", "sub", "f00000.txt"), encoding="utf-8") as f:
        check(f.read() == "small file 0\n", "a copied file differs")
    check(not os.path.lexists(os.path.join(ctx.local_dir, "many", "link-file"))
          and not os.path.lexists(os.path.join(ctx.local_dir, "many", "link-dir")), "a link was followed")
    # The aim is under 100 ms (the figure printed above); the bound here is wider because on a
    # machine loaded past its cores the page's process waits for a core as well, and that is not the
    # page's doing. A page that falls behind its events stops for seconds or minutes, far beyond it.
    check(gap < 500, f"the page stopped answering for {gap:.0f} ms")
    ui.click(ui.wait(css=".transfer-drawer button[aria-label='Open many']"))
    drawn = len(ui.all(".transfer-drawer tbody tr"))
    check(1 < drawn < 80, f"{drawn} rows drawn of {total + 1}")
    ui.shot("transfers-folder-group-open")
    ui.click(ui.wait(css=".transfer-drawer button[aria-label='Close many']"))
    ui.shot("transfers-folder-group")
    # The copied folder's listing draws only the rows in view; End still reaches its last entry.
    copied_dir = os.path.join(ctx.local_dir, "many")
    go_to(ui, LOCAL, copied_dir)
    entries = len(os.listdir(copied_dir))
    foot = lambda: ui.text(ui.wait(css=f"{pane(ui, LOCAL)} .file-pane-foot"))  # noqa: E731
    wait_for(lambda: foot().startswith(f"{entries} items"), 20, f"{entries} entries listed", shows=foot)
    drawn = len(ui.all(f"{pane(ui, LOCAL)} tr[data-path]"))
    check(0 < drawn < 120, f"{drawn} rows drawn of {entries}")
    ui.click(row(ui, LOCAL, os.path.join(copied_dir, "sub")))
    ui.keys([END])
    last = os.path.join(copied_dir, sorted(n for n in os.listdir(copied_dir) if n != "sub")[-1])
    ui.wait(css=f"{pane(ui, LOCAL)} tr.cursor[data-path=\"{last}\"]", what="the last entry under the cursor")
    go_to(ui, LOCAL, ctx.local_dir)


def test_a_folder_copy_is_cancelled_and_cleared_by_its_group(ui, ctx):
    set_parallel(ui, 1)
    session = value_of(api(ui.wd, {"cmd": "listSftp"}), "sftpSessions")[0]
    item = {"from": {"kind": "sftp", "id": session["id"]}, "fromPath": os.path.join(ctx.remote_dir, "many"),
            "to": {"kind": "local"}, "toDir": ctx.download_dir, "deleteSourceAfter": False}
    ctx.relay.set_rate(SLOW_LINK)
    made = value_of(api(ui.wd, {"cmd": "transferEnqueue", "items": [item], "options": None}), "transfers")
    # Held at once and over the slowed link: a loaded machine can take seconds to draw the group,
    # and a quick one copies small files faster than a request is answered; at the link's pace
    # files are left to hold and cancel however quick either side is.
    held = api(ui.wd, {"cmd": "transferPause", "id": made[0]["group"]})
    check(held["ok"] and held["value"]["kind"] == "unit", f"pausing the copy: {held}")
    # The finished copy before it is still listed: the figures are the held copy's alone (the
    # links it leaves out are skipped at once), and only the finished group offers Clear.
    total = BULK_FILES + 2
    paused = "//*[contains(@class,'transfer-drawer')]//tr[contains(@class,'transfer-group')][@data-state='paused']"
    ui.wait(xpath=paused, timeout=30, what="the held copy's group row")
    head_text = lambda: ui.text(ui.wait(css=".transfer-drawer-head"))  # noqa: E731
    # (A file or two may have been copied before the hold.)
    wait_for(lambda: re.match(rf"Transfers\d+ active · {total} total", head_text()), 20,
             "the head to count the held copy alone", shows=head_text)
    button = ui.text(ui.wait(css=".status-bar .transfers-button"))
    check(button.endswith(f"/{total}"), f"the status bar reads {button!r}")
    check(len(ui.all(".transfer-drawer button[aria-label='Clear many']")) == 1, "a copy under way offers Clear")
    ui.click(ui.button("Clear finished", ".transfer-drawer"))
    wait_for(lambda: len(ui.all(".transfer-drawer tr.transfer-group")) == 1, 20, "the finished group cleared")
    cancel = ui.wait(css=".transfer-drawer button[aria-label='Cancel many']", timeout=30, what="the group's Cancel")
    ui.click(cancel)
    wait_for(lambda: all(t["state"]["state"] in ("done", "cancelled", "skipped") for t in transfers(ui)), 20, "the group cancelled")
    ctx.relay.set_rate(None)
    wait_for(lambda: ui.attr(group_row(ui, "many"), "data-state") in ("cancelled", "done"), 10, "the group row finished")
    check("cancelled" in ui.text(group_row(ui, "many")), ui.text(group_row(ui, "many")))
    head = ui.text(ui.wait(css=".transfer-drawer-head"))
    check(head.startswith("Transfers") and "0 active" in head, f"head {head!r}")
    # Cleared by its group row, which leaves what other transfers there are.
    started = time.monotonic()
    ui.click(ui.wait(css=".transfer-drawer button[aria-label='Clear many']", what="the group's Clear"))
    ui.wait(xpath="//*[contains(@class,'transfer-drawer')]//p[normalize-space(.)="
                  "'No transfers. Drag files between panes, or use Upload and Download.']", what="the emptied drawer")
    cleared = time.monotonic() - started
    print(f"cleared {BULK_FILES + 2} transfers in {cleared:.2f} s", flush=True)
    check(transfers(ui) == [], "the engine still lists transfers")
    set_parallel(ui, 3)


def host_behind_a_relay(ui, ctx):
    """The host is reached through a relay, which the copies of many files slow to a link's pace."""
    ctx.relay = Relay(ctx.sshd.port)


FLOWS = [
    host_behind_a_relay,
    test_gate_sets_up_the_vault,
    test_add_host_with_a_password_credential,
    test_two_panes_this_computer_and_the_host,
    test_drag_a_file_onto_the_other_pane,
    test_transfers_settings_page,
    test_a_conflict_answered_for_the_whole_transfer,
    test_upload_through_the_desktop_chooser,
    test_download_through_the_desktop_chooser,
    test_copy_to_the_other_pane_from_the_entry_menu,
    test_files_dropped_from_the_desktop,
    test_clear_finished_keeps_the_files,
    test_a_folder_of_many_files_copies_with_the_page_answering,
    test_a_folder_copy_is_cancelled_and_cleared_by_its_group,
]


if __name__ == "__main__":
    sys.exit(flow_suite_main(FLOWS, __doc__))
