#!/usr/bin/env python3
"""Key management in the real program, driven like a user.

Under Xvfb and openbox through WebKitWebDriver, against a sandbox host that
qor_sandbox_host starts (never this machine's sshd): a key is generated on
the Credentials page and exported through the desktop's own save dialog
(read back by ssh-keygen), installed on a host that logs in with a password
through the host menu's "Install SSH key…" (the progress dialog shows the
login installed), a host added in the wizard with a password gets a key of
its own through the offer after its connection test, password login is
turned off through the host menu's dialog, and the Health page lists the
password that is no longer used.

Screenshots of each dialog and of the Health page go to the output folder.
"""

import os
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (  # noqa: E402
    api, check, host_named, test_gate_sets_up_the_vault, value_of, wait_for,
)
from harness.sandbox import add_password_host, sandbox_suite_main  # noqa: E402
from harness.ui import section  # noqa: E402
from transfers_e2e import answer_chooser  # noqa: E402

USER, PASSWORD = "kim", "Kim-pw 4 keys"
SANDBOX = {}


def test_a_password_host_on_the_sandbox(ui, ctx):
    ctx.password_id = add_password_host(ui, ctx.work, SANDBOX["host"], USER, PASSWORD, "kim password")


def test_generate_a_key_on_the_credentials_page(ui, ctx):
    ui.click(ui.wait(css=".sidebar-head button[aria-label='Settings']"))
    ui.dialog("Settings")
    ui.click(ui.wait(xpath="//nav[contains(@class,'settings-nav')]//button[normalize-space(.)='Credentials and keys']"))
    ui.click(ui.button("Generate SSH key…", ".settings-page"))
    dialog = ui.dialog("Generate SSH key")
    check("The key is created inside the encrypted vault." in ui.text(dialog), ui.text(dialog))
    ui.click(ui.button("Generate key", ".modal"))
    ui.wait(xpath="//*[contains(@class,'modal')]//*[normalize-space(.)='Give the key a name.']")
    ui.type(ui.field("Name"), "laptop key")
    ui.shot("keys-generate")
    ui.click(ui.button("Generate key", ".modal"))
    ui.wait_toast("Generated laptop key.")
    ui.wait(xpath="//*[contains(@class,'settings-page')]//td[normalize-space(.)='laptop key']")
    ui.wait(xpath="//button[@aria-label='Key actions for laptop key']")
    ui.shot("keys-credentials-page")
    ui.keys(["\ue00c"])  # Escape closes the settings
    ui.gone(".modal")
    credentials = value_of(api(ui.wd, {"cmd": "listCredentials"}), "credentials")
    ctx.key_id = next(c["id"] for c in credentials if c["label"] == "laptop key")


def test_export_the_key_through_the_save_dialog(ui, ctx):
    ui.click(ui.wait(css=".sidebar-head button[aria-label='Settings']"))
    ui.dialog("Settings")
    ui.click(ui.wait(xpath="//nav[contains(@class,'settings-nav')]//button[normalize-space(.)='Credentials and keys']"))
    ui.click(ui.wait(xpath="//button[@aria-label='Key actions for laptop key']"))
    ui.click(ui.wait(xpath="//*[@role='menuitem'][normalize-space(.)='Export key pair…']"))
    ui.dialog("Export laptop key")
    passphrase = "export pass 1"
    for field in ["Passphrase", "Repeat passphrase"]:
        ui.type(ui.field(field), passphrase)
    ui.shot("keys-export")
    target = os.path.join(ctx.work, "exported", "laptop_key")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    ui.click(ui.button("Choose file and save…", ".modal"))
    answer_chooser(ctx, "Export laptop key", target, lambda: os.path.exists(target + ".pub"))
    ui.wait_toast(f"Saved laptop key to {target} and {target}.pub.")
    check(stat.S_IMODE(os.stat(target).st_mode) == 0o600, oct(os.stat(target).st_mode))
    public = value_of(api(ui.wd, {"cmd": "getPublicKey", "id": ctx.key_id}), "publicKey").strip()
    read = subprocess.run(["ssh-keygen", "-y", "-P", passphrase, "-f", target], capture_output=True, text=True, timeout=30)
    check(read.returncode == 0 and read.stdout.split()[:2] == public.split()[:2], f"ssh-keygen: {read}")
    with open(target + ".pub", encoding="utf-8") as f:
        check(f.read().split()[:2] == public.split()[:2], "the .pub file is not the key's public line")
    ui.keys(["\ue00c"])
    ui.gone(".modal")


def test_install_the_key_from_the_host_menu(ui, ctx):
    ui.host_menu("sandbox", "Install SSH key…")
    ui.dialog("Install SSH key")
    ui.click(ui.wait(xpath="//*[contains(@class,'modal')]//label[normalize-space(.)='Use a saved key']"))
    ui.wait(xpath="//*[contains(@class,'modal')]//select[@aria-label='Saved key']", what="the saved key's list")
    ui.shot("keys-install")
    ui.click(ui.button("Install key", ".modal"))
    # The title says the change ran, then that it finished.
    dialog = ui.dialog("Finished installing laptop key", timeout=60)
    check("Installed" in ui.text(dialog), ui.text(dialog))
    check(f"sandbox as {USER}" in ui.text(dialog), ui.text(dialog))
    ui.shot("keys-install-progress")
    ui.click(ui.button("Close", ".modal"))
    ui.gone(".modal")
    host = host_named(ui.wd, "sandbox")
    check(host["overrides"]["credentialId"] == ctx.key_id, f"host: {host}")


def test_the_wizard_offers_a_key_after_a_password_login(ui, ctx):
    sandbox = SANDBOX["host"]
    ui.click(ui.wait(css=".search-row button[aria-label='Add host']"))
    ui.dialog("Add host")
    ui.type(ui.field("Address"), sandbox.address)
    ui.replace(ui.field("Port"), str(sandbox.port))
    ui.type(ui.field("Display name"), "wizard")
    ui.type(ui.field("Username"), USER)
    ui.click(ui.button("Next", ".modal"))
    ui.click(ui.wait(xpath="//label[contains(@class,'radio-card')][.//span[normalize-space(.)='Create a new credential']]"))
    ui.type(ui.wait(css=".modal input[type=password]"), PASSWORD)
    section(ui, "Test & trust")
    ui.click(ui.button("Test connection", ".modal"))
    ui.wait(xpath="//*[contains(@class,'modal')]//strong[normalize-space(.)='Connection succeeded']", timeout=30)
    box = ui.wait(xpath="//*[contains(@class,'modal')]//label[contains(normalize-space(.),'Generate a key and install it')]/input")
    check(ui.prop(box, "checked") is True, "the offer does not start ticked for a stored password")
    save_host = ui.button("Save host", ".modal")
    check(ui.attr(save_host, "title") == "Saves the host, then generates a new key and installs it on the host.",
          ui.attr(save_host, "title"))
    ui.shot("keys-wizard-offer")
    ui.click(save_host)
    dialog = ui.dialog("Finished installing wizard key", timeout=60)
    check("Installed" in ui.text(dialog), ui.text(dialog))
    ui.shot("keys-wizard-installed")
    ui.click(ui.button("Close", ".modal"))
    ui.gone(".modal")
    credentials = value_of(api(ui.wd, {"cmd": "listCredentials"}), "credentials")
    made = next((c for c in credentials if c["label"] == "wizard key"), None)
    check(made is not None and made["keyType"] == "ssh-ed25519", f"credentials: {credentials}")
    host = host_named(ui.wd, "wizard")
    check(host["overrides"]["credentialId"] == made["id"], f"host: {host}")


def test_turn_off_password_login(ui, ctx):
    ui.host_menu("sandbox", "Turn off password login…")
    dialog = ui.dialog("Turn off password login on sandbox")
    ui.shot("keys-password-login")
    ui.click(ui.button("Turn off", ".modal"))
    ui.wait_toast("Password login is off on sandbox.", timeout=60)
    host = host_named(ui.wd, "sandbox")
    check(isinstance(host.get("passwordLoginOffAt"), int), f"host: {host}")
    del dialog


def test_the_health_page(ui, ctx):
    # kim's password, which the key replaced on sandbox, stays that login's sudo password: in use.
    # A password nothing uses is the one the report offers to delete.
    check(api(ui.wd, {"cmd": "createCredential", "input": {
        "label": "spare password", "secret": {"kind": "password", "password": "spare-pw"}}})["ok"], "createCredential")
    ui.click(ui.wait(css=".sidebar-head button[aria-label='Settings']"))
    ui.dialog("Settings")
    ui.click(ui.wait(xpath="//nav[contains(@class,'settings-nav')]//button[normalize-space(.)='Credentials and keys']"))
    ui.click(ui.wait(xpath="//*[contains(@class,'settings-page')]//*[@role='tab'][normalize-space(.)='Health']"))
    row = ui.wait(xpath="//table[@aria-label='Credentials nothing uses']//tr[td[1][normalize-space(.)='spare password']]",
                  timeout=20, what="the unused password's row")
    check("No host, group or account uses it" in ui.text(row), ui.text(row))
    check(not ui.xall("//table[@aria-label='Credentials nothing uses']//tr[td[1][normalize-space(.)='kim password']]"),
          "the password sudo is given is offered for deletion")
    ui.shot("keys-health")
    # Its fix deletes it after a confirmation, and the report no longer lists it.
    ui.expect_toast()
    ui.click(ui.wait(xpath="//table[@aria-label='Credentials nothing uses']//tr[td[1][normalize-space(.)='spare password']]"
                           "//button[normalize-space(.)='Delete…']"))
    box = ui.dialog("Delete credential?")
    check('Delete "spare password"? No host, group or account uses it. This cannot be undone.' in ui.text(box), ui.text(box))
    ui.click(ui.button("Delete credential", "[role=dialog]"))
    ui.wait_toast("Deleted spare password.", timeout=20)
    wait_for(lambda: not ui.xall("//table//tr[td[1][normalize-space(.)='spare password']]"), 20,
             "the deleted credential to leave the report")
    check(all(c["label"] != "spare password" for c in value_of(api(ui.wd, {"cmd": "listCredentials"}), "credentials")),
          "the credential is still stored")
    ui.keys(["\ue00c"])
    ui.gone(".modal")


FLOWS = [
    test_gate_sets_up_the_vault,
    test_a_password_host_on_the_sandbox,
    test_generate_a_key_on_the_credentials_page,
    test_export_the_key_through_the_save_dialog,
    test_install_the_key_from_the_host_menu,
    test_the_wizard_offers_a_key_after_a_password_login,
    test_turn_off_password_login,
    test_the_health_page,
]


def main():
    return sandbox_suite_main(__doc__, FLOWS, ["--password-login", "--user", f"{USER}:{PASSWORD}", "--sudo", USER],
                              "this suite changes a host's sshd", lambda sandbox: SANDBOX.update(host=sandbox))


if __name__ == "__main__":
    sys.exit(main())
