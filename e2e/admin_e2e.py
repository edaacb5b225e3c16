#!/usr/bin/env python3
"""The admin account setup in the real program, driven like a user.

Under Xvfb and openbox through WebKitWebDriver, against a sandbox host that
qor_sandbox_host starts (never this machine's sshd): the host menu's "Set up
admin account…" opens the form, the preview lists every step with the sudo
rule, and the run ends with the user created and proven with its key.

Screenshots of the form, the preview and the result go to the output folder.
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

USER, PASSWORD = "ops", "Ops-pw 4 admin"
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
        "label": "ops password", "secret": {"kind": "password", "password": PASSWORD}}}), "credential")
    value_of(api(ui.wd, {"cmd": "createHost", "input": {
        "groupId": None, "name": "sandbox", "address": SANDBOX["address"], "port": SANDBOX["port"],
        "overrides": {"username": USER, "credentialId": made["id"]}, "tags": [], "monitoring": False,
        "serviceLinks": []}}), "host")
    ctx.password_id = made["id"]
    ui.row("sandbox")


def test_set_up_an_admin_account_from_the_host_menu(ui, ctx):
    menu_entry(ui, "sandbox", "Set up admin account…")
    dialog = ui.dialog("Set up admin account")
    ui.type(ui.field("User name"), "qadmin")
    ui.shot("admin-form")
    ui.click(ui.button("Preview", ".modal"))
    wait_for(lambda: "Create the user qadmin" in ui.text(dialog), 60, "the preview", lambda: ui.text(dialog))
    text = ui.text(dialog)
    check("/etc/sudoers.d/90-qor-qadmin" in text, text)
    check("Log in as qadmin with the new key alone and test sudo" in text, text)
    ui.shot("admin-preview")
    ui.click(ui.button("Set up on 1 host", ".modal"))
    wait_for(lambda: "Created" in ui.text(dialog), 90, "the host to be set up", lambda: ui.text(dialog))
    check("Created qadmin with full sudo and proved it with a new login." in ui.text(dialog), ui.text(dialog))
    ui.shot("admin-result")
    ui.click(ui.button("Close", ".modal"))
    ui.gone(".modal")
    accounts = value_of(api(ui.wd, {"cmd": "listHostAccounts", "hostId": host_named(ui.wd, "sandbox")["id"]}),
                        "effectiveAccounts")
    check(any(a.get("username") == "qadmin" for a in accounts), f"accounts: {accounts}")


FLOWS = [
    test_gate_sets_up_the_vault,
    test_a_password_host_on_the_sandbox,
    test_set_up_an_admin_account_from_the_host_menu,
]


def main():
    opts = arguments(__doc__, "run the flows up to and including the first whose name contains this text")
    if not opts.sandbox_host:
        results = []
        record_failure(results, "setup", "--sandbox-host is needed: this suite changes a host's users and sudoers")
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
