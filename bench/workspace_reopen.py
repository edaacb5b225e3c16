#!/usr/bin/env python3
"""Reopening a workspace against opening its sessions through the API, side by side, on a Release build
under Xvfb with openbox and a real sshd on loopback.

The workspace holds 3 windows with 12 terminal panes in all (the main window: two tabs split in two; a
second window: one tab split in four; a third: two tabs split in two), all on one saved host. One side
clicks the workspace in the sidebar and is timed until the engine lists 12 connected sessions and the
desktop lists the 3 windows; the other sends the same 12 openSession requests from the page at once and is
timed until those 12 are connected. Each round starts the program afresh on the same data folder,
unlocks it and runs both sides in turn, which side goes first alternating round by round; the sessions
(and the reopened windows, with the program) go between sides. Medians of RUNS rounds (5 by default) are
printed with the machine's load. Holds the bench lock while it runs; needs root (the sshd logs in as root).

    bench/workspace_reopen.py QORVANE [RUNS]
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness as e2e  # noqa: E402
from harness.sshd import SshServer  # noqa: E402

PASSWORD = "workspace bench 1"
PANES = 12


def start_program(procs, env, out_dir, binary):
    port = e2e.free_port()
    driver = procs.start(f"webdriver-{port}", ["WebKitWebDriver", f"--port={port}"], env, out_dir)
    wd = e2e.WebDriver(port)
    e2e.wait_for(wd.ready, 15, "WebKitWebDriver")
    wd.new_session(binary, ["--automation"])
    e2e.check(wd.wait_interface() in ("ready", "gate"), "the interface did not start")
    return driver, wd


def request(wd, command):
    r = e2e.api(wd, command)
    e2e.check(r["ok"], f"{command['cmd']}: {r}")
    return r["value"]["value"] if isinstance(r["value"], dict) and "value" in r["value"] else None


def connected(wd):
    return [s["id"] for s in request(wd, {"cmd": "listSessions"}) if s["state"] == {"state": "connected"}]


def close_all_sessions(wd):
    for s in request(wd, {"cmd": "listSessions"}):
        e2e.api(wd, {"cmd": "closeSession", "id": s["id"]})
    e2e.wait_for(lambda: not request(wd, {"cmd": "listSessions"}), 20, "the sessions to close")


def open_through_api(wd, host):
    """Seconds from sending 12 openSession requests at once to all 12 connected."""
    target = {"kind": "host", "hostId": host, "accountId": None}
    started = time.monotonic()
    r = wd.page("return await Promise.all(Array.from({length: args[1]}, () => bridge.invoke('api', {request: {user: 'local', "
                "command: {cmd: 'openSession', target: args[0], cols: 100, rows: 30}}})));", target, PANES)
    e2e.check(r["ok"], f"openSession: {r}")
    e2e.wait_for(lambda: len(connected(wd)) == PANES, 60, "the 12 sessions to connect")
    return time.monotonic() - started


def reopen_workspace(wd):
    """Seconds from clicking the workspace in the sidebar to its 12 panes connected in 3 windows."""
    started = time.monotonic()
    r = wd.page("document.querySelector('.workspace-row[aria-label=\"bench\"]').click(); return true;")
    e2e.check(r["ok"], f"click: {r}")
    e2e.wait_for(lambda: len(connected(wd)) == PANES and len(wd.page("return await bridge.invoke('window_list');")["value"]) == 3,
                 60, "the workspace's 12 panes in 3 windows")
    return time.monotonic() - started


def trust_host_key(wd, host):
    """One session to the host with its key trusted when asked, closed again."""
    e2e.start_event_log(wd)
    request(wd, {"cmd": "openSession", "target": {"kind": "host", "hostId": host, "accountId": None}, "cols": 100, "rows": 30})
    prompt = e2e.wait_for_event(wd, lambda e: e["event"] == "prompt", "host-key prompt", timeout=20)
    request(wd, {"cmd": "respondPrompt", "id": prompt["data"]["id"], "response": {"kind": "hostKey", "accept": True}})
    e2e.wait_for(lambda: len(connected(wd)) == 1, 30, "the first session")
    close_all_sessions(wd)


def leaf(session):
    return {"kind": "leaf", "target": None, "title": "bench", "sessionId": session}


def split(a, b, direction="horizontal"):
    return {"kind": "split", "dir": direction, "ratio": 0.5, "a": a, "b": b}


def tab(pane):
    return {"kind": "terminal", "title": "bench", "layout": pane, "focus": None, "sidePanel": None}


def save_workspace(wd, host):
    """The workspace of 3 windows and 12 panes, saved from layouts reported over 12 live sessions."""
    open_through_api(wd, host)
    s = connected(wd)
    windows = {
        "main": [tab(split(leaf(s[0]), leaf(s[1]))), tab(split(leaf(s[2]), leaf(s[3]), "vertical"))],
        "session-w90": [tab(split(split(leaf(s[4]), leaf(s[5])), split(leaf(s[6]), leaf(s[7])), "vertical"))],
        "session-w91": [tab(split(leaf(s[8]), leaf(s[9]))), tab(split(leaf(s[10]), leaf(s[11])))],
    }
    bounds = []
    for i, (label, tabs) in enumerate(windows.items()):
        request(wd, {"cmd": "reportWindowLayout", "window": label,
                     "layout": {"main": label == "main", "bounds": None, "tabs": tabs, "active": 0}})
        bounds.append({"window": label, "bounds": {"x": 40 * i, "y": 40 * i, "width": 900, "height": 600, "maximized": False}})
    saved = request(wd, {"cmd": "saveWorkspace", "id": None, "name": "bench", "bounds": bounds})
    e2e.check(sum(len(w["tabs"]) for w in saved["windows"]) == 5, f"saved: {saved}")
    close_all_sessions(wd)


def bench(procs, env, work, binary, rounds):
    times = {"reopen": [], "api": []}
    loads = []
    env["QOR_DATA_DIR"] = os.path.join(work, "qor-data")
    # Twelve connections at once stay under sshd's limit of handshakes in flight.
    server = SshServer(procs, env, work, work, extra_config=["MaxStartups 100:30:200", "MaxSessions 64"])
    driver, wd = start_program(procs, env, work, binary)
    request(wd, {"cmd": "vaultInitialize", "password": PASSWORD})
    key = request(wd, {"cmd": "createCredential", "input": {"label": "bench key", "secret": {
        "kind": "privateKey", "keyText": server.private_key_text(), "passphrase": None, "certificate": None}}})
    host = request(wd, {"cmd": "createHost", "input": {
        "groupId": None, "name": "bench", "address": "127.0.0.1", "port": server.port,
        "overrides": {"username": "root", "credentialId": key["id"]}, "tags": [], "monitoring": False,
        "serviceLinks": []}})["id"]
    trust_host_key(wd, host)
    save_workspace(wd, host)
    wd.delete_session()
    procs.stop(driver)
    for r in range(rounds):
        driver, wd = start_program(procs, env, work, binary)
        request(wd, {"cmd": "vaultUnlock", "password": PASSWORD})
        e2e.wait_for(lambda: wd.page("return !!document.querySelector('.workspace-row[aria-label=\"bench\"]');").get("value"),
                     20, "the workspace in the sidebar")
        order = ["api", "reopen"] if r % 2 == 0 else ["reopen", "api"]
        for side in order:
            loads.append(os.getloadavg()[0])
            times[side].append(reopen_workspace(wd) if side == "reopen" else open_through_api(wd, host))
            close_all_sessions(wd)
        print(f"round {r + 1}: reopen {times['reopen'][-1]:.2f} s, api {times['api'][-1]:.2f} s", flush=True)
        wd.delete_session()
        procs.stop(driver)
    print(f"medians over {rounds}: reopening 3 windows with {PANES} panes {statistics.median(times['reopen']):.2f} s, "
          f"{PANES} sessions through the API {statistics.median(times['api']):.2f} s; "
          f"load {min(loads):.1f} to {max(loads):.1f} on {os.cpu_count()} cores")
    return 0


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    return e2e.desktop_bench("workspace-bench-", lambda procs, env, work: bench(procs, env, work, sys.argv[1], rounds))


if __name__ == "__main__":
    sys.exit(main())
