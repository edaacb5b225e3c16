#!/usr/bin/env python3
"""Folder sync in the real program, driven like a user.

Under Xvfb and openbox through WebKitWebDriver, against a sandbox host that qor_sandbox_host
starts (never this machine's sshd), where "kim" logs in with a stored password: a pair is made in
the Folder sync tab's editor, its local folder chosen in the desktop's own folder chooser by
keystrokes and its remote folder in the picker that lists the host's folders over SFTP; the first
run waits for review, and applying it copies the files onto the host. A file then changed on both
sides and one deleted locally make a plan the pair (which asks before applying) holds: the review
lists the conflict and the deletion, the desktop's notification service is told, and applying it
keeps the host's own copy under a conflict name and moves the deleted file to the trash folder.
The log tells each step, and the status bar's switch pauses and resumes all syncing.

Screenshots of the editor, the picker, both reviews, the log and the paused switch go to the
output folder.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (  # noqa: E402
    api, check, dbusmock_python, gdbus, settings_now, test_gate_sets_up_the_vault, value_of, wait_for, wait_for_name,
)
from files_e2e import x_tool  # noqa: E402
from harness.sandbox import add_password_host, sandbox_suite_main  # noqa: E402
from transfers_e2e import answer_chooser  # noqa: E402

USER, PASSWORD = "kim", "Kim-pw 4 sync"
REMOTE = f"/home/{USER}/site"
SANDBOX = {}


def on_host(command):
    """The exit code of `command` run as root on the sandbox host."""
    return SANDBOX["host"].run(command)


def card(ui):
    return ui.wait(css="article.sync-card", what="the pair's card")


def card_text(ui):
    found = ui.all("article.sync-card")
    return ui.text(found[0]) if found else ""


def log_lines(ui):
    return ui.js("return Array.from(document.querySelectorAll('.sync-log-dialog tbody tr'))"
                 ".map((e) => e.textContent);")


def notifications(ctx):
    return gdbus(ctx.notification_bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                 "org.freedesktop.DBus.Mock.GetCalls")


def test_a_host_and_two_folders(ui, ctx):
    add_password_host(ui, ctx.work, SANDBOX["host"], USER, PASSWORD, "kim password")
    check(on_host(f"install -d -o {USER} -g {USER} {REMOTE}") == 0, "the remote folder was not made")
    ctx.local = os.path.join(ctx.work, "site")
    os.makedirs(ctx.local)
    for name, text in (("index.html", "<h1>home</h1>\n"), ("notes.txt", "first notes\n"), ("old.txt", "old\n")):
        with open(os.path.join(ctx.local, name), "w") as f:
            f.write(text)
    # The desktop's notification service, on the program's own session bus.
    ctx.notification_bus = ctx.env_overrides["DBUS_SESSION_BUS_ADDRESS"]
    ctx.procs.start("notifications", [dbusmock_python(), "-m", "dbusmock", "--session", "--template",
                                      "notification_daemon"],
                    dict(ctx.env, DBUS_SESSION_BUS_ADDRESS=ctx.notification_bus), ctx.out_dir)
    wait_for_name(ctx.notification_bus, "org.freedesktop.Notifications")


def choose_folder(ctx, title, path, done):
    """A folder chooser opened for the first time shows the recent files, where a typed folder
    is not opened: Alt+Home first opens the home folder, as a user would, and the path is then
    typed as in any chooser."""
    found = []
    wait_for(lambda: found.extend(x_tool(ctx, "xdotool", "search", "--onlyvisible", "--name", f"^{title}$").split())
             or found, 15, f"the chooser {title!r}")

    def focused():
        if x_tool(ctx, "xdotool", "getwindowfocus", "-f").strip() == found[0]:
            return True
        x_tool(ctx, "xdotool", "windowactivate", found[0])
        x_tool(ctx, "xdotool", "windowfocus", found[0])
        time.sleep(1.0)
        return False
    wait_for(focused, 60, "the chooser to have the focus")
    time.sleep(1.0)
    x_tool(ctx, "xdotool", "key", "alt+Home")
    answer_chooser(ctx, title, path, done, folder=True)


def test_make_a_pair_in_the_editor(ui, ctx):
    ui.click(ui.wait(css=".sidebar-head button[aria-label='Settings']"))
    ui.dialog("Settings")
    ui.click(ui.wait(xpath="//nav[contains(@class,'settings-nav')]//button[normalize-space(.)='Files and sync']"))
    ui.click(ui.wait(xpath="//*[contains(@class,'settings-page')]//*[@role='tab'][normalize-space(.)='Folder sync']"))
    page = ui.wait(css=".settings-page .sync-summary", what="the Folder sync settings page")
    check(ui.text(page) == "No sync pairs yet.", ui.text(page))
    # The button closes the settings on its way to the view.
    ui.click(ui.button("Open Folder sync", ".settings-page"))
    ui.gone(".modal")
    tab = ui.wait(css=".sync-tab", what="the Folder sync tab")
    # With no pairs yet, the tab opens with how the files are kept safe.
    check(ui.js("return document.querySelector('.sync-tab details.sync-safety').open;") is True, ui.text(tab))
    ui.click(ui.button("New sync pair…", ".sync-tab"))
    check(ui.text(ui.wait(css=".sync-editor h3")) == "New sync pair", "the editor's title")
    ui.type(ui.field("Name", ".sync-editor"), "Website")
    ui.choose(ui.field("Host", ".sync-editor"), f"sandbox ({SANDBOX['host'].address})")
    ui.click(ui.button("Browse…", ".sync-local-folder"))
    choose_folder(ctx, "Choose the folder on this computer", ctx.local,
                  lambda: ui.prop(ui.field("Folder on this computer", ".sync-editor"), "value") == ctx.local)
    ui.click(ui.button("Browse…", ".sync-remote-folder"))
    picker = ui.wait(css="[role=dialog][aria-label='Choose a folder on sandbox']", timeout=30, what="the remote picker")

    def shown():
        return ui.js("return document.querySelector('.sync-picker').dataset.path;")
    # Nothing typed yet: the picker opens at the home folder.
    wait_for(lambda: shown() == f"/home/{USER}", 30, "the host's home folder listed", shows=lambda: ui.text(picker))
    ui.click(ui.wait(xpath=f"//*[contains(@class,'sync-picker')]//button[normalize-space(.)='site']",
                     what="the folder 'site' in the picker"))
    wait_for(lambda: shown() == REMOTE, 20, "the picker to open site", shows=lambda: ui.text(picker))
    ui.shot("sync-remote-picker")
    ui.click(ui.button("Use this folder", ".sync-picker"))
    ui.gone(".sync-picker", what="the picker to close")
    check(ui.prop(ui.field("Folder on sandbox", ".sync-editor"), "value") == REMOTE, "the picked remote folder")
    # A new pair asks before applying unless told otherwise.
    check(ui.prop(ui.field("When changes are found", ".sync-editor"), "value") == "notify", "the new pair's mode")
    # One deletion among four files is 25 %: above the new pair's share limit,
    # which would hold the later deletion for its own reason.
    share = ui.wait(css=".sync-editor input[aria-label='Deleted share limit']")
    check(ui.prop(share, "value") == "10", "the new pair's share limit")
    ui.replace(share, "50")
    ui.type(ui.field("Ignore rules", ".sync-editor"), "*.tmp")
    ui.shot("sync-editor")
    ui.expect_toast()
    ui.click(ui.button("Save", ".sync-editor"))
    ui.gone(".sync-editor", what="the editor to close")
    ui.wait_toast('Created "Website". Its first run is a preview: nothing changes until you apply it.')
    pairs = value_of(api(ui.wd, {"cmd": "listSyncPairs"}), "syncPairs")
    check(len(pairs) == 1 and pairs[0]["localPath"] == ctx.local and pairs[0]["remotePath"] == REMOTE and
          pairs[0]["mode"] == "notify" and pairs[0]["ignore"] == ["*.tmp"] and pairs[0]["deleteLimitPercent"] == 50 and
          pairs[0]["deleteLimitCount"] == 20 and pairs[0]["remoteIntervalSecs"] == 60, f"the saved pair: {pairs}")
    ctx.pair_id = pairs[0]["id"]


def review_lines(ui):
    # Each change as its kind and path, e.g. "create css/site.css".
    return ui.js("return Array.from(document.querySelectorAll('.sync-review .sync-action'))"
                 ".map((e) => e.classList[1] + ' ' + e.querySelector('.sync-path').textContent);")


def test_the_first_run_waits_for_review(ui, ctx):
    os.makedirs(os.path.join(ctx.local, "css"))
    with open(os.path.join(ctx.local, "css", "site.css"), "w") as f:
        f.write("body {}\n")
    # A file the ignore rules leave out is neither offered nor copied.
    with open(os.path.join(ctx.local, "draft.tmp"), "w") as f:
        f.write("scratch\n")
    ui.click(ui.button("Sync now", ".sync-card"))
    wait_for(lambda: "5 changes waiting" in card_text(ui) and "Waiting for review" in card_text(ui), 60,
             "the first run to be held", shows=lambda: card_text(ui))
    check(on_host(f"test -e {REMOTE}/index.html") != 0, "a first run copied before it was approved")
    ui.click(ui.button("Review", ".sync-card"))
    review = ui.wait(css="[role=dialog].sync-review", what="the held plan")
    wait_for(lambda: len(review_lines(ui)) == 5, 10, "the plan's five actions", shows=lambda: review_lines(ui))
    lines = sorted(review_lines(ui))
    check(lines == ["create css/site.css", "create index.html", "create notes.txt", "create old.txt", "mkdir css"],
          f"the first run's actions: {lines}")
    check("Review changes: Website" in ui.text(review), ui.text(review))
    check("First run: review before anything changes" in ui.text(review), ui.text(review))
    ui.shot("sync-first-run-review")
    ui.click(ui.button("Start syncing: apply 5 changes", ".sync-review"))
    ui.gone(".sync-review", what="the review to close")
    wait_for(lambda: "Up to date" in card_text(ui), 60, "the first run to be applied", shows=lambda: card_text(ui))
    for name in ("index.html", "notes.txt", "old.txt", "css/site.css"):
        check(on_host(f"test -f {REMOTE}/{name}") == 0, f"{name} is not on the host")
    check(on_host(f"grep -qx 'first notes' {REMOTE}/notes.txt") == 0, "notes.txt's text on the host")
    check(on_host(f"test -e {REMOTE}/draft.tmp") != 0, "an ignored file was copied")
    pairs = value_of(api(ui.wd, {"cmd": "listSyncPairs"}), "syncPairs")
    check(pairs[0]["initialized"] is True, f"the pair after its first run: {pairs[0]}")


def test_a_conflict_and_a_deletion_wait_for_approval(ui, ctx):
    before = notifications(ctx).count("'Notify'")
    # The host's copy changes, then this computer's copy of the same file; a
    # file goes on this computer too. The local watcher starts the run.
    check(on_host(f"sh -c 'echo host edit > {REMOTE}/notes.txt'") == 0, "the host's edit")
    time.sleep(1.1)
    with open(os.path.join(ctx.local, "notes.txt"), "w") as f:
        f.write("second notes, edited here\n")
    os.remove(os.path.join(ctx.local, "old.txt"))
    wait_for(lambda: "2 changes waiting" in card_text(ui), 60, "the watcher's run to be held",
             shows=lambda: card_text(ui))
    if not ui.all(".sync-review"):
        ui.click(ui.button("Review", ".sync-card"))
    review = ui.wait(css="[role=dialog].sync-review", what="the held plan")
    wait_for(lambda: sorted(review_lines(ui)) == ["conflict notes.txt", "delete old.txt"], 10,
             "the conflict and the deletion", shows=lambda: review_lines(ui))
    check("2 changes waiting for your approval" in ui.text(review), ui.text(review))
    ui.shot("sync-approval-review")
    # A newly held plan is a desktop notification.
    wait_for(lambda: notifications(ctx).count("'Notify'") > before, 20, "the desktop notification of the held plan")
    check("'Sync: Website'" in notifications(ctx), notifications(ctx))
    ui.click(ui.button("Apply 2 changes", ".sync-review"))
    ui.gone(".sync-review", what="the review to close")
    wait_for(lambda: "Up to date" in card_text(ui), 60, "the plan to be applied", shows=lambda: card_text(ui))
    check(on_host(f"grep -qx 'second notes, edited here' {REMOTE}/notes.txt") == 0, "the source's notes.txt on the host")
    check(on_host(f"ls {REMOTE} | grep '^notes (conflict' | grep -q '\\.txt$'") == 0, "no conflict copy on the host")
    check(on_host(f"grep -rqx 'host edit' {REMOTE} --include='notes (conflict*'") == 0, "the host's own edit was lost")
    check(on_host(f"test -e {REMOTE}/old.txt") != 0, "the deleted file is still on the host")
    check(on_host(f"find {REMOTE}/.qor-trash -name old.txt | grep -q .") == 0, "the deleted file is not in the trash")
    # Conflict copies are a notice of their own.
    wait_for(lambda: "changed on both sides" in notifications(ctx), 20, "the conflict's desktop notification",
             shows=lambda: notifications(ctx))


def test_the_log_tells_what_happened(ui, ctx):
    ui.click(ui.button("Log", ".sync-card"))
    log = ui.wait(css="[role=dialog].sync-log-dialog", what="the log")
    check("Activity log: Website" in ui.text(log), ui.text(log))
    wait_for(lambda: any("conflict" in line.lower() for line in log_lines(ui)), 20, "the conflict in the log",
             shows=lambda: log_lines(ui))
    lines = log_lines(ui)
    check(any("old.txt" in line for line in lines), f"the deletion is not logged: {lines}")
    ui.shot("sync-log")
    ui.click(ui.button("Close", ".sync-log-dialog"))
    ui.gone(".sync-log-dialog", what="the log to close")


def test_the_status_bar_switch_pauses_syncing(ui, ctx):
    switch = ui.wait(css=".status-bar .sync-switch", what="the status bar's sync switch")
    check(ui.text(switch) == "Sync", ui.text(switch))
    check(ui.attr(switch, "title") == "Pause all folder syncing", ui.attr(switch, "title"))
    ui.click(switch)
    wait_for(lambda: ui.text(ui.wait(css=".status-bar .sync-switch")) == "Sync paused", 10, "the switch to read paused")
    wait_for(lambda: settings_now(ui)["syncPaused"] is True, 10, "the paused setting")
    wait_for(lambda: "Paused" in card_text(ui), 20, "the card to show the pause", shows=lambda: card_text(ui))
    # The runs applied before the pause are still the pair's last run.
    check("Last run" in card_text(ui) and "never" not in card_text(ui), card_text(ui))
    banner = ui.wait(css=".sync-tab .sync-paused", what="the paused banner")
    check(ui.text(banner).startswith("All syncing is paused. Nothing is scanned, copied or deleted until you resume."),
          ui.text(banner))
    # Nothing is copied while paused.
    with open(os.path.join(ctx.local, "while-paused.txt"), "w") as f:
        f.write("later\n")
    time.sleep(4)
    check(on_host(f"test -e {REMOTE}/while-paused.txt") != 0, "a paused pair copied a file")
    ui.shot("sync-paused")
    ui.click(ui.wait(css=".status-bar .sync-switch"))
    wait_for(lambda: settings_now(ui)["syncPaused"] is False, 10, "the resumed setting")
    wait_for(lambda: "1 change waiting" in card_text(ui), 60, "the change made while paused to be held",
             shows=lambda: card_text(ui))
    # The held plan shows beside the switch.
    waiting = ui.wait(css=".status-bar .sync-waiting", timeout=20, what="the held plan in the status bar")
    check(ui.text(waiting) == "1 waiting", ui.text(waiting))
    ui.shot("sync-waiting")


FLOWS = [
    test_gate_sets_up_the_vault,
    test_a_host_and_two_folders,
    test_make_a_pair_in_the_editor,
    test_the_first_run_waits_for_review,
    test_a_conflict_and_a_deletion_wait_for_approval,
    test_the_log_tells_what_happened,
    test_the_status_bar_switch_pauses_syncing,
]


def main():
    return sandbox_suite_main(__doc__, FLOWS, ["--password-login", "--user", f"{USER}:{PASSWORD}"],
                              "the pair mirrors onto a host", lambda sandbox: SANDBOX.update(host=sandbox))


if __name__ == "__main__":
    sys.exit(main())
