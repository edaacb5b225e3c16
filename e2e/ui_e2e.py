#!/usr/bin/env python3
"""End-to-end flows of the interface in the real program.

A new user's first hour, driven like a user through WebKitWebDriver under
Xvfb and openbox: clicks, typing and keyboard shortcuts. The engine is only
asked directly to check what a flow left behind. A real sshd, started here
on a free loopback port with a host key made for the run, answers the host
editor's connection test.

Screenshots of the main screens go to the output folder.
"""

import argparse
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_e2e import (  # noqa: E402
    DISPLAY_TOOLS, Failure, Processes, SshServer, WebDriver, WebDriverError, any_failed, api, check, failure_detail,
    free_port, missing_tools, product_context, record_failure, report, run_test, start_display, wait_for,
)

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
CTRL, SHIFT, ENTER, ESCAPE, F2, BACKSPACE, TAB, END = "\ue009", "\ue008", "\ue007", "\ue00c", "\ue032", "\ue003", "\ue004", "\ue010"
F10 = "\ue03a"
SSH_PASSWORD = "sesame-for-root"


def xpath_text(text):
    """An XPath string literal for any text."""
    if "'" not in text:
        return f"'{text}'"
    return "concat(" + ", \"'\", ".join(f"'{part}'" for part in text.split("'")) + ")"


class Ui:
    """What a user does in the window, through the driver."""

    def __init__(self, wd, out_dir):
        self.wd = wd
        self.out_dir = out_dir
        self.shots = []

    # --- finding -------------------------------------------------------------------------

    def _find(self, using, value, root=None):
        path = f"/element/{root}/elements" if root else "/elements"
        for attempt in range(5):
            try:
                found = self.wd.s("POST", path, {"using": using, "value": value})
                return [f[ELEMENT] for f in found]
            except WebDriverError as error:
                # React replaced a node while the driver was collecting them.
                if error.error != "stale element reference" or attempt == 4 or root:
                    raise
                time.sleep(0.05)
        return []

    def all(self, css, root=None):
        return self._find("css selector", css, root)

    def xall(self, xpath, root=None):
        return self._find("xpath", xpath, root)

    def wait(self, css=None, xpath=None, timeout=10, root=None, what=None):
        found = []

        def seen():
            nonlocal found
            try:
                found = self.all(css, root) if css else self.xall(xpath, root)
            except WebDriverError:
                found = []
            found = [f for f in found if self.shown(f)]
            return bool(found)
        wait_for(seen, timeout, what or css or xpath)
        return found[0]

    def gone(self, css, timeout=10, what=None):
        wait_for(lambda: not any(self.shown(f) for f in self.all(css)), timeout, what or f"{css} to go")

    def shown(self, element):
        """Laid out and not hidden (the driver's own test misjudges text cut with an ellipsis)."""
        try:
            return bool(self.js("const e = arguments[0]; return e.isConnected && e.getClientRects().length > 0 && "
                                "getComputedStyle(e).visibility !== 'hidden';", {ELEMENT: element}))
        except WebDriverError:
            return False

    def button(self, label, root_css=None, timeout=10):
        """The visible button whose text or accessible name is `label`, inside `root_css` when given."""
        scope = f"//*[{self._css_to_xpath_class(root_css)}]" if root_css else ""
        xpath = (f"{scope}//button[normalize-space(.)={xpath_text(label)} or @aria-label={xpath_text(label)}]"
                 f" | {scope}//*[@role='menuitem'][normalize-space(span[1])={xpath_text(label)}]")
        return self.wait(xpath=xpath, timeout=timeout, what=f"button {label!r}")

    @staticmethod
    def _css_to_xpath_class(css):
        # Only the forms used here: ".name" or "[role=dialog]"-like attributes.
        if css.startswith("."):
            return f"contains(concat(' ', normalize-space(@class), ' '), ' {css[1:]} ')"
        if css.startswith("[") and "=" in css:
            key, value = css[1:-1].split("=", 1)
            return f"@{key}='{value.strip(chr(34))}'"
        raise ValueError(css)

    def field(self, label, root_css=".modal"):
        """The input, select or text area of the labelled field inside the top dialog."""
        scope = f"//*[{self._css_to_xpath_class(root_css)}]" if root_css else ""
        xpath = (f"{scope}//label[span[contains(@class,'field-label') and normalize-space(.)={xpath_text(label)}]]"
                 f"//*[self::input or self::select or self::textarea]"
                 f" | {scope}//*[(self::input or self::select or self::textarea) and @aria-label={xpath_text(label)}]")
        return self.wait(xpath=xpath, what=f"field {label!r}")

    def dialog(self, title, timeout=10):
        """The open dialog titled `title`."""
        return self.wait(xpath=f"//*[@role='dialog' or @role='alertdialog'][.//h2[normalize-space(.)={xpath_text(title)}]]",
                         timeout=timeout, what=f"dialog {title!r}")

    def row(self, name, timeout=10):
        return self.wait(xpath=f"//*[@role='treeitem'][.//span[contains(@class,'row-name') and normalize-space(.)={xpath_text(name)}]]",
                         timeout=timeout, what=f"tree row {name!r}")

    # --- reading -------------------------------------------------------------------------

    def text(self, element):
        """The element's text as written, blanks collapsed (the driver's own text applies text-transform)."""
        return self.js("return arguments[0].textContent.replace(/\\s+/g, ' ').trim();", {ELEMENT: element})

    def prop(self, element, name):
        return self.wd.s("GET", f"/element/{element}/property/{name}")

    def attr(self, element, name):
        return self.wd.s("GET", f"/element/{element}/attribute/{name}")

    def js(self, script, *args):
        return self.wd.execute(script, *args)

    def focused(self):
        return self.js("const a = document.activeElement; return a ? [a.tagName, a.getAttribute('aria-label') || "
                       "a.textContent.trim().slice(0, 60)] : null;")

    def toasts(self):
        return self.js("return Array.from(document.querySelectorAll('.toast-message')).map((t) => t.textContent);")

    def expect_toast(self):
        """Starts recording every toast the page shows from now on, so that wait_toast also finds
        one that came and went (after four seconds) before a slow poll could see it."""
        self.js("""
            window.__toastLog = [];
            if (!window.__toastWatch) {
              window.__toastWatch = new MutationObserver((changes) => {
                for (const change of changes) {
                  for (const node of change.addedNodes) {
                    if (!(node instanceof Element)) continue;
                    const found = node.matches('.toast-message') ? [node] : node.querySelectorAll('.toast-message');
                    for (const t of found) window.__toastLog.push(t.textContent);
                  }
                }
              });
              window.__toastWatch.observe(document.body, {childList: true, subtree: true});
            }
            return null;""")

    def wait_toast(self, message, timeout=10):
        shown = []

        def seen():
            shown[:] = self.js("return [...(window.__toastLog || []), ...Array.from("
                               "document.querySelectorAll('.toast-message')).map((t) => t.textContent)];")
            return message in shown
        try:
            wait_for(seen, timeout, f"the toast {message!r}")
        except Failure as error:
            raise Failure(f"{error}; showing {shown!r}") from None
        self.js("window.__toastLog = []; return null;")

    def dismiss_toasts(self):
        for b in self.all(".toast button[aria-label='Dismiss notification']"):
            try:
                self.click(b)
            except WebDriverError:
                pass

    # --- acting --------------------------------------------------------------------------

    def click(self, element):
        try:
            self.wd.s("POST", f"/element/{element}/click", {})
        except WebDriverError as error:
            # Toasts sit above dialogs; a user waits for them or closes them.
            if error.error != "element click intercepted" or not self.all(".toast"):
                raise
            self.dismiss_toasts()
            self.wd.s("POST", f"/element/{element}/click", {})

    def type(self, element, text):
        """Types at the end of the field, key by key (the driver's own element typing loses line
        feeds in text areas)."""
        if not self.js("return document.activeElement === arguments[0];", {ELEMENT: element}):
            self.click(element)
            self.keys([CTRL, END] if self.js("return arguments[0].tagName;", {ELEMENT: element}) == "TEXTAREA" else [END])
        self.keys(*[[ENTER if ch == "\n" else ch] for ch in text])

    def replace(self, element, text):
        """Selects what the field holds and types over it, as a user does."""
        self.click(element)
        self.keys([CTRL, "a"], [BACKSPACE])
        if text:
            self.type(element, text)

    def choose(self, select, text):
        """Picks the option of a list by its text."""
        options = []
        wait_for(lambda: options.extend(self.xall(f".//option[normalize-space(.)={xpath_text(text)}]", select)) or options,
                 10, f"option {text!r}")
        self.click(options[0])
        wait_for(lambda: self.js("const s = arguments[0]; return s.options[s.selectedIndex].textContent;",
                                 {ELEMENT: select}) == text, 5, f"{text!r} to be chosen")

    def keys(self, *chords):
        """Presses key chords on whatever has the focus: each chord is a list of keys held together."""
        actions = []
        for chord in chords:
            for key in chord:
                actions.append({"type": "keyDown", "value": key})
            for key in reversed(chord):
                actions.append({"type": "keyUp", "value": key})
        self.wd.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self.wd.s("DELETE", "/actions")

    def pointer(self, steps):
        self.wd.s("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                                   "actions": steps}]})
        self.wd.s("DELETE", "/actions")

    def context_click(self, element):
        self.pointer([{"type": "pointerMove", "origin": {ELEMENT: element}, "x": 0, "y": 0},
                      {"type": "pointerDown", "button": 2},
                      {"type": "pointerUp", "button": 2}])

    def drag(self, source, target):
        """Presses the mouse on `source`, moves in steps onto the middle of `target` and lets go."""
        steps = [{"type": "pointerMove", "origin": {ELEMENT: source}, "x": 0, "y": 0},
                 {"type": "pointerDown", "button": 0}]
        for dy in (4, 10):
            steps.append({"type": "pointerMove", "origin": "pointer", "x": 0, "y": dy, "duration": 50})
        steps.append({"type": "pointerMove", "origin": {ELEMENT: target}, "x": 0, "y": 0, "duration": 200})
        steps.append({"type": "pause", "duration": 100})
        steps.append({"type": "pointerUp", "button": 0})
        self.pointer(steps)

    def shot(self, name):
        # Lets transitions settle and makes the page paint what it holds now.
        time.sleep(0.3)
        self.wd.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));")
        png = base64.b64decode(self.wd.s("GET", "/screenshot"))
        check(png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 2000, f"screenshot {name}")
        with open(os.path.join(self.out_dir, f"{name}.png"), "wb") as f:
            f.write(png)
        self.shots.append(name)


def value_of(r, kind):
    check(r["ok"] and r["value"]["kind"] == kind, f"expected a {kind} reply: {r}")
    return r["value"]["value"]


def tree_now(wd):
    return value_of(api(wd, {"cmd": "listTree"}), "tree")


def host_named(wd, name):
    hosts = [h for h in tree_now(wd)["hosts"] if h["name"] == name]
    check(len(hosts) == 1, f"hosts named {name}: {hosts}")
    return hosts[0]


def group_named(wd, name):
    groups = [g for g in tree_now(wd)["groups"] if g["name"] == name]
    check(len(groups) == 1, f"groups named {name}: {groups}")
    return groups[0]


# --- The flows, in the order a new user meets them -------------------------------------------

def test_gate_sets_up_the_vault(ui, ctx):
    card = ui.wait(css="main.gate form.gate-card", timeout=20, what="the set-up card")
    check("Set up your vault" in ui.text(card), f"set-up card: {ui.text(card)!r}")
    keyring = ui.wait(xpath="//label[contains(@class,'radio-card')][.//span[normalize-space(.)="
                            "'Use my system keyring (no app password)']]", what="the keyring card")
    check(ui.text(keyring), "keyring card text")
    create = ui.button("Create vault")
    check(ui.prop(create, "disabled") is True, "Create vault is enabled with no password")
    check(ui.attr(create, "title") == "Enter the same password, at least 8 characters, in both fields.",
          f"tooltip: {ui.attr(create, 'title')!r}")
    password, confirm = ui.field("App password", ".gate-card"), ui.field("Confirm password", ".gate-card")
    check(ui.focused()[0] == "INPUT", f"the password field has no focus: {ui.focused()}")
    ui.type(password, "short")
    hint = ui.wait(css=".gate-card .field-hint.error")
    check(ui.text(hint) == "At least 8 characters. It cannot be recovered if you forget it.", ui.text(hint))
    ui.replace(password, ctx.password)
    ui.type(confirm, ctx.password + "x")
    mismatch = ui.wait(xpath="//*[contains(@class,'field-hint') and normalize-space(.)='The passwords do not match.']")
    check(ui.shown(mismatch) and ui.prop(create, "disabled") is True, "a different confirmation is accepted")
    ui.type(confirm, BACKSPACE)
    wait_for(lambda: ui.prop(create, "disabled") is False, 5, "Create vault to enable")
    check(ui.attr(create, "title") ==
          "Creates the encrypted vault, protected by this password. It cannot be recovered if you forget it.",
          ui.attr(create, "title"))
    ui.shot("gate-setup")
    ui.type(confirm, ENTER)
    ui.wait(css=".main-view", timeout=20, what="the main view after set-up")
    status = value_of(api(ui.wd, {"cmd": "vaultStatus"}), "vaultStatus")
    check(status["state"] == "unlocked", f"vault: {status}")
    empty = ui.wait(css=".tree-empty")
    check("No hosts yet." in ui.text(empty), ui.text(empty))
    ui.button("Add your first host")
    ui.shot("main-empty")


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


def test_add_host_with_a_password_credential(ui, ctx):
    ui.click(ui.wait(css=".search-row button[aria-label='Add host']"))
    ui.dialog("Add host")
    steps = [ui.text(s) for s in ui.all(".modal .steps .step")]
    check(steps == ["1Connection", "2Authentication", "3Organisationoptional", "4Optionsoptional", "5Test & trust"],
          f"steps: {steps}")
    # The checks of the first step keep the user there.
    ui.click(ui.button("Next", ".modal"))
    check(ui.text(ui.wait(css=".modal .field-error")) == "Enter a host name or IP address.", "empty address accepted")
    address, port = ui.field("Address"), ui.field("Port")
    ui.type(address, "127.0.0.1 x")
    ui.click(ui.button("Next", ".modal"))
    ui.wait(xpath="//*[contains(@class,'field-error') and normalize-space(.)='The address cannot contain spaces.']")
    ui.replace(address, " 127.0.0.1 ")
    ui.replace(port, "22a2")
    check(ui.prop(port, "value") == "222", f"port field kept {ui.prop(port, 'value')!r}")
    ui.replace(port, "0")
    ui.click(ui.button("Next", ".modal"))
    ui.wait(xpath="//*[contains(@class,'field-error') and normalize-space(.)='Use a port between 1 and 65535.']")
    ui.replace(port, str(ctx.sshd.port))
    check(not any(ui.shown(e) for e in ui.all(".modal .field-error")), "the port error stays after the port is mended")
    ui.type(ui.field("Display name"), "web-01")
    ui.type(ui.field("Username"), "root")
    ui.shot("host-add-connection")
    ui.click(ui.button("Next", ".modal"))
    # Authentication: a new password credential, checked when the host is saved.
    ui.click(ui.wait(xpath="//label[contains(@class,'radio-card')][.//span[normalize-space(.)='Create a new credential']]"))
    ui.click(ui.button("Next", ".modal"))
    ui.button("Skip", ".modal")  # Organisation is optional
    ui.click(ui.button("Skip", ".modal"))
    ui.click(ui.button("Skip", ".modal"))  # Options too
    save_host = ui.button("Save host", ".modal")
    check(ui.prop(save_host, "disabled") is True, "Save host is enabled before a test")
    check(ui.attr(save_host, "title") == "Saves the host.", ui.attr(save_host, "title"))
    ui.shot("host-add-test")
    ui.click(ui.button("Save without testing", ".modal"))
    ui.wait(xpath="//*[contains(@class,'modal')]//*[normalize-space(.)='Enter the password.']",
            what="the empty password refused on the Authentication step")
    current = ui.text(ui.wait(css=".modal .steps .step.current"))
    check(current == "2Authentication", f"current step {current!r}")
    ui.type(ui.wait(css=".modal input[type=password]"), SSH_PASSWORD)
    check(not ui.xall("//*[contains(@class,'modal')]//*[normalize-space(.)='Enter the password.']"),
          "the password error stays after a password is typed")
    ui.shot("host-add-credential")
    section(ui, "Test & trust")
    ui.click(ui.button("Save without testing", ".modal"))
    ui.gone(".modal", what="the wizard to close")
    ui.wait_toast("Added web-01.")
    row = ui.row("web-01")
    login = ui.text(ui.wait(css=".row-login", root=row))
    check(login == f"root@127.0.0.1:{ctx.sshd.port}", f"row login: {login!r}")
    host = host_named(ui.wd, "web-01")
    check(host["address"] == "127.0.0.1" and host["port"] == ctx.sshd.port and host["groupId"] is None, f"host: {host}")
    check(host["overrides"]["username"] == "root" and host["overrides"]["credentialId"], f"overrides: {host}")
    credentials = value_of(api(ui.wd, {"cmd": "listCredentials"}), "credentials")
    check([(c["label"], c["kind"], c["id"]) for c in credentials] ==
          [("root@web-01", "password", host["overrides"]["credentialId"])], f"credentials: {credentials}")
    ctx.host_id = host["id"]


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


def section(ui, name):
    ui.click(ui.wait(xpath=f"//*[contains(@class,'modal')]//ol[contains(@class,'steps')]//button"
                           f"[normalize-space(text()[last()])={xpath_text(name)} or normalize-space(.)={xpath_text(name)}]",
                     what=f"section {name!r}"))


def test_edit_host_and_add_an_account(ui, ctx):
    dialog = open_editor(ui, "web-01")
    names = [ui.text(s) for s in ui.all(".modal .steps .step")]
    check(names == ["Connection", "Authentication", "Organisation", "Options", "Test & trust", "Accounts"], f"sections {names}")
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


def settings_now(ui):
    return value_of(api(ui.wd, {"cmd": "getSettings"}), "settings")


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
    check(items[:3] == ["Connect", "Connect as…", "Notes…None yet"], f"menu: {items}")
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
    test_settings_tables_fit_their_dialog,
    test_linux_texts_say_what_they_mean,
]


# --- The bench ----------------------------------------------------------------------------

def run_flows(procs, env, ctx, flows, results):
    port = free_port()
    driver = procs.start(f"webdriver-{port}", ["WebKitWebDriver", f"--port={port}"], env, ctx.out_dir)
    wd = WebDriver(port)
    try:
        wait_for(wd.ready, 15, "WebKitWebDriver")
        wd.new_session(ctx.program, ["--automation"])
        state = wd.wait_interface()
        check(state == "ready", f"the interface did not start: {state!r}")
        ui = Ui(wd, ctx.out_dir)
        ctx.ui = ui
        for n, flow in enumerate(flows):
            if any_failed(results):
                # Each flow builds on what the ones before it left.
                for later in flows[n:]:
                    record_failure(results, later.__name__, "not run: an earlier flow failed")
                break
            if not run_test(results, flow, ui, ctx):
                try:
                    ui.shot(f"failed-{flow.__name__}")
                except Exception:
                    pass
                # Leaves dialogs and menus behind, so the next flow starts clean.
                for _ in range(3):
                    try:
                        ui.keys([ESCAPE])
                    except Exception:
                        pass
        print("screenshots: " + ", ".join(ui.shots), flush=True)
    finally:
        wd.delete_session()
        procs.stop(driver)


def run_bench(program, out_dir, flows):
    """Starts Xvfb, openbox, the program's stand-in services and an sshd where root logs in with
    SSH_PASSWORD, runs `flows` in order and answers their outcomes."""
    results = []
    for reason in missing_tools(DISPLAY_TOOLS) + SshServer.missing(SSH_PASSWORD):
        record_failure(results, "setup", reason)
    if results:
        return results
    work = tempfile.mkdtemp(prefix="qor-ui-e2e-")
    out_dir = out_dir or work
    os.makedirs(out_dir, exist_ok=True)
    procs = Processes()
    try:
        env = start_display(procs, work, out_dir)
        ctx = product_context(procs, env, work, out_dir, program)
        ctx.sshd = SshServer(procs, env, work, out_dir, password=SSH_PASSWORD)
        run_flows(procs, dict(env, **ctx.env_overrides), ctx, flows, results)
    except Exception as error:
        record_failure(results, "setup", failure_detail(error))
    finally:
        procs.stop_all()
        if out_dir == work:
            shutil.rmtree(work, ignore_errors=True)
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="the qorvane binary")
    parser.add_argument("--out", help="folder for logs and screenshots (default: a temporary folder)")
    parser.add_argument("--only", help="run the flows up to and including the first whose name contains this text")
    opts = parser.parse_args()

    flows = FLOWS
    if opts.only:
        last = next((i for i, f in enumerate(FLOWS) if opts.only in f.__name__), None)
        if last is None:
            results = []
            record_failure(results, "setup", f"no flow matches {opts.only!r}")
            return report(results)
        flows = FLOWS[:last + 1]
    return report(run_bench(opts.program, opts.out, flows))


if __name__ == "__main__":
    sys.exit(main())
