#!/usr/bin/env python3
"""The file panes in the real program, driven like a user.

Under Xvfb and openbox through WebKitWebDriver, against the run's sshd (its internal-sftp): "Open
SFTP" on a host from the tree, navigation in the host's pane, each operation's dialog (new folder,
new file, rename, delete with its confirmation), a permission change, names from the host shown as
text, a second pane showing this computer, and a terminal's SFTP side panel: shell integration
enabled for the session, the panel following cd, and "Open terminal here" on a folder named it's. Everything the flows change lies in a scratch
folder of the run.

Screenshots of the panes and dialogs go to the output folder.
"""

import os
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (  # noqa: E402
    CTRL, ENTER, ESCAPE, SHIFT, api, check, flow_suite_main, test_add_host_with_a_password_credential,
    test_gate_sets_up_the_vault, value_of, wait_for, xpath_text,
)

REMOTE = "web-01"


def pane(ui, label):
    return f".file-pane[data-pane-label=\"{label}\"]"


def row(ui, label, path, timeout=10):
    """The name cell of an entry's row (what a user clicks)."""
    return ui.wait(css=f"{pane(ui, label)} tr[data-path=\"{path}\"] td", timeout=timeout, what=f"the row of {path}")


def pane_button(ui, label, text):
    return ui.wait(xpath=f"//section[@data-pane-label={xpath_text(label)}]//button[normalize-space(.)={xpath_text(text)}"
                         f" or @aria-label={xpath_text(text)}]",
                   what=f"{text!r} in the pane {label}")


def go_to(ui, label, path):
    field = ui.wait(css=f"{pane(ui, label)} input.file-pane-path", what="the path field")
    # Set whole: typed key by key, some characters (an underscore) arrive as others under Xvfb.
    ui.js("const f = document.querySelector(arguments[0]);"
          "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, arguments[1]);"
          "f.dispatchEvent(new Event('input', {bubbles: true}));", f"{pane(ui, label)} input.file-pane-path", path)
    ui.type(field, ENTER)
    wait_for(lambda: ui.prop(field, "value") == path, 10, f"the pane to show {path}")


def listed(ui, label):
    return ui.js("return Array.from(document.querySelectorAll(`" + pane(ui, label) + " tr[data-path]`))"
                 ".map((r) => r.querySelector('td').textContent);")


def setup_scratch(ctx):
    base = os.path.join(ctx.work, "scratch")
    remote = os.path.join(base, "remote")
    outside = os.path.join(base, "outside")
    os.makedirs(os.path.join(remote, "docs", "deep"))
    os.makedirs(os.path.join(remote, "it's"))
    os.makedirs(outside)
    with open(os.path.join(outside, "precious"), "w") as f:
        f.write("keep")
    with open(os.path.join(remote, "notes.txt"), "w") as f:
        f.write("hello")
    with open(os.path.join(remote, ".hidden"), "w") as f:
        f.write("")
    with open(os.path.join(remote, "docs", "deep", "a.txt"), "w") as f:
        f.write("a")
    with open(os.path.join(remote, "<b>bold<b>"), "w") as f:
        f.write("")
    os.symlink(outside, os.path.join(remote, "docs", "planted"))
    ctx.scratch = remote
    ctx.outside = outside


def test_open_sftp_from_the_host_menu(ui, ctx):
    setup_scratch(ctx)
    ui.context_click(ui.row(REMOTE))
    ui.wait(css=".context-menu[role=menu]")
    ui.click(ui.button("Open SFTP", ".context-menu"))
    # The first connection asks about the new host key, in this window.
    ui.dialog("Unknown host key", timeout=30)
    ui.click(ui.button("Trust and connect", "[role=dialog]"))
    ui.gone("[role=dialog]", what="the host key prompt to close")
    ui.wait(css=f"{pane(ui, REMOTE)} table.file-list", timeout=30, what="the host's listing")
    tab = ui.wait(css=".tab-strip [role=tab][aria-selected=true]", what="the selected tab")
    check(ui.text(tab).startswith(f"Files: {REMOTE}"), f"tab title {ui.text(tab)!r}")
    ui.shot("files-remote-home")


def test_navigation_in_the_host_pane(ui, ctx):
    go_to(ui, REMOTE, ctx.scratch)
    row(ui, REMOTE, os.path.join(ctx.scratch, "notes.txt"))
    names = listed(ui, REMOTE)
    check(names[:3] == ["docs", "it's", "<b>bold<b>"] or names[:2] == ["<b>bold<b>", "docs"] or "docs" in names,
          f"listing {names}")
    check(".hidden" not in names, f"a hidden file shows: {names}")
    ui.click(pane_button(ui, REMOTE, "Show hidden files"))
    row(ui, REMOTE, os.path.join(ctx.scratch, ".hidden"))
    ui.click(pane_button(ui, REMOTE, "Hide hidden files"))
    ui.gone(f"{pane(ui, REMOTE)} tr[data-path=\"{os.path.join(ctx.scratch, '.hidden')}\"]", what="the hidden file to go")
    # A name from the host is text on the page, never markup.
    bold = row(ui, REMOTE, os.path.join(ctx.scratch, "<b>bold<b>"))
    check(ui.text(bold).startswith("<b>bold<b>"), f"row text {ui.text(bold)!r}")
    check(not ui.all(f"{pane(ui, REMOTE)} table b"), "a file name became markup")
    # Into a folder with Enter, out again with the Up button.
    ui.click(row(ui, REMOTE, os.path.join(ctx.scratch, "it's")))
    ui.keys([ENTER])
    field = ui.wait(css=f"{pane(ui, REMOTE)} input.file-pane-path")
    wait_for(lambda: ui.prop(field, "value") == os.path.join(ctx.scratch, "it's"), 10, "the folder it's")
    check("This folder is empty." in ui.text(ui.wait(css=f"{pane(ui, REMOTE)} .file-pane-body")), "empty folder text")
    ui.click(pane_button(ui, REMOTE, "Up one folder (Backspace)"))
    wait_for(lambda: ui.prop(field, "value") == ctx.scratch, 10, "the scratch folder again")
    ui.click(row(ui, REMOTE, os.path.join(ctx.scratch, "docs")))
    ui.keys([ENTER])
    planted = row(ui, REMOTE, os.path.join(ctx.scratch, "docs", "planted"))
    check(ui.text(planted).startswith("planted →"), f"link row {ui.text(planted)!r}")
    ui.shot("files-remote-folder")
    ui.keys(["\ue003"])  # Backspace: up one folder
    wait_for(lambda: ui.prop(field, "value") == ctx.scratch, 10, "the scratch folder after Backspace")


def test_new_folder_and_new_file_dialogs(ui, ctx):
    ui.click(pane_button(ui, REMOTE, "New folder"))
    ui.dialog("New folder")
    name = ui.field("Folder name")
    check(ui.prop(name, "value") == "New folder", f"preset {ui.prop(name, 'value')!r}")
    ui.replace(name, "made")
    ui.shot("files-new-folder")
    ui.click(ui.button("Create folder", ".modal"))
    ui.gone(".modal", what="the dialog to close")
    row(ui, REMOTE, os.path.join(ctx.scratch, "made"))
    check(os.path.isdir(os.path.join(ctx.scratch, "made")), "the folder was not made")

    ui.click(pane_button(ui, REMOTE, "New file"))
    ui.dialog("New file")
    check(ui.prop(ui.field("File name"), "value") == "untitled.txt", "preset file name")
    ui.click(ui.button("Create file", ".modal"))
    ui.gone(".modal", what="the dialog to close")
    row(ui, REMOTE, os.path.join(ctx.scratch, "untitled.txt"))
    check(os.path.getsize(os.path.join(ctx.scratch, "untitled.txt")) == 0, "the new file is not empty")

    # A second file of that name is refused, and the one there stays.
    with open(os.path.join(ctx.scratch, "untitled.txt"), "w") as f:
        f.write("typed meanwhile")
    ui.click(pane_button(ui, REMOTE, "New file"))
    ui.dialog("New file")
    ui.click(ui.button("Create file", ".modal"))
    ui.wait_toast(f"Could not create file untitled.txt: {ctx.scratch}/untitled.txt already exists")
    ui.keys([ESCAPE])
    ui.gone(".modal", what="the dialog to close")
    with open(os.path.join(ctx.scratch, "untitled.txt")) as f:
        check(f.read() == "typed meanwhile", "the existing file was emptied")


def test_rename_dialog(ui, ctx):
    ui.click(row(ui, REMOTE, os.path.join(ctx.scratch, "untitled.txt")))
    ui.click(pane_button(ui, REMOTE, "Rename"))
    ui.dialog("Rename untitled.txt")
    ui.replace(ui.field("New name"), "renamed.txt")
    ui.click(ui.button("Rename", ".modal"))
    ui.gone(".modal", what="the dialog to close")
    row(ui, REMOTE, os.path.join(ctx.scratch, "renamed.txt"))
    check(os.path.exists(os.path.join(ctx.scratch, "renamed.txt")), "not renamed on the host")
    # Onto an existing name: refused, both stay.
    ui.click(pane_button(ui, REMOTE, "Rename"))
    ui.dialog("Rename renamed.txt")
    ui.replace(ui.field("New name"), "notes.txt")
    ui.click(ui.button("Rename", ".modal"))
    ui.wait_toast(f"Could not rename renamed.txt: {ctx.scratch}/notes.txt already exists")
    with open(os.path.join(ctx.scratch, "notes.txt")) as f:
        check(f.read() == "hello", "the destination was replaced")
    # A separator in the name is refused in the dialog.
    ui.click(pane_button(ui, REMOTE, "Rename"))
    ui.dialog("Rename renamed.txt")
    ui.replace(ui.field("New name"), "a/b")
    ui.click(ui.button("Rename", ".modal"))
    ui.wait(xpath="//*[contains(@class,'modal')]//*[normalize-space(.)='A name cannot contain / or \\.']")
    ui.keys([ESCAPE])
    ui.gone(".modal", what="the dialog to close")


def test_permission_change(ui, ctx):
    path = os.path.join(ctx.scratch, "notes.txt")
    os.chmod(path, 0o644)
    ui.click(pane_button(ui, REMOTE, "Reload this folder's list (F5)"))
    ui.click(row(ui, REMOTE, path))
    ui.click(pane_button(ui, REMOTE, "Properties…"))
    ui.dialog("Properties: notes.txt")
    mode = ui.field("Mode (octal)")
    check(ui.prop(mode, "value") == "0644", f"mode shown {ui.prop(mode, 'value')!r}")
    ui.replace(mode, "0600")
    check(ui.prop(ui.wait(css=".modal input[aria-label='Group read']"), "checked") is False, "the grid did not follow")
    ui.shot("files-properties")
    ui.click(ui.button("Apply", ".modal"))
    ui.gone(".modal", what="the dialog to close")
    wait_for(lambda: stat.S_IMODE(os.stat(path).st_mode) == 0o600, 10, "mode 0600 on the host")
    wait_for(lambda: ui.text(ui.wait(css=f"{pane(ui, REMOTE)} tr[data-path=\"{path}\"] td.mono")) == "rw-------", 10,
             "the new permissions in the list")


def test_delete_a_folder_keeps_what_a_link_points_at(ui, ctx):
    ui.click(row(ui, REMOTE, os.path.join(ctx.scratch, "docs")))
    ui.click(pane_button(ui, REMOTE, "Delete…"))
    box = ui.dialog("Delete folder?")
    check('Delete "docs"? The folder and everything inside it will be deleted. This cannot be undone.' in ui.text(box),
          ui.text(box))
    ui.shot("files-delete-confirm")
    ui.click(ui.button("Delete everything", "[role=dialog]"))
    ui.wait_toast("Deleted docs.")
    ui.gone(f"{pane(ui, REMOTE)} tr[data-path=\"{os.path.join(ctx.scratch, 'docs')}\"]", what="the folder's row to go")
    check(not os.path.lexists(os.path.join(ctx.scratch, "docs")), "the folder is still there")
    with open(os.path.join(ctx.outside, "precious")) as f:
        check(f.read() == "keep", "the link's target was touched")


def test_second_pane_shows_this_computer(ui, ctx):
    ui.click(ui.button("Open second pane"))
    local = "This computer"
    ui.wait(css=f"{pane(ui, local)} table.file-list", timeout=20, what="this computer's listing")
    tab = ui.wait(css=".tab-strip [role=tab][aria-selected=true]")
    check(ui.text(tab).startswith(f"Files: {local} ⇄ {REMOTE}"), f"tab title {ui.text(tab)!r}")
    go_to(ui, local, ctx.outside)
    ui.click(row(ui, local, os.path.join(ctx.outside, "precious")))
    ui.click(pane_button(ui, local, "Properties…"))
    box = ui.dialog("Properties: precious")
    check("Permissions on this computer are managed by the operating system and are shown read-only here." in ui.text(box),
          ui.text(box))
    check(not ui.xall("//*[contains(@class,'modal')]//button[normalize-space(.)='Apply']"), "Apply offered locally")
    ui.keys([ESCAPE])
    ui.gone(".modal", what="the dialog to close")
    ui.shot("files-two-panes")


SIDE = ".sftp-side:not([hidden])"


def session_field(ui, session, key):
    for info in value_of(api(ui.wd, {"cmd": "listSessions"}), "sessions"):
        if info["id"] == session:
            return info.get(key)
    return None


def test_side_panel_follows_the_terminal(ui, ctx):
    ui.click(ui.row(REMOTE))
    ui.keys([ENTER])
    pane_el = ui.wait(css=".term-pane[data-terminal]", timeout=20, what="the terminal")
    session = ui.attr(pane_el, "data-terminal")
    ctx.session = session
    wait_for(lambda: (session_field(ui, session, "state") or {}).get("state") == "connected", 20, "the session to connect")
    ui.keys([CTRL, SHIFT, "e"])
    ui.wait(css=f"{SIDE} table.file-list", timeout=30, what="the side panel's listing")
    note = ui.wait(css=f"{SIDE} .sftp-side-note")
    check("The shell does not report its folder, so Follow is off." in ui.text(note), ui.text(note))
    ui.click(ui.wait(xpath="//aside[contains(@class,'sftp-side')]//button[normalize-space(.)='Enable…']"))
    ui.dialog("Enable shell integration?")
    ui.shot("files-enable-shell-integration")
    ui.click(ui.button("For this session only", "[role=dialog]"))
    ui.wait_toast("Shell integration enabled for this session.", timeout=20)
    # The shell reports its folder at each prompt; the panel follows a cd.
    r = api(ui.wd, {"cmd": "sendText", "sessionIds": [session], "text": f"cd {ctx.scratch}", "run": True})
    check(r["ok"], f"sendText: {r}")
    field = ui.wait(css=f"{SIDE} input.file-pane-path")
    wait_for(lambda: ui.prop(field, "value") == ctx.scratch, 15, "the side panel to follow cd")
    ui.shot("files-side-panel-following")


def test_open_terminal_here_on_a_folder_with_a_quote(ui, ctx):
    folder = os.path.join(ctx.scratch, "it's")
    ui.click(ui.wait(css=f"{SIDE} tr[data-path=\"{folder}\"] td", what="the folder it's in the side panel"))
    ui.click(ui.wait(xpath="//aside[contains(@class,'sftp-side')]//button[normalize-space(.)='Open terminal here']"))
    wait_for(lambda: session_field(ui, ctx.session, "cwd") == folder, 15, "the shell to change to it's")
    field = ui.wait(css=f"{SIDE} input.file-pane-path")
    wait_for(lambda: ui.prop(field, "value") == folder, 15, "the side panel to follow into it's")
    ui.shot("files-open-terminal-here")


FLOWS = [
    test_gate_sets_up_the_vault,
    test_add_host_with_a_password_credential,
    test_open_sftp_from_the_host_menu,
    test_navigation_in_the_host_pane,
    test_new_folder_and_new_file_dialogs,
    test_rename_dialog,
    test_permission_change,
    test_delete_a_folder_keeps_what_a_link_points_at,
    test_second_pane_shows_this_computer,
    test_side_panel_follows_the_terminal,
    test_open_terminal_here_on_a_folder_with_a_quote,
]


if __name__ == "__main__":
    sys.exit(flow_suite_main(FLOWS, __doc__))
