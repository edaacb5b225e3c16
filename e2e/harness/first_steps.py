"""The first steps of a new user, which every suite of flows on the product starts with: the vault
set up at the gate, then a first host, web-01, added through the wizard with a password credential
for the run's sshd. Each is a flow of its own, with its checks.

    FLOWS = [test_gate_sets_up_the_vault, test_add_host_with_a_password_credential, ...]"""

from .engine import api, host_named, value_of
from .outcomes import check, wait_for
from .program import SSH_PASSWORD
from .ui import BACKSPACE, ENTER, section


def host_port(ctx):
    """The port the first host is added with: the run's sshd, or the relay a suite puts before it."""
    relay = getattr(ctx, "relay", None)
    return relay.port if relay else ctx.sshd.port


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
    # A new vault first offers a restore from a backup; these runs start empty.
    ready = ui.wait(xpath="//*[contains(@class,'gate-card')][.//h1[normalize-space(.)='Your vault is ready']]", timeout=20,
                    what="the restore offer after set-up")
    check("Restore your hosts, credentials and settings from a Qorvane backup." in ui.text(ready), ui.text(ready))
    ui.shot("gate-ready")
    ui.click(ui.button("Start with an empty vault", ".gate-card"))
    ui.wait(css=".main-view", timeout=20, what="the main view after set-up")
    status = value_of(api(ui.wd, {"cmd": "vaultStatus"}), "vaultStatus")
    check(status["state"] == "unlocked", f"vault: {status}")
    empty = ui.wait(css=".tree-empty")
    check("No hosts yet." in ui.text(empty), ui.text(empty))
    ui.button("Add your first host")
    ui.shot("main-empty")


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
    ui.replace(port, str(host_port(ctx)))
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
    check(login == f"root@127.0.0.1:{host_port(ctx)}", f"row login: {login!r}")
    host = host_named(ui.wd, "web-01")
    check(host["address"] == "127.0.0.1" and host["port"] == host_port(ctx) and host["groupId"] is None, f"host: {host}")
    check(host["overrides"]["username"] == "root" and host["overrides"]["credentialId"], f"overrides: {host}")
    credentials = value_of(api(ui.wd, {"cmd": "listCredentials"}), "credentials")
    check([(c["label"], c["kind"], c["id"]) for c in credentials] ==
          [("root@web-01", "password", host["overrides"]["credentialId"])], f"credentials: {credentials}")
    ctx.host_id = host["id"]
