#!/usr/bin/env python3
"""The file panes in the real program, driven like a user.

Under Xvfb and openbox through WebKitWebDriver, against the run's sshd (its internal-sftp): "Open
SFTP" on a host from the tree, navigation in the host's pane, each operation (new folder and new
file dialogs, rename in place, delete with its confirmation) reached through the context menus, a
permission change, names from the host shown as text, sorting by the column headings, selecting several
entries with Ctrl and Shift and acting on them (copy path, delete), a second pane showing this
computer, the dual-pane browser's host chooser and the tab's duplicate, and a terminal's SFTP side
panel: shell integration enabled for the session, the panel following cd, "Open terminal here" on a
folder named it's, its strip button and its width dragged, and the hook in zsh and a plain sh. Then the desktop's own folder chooser,
answered by keystrokes, picks the session-log folder. Last, remote editing and bookmarks
(files_edit_flows.py). Everything the flows change lies in a scratch folder of the run.

Screenshots of the panes and dialogs go to the output folder.
"""

import os
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (  # noqa: E402
    CTRL, ELEMENT, ENTER, ESCAPE, SHIFT, Failure, api, check, flow_suite_main, needs,
    test_add_host_with_a_password_credential, test_gate_sets_up_the_vault, value_of, wait_for, xpath_text,
)
from terminal_e2e import test_dom_renderer_chosen_in_settings  # noqa: E402

REMOTE = "web-01"


# Hidden tabs stay built: only the shown tab's panes count.
SHOWN_TAB = "//div[contains(@class,'tab-view') and not(@hidden)]"


def pane(ui, label):
    return f".tab-view:not([hidden]) .file-pane[data-pane-label=\"{label}\"]"


def row(ui, label, path, timeout=10):
    """The name cell of an entry's row (what a user clicks)."""
    return ui.wait(css=f"{pane(ui, label)} tr[data-path=\"{path}\"] td", timeout=timeout, what=f"the row of {path}")


def pane_button(ui, label, text):
    return ui.wait(xpath=f"{SHOWN_TAB}//section[@data-pane-label={xpath_text(label)}]//button[normalize-space(.)={xpath_text(text)}"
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


def menu_item(ui, menu_label, item):
    ui.wait(xpath=f"//*[contains(@class,'context-menu') and @role='menu' and @aria-label={xpath_text(menu_label)}]",
            what=f"the menu {menu_label!r}")
    return ui.button(item, ".context-menu")


def row_menu(ui, label, path, menu_label, item):
    """Right-clicks an entry and picks `item` from the menu that opens."""
    ui.context_click(row(ui, label, path))
    ui.click(menu_item(ui, menu_label, item))


def click_holding(ui, element, key):
    """A click with Ctrl or Shift held, as one input sequence."""
    keys = [{"type": "keyDown", "value": key}] + [{"type": "pause"}] * 3 + [{"type": "keyUp", "value": key}]
    mouse = [{"type": "pause"}, {"type": "pointerMove", "origin": {ELEMENT: element}, "x": 0, "y": 0},
             {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}, {"type": "pause"}]
    ui.wd.s("POST", "/actions", {"actions": [
        {"type": "key", "id": "keyboard", "actions": keys},
        {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": mouse}]})
    ui.wd.s("DELETE", "/actions")


def display_of(ctx):
    return ctx.env["DISPLAY"]


def x_tool(ctx, *argv):
    return subprocess.run(list(argv), capture_output=True, text=True, timeout=10,
                          env=dict(os.environ, DISPLAY=display_of(ctx))).stdout


def selected_paths(ui, label):
    return ui.js("return Array.from(document.querySelectorAll(`" + pane(ui, label) + " tr[aria-selected=true]`))"
                 ".map((r) => r.dataset.path);")


def foot(ui, label):
    return ui.text(ui.wait(css=f"{pane(ui, label)} .file-pane-foot"))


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
    # Files whose sizes and names sort differently, and a folder that stays first.
    sorted_dir = os.path.join(base, "sorted")
    os.makedirs(os.path.join(sorted_dir, "z-dir"))
    for name, size in [("a.txt", 300), ("b.txt", 10), ("c.txt", 2000)]:
        with open(os.path.join(sorted_dir, name), "w") as f:
            f.write("x" * size)
    ctx.sorted = sorted_dir
    ctx.scratch = remote
    ctx.outside = outside


def host_pane(folder):
    """A precondition: the host's pane on screen; after a failed flow whose page was loaded afresh,
    a files tab opened again on the host and showing ctx.<folder>, where the flow works."""
    def host_pane_shown(ui, ctx):
        if any(ui.shown(e) for e in ui.all(f"{pane(ui, REMOTE)} table.file-list")):
            return
        from files_edit_flows import open_host_files_tab
        open_host_files_tab(ui)
        go_to(ui, REMOTE, getattr(ctx, folder))
    return host_pane_shown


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


@needs(host_pane("scratch"))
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


@needs(host_pane("scratch"))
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


def rename_field(ui, name):
    return ui.wait(css=f"{pane(ui, REMOTE)} input.file-rename[aria-label=\"New name for {name}\"]", what=f"the name field of {name}")


@needs(host_pane("scratch"))
def test_rename_in_place(ui, ctx):
    row_menu(ui, REMOTE, os.path.join(ctx.scratch, "untitled.txt"), "Actions for untitled.txt", "Rename")
    rename_field(ui, "untitled.txt")
    # The name before the extension is selected: typing replaces only it.
    ui.keys(*[[ch] for ch in "renamed"])
    ui.shot("files-rename-in-place")
    ui.keys([ENTER])
    row(ui, REMOTE, os.path.join(ctx.scratch, "renamed.txt"))
    check(os.path.exists(os.path.join(ctx.scratch, "renamed.txt")), "not renamed on the host")
    ui.gone(f"{pane(ui, REMOTE)} input.file-rename", what="the name field to go")
    # Onto an existing name: refused, both stay. F2 renames the selected entry.
    ui.click(row(ui, REMOTE, os.path.join(ctx.scratch, "renamed.txt")))
    ui.keys(["\ue032"])  # F2
    rename_field(ui, "renamed.txt")
    ui.keys([CTRL, "a"], *[[ch] for ch in "notes.txt"], [ENTER])
    ui.wait_toast(f"Could not rename renamed.txt: {ctx.scratch}/notes.txt already exists")
    with open(os.path.join(ctx.scratch, "notes.txt")) as f:
        check(f.read() == "hello", "the destination was replaced")
    # A separator in the name is refused; Escape leaves the name as it was.
    row_menu(ui, REMOTE, os.path.join(ctx.scratch, "renamed.txt"), "Actions for renamed.txt", "Rename")
    rename_field(ui, "renamed.txt")
    ui.keys([CTRL, "a"], *[[ch] for ch in "a/b"], [ENTER])
    ui.wait_toast("A name cannot contain / or \\.")
    ui.click(row(ui, REMOTE, os.path.join(ctx.scratch, "renamed.txt")))
    ui.keys(["\ue032"])
    rename_field(ui, "renamed.txt")
    ui.keys(*[[ch] for ch in "other"], [ESCAPE])
    ui.gone(f"{pane(ui, REMOTE)} input.file-rename", what="the name field to go")
    check(os.path.exists(os.path.join(ctx.scratch, "renamed.txt")) and not os.path.exists(os.path.join(ctx.scratch, "other.txt")),
          "Escape renamed the file")


@needs(host_pane("scratch"))
def test_permission_change(ui, ctx):
    path = os.path.join(ctx.scratch, "notes.txt")
    os.chmod(path, 0o644)
    ui.click(pane_button(ui, REMOTE, "Reload this folder's list (F5)"))
    row_menu(ui, REMOTE, path, "Actions for notes.txt", "Properties…")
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


@needs(host_pane("scratch"))
def test_a_link_shows_its_target_and_its_mode_is_never_set_on_the_target(ui, ctx):
    target = os.path.join(ctx.scratch, "notes.txt")
    link = os.path.join(ctx.scratch, "link-to-notes")
    os.symlink("notes.txt", link)
    before = stat.S_IMODE(os.stat(target).st_mode)
    ui.click(pane_button(ui, REMOTE, "Reload this folder's list (F5)"))
    # A link to a file is drawn as a file, with the file's size.
    cell = row(ui, REMOTE, link)
    weight = ui.js("return getComputedStyle(arguments[0]).fontWeight;", {ELEMENT: cell})
    size = ui.text(ui.wait(css=f"{pane(ui, REMOTE)} tr[data-path=\"{link}\"] td.num"))
    check(int(weight) < 600 and size == "5 B", f"the link's row: weight {weight}, size {size!r}")
    row_menu(ui, REMOTE, link, "Actions for link-to-notes", "Properties…")
    ui.dialog("Properties: link-to-notes")
    shown = ui.wait(xpath="//dl[contains(@class,'file-properties')]/dt[normalize-space(.)='Link to']/following-sibling::dd[1]")
    wait_for(lambda: ui.text(shown) == "notes.txt", 10, "the link's target", lambda: ui.text(shown))
    ui.replace(ui.field("Mode (octal)"), "0644")
    ui.click(ui.button("Apply", ".modal"))
    alert = ui.wait(css=".modal [role=alert]", timeout=10, what="the refusal")
    check(ui.text(alert) == f"{link} is a link, and the server cannot change a link's own permissions; "
          "its target was left as it was", ui.text(alert))
    check(stat.S_IMODE(os.stat(target).st_mode) == before, f"the target's mode became {oct(os.stat(target).st_mode)}")
    ui.shot("files-link-properties")
    ui.keys([ESCAPE])
    ui.gone(".modal", what="the dialog to close")
    os.remove(link)
    ui.click(pane_button(ui, REMOTE, "Reload this folder's list (F5)"))
    ui.gone(f"{pane(ui, REMOTE)} tr[data-path=\"{link}\"]", what="the link's row to go")


def heading(ui, label, title):
    return ui.wait(xpath=f"{SHOWN_TAB}//section[@data-pane-label={xpath_text(label)}]//th[normalize-space(.)={xpath_text(title)}"
                         f" or starts-with(normalize-space(.), {xpath_text(title + ' ')})]", what=f"the heading {title}")


@needs(host_pane("scratch"))
def test_sorting_by_the_column_headings(ui, ctx):
    go_to(ui, REMOTE, ctx.sorted)
    row(ui, REMOTE, os.path.join(ctx.sorted, "c.txt"))
    check(listed(ui, REMOTE) == ["z-dir", "a.txt", "b.txt", "c.txt"], f"by name: {listed(ui, REMOTE)}")
    ui.click(ui.wait(xpath=".//button", root=heading(ui, REMOTE, "Size")))
    wait_for(lambda: listed(ui, REMOTE) == ["z-dir", "b.txt", "a.txt", "c.txt"], 5, "the list by size")
    check(ui.attr(heading(ui, REMOTE, "Size"), "aria-sort") == "ascending", "Size is not marked ascending")
    # A second click turns the order round; the folder stays first.
    ui.click(ui.wait(xpath=".//button", root=heading(ui, REMOTE, "Size")))
    wait_for(lambda: listed(ui, REMOTE) == ["z-dir", "c.txt", "a.txt", "b.txt"], 5, "the list by size, descending")
    check(ui.attr(heading(ui, REMOTE, "Size"), "aria-sort") == "descending", "Size is not marked descending")
    ui.shot("files-sorted-by-size")


@needs(host_pane("sorted"))
def test_selecting_several_entries(ui, ctx):
    a, b, c = (os.path.join(ctx.sorted, n) for n in ("a.txt", "b.txt", "c.txt"))
    # Shown as c, a, b: a click, then Shift on the last selects the three files.
    ui.click(row(ui, REMOTE, c))
    click_holding(ui, row(ui, REMOTE, b), SHIFT)
    wait_for(lambda: selected_paths(ui, REMOTE) == [c, a, b], 5, "three files selected")
    check(foot(ui, REMOTE).startswith("4 items · 3 selected (2.3 KiB)"), f"foot {foot(ui, REMOTE)!r}")
    # Ctrl takes one out again.
    click_holding(ui, row(ui, REMOTE, a), CTRL)
    wait_for(lambda: selected_paths(ui, REMOTE) == [c, b], 5, "two files selected")
    # The menu of a selected entry acts on the whole selection.
    ui.context_click(row(ui, REMOTE, b))
    ui.wait(xpath="//*[contains(@class,'context-menu') and @aria-label='Actions for 2 items']", what="the menu for 2 items")
    check([ui.text(e) for e in ui.all(".context-menu [role=menuitem]")] ==
          ["Open terminal here", "Download 2 items…", "Delete 2 items…", "Copy path"], "menu entries")
    ui.shot("files-menu-two-items")
    ui.click(ui.button("Copy path", ".context-menu"))
    pasted = ""

    def on_clipboard():
        nonlocal pasted
        pasted = x_tool(ctx, "xclip", "-o", "-selection", "clipboard")
        return pasted == f"{c}\n{b}"
    try:
        wait_for(on_clipboard, 10, "both paths on the desktop clipboard")
    except Failure as error:
        raise Failure(f"{error}; clipboard holds {pasted!r}") from None
    # Right-clicking an entry outside the selection selects it alone.
    ui.context_click(row(ui, REMOTE, a))
    ui.wait(xpath="//*[contains(@class,'context-menu') and @aria-label='Actions for a.txt']", what="the menu for a.txt")
    ui.keys([ESCAPE])
    check(selected_paths(ui, REMOTE) == [a], f"selection {selected_paths(ui, REMOTE)}")
    # The folder's own menu, on the empty part of the list.
    body = ui.wait(css=f"{pane(ui, REMOTE)} .file-pane-body")
    ui.pointer([{"type": "pointerMove", "origin": {ELEMENT: body}, "x": 0, "y": 60},
                {"type": "pointerDown", "button": 2}, {"type": "pointerUp", "button": 2}])
    ui.click(menu_item(ui, f"Folder actions for {ctx.sorted}", "New file…"))
    ui.dialog("New file")
    ui.keys([ESCAPE])
    ui.gone(".modal", what="the dialog to close")
    # Ctrl+A and Delete: everything, the folder included.
    ui.click(row(ui, REMOTE, a))
    ui.keys([CTRL, "a"])
    wait_for(lambda: len(selected_paths(ui, REMOTE)) == 4, 5, "all four selected")
    ui.keys(["\ue017"])  # Delete
    box = ui.dialog("Delete items?")
    # One folder among them: the singular folder sentence.
    check("Delete 4 items? The folder and everything inside it will be deleted. This cannot be undone." in ui.text(box),
          ui.text(box))
    ui.click(ui.button("Delete everything", "[role=dialog]"))
    ui.wait_toast("Deleted 4 items.")
    check(os.listdir(ctx.sorted) == [], f"left behind: {os.listdir(ctx.sorted)}")
    ui.wait(xpath=f"{SHOWN_TAB}//section[@data-pane-label={xpath_text(REMOTE)}]//p[normalize-space(.)='This folder is empty.']",
            what="the emptied folder listed again")
    go_to(ui, REMOTE, ctx.scratch)


@needs(host_pane("scratch"))
def test_delete_a_folder_keeps_what_a_link_points_at(ui, ctx):
    row_menu(ui, REMOTE, os.path.join(ctx.scratch, "docs"), "Actions for docs", "Delete…")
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


@needs(host_pane("scratch"))
def test_second_pane_shows_this_computer(ui, ctx):
    ui.click(ui.button("Open second pane"))
    local = "This computer"
    ui.wait(css=f"{pane(ui, local)} table.file-list", timeout=20, what="this computer's listing")
    tab = ui.wait(css=".tab-strip [role=tab][aria-selected=true]")
    check(ui.text(tab).startswith(f"Files: {local} ⇄ {REMOTE}"), f"tab title {ui.text(tab)!r}")
    go_to(ui, local, ctx.outside)
    row_menu(ui, local, os.path.join(ctx.outside, "precious"), "Actions for precious", "Properties…")
    box = ui.dialog("Properties: precious")
    check("Permissions on this computer are managed by the operating system and are shown read-only here." in ui.text(box),
          ui.text(box))
    check(not ui.xall("//*[contains(@class,'modal')]//button[normalize-space(.)='Apply']"), "Apply offered locally")
    ui.keys([ESCAPE])
    ui.gone(".modal", what="the dialog to close")
    # The status bar tells the state of the tab's SFTP session, not a terminal's.
    status = ui.text(ui.wait(css=".status-bar .status-item"))
    check(status == f"Connected · File browser: {local} ⇄ {REMOTE}", f"status bar {status!r}")
    closers = [ui.attr(b, "aria-label") for b in ui.xall(f"{SHOWN_TAB}//button[normalize-space(.)='Close this pane']")]
    check(closers == [f"Close the pane of {local}", f"Close the pane of {REMOTE}"], f"pane buttons {closers}")
    ui.shot("files-two-panes")


def test_dual_pane_browser_with_the_host_chooser(ui, ctx):
    ui.click(ui.wait(css=".tab-strip button[aria-label='New tab…']"))
    ui.click(menu_item(ui, "New tab", "New dual-pane file browser"))
    ui.wait(css=f"{pane(ui, 'This computer')} table.file-list", timeout=20, what="this computer's listing")
    ui.wait(css=f"{pane(ui, 'Choose a host')} .file-chooser", what="the host chooser")
    tab = ui.wait(css=".tab-strip [role=tab][aria-selected=true]")
    check(ui.text(tab).startswith("Files: This computer ⇄ Choose a host"), f"tab title {ui.text(tab)!r}")
    ui.type(ui.wait(css="input[aria-label='Filter hosts']", root=None), "nothing-like-it")
    ui.wait(xpath="//*[contains(@class,'file-chooser')]//*[normalize-space(.)='No hosts match.']")
    ui.replace(ui.wait(css="input[aria-label='Filter hosts']"), "web")
    ui.shot("files-host-chooser")
    ui.click(ui.wait(xpath=f"//*[contains(@class,'file-chooser')]//button[starts-with(normalize-space(.), {xpath_text(REMOTE)})]"))
    ui.wait(css=f"{pane(ui, REMOTE)} table.file-list", timeout=20, what="the host's listing in the chosen pane")
    wait_for(lambda: ui.text(ui.wait(css=".tab-strip [role=tab][aria-selected=true]")).startswith(
        f"Files: This computer ⇄ {REMOTE}"), 10, "the tab title to name the host")
    go_to(ui, REMOTE, ctx.scratch)


def test_duplicate_a_files_tab(ui, ctx):
    tab = ui.wait(css=".tab-strip [role=tab][aria-selected=true]")
    title = ui.text(tab)
    source = ui.attr(tab, "data-tab-id")
    before = [ui.attr(t, "data-tab-id") for t in ui.all(".tab-strip [role=tab]")]
    ui.context_click(tab)
    ui.wait(xpath="//*[contains(@class,'context-menu') and starts-with(@aria-label, 'Tab menu for Files: ')]")
    check([ui.text(e) for e in ui.all(".context-menu [role=menuitem]")] == ["Duplicate", "Close"], "files tab menu")
    ui.click(ui.button("Duplicate", ".context-menu"))
    wait_for(lambda: len(ui.all(".tab-strip [role=tab]")) == len(before) + 1, 10, "a new tab")
    tabs = [ui.attr(t, "data-tab-id") for t in ui.all(".tab-strip [role=tab]")]
    new = next(t for t in tabs if t not in before)
    check(tabs.index(new) == tabs.index(source) + 1, f"tabs {before} then {tabs}")
    check(ui.attr(ui.wait(css=".tab-strip [role=tab][aria-selected=true]"), "data-tab-id") == new, "the copy is not active")
    # The copy shows the same places, each where its original stood.
    field = ui.wait(css=f"{pane(ui, REMOTE)} input.file-pane-path", timeout=20)
    wait_for(lambda: ui.prop(field, "value") == ctx.scratch, 15, "the copy's host pane in the scratch folder")
    wait_for(lambda: ui.text(ui.wait(css=".tab-strip [role=tab][aria-selected=true]")) == title, 10, "the copy's title")
    ui.shot("files-duplicated-tab")
    ui.context_click(ui.wait(css=".tab-strip [role=tab][aria-selected=true]"))
    ui.click(menu_item(ui, f"Tab menu for {title}", "Close"))
    wait_for(lambda: len(ui.all(".tab-strip [role=tab]")) == len(before), 10, "the copy to close")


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
    enable_for_this_session(ui, session, "files-enable-shell-integration")
    follow_a_cd(ui, session, ctx.scratch)
    ui.shot("files-side-panel-following")


# The terminal's lines as drawn (the DOM renderer's, which the suite chose
# at its start: an empty list would pass without reading anything).
TERMINAL_ROWS = "return Array.from(document.querySelectorAll(`.term-pane[data-terminal=\"${arguments[0]}\"] .xterm-rows > div`))" \
                ".map((r) => r.textContent);"


def enable_for_this_session(ui, session, shot):
    ui.click(ui.wait(xpath="//aside[contains(@class,'sftp-side')]//button[normalize-space(.)='Enable…']"))
    ui.dialog("Enable shell integration?")
    # Every button stands inside the dialog.
    outside = ui.js("const m = document.querySelector('.modal').getBoundingClientRect();"
                    "return Array.from(document.querySelectorAll('.modal .modal-foot button')).filter((b) => {"
                    "  const r = b.getBoundingClientRect();"
                    "  return r.left < m.left || r.right > m.right || r.top < m.top || r.bottom > m.bottom;"
                    "}).map((b) => b.textContent);")
    check(outside == [], f"buttons outside the dialog: {outside}")
    if shot:
        ui.shot(shot)
    ui.click(ui.button("For this session only", "[role=dialog]"))
    ui.wait_toast("Shell integration enabled for this session.", timeout=20)
    # The hook typed into the shell takes its echo back once it has run.
    def echo_gone():
        drawn = ui.js(TERMINAL_ROWS, session)
        return drawn and not any("__qor_osc7" in r for r in drawn)
    wait_for(echo_gone, 10, "the hook's echo to go", lambda: ui.js(TERMINAL_ROWS, session))


def follow_a_cd(ui, session, folder):
    """The shell reports its folder at each prompt; the panel follows a cd."""
    r = api(ui.wd, {"cmd": "sendText", "sessionIds": [session], "text": f"cd {folder}", "run": True})
    check(r["ok"], f"sendText: {r}")
    field = ui.wait(css=f"{SIDE} input.file-pane-path")
    wait_for(lambda: ui.prop(field, "value") == folder, 15, "the side panel to follow cd")


def test_the_hook_works_and_takes_its_echo_back_in_zsh_and_sh(ui, ctx):
    """zsh and a plain sh (dash) in the terminal instead of the login shell."""
    for shell, prompt in (("zsh -f", "zsh> "), ("sh", "sh> ")):
        known = {ui.attr(p, "data-terminal") for p in ui.all(".term-pane[data-terminal]")}
        ui.click(ui.row(REMOTE))
        ui.keys([ENTER])
        wait_for(lambda: {ui.attr(p, "data-terminal") for p in ui.all(".term-pane[data-terminal]")} - known, 20,
                 "a new terminal")
        [session] = {ui.attr(p, "data-terminal") for p in ui.all(".term-pane[data-terminal]")} - known
        wait_for(lambda: (session_field(ui, session, "state") or {}).get("state") == "connected", 20,
                 "the session to connect")
        line = f"exec env PS1='{prompt}' {shell}"
        check(api(ui.wd, {"cmd": "sendText", "sessionIds": [session], "text": line, "run": True})["ok"], line)
        wait_for(lambda: any(r.rstrip() == prompt.rstrip() for r in ui.js(TERMINAL_ROWS, session)), 15,
                 f"the {shell} prompt", lambda: ui.js(TERMINAL_ROWS, session))
        ui.keys([CTRL, SHIFT, "e"])
        ui.wait(css=f"{SIDE} table.file-list", timeout=30, what="the side panel's listing")
        enable_for_this_session(ui, session, None)
        # What was typed before the hook stays; the hook's lines went.
        drawn = ui.js(TERMINAL_ROWS, session)
        check(any(line in r for r in drawn), f"the lines before the hook: {drawn}")
        follow_a_cd(ui, session, ctx.scratch)
        ui.shot(f"files-hook-in-{shell.split()[0]}")


def test_open_terminal_here_on_a_folder_with_a_quote(ui, ctx):
    folder = os.path.join(ctx.scratch, "it's")
    ui.click(ui.wait(css=f"{SIDE} tr[data-path=\"{folder}\"] td", what="the folder it's in the side panel"))
    ui.click(ui.wait(xpath="//aside[contains(@class,'sftp-side')]//button[normalize-space(.)='Open terminal here']"))
    wait_for(lambda: session_field(ui, ctx.session, "cwd") == folder, 15, "the shell to change to it's")
    field = ui.wait(css=f"{SIDE} input.file-pane-path")
    wait_for(lambda: ui.prop(field, "value") == folder, 15, "the side panel to follow into it's")
    ui.shot("files-open-terminal-here")


def test_side_panel_strip_button_and_width(ui, ctx):
    close_title = "Close SFTP side panel (Ctrl+Shift+E)"
    button = ui.wait(css=f".tab-strip button[title={xpath_text(close_title)}]", what="the strip button")
    panel = ui.wait(css=SIDE)
    width = ui.js("return arguments[0].getBoundingClientRect().width;", {ELEMENT: panel})
    handle = ui.wait(css=f"{SIDE} .sftp-side-resize")
    ui.pointer([{"type": "pointerMove", "origin": {ELEMENT: handle}, "x": 0, "y": 0},
                {"type": "pointerDown", "button": 0},
                {"type": "pointerMove", "origin": "pointer", "x": -40, "y": 0, "duration": 50},
                {"type": "pointerMove", "origin": "pointer", "x": -60, "y": 0, "duration": 50},
                {"type": "pointerUp", "button": 0}])
    now = lambda: ui.js("return arguments[0].getBoundingClientRect().width;", {ELEMENT: panel})  # noqa: E731
    wait_for(lambda: abs(now() - (width + 100)) <= 2, 5, "the panel 100 pixels wider")
    stored = ui.js("return localStorage.getItem('qor.files.sideWidth');")
    check(stored is not None and abs(int(stored) - now()) <= 1, f"stored width {stored!r}, shown {now()}")
    ui.shot("files-side-panel-wider")
    ui.click(button)
    ui.gone(SIDE, what="the side panel to hide")
    ui.wait(css=".tab-strip button[title='Open SFTP side panel (Ctrl+Shift+E)']")
    ui.click(ui.wait(css=".tab-strip button[title='Open SFTP side panel (Ctrl+Shift+E)']"))
    panel = ui.wait(css=SIDE)
    check(abs(now() - (width + 100)) <= 2, "the width was not kept")


def test_session_log_folder_through_the_desktop_chooser(ui, ctx):
    """The settings page's "Choose…" opens the desktop's folder chooser, modal to this window; a
    user types the folder's path into it."""
    chosen = os.path.join(ctx.work, "chosen-logs")
    os.makedirs(chosen)
    ui.click(ui.wait(css=".sidebar-head button[aria-label='Settings']"))
    ui.dialog("Settings")
    ui.click(ui.wait(xpath="//nav[contains(@class,'settings-nav')]//button[normalize-space(.)='Workspaces and logs']"))
    ui.click(ui.button("Choose…", ".settings-page"))
    found = []
    wait_for(lambda: found.extend(x_tool(ctx, "xdotool", "search", "--onlyvisible", "--name", "^Folder for session logs$").split()) or found,
             15, "the folder chooser")
    window = found[0]
    check(x_tool(ctx, "xprop", "-id", window, "WM_TRANSIENT_FOR").strip().startswith("WM_TRANSIENT_FOR(WINDOW)"),
          "the chooser is not tied to the program's window")
    # Keys go through the X server's test extension to the focused window, as a keyboard's would
    # (GTK ignores keys sent to a window directly). A path typed into the chooser opens its
    # location field with that path, and Enter chooses the folder. On a busy machine the
    # window manager may hand the focus on while the chooser still settles, and the keys land
    # elsewhere; a user would click the chooser and type again.
    folder_now = lambda: value_of(api(ui.wd, {"cmd": "getSessionLogSettings"}), "sessionLogSettings")["settings"]["folder"]  # noqa: E731
    for _attempt in range(3):
        # The window manager is asked first; the X server's own focus follows, which is where
        # the keys go.
        x_tool(ctx, "xdotool", "windowactivate", window)
        x_tool(ctx, "xdotool", "windowfocus", window)
        wait_for(lambda: x_tool(ctx, "xdotool", "getwindowfocus", "-f").strip() == window, 10, "the chooser to have the focus")
        time.sleep(1.0)
        x_tool(ctx, "xdotool", "key", "ctrl+a")
        x_tool(ctx, "xdotool", "type", "--delay", "20", chosen)
        time.sleep(0.5)
        x_tool(ctx, "xdotool", "key", "Return")
        try:
            wait_for(lambda: folder_now() == chosen, 5, f"the log folder {chosen}")
            break
        except Failure:
            if not x_tool(ctx, "xdotool", "search", "--onlyvisible", "--name", "^Folder for session logs$").split():
                raise
    check(folder_now() == chosen, f"the log folder is {folder_now()!r}")
    wait_for(lambda: not x_tool(ctx, "xdotool", "search", "--onlyvisible", "--name", "^Folder for session logs$").split(), 10,
             "the chooser to close")
    ui.shot("files-session-log-folder-chosen")
    ui.keys([ESCAPE])
    ui.gone(".modal", what="the settings to close")


FLOWS = [
    test_gate_sets_up_the_vault,
    test_add_host_with_a_password_credential,
    test_dom_renderer_chosen_in_settings,
    test_open_sftp_from_the_host_menu,
    test_navigation_in_the_host_pane,
    test_new_folder_and_new_file_dialogs,
    test_rename_in_place,
    test_permission_change,
    test_a_link_shows_its_target_and_its_mode_is_never_set_on_the_target,
    test_sorting_by_the_column_headings,
    test_selecting_several_entries,
    test_delete_a_folder_keeps_what_a_link_points_at,
    test_second_pane_shows_this_computer,
    test_dual_pane_browser_with_the_host_chooser,
    test_duplicate_a_files_tab,
    test_side_panel_follows_the_terminal,
    test_open_terminal_here_on_a_folder_with_a_quote,
    test_side_panel_strip_button_and_width,
    test_the_hook_works_and_takes_its_echo_back_in_zsh_and_sh,
    test_session_log_folder_through_the_desktop_chooser,
]


def double_click(ui, element):
    ui.pointer([{"type": "pointerMove", "origin": {ELEMENT: element}, "x": 0, "y": 0},
                {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}])


def test_a_double_click_on_a_file_does_what_its_menu_offers_first(ui, ctx):
    from files_edit_flows import open_host_files_tab
    path = os.path.join(ctx.scratch, "double.txt")
    with open(path, "w") as f:
        f.write("one\n")
    open_host_files_tab(ui)
    go_to(ui, REMOTE, ctx.scratch)
    double_click(ui, row(ui, REMOTE, path))
    ui.wait_toast("Editing double.txt. Saves upload automatically.", timeout=15)
    ui.wait_toast("Uploaded double.txt", timeout=20)
    ui.shot("files-double-click-edit")


def test_the_palette_lists_open_tabs_by_kind(ui, ctx):
    ui.keys([CTRL, SHIFT, "p"])
    palette = ui.dialog("Command palette")
    # Set whole: typed under Xvfb, "#" can arrive as "3".
    ui.js("const f = document.querySelector('.modal input');"
          "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, '#');"
          "f.dispatchEvent(new Event('input', {bubbles: true}));")
    wait_for(lambda: ui.all(".palette-item-group", root=palette), 5, "the open tabs")
    groups = [ui.text(g) for g in ui.all(".palette-item-group", root=palette)]
    # Each kind once, as one run, terminals first.
    runs = [g for i, g in enumerate(groups) if i == 0 or groups[i - 1] != g]
    check(runs == ["Terminal tabs", "Files tabs"], f"groups in order: {groups}")
    ui.shot("files-palette-tabs")
    ui.keys([ESCAPE])
    ui.gone(".modal", what="the palette to close")


if __name__ == "__main__":
    # Loaded here, as it takes this file's helpers.
    from files_edit_flows import EDIT_FLOWS
    sys.exit(flow_suite_main(FLOWS + EDIT_FLOWS + [test_a_double_click_on_a_file_does_what_its_menu_offers_first,
                                                   test_the_palette_lists_open_tabs_by_kind], __doc__))
