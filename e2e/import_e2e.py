#!/usr/bin/env python3
"""Discovery and host import in the real program, driven like a user.

Under Xvfb and openbox through WebKitWebDriver. "Discover hosts here…" on a group's menu opens
the discovery dialog, which checks the plan as the user types and scans loopback ports: the run's
sshd answers with its banner and a new key, a server that greets with something other than SSH
is shown as such and not offered, and an unused port is not listed; the found server is added into a new group under the first,
with its key trusted, and a second scan shows it saved and trusted. The settings' Import page
then reads PuTTY's session files from the home folder, a CSV file chosen in the desktop's own
file chooser by keystrokes (its preview shows a duplicate, the group it makes beside one that exists and a row in error)
and the OpenSSH client configuration, and the tree and the engine hold what each preview said.

Screenshots of the plan, the results, each preview and the reports go to the output folder.
"""

import os
import socket
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (  # noqa: E402
    ELEMENT, api, check, flow_suite_main, free_port, group_named, test_gate_sets_up_the_vault, tree_now, value_of, wait_for,
)
from transfers_e2e import answer_chooser  # noqa: E402


def greeter():
    """A loopback server that greets every connection with a mail server's line, not SSH's."""
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)

    def serve():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            try:
                conn.sendall(b"220 mail.example ESMTP ready\r\n")
            except OSError:
                pass
            conn.close()
    threading.Thread(target=serve, daemon=True).start()
    return server


def result_rows(ui):
    return ui.js("return Array.from(document.querySelectorAll('.modal table tbody tr')).map((r) => r.textContent);")


def open_discovery(ui):
    ui.host_menu("lab", "Discover hosts here…")
    return ui.dialog("Discover hosts")


def scan(ui, ctx):
    ui.type(ui.field("Addresses"), "127.0.0.1")
    ui.replace(ui.field("Ports"), f"{ctx.sshd.port}, {ctx.greeter_port}, {ctx.unused_port}")
    ui.wait(xpath="//*[contains(@class,'modal')]//*[normalize-space(.)='1 address × 3 ports: 3 checks, at most 50 a second.']",
            what="the plan's summary")
    ui.click(ui.button("Scan", ".modal"))
    ui.wait(xpath="//*[contains(@class,'modal')]//*[@role='status'][normalize-space(.)='Checked 3 · 1 SSH server found']",
            timeout=30, what="the scan to finish")


def test_discover_a_server_into_a_new_group(ui, ctx):
    ctx.greeter = greeter()
    ctx.greeter_port = ctx.greeter.getsockname()[1]
    ctx.unused_port = free_port()
    value_of(api(ui.wd, {"cmd": "createGroup", "input": {"parentId": None, "name": "lab", "defaults": {}}}), "group")
    ui.row("lab")
    open_discovery(ui)
    # A host name is no target; the plan's text says so while typing.
    ui.type(ui.field("Addresses"), "db.lan")
    alert = ui.wait(css=".modal [role=alert]", what="the plan's problem")
    check("db.lan" in ui.text(alert), ui.text(alert))
    ui.replace(ui.field("Addresses"), "")
    scan(ui, ctx)
    ui.shot("discovery-results")
    rows = result_rows(ui)
    mine = [r for r in rows if f"127.0.0.1:{ctx.sshd.port}" in r]
    # The server column leaves out the protocol prefix every server sends.
    check(len(mine) == 1 and "OpenSSH" in mine[0] and "SSH-2.0-" not in mine[0] and mine[0].endswith("New"),
          f"the results: {rows}")
    check(not any(f":{ctx.unused_port}" in r and "SSH-2.0" in r for r in rows), f"the unused port: {rows}")
    greeted = [r for r in rows if f":{ctx.greeter_port}" in r]
    check(len(greeted) == 1 and "Not an SSH server" in greeted[0], f"the mail server: {rows}")
    box = ui.wait(xpath=f"//*[contains(@class,'modal')]//input[@aria-label='Add 127.0.0.1:{ctx.greeter_port}']")
    check(ui.prop(box, "disabled") is True, "the mail server can be added")
    group = ui.field("Group")
    check(ui.js("return arguments[0].selectedOptions[0].textContent", {ELEMENT: group}) == "lab",
          "the dialog's group is chosen")
    ui.choose(group, "New group…")
    name = ui.field("New group name")
    check(ui.prop(name, "value") == "Discovered 127.0.0.1", f"the proposed group name: {ui.prop(name, 'value')}")
    ui.replace(name, "Discovered hosts")
    ui.type(ui.field("Username"), "root")
    ui.shot("discovery-save")
    ui.click(ui.button("Add 1 host", ".modal"))
    ui.wait_toast("Added 1 host to Discovered hosts. Trusted 1 host key.", timeout=20)
    ui.gone(".modal", what="the dialog to close")
    found = group_named(ui.wd, "Discovered hosts")
    lab = group_named(ui.wd, "lab")
    # The new group carries the login; its hosts inherit it.
    check(found["parentId"] is None and lab and found["defaults"]["username"] == "root", f"the new group: {found}")
    hosts = [h for h in tree_now(ui.wd)["hosts"] if h["groupId"] == found["id"]]
    check(len(hosts) == 1 and hosts[0]["port"] == ctx.sshd.port and hosts[0]["name"] == "localhost",
          f"the added hosts: {hosts}")
    known = value_of(api(ui.wd, {"cmd": "listKnownHosts"}), "knownHosts")
    check(any(k["hostPattern"] == f"[127.0.0.1]:{ctx.sshd.port}" for k in known), f"the key was not trusted: {known}")


def test_a_second_scan_shows_the_server_saved(ui, ctx):
    open_discovery(ui)
    scan(ui, ctx)
    mine = [r for r in result_rows(ui) if f"127.0.0.1:{ctx.sshd.port}" in r]
    check(len(mine) == 1 and mine[0].endswith("Already saved") and "localhost" in mine[0], f"the second scan: {mine}")
    ui.shot("discovery-second-scan")
    check(ui.prop(ui.button("Add hosts", ".modal"), "disabled") is True, "a saved server can be added again")
    # Nothing can be added, so there is nothing to save either.
    check(not ui.all("section[aria-label='Save the ticked hosts']"), "a save form for nothing")
    check(ui.prop(ui.wait(css=".modal thead input[type=checkbox]"), "disabled") is True, "the tick for every server")
    ui.click(ui.button("Close", ".modal"))
    ui.gone(".modal")
    ctx.greeter.close()


def open_import_page(ui):
    if not ui.all(".modal"):
        ui.click(ui.wait(css=".sidebar-head button[aria-label='Settings']"))
        ui.dialog("Settings")
    ui.click(ui.wait(xpath="//nav[contains(@class,'settings-nav')]//button[normalize-space(.)='Backup and import']"))
    ui.click(ui.wait(xpath="//*[contains(@class,'settings-page')]//*[@role='tab'][normalize-space(.)='Import']"))
    ui.button("Import PuTTY sessions", ".settings-page")


def preview_rows(ui):
    return ui.js("return Array.from(document.querySelectorAll('section[aria-label=\"Import preview\"] tbody tr'))"
                 ".map((r) => r.textContent);")


def report_lines(ui):
    return ui.js("return Array.from(document.querySelectorAll("
                 "'.settings-page .alert[role=status] div, .settings-page .alert[role=status] li'))"
                 ".map((e) => e.textContent);")


def report_tone(ui):
    return ui.js("const r = document.querySelector('.settings-page .alert[role=status]');"
                 "return r && (r.classList.contains('success') ? 'success' : r.classList.contains('info') ? 'info' : r.className);")


def test_import_putty_sessions(ui, ctx):
    sessions = os.path.join(ctx.env["HOME"], ".putty", "sessions")
    os.makedirs(sessions)
    with open(os.path.join(sessions, "web%20one"), "w") as f:
        f.write("HostName=admin@10.0.1.5\nPortNumber=2200\nProtocol=ssh\n")
    with open(os.path.join(sessions, "old%20router"), "w") as f:
        f.write("HostName=10.0.1.1\nProtocol=telnet\n")
    with open(os.path.join(sessions, "Default%20Settings"), "w") as f:
        f.write("Protocol=ssh\n")
    open_import_page(ui)
    ui.click(ui.button("Import PuTTY sessions", ".settings-page"))
    preview = ui.wait(css="section[aria-label='Import preview']", what="the PuTTY preview")
    wait_for(lambda: len(preview_rows(ui)) == 2, 10, "two sessions", shows=lambda: preview_rows(ui))
    text = ui.text(preview)
    check("Import hosts from PuTTY on this computer" in text and "Default Settings has no host name" in text, text)
    check("1 of 2 hosts selected. Creates 1 group." in text, text)
    rows = preview_rows(ui)
    check(any("web one" in r and "admin@10.0.1.5:2200" in r for r in rows), f"rows: {rows}")
    check(any("old router" in r and "only SSH sessions are imported" in r for r in rows), f"rows: {rows}")
    ui.shot("import-putty-preview")
    ui.click(ui.button("Import 1 host", ".settings-page"))
    wait_for(lambda: "Added 1 group, 1 host." in report_lines(ui), 20, "the PuTTY report",
             shows=lambda: report_lines(ui))
    # Something was skipped: information, not an error.
    check(report_tone(ui) == "info", f"the PuTTY report's box: {report_tone(ui)}")
    check("old router: Telnet session; only SSH sessions are imported" in report_lines(ui), report_lines(ui))
    hosts = [h for h in tree_now(ui.wd)["hosts"] if h["name"] == "web one"]
    check(len(hosts) == 1 and hosts[0]["address"] == "10.0.1.5" and hosts[0]["port"] == 2200 and
          hosts[0]["overrides"]["username"] == "admin" and hosts[0]["groupId"] == group_named(ui.wd, "Imported from PuTTY")["id"],
          f"hosts: {hosts}")


def test_import_a_csv_file_chosen_in_the_chooser(ui, ctx):
    path = os.path.join(ctx.work, "hosts.csv")
    with open(path, "w") as f:
        f.write("Name;Host Name;Port;User;Group\r\n"
                "bastion;10.0.0.1;22;jump;Lab/Edge\r\n"
                "db;deploy@10.0.0.2:2222;;;Lab\r\n"
                "again;10.0.1.5;2200;admin;\r\n"
                "broken;a b;0;;\r\n")
    ui.click(ui.button("Import CSV…", ".settings-page"))
    answer_chooser(ctx, "Choose a CSV file", path, lambda: bool(ui.all("section[aria-label='Import preview']")))
    wait_for(lambda: len(preview_rows(ui)) == 4, 10, "the CSV's four rows", shows=lambda: preview_rows(ui))
    rows = preview_rows(ui)
    # "Lab" is the group "lab" the discovery made its group in (names match without case); only Edge is new.
    status = ui.text(ui.wait(css="section[aria-label='Import preview'] [role=status]"))
    check(status == "2 of 4 hosts selected. Creates 1 group.", f"the status line: {status}")
    check("Lab/Edge" in rows[0], f"bastion: {rows[0]}")
    check("deploy@10.0.0.2:2222" in rows[1], f"db: {rows[1]}")
    check("Already saved as web one" in rows[2], f"the duplicate: {rows[2]}")
    check("Port 0 is not a number from 1 to 65535" in rows[3], f"the row in error: {rows[3]}")
    boxes = ui.js("return Array.from(document.querySelectorAll('section[aria-label=\"Import preview\"] tbody input'))"
                  ".map((b) => [b.checked, b.disabled]);")
    check(boxes[3] == [False, True] and boxes[0][0] and boxes[1][0] and not boxes[2][0], f"the ticks: {boxes}")
    ui.shot("import-csv-preview")
    ui.click(ui.button("Import 2 hosts", ".settings-page"))
    wait_for(lambda: "Added 1 group, 2 hosts." in report_lines(ui), 20, "the CSV report",
             shows=lambda: report_lines(ui))
    edge = group_named(ui.wd, "Edge")
    check(edge["parentId"] == group_named(ui.wd, "lab")["id"], f"Lab/Edge: {edge}")
    hosts = {h["name"]: h for h in tree_now(ui.wd)["hosts"]}
    check(hosts["bastion"]["groupId"] == edge["id"] and hosts["db"]["port"] == 2222 and "again" not in hosts and
          hosts["db"]["groupId"] == group_named(ui.wd, "lab")["id"],
          f"the hosts: {sorted(hosts)}")
    ui.shot("import-csv-report")


def test_import_the_openssh_configuration(ui, ctx):
    ssh = os.path.join(ctx.env["HOME"], ".ssh")
    os.makedirs(ssh, mode=0o700, exist_ok=True)
    with open(os.path.join(ssh, "config"), "w") as f:
        f.write("Host gate\n    HostName 10.0.9.1\n    User ops\n\n"
                "Host inner\n    HostName 10.0.9.2\n    Port 2022\n    ProxyJump gate\n")
    check("~/.ssh/config (default)" in ui.text(ui.wait(css=".settings-page")), "the default OpenSSH file")
    ui.click(ui.button("Import hosts", ".settings-page"))
    wait_for(lambda: {"gate", "inner"} <= {h["name"] for h in tree_now(ui.wd)["hosts"]}, 20, "the OpenSSH hosts")
    # This import's own report: the tree holds its hosts already, so it is not the CSV's (which read the same).
    # The tree's event can reach the page before the import's own reply, which draws the report.
    expected = ["Import finished.", "Added 1 group, 2 hosts."]
    wait_for(lambda: report_lines(ui) == expected, 10, "the OpenSSH import's report")
    check(report_tone(ui) == "success", f"the OpenSSH report's box: {report_tone(ui)}")
    ui.shot("import-openssh-report")
    hosts = {h["name"]: h for h in tree_now(ui.wd)["hosts"]}
    check(hosts["inner"]["port"] == 2022 and hosts["gate"]["overrides"]["username"] == "ops", f"hosts: {hosts}")
    check(hosts["inner"]["overrides"].get("jumpHostId") == hosts["gate"]["id"], f"the jump host: {hosts['inner']}")
    ui.keys(["\ue00c"])
    ui.gone(".modal")
    ui.row("inner")
    # An imported host's own history holds the import that made it, and only that one.
    ui.host_menu("inner", "Activity…")
    ui.wait(css=".activity-tab", what="the Activity tab")
    entries = lambda: ui.js("return Array.from(document.querySelectorAll('.activity-tab tbody tr'))"  # noqa: E731
                            ".map((r) => Array.from(r.cells).map((c) => c.textContent));")
    wait_for(lambda: [r[1] for r in entries()] == ["Import"], 10, "the import in inner's history", shows=entries)
    check(entries()[0][4].startswith("Imported 2 hosts from ") and entries()[0][4].endswith("config"), f"{entries()}")
    ui.host_menu("bastion", "Activity…")
    wait_for(lambda: [r[1] for r in entries()] == ["CSV import"], 10, "the CSV import in bastion's history", shows=entries)
    ui.host_menu("localhost", "Activity…")
    wait_for(lambda: [r[1] for r in entries()] == ["Discovered hosts added"], 10, "the scan's host in its history",
             shows=entries)
    ui.shot("import-host-activity")
    # The "imported" tag gives up its room before the host's name does.
    long_name = "node-eu-west-01"
    check(api(ui.wd, {"cmd": "createHost", "input": {
        "groupId": None, "name": long_name, "address": "10.0.9.3", "port": 22,
        "overrides": {"username": None, "credentialId": None, "jumpHostId": None, "profileId": None},
        "tags": ["imported"], "monitoring": False, "serviceLinks": [], "notes": None}})["ok"], "createHost")
    name = ui.wait(css=".row-name", root=ui.row(long_name))
    width = ui.js("return [arguments[0].scrollWidth, arguments[0].clientWidth];", {ELEMENT: name})
    check(width[0] <= width[1] + 1, f"the name is cut beside its tag: {width}")
    ui.shot("import-tree")


FLOWS = [
    test_gate_sets_up_the_vault,
    test_discover_a_server_into_a_new_group,
    test_a_second_scan_shows_the_server_saved,
    test_import_putty_sessions,
    test_import_a_csv_file_chosen_in_the_chooser,
    test_import_the_openssh_configuration,
]

if __name__ == "__main__":
    sys.exit(flow_suite_main(FLOWS, __doc__))
