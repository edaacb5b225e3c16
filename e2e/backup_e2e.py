#!/usr/bin/env python3
"""Backups in the real program, driven like a user.

Under Xvfb and openbox through WebKitWebDriver: the vault set up and web-01 added with its password
credential; an encrypted export of the chosen categories and a plain one without credentials, each
saved where the desktop's own save chooser was told by keystrokes; the host then changed and a group
added, and the encrypted file imported: a wrong passphrase refused, the preview with the host as a
differing entry, "Replace with the file's" chosen for it and the import's report; the plain file
imported replacing everything, after the confirmation, which deletes the group; the automatic
backups: the folder chosen in the folder chooser, the passphrase kept in the vault, switched on, a
backup written by the schedule and two by "Back up now", pruned to the number kept; and a new vault
of a second start on an empty data folder restored from the encrypted file through the offer the gate
shows right after set-up.

Screenshots of the page, the preview, the report and the restore go to the output folder.
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from transfers_e2e import answer_chooser  # noqa: E402
from harness import (  # noqa: E402
    ENTER, SSH_PASSWORD, Ui, WebDriver, api, check, flow_suite_main, free_port, host_named,
    test_add_host_with_a_password_credential, test_gate_sets_up_the_vault, value_of, wait_for, xpath_text,
)

PASSPHRASE = "tidal marble window orchid"
AUTO_PASSPHRASE = "copper lantern meadow falcon"


def backup_dir(ctx):
    path = os.path.join(ctx.work, "backups")
    os.makedirs(path, exist_ok=True)
    return path


def status(ui):
    return value_of(api(ui.wd, {"cmd": "getBackupStatus"}), "backupStatus")


def open_backup_page(ui):
    ui.click(ui.wait(css=".sidebar-head button[aria-label='Settings']"))
    ui.dialog("Settings")
    nav = ui.wait(xpath="//nav[contains(@class,'settings-nav')]//button[normalize-space(.)='Backup and import']")
    check(ui.attr(nav, "title") == "Back up or restore the vault, and import hosts from OpenSSH, PuTTY, CSV or the network.",
          ui.attr(nav, "title"))
    ui.click(nav)
    return ui.wait(css=".settings-page .backup-export", what="the Backup page")


def close_settings(ui):
    ui.click(ui.wait(css=".settings-modal button[aria-label='Close']"))
    ui.gone(".settings-modal", what="the settings to close")


def category(ui, name):
    return ui.wait(css=f".backup-categories input[name={name}]")


def header_of(path):
    with open(path, "rb") as f:
        data = f.read()
    first = data.split(b"\n", 1)[0]
    return json.loads(first), data


def file_mode(path):
    return os.stat(path).st_mode & 0o777


def export_to(ui, ctx, path):
    ui.click(ui.button("Export…", ".backup-export"))
    answer_chooser(ctx, "Export a backup", path, lambda: os.path.exists(path))
    done = ui.wait(css=".backup-done", timeout=20, what="the export's result")
    ui.wait_toast(f"Exported to {path}.")
    return ui.text(done)


def test_an_encrypted_export_of_the_chosen_categories(ui, ctx):
    open_backup_page(ui)
    text = ui.text(ui.wait(css=".settings-page"))
    check("One file moves or backs up your Qorvane data. Passwords and keys are only ever written to an encrypted file." in text,
          text[:300])
    ticked = ui.js("return Array.from(document.querySelectorAll('.backup-categories input')).map((i) => [i.name, i.checked]);")
    check([name for name, on in ticked if not on] == ["activity"], f"ticked at first: {ticked}")
    ui.click(category(ui, "clips"))
    boxes = ui.all(".backup-export input[type=password]")
    ui.type(boxes[0], "aaaaaaaa")
    meter = ui.text(ui.wait(css=".backup-export .strength-text"))
    check(meter == "Weak · about 13 bits", f"meter {meter!r}")
    ui.replace(boxes[0], PASSPHRASE)
    ui.type(boxes[1], PASSPHRASE)
    check(ui.text(ui.wait(css=".backup-export .strength-text")).startswith("Strong · about "), "a long passphrase is not strong")
    ui.shot("backup-page-export")
    path = os.path.join(backup_dir(ctx), "export.qor")
    done = export_to(ui, ctx, path)
    check(done.startswith("Saved 1 host") and "1 credential" in done and done.endswith(f" to {path}."), f"result {done!r}")
    check(file_mode(path) == 0o600, f"the file's mode is {oct(file_mode(path))}")
    header, data = header_of(path)
    check(header.get("encrypted") is True and header.get("secretsIncluded") is True, f"header {header}")
    check("clips" not in header.get("categories", []) and "hosts" in header.get("categories", []), f"categories {header}")
    check(SSH_PASSWORD.encode() not in data and b"web-01" not in data, "the encrypted file shows what it holds")
    check([ui.prop(b, "value") for b in ui.all(".backup-export input[type=password]")] == ["", ""],
          "the passphrase boxes were not cleared")
    ctx.export_path = path


def test_a_plain_export_without_credentials(ui, ctx):
    ui.click(ui.wait(xpath="//label[contains(@class,'radio-card')][.//span[normalize-space(.)='No passphrase']]"))
    credentials = category(ui, "credentials")
    check(ui.prop(credentials, "disabled") is True and ui.prop(credentials, "checked") is False, "credentials stay in a plain file")
    hint = ui.text(ui.wait(xpath="//label[.//input[@name='credentials']]//span[contains(@class,'field-hint')]"))
    check(hint == "Needs a passphrase.", f"hint {hint!r}")
    path = os.path.join(backup_dir(ctx), "plain.qor")
    done = export_to(ui, ctx, path)
    check(done.endswith(f" to {path}, without passwords or keys.") and "credential" not in done, f"result {done!r}")
    header, data = header_of(path)
    check(header.get("encrypted") is False and "credentials" not in header.get("categories", []), f"header {header}")
    check(b"web-01" in data and SSH_PASSWORD.encode() not in data, "the plain file holds a password, or not the host")
    ctx.plain_path = path
    # Back to a passphrase: credentials come back as they were.
    ui.click(ui.wait(xpath="//label[contains(@class,'radio-card')][.//span[normalize-space(.)='Encrypt with a passphrase']]"))
    check(ui.prop(category(ui, "credentials"), "checked") is True, "credentials did not come back")


def host_input(host, **change):
    keys = ["groupId", "name", "address", "port", "overrides", "tags", "color", "icon", "startDirectory", "monitoring",
            "serviceLinks", "notes", "monitorAccountId"]
    return dict({k: host.get(k) for k in keys}, **change)


def test_an_import_with_preview_and_a_decision(ui, ctx):
    host = host_named(ui.wd, "web-01")
    r = api(ui.wd, {"cmd": "updateHost", "id": host["id"], "input": host_input(host, port=2222, notes="changed after the export")})
    check(r["ok"], f"updateHost: {r}")
    r = api(ui.wd, {"cmd": "createGroup", "input": {"parentId": None, "name": "Staging", "defaults": {}, "color": None, "notes": None}})
    check(r["ok"], f"createGroup: {r}")
    ui.click(ui.button("Import from a file…", ".backup-import"))
    answer_chooser(ctx, "Choose a backup file", ctx.export_path,
                   lambda: bool(ui.all(".backup-import-dialog")))
    ui.dialog("Import a backup")
    card = ui.text(ui.wait(css=".backup-import-dialog .backup-file-card"))
    check(ctx.export_path in card and "Encrypted, with passwords and keys." in card, card)
    field = ui.wait(css=".backup-passphrase-step input[type=password]")
    ui.type(field, "not the passphrase" + ENTER)
    ui.wait(xpath="//*[@role='alert' and normalize-space(.)='That passphrase is not right.']", timeout=30,
            what="the wrong passphrase refused")
    ui.replace(field, PASSPHRASE)
    ui.click(ui.button("Continue", ".backup-import-dialog"))
    ui.wait(css=".backup-import-dialog .backup-summary", timeout=30, what="the preview")
    summary = ui.text(ui.wait(css=".backup-import-dialog .backup-summary"))
    check(summary.startswith("In this file: 1 host") and "1 credential" in summary, summary)
    entry = ui.wait(css=f".backup-conflict[data-item='host:{host['id']}']", what="web-01 as a differing entry")
    check("Port" in ui.text(entry) or "port" in ui.text(entry), f"differences: {ui.text(entry)!r}")
    rows = ui.js("return Array.from(document.querySelectorAll('.backup-kinds tbody tr')).map((r) => "
                 "Array.from(r.cells).map((c) => c.textContent));")
    check(["Hosts", "–", "–", "1"] in rows, f"kinds table {rows}")
    ui.click(ui.wait(xpath=f"//li[@data-item='host:{host['id']}']//label[normalize-space(.)=\"Replace with the file's\"]/input"))
    ui.shot("backup-import-preview")
    ui.click(ui.button("Import", ".backup-import-dialog"))
    report = ui.text(ui.wait(css=".backup-import-dialog .backup-report", timeout=30, what="the report"))
    check(report.startswith("Import finished.") and "Replaced 1 host" in report, report)
    ui.shot("backup-import-report")
    ui.click(ui.button("Done", ".backup-import-dialog"))
    ui.gone(".backup-import-dialog", what="the import dialog to close")
    restored = host_named(ui.wd, "web-01")
    check(restored["port"] == ctx.sshd.port and restored["notes"] != "changed after the export", f"host {restored}")
    check(any(g["name"] == "Staging" for g in value_of(api(ui.wd, {"cmd": "listTree"}), "tree")["groups"]),
          "a merge removed a group the file does not hold")


def test_replacing_everything_from_a_plain_file(ui, ctx):
    ui.click(ui.button("Import from a file…", ".backup-import"))
    answer_chooser(ctx, "Choose a backup file", ctx.plain_path, lambda: bool(ui.all(".backup-import-dialog .backup-summary")))
    card = ui.text(ui.wait(css=".backup-import-dialog .backup-file-card"))
    check("Not encrypted: it holds no passwords or keys." in card, card)
    ui.click(ui.wait(xpath="//label[contains(@class,'radio-card')][.//span[normalize-space(.)='Replace everything']]"))
    deletes = ui.text(ui.wait(css=".backup-import-dialog .backup-deletes"))
    check(deletes.startswith("Deleted first: 1 host") and "1 group" in deletes
          and deletes.endswith("Your app settings are replaced. The activity log is kept and added to."), deletes)
    ui.click(ui.button("Replace everything…", ".backup-import-dialog"))
    ask = ui.dialog("Replace everything?")
    asked = ui.text(ask)
    check(asked.startswith("Replace everything?") and "This deletes 1 host" in asked and "1 group" in asked
          and "from Qorvane and replaces your app settings, then imports the backup." in asked, asked)
    ui.shot("backup-replace-confirm")
    ui.click(ui.button("Delete and import", ".layer-choice"))
    report = ui.text(ui.wait(css=".backup-import-dialog .backup-report", timeout=30, what="the report"))
    check(report.startswith("Import finished. Added 1 host") and " Deleted 1 host" in report and "1 group" in report, report)
    check("This file had no passwords or keys" in report, report)
    ui.click(ui.button("Done", ".backup-import-dialog"))
    tree = value_of(api(ui.wd, {"cmd": "listTree"}), "tree")
    check([h["name"] for h in tree["hosts"]] == ["web-01"] and not tree["groups"], f"tree {tree}")
    ui.row("web-01")


def automatic_files(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(".qor"))


def test_the_schedule_writes_and_prunes(ui, ctx):
    auto = ui.wait(css=".backup-auto", what="the Automatic backups section")
    enable = ui.wait(css=".backup-auto input[type=checkbox]")
    check(ui.prop(enable, "disabled") is True, "switched on without folder or passphrase")
    check("Choose a folder and set a passphrase first." in ui.text(auto), ui.text(auto))
    folder = os.path.join(backup_dir(ctx), "auto")
    os.makedirs(folder)
    ui.click(ui.button("Choose folder…", ".backup-auto"))
    answer_chooser(ctx, "Choose a folder for automatic backups", folder,
                   lambda: status(ui)["schedule"]["folder"] == folder, folder=True)
    ui.wait(xpath=f"//*[contains(@class,'backup-folder-path') and normalize-space(.)={xpath_text(folder)}]")
    keep = ui.wait(css=".backup-keep input")
    ui.replace(keep, "0")
    ui.keys([ENTER])
    wait_for(lambda: ui.prop(keep, "value") == "7", 5, "the stored number back")
    ui.replace(keep, "2")
    ui.keys([ENTER])
    wait_for(lambda: status(ui)["schedule"]["keep"] == 2, 10, "keep 2")
    ui.click(ui.button("Set passphrase…", ".backup-auto"))
    ui.dialog("Set a backup passphrase")
    boxes = ui.all(".modal:not(.settings-modal) input[type=password]")
    ui.type(boxes[0], AUTO_PASSPHRASE)
    ui.type(boxes[1], AUTO_PASSPHRASE)
    ui.click(ui.button("Save passphrase"))
    ui.wait_toast("The backup passphrase is kept in the vault.")
    wait_for(lambda: "Kept in the vault." in ui.text(auto), 5, "the passphrase kept")
    select = ui.wait(css=".backup-auto select")
    ui.choose(select, "Every week")
    wait_for(lambda: status(ui)["schedule"]["frequency"] == "weekly", 10, "weekly")
    ui.click(enable)
    wait_for(lambda: status(ui)["schedule"]["enabled"] is True, 10, "the schedule on")
    # Nothing was written yet, so the schedule's own check writes one soon.
    wait_for(lambda: len(automatic_files(folder)) == 1 and status(ui)["lastBackupPath"], 30, "a scheduled backup",
             shows=lambda: (automatic_files(folder), status(ui)))
    first = status(ui)["lastBackupPath"]
    check(os.path.dirname(first) == folder and file_mode(first) == 0o600, f"{first}, mode {oct(file_mode(first))}")
    check(header_of(first)[0].get("automatic") is True, "the scheduled file is not marked automatic")
    for n in (1, 2):
        ui.click(ui.button("Back up now", ".backup-auto"))
        ui.wait_toast("Backup written.", timeout=30)
        ui.dismiss_toasts()
        wait_for(lambda: len(automatic_files(folder)) == min(n + 1, 2), 10, f"backup {n + 1} written and pruned to 2",
                 shows=lambda: automatic_files(folder))
    check(os.path.basename(first) not in automatic_files(folder), f"the oldest was kept: {automatic_files(folder)}")
    lines = ui.text(ui.wait(css=".backup-auto .backup-status"))
    check(status(ui)["lastBackupPath"] in lines and "Last backup" in lines, lines)
    ui.shot("backup-automatic")
    close_settings(ui)


def test_a_new_vault_restored_from_a_file(ui, ctx):
    data_dir = os.path.join(ctx.work, "restored-data")
    os.makedirs(data_dir, mode=0o700)
    env = dict(ctx.env, QOR_DATA_DIR=data_dir)
    port = free_port()
    driver = ctx.procs.start(f"webdriver-restore-{port}", ["WebKitWebDriver", f"--port={port}"], env, ctx.out_dir)
    wd = WebDriver(port)
    try:
        wait_for(wd.ready, 15, "WebKitWebDriver")
        wd.new_session(ctx.program, ["--automation"])
        check(wd.wait_interface() == "ready", "the second start did not show its gate")
        second = Ui(wd, ctx.out_dir)
        second.wait(css="main.gate form.gate-card", timeout=20, what="the set-up card")
        second.type(second.field("App password", ".gate-card"), ctx.password)
        second.type(second.field("Confirm password", ".gate-card"), ctx.password + ENTER)
        second.wait(xpath="//*[contains(@class,'gate-card')][.//h1[normalize-space(.)='Your vault is ready']]", timeout=20,
                           what="the restore offer")
        check(not second.all(".main-view"), "the main view shows before the offer is answered")
        second.shot("backup-restore-offer")
        second.click(second.button("Restore from a backup…", ".gate-card"))
        answer_chooser(ctx, "Choose a backup to restore", ctx.export_path, lambda: bool(second.all(".backup-import-dialog")))
        second.dialog("Restore from a backup")
        second.type(second.wait(css=".backup-passphrase-step input[type=password]"), PASSPHRASE + ENTER)
        second.wait(css=".backup-import-dialog .backup-summary", timeout=30, what="the restore's preview")
        check(not second.all(".backup-import-dialog input[name=import-mode]"), "a restore offers to merge")
        # What a restore replaces are the new vault's defaults: nothing of the user's is named as deleted.
        preview_text = second.text(second.wait(css=".backup-import-dialog"))
        check("Deleted first" not in preview_text and not second.all(".backup-import-dialog .backup-deletes"), preview_text)
        second.click(second.button("Restore", ".backup-import-dialog"))
        report = second.text(second.wait(css=".backup-import-dialog .backup-report", timeout=30, what="the restore's report"))
        check(report.startswith("Restore finished. Added 1 host") and "1 credential" in report, report)
        second.shot("backup-restore-report")
        second.click(second.button("Open Qorvane", ".backup-import-dialog"))
        second.wait(css=".main-view", timeout=20, what="the main view after the restore")
        second.row("web-01")
        credentials = value_of(api(wd, {"cmd": "listCredentials"}), "credentials")
        check([c["label"] for c in credentials] == ["root@web-01"], f"credentials {credentials}")
        second.shot("backup-restored-main")
    finally:
        try:
            wd.delete_session()
        except Exception:
            pass
        ctx.procs.stop(driver)
        time.sleep(0.2)


FLOWS = [
    test_gate_sets_up_the_vault,
    test_add_host_with_a_password_credential,
    test_an_encrypted_export_of_the_chosen_categories,
    test_a_plain_export_without_credentials,
    test_an_import_with_preview_and_a_decision,
    test_replacing_everything_from_a_plain_file,
    test_the_schedule_writes_and_prunes,
    test_a_new_vault_restored_from_a_file,
]

if __name__ == "__main__":
    sys.exit(flow_suite_main(FLOWS, __doc__))
