#!/usr/bin/env python3
"""The terminal in the real program, driven like a user.

Under Xvfb and openbox through WebKitWebDriver, against a real sshd started
for the run: a terminal opened from the host tree, typing and reading the
screen, a split pane with a second session, the scrollback search, a window
resize followed by the remote tty, a cut connection that comes back, and a
profile edited in the settings applied to an open terminal. Terminals use
the DOM renderer, so what is on screen can be read from the page.

Screenshots of the terminal screens go to the output folder.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (  # noqa: E402
    CTRL, ENTER, ESCAPE, F10, SHIFT, TAB, Failure, api, check, flow_suite_main, needs, settings_now,
    test_add_host_with_a_password_credential, test_gate_sets_up_the_vault, value_of, wait_for,
)

PROMPT_MARK = "qor$ "


# --- Reading the terminal -------------------------------------------------------------------

def panes(ui):
    """The session ids of the terminal panes on screen, left to right."""
    return ui.js("return Array.from(document.querySelectorAll('.term-pane[data-terminal]'))"
                 ".filter((p) => p.getClientRects().length > 0)"
                 ".sort((a, b) => a.getBoundingClientRect().left - b.getBoundingClientRect().left)"
                 ".map((p) => p.dataset.terminal);")


def screen(ui, session):
    """The rows the DOM renderer shows for one session, right blanks trimmed."""
    return ui.js("const p = document.querySelector(`.term-pane[data-terminal=\"${arguments[0]}\"]`);"
                 "if (!p) return null;"
                 "return Array.from(p.querySelectorAll('.xterm-rows > div')).map((r) => r.textContent.replace(/\\s+$/, ''));",
                 session)


def wait_screen(ui, session, predicate, timeout, what):
    rows = []

    def seen():
        nonlocal rows
        rows = screen(ui, session) or []
        return predicate(rows)
    try:
        wait_for(seen, timeout, what)
    except Failure as error:
        raise Failure(f"{error}; screen:\n" + "\n".join(r for r in rows if r)) from None
    return rows


def focus_pane(ui, session):
    ui.js("const p = document.querySelector(`.term-pane[data-terminal=\"${arguments[0]}\"]`);"
          "p.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));"
          "p.querySelector('.xterm-helper-textarea').focus();", session)


def run(ui, session, command):
    """Types a command line into the focused terminal, key by key, and Enter."""
    focus_pane(ui, session)
    ui.keys(*[[ch] for ch in command], [ENTER])


def run_and_read(ui, session, command, marker, timeout=15):
    run(ui, session, command)
    return wait_screen(ui, session, lambda rows: any(r.startswith(marker) for r in rows), timeout,
                       f"{marker!r} on the screen of {session}")


def stty_size(ui, session, tag):
    rows = run_and_read(ui, session, f"echo {tag}=$(stty size)", f"{tag}=")
    line = [r for r in rows if r.startswith(f"{tag}=")][-1]
    r, c = line.split("=", 1)[1].split()
    return int(r), int(c)


def grid(ui, session):
    """Rows and columns of the emulator's grid as laid out in the page."""
    return ui.js("const p = document.querySelector(`.term-pane[data-terminal=\"${arguments[0]}\"]`);"
                 "const rows = p.querySelectorAll('.xterm-rows > div');"
                 "const probe = p.querySelector('.xterm-char-measure-element');"
                 "const w = probe ? probe.getBoundingClientRect().width / probe.textContent.length : 0;"
                 "const screen = p.querySelector('.xterm-screen').getBoundingClientRect();"
                 "return [rows.length, w ? Math.round(screen.width / w) : 0];", session)


def with_prompt_mark(ui, session):
    """Waits for the session's shell prompt and sets the prompt the flows read."""
    wait_screen(ui, session, lambda rows: any("#" in r or "$" in r for r in rows), 30, "the shell prompt")
    run(ui, session, f"PS1='{PROMPT_MARK}'; export PS1")


def first_terminal(ui, ctx):
    """The first terminal on screen; opened again from the tree (trusting the host key if asked)
    when none is, as after a failed flow whose page was loaded afresh. The sessions a page loaded
    afresh no longer shows are closed first, so that the flows count only the terminals on screen."""
    if getattr(ctx, "first", None) in panes(ui):
        return
    in_page = set(ui.js("return Array.from(document.querySelectorAll('.term-pane[data-terminal]'))"
                        ".map((p) => p.dataset.terminal);"))
    for session in value_of(api(ui.wd, {"cmd": "listSessions"}), "sessions"):
        if session["id"] not in in_page:
            check(api(ui.wd, {"cmd": "closeSession", "id": session["id"]})["ok"], f"closing {session['id']}")
    before = set(panes(ui))
    ui.click(ui.row("web-01"))
    ui.keys([ENTER])

    def opened():
        if ui.xall("//*[@role='dialog'][.//*[normalize-space(.)='Unknown host key']]"):
            ui.click(ui.button("Trust and connect", "[role=dialog]"))
        return set(panes(ui)) - before
    wait_for(opened, 30, "a terminal opened from the tree")
    [ctx.first] = set(panes(ui)) - before
    with_prompt_mark(ui, ctx.first)


# --- Flows ------------------------------------------------------------------------------------

def test_dom_renderer_chosen_in_settings(ui, ctx):
    ui.click(ui.wait(css=".sidebar-head button[aria-label='Settings']"))
    ui.dialog("Settings")
    ui.choose(ui.field("Terminal renderer", ".settings-page"), "Compatibility (DOM)")
    wait_for(lambda: settings_now(ui).get("terminalRenderer") == "dom", 10, "terminalRenderer to be saved")
    ui.keys([ESCAPE])
    ui.gone(".modal", what="the settings to close")


def test_open_terminal_from_the_tree(ui, ctx):
    row = ui.row("web-01")
    ui.click(row)
    ui.keys([ENTER])
    # The first connection asks about the new host key.
    prompt = ui.dialog("Unknown host key", timeout=30)
    ui.click(ui.button("Trust and connect", "[role=dialog]"))
    ui.gone("[role=dialog]", what="the host key prompt to close")
    ui.wait(css=".term-pane[data-terminal] .xterm-rows", timeout=20, what="the terminal")
    [session] = panes(ui)
    ctx.first = session
    check(not ui.all(f".term-pane[data-terminal='{session}'] canvas"), "a canvas renderer draws the DOM terminal")
    with_prompt_mark(ui, session)
    rows = run_and_read(ui, session, "echo sum=$((40+2)) user=$(id -un)", "sum=")
    check("sum=42 user=root" in rows, f"the output: {rows}")
    # The page asks what the session's host runs, as before offering a prompt hook.
    info = value_of(api(ui.wd, {"cmd": "getShellIntegrationInfo", "sessionId": session}), "shellIntegrationInfo")
    check(info == {"sessionId": session, "windows": False, "defaultShell": "posix"}, f"shell integration info: {info}")
    tab = ui.wait(css=".tab-strip [role=tab][aria-selected=true]", what="the selected tab")
    check("web-01" in ui.text(tab), f"tab title {ui.text(tab)!r}")


@needs(first_terminal)
def test_highlights_colour_the_output(ui, ctx):
    session = ctx.first
    run(ui, session, "clear")
    run_and_read(ui, session, "printf 'ERROR disk full\\nWARN slow reply from 192.168.10.20\\nplain line\\n'; echo done=1",
                 "done=1")
    # Decorations land a frame after the output settles.
    colours = {}

    def coloured():
        # The colour each word is drawn in on the output rows (the command line holds them too).
        colours.clear()
        colours.update(ui.js(
            "const p = document.querySelector(`.term-pane[data-terminal=\"${arguments[0]}\"]`);"
            "const out = {};"
            "for (const row of p.querySelectorAll('.xterm-rows > div')) {"
            "  if (row.textContent.includes('printf')) continue;"
            "  const colour = [];"
            "  for (const span of row.querySelectorAll('span')) {"
            "    for (const _ of span.textContent) colour.push(getComputedStyle(span).color);"
            "  }"
            "  for (const word of ['ERROR', 'WARN', '192.168.10.20', 'slow', 'plain']) {"
            "    const at = row.textContent.indexOf(word);"
            "    if (at >= 0 && colour.length === row.textContent.length) out[word] = colour[at];"
            "  }"
            "}"
            "return out;", session))
        return all(k in colours for k in ["ERROR", "WARN", "192.168.10.20", "slow"]) \
            and len({colours["ERROR"], colours["WARN"], colours["192.168.10.20"], colours["slow"]}) == 4
    try:
        wait_for(coloured, 10, "ERROR, WARN and the address each in a colour of its own")
    except Failure as error:
        spans = ui.js("const p = document.querySelector(`.term-pane[data-terminal=\"${arguments[0]}\"]`);"
                      "return Array.from(p.querySelectorAll('.xterm-rows span')).slice(0, 40)"
                      ".map((s) => s.textContent + ' ' + getComputedStyle(s).color);", session)
        raise Failure(f"{error}: {colours}; spans {spans}") from None
    ui.shot("terminal-highlights")


@needs(first_terminal)
def test_split_pane_opens_a_second_session(ui, ctx):
    focus_pane(ui, ctx.first)
    ui.keys([CTRL, SHIFT, "d"])
    wait_for(lambda: len(panes(ui)) == 2, 30, "a second pane")
    left, right = panes(ui)
    check(left == ctx.first and right != left, f"panes {left}, {right}")
    ctx.second = right
    wait_screen(ui, right, lambda rows: any("#" in r or "$" in r for r in rows), 30, "the second shell's prompt")
    run(ui, right, f"PS1='{PROMPT_MARK}'; export PS1")
    rows = run_and_read(ui, right, "echo tty=$(tty | tr -dc 0-9)", "tty=")
    tty_right = [r for r in rows if r.startswith("tty=")][-1]
    rows = run_and_read(ui, left, "echo tty=$(tty | tr -dc 0-9)", "tty=")
    tty_left = [r for r in rows if r.startswith("tty=")][-1]
    check(tty_left != tty_right, f"both panes show the same terminal: {tty_left}")
    lw = ui.js("return document.querySelector(`.term-pane[data-terminal=\"${arguments[0]}\"]`).getBoundingClientRect().width;", left)
    rw = ui.js("return document.querySelector(`.term-pane[data-terminal=\"${arguments[0]}\"]`).getBoundingClientRect().width;", right)
    check(abs(lw - rw) < 40, f"the split is uneven: {lw} and {rw}")
    ui.shot("terminal-split")


@needs(first_terminal)
def test_search_highlights_matches(ui, ctx):
    session = ctx.first
    run_and_read(ui, session, "for i in 1 2 3; do echo needle-$i; done; echo found=1", "found=1")
    focus_pane(ui, session)
    ui.keys([CTRL, SHIFT, "f"])
    field = ui.wait(css=f".term-pane[data-terminal='{session}'] .term-search input", what="the search field")
    check(ui.focused()[0] == "INPUT", f"the search field has no focus: {ui.focused()}")
    ui.type(field, "needle-")
    count = ui.wait(css=f".term-pane[data-terminal='{session}'] .term-search-count")
    # The typed command line holds the text once more than the output does.
    wait_for(lambda: ui.text(count) == "1 of 4" or ui.text(count).endswith(" of 4"), 30, "the match count",
             shows=lambda: ui.text(count))
    decorations = ui.js("return document.querySelectorAll(`.term-pane[data-terminal=\"${arguments[0]}\"] .xterm-decoration`).length;",
                        session)
    check(decorations >= 4, f"{decorations} match decorations")
    ui.keys([ENTER])
    wait_for(lambda: ui.text(count) != "1 of 4" and ui.text(count).endswith(" of 4"), 15,
             "Enter to move to the next match", shows=lambda: ui.text(count))
    ui.replace(field, "no-such-text")
    wait_for(lambda: ui.text(count) == "No results", 15, "No results", shows=lambda: ui.text(count))
    ui.replace(field, "needle-2")
    wait_for(lambda: ui.text(count).endswith(" of 2") or ui.text(count).endswith(" of 1"), 15, "a narrower count",
             shows=lambda: ui.text(count))
    # Clicking into the search field while a match is selected is no mouse selection.
    tips = [t for t in ui.toasts() if t.startswith("Selected text is not copied automatically.")]
    check(not tips, f"the copy tip shows after clicks in the search bar: {tips}")
    ui.shot("terminal-search")
    ui.keys([ESCAPE])
    ui.gone(f".term-pane[data-terminal='{session}'] .term-search", what="the search bar to close")


@needs(first_terminal)
def test_window_resize_reaches_the_remote_tty(ui, ctx):
    session = ctx.first
    before = stty_size(ui, session, "size1")
    shown = grid(ui, session)
    check(before[0] == shown[0], f"the tty has {before} rows, the page {shown}")
    rect = ui.wd.s("GET", "/window/rect")
    ui.wd.s("POST", "/window/rect", {"width": rect["width"] - 300, "height": rect["height"] - 200})
    try:
        wait_for(lambda: grid(ui, session)[0] < before[0], 10, "the grid to shrink")
        time.sleep(0.4)
        after = stty_size(ui, session, "size2")
        check(after[0] < before[0] and after[1] < before[1], f"the tty stays {before} → {after}")
        check(after[0] == grid(ui, session)[0], f"the tty has {after}, the page {grid(ui, session)}")
    finally:
        ui.wd.s("POST", "/window/rect", {"width": rect["width"], "height": rect["height"]})
    wait_for(lambda: grid(ui, session)[0] == shown[0], 10, "the grid to grow back")
    time.sleep(0.4)
    check(stty_size(ui, session, "size3") == before, "the tty did not grow back")


@needs(first_terminal)
def test_reconnect_after_a_cut(ui, ctx):
    session = ctx.first
    ui.js("window.__termBanners = [];"
          "const seen = () => document.querySelectorAll('.term-banner-text').forEach((b) => {"
          "  if (!window.__termBanners.includes(b.textContent)) window.__termBanners.push(b.textContent); });"
          "new MutationObserver(seen).observe(document.body, {subtree: true, childList: true, characterData: true});")
    connections = ctx.sshd.connections()
    check(connections, "no per-connection sshd process found")
    for pid in connections:
        os.kill(pid, 9)
    wait_for(lambda: any(b.startswith("Connection lost") for b in ui.js("return window.__termBanners;")), 20,
             "the notice that the connection was lost")
    banners = ui.js("return window.__termBanners;")
    check(any("Reconnecting" in b for b in banners), f"notices: {banners}")
    ui.shot("terminal-reconnecting")
    # The shell comes back in the same pane, the old output kept above it.
    ui.gone(f".term-pane[data-terminal='{session}'] .term-banner", timeout=40, what="the notice to go")
    wait_for(lambda: not ui.all(f".term-pane[data-terminal='{session}'] .term-overlay"), 30, "the connection")
    time.sleep(1)
    rows = run_and_read(ui, session, "echo back=$((6*7))", "back=", timeout=20)
    check("back=42" in rows, f"after the reconnect: {rows}")


@needs(first_terminal)
def test_profile_edit_applies_to_open_terminal(ui, ctx):
    session = ctx.first
    before_bg = ui.js("return getComputedStyle(document.querySelector(`.term-pane[data-terminal=\"${arguments[0]}\"]`)).backgroundColor;", session)
    before_grid = grid(ui, session)
    ui.click(ui.wait(css=".sidebar-head button[aria-label='Settings']"))
    ui.dialog("Settings")
    ui.click(ui.wait(xpath="//*[contains(@class,'settings-page')]//*[@role='tab'][normalize-space(.)='Profiles']"))
    size = ui.field("Font size", ".settings-page")
    ui.replace(size, "20")
    ui.replace(ui.wait(css=".settings-page input[type=text][aria-label='Background']"), "#203040")
    ui.shot("terminal-profile-editor")
    ui.click(ui.button("Save profile", ".settings-page"))
    time.sleep(0.5)
    ui.keys([ESCAPE])
    ui.gone(".modal", what="the settings to close")
    wait_for(lambda: ui.js("return getComputedStyle(document.querySelector(`.term-pane[data-terminal=\"${arguments[0]}\"]`)).backgroundColor;", session)
             == "rgb(32, 48, 64)", 10, f"the new background (was {before_bg})")
    wait_for(lambda: grid(ui, session)[0] < before_grid[0], 10, f"bigger type to leave fewer rows than {before_grid}")
    time.sleep(0.4)
    rows, _ = stty_size(ui, session, "size4")
    check(rows == grid(ui, session)[0], f"the tty has {rows} rows, the page {grid(ui, session)}")
    ui.shot("terminal-profile-applied")



def test_session_log_switch_writes_a_file(ui, ctx):
    ui.gone(".modal")
    # The menu key rather than a right click: after a pointer action with the right button the
    # driver types Shift-less keys ("$" arrives as "4").
    ui.click(ui.row("web-01"))
    ui.keys([SHIFT, F10])
    ui.wait(css=".context-menu[role=menu]")
    ui.click(ui.button("Session logging…", ".context-menu"))
    dialog = ui.dialog("Session logging: web-01")
    inherit = ui.wait(xpath="//label[contains(@class,'radio-card')][.//span[normalize-space(.)='Inherit']]")
    wait_for(lambda: "Off (the default)" in ui.text(inherit), 10, "the inherited value")
    check(ui.prop(ui.wait(css="input[type=radio]", root=inherit), "checked") is True, "Inherit is not the starting choice")
    check("Logs are plain files and are not encrypted." in ui.text(dialog), ui.text(dialog))
    ui.click(ui.wait(xpath="//label[contains(@class,'radio-card')][.//span[normalize-space(.)='On']]"))
    ui.shot("session-logging-dialog")
    ui.click(ui.button("Save", ".modal"))
    ui.gone(".modal", what="the logging dialog to close")
    ui.wait_toast("Session logging for web-01 saved.")
    node = {"kind": "host", "id": ctx.host_id}
    switch = value_of(api(ui.wd, {"cmd": "getSessionLogging", "node": node}), "sessionLogging")
    check(switch["own"] is True and switch["effective"] is True, f"switch: {switch}")
    folder = value_of(api(ui.wd, {"cmd": "getSessionLogSettings"}), "sessionLogSettings")["defaultFolder"]
    check(os.path.realpath(folder) == os.path.realpath(os.path.join(ctx.data_dir, "session-logs")), f"default folder {folder}")

    # A new session to the host starts its log at connect.
    before = set(panes(ui))
    ui.click(ui.row("web-01"))
    ui.keys([ENTER])
    wait_for(lambda: set(panes(ui)) - before, 30, "the new terminal")
    [session] = set(panes(ui)) - before
    wait_screen(ui, session, lambda rows: any("#" in r or "$" in r for r in rows), 30, "the shell prompt")
    # Only the output carries the marker, not the command line.
    rows = run_and_read(ui, session, "expr 987654 - 123", "987531")
    check("987531" in rows, f"the output: {rows}")
    tab = ui.wait(css=".tab-strip [role=tab][aria-selected=true]", what="the selected tab")
    rec = ui.wait(css=".tab-mark.rec", root=tab, what="the REC mark")
    check(ui.text(rec) == "REC", ui.text(rec))
    label = ui.attr(tab, "aria-label")
    check(label.endswith(", session log on"), f"tab name {label!r}")
    host_folder = os.path.join(folder, "web-01")
    found = []

    def logged():
        found.clear()
        for name in sorted(os.listdir(host_folder)) if os.path.isdir(host_folder) else []:
            with open(os.path.join(host_folder, name), "rb") as f:
                if b"987531" in f.read():
                    found.append(os.path.join(host_folder, name))
        return found
    wait_for(logged, 15, f"a log file holding the marker in {host_folder}")
    check(found[0].endswith(".log"), f"log file {found[0]}")
    title = ui.attr(rec, "title")
    check(os.path.realpath(title.removeprefix("Session log: ")) == os.path.realpath(found[0]), f"REC tooltip {title!r}, file {found}")
    ui.shot("terminal-session-log")

    # The settings page shows the default folder and puts the stored folder back when the engine refuses one.
    ui.click(ui.wait(css=".sidebar-head button[aria-label='Settings']"))
    ui.dialog("Settings")
    ui.click(ui.wait(xpath="//nav[contains(@class,'settings-nav')]//button[normalize-space(.)='Workspaces and logs']"))
    box = ui.field("Log folder", ".settings-page")
    check(ui.attr(box, "placeholder") == folder and ui.prop(box, "value") == "", f"folder field {ui.prop(box, 'value')!r}")
    ui.type(box, "logs")
    ui.keys([TAB])
    ui.wait_toast("Could not save the log settings: choose a full folder path for session logs")
    wait_for(lambda: ui.prop(box, "value") == "", 5, "the stored folder to come back")
    ui.shot("settings-session-logs")
    ui.keys([ESCAPE])
    ui.gone(".modal", what="the settings to close")


# Text fields under this driver and Xvfb receive shifted characters unshifted; a user holds Shift.
SHIFTED = {"{": "[", "}": "]", "$": "4", "(": "9", ")": "0", "*": "8"}


def type_with_shift(ui, element, text):
    ui.click(element)
    ui.keys(*[[SHIFT, SHIFTED[ch]] if ch in SHIFTED else [ch] for ch in text])


def test_send_text_to_two_terminals(ui, ctx):
    """A command added in the clips pane, with a placeholder and "Run on send", typed into every
    terminal of the host: both panes of the split tab run it."""
    ui.gone(".modal")
    ui.click(ui.all(".tab-strip [role=tab]")[0])
    wait_for(lambda: {ctx.first, ctx.second} <= set(panes(ui)), 10, "the split tab to show")
    button = ui.button("Clips", ".status-bar")
    check(ui.attr(button, "title") == "Clips and commands (Ctrl+Shift+B)", ui.attr(button, "title"))
    ui.click(button)
    pane = ui.wait(css=".clips-pane", what="the clips pane")
    ui.choose(ui.wait(css=".clip-send-to select", root=pane), "Every tab of web-01")
    reach = ui.text(ui.wait(css=".clip-reach", root=pane))
    check(reach.endswith(" terminals") and int(reach.split()[0]) >= 2, f"reach {reach!r}")
    count = int(reach.split()[0])

    box = ui.wait(css=".clip-add textarea", root=pane)
    type_with_shift(ui, box, "echo {{word}}-$((6*7))")
    typed = ui.prop(box, "value")
    check(typed == "echo {{word}}-$((6*7))", f"typed {typed!r}")
    ui.click(ui.wait(xpath="//div[contains(@class,'clip-add')]//label[normalize-space(.)='Run on send']//input"))
    ui.click(box)
    ui.keys([ENTER])
    row = ui.wait(xpath="//li[contains(@class,'clip-row')][.//span[normalize-space(.)='echo {{word}}-$((6*7))']]",
                  what="the new entry")
    saved = [c for c in value_of(api(ui.wd, {"cmd": "listClips", "hostId": None}), "clips")
             if c["text"] == "echo {{word}}-$((6*7))"]
    check(len(saved) == 1 and saved[0]["pinned"] and saved[0]["runOnSend"] and saved[0]["hostId"] is None, f"stored: {saved}")

    # The reconnect flow before this one may still be bringing a terminal back: a terminal that is
    # not connected is skipped, which is another report.
    def all_connected():
        sessions = value_of(api(ui.wd, {"cmd": "listSessions"}), "sessions")
        return len(sessions) == count and all(s["state"] == {"state": "connected"} for s in sessions)
    wait_for(all_connected, 20, f"{count} connected terminals")

    ui.click(row)
    ui.dialog("Fill in placeholders")
    ui.type(ui.field("word"), "clip-marker")
    ui.expect_toast()
    ui.click(ui.button("Send and run", ".modal"))
    ui.gone(".modal", what="the placeholder dialog to close")
    ui.wait_toast(f"Sent to {count} terminals.")
    for session in (ctx.first, ctx.second):
        wait_screen(ui, session, lambda rows: any(r.startswith("clip-marker-42") for r in rows), 15,
                    f"the clip's output in {session}")
    ui.shot("terminal-clips-sent")
    ui.click(ui.button("Close", ".clips-pane"))
    ui.gone(".clips-pane", what="the clips pane to close")


def test_external_copy_becomes_a_global_clip(ui, ctx):
    """The Clips settings page says what the program does with copies made elsewhere on this
    desktop, and it does it: text copied in another program on the same X display becomes one
    Global clip of source "external", unpinned and without its trailing line break."""
    ui.click(ui.wait(css=".sidebar-head button[aria-label='Settings']"))
    ui.dialog("Settings")
    ui.click(ui.button("Clips", "[role=tablist]"))
    hint = ui.wait(xpath="//label[contains(@class,'check')][contains(normalize-space(.),'Add text copied in other programs')]"
                         "//span[contains(@class,'field-hint')]", what="the hint of external capture")
    # The hint appears once the program has told what it watches here (X11: every copy).
    check(ui.text(hint) == "While Qorvane runs, copies made anywhere else on this computer go to Global.",
          f"hint {ui.text(hint)!r}")
    ui.shot("terminal-clips-settings")
    ui.keys([ESCAPE])
    ui.gone(".modal", what="the settings to close")

    # A private key copied to paste somewhere else is never kept: it is copied first, and by
    # the time the ordinary copy after it is a clip, the key's copy has been seen and skipped.
    stamp = time.time_ns()
    key_text = ("-----BEGIN OPENSSH PRIVATE KEY-----\n"
                f"b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ{stamp}\n"
                "-----END OPENSSH PRIVATE KEY-----\n")
    key_owner = copy_elsewhere(ctx, key_text)
    time.sleep(1)
    key_owner.terminate()
    key_owner.wait(timeout=5)

    text = f"copied-elsewhere-{stamp}"
    owner = copy_elsewhere(ctx, text + "\n")
    try:
        seen = []

        def captured():
            nonlocal seen
            seen = [c for c in value_of(api(ui.wd, {"cmd": "listClips", "hostId": None}), "clips") if text in c["text"]]
            return seen
        try:
            wait_for(captured, 10, f"the copy {text!r} among the Global clips")
        except Failure as error:
            state = "running" if owner.poll() is None else f"exited with {owner.returncode}"
            raise Failure(f"{error} (xclip {state})") from None
        clip = seen[0]
        check(len(seen) == 1 and clip["text"] == text and clip["hostId"] is None and not clip["pinned"]
              and clip["source"] == "external", f"captured: {seen}")
        kept_keys = [c for c in value_of(api(ui.wd, {"cmd": "listClips", "hostId": None}), "clips")
                     if str(stamp) in c["text"] and "PRIVATE KEY" in c["text"]]
        check(not kept_keys, f"a copied private key became a clip: {kept_keys}")
    finally:
        owner.terminate()
        owner.wait(timeout=5)


def copy_elsewhere(ctx, text):
    """Another program on the test display takes the clipboard with `text` and keeps it until
    the returned process is ended (-quiet keeps xclip in the foreground)."""
    display = ctx.env["DISPLAY"]
    owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard"], stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             env=dict(os.environ, DISPLAY=display), start_new_session=True)
    owner.stdin.write(text.encode())
    owner.stdin.close()
    return owner


@needs(first_terminal)
def test_copy_in_a_terminal_is_a_host_clip(ui, ctx):
    """A word selected in a terminal and copied with Ctrl+Shift+C reaches the desktop's clipboard
    (another program reads it) and becomes a clip of that terminal's host, of source "terminal";
    the clipboard watch does not take the program's own copy for one made elsewhere."""
    session = ctx.first
    rows = run_and_read(ui, session, f"echo copyme{time.time_ns() % 100000}x$((7*6))", "copyme")
    word = [r for r in rows if r.startswith("copyme")][-1].strip()
    row = ui.js("const p = document.querySelector(`.term-pane[data-terminal=\"${arguments[0]}\"]`);"
                "return Array.from(p.querySelectorAll('.xterm-rows > div')).filter("
                "(r) => r.textContent.startsWith(arguments[1])).pop();", session, word)
    box = ui.js("const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.height];", row)
    # The rows let the pointer through to the layer above them: aim at the page itself.
    at_word = {"type": "pointerMove", "origin": "viewport", "x": int(box[0]) + 12, "y": int(box[1] + box[2] / 2)}
    ui.pointer([at_word, {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}])
    ui.keys([CTRL, SHIFT, "c"])

    display = ctx.env["DISPLAY"]
    pasted = ""

    def on_clipboard():
        nonlocal pasted
        pasted = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                                timeout=5, env=dict(os.environ, DISPLAY=display)).stdout
        return pasted == word
    try:
        wait_for(on_clipboard, 10, f"{word!r} on the desktop clipboard")
    except Failure as error:
        raise Failure(f"{error}; clipboard holds {pasted!r}") from None

    host_id = next(s["hostId"] for s in value_of(api(ui.wd, {"cmd": "listSessions"}), "sessions") if s["id"] == session)
    found = []

    def captured():
        nonlocal found
        found = [c for c in value_of(api(ui.wd, {"cmd": "listClips", "hostId": host_id}), "clips") if c["text"] == word]
        return found
    wait_for(captured, 10, f"the copy {word!r} among the host's clips")
    time.sleep(1)  # an echo from the clipboard watch would come within this
    found = captured()
    check(len(found) == 1 and found[0]["source"] == "terminal" and found[0]["hostId"] == host_id, f"clips: {found}")


@needs(first_terminal)
def test_sudo_bar_takes_its_own_row(ui, ctx):
    """The bar that offers the stored password sits above the terminal, not over its first lines:
    the prompt it answers stays in view below it."""
    session = ctx.first
    run(ui, session, "clear")
    run(ui, session, "printf '[sudo] password for root: '; read -rs answer; echo got=${#answer}")
    bar = ui.wait(css=f".term-pane[data-terminal='{session}'] .sudo-bar", timeout=15, what="the sudo bar")
    check(ui.text(bar).startswith("Sudo password for root"), ui.text(bar))
    boxes = ui.js("const p = document.querySelector(`.term-pane[data-terminal=\"${arguments[0]}\"]`);"
                  "const box = (e) => { const r = e.getBoundingClientRect(); return [r.top, r.bottom]; };"
                  "return [box(p), box(p.querySelector('.sudo-bar')), box(p.querySelector('.xterm-screen'))];", session)
    pane, bar_box, screen_box = boxes
    check(bar_box[0] >= pane[0] - 1 and bar_box[1] <= screen_box[0] + 1, f"the bar {bar_box} covers the screen {screen_box}")
    wait_screen(ui, session, lambda rows: any(r.startswith("[sudo] password for root:") for r in rows), 10,
                "the prompt in view below the bar")
    ui.shot("terminal-sudo-bar")
    ui.click(ui.button("Dismiss", ".sudo-bar"))
    ui.gone(f".term-pane[data-terminal='{session}'] .sudo-bar", what="the bar to go")
    focus_pane(ui, session)
    ui.keys([ENTER])
    wait_screen(ui, session, lambda rows: any(r.endswith("got=0") for r in rows), 10, "the prompt answered with nothing")


UNLOCK_WATCH = """
const id = arguments[0];
const w = window.__unlockWatch = {start: null, frames: []};
const poll = () => {
  if (w.start === null && document.querySelector('.main-view')) w.start = performance.now();
  if (w.start !== null) {
    const p = document.querySelector(`.term-pane[data-terminal="${id}"]`);
    const text = p ? Array.from(p.querySelectorAll('.xterm-rows > div')).map((r) => r.textContent).join('\\n').trim() : '';
    w.frames.push([performance.now() - w.start, text, !!(p && p.querySelector('.xterm[data-kept]'))]);
    if (w.frames.length >= 90) return;
  }
  requestAnimationFrame(poll);
};
requestAnimationFrame(poll);
return true;
"""


@needs(first_terminal)
def test_unlock_shows_terminals_as_they_were(ui, ctx):
    """A terminal kept open over a lock comes back as it was, in its first drawn frame, with what
    arrived while locked appended, and is not built again from the replay."""
    session = ctx.first
    run_and_read(ui, session, "seq -f 'row-%g' 1 20000; echo listed=$((20*1000))", "listed=20000", timeout=60)
    run(ui, session, "sleep 3; echo late=$((6*7))")
    ui.js("document.querySelector(`.term-pane[data-terminal=\"${arguments[0]}\"] .xterm`).dataset.kept = '1';", session)
    ui.click(ui.wait(css=".sidebar-head button[aria-label='Lock now']"))
    field = ui.field("App password", ".gate-card")
    check(not ui.all(".term-pane"), "a terminal shows while locked")
    time.sleep(4)
    ui.js(UNLOCK_WATCH, session)
    ui.type(field, ctx.password + ENTER)
    wait_for(lambda: len(ui.js("return window.__unlockWatch.frames;")) >= 90, 20, "90 frames after the unlock")
    frames = ui.js("return window.__unlockWatch.frames;")
    drawn = [f for f in frames if f[1]]
    check(drawn, "the terminal drew nothing in 90 frames")
    first = drawn[0]
    check("late=42" in first[1] and "listed=20000" in first[1],
          f"the first frame ({first[0]:.0f} ms after the unlock) shows {first[1][-200:]!r}")
    check(first[0] < 1000, f"the terminal took {first[0]:.0f} ms to show")
    check(all("late=42" in f[1] for f in drawn), "a later frame shows other output: the replay was drawn again")
    check(all(f[2] for f in frames if f[1]), "the terminal was built again after the unlock")
    ui.shot("terminal-after-unlock")


FLOWS = [
    test_gate_sets_up_the_vault,
    test_add_host_with_a_password_credential,
    test_dom_renderer_chosen_in_settings,
    test_open_terminal_from_the_tree,
    test_highlights_colour_the_output,
    test_split_pane_opens_a_second_session,
    test_search_highlights_matches,
    test_window_resize_reaches_the_remote_tty,
    test_reconnect_after_a_cut,
    test_profile_edit_applies_to_open_terminal,
    test_session_log_switch_writes_a_file,
    test_send_text_to_two_terminals,
    test_external_copy_becomes_a_global_clip,
    test_copy_in_a_terminal_is_a_host_clip,
    test_sudo_bar_takes_its_own_row,
    test_unlock_shows_terminals_as_they_were,
]


if __name__ == "__main__":
    sys.exit(flow_suite_main(FLOWS, __doc__))
