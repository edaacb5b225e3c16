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
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (  # noqa: E402
    F10, SHIFT, api, check, host_named, test_gate_sets_up_the_vault, value_of, wait_for,
)
from harness.outcomes import record_failure, report  # noqa: E402
from harness.program import arguments, run_bench  # noqa: E402
from harness.sandbox import SandboxHost  # noqa: E402

USER, PASSWORD = "kim", "Kim-pw 4 keys"
SANDBOX = {}


def start_sandbox(binary):
    sandbox = SandboxHost(binary, ["--password-login", "--user", f"{USER}:{PASSWORD}", "--sudo", USER])
    if sandbox.ready:
        SANDBOX.update(address=sandbox.address, port=sandbox.port, keys=sandbox.host_keys)
    return sandbox


def menu_entry(ui, host, label):
    ui.click(ui.row(host))
    ui.keys([SHIFT, F10])
    ui.wait(css=".context-menu[role=menu]")
    ui.click(ui.button(label, ".context-menu"))


def test_a_password_host_on_the_sandbox(ui, ctx):
    known = os.path.join(ctx.work, "sandbox_known_hosts")
    with open(known, "w") as f:
        for key in SANDBOX["keys"]:
            f.write(f"[{SANDBOX['address']}]:{SANDBOX['port']} {key}\n")
    value_of(api(ui.wd, {"cmd": "importKnownHosts", "path": known}), "importReport")
    made = value_of(api(ui.wd, {"cmd": "createCredential", "input": {
        "label": "kim password", "secret": {"kind": "password", "password": PASSWORD}}}), "credential")
    value_of(api(ui.wd, {"cmd": "createHost", "input": {
        "groupId": None, "name": "sandbox", "address": SANDBOX["address"], "port": SANDBOX["port"],
        "overrides": {"username": USER, "credentialId": made["id"]}, "tags": [], "monitoring": False,
        "serviceLinks": []}}), "host")
    ctx.password_id = made["id"]
    ui.row("sandbox")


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
    menu_entry(ui, "sandbox", "Install SSH key…")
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
    menu_entry(ui, "sandbox", "Turn off password login…")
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
    opts = arguments(__doc__, "run the flows up to and including the first whose name contains this text")
    if not opts.sandbox_host:
        results = []
        record_failure(results, "setup", "--sandbox-host is needed: this suite changes a host's sshd")
        return report(results)
    sandbox = start_sandbox(opts.sandbox_host)
    try:
        if "port" not in SANDBOX:
            results = []
            record_failure(results, "setup", "qor_sandbox_host did not start")
            return report(results)
        flows = FLOWS
        if opts.only:
            last = next((i for i, f in enumerate(flows) if opts.only in f.__name__), len(flows) - 1)
            flows = flows[:last + 1]
        return report(run_bench(opts.program, opts.out, flows))
    finally:
        sandbox.stop()


if __name__ == "__main__":
    sys.exit(main())
