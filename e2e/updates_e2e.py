#!/usr/bin/env python3
"""Host updates in the real program, driven like a user.

Under Xvfb and openbox through WebKitWebDriver, against a sandbox host that qor_sandbox_host starts
(never this machine, whose apt lists a check would rewrite): a local apt repository built in the
sandbox offers a newer package and a security fix over the installed old versions. The Updates tab
checks the host through its admin account and shows both, the security one counted; the group
dialog's "Host updates" section stores a setting that the host wizard's Updates step shows as
inherited from the group; the sidebar's "Host updates" section sums up the hosts with a security
badge, and the sections menu hides and shows it again; last, the run dialog previews the exact
command and installs both through a fleet run, after which a check finds the host up to date.

Screenshots of the tab, the run dialog, the finished run, the editor sections and the sidebar go to
the output folder.
"""

import base64
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import api, check, test_gate_sets_up_the_vault, value_of, wait_for, xpath_text  # noqa: E402
from harness.sandbox import fleet_sandbox_args, sandbox_suite_main  # noqa: E402
from harness.ui import section  # noqa: E402
from harness.webdriver import ELEMENT  # noqa: E402

SANDBOX = {}
KEY = os.path.join(tempfile.mkdtemp(prefix="qor-updates-e2e-"), "updates_key")

# Two packages installed at their old versions, and a repository with a newer one of each, one of
# them from a "-security" suite; the machine's own package sources are hidden from the sandbox's apt.
REPOSITORY = r"""set -e
R=/srv/qor-repo
rm -rf "$R"; mkdir -p "$R/build" "$R/stable" "$R/security"
mk() {
  d="$R/build/$1-$2"; mkdir -p "$d/DEBIAN"
  printf 'Package: %s\nVersion: %s\nArchitecture: all\nMaintainer: Tests <tests@example.invalid>\nDescription: test package\n' "$1" "$2" >"$d/DEBIAN/control"
  dpkg-deb -b "$d" "$3/$1_$2_all.deb" >/dev/null
}
mk qor-demo 1.0 "$R/build"; mk qor-fix 1.0 "$R/build"
mk qor-demo 2.0 "$R/stable"; mk qor-fix 1.1 "$R/security"
dpkg -i "$R/build/qor-demo_1.0_all.deb" "$R/build/qor-fix_1.0_all.deb" >/dev/null
for s in stable security; do
  cd "$R/$s"
  dpkg-scanpackages . /dev/null >Packages 2>/dev/null
  {
    printf 'Origin: Qorvane\nLabel: Qorvane\nSuite: qor-%s\nCodename: qor-%s\nArchitectures: all amd64\nSHA256:\n' "$s" "$s"
    printf ' %s %s Packages\n' "$(sha256sum Packages | cut -d' ' -f1)" "$(wc -c <Packages)"
  } >Release
done
rm -f /etc/apt/sources.list.d/* /var/lib/apt/lists/*_* 2>/dev/null || true
printf 'deb [trusted=yes] file:%s/stable ./\ndeb [trusted=yes] file:%s/security ./\n' "$R" "$R" >/etc/apt/sources.list
"""


def on_sandbox(command):
    """The exit code of `command` run as root in the sandbox."""
    return SANDBOX["host"].run(command)


def tab_row(ui, host):
    return ui.wait(xpath=f"//*[contains(@class,'updates-tab')]//tr[contains(@class,'update-row')]"
                         f"[.//div[contains(@class,'row-name') and normalize-space(.)={xpath_text(host)}]]",
                   what=f"the Updates row of {host}")


def first_option(ui, select):
    """The text of a list's first choice: the inherited value, with where it comes from."""
    return ui.js("return arguments[0].options[0].textContent;", {ELEMENT: select})


def test_a_host_with_an_admin_account_over_a_local_repository(ui, ctx):
    script = base64.b64encode(REPOSITORY.encode()).decode()
    check(on_sandbox(f"echo {script} | base64 -d | sh") == 0, "the repository was not built in the sandbox")
    box = SANDBOX["host"]
    known = os.path.join(ctx.work, "sandbox_known_hosts")
    with open(known, "w") as f:
        for key in box.host_keys:
            f.write(f"[{box.address}]:{box.port} {key}\n")
    value_of(api(ui.wd, {"cmd": "importKnownHosts", "path": known}), "importReport")
    credential = value_of(api(ui.wd, {"cmd": "createCredential", "input": {
        "label": "updates key", "secret": {"kind": "keyFile", "path": KEY}}}), "credential")
    group = value_of(api(ui.wd, {"cmd": "createGroup", "input": {"parentId": None, "name": "patching", "defaults": {}}}),
                     "group")
    host = value_of(api(ui.wd, {"cmd": "createHost", "input": {
        "groupId": group["id"], "name": "deb-1", "address": box.address, "port": box.port,
        "overrides": {"username": "bo", "credentialId": credential["id"]}, "tags": [], "monitoring": False,
        "serviceLinks": []}}), "host")
    value_of(api(ui.wd, {"cmd": "createAccount", "input": {
        "owner": {"kind": "host", "id": host["id"]}, "label": "admin", "username": "bo",
        "credentialId": credential["id"], "role": "admin"}}), "account")
    ctx.group_id, ctx.host_id = group["id"], host["id"]
    ui.row("deb-1")


def test_the_updates_tab_checks_the_host(ui, ctx):
    ui.click(ui.button("New tab…"))
    ui.click(ui.button("Host updates", ".context-menu"))
    row = tab_row(ui, "deb-1")
    wait_for(lambda: "Not checked yet" in ui.text(row), 10, "the unchecked row", lambda: ui.text(row))
    ui.expect_toast()
    ui.click(ui.button("Check deb-1 for updates now", ".updates-tab"))
    ui.wait_toast("deb-1: 2 updates (1 security).", timeout=120)
    row = tab_row(ui, "deb-1")
    text = ui.text(row)
    check("2 updates (1 security)" in text and "patching" in text and "admin · bo" in text, text)
    status = ui.text(ui.wait(css=".updates-status"))
    check(status == "1 with updates · 0 need a reboot", status)
    ui.shot("updates-tab")


def test_the_run_dialog_installs_the_updates(ui, ctx):
    ui.click(ui.button("Update now…", ".updates-tab"))
    dialog = ui.dialog("Update now")
    wait_for(lambda: "This host can run this." in ui.text(dialog) and "2 packages, 1 security" in ui.text(dialog), 30,
             "the preview with the last check's packages", lambda: ui.text(dialog))
    check("apt-get" in ui.text(dialog), ui.text(dialog))
    # With one host its package list is open at once.
    table = ui.text(ui.wait(css=".modal table", what="the package table"))
    check("qor-demo" in table and "2.0" in table and "qor-fix" in table and "1.1" in table and "security" in table, table)
    ui.shot("updates-run-dialog")
    ui.click(ui.button("Install on 1 host", ".modal"))
    ui.gone(".modal", what="the dialog to close")
    ui.wait(css=".fleet-tab", what="the Fleet runs tab")
    rows = lambda: ui.js("return Array.from(document.querySelectorAll('.fleet-tab tr.fleet-result')).map((r) => r.textContent);")  # noqa: E731
    wait_for(lambda: any("Succeeded" in r for r in rows()), 180, "the update run to succeed", shows=rows)
    ui.shot("updates-run-finished")
    check(on_sandbox("dpkg-query -W -f='${Version}' qor-fix | grep -qx 1.1") == 0, "qor-fix was not upgraded")
    check(on_sandbox("dpkg-query -W -f='${Version}' qor-demo | grep -qx 2.0") == 0, "qor-demo was not upgraded")
    # The run checks the host again when it ends; its row follows without a reload.
    ui.click(ui.wait(xpath="//*[@role='tab'][normalize-space(.)='Updates']", what="the Updates tab"))
    wait_for(lambda: "Up to date" in ui.text(tab_row(ui, "deb-1")), 20, "the row to be up to date",
             lambda: ui.text(tab_row(ui, "deb-1")))
    text = ui.text(tab_row(ui, "deb-1"))
    check("Updated" in text, text)
    ui.shot("updates-after-run")


def test_the_group_and_host_editors_hold_the_settings(ui, ctx):
    ui.host_menu("patching", "Edit group…")
    ui.dialog("Edit group patching")
    part = ui.wait(css="section[aria-label='Host updates']", what="the group's Host updates section")
    mode = ui.wait(xpath="//section[@aria-label='Host updates']//label[span[normalize-space(.)='When updates are found']]//select")
    ui.choose(mode, "Install security updates automatically")
    ui.choose(ui.field("Maintenance window"), "Days and times")
    ui.click(ui.button("Mon", ".update-window"))
    ui.shot("updates-group-section")
    ui.expect_toast()
    ui.click(ui.button("Save update settings", ".update-settings"))
    ui.wait_toast("Update settings saved.")
    check("Automatic installs" not in ui.text(part), ui.text(part))
    ui.click(ui.button("Cancel", ".modal"))
    ui.gone(".modal")
    stored = value_of(api(ui.wd, {"cmd": "getUpdateSettings", "node": {"kind": "group", "id": ctx.group_id}}),
                      "updateSettings")
    check(stored["own"]["mode"] == "security" and stored["own"]["window"] == {
        "days": ["mon", "sat"], "startMinute": 120, "endMinute": 300}, f"stored: {stored['own']}")

    ui.host_menu("deb-1", "Edit…")
    ui.dialog("Edit deb-1")
    section(ui, "Updates")
    mode = ui.wait(xpath="//*[contains(@class,'update-settings')]//label[span[normalize-space(.)='When updates are found']]//select")
    wait_for(lambda: first_option(ui, mode) == "Inherit: Install security updates automatically (inherited from patching)",
             10, "the inherited mode", lambda: first_option(ui, mode))
    window = first_option(ui, ui.field("Maintenance window"))
    check(window == "Inherit: Mon, Sat 02:00–05:00 (inherited from patching)", window)
    ui.shot("updates-host-step")
    ui.click(ui.button("Cancel", ".modal"))
    ui.gone(".modal")


def test_the_sidebar_section_and_its_menu(ui, ctx):
    part = ui.wait(css=".sidebar section.updates-section", what="the Host updates section")
    all_hosts = ui.wait(xpath="//section[contains(@class,'updates-section')]//*[@role='listitem'][@aria-label='All hosts']")
    check(ui.attr(all_hosts, "title") == "1 host with updates, 1 with security updates", ui.attr(all_hosts, "title"))
    badge = ui.wait(xpath="//section[contains(@class,'updates-section')]//*[@aria-label='All hosts']"
                          "//span[contains(@class,'update-badge') and contains(@class,'critical')]", what="the security badge")
    check(ui.text(badge) == "1" and "1/1" in ui.text(part), ui.text(part))
    ui.shot("updates-sidebar")
    ui.click(ui.button("Show or hide sidebar sections", ".sidebar"))
    ui.wait(css=".context-menu[role=menu]")
    ui.shot("updates-sections-menu")
    ui.click(ui.button("✓ Host updates", ".context-menu"))
    ui.gone(".sidebar section.updates-section", what="the section to hide")
    ui.click(ui.button("Show or hide sidebar sections", ".sidebar"))
    ui.click(ui.button("Host updates", ".context-menu"))
    ui.wait(css=".sidebar section.updates-section", what="the section to come back")
    ui.click(ui.wait(xpath="//section[contains(@class,'updates-section')]//*[@role='listitem'][@aria-label='All hosts']"))
    tab_row(ui, "deb-1")


FLOWS = [
    test_gate_sets_up_the_vault,
    test_a_host_with_an_admin_account_over_a_local_repository,
    test_the_updates_tab_checks_the_host,
    test_the_group_and_host_editors_hold_the_settings,
    test_the_sidebar_section_and_its_menu,
    test_the_run_dialog_installs_the_updates,
]


def main():
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", KEY], check=True, timeout=30)
    return sandbox_suite_main(__doc__, FLOWS, fleet_sandbox_args(KEY + ".pub"),
                              "a check installs nothing here, but an update run does, and apt rewrites its lists",
                              lambda sandbox: SANDBOX.update(host=sandbox))


if __name__ == "__main__":
    sys.exit(main())
