#!/usr/bin/env python3
"""Administrator-account setup against the same scripts run through OpenSSH, on one sandbox host.

Setup: setUpAdminAccount for one new user with the full rule through qor-api (a fresh qor-api per
run; its start, the vault and the host are not timed), as the login "ops" whose sudo needs no
password. Its wall time is taken apart from the proof login: from the request to the progress event
"Logging in as … with the new key alone", so the proof's fresh login and sudo self-test are left
out on both sides. Beside it, the same step scripts (the plan previewAdminSetup shows, with the key
line of a key made here) piped one by one to `sudo -n sh -s` through `ssh` over one ControlMaster
connection, the master's login included. Each side sets up a user of its own per run.

Remote runs: one more setup with a ForceCommand in sshd that counts every session by user, as a
check that the engine runs the plan's steps plus its probes and nothing else.

Preview: previewAdminSetup for 20 host records on the same sandbox.

Sides alternate, RUNS rounds (5 by default); medians printed with the machine's load.

    bench/admin_peers.py QOR_API QOR_SANDBOX_HOST [RUNS]   (build/.../core/tests/qor_sandbox_host)

Holds the bench lock while it runs.
"""

import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness.sandbox import SandboxHost  # noqa: E402
from key_peers import Api, bench_arguments, load  # noqa: E402

PASSWORD = "Ops pw 4 admin"
OPERATION = "0c7e4b1a-5d2f-4e8a-9b3c-6a1d2e3f4b5c"
PREVIEW_HOSTS = 20
KEY_PLACEHOLDER = "<new key, generated when you confirm>"
BLOB_PLACEHOLDER = "<the new key's data>"


def admin_input(hosts, user, method):
    return {"cmd": method, "input": {"operationId": OPERATION, "targets": [{"hostId": h, "accountId": None} for h in hosts],
                                     "username": user, "existingUser": False, "rule": "full"}}


def prepared_api(binary, work, box, known_hosts, hosts=1):
    api = Api(binary, work)
    api.call({"cmd": "vaultInitialize", "password": "correct horse battery"})
    api.call({"cmd": "importKnownHosts", "path": known_hosts})
    password = api.call({"cmd": "createCredential", "input": {
        "label": "ops", "secret": {"kind": "password", "password": PASSWORD}}})["value"]["id"]
    ids = []
    for i in range(hosts):
        host = {"groupId": None, "name": f"box-{i:02d}", "address": box.address, "port": box.port,
                "overrides": {"username": "ops", "credentialId": password}, "tags": [], "monitoring": False,
                "serviceLinks": []}
        ids.append(api.call({"cmd": "createHost", "input": host})["value"]["id"])
    return api, ids


def setup_ours(binary, work, box, known_hosts, user):
    """Seconds to the proof login, and of the whole request."""
    api, hosts = prepared_api(binary, work, box, known_hosts)
    try:
        proof_at = []

        def progress(msg):
            if msg.get("event") == "adminSetupProgress" and \
                    (msg["data"]["result"].get("message") or "").startswith("Logging in as"):
                proof_at.append(time.monotonic())
        api.on_event = progress
        started = time.monotonic()
        ident = api.send(admin_input(hosts, user, "setUpAdminAccount"))
        done, reply = api.wait(ident)
        status = reply["value"]["results"][0]["status"]
        if status != "created":
            raise RuntimeError(f"setUpAdminAccount: {reply}")
        if not proof_at:
            raise RuntimeError("no progress event for the proof login")
        return proof_at[0] - started, done - started
    finally:
        api.close()


def peer_plan(binary, work, box, known_hosts, user):
    """The steps previewAdminSetup shows for `user`."""
    api, hosts = prepared_api(binary, work, box, known_hosts)
    try:
        plan = api.call(admin_input(hosts, user, "previewAdminSetup"))["value"]["hosts"][0]
    finally:
        api.close()
    if plan.get("error"):
        raise RuntimeError(f"preview: {plan['error']}")
    return plan["steps"]


def peer_scripts(binary, work, box, known_hosts, user, public_line):
    """The root steps of the plan for `user`, with the key line of `public_line`."""
    blob = public_line.split()[1]
    return [s["command"].replace(KEY_PLACEHOLDER, public_line).replace(BLOB_PLACEHOLDER, blob)
            for s in peer_plan(binary, work, box, known_hosts, user) if s["runner"] == "root"]


def setup_openssh(work, box, known_hosts, scripts):
    control = os.path.join(work, "ctl")
    common = ["-o", f"UserKnownHostsFile={known_hosts}", "-o", "StrictHostKeyChecking=yes", "-o", "BatchMode=yes",
              "-o", "IdentitiesOnly=yes", "-i", os.path.join(work, "ops_key"), "-o", f"ControlPath={control}",
              "-p", str(box.port), f"ops@{box.address}"]
    started = time.monotonic()
    subprocess.run(["ssh", "-o", "ControlMaster=yes", "-o", "ControlPersist=60", "-f", "-N", *common], check=True)
    for script in scripts:
        ran = subprocess.run(["ssh", *common, "sudo -n sh -s"], input=script, capture_output=True, text=True)
        if ran.returncode != 0:
            raise RuntimeError(f"a step failed ({ran.returncode}): {ran.stderr[-400:]}")
    elapsed = time.monotonic() - started
    subprocess.run(["ssh", "-O", "exit", *common], capture_output=True)
    return elapsed


# sshd's ForceCommand: each session's user noted, then its own command in its own shell. The
# sandbox reads one command a line, so the file is written by one printf.
COUNTER = ("printf '%s\\n' '#!/bin/sh' 'echo \"$(id -un)\" >> /var/log/qor-sessions' "
           "'exec \"$SHELL\" -c \"$SSH_ORIGINAL_COMMAND\"' > /usr/local/bin/qor-count-session")


def reload_sshd(box):
    if box.run("kill -HUP $(cat /run/sshd.pid) && sleep 1") != 0:
        raise RuntimeError("sshd did not take the change")


def main():
    started = bench_arguments(__doc__, "admin-bench-")
    if started is None:
        return 2
    qor_api, starter, rounds, _lock, work = started
    ops_key = os.path.join(work, "ops_key")
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", ops_key], check=True)
    box = SandboxHost(starter, ["--password-login", "--user", f"ops:{PASSWORD}", "--authorize", f"ops:{ops_key}.pub",
                                "--sudo", "ops", "--config", "MaxStartups 100:30:200"])
    if not box.ready:
        raise RuntimeError(f"the sandbox did not start (exit {box.proc.poll()})")
    known_hosts = os.path.join(work, "known_hosts")
    with open(known_hosts, "w", encoding="ascii") as f:
        f.write("".join(f"[{box.address}]:{box.port} {k}\n" for k in box.host_keys))
    peer_key = os.path.join(work, "peer_admin_key")
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", peer_key], check=True)
    with open(peer_key + ".pub", encoding="ascii") as f:
        peer_line = f.read().strip()
    print(f"{os.cpu_count()} cores, load {load()} at the start", flush=True)
    try:
        times = {"qorvane to the proof": [], "qorvane whole": [], "ssh ControlMaster": []}
        for r in range(rounds):
            mine, whole = setup_ours(qor_api, work, box, known_hosts, f"qa{r}")
            times["qorvane to the proof"].append(mine)
            times["qorvane whole"].append(whole)
            scripts = peer_scripts(qor_api, work, box, known_hosts, f"qp{r}", peer_line)
            times["ssh ControlMaster"].append(setup_openssh(work, box, known_hosts, scripts))
            print(f"setup round {r + 1} (load {load()}): " + ", ".join(f"{s} {t[-1]:.3f} s" for s, t in times.items()),
                  flush=True)
        print(f"setup medians over {rounds}: " + ", ".join(f"{s} {statistics.median(t):.3f} s" for s, t in times.items()) +
              f"; ratio to the proof {statistics.median(times['qorvane to the proof']) / statistics.median(times['ssh ControlMaster']):.2f}"
              f" ({len(scripts)} root steps piped)", flush=True)

        # The count of remote runs, by user, of one more setup.
        if box.run(COUNTER + " && chmod 755 /usr/local/bin/qor-count-session && : > /var/log/qor-sessions && chmod 666 /var/log/qor-sessions && "
                   "echo 'ForceCommand /usr/local/bin/qor-count-session' > /etc/ssh/sshd_config.d/00-count.conf") != 0:
            raise RuntimeError("could not set up the session count")
        reload_sshd(box)
        plan = peer_plan(qor_api, work, box, known_hosts, "qcount")
        # A fresh qor-api: no connection of the preview's is there to reuse.
        api, hosts = prepared_api(qor_api, work, box, known_hosts)
        try:
            box.run(": > /var/log/qor-sessions")
            result = api.call(admin_input(hosts, "qcount", "setUpAdminAccount"))["value"]["results"][0]
            if result["status"] != "created":
                raise RuntimeError(f"setup with the session count: {result}")
        finally:
            api.close()
        by_user = {}
        # The sandbox answers a command with its exit code alone: the count is found by asking.
        for user in ("ops", "qcount"):
            n = 0
            while n < 100 and box.run(f"[ $(grep -cx {user} /var/log/qor-sessions) -gt {n} ]") == 0:
                n += 1
            by_user[user] = n
        box.run("rm -f /etc/ssh/sshd_config.d/00-count.conf")
        reload_sshd(box)
        print(f"remote runs of one setup ({result['status']}): {by_user['ops']} as ops, {by_user['qcount']} as the new user; "
              f"the plan has {len(plan)} steps: " + "; ".join(s["title"] for s in plan), flush=True)

        # The preview of 20 hosts.
        previews = []
        for r in range(rounds):
            api, hosts = prepared_api(qor_api, work, box, known_hosts, PREVIEW_HOSTS)
            try:
                started = time.monotonic()
                reply = api.call(admin_input(hosts, "qview", "previewAdminSetup"))
                previews.append(time.monotonic() - started)
                errors = [h["error"] for h in reply["value"]["hosts"] if h.get("error")]
                if errors or len(reply["value"]["hosts"]) != PREVIEW_HOSTS:
                    raise RuntimeError(f"preview: {errors}")
            finally:
                api.close()
        print(f"preview of {PREVIEW_HOSTS} hosts, median over {rounds} (load {load()}): {statistics.median(previews):.3f} s "
              f"(runs: {', '.join(f'{p:.3f}' for p in previews)})")
    finally:
        box.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
