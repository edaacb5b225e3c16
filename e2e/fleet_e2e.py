#!/usr/bin/env python3
"""Fleet runs in the real program, driven like a user.

Under Xvfb and openbox through WebKitWebDriver, against a sandbox host (qor_sandbox_host, from the
C++ tests: sshd in an overlay of this machine, so sudo there changes nothing here) with eleven host
records over it: "Run command…" on a host's menu checks the host and runs there, and the Fleet runs
tab shows its output; the same on a group of eleven hosts asks for the typed number before the run
button works, and shows the hosts' live output while a slow script runs; the history lists both
runs; "Save all output" is answered in the desktop's own file chooser by keystrokes and writes every
host's block; a clip's "Run on hosts…" opens the dialog with the clip's text and the host picker, or
with a terminal in front runs on that terminal's host; a group runs as its hosts' "ops" accounts,
skipping the hosts without one.

Screenshots of the dialog, the confirmation with the typed number, the live results and the output
go to the output folder.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (  # noqa: E402
    ENTER, F10, SHIFT, api, check, flow_suite_main, test_gate_sets_up_the_vault, value_of, wait_for, xpath_text,
)
from harness.sandbox import SandboxHost, fleet_sandbox_args  # noqa: E402
from transfers_e2e import answer_chooser  # noqa: E402

HOSTS = 11


def sandbox_binary(ctx):
    build = os.path.dirname(os.path.dirname(os.path.abspath(ctx.program)))
    return os.path.join(build, "core", "tests", "qor_sandbox_host")


def sandbox(ctx):
    """The run's sandbox host, started on first use, with a key of the run for its login "bo"."""
    if getattr(ctx, "sandbox", None) is None:
        key = os.path.join(ctx.work, "fleet_key")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True, timeout=30)
        host = SandboxHost(sandbox_binary(ctx), fleet_sandbox_args(key + ".pub"))
        check(host.ready, f"the sandbox did not start (exit {host.proc.poll()})")
        ctx.sandbox = dict(host=host.address, port=host.port, proc=host, key=key)
    return ctx.sandbox


def on_sandbox(ctx, command):
    """The exit code of `command` run as root in the sandbox."""
    return ctx.sandbox["proc"].run(command)


def runs(ui):
    return value_of(api(ui.wd, {"cmd": "listFleetRuns", "before": None, "limit": 50}), "fleetRuns")["runs"]


def result_rows(ui):
    return ui.js("return Array.from(document.querySelectorAll('.fleet-tab tr.fleet-result')).map((r) => r.textContent);")


def test_hosts_over_a_sandbox(ui, ctx):
    box = sandbox(ctx)
    credential = value_of(api(ui.wd, {"cmd": "createCredential", "input": {
        "label": "fleet key", "secret": {"kind": "keyFile", "path": box["key"]}}}), "credential")
    group = value_of(api(ui.wd, {"cmd": "createGroup", "input": {"parentId": None, "name": "fleet", "defaults": {}}}), "group")
    ctx.fleet_credential = credential["id"]
    ctx.fleet_hosts = []
    for i in range(1, HOSTS + 1):
        host = value_of(api(ui.wd, {"cmd": "createHost", "input": {
            "groupId": group["id"], "name": f"node-{i:02d}", "address": box["host"], "port": box["port"],
            "overrides": {"username": "bo", "credentialId": credential["id"]}, "tags": [], "monitoring": False,
            "serviceLinks": []}}), "host")
        ctx.fleet_hosts.append(host["id"])
    # A terminal to the first record trusts the sandbox's key for all of them.
    ui.click(ui.row("node-01"))
    ui.keys([ENTER])
    ui.dialog("Unknown host key", timeout=30)
    ui.click(ui.button("Trust and connect", "[role=dialog]"))
    ui.gone("[role=dialog]", what="the host key prompt to close")
    ui.wait(css=".term-pane[data-terminal]", timeout=20, what="the terminal")


def compose(ui, text):
    ui.dialog("Run command")
    ui.type(ui.wait(css=".modal textarea"), text)
    ui.shot("fleet-dialog")
    ui.click(ui.button("Check hosts", ".modal"))
    ui.dialog("Check before running", timeout=30)


def test_run_command_from_the_host_menu(ui, ctx):
    ui.click(ui.row("node-02"))
    ui.keys([SHIFT, F10])
    ui.wait(css=".context-menu[role=menu]")
    ui.click(ui.button("Run command…", ".context-menu"))
    compose(ui, "echo hello from $(id -un)")
    ui.click(ui.button("Run on 1 host", ".modal"))
    ui.gone(".modal", what="the dialog to close")
    ui.wait(css=".fleet-tab", what="the Fleet runs tab")
    wait_for(lambda: any("Succeeded" in r for r in result_rows(ui)), 30, "the host to succeed", shows=lambda: result_rows(ui))
    ui.click(ui.button("Show output", ".fleet-tab"))
    out = ui.wait(css=".fleet-output-text", what="the output panel")
    wait_for(lambda: ui.text(out) == "hello from bo", 10, "the host's output", shows=lambda: ui.text(out))
    ui.shot("fleet-output")


def test_eleven_hosts_need_their_number_typed(ui, ctx):
    ui.click(ui.row("fleet"))
    ui.keys([SHIFT, F10])
    ui.wait(css=".context-menu[role=menu]")
    ui.click(ui.button("Run command…", ".context-menu"))
    compose(ui, "for i in 1 2 3 4; do echo step-$i; sleep 1; done")
    run = ui.button(f"Run on {HOSTS} hosts", ".modal")
    check(ui.prop(run, "disabled") is True, "the run button works before the number is typed")
    ui.type(ui.wait(css=f".modal input[aria-label={xpath_text(f'Type {HOSTS} to run on {HOSTS} hosts')}]"), str(HOSTS))
    check(ui.prop(run, "disabled") is False, "the typed number did not enable the run")
    ui.shot("fleet-typed-number")
    ui.click(run)
    ui.gone(".modal", what="the dialog to close")
    # Live output: a host's preview shows a step while the script still runs.
    wait_for(lambda: any("Running" in r and "step-" in r for r in result_rows(ui)), 30, "a live preview",
             shows=lambda: result_rows(ui))
    ui.shot("fleet-live")
    wait_for(lambda: sum("Succeeded" in r for r in result_rows(ui)) == HOSTS, 60, "every host to succeed",
             shows=lambda: result_rows(ui))


def test_history_and_save_all_output(ui, ctx):
    listed = ui.js("return Array.from(document.querySelectorAll('.fleet-run-row .fleet-run-name')).map((e) => e.textContent);")
    check(len(listed) == 2 and listed[1] == "echo hello from $(id -un)", f"the runs listed: {listed}")
    check(len(runs(ui)) == 2, "the engine keeps two runs")
    target = os.path.join(ctx.work, "fleet-output.txt")
    ui.click(ui.button("Save all output", ".fleet-tab"))
    answer_chooser(ctx, "Save the output of every host", target, lambda: os.path.exists(target))
    ui.wait_toast(f"Saved the output to {target}.")
    with open(target, encoding="utf-8") as f:
        saved = f.read()
    check(saved.count("===== node-") == HOSTS and "step-4" in saved, saved[:400])
    check(os.stat(target).st_mode & 0o777 == 0o600, "the saved output is not private")
    check(on_sandbox(ctx, "ls /tmp/qor-run.* 2>/dev/null | grep -q .") != 0, "a script was left on the host")


def test_a_clip_runs_on_hosts(ui, ctx):
    api(ui.wd, {"cmd": "saveClip", "id": None, "input": {"hostId": None, "text": "uname -s", "label": "kernel",
                                                          "pinned": True, "runOnSend": False}})
    ui.click(ui.button("Clips", ".status-bar"))
    pane = ui.wait(css=".clips-pane", what="the clips pane")
    ui.click(ui.wait(xpath="//*[contains(@class,'clips-pane')]//button[@title='Run on hosts…']", what="the clip's run button"))
    ui.dialog("Run command")
    text = ui.prop(ui.wait(css=".modal textarea"), "value")
    check(text == "uname -s", f"the dialog's text {text!r}")
    ui.click(ui.wait(xpath="//*[contains(@class,'fleet-picker')]//label[normalize-space(.)='node-03']/input"))
    ui.click(ui.button("Check hosts", ".modal"))
    ui.dialog("Check before running", timeout=30)
    ui.click(ui.button("Run on 1 host", ".modal"))
    ui.gone(".modal", what="the dialog to close")
    wait_for(lambda: [r["name"] for r in runs(ui)][0] == "kernel", 10, "the clip's run")
    # With a terminal in front, the clip runs on that terminal's host, as the terminal's login.
    ui.click(ui.wait(xpath="//*[contains(@class,'tab-strip')]//*[@role='tab'][contains(., 'node-01')]", what="the terminal's tab"))
    ui.click(ui.wait(xpath="//*[contains(@class,'clips-pane')]//button[@title='Run on hosts…']", what="the clip's run button"))
    ui.dialog("Run command")
    check("Runs on the hosts of 1 terminal over SSH" in ui.text(ui.wait(css=".modal")), "the dialog is not for the terminal")
    check("Each terminal's host, with the account that terminal uses: " in ui.text(ui.wait(css=".modal")), "no terminal line")
    ui.click(ui.button("Check hosts", ".modal"))
    ui.dialog("Check before running", timeout=30)
    ui.click(ui.button("Run on 1 host", ".modal"))
    ui.gone(".modal", what="the dialog to close")
    wait_for(lambda: len(runs(ui)) == 4 and runs(ui)[0]["counts"]["succeeded"] == 1, 30, "the terminal's run",
             shows=lambda: runs(ui)[0])
    ui.click(ui.button("Close", ".clips-pane")) if pane else None


def test_a_group_runs_as_an_account_label(ui, ctx):
    for host in ctx.fleet_hosts[4:6]:
        api(ui.wd, {"cmd": "createAccount", "input": {"owner": {"kind": "host", "id": host}, "label": "ops",
                                                      "username": "bo", "credentialId": ctx.fleet_credential, "role": "user"}})
    ui.click(ui.row("fleet"))
    ui.keys([SHIFT, F10])
    ui.wait(css=".context-menu[role=menu]")
    ui.click(ui.button("Run command…", ".context-menu"))
    ui.dialog("Run command")
    ui.choose(ui.wait(css=".modal select[aria-label=Account]"), "Each host's \"ops\" account")
    ui.wait(xpath="//*[contains(@class,'modal')]//*[normalize-space(.)='Not on 9 of the hosts; they are skipped.']",
            what="the hint of the skipped hosts")
    compose(ui, "echo as-ops")
    # The hosts without the account are listed as skipped, each with why.
    confirm = ui.text(ui.wait(css=".modal"))
    check("runs on these 2 hosts" in confirm and "9 hosts cannot run this and are skipped." in confirm, confirm)
    check(confirm.count('Skipped: This host has no "ops" account') == 9, confirm)
    ui.shot("fleet-skipped-without-account")
    ui.click(ui.button("Run on 2 hosts", ".modal"))
    ui.gone(".modal", what="the dialog to close")
    run = runs(ui)[0]
    wait_for(lambda: runs(ui)[0]["counts"]["succeeded"] == 2, 30, "both ops hosts", shows=lambda: runs(ui)[0])
    detail = value_of(api(ui.wd, {"cmd": "getFleetRun", "id": run["id"]}), "fleetRun")
    check([(r["hostName"], r["accountLabel"]) for r in detail["results"]] == [("node-05", "ops"), ("node-06", "ops")],
          f"the run's hosts: {detail['results']}")


def test_a_capped_output_draws_only_its_lines_in_view(ui, ctx):
    # Some 589,000 bytes, more than the 256 KiB a host's output keeps: about 40,000 lines are kept.
    ui.click(ui.row("node-03"))
    ui.keys([SHIFT, F10])
    ui.wait(css=".context-menu[role=menu]")
    ui.click(ui.button("Run command…", ".context-menu"))
    compose(ui, "seq 1 100000")
    ui.click(ui.button("Run on 1 host", ".modal"))
    ui.gone(".modal", what="the dialog to close")
    wait_for(lambda: any("Succeeded" in r for r in result_rows(ui)), 30, "the host to succeed", shows=lambda: result_rows(ui))
    ui.click(ui.button("Show output", ".fleet-tab"))
    head = ui.wait(css=".fleet-output .toolbar .muted", what="the output panel's head")
    wait_for(lambda: ui.text(head) == "588,895 bytes; the middle was not kept (more than 256 KiB)", 20, "the capped output",
             shows=lambda: ui.text(head))
    lines = lambda: ui.js("return Array.from(document.querySelectorAll('.fleet-output-text > div > div'), (d) => d.textContent);")  # noqa: E731
    wait_for(lambda: lines()[:1] == ["1"], 10, "the first lines", shows=lines)
    check(len(lines()) < 100, f"{len(lines())} line elements drawn")
    # Scrolled to its end, the panel draws the last lines, and the note where the middle was left out
    # lies between.
    ui.js("const t = document.querySelector('.fleet-output-text'); t.scrollTop = t.scrollHeight; t.dispatchEvent(new Event('scroll'));")
    wait_for(lambda: lines()[-1:] == ["100000"], 10, "the last line", shows=lambda: lines()[-3:])
    check(len(lines()) < 100, f"{len(lines())} line elements drawn at the end")
    ui.shot("fleet-capped-output")


def activity_rows(ui):
    """The Activity tab's entries, each as [time, type, host, account, summary]."""
    return ui.js("return Array.from(document.querySelectorAll('.activity-tab tbody tr'))"
                 ".map((r) => Array.from(r.cells).map((c) => c.textContent));")


HOST_STATUS = {"succeeded": "Succeeded", "failed": "Failed", "error": "Could not run", "timedOut": "Timed out",
               "healthCheckFailed": "Health check failed", "cancelled": "Cancelled", "skipped": "Not run"}


def test_a_host_s_activity_holds_the_runs_it_was_in(ui, ctx):
    node = ctx.fleet_hosts[1]  # node-02: its own run, the group's run, and the clip's when it ran there
    details = [value_of(api(ui.wd, {"cmd": "getFleetRun", "id": r["id"]}), "fleetRun") for r in runs(ui)]
    runs_on_it = [d["summary"] for d in details if any(x["hostId"] == node for x in d["results"])]
    # How each run went on node-02, as its run records it.
    outcome = {d["summary"]["name"]: [x for x in d["results"] if x["hostId"] == node] for d in details}
    check(len(runs_on_it) >= 2, f"node-02's runs: {[r['name'] for r in runs_on_it]}")
    ui.host_menu("node-02", "Activity…")
    ui.wait(css=".activity-tab", what="the Activity tab")

    def fleet_rows():
        return [r for r in activity_rows(ui) if r[1].startswith("Fleet run")]
    # Each run once as started and once as finished, the host's own entries beside them.
    wait_for(lambda: len(fleet_rows()) == 2 * len(runs_on_it), 15, "node-02's fleet runs", shows=activity_rows)
    # A run has no host of its own; in a host's tab each of its entries names that host, and its
    # end what became of the run there.
    for run in runs_on_it:
        started = [r for r in fleet_rows() if r[1] == "Fleet run started" and f'"{run["name"]}"' in r[4]]
        finished = [r for r in fleet_rows() if r[1] == "Fleet run finished" and f'"{run["name"]}"' in r[4]]
        check(len(started) == 1 and len(finished) == 1, f"run {run['name']!r}: {fleet_rows()}")
        check(started[0][2] == "node-02", f"the start of {run['name']!r} does not name node-02: {started}")
        (result,) = outcome[run["name"]]
        told = HOST_STATUS[result["status"]] + (f" (exit {result['exitCode']})" if result["exitCode"] is not None else "")
        check(finished[0][2] == f"node-02: {told}", f"the end of {run['name']!r} on node-02: {finished}, the run's {result}")
    check(any(r[1] == "Host added" and r[2] == "node-02" for r in activity_rows(ui)), f"node-02's own entries: {activity_rows(ui)}")
    ui.shot("fleet-host-activity")
    # "Activity…" for another host starts again from every type.
    types = ui.wait(xpath="//*[contains(@class,'activity-filters')]//label[.//span[normalize-space(.)='Type']]//select",
                    what="the Type filter")
    ui.choose(types, "Fleet runs")
    wait_for(lambda: activity_rows(ui) and all(r[1].startswith("Fleet run") for r in activity_rows(ui)), 10,
             "only the fleet runs", shows=activity_rows)
    ui.host_menu("node-03", "Activity…")
    wait_for(lambda: any(r[1] == "Host added" and r[2] == "node-03" for r in activity_rows(ui)), 10,
             "node-03's entries of every type", shows=activity_rows)


FLOWS = [
    test_gate_sets_up_the_vault,
    test_hosts_over_a_sandbox,
    test_run_command_from_the_host_menu,
    test_eleven_hosts_need_their_number_typed,
    test_history_and_save_all_output,
    test_a_clip_runs_on_hosts,
    test_a_group_runs_as_an_account_label,
    test_a_capped_output_draws_only_its_lines_in_view,
    test_a_host_s_activity_holds_the_runs_it_was_in,
]

if __name__ == "__main__":
    sys.exit(flow_suite_main(FLOWS, __doc__))
