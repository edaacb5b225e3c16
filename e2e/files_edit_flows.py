"""Remote editing and bookmarks in the file panes, flows of the files suite.

A host's file opens in a stand-in editor, registered for text files in the program's own
mimeapps.list: it appends a line and saves, the program uploads the save, the remote file has the
line and keeps its mode, the pane lists the new size, and stopping the edit removes the local copy.
Bookmarks: the star, the palette's toggle, the host's bookmarks menu taking the pane to a folder,
this computer's pane holding none of them, and a bookmark removed from the menu; the engine stores
what the panes show.
"""

import os
import stat

from files_e2e import REMOTE, SHOWN_TAB, go_to, menu_item, pane, pane_button, row, row_menu
from harness import CTRL, ENTER, ESCAPE, SHIFT, api, check, host_named, value_of, wait_for, xpath_text

EDITED_LINE = "added by the editor\n"


def install_appending_editor(ctx):
    """A stand-in editor for text files: it appends a line to the file it is given, saves, and notes
    the path it was given. It replaces the suite's recording editor in mimeapps.list."""
    record = os.path.join(ctx.work, "edited.txt")
    script = os.path.join(ctx.work, "append-editor.sh")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf \'%s\\n\' "{EDITED_LINE.strip()}" >> "$1"\necho "$1" >> {record}\n')
    os.chmod(script, 0o755)
    apps = os.path.join(ctx.work, "data", "applications")
    with open(os.path.join(apps, "qor-test-appender.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Test appender\nExec={script} %f\nMimeType=text/plain;\n")
    mimeapps = os.path.join(ctx.work, "config", "mimeapps.list")
    with open(mimeapps) as f:
        lines = [line for line in f.read().splitlines() if not line.startswith("text/plain=")]
    with open(mimeapps, "w") as f:
        f.write("\n".join(lines + ["text/plain=qor-test-appender.desktop", ""]))

    def edited():
        try:
            with open(record) as f:
                return [line.rstrip("\n") for line in f if line.strip()]
        except FileNotFoundError:
            return []
    return edited


def open_host_files_tab(ui):
    """A files tab of its own on the host, through the host's menu."""
    ui.context_click(ui.row(REMOTE))
    ui.wait(css=".context-menu[role=menu]")
    ui.click(ui.button("Open SFTP", ".context-menu"))
    ui.wait(css=f"{pane(ui, REMOTE)} table.file-list", timeout=30, what="the host's listing")


def test_edit_a_remote_file_in_the_local_editor(ui, ctx):
    edited = install_appending_editor(ctx)
    path = os.path.join(ctx.scratch, "settings.txt")
    with open(path, "w") as f:
        f.write("line one\n")
    os.chmod(path, 0o640)
    open_host_files_tab(ui)
    go_to(ui, REMOTE, ctx.scratch)
    # Folders have no editor: the entry menu offers it for files only.
    ui.context_click(row(ui, REMOTE, os.path.join(ctx.scratch, "it's")))
    menu_item(ui, "Actions for it's", "Open")
    check(not ui.xall("//*[contains(@class,'context-menu')]//*[normalize-space(.)='Edit in local editor']"),
          "a folder offers the editor")
    ui.keys([ESCAPE])
    ui.expect_toast()
    row_menu(ui, REMOTE, path, "Actions for settings.txt", "Edit in local editor")
    ui.wait_toast("Editing settings.txt. Saves upload automatically.", timeout=15)
    # The editor saved once; the save travels to the host.
    ui.wait_toast("Uploaded settings.txt", timeout=20)
    with open(path) as f:
        check(f.read() == "line one\n" + EDITED_LINE, "the remote file does not hold the editor's line")
    check(stat.S_IMODE(os.stat(path).st_mode) == 0o640, f"mode after the upload {oct(os.stat(path).st_mode)}")
    local = edited()
    check(len(local) == 1 and os.path.basename(local[0]) == "settings.txt", f"the editor was given {local}")
    # The local copy lies in the user's private runtime folder, not in the shared /tmp.
    check(local[0].startswith(os.path.join(ctx.runtime_dir, "")) and os.path.isfile(local[0]), f"local copy {local[0]}")
    # The pane lists the folder again with the new size.
    size = f"{SHOWN_TAB}//tr[@data-path={xpath_text(path)}]/td[2]"
    wait_for(lambda: ui.text(ui.wait(xpath=size)) == f"{len('line one') + len(EDITED_LINE) + 1} B", 10, "the new size listed")
    bar = ui.wait(css=f"{pane(ui, REMOTE)} [role=region][aria-label='Files being edited']", what="the edit bar")
    name = ui.wait(css=".file-edit-name", root=bar)
    check(ui.text(name) == "settings.txt", ui.text(name))
    check(ui.attr(name, "title") == f"{path}\nLocal copy: {local[0]}", f"tooltip {ui.attr(name, 'title')!r}")
    ui.shot("files-remote-edit-bar")
    ui.click(ui.wait(xpath=".//button[normalize-space(.)='Stop']", root=bar))
    ui.gone(f"{pane(ui, REMOTE)} .file-edit-bar", what="the edit bar to go")
    wait_for(lambda: not os.path.exists(os.path.dirname(local[0])), 10, "the local copy's folder to go")


def bookmarks_now(ui):
    return value_of(api(ui.wd, {"cmd": "listBookmarks"}), "bookmarks")


def open_bookmarks_menu(ui, label):
    ui.click(pane_button(ui, label, "Bookmarked folders: go to one or manage them"))
    return ui.wait(xpath=f"//*[contains(@class,'context-menu') and @role='menu' and @aria-label={xpath_text('Bookmarks for ' + label)}]",
                   what="the bookmarks menu")


def go_and_wait(ui, path):
    """Goes to a folder and waits for its listing (the path field shows the typed path at once)."""
    go_to(ui, REMOTE, path)
    ui.wait(xpath=f"{SHOWN_TAB}//section[@data-pane-label={xpath_text(REMOTE)}]//table[@aria-label={xpath_text('Folder ' + path)}]",
            what=f"the listing of {path}")


def menu_labels(ui, menu):
    return [ui.text(e) for e in ui.all("[role=menuitem]", root=menu)]


def test_bookmarks_saved_listed_and_used(ui, ctx):
    host = host_named(ui.wd, REMOTE)["id"]
    folder = ctx.scratch
    inner = os.path.join(ctx.scratch, "it's")
    ui.expect_toast()
    go_and_wait(ui, inner)
    ui.click(pane_button(ui, REMOTE, "Bookmark this folder"))
    ui.wait_toast(f"Bookmarked {inner}")
    star = pane_button(ui, REMOTE, "Remove bookmark")
    check(ui.attr(star, "aria-pressed") == "true", "the star is not pressed")
    # The palette's toggle acts on the pane that had the focus.
    go_and_wait(ui, folder)
    pane_button(ui, REMOTE, "Bookmark this folder")
    ui.click(row(ui, REMOTE, os.path.join(folder, "notes.txt")))
    ui.keys([CTRL, SHIFT, "p"])
    palette = ui.dialog("Command palette")
    ui.type(ui.wait(css="input", root=palette), "star favourite")
    first = ui.wait(css="[role=option][aria-selected=true]", root=palette)
    check(ui.text(first).startswith("Bookmark this folder (or remove the bookmark)"), f"first result {ui.text(first)!r}")
    ui.type(ui.wait(css="input", root=palette), ENTER)
    ui.wait_toast(f"Bookmarked {folder}")
    pane_button(ui, REMOTE, "Remove bookmark")
    check(bookmarks_now(ui) == [{"hostId": host, "path": inner, "label": "it's"},
                                {"hostId": host, "path": folder, "label": os.path.basename(folder)}], f"stored {bookmarks_now(ui)}")
    # Elsewhere, the menu lists both and takes the pane to the one chosen.
    go_and_wait(ui, "/")
    menu = open_bookmarks_menu(ui, REMOTE)
    check(menu_labels(ui, menu) == [inner, folder], f"menu {menu_labels(ui, menu)}")
    ui.shot("files-bookmarks-menu")
    ui.click(ui.button(folder, ".context-menu"))
    field = ui.wait(css=f"{pane(ui, REMOTE)} input.file-pane-path")
    wait_for(lambda: ui.prop(field, "value") == folder, 10, "the pane at the bookmarked folder")
    # At a bookmarked folder the menu offers to drop it.
    menu = open_bookmarks_menu(ui, REMOTE)
    check(menu_labels(ui, menu) == [inner, folder, "Remove bookmark for this folder"], f"menu {menu_labels(ui, menu)}")
    ui.click(ui.button("Remove bookmark for this folder", ".context-menu"))
    ui.wait_toast(f"Removed bookmark {folder}")
    pane_button(ui, REMOTE, "Bookmark this folder")
    check(bookmarks_now(ui) == [{"hostId": host, "path": inner, "label": "it's"}], f"stored {bookmarks_now(ui)}")
    # This computer's pane holds its own bookmarks: none of the host's.
    ui.click(ui.button("Open second pane"))
    ui.wait(css=f"{pane(ui, 'This computer')} table.file-list", timeout=20, what="this computer's listing")
    menu = open_bookmarks_menu(ui, "This computer")
    items = ui.all("[role=menuitem]", root=menu)
    check([ui.text(e) for e in items] == ["No bookmarks yet"], f"menu {[ui.text(e) for e in items]}")
    check(ui.prop(items[0], "disabled") is True, "the empty entry is not disabled")
    ui.shot("files-bookmarks-none-here")
    ui.keys([ESCAPE])


EDIT_FLOWS = [
    test_edit_a_remote_file_in_the_local_editor,
    test_bookmarks_saved_listed_and_used,
]
