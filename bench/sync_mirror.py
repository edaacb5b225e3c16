#!/usr/bin/env python3
"""A folder mirrored by folder sync through qor-api, side by side with `rsync -a --delete -e ssh`.

    bench/sync_mirror.py --api build/release/core/tools/qor-api [--files 10000] [--size 4096]
                         [--big-mib 0] [--runs 5] [--delay-ms 0] [--direction up|down|both]
                         [--saves 0] [--base-api OTHER-BUILD/qor-api]

A private sshd on a free loopback port (the e2e harness's, internal-sftp) serves a scratch folder;
with --delay-ms the relay of folder_copy.py holds every chunk that long each way. Each run mirrors
the source folder into an empty destination once through qor-api and once through rsync (with
--whole-file when --big-mib gives one big file instead of many small ones). Ours is timed from
saving a new pair until its first-run plan is held (connecting, both scans, the plan) plus the
approval until its reply (the approval answers once the plan is applied); rsync from its start to
its end, its ssh login included, as our connection is. The sides alternate, RUNS pairs, and the
medians, their ratio and the median of the per-run ratios (each run's sides under one load) are
printed; with --base-api a second build takes its turn among them, for a before and after under
the same load. With --saves N there is no rsync side: one pair mirroring
up is approved once, then N times a new 4 KiB file is saved in its local folder and the time
until the file stands whole under its own name in the remote folder is taken (the watcher's
settling time included), with the part of it before the run that copied it began. The bench lock ($QOR_BENCH_LOCK, /tmp/qor-bench.lock) is
held throughout.
"""

import argparse
import fcntl
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from folder_copy import Api, Relay, make_folder  # noqa: E402
from harness.bench import Processes  # noqa: E402
from harness.sshd import SshServer  # noqa: E402

NIL = "00000000-0000-0000-0000-000000000000"


def pair_record(host, local, remote, direction):
    return {"id": NIL, "name": "bench", "hostId": host, "accountId": None, "localPath": local, "remotePath": remote,
            "direction": direction, "mode": "automatic", "deletions": "trash", "ignore": [],
            "remoteIntervalSecs": 300, "useInotify": False, "deleteLimitCount": 0, "deleteLimitPercent": 0,
            "trashRetentionDays": 30, "enabled": True, "initialized": False}


def held_preview(api, pair_id, since):
    for _, message in api.events[since:]:
        if message.get("event") != "syncStatusChanged":
            continue
        status = message["data"]["status"]
        if status["pairId"] == pair_id and status["state"]["state"] == "waiting" and status["pending"]:
            return status["pending"]["id"]
        if status["pairId"] == pair_id and status["state"]["state"] in ("error", "offline"):
            raise RuntimeError(f"pair failed: {status['state']}")
    return None


def our_mirror(api, host, source, dest, up):
    local, remote = (source, dest) if up else (dest, source)
    with api.cond:
        since = len(api.events)
    started = time.monotonic()
    pair = api.send({"cmd": "saveSyncPair", "pair": pair_record(host, local, remote,
                                                                  "localToRemote" if up else "remoteToLocal")})
    found = {}

    def held():
        found["preview"] = held_preview(api, pair["id"], since)
        return found["preview"] is not None

    if not api.wait_event(held, 1800):
        raise RuntimeError("no plan was held")
    planned = time.monotonic() - started
    approve_started = time.monotonic()
    api.send({"cmd": "syncApprove", "id": pair["id"], "previewId": found["preview"]})
    applied = time.monotonic() - approve_started
    api.send({"cmd": "deleteSyncPair", "id": pair["id"]})
    return planned, applied


def state_since(api, pair_id, since, wanted):
    """When the pair first reported state `wanted` in the events from `since` on, or None."""
    for at, message in api.events[since:]:
        if message.get("event") != "syncStatusChanged":
            continue
        status = message["data"]["status"]
        if status["pairId"] == pair_id and status["state"]["state"] == wanted:
            return at
        if status["pairId"] == pair_id and status["state"]["state"] in ("error", "offline"):
            raise RuntimeError(f"pair failed: {status['state']}")
    return None


def save_delays(api, host, work, saves):
    """(seconds from each save to its remote copy, seconds of it before the run began)."""
    local, remote = os.path.join(work, "save-local"), os.path.join(work, "save-remote")
    make_folder(local, 10, 4096)
    os.makedirs(remote)
    with api.cond:
        since = len(api.events)
    record = pair_record(host, local, remote, "localToRemote")
    pair = api.send({"cmd": "saveSyncPair", "pair": record})
    found = {}

    def held():
        found["preview"] = held_preview(api, pair["id"], since)
        return found["preview"] is not None

    if not api.wait_event(held, 600):
        raise RuntimeError("no plan was held")
    api.send({"cmd": "syncApprove", "id": pair["id"], "previewId": found["preview"]})
    # The approval schedules one more scan; it finds nothing to do.
    time.sleep(4)
    delays, before_run = [], []
    body = os.urandom(4096)
    for n in range(saves):
        name = f"saved-{n}.txt"
        with api.cond:
            since = len(api.events)
        with open(os.path.join(local, name), "wb") as f:
            f.write(body)
        saved = time.monotonic()
        target = os.path.join(remote, name)
        while True:
            try:
                if os.stat(target).st_size == len(body):
                    break
            except FileNotFoundError:
                pass
            if time.monotonic() - saved > 120:
                raise RuntimeError(f"{name} never reached the remote folder")
            time.sleep(0.002)
        arrived = time.monotonic()
        with api.cond:
            began = state_since(api, pair["id"], since, "scanning")
        delays.append(arrived - saved)
        before_run.append((began if began is not None else arrived) - saved)
        print(f"save {n + 1}: {delays[-1]:.3f} s to the remote copy, {before_run[-1]:.3f} s of it before the run",
              file=sys.stderr, flush=True)
        # Each save is its own burst: the run that copied it ends first.
        api.wait_event(lambda: state_since(api, pair["id"], since, "idle") is not None, 60)
        time.sleep(1)
    api.send({"cmd": "deleteSyncPair", "id": pair["id"]})
    return delays, before_run


def rsync_mirror(port, key, source, dest, up, whole):
    ssh = f"ssh -i {key} -p {port} -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes"
    command = ["rsync", "-a", "--delete", "-e", ssh]
    if whole:
        command.append("--whole-file")
    command += [source + "/", "root@127.0.0.1:" + dest + "/"] if up else ["root@127.0.0.1:" + source + "/", dest + "/"]
    started = time.monotonic()
    done = subprocess.run(command, capture_output=True, text=True, timeout=3600)
    if done.returncode != 0:
        raise RuntimeError(f"rsync: {done.stderr}")
    return time.monotonic() - started


def engine(binary, work, sshd, port):
    """qor-api on its own data folder, with the host saved and its key confirmed: (api, host id)."""
    api = Api(binary, work)
    api.send({"cmd": "vaultInitialize", "password": "correct horse battery"})
    credential = api.send({"cmd": "createCredential", "input": {
        "label": "bench key", "secret": {"kind": "keyFile", "path": sshd.client_key}}})["id"]
    host = api.send({"cmd": "createHost", "input": {
        "groupId": None, "name": "bench", "address": "127.0.0.1", "port": port,
        "overrides": {"username": "root", "credentialId": credential}, "tags": [], "color": None, "icon": None,
        "startDirectory": None, "monitoring": False, "serviceLinks": [], "notes": None,
        "monitorAccountId": None}})["id"]
    # A pair never asks about a host key: a file pane confirms it once, as a user's terminal would.
    session = api.send({"cmd": "sftpOpen", "target": {"kind": "host", "hostId": host, "accountId": None},
                        "origin": "main"})["id"]
    api.send({"cmd": "sftpClose", "id": session})
    return api, host


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--api", required=True)
    parser.add_argument("--base-api", help="another build of qor-api, run in turn with the two others")
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--big-mib", type=int, default=0, help="one file of this many MiB instead of --files")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--delay-ms", type=float, default=0)
    parser.add_argument("--direction", choices=["down", "up", "both"], default="both")
    parser.add_argument("--saves", type=int, default=0, help="time this many saves to their remote copy instead")
    args = parser.parse_args()

    lock = open(os.environ.get("QOR_BENCH_LOCK", "/tmp/qor-bench.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    work = tempfile.mkdtemp(prefix="qor-sync-bench-")
    procs = Processes()
    try:
        sshd = SshServer(procs, dict(os.environ), work, work)
        port = sshd.port if args.delay_ms <= 0 else Relay(sshd.port, args.delay_ms / 1000.0).port
        sources = {"up": os.path.join(work, "local-src"), "down": os.path.join(work, "remote-src")}
        for path in sources.values() if not args.saves else []:
            if args.big_mib:
                os.makedirs(path)
                with open(os.path.join(path, "big.bin"), "wb") as f:
                    for _ in range(args.big_mib):
                        f.write(os.urandom(1 << 20))
            else:
                make_folder(path, args.files, args.size)

        api, host = engine(args.api, work, sshd, port)
        # A second build beside the first, for a before and after in one run.
        base = None
        if args.base_api:
            os.makedirs(os.path.join(work, "base"))
            base = engine(args.base_api, os.path.join(work, "base"), sshd, port)

        directions = ["down", "up"] if args.direction == "both" else [args.direction]
        figures = {}
        if args.saves:
            delays, before_run = save_delays(api, host, work, args.saves)
            api.close()
            load = os.getloadavg()
            print(f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cores")
            print(f"save to remote copy seconds: median {statistics.median(delays):.3f} "
                  f"[{' '.join(f'{v:.3f}' for v in delays)}]")
            print(f"of it before the run began: median {statistics.median(before_run):.3f} "
                  f"[{' '.join(f'{v:.3f}' for v in before_run)}]")
            return
        for run in range(1, args.runs + 1):
            for direction in directions:
                up = direction == "up"
                dest = os.path.join(work, f"dest-{direction}")
                # Sides take turns at going first from run to run.
                order = ["ours", "rsync"] + (["base"] if base else [])
                order = order[(run - 1) % len(order):] + order[:(run - 1) % len(order)]
                for side in order:
                    fresh(dest)
                    if side in ("ours", "base"):
                        name = "qor-api" if side == "ours" else "base qor-api"
                        side_api, side_host = (api, host) if side == "ours" else base
                        planned, applied = our_mirror(side_api, side_host, sources[direction], dest, up)
                        figures.setdefault((direction, f"{name} seconds"), []).append(planned + applied)
                        figures.setdefault((direction, f"{name} plan seconds"), []).append(planned)
                        print(f"run {run} {direction} {name}: {planned:.2f} s to the plan, {applied:.2f} s applying",
                              file=sys.stderr, flush=True)
                    else:
                        took = rsync_mirror(port, sshd.client_key, sources[direction], dest, up, bool(args.big_mib))
                        figures.setdefault((direction, "rsync seconds"), []).append(took)
                        print(f"run {run} {direction} rsync: {took:.2f} s", file=sys.stderr, flush=True)
        api.close()
        if base:
            base[0].close()
        load = os.getloadavg()
        print(f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cores")
        for (direction, name), values in sorted(figures.items()):
            shown = " ".join(f"{v:.2f}" for v in values)
            print(f"{direction} {name}: median {statistics.median(values):.2f} [{shown}]")
        for direction in directions:
            theirs = figures[(direction, "rsync seconds")]
            for name in ["qor-api"] + (["base qor-api"] if base else []):
                ours = figures[(direction, f"{name} seconds")]
                ratios = [a / b for a, b in zip(ours, theirs)]
                print(f"{direction} ratio {name} / rsync: median of medians "
                      f"{statistics.median(ours) / statistics.median(theirs):.2f}, median of per-run ratios "
                      f"{statistics.median(ratios):.2f} [{' '.join(f'{r:.2f}' for r in ratios)}]")
            if base:
                after = [a / b for a, b in zip(figures[(direction, "qor-api seconds")],
                                               figures[(direction, "base qor-api seconds")])]
                print(f"{direction} ratio qor-api / base qor-api: median of per-run ratios "
                      f"{statistics.median(after):.2f} [{' '.join(f'{r:.2f}' for r in after)}]")
    finally:
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
