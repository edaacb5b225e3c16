#!/usr/bin/env python3
"""Update checks against their peer, side by side: checking 20 sandbox hosts (each with the local apt
repository the update tests build, two pending packages, one from a "-security" suite) through
qor-api's `checkUpdates`, which runs four checks at once, against Debian's pssh running the same apt
commands (`sudo -n apt-get -q update`, `apt list --upgradable`, the boot id) with `parallel-ssh -p 4`.
Sides alternated, RUNS rounds (5 by default), medians printed. qor-api is started fresh for each of
its rounds (its start, unlock and host records are not timed; the request is); both sides make new
connections every round.

    bench/updates_peers.py QOR_API QOR_SANDBOX_HOST [RUNS]   (a Release build of both)

Holds the bench lock while it runs.
"""

import base64
import fcntl
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from fleet_peers import Api  # noqa: E402
from harness.sandbox import SandboxHost, fleet_sandbox_args  # noqa: E402

HOSTS = 20
AT_ONCE = 4
PEER_COMMANDS = "export LC_ALL=C; sudo -n apt-get -q update; apt list --upgradable 2>/dev/null; cat /proc/sys/kernel/random/boot_id"


def repository_script():
    """The repository the update tests build, read from their header so both stay one text."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core", "tests", "updates", "apt_repository.hpp")
    with open(header, encoding="utf-8") as f:
        found = re.search(r'kRepository = R"sh\((.*?)\)sh"', f.read(), re.S)
    return found.group(1)


def start_boxes(starter, key):
    script = base64.b64encode(repository_script().encode()).decode()
    boxes = []
    for _ in range(HOSTS):
        box = SandboxHost(starter, fleet_sandbox_args(key + ".pub"))
        if not box.ready:
            raise RuntimeError(f"a sandbox did not start (exit {box.proc.poll()})")
        if box.run(f"echo {script} | base64 -d | sh") != 0:
            raise RuntimeError("the repository was not built")
        boxes.append(box)
    return boxes


def write_peer_files(work, boxes, key):
    known = os.path.join(work, "known_hosts")
    with open(known, "w", encoding="ascii") as f:
        for box in boxes:
            for host_key in box.host_keys:
                f.write(f"[{box.address}]:{box.port} {host_key}\n")
    hosts = os.path.join(work, "hosts")
    with open(hosts, "w", encoding="ascii") as f:
        f.write("".join(f"bo@{box.address}:{box.port}\n" for box in boxes))
    options = ["-O", f"UserKnownHostsFile={known}", "-O", "StrictHostKeyChecking=yes", "-O", "BatchMode=yes",
               "-O", f"IdentityFile={key}", "-O", "IdentitiesOnly=yes"]
    return known, hosts, options


def prepared_api(binary, work, boxes, key, known):
    api = Api(binary, work)
    api.call({"cmd": "vaultInitialize", "password": "correct horse battery"})
    api.call({"cmd": "importKnownHosts", "path": known})
    cred = api.call({"cmd": "createCredential", "input": {"label": "k", "secret": {"kind": "keyFile", "path": key}}})["value"]
    ids = []
    for i, box in enumerate(boxes):
        host = {"groupId": None, "name": f"h{i:02d}", "address": box.address, "port": box.port,
                "overrides": {"username": "bo", "credentialId": cred["id"]}, "tags": [], "monitoring": False,
                "serviceLinks": []}
        ids.append(api.call({"cmd": "createHost", "input": host})["value"]["id"])
        api.call({"cmd": "createAccount", "input": {"owner": {"kind": "host", "id": ids[-1]}, "label": "Updates",
                                                    "username": "bo", "credentialId": cred["id"], "role": "admin"}})
    return api, ids


def run_qorvane(api, ids):
    started = time.monotonic()
    reply = api.call({"cmd": "checkUpdates", "hostIds": ids})
    elapsed = time.monotonic() - started
    rows = reply.get("value") or []
    if len(rows) != len(ids) or any(r["status"] is None or r["status"]["total"] != 2 for r in rows):
        raise RuntimeError(f"qorvane: {reply}")
    return elapsed


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    qor_api, starter = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    if not shutil.which("parallel-ssh"):
        subprocess.run(["apt-get", "install", "-y", "-q", "pssh"], check=True, stdout=subprocess.DEVNULL)
    lock = open(os.environ.get("QOR_BENCH_LOCK", "/tmp/qor-bench.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    work = tempfile.mkdtemp(prefix="updates-bench-")
    key = os.path.join(work, "key")
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
    boxes = []
    try:
        boxes = start_boxes(starter, key)
        known, hosts, options = write_peer_files(work, boxes, key)
        times = {"qorvane": [], "parallel-ssh": []}
        for r in range(rounds):
            api, ids = prepared_api(qor_api, work, boxes, key, known)
            times["qorvane"].append(run_qorvane(api, ids))
            api.close()
            started = time.monotonic()
            done = subprocess.run(["parallel-ssh", "-p", str(AT_ONCE), "-h", hosts, *options, "-i", PEER_COMMANDS],
                                  capture_output=True, text=True)
            times["parallel-ssh"].append(time.monotonic() - started)
            if done.returncode != 0 or done.stdout.count("upgradable from") != 2 * HOSTS:
                raise RuntimeError(f"pssh ({done.returncode}): {done.stdout[-500:]}")
            print(f"round {r + 1}: " + ", ".join(f"{s} {t[-1]:.2f} s" for s, t in times.items()), flush=True)
        medians = {s: statistics.median(t) for s, t in times.items()}
        print(f"medians over {rounds}: " + ", ".join(f"{s} {m:.2f} s" for s, m in medians.items()) +
              f"; qorvane / parallel-ssh = {medians['qorvane'] / medians['parallel-ssh']:.2f}")
    finally:
        for box in boxes:
            box.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
