#!/usr/bin/env python3
"""How many events one large folder copy costs the page, through qor-api.

    bench/folder_events.py --api build/release/core/tools/qor-api [--files 10000] [--size 4096]
                           [--runs 5] [--parallel 3] [--direction down|up]

The same private sshd and engine as bench/folder_copy.py. Each run copies one folder of FILES small
files and follows it from the events alone, as the page does: the transfers' latest records (by
revision), the folder copy's counts and its end. Printed per run and as medians: the copy's seconds,
the events while it ran, events per second, the most in any one second, the most transfers and
the most bytes one event carried, whether the event numbers had a gap, the group's counts at its end
against the list, and the seconds `transfersClearFinished` of the group took until its one removal
event. The bench lock ($QOR_BENCH_LOCK, /tmp/qor-bench.lock) is held throughout.
"""

import argparse
import fcntl
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from folder_copy import Api, Processes, SshServer, enqueue_folder, make_folder  # noqa: E402

FINISHED = ("done", "skipped", "cancelled", "failed")


def one_copy(api, session, source, target_dir, up, files):
    made, first_event, started = enqueue_folder(api, session, source, target_dir, up)
    if len(made) != files:
        raise RuntimeError(f"{len(made)} transfers queued of {files}")
    group = made[0]["group"]
    ended = []

    def group_ended():
        ended[:] = [m for _, m in api.events[first_event:] if m["event"] == "transfersChanged"
                    and group in m["data"]["endedGroups"]]
        return bool(ended)
    if not api.wait_event(group_ended, 1800):
        raise RuntimeError("the folder copy never ended")
    took = time.monotonic() - started
    with api.cond:
        window = [(at, m) for at, m in api.events[first_event:] if at <= started + took + 0.001]
    changes = [m for _, m in window if m["event"] == "transfersChanged"]
    per_second = {}
    for at, _ in window:
        per_second[int(at - started)] = per_second.get(int(at - started), 0) + 1
    seqs = [m["data"]["seq"] for m in changes]
    latest = {}
    counted = None
    for m in changes:
        for t in m["data"]["transfers"]:
            if t["id"] not in latest or latest[t["id"]]["revision"] < t["revision"]:
                latest[t["id"]] = t
        for g in m["data"]["groups"]:
            if g["id"] == group and (counted is None or counted["revision"] < g["revision"]):
                counted = g
    listed = {t["id"]: t for t in api.send({"cmd": "listTransfers"}) if t.get("group") == group}
    from_events_right = all(latest.get(i, {}).get("state") == t["state"] for i, t in listed.items())
    done_listed = sum(1 for t in listed.values() if t["state"]["state"] == "done")

    with api.cond:
        before_clear = len(api.events)
    clear_started = time.monotonic()
    api.send({"cmd": "transfersClearFinished", "id": group})

    def cleared():
        return any(m["event"] == "transfersChanged" and group in m["data"]["removedGroups"]
                   for _, m in api.events[before_clear:])
    if not api.wait_event(cleared, 120):
        raise RuntimeError("the group's rows were never cleared")
    clear_took = time.monotonic() - clear_started
    removal_events = sum(1 for _, m in api.events[before_clear:]
                         if m["event"] == "transfersChanged" and m["data"]["removed"])
    return took, {
        "events": len(window),
        "transfer events": len(changes),
        "events per second": len(window) / took,
        "most in one second": max(per_second.values(), default=0),
        "most transfers in one event": max((len(m["data"]["transfers"]) for m in changes), default=0),
        "largest event bytes": max((len(json.dumps(m)) for m in changes), default=0),
        "seq gaps": sum(1 for a, b in zip(seqs, seqs[1:]) if b != a + 1),
        "group done (events)": counted["done"] if counted else -1,
        "group total (events)": counted["total"] if counted else -1,
        "done (list)": done_listed,
        "events agree with the list": int(from_events_right),
        "clear seconds": clear_took,
        "clear events": removal_events,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--api", required=True)
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--parallel", type=int, default=3)
    parser.add_argument("--direction", choices=["down", "up"], default="down")
    args = parser.parse_args()

    lock = open(os.environ.get("QOR_BENCH_LOCK", "/tmp/qor-bench.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    work = tempfile.mkdtemp(prefix="qor-folder-events-")
    procs = Processes()
    try:
        sshd = SshServer(procs, dict(os.environ), work, work)
        up = args.direction == "up"
        source = os.path.join(work, "local" if up else "remote", "many")
        make_folder(source, args.files, args.size)
        target = os.path.join(work, "remote-in" if up else "local-in")
        os.makedirs(target)

        api = Api(args.api, work)
        api.send({"cmd": "vaultInitialize", "password": "correct horse battery"})
        credential = api.send({"cmd": "createCredential", "input": {
            "label": "bench key", "secret": {"kind": "keyFile", "path": sshd.client_key}}})["id"]
        settings = api.send({"cmd": "getSettings"})
        settings["transferParallel"] = args.parallel
        api.send({"cmd": "updateSettings", "settings": settings})
        session = api.send({"cmd": "sftpOpen", "target": {"kind": "quick", "username": "root", "address": "127.0.0.1",
                                                          "port": sshd.port, "credentialId": credential},
                            "origin": "main"})["id"]
        figures = {}
        for run in range(1, args.runs + 1):
            took, counts = one_copy(api, session, source, target, up, args.files)
            figures.setdefault("seconds", []).append(took)
            for name, value in counts.items():
                figures.setdefault(name, []).append(value)
            print(f"run {run} {args.direction}: {took:.2f} s, {counts}", file=sys.stderr, flush=True)
        api.close()
        print(f"{args.files} files of {args.size} bytes {args.direction}, transferParallel {args.parallel}, "
              f"{args.runs} runs; load {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
        for name, values in figures.items():
            shown = " ".join(f"{v:.3g}" for v in values)
            print(f"{name}: median {statistics.median(values):.3g} [{shown}]")
    finally:
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
