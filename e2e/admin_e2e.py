#!/usr/bin/env python3
"""The admin account setup in the real program, driven like a user.

Under Xvfb and openbox through WebKitWebDriver, against a sandbox host that
qor_sandbox_host starts (never this machine's sshd): the host menu's "Set up
admin account…" opens the form, the preview lists every step with the sudo
rule, and the run, in a dialog of its own, ends with the user created and
proven with its key.

Screenshots of the form, the preview and the result go to the output folder.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (  # noqa: E402
    api, check, host_named, test_gate_sets_up_the_vault, value_of, wait_for,
)
from harness.sandbox import add_password_host, sandbox_suite_main  # noqa: E402

USER, PASSWORD = "ops", "Ops-pw 4 admin"
SANDBOX = {}


def test_a_password_host_on_the_sandbox(ui, ctx):
    ctx.password_id = add_password_host(ui, ctx.work, SANDBOX["host"], USER, PASSWORD, "ops password")


def test_set_up_an_admin_account_from_the_host_menu(ui, ctx):
    ui.host_menu("sandbox", "Set up admin account…")
    dialog = ui.dialog("Set up admin account")
    intro = ui.text(ui.wait(css=".admin-intro", root=dialog, what="the introduction"))
    check(intro == "Creates a user with its own SSH key and a sudo rule on sandbox, proves it with a new login, then adds it to "
          "the host's accounts. You see every command before it runs.", intro)
    name = ui.field("Admin user name")
    typed = ui.wd.s("GET", f"/element/{name}/property/value")
    check(typed == "qor-admin", f"default user name {typed!r}")
    text = ui.text(dialog)
    check("Act as" in text and "An account that can already use sudo." in text, text)
    check("Hosts:" not in text, text)
    ui.replace(name, "qadmin")
    # Full rights, so the run's result can say so; the form warns what that means.
    ui.click(ui.wait(xpath="//*[contains(@class,'modal')]//label[normalize-space(.)='Full']/input", what="the Full rule"))
    wait_for(lambda: "is effectively root on sandbox" in ui.text(dialog), 10, "the full rule's warning", lambda: ui.text(dialog))
    ui.shot("admin-form")
    ui.click(ui.button("Show commands", ".modal"))
    preview = ui.dialog("Check the commands", timeout=60)
    wait_for(lambda: "Create the user qadmin" in ui.text(preview), 60, "the preview", lambda: ui.text(preview))
    text = ui.text(preview)
    check("These commands run on the host in this order. Nothing has been changed yet." in text, text)
    check("Passwordless sudo for" in text and "every command" in text, text)
    check("Rule file /etc/sudoers.d/90-qor-qadmin" in text, text)
    check("Log in as qadmin with the new key alone and test sudo" in text, text)
    ui.shot("admin-preview")
    ui.click(ui.button("Run these commands", ".modal"))
    # The form closes; the run has a dialog of its own, named after the user and the host.
    dialog = ui.dialog("Setting up qadmin on sandbox", timeout=30)
    ui.wait(css="table thead th", root=dialog, timeout=30, what="the table of hosts")
    heads = [ui.text(th) for th in ui.all("table thead th", root=dialog)]
    check(heads == ["Host", "Admin user", "Status", "Details"], f"columns {heads}")
    ready = "Admin account ready on 1 host. It is listed in each host's accounts."
    wait_for(lambda: ready in ui.text(dialog), 90, "the host to be set up", lambda: ui.text(dialog))
    text = ui.text(dialog)
    check("Created qadmin with full sudo and proved it with a new login." in text, text)
    check("as ops" in text and "Created" in text and "You can close this" not in text, text)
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
    return sandbox_suite_main(__doc__, FLOWS, ["--password-login", "--user", f"{USER}:{PASSWORD}", "--sudo", USER],
                              "this suite changes a host's users and sudoers", lambda sandbox: SANDBOX.update(host=sandbox))


if __name__ == "__main__":
    sys.exit(main())
