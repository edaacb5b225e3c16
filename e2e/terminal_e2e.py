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

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_e2e import Failure, check, report, wait_for  # noqa: E402
from ui_e2e import (  # noqa: E402
    CTRL, ENTER, ESCAPE, SHIFT, run_bench, settings_now, test_add_host_with_a_password_credential,
    test_gate_sets_up_the_vault,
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
    wait_screen(ui, session, lambda rows: any("#" in r or "$" in r for r in rows), 30, "the shell prompt")
    run(ui, session, f"PS1='{PROMPT_MARK}'; export PS1")
    rows = run_and_read(ui, session, "echo sum=$((40+2)) user=$(id -un)", "sum=")
    check("sum=42 user=root" in rows, f"the output: {rows}")
    tab = ui.wait(css=".tab-strip [role=tab][aria-selected=true]", what="the selected tab")
    check("web-01" in ui.text(tab), f"tab title {ui.text(tab)!r}")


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
    wait_for(lambda: ui.text(count) == "1 of 4" or ui.text(count).endswith(" of 4"), 10, "the match count")
    decorations = ui.js("return document.querySelectorAll(`.term-pane[data-terminal=\"${arguments[0]}\"] .xterm-decoration`).length;",
                        session)
    check(decorations >= 4, f"{decorations} match decorations")
    ui.keys([ENTER])
    wait_for(lambda: ui.text(count) != "1 of 4" and ui.text(count).endswith(" of 4"), 5, "Enter to move to the next match")
    ui.replace(field, "no-such-text")
    wait_for(lambda: ui.text(count) == "No results", 5, "No results")
    ui.replace(field, "needle-2")
    wait_for(lambda: ui.text(count).endswith(" of 2") or ui.text(count).endswith(" of 1"), 5, "a narrower count")
    # Clicking into the search field while a match is selected is no mouse selection.
    tips = [t for t in ui.toasts() if t.startswith("Selected text is not copied automatically.")]
    check(not tips, f"the copy tip shows after clicks in the search bar: {tips}")
    ui.shot("terminal-search")
    ui.keys([ESCAPE])
    ui.gone(f".term-pane[data-terminal='{session}'] .term-search", what="the search bar to close")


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
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="the qorvane binary")
    parser.add_argument("--out", help="folder for logs and screenshots (default: a temporary folder)")
    opts = parser.parse_args()
    return report(run_bench(opts.program, opts.out, FLOWS))


if __name__ == "__main__":
    sys.exit(main())
