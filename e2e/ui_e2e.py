#!/usr/bin/env python3
"""End-to-end flows of the interface in the real program.

A new user's first hour, driven like a user through WebKitWebDriver under
Xvfb and openbox: clicks, typing and keyboard shortcuts. The engine is only
asked directly to check what a flow left behind. A real sshd, started here
on a free loopback port with a host key made for the run, answers the host
editor's connection test.

Screenshots of the main screens go to the output folder.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (  # noqa: E402
    CTRL, ELEMENT, ENTER, ESCAPE, F2, F10, SHIFT, TAB, Failure, api, check, flow_suite_main, group_named, host_named,
    section, settings_now, test_add_host_with_a_password_credential, test_gate_sets_up_the_vault, value_of, wait_for,
)


# --- The flows, in the order a new user meets them -------------------------------------------
# The first two, the vault set up at the gate and the first host, are the harness's first steps.

def test_new_group_from_the_sidebar(ui, ctx):
    ui.click(ui.wait(css=".sidebar-head button[aria-label='New group']"))
    dialog = ui.dialog("New group")
    ui.click(ui.button("Create group", ".modal"))
    error = ui.wait(css=".modal .field-error")
    check(ui.text(error) == "A name is required.", ui.text(error))
    ui.type(ui.field("Name"), "Web servers")
    check(not any(ui.shown(e) for e in ui.all(".modal .field-error")), "the name error stays after a name is typed")
    names = [ui.attr(b, "aria-label") for b in ui.all(".modal .swatch")]
    check(names == ["No colour", "Red", "Amber", "Yellow", "Green", "Teal", "Blue", "Violet", "Pink", "Grey"],
          f"the colour choices are announced as {names}")
    ui.click(ui.wait(css=".modal .swatch[aria-label='Blue']", what="the blue swatch"))
    text = ui.text(dialog)
    check("Create the group first, then edit it to add accounts its hosts inherit." in text, "accounts hint missing")
    check("Defaults for hosts in this group" in text, "defaults section missing")
    ui.shot("group-new")
    ui.click(ui.button("Create group", ".modal"))
    ui.gone(".modal", what="the group dialog to close")
    row = ui.row("Web servers")
    check(ui.attr(row, "aria-expanded") == "true", "a new group shows folded")
    group = group_named(ui.wd, "Web servers")
    check(group["parentId"] is None and group["color"] is not None, f"group: {group}")


def test_wizard_refuses_a_bad_key_where_it_is_typed(ui, ctx):
    """A pasted key the engine cannot read keeps the wizard on the Authentication step, with the
    engine's own words, and leaves no credential behind."""
    before = value_of(api(ui.wd, {"cmd": "listCredentials"}), "credentials")
    ui.click(ui.wait(css=".search-row button[aria-label='Add host']"))
    ui.dialog("Add host")
    ui.type(ui.field("Address"), "192.0.2.10")
    ui.click(ui.button("Next", ".modal"))
    ui.click(ui.wait(xpath="//label[contains(@class,'radio-card')][.//span[normalize-space(.)='Create a new credential']]"))
    ui.click(ui.wait(xpath="//label[contains(@class,'radio-card')][.//span[normalize-space(.)='Private key']]"))
    ui.type(ui.field("Private key"), "-----BEGIN OPENSSH PRIVATE KEY-----\nbm90IGEga2V5\n-----END OPENSSH PRIVATE KEY-----")
    ui.click(ui.button("Next", ".modal"))
    error = ui.wait(xpath="//*[contains(@class,'modal')]//*[contains(@class,'field-error')][starts-with(normalize-space(.),"
                          "'The key could not be read')]", what="the engine's refusal of the key")
    current = ui.text(ui.wait(css=".modal .steps .step.current"))
    check(current == "2Authentication", f"the wizard moved on to {current!r}: {ui.text(error)!r}")
    ui.shot("host-add-bad-key")
    ui.click(ui.button("Cancel", ".modal-foot"))
    ui.gone(".modal", what="the wizard to close")
    after = value_of(api(ui.wd, {"cmd": "listCredentials"}), "credentials")
    check([c["id"] for c in after] == [c["id"] for c in before], f"credentials left behind: {after}")


def open_editor(ui, name):
    """Opens the host editor the keyboard way: select the row, then F2."""
    row = ui.row(name)
    ui.click(row)
    ui.keys([F2])
    return ui.dialog(f"Edit {name}")



def test_edit_host_and_add_an_account(ui, ctx):
    dialog = open_editor(ui, "web-01")
    names = [ui.text(s) for s in ui.all(".modal .steps .step")]
    check(names == ["Connection", "Authentication", "Organisation", "Options", "Test & trust", "Accounts", "Updates"], f"sections {names}")
    ui.replace(ui.field("Display name"), "web-01a")
    section(ui, "Organisation")
    ui.type(ui.field("Tags"), "prod,")
    chip = ui.wait(css=".modal .tags-input .chip")
    check(ui.text(chip) == "prod×", f"tag chip {ui.text(chip)!r}")
    section(ui, "Accounts")
    text = ui.text(dialog)
    check("Set under Connection and Authentication" in text and "No other accounts yet." in text, f"accounts: {text!r}")
    ui.click(ui.button("Add account", ".modal"))
    label = ui.field("Label")
    check(ui.focused()[0] == "INPUT", f"focus not in the account form: {ui.focused()}")
    ui.type(ui.field("Username"), "ops")
    ui.type(label, ENTER)
    ui.wait(xpath="//*[contains(@class,'field-error') and normalize-space(.)='Enter a label, for example admin.']")
    ui.type(label, "admin")
    ui.choose(ui.field("Role"), "Admin (sudo or root): its tabs are marked with a warning colour")
    ui.choose(ui.field("Credential"), "root@web-01 (password)")
    ui.shot("host-edit-accounts")
    ui.click(ui.button("Add account", ".inline-form"))
    ui.wait_toast("Added the account admin.")
    account_row = ui.wait(xpath="//*[contains(@class,'modal')]//tr[td[1][contains(normalize-space(.),'admin')]]")
    check("ops" in ui.text(account_row) and "root@web-01" in ui.text(account_row), ui.text(account_row))
    ui.click(ui.button("Save changes", ".modal"))
    ui.gone(".modal", what="the editor to close")
    ui.wait_toast("Saved web-01a.")
    host = host_named(ui.wd, "web-01a")
    check(host["tags"] == ["prod"] and host["port"] == ctx.sshd.port, f"host: {host}")
    accounts = value_of(api(ui.wd, {"cmd": "listAccounts", "owner": None}), "accounts")
    check([(a["label"], a["username"], a["role"], a["owner"]) for a in accounts] ==
          [("admin", "ops", "admin", {"kind": "host", "id": host["id"]})], f"accounts: {accounts}")
    check(accounts[0]["credentialId"] == host["overrides"]["credentialId"], f"account credential: {accounts}")
    chip = ui.wait(xpath="//*[@role='treeitem'][.//span[normalize-space(.)='web-01a']]//span[contains(@class,'chip')]")
    check(ui.text(chip) == "prod", ui.text(chip))

    # A spare account deleted through its confirmation: the editor beneath still closes with Escape.
    open_editor(ui, "web-01a")
    section(ui, "Accounts")
    ui.click(ui.button("Add account", ".modal"))
    ui.type(ui.field("Username"), "spare")
    ui.type(ui.field("Label"), "spare" + ENTER)
    ui.wait_toast("Added the account spare.")
    ui.click(ui.wait(css=".modal button[aria-label='Delete spare']"))
    ui.click(ui.button("Delete account", ".layer-choice"))
    ui.gone(".modal button[aria-label='Delete spare']", what="the spare account's row to go")
    ui.keys([ESCAPE])
    ui.gone(".modal", what="the editor to close with Escape")


def test_edit_group_from_its_menu(ui, ctx):
    row = ui.row("Web servers")
    ui.click(ui.wait(css="button.row-more", root=row))
    menu = ui.wait(css=".context-menu[role=menu]")
    check(ui.attr(menu, "aria-label") == "Actions for group Web servers", ui.attr(menu, "aria-label"))
    items = [ui.text(i) for i in ui.all("[role=menuitem]", menu)]
    check(items[:3] == ["New host here…", "New subgroup…", "Edit group…"], f"menu: {items}")
    ui.click(ui.button("Edit group…", ".context-menu"))
    dialog = ui.dialog("Edit group Web servers")
    ui.type(ui.field("Username", ".modal"), "deploy")
    text = ui.text(dialog)
    check("Accounts every host in this group" in text and "Changes here are saved straight away." in text, text)
    ui.shot("group-edit")
    ui.click(ui.button("Save group", ".modal"))
    ui.gone(".modal", what="the group dialog to close")
    group = group_named(ui.wd, "Web servers")
    check(group["defaults"]["username"] == "deploy", f"defaults: {group}")


def test_move_host_into_the_group(ui, ctx):
    host, group = ui.row("web-01a"), ui.row("Web servers")
    ui.drag(host, group)
    try:
        wait_for(lambda: host_named(ui.wd, "web-01a")["groupId"] is not None, 5, "the dragged host to move")
        ctx.moved_by = "drag"
        print("  the host moved by drag and drop", flush=True)
    except Failure:
        # WebKitGTK's automation does not start HTML drags from synthesized
        # pointer input, so the move goes through the editor's group field.
        ctx.moved_by = "editor"
        print("  drag and drop did not move the host; moving it with the editor's group field", flush=True)
        open_editor(ui, "web-01a")
        section(ui, "Organisation")
        ui.choose(ui.field("Group"), "Web servers")
        ui.click(ui.button("Save changes", ".modal"))
        ui.gone(".modal", what="the editor to close")
    group_id = group_named(ui.wd, "Web servers")["id"]
    wait_for(lambda: host_named(ui.wd, "web-01a")["groupId"] == group_id, 10, "the host inside the group")
    row = ui.row("web-01a")
    check(ui.attr(row, "aria-level") == "2", f"level {ui.attr(row, 'aria-level')}")
    count = ui.text(ui.wait(css=".row-count", root=ui.row("Web servers")))
    check(count == "1", f"group count {count!r}")
    ui.shot("main-tree")


def test_connection_test_asks_to_trust_the_host_key(ui, ctx):
    dialog = open_editor(ui, "web-01a")
    section(ui, "Test & trust")
    ui.click(ui.button("Test connection", ".modal"))
    prompt = ui.dialog("Unknown host key", timeout=20)
    text = ui.text(prompt)
    check("Connection test" in text, f"context line: {text!r}")
    check(f"This is the first connection to 127.0.0.1:{ctx.sshd.port}. Check that the fingerprint matches the server "
          "before trusting it." in text, text)
    fingerprint = ui.text(ui.wait(css=".fingerprint", root=prompt))
    check(fingerprint == ctx.sshd.fingerprint(), f"shown {fingerprint!r}, sshd has {ctx.sshd.fingerprint()!r}")
    check(ui.focused()[1] == "Trust and connect", f"focus: {ui.focused()}")
    ui.shot("prompt-host-key")
    # Refusing first: the test fails and nothing is trusted.
    ui.keys([ESCAPE])
    failed = ui.wait(xpath="//*[contains(@class,'modal')]//*[@role='alert'][starts-with(normalize-space(.),'Connection failed.')]",
                     timeout=20)
    check(ui.text(failed) != "Connection failed.", "no reason given")
    check(value_of(api(ui.wd, {"cmd": "listKnownHosts"}), "knownHosts") == [], "a refused key was stored")
    check(ui.all(".modal-backdrop.layer-dialog") and ui.shown(dialog), "the editor closed with the prompt")
    ui.click(ui.button("Test connection", ".modal"))
    prompt = ui.dialog("Unknown host key", timeout=20)
    ui.click(ui.button("Trust and connect", "[role=dialog]"))
    ok = ui.wait(xpath="//*[contains(@class,'alert') and contains(@class,'success')]", timeout=30,
                 what="Connection succeeded")
    text = ui.text(ok)
    check("Connection succeeded" in text and fingerprint in text and "ssh-ed25519" in text, text)
    known = value_of(api(ui.wd, {"cmd": "listKnownHosts"}), "knownHosts")
    check([k["fingerprint"] for k in known] == [fingerprint], f"known hosts: {known}")
    ui.shot("host-edit-tested")
    ui.click(ui.button("Cancel", ".modal"))
    ui.gone(".modal")


def test_lock_and_unlock(ui, ctx):
    ui.click(ui.row("web-01a"))
    ui.keys([CTRL, "l"])
    card = ui.wait(css="main.gate form.gate-card", what="the unlock card")
    check("Locked" in ui.text(card) and "Enter your app password to unlock your hosts and sessions." in ui.text(card),
          ui.text(card))
    wait_for(lambda: value_of(api(ui.wd, {"cmd": "vaultStatus"}), "vaultStatus")["state"] == "locked", 10,
             "the engine to lock")
    check(not ui.all(".main-view") and not ui.all(".tree"), "the inventory still shows while locked")
    unlock = ui.button("Unlock")
    check(ui.prop(unlock, "disabled") is True, "Unlock is enabled without a password")
    field = ui.field("App password", ".gate-card")
    check(ui.focused()[0] == "INPUT", f"focus: {ui.focused()}")
    ui.shot("locked")
    ui.type(field, "not the password" + ENTER)
    alert = ui.wait(css=".gate-card .alert[role=alert]")
    check(ui.text(alert) == "That password is not correct.", ui.text(alert))
    check(ui.prop(field, "value") == "", "the wrong password stays in the field")
    ui.shot("locked-wrong-password")
    ui.type(field, ctx.password + ENTER)
    ui.wait(css=".main-view", what="the main view after unlock")
    ui.row("web-01a")
    # The sidebar's button locks too, and the card comes back at once.
    ui.click(ui.wait(css=".sidebar-head button[aria-label='Lock now']"))
    ui.wait(css="main.gate form.gate-card")
    ui.type(ui.field("App password", ".gate-card"), ctx.password + ENTER)
    ui.wait(css=".main-view")
    ui.row("web-01a")


def test_palette_finds_actions_hosts_and_settings(ui, ctx):
    ui.click(ui.row("web-01a"))
    ui.keys([CTRL, SHIFT, "p"])
    palette = ui.dialog("Command palette")
    field = ui.wait(css="input", root=palette)
    check(ui.attr(field, "placeholder") == "Type a command, host, tab or setting…", ui.attr(field, "placeholder"))
    ui.type(field, "new grp")
    first = ui.wait(css="[role=option][aria-selected=true]", root=palette)
    check(ui.text(first).startswith("New group…"), f"first result {ui.text(first)!r}")
    ui.shot("palette")
    ui.type(field, ENTER)
    ui.dialog("New group")
    ui.keys([ESCAPE])
    ui.gone(".modal")
    # Hosts only with "@".
    ui.keys([CTRL, SHIFT, "p"])
    palette = ui.dialog("Command palette")
    field = ui.wait(css="input", root=palette)
    ui.type(field, "@edit web")
    chip = ui.text(ui.wait(css=".palette-chip, .chip", root=palette))
    check(chip == "Hosts", f"prefix chip {chip!r}")
    first = ui.wait(css="[role=option][aria-selected=true]", root=palette)
    check(ui.text(first).startswith("Edit web-01a…"), f"first result {ui.text(first)!r}")
    ui.type(field, ENTER)
    ui.dialog("Edit web-01a")
    ui.keys([ESCAPE])
    ui.gone(".modal")
    # A settings page by name, and the shortcut list from the footer.
    ui.keys([CTRL, SHIFT, "p"])
    palette = ui.dialog("Command palette")
    ui.type(ui.wait(css="input", root=palette), ":known")
    ui.type(ui.wait(css="input", root=palette), ENTER)
    ui.wait(xpath="//*[contains(@class,'settings-page')]//h3[normalize-space(.)='Known hosts']")
    ui.keys([ESCAPE])
    ui.gone(".modal")
    ui.keys([CTRL, SHIFT, "p"])
    ui.click(ui.button("Keyboard shortcuts", ".modal"))
    shortcuts = ui.dialog("Keyboard shortcuts")
    check("Lock now (outside a terminal)" in ui.text(shortcuts), "shortcut list")
    ui.click(ui.button("Close", ".modal-foot"))
    ui.gone(".modal")
    recent = ui.js("return JSON.parse(localStorage.getItem('qor.paletteRecent'));")
    check(recent[:2] == ["settings:knownHosts", f"host.edit:{ctx.host_id}"], f"recent: {recent}")


def wait_saved(ui, changed, before):
    """Waits until the engine holds `changed`, then checks that nothing else moved."""
    wait_for(lambda: all(settings_now(ui)[k] == v for k, v in changed.items()), 10, f"{changed} to be saved")
    after = settings_now(ui)
    check({k: v for k, v in after.items() if k not in changed} == {k: v for k, v in before.items() if k not in changed},
          f"other settings changed: {before} → {after}")


def test_settings_pages(ui, ctx):
    ui.click(ui.wait(css=".sidebar-head button[aria-label='Settings']"))
    dialog = ui.dialog("Settings")
    tabs = [ui.text(t) for t in ui.all(".settings-page [role=tab]")]
    check(tabs == ["Behaviour", "Profiles", "Highlighting", "Clips"], f"terminal tabs {tabs}")
    before = settings_now(ui)
    copy = ui.wait(xpath="//label[contains(@class,'check')][contains(normalize-space(.),'Copy on select')]//input")
    ui.click(copy)
    wait_saved(ui, {"copyOnSelect": not before["copyOnSelect"]}, before)
    before = settings_now(ui)
    keepalive = ui.field("Keepalive interval (seconds)", ".settings-page")
    ui.replace(keepalive, "5000")
    ui.keys([TAB])
    ui.wait_toast("Keepalive interval (seconds) must be between 0 and 3600.")
    wait_for(lambda: ui.prop(keepalive, "value") == str(before["keepaliveSeconds"]), 5, "the stored value to come back")
    ui.replace(keepalive, "44.6")
    ui.keys([ENTER])
    wait_saved(ui, {"keepaliveSeconds": 45}, before)
    ui.shot("settings-terminal")
    # Credentials and keys: the credential the wizard made, used by the host and the account.
    ui.click(ui.wait(xpath="//nav[contains(@class,'settings-nav')]//button[normalize-space(.)='Credentials and keys']"))
    row = ui.wait(xpath="//*[contains(@class,'settings-page')]//tr[td[1][normalize-space(.)='root@web-01']]")
    check("Password" in ui.text(row) or "password" in ui.text(row), ui.text(row))
    ui.shot("settings-credentials")
    ui.click(ui.wait(xpath="//nav[contains(@class,'settings-nav')]//button[normalize-space(.)='Security']"))
    before = settings_now(ui)
    ui.choose(ui.field("Auto-lock after inactivity", ".settings-page"), "60 minutes")
    keep = ui.wait(xpath="//label[contains(@class,'check')][contains(normalize-space(.),'Keep sessions connected while locked')]//input")
    ui.click(keep)
    wait_saved(ui, {"autoLockMinutes": 60, "keepSessionsOnLock": not before["keepSessionsOnLock"]}, before)
    check("On. The vault key is protected by your app password." in ui.text(dialog), "app password status")
    ui.shot("settings-security")
    ui.keys([ESCAPE])
    ui.gone(".modal")


def test_sidebar_search_and_quick_connect(ui, ctx):
    ui.keys([CTRL, "k"])
    search = ui.wait(css=".search-field input")
    check(ui.js("return document.activeElement === arguments[0];", {ELEMENT: search}), "Ctrl+K did not focus the search")
    check(ui.all(".search-hint"), "the shortcut hint is missing while the field is empty")
    # The placeholder fits beside the hint.
    room = ui.js("const i = arguments[0]; const s = getComputedStyle(i); const t = document.createElement('span');"
                 "t.style.font = s.font; t.style.whiteSpace = 'pre'; t.style.position = 'absolute'; t.textContent = i.placeholder;"
                 "document.body.appendChild(t); const w = t.getBoundingClientRect().width; t.remove();"
                 "return [w, i.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight)];", {ELEMENT: search})
    check(room[0] <= room[1], f"the placeholder is cut short: {room[0]:.1f} px of text in {room[1]:.1f} px")
    ui.type(search, "prod")
    check(not any(ui.shown(h) for h in ui.all(".search-hint")), "the hint stays over typed text")
    wait_for(lambda: [ui.text(r) for r in ui.all("[role=treeitem] .row-name")] == ["Web servers", "web-01a"], 5,
             "the search to keep the tagged host and its group")
    ui.replace(search, "nothing-like-this")
    ui.wait(xpath="//*[contains(@class,'tree-empty')][normalize-space(.)='No hosts match.']")
    ui.replace(search, f"root@127.0.0.1:{ctx.sshd.port}")
    quick = ui.wait(css=".quick-connect")
    check(ui.text(quick) == f"Quick connect to root@127.0.0.1:{ctx.sshd.port}", ui.text(quick))
    ui.shot("sidebar-quick-connect")
    ui.keys([ESCAPE])
    wait_for(lambda: ui.prop(search, "value") == "", 5, "Escape to empty the search")
    check(not ui.all(".quick-connect"), "the quick connect row stays")


def test_note_with_markdown(ui, ctx):
    row = ui.row("web-01a")
    ui.click(row)
    ui.keys([SHIFT, F10])
    menu = ui.wait(css=".context-menu[role=menu]")
    check(ui.attr(menu, "aria-label") == "Actions for web-01a", ui.attr(menu, "aria-label"))
    items = [ui.text(i) for i in ui.all("[role=menuitem]", menu)]
    # The host menu's entries stand in one order, whichever of them this build offers.
    order = ["Connect", "Connect as…", "Open SFTP", "Open SFTP in new window", "Port forwards…", "Metrics…", "Activity…", "Notes…None yet",
             "Session logging…", "Edit…", "Duplicate", "Delete…"]
    check(items[:2] == ["Connect", "Connect as…"] and "Notes…None yet" in items
          and [i for i in items if i in order] == [o for o in order if o in items], f"menu: {items}")
    check(ui.focused() == ["BUTTON", "Connect"], f"the menu's first item has no focus: {ui.focused()}")
    # Two logins: the host's own and its admin account.
    ui.click(ui.button("Connect as…", ".context-menu"))
    menu = ui.wait(css=".context-menu[role=menu][aria-label='Connect to web-01a as']")
    logins = [(ui.text(i), ui.attr(i, "title")) for i in ui.all("[role=menuitem]", menu)]
    check(logins == [("Default · root (admin)The host's own login", "The host's own login"), ("admin · ops (admin)", None)]
          or logins == [("Default · root (admin)The host's own login", "The host's own login"), ("admin · ops (admin)", "")],
          f"logins: {logins}")
    ui.keys([ESCAPE])
    ui.gone(".context-menu")
    ui.click(ui.row("web-01a"))
    ui.keys([SHIFT, F10])
    notes_item = ui.button("Notes…", ".context-menu")
    check(ui.attr(notes_item, "title") == "None yet", f"hint {ui.attr(notes_item, 'title')!r}")
    ui.click(ui.button("Notes…", ".context-menu"))
    dialog = ui.dialog("Notes · web-01a")
    check("No note for this host yet." in ui.text(dialog), ui.text(dialog))
    ui.click(ui.button("Add note for web-01a", ".modal"))
    area = ui.wait(css="textarea", root=dialog)
    note = ("# Runbook\n\nRestart with **systemctl restart nginx**, then check `journalctl -u nginx`.\n\n"
            "- [x] backups verified\n- [ ] TLS renewal\n\nDocs: https://example.com/runbook and [share](file:///srv/share)")
    ui.type(area, note)
    size = ui.text(ui.wait(css=".note-size, .fine", root=dialog))
    check("of 64 KiB" in size, f"size line {size!r}")
    ui.keys([CTRL, "s"])
    rendered = ui.wait(css=".markdown", root=dialog)
    stored = host_named(ui.wd, "web-01a")["notes"]
    check(stored == note, f"stored note {stored!r}")
    html = ui.js("return arguments[0].innerHTML;", {ELEMENT: rendered})
    check("<h3>Runbook</h3>" in html and "<strong>systemctl restart nginx</strong>" in html and
          "<code>journalctl -u nginx</code>" in html, f"rendered: {html}")
    check("☑" in ui.text(rendered) and "☐" in ui.text(rendered), ui.text(rendered))
    plain = ui.wait(xpath=".//*[normalize-space(.)='share' and not(self::a)]", root=rendered)
    check(ui.attr(plain, "title") == "Only http and https links can be opened (file:///srv/share)", ui.attr(plain, "title"))
    ui.shot("notes")
    link = ui.wait(xpath=".//a[normalize-space(.)='https://example.com/runbook']", root=rendered)
    ui.click(link)
    confirm = ui.dialog("Open link?")
    check("Open this link from the note in your browser?" in ui.text(confirm), ui.text(confirm))
    ui.click(ui.button("Open link", "[role=dialog]"))
    wait_for(lambda: "browser https://example.com/runbook" in ctx.opened(), 10, "the browser to be asked")
    ui.click(ui.button("Close", ".modal-foot"))
    ui.gone(".modal")
    mark = ui.wait(css=".notes-mark", root=ui.row("web-01a"))
    check(ui.attr(mark, "title") == "Note: Runbook", ui.attr(mark, "title"))
    # The right button opens the same menu, now without the hint. Last in the
    # run: after a right click the driver types with Shift inverted.
    ui.context_click(ui.row("web-01a"))
    ui.wait(css=".context-menu[role=menu][aria-label='Actions for web-01a']")
    item = ui.button("Notes…", ".context-menu")
    check(ui.text(item) == "Notes…", f"a host with a note still hints: {ui.text(item)!r}")
    ui.keys([ESCAPE])
    ui.gone(".context-menu")


def test_host_row_note_mark_opens_the_note(ui, ctx):
    """With the pointer on a host row, its Connect button sits beside the note mark and the tags,
    not over them: a click on the mark opens the note and connects nothing."""
    row = ui.row("web-01a")
    mark = ui.wait(css=".notes-mark", root=row)
    ui.pointer([{"type": "pointerMove", "origin": {ELEMENT: mark}, "x": 0, "y": 0}])
    connect = ui.wait(css=".row-connect", root=row, what="the Connect button on hover")
    boxes = ui.js("const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };"
                  "return [box(arguments[0]), ...Array.from(arguments[1].querySelectorAll('.chip, .notes-mark')).map(box)];",
                  {ELEMENT: connect}, {ELEMENT: row})
    button, others = boxes[0], boxes[1:]
    check(len(others) >= 2, f"the row has no tag and mark to cover: {boxes}")
    for other in others:
        check(button[0] >= other[2] or button[2] <= other[0] or button[1] >= other[3] or button[3] <= other[1],
              f"Connect {button} covers {other}")
    hit = ui.js("const r = arguments[0].getBoundingClientRect();"
                "const e = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);"
                "return arguments[0].contains(e);", {ELEMENT: mark})
    check(hit, "the note mark is not what a click on it reaches")
    ui.shot("tree-row-hover")
    sessions = value_of(api(ui.wd, {"cmd": "listSessions"}), "sessions")
    ui.click(mark)
    ui.dialog("Notes · web-01a")
    check(value_of(api(ui.wd, {"cmd": "listSessions"}), "sessions") == sessions, "the click on the note mark connected")
    ui.click(ui.button("Close", ".modal-foot"))
    ui.gone(".modal")


ROW_BOXES = """
const box = (e) => { const r = e.getBoundingClientRect(); return {left: r.left, right: r.right, width: r.width}; };
const row = arguments[0], name = row.querySelector('.row-name');
let scroller = row.parentElement;
while (scroller && !['auto', 'scroll'].includes(getComputedStyle(scroller).overflowX)) scroller = scroller.parentElement;
return {row: box(row), name: box(name), ellipsis: getComputedStyle(name).textOverflow,
        marks: box(row.querySelector('.row-marks')), connect: box(row.querySelector('.row-connect')),
        count: row.querySelectorAll('.row-marks .chip, .row-marks .row-mark').length,
        overflow: scroller ? scroller.scrollWidth - scroller.clientWidth : null};
"""


def test_a_host_row_with_many_marks_keeps_its_name(ui, ctx):
    """A host with long tags, a note and service links still shows the first letters of its
    name, cut with an ellipsis; the marks give way, clipped after the Connect button the pointer
    brings up, and the tree gets no sideways scrolling."""
    name = "database-primary-eu-west-1"
    tags = ["production-critical", "postgresql-primary", "backups-nightly", "pci"]
    links = [{"label": "Grafana", "url": "https://grafana.example/d/db"},
             {"label": "Runbook", "url": "https://wiki.example/db"}]
    r = api(ui.wd, {"cmd": "createHost", "input": {
        "groupId": None, "name": name, "address": "db.example.invalid", "port": 22,
        "overrides": {"username": None, "credentialId": None, "jumpHostId": None, "profileId": None},
        "tags": tags, "monitoring": False, "serviceLinks": links, "notes": "Failover drill every first Monday"}})
    check(r["ok"], f"createHost: {r}")
    row = ui.row(name)
    ui.js("arguments[0].scrollIntoView({block: 'center'});", {ELEMENT: row})
    ui.pointer([{"type": "pointerMove", "origin": {ELEMENT: ui.wait(css=".row-name", root=row)}, "x": 0, "y": 0}])
    ui.wait(css=".row-connect", root=row, what="the Connect button on hover")
    found = ui.js(ROW_BOXES, {ELEMENT: row})
    check(found["count"] >= 5, f"the row lacks its marks: {found}")
    # Room for a few letters at the least (4em of the tree's 13 px text), cut where it does not fit.
    check(found["name"]["width"] >= 50, f"the name is squeezed to {found['name']['width']} px: {found}")
    check(found["ellipsis"] == "ellipsis", f"the name is not ellipsized: {found}")
    check(found["connect"]["left"] >= found["name"]["right"] and found["marks"]["left"] >= found["connect"]["right"]
          and found["marks"]["right"] <= found["row"]["right"], f"the marks run over the name or the Connect button: {found}")
    check(found["overflow"] is not None and found["overflow"] <= 0, f"the tree scrolls sideways: {found}")
    ui.shot("tree-row-many-marks")
    check(api(ui.wd, {"cmd": "deleteHost", "id": value_of(r, "host")["id"]})["ok"], "deleteHost")
    wait_for(lambda: name not in ui.js("return Array.from(document.querySelectorAll('.row-name')).map((e) => e.textContent);"),
             10, "the host's row to go")


def test_folder_sync_opens_from_the_new_tab_menu(ui, ctx):
    ui.click(ui.wait(css=".tab-strip button[aria-label='New tab…']", what="the New tab button"))
    ui.wait(css=".context-menu[aria-label='New tab']", what="the New tab menu")
    labels = ui.js("return Array.from(document.querySelectorAll('.context-menu [role=menuitem]')).map((e) => e.textContent);")
    check(any(label.startswith("Folder sync") for label in labels), f"no Folder sync entry: {labels}")
    ui.click(ui.button("Folder sync", ".context-menu"))
    tab = ui.wait(css=".sync-tab", what="the Folder sync tab")
    # With no pairs yet the tab opens on how folder sync keeps files safe.
    check("How folder sync protects your files" in ui.text(tab), ui.text(tab))
    ui.shot("new-tab-folder-sync")
    ui.click(ui.wait(css=".tab-strip button[aria-label='Close Folder sync']", what="the tab's close button"))
    ui.gone(".sync-tab", what="the Folder sync tab to close")


FIT_CHECK = """
const page = document.querySelector('.settings-page');
const out = {pageOverflow: page.scrollWidth - page.clientWidth, cut: [], outside: [], wrapped: []};
const pr = page.getBoundingClientRect();
for (const cell of page.querySelectorAll('.data-table th, .data-table td')) {
  const text = cell.textContent.trim();
  // Cut text is allowed only where the whole of it is the cell's tooltip.
  if (cell.scrollWidth > cell.clientWidth + 1 && cell.title !== text && !(cell.title && text.includes('…')))
    out.cut.push(text);
  for (const b of cell.querySelectorAll('button')) {
    const r = b.getBoundingClientRect();
    if (r.right > pr.right + 1 || r.left < pr.left - 1) out.outside.push(b.textContent);
  }
}
for (const row of page.querySelectorAll('.data-table tbody tr')) {
  const h = row.getBoundingClientRect().height;
  if (h > 44) out.wrapped.push([row.textContent.slice(0, 60), h]);
}
for (const name of page.querySelectorAll('.appearance-name')) {
  if (name.scrollWidth > name.clientWidth + 1) out.cut.push(name.textContent);
}
return out;
"""


def check_page_fits(ui, what):
    found = ui.js(FIT_CHECK)
    check(found["pageOverflow"] <= 1, f"{what}: a horizontal scrollbar ({found['pageOverflow']} px too wide)")
    check(not found["cut"], f"{what}: cut without its whole text: {found['cut']}")
    check(not found["outside"], f"{what}: buttons off the page: {found['outside']}")
    check(not found["wrapped"], f"{what}: rows broken across lines: {found['wrapped']}")


def write_known_hosts(ctx):
    """A known_hosts file in the program's home: one long entry of a new key type, and three
    lines the import leaves out, each with its reason."""
    home = os.path.join(ctx.work, "home")
    keys = os.path.join(ctx.work, "import-keys")
    os.makedirs(keys, exist_ok=True)
    key = os.path.join(keys, "ecdsa")
    if not os.path.exists(key):
        subprocess.run(["ssh-keygen", "-q", "-t", "ecdsa", "-b", "521", "-N", "", "-f", key], check=True)
    with open(key + ".pub") as f:
        kind, blob = f.read().split()[:2]
    os.makedirs(os.path.join(home, ".ssh"), mode=0o700, exist_ok=True)
    with open(os.path.join(home, ".ssh", "known_hosts"), "w") as f:
        f.write(f"[build-artifacts-cache.internal.example.org]:2222 {kind} {blob}\n"
                f"*.example.net {kind} {blob}\n"
                "not-a-key-line\n"
                f"@cert-authority *.example.com {kind} {blob}\n")
    return kind


def test_settings_tables_fit_their_dialog(ui, ctx):
    """Credentials, Known hosts and Highlighting at the window's default size: every column fits,
    nothing scrolls sideways, a cut value keeps its whole text on hover and on copy; the
    known_hosts import lists what it left out, one entry a line."""
    keys = os.path.join(ctx.work, "import-keys")
    os.makedirs(keys, exist_ok=True)
    key = os.path.join(keys, "ed25519")
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", key], check=True)
    with open(key) as f:
        made = api(ui.wd, {"cmd": "createCredential", "input": {
            "label": "Deploy key for the production database cluster in Frankfurt",
            "secret": {"kind": "privateKey", "keyText": f.read(), "passphrase": None, "certificate": None}}})
    check(made["ok"], f"createCredential: {made}")
    kind = write_known_hosts(ctx)

    ui.click(ui.wait(css=".sidebar-head button[aria-label='Settings']"))
    ui.dialog("Settings")
    ui.click(ui.wait(xpath="//nav[contains(@class,'settings-nav')]//button[normalize-space(.)='Credentials and keys']"))
    ui.wait(xpath="//*[contains(@class,'settings-page')]//td[starts-with(normalize-space(.),'Deploy key for the production')]")
    check_page_fits(ui, "Credentials")
    ui.shot("settings-credentials-fit")

    ui.click(ui.wait(xpath="//*[contains(@class,'settings-page')]//*[@role='tab'][normalize-space(.)='Known hosts']"))
    ui.click(ui.button("Import ~/.ssh/known_hosts", ".settings-page"))
    report = ui.wait(css=".settings-page .import-report", what="the import report")
    skipped = [ui.text(li) for li in ui.all(".import-skipped li", report)]
    check(len(skipped) == 3 and "Skipped or left out (3):" in ui.text(report), f"report: {ui.text(report)!r}")
    check(any("wildcard" in line for line in skipped) and any("malformed" in line for line in skipped), f"skipped: {skipped}")
    cell = ui.wait(xpath=f"//*[contains(@class,'settings-page')]//tr[td[2][normalize-space(.)='{kind}']]/td[3]",
                   what="the imported key's fingerprint")
    full = [k for k in value_of(api(ui.wd, {"cmd": "listKnownHosts"}), "knownHosts") if k["keyType"] == kind]
    check(len(full) == 1 and ui.attr(cell, "title") == full[0]["fingerprint"], f"tooltip {ui.attr(cell, 'title')!r}: {full}")
    check(ui.text(cell) != full[0]["fingerprint"] and "…" in ui.text(cell), f"shown {ui.text(cell)!r}")
    copied = ui.js("const cell = arguments[0]; const range = document.createRange(); range.selectNodeContents(cell);"
                   "const sel = getSelection(); sel.removeAllRanges(); sel.addRange(range);"
                   "const data = new DataTransfer();"
                   "cell.dispatchEvent(new ClipboardEvent('copy', {clipboardData: data, bubbles: true, cancelable: true}));"
                   "sel.removeAllRanges(); return data.getData('text/plain');", {ELEMENT: cell})
    check(copied == full[0]["fingerprint"], f"copying the cut fingerprint gives {copied!r}")
    check_page_fits(ui, "Known hosts")
    ui.shot("settings-known-hosts-fit")

    ui.click(ui.wait(xpath="//nav[contains(@class,'settings-nav')]//button[normalize-space(.)='Terminal']"))
    ui.click(ui.wait(xpath="//*[contains(@class,'settings-page')]//*[@role='tab'][normalize-space(.)='Highlighting']"))
    ui.wait(css=".settings-page .appearance-name")
    check_page_fits(ui, "Highlighting")
    ui.shot("settings-highlighting-fit")

    # The dialog grows with the window.
    dialog_width = lambda: ui.js("return document.querySelector('.modal.settings-modal').getBoundingClientRect().width;")  # noqa: E731
    rect = ui.wd.s("GET", "/window/rect")
    before = dialog_width()
    ui.wd.s("POST", "/window/rect", {"width": rect["width"] - 240, "height": rect["height"]})
    try:
        wait_for(lambda: dialog_width() < before - 100, 10, f"the dialog to narrow from {before} px with the window")
    finally:
        ui.wd.s("POST", "/window/rect", {"width": rect["width"], "height": rect["height"]})
    wait_for(lambda: abs(dialog_width() - before) <= 1, 10, "the dialog to grow back with the window")
    ui.keys([ESCAPE])
    ui.gone(".modal")
    check(api(ui.wd, {"cmd": "deleteCredential", "id": made["value"]["value"]["id"]})["ok"], "the test credential stays")


def test_linux_texts_say_what_they_mean(ui, ctx):
    """The graphics help says in words what each mode does; a variable's name only follows, in
    brackets."""
    ui.click(ui.wait(css=".sidebar-head button[aria-label='Settings']"))
    ui.dialog("Settings")
    element = ui.wait(css=".settings-page .graphics-hint", what="the graphics help")
    ui.js("arguments[0].scrollIntoView({block: 'center'});", {ELEMENT: element})
    hint = ui.text(element)
    bare = ui.js("return arguments[0].replace(/\\([^)]*\\)/g, '').match(/[A-Z][A-Z0-9]*_[A-Z0-9_]+/g) || [];", hint)
    check(not bare, f"variable names as words of the help: {bare} in {hint!r}")
    for name in ["WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE", "QOR_GRAPHICS", "display.json"]:
        check(name in hint, f"{name} is not named: {hint!r}")
    ui.shot("settings-graphics-help")
    ui.keys([ESCAPE])
    ui.gone(".modal")


def test_a_terminal_tab_menu_offers_the_host_entries(ui, ctx):
    """A terminal to a saved host: its tab menu offers the host's metrics, forwards, activity and
    session log in that order, and Host metrics… opens the host's metrics."""
    ui.click(ui.row("web-01a"))
    ui.keys([ENTER])
    ui.wait(css=".term-pane[data-terminal] .xterm-screen", timeout=60, what="the terminal")
    wait_for(lambda: any(s["state"] == {"state": "connected"} for s in value_of(api(ui.wd, {"cmd": "listSessions"}), "sessions")),
             60, "the session to connect")
    tab = ui.wait(css=".tab-strip [role=tab][aria-selected=true]")
    ui.context_click(tab)
    menu = ui.wait(xpath="//*[contains(@class,'context-menu') and @aria-label='Tab menu for web-01a']", what="the tab menu")
    items = [ui.text(i) for i in ui.all("[role=menuitem]", menu)]
    host_entries = ["Host metrics…", "Port forwards…", "Host activity…", "Start session log"]
    check([i for i in items if i in host_entries] == host_entries, f"tab menu: {items}")
    sftp = next((n for n, i in enumerate(items) if i.startswith("Open SFTP side panel")), None)
    check(sftp is not None and items[sftp + 1].startswith("Show notes") and "Ctrl+Shift+N" in items[sftp + 1], f"tab menu: {items}")
    ui.shot("tab-menu-saved-host")
    ui.click(ui.button("Host metrics…", ".context-menu"))
    ui.dialog("web-01a metrics")
    ui.keys([ESCAPE])
    ui.gone(".modal", what="the metrics window to close")
    # Show notes opens the host's notes beside the terminal; Ctrl+Shift+N hides them again.
    ui.context_click(ui.wait(css=".tab-strip [role=tab][aria-selected=true]"))
    ui.click(ui.button("Show notes", ".context-menu"))
    panel = ui.wait(css="aside.notes-side", what="the notes panel")
    head = ui.text(ui.wait(css=".notes-side-head strong", root=panel))
    check(head == "Notes · web-01a", f"notes panel head {head!r}")
    check("Runbook" in ui.text(panel), ui.text(panel))
    ui.shot("notes-panel")
    ui.keys([CTRL, SHIFT, "n"])
    ui.gone("aside.notes-side", what="the notes panel to close")
    # Notes… on the host's menu, while its terminal is the active tab, opens the same panel, not the dialog.
    ui.host_menu("web-01a", "Notes…")
    panel = ui.wait(css="aside.notes-side", what="the notes panel from Notes…")
    check(ui.text(ui.wait(css=".notes-side-head strong", root=panel)) == "Notes · web-01a", ui.text(panel))
    check(not ui.all(".modal"), "Notes… opened a dialog beside the panel")
    ui.shot("notes-panel-from-menu")
    ui.keys([CTRL, SHIFT, "n"])
    ui.gone("aside.notes-side", what="the notes panel to close")
    # The palette shows and hides the terminal's SFTP side panel.
    for label, shown in [("Open SFTP side panel", True), ("Close SFTP side panel", False)]:
        ui.click(ui.row("web-01a"))
        ui.keys([CTRL, SHIFT, "p"])
        palette = ui.dialog("Command palette")
        ui.type(ui.wait(css="input", root=palette), "sftp side panel")
        first = ui.wait(css="[role=option][aria-selected=true]", root=palette)
        check(ui.text(first).startswith(label) and "Ctrl+Shift+E" in ui.text(first), f"first result {ui.text(first)!r}")
        if shown:
            ui.shot("palette-sftp-side-panel")
        ui.keys([ENTER])
        if shown:
            ui.wait(css=".sftp-side:not([hidden])", what="the SFTP side panel")
        else:
            ui.gone(".sftp-side:not([hidden])", what="the SFTP side panel to hide")
    ui.context_click(ui.wait(css=".tab-strip [role=tab][aria-selected=true]"))
    ui.click(ui.button("Close", ".context-menu"))
    ui.gone(".term-pane[data-terminal]", what="the terminal tab to close")


def test_open_sftp_in_new_window(ui, ctx):
    """The host menu's Open SFTP in new window opens the host's files tab in a window of its own,
    and no files tab stays in the main window."""
    def windows():
        r = ui.wd.page("return await bridge.invoke('window_list');")
        check(r["ok"], f"window_list: {r}")
        return r["value"]
    before = len(windows())
    ui.host_menu("web-01a", "Open SFTP in new window")
    # The new window is titled by its one tab.
    wait_for(lambda: len(windows()) == before + 1 and any(w["label"] != "main" and w["title"] == "Files: web-01a — Qorvane"
                                                           for w in windows()), 30, "the files window", shows=windows)
    wait_for(lambda: not ui.all(".tab-strip [role=tab]"), 10, "no tab left here",
             shows=lambda: [ui.text(t) for t in ui.all(".tab-strip [role=tab]")])


FLOWS = [
    test_gate_sets_up_the_vault,
    test_new_group_from_the_sidebar,
    test_add_host_with_a_password_credential,
    test_wizard_refuses_a_bad_key_where_it_is_typed,
    test_edit_host_and_add_an_account,
    test_edit_group_from_its_menu,
    test_move_host_into_the_group,
    test_connection_test_asks_to_trust_the_host_key,
    test_lock_and_unlock,
    test_palette_finds_actions_hosts_and_settings,
    test_settings_pages,
    test_sidebar_search_and_quick_connect,
    test_note_with_markdown,
    test_host_row_note_mark_opens_the_note,
    test_a_host_row_with_many_marks_keeps_its_name,
    test_folder_sync_opens_from_the_new_tab_menu,
    test_settings_tables_fit_their_dialog,
    test_linux_texts_say_what_they_mean,
    test_a_terminal_tab_menu_offers_the_host_entries,
    test_open_sftp_in_new_window,
]


if __name__ == "__main__":
    sys.exit(flow_suite_main(FLOWS, __doc__))
