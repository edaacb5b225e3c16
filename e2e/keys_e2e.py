#!/usr/bin/env python3
"""Key management in the real program, driven like a user.

Under Xvfb and openbox through WebKitWebDriver, against a sandbox host that
qor_sandbox_host starts (never this machine's sshd): a key is generated on
the Credentials page, installed on a host that logs in with a password
through the host menu's "Install SSH key…" (the progress dialog shows the
login installed), password login is turned off through the host menu's
dialog, and the Health page lists the password that is no longer used.

Screenshots of each dialog and of the Health page go to the output folder.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (  # noqa: E402
    api, check, host_named, test_gate_sets_up_the_vault, value_of, wait_for,
)
from harness.sandbox import add_password_host, sandbox_suite_main  # noqa: E402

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


def test_install_the_key_from_the_host_menu(ui, ctx):
    ui.host_menu("sandbox", "Install SSH key…")
    ui.dialog("Install SSH key")
    ui.shot("keys-install")
    ui.click(ui.button("Install key", ".modal"))
    dialog = ui.dialog("Installing laptop key", timeout=20)
    wait_for(lambda: "Installed" in ui.text(dialog), 60, "the login to be installed", lambda: ui.text(dialog))
    check(f"sandbox as {USER}" in ui.text(dialog), ui.text(dialog))
    ui.shot("keys-install-progress")
    ui.click(ui.button("Close", ".modal"))
    ui.gone(".modal")
    host = host_named(ui.wd, "sandbox")
    check(host["overrides"]["credentialId"] == ctx.key_id, f"host: {host}")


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
    ui.click(ui.wait(css=".sidebar-head button[aria-label='Settings']"))
    ui.dialog("Settings")
    ui.click(ui.wait(xpath="//nav[contains(@class,'settings-nav')]//button[normalize-space(.)='Credentials and keys']"))
    ui.click(ui.wait(xpath="//*[contains(@class,'settings-page')]//*[@role='tab'][normalize-space(.)='Health']"))
    row = ui.wait(xpath="//table[@aria-label='Credential health']//tr[td[2][normalize-space(.)='kim password']]",
                  timeout=20, what="the unused password's row")
    check("No host, group or account uses it" in ui.text(row), ui.text(row))
    ui.shot("keys-health")
    ui.keys(["\ue00c"])
    ui.gone(".modal")


FLOWS = [
    test_gate_sets_up_the_vault,
    test_a_password_host_on_the_sandbox,
    test_generate_a_key_on_the_credentials_page,
    test_install_the_key_from_the_host_menu,
    test_turn_off_password_login,
    test_the_health_page,
]


def main():
    return sandbox_suite_main(__doc__, FLOWS, ["--password-login", "--user", f"{USER}:{PASSWORD}", "--sudo", USER],
                              "this suite changes a host's sshd", lambda sandbox: SANDBOX.update(host=sandbox))


if __name__ == "__main__":
    sys.exit(main())
