#!/usr/bin/env python3
"""Key management against OpenSSH's own tools, side by side on one sandbox host.

Install: one key installed on 20 logins (users u01 … u20, each logging in with a password) through
qor-api's deployKey, which adds the key and proves it with a fresh key-only login per login, against
a loop of `ssh-copy-id` plus `ssh -o BatchMode=yes … true` per login (the password through
SSH_ASKPASS). Both sides go one login after another, start from homes without ~/.ssh, and make new
connections: qor-api is started fresh for each of its runs (its start, the vault, the hosts and
the key's generation are not timed; the deployKey request is).

Generation: generateKey for ed25519 and RSA 4096 through qor-api against `ssh-keygen -N ''`, and,
while each RSA 4096 key is made, a listCredentials request every 20 ms on the same qor-api: how
long those took to answer shows whether the engine still answers during the work.

Sides alternate, RUNS rounds (5 by default), medians printed with the machine's load.

    bench/key_peers.py QOR_API QOR_SANDBOX_HOST [RUNS]   (build/.../core/tests/qor_sandbox_host)

Holds the bench lock while it runs.
"""

import fcntl
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness.sandbox import SandboxHost  # noqa: E402

LOGINS = 20
PASSWORD = "Login pw 4 keys"
USERS = [f"u{i:02d}" for i in range(1, LOGINS + 1)]


class Api:
    """qor-api over its standard input and output, with a reader thread so that replies can be
    timed while other requests are outstanding."""

    def __init__(self, binary, work):
        self.data = tempfile.mkdtemp(dir=work)
        env = dict(os.environ, QOR_DATA_DIR=self.data, HOME=self.data, XDG_CONFIG_HOME=self.data)
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env,
                                     stderr=subprocess.DEVNULL)
        self.next = 0
        self.lock = threading.Lock()
        self.replies = {}
        self.arrived = threading.Condition(self.lock)
        # Called on the reader thread with each event.
        self.on_event = None
        self.reader = threading.Thread(target=self.read_all, daemon=True)
        self.reader.start()

    def read_all(self):
        for line in self.proc.stdout:
            msg = json.loads(line)
            if "id" in msg and "reply" in msg:
                with self.lock:
                    self.replies[msg["id"]] = (time.monotonic(), msg["reply"])
                    self.arrived.notify_all()
            elif "event" in msg and self.on_event:
                self.on_event(msg)

    def send(self, command):
        with self.lock:
            self.next += 1
            ident = self.next
        self.proc.stdin.write(json.dumps({"id": ident, "command": command}) + "\n")
        self.proc.stdin.flush()
        return ident

    def wait(self, ident, timeout=600):
        with self.lock:
            if not self.arrived.wait_for(lambda: ident in self.replies, timeout):
                raise RuntimeError(f"no reply to request {ident}")
            return self.replies.pop(ident)

    def call(self, command):
        reply = self.wait(self.send(command))[1]
        if "code" in reply:
            raise RuntimeError(f"{command['cmd']}: {reply}")
        return reply

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)
        shutil.rmtree(self.data, ignore_errors=True)


def prepared_api(binary, work, sandbox, known_hosts):
    api = Api(binary, work)
    api.call({"cmd": "vaultInitialize", "password": "correct horse battery"})
    api.call({"cmd": "importKnownHosts", "path": known_hosts})
    password = api.call({"cmd": "createCredential", "input": {
        "label": "password", "secret": {"kind": "password", "password": PASSWORD}}})["value"]["id"]
    hosts = []
    for user in USERS:
        host = {"groupId": None, "name": f"box-{user}", "address": sandbox.address, "port": sandbox.port,
                "overrides": {"username": user, "credentialId": password}, "tags": [], "monitoring": False,
                "serviceLinks": []}
        hosts.append(api.call({"cmd": "createHost", "input": host})["value"]["id"])
    return api, hosts


def install_ours(binary, work, sandbox, known_hosts):
    api, hosts = prepared_api(binary, work, sandbox, known_hosts)
    try:
        key = api.call({"cmd": "generateKey", "input": {"label": "bench key", "keyType": "ed25519"}})["value"]["id"]
        targets = [{"hostId": h, "accountId": None} for h in hosts]
        started = time.monotonic()
        reply = api.call({"cmd": "deployKey", "input": {"operationId": "6d2f3a8e-1c4b-4e7a-9b1d-0a5c7e3f2b91",
                                                        "credentialId": key, "targets": targets}})
        elapsed = time.monotonic() - started
        statuses = [r["status"] for r in reply["value"]["results"]]
        if statuses != ["deployed"] * LOGINS:
            raise RuntimeError(f"deployKey: {statuses}")
        return elapsed
    finally:
        api.close()


def install_openssh(work, sandbox, known_hosts, askpass):
    key = os.path.join(work, "peer_key")
    for f in (key, key + ".pub"):
        if os.path.exists(f):
            os.remove(f)
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
    # ssh-copy-id keeps its temporary files in ~/.ssh: a home of the run's own.
    home = os.path.join(work, "peer_home")
    os.makedirs(os.path.join(home, ".ssh"), mode=0o700, exist_ok=True)
    env = dict(os.environ, HOME=home, SSH_ASKPASS=askpass, SSH_ASKPASS_REQUIRE="force",
               DISPLAY=os.environ.get("DISPLAY", ":0"))
    common = ["-o", f"UserKnownHostsFile={known_hosts}", "-o", "StrictHostKeyChecking=yes", "-p", str(sandbox.port)]
    started = time.monotonic()
    for user in USERS:
        copied = subprocess.run(["ssh-copy-id", "-i", key + ".pub", *common, f"{user}@{sandbox.address}"],
                                env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if copied.returncode != 0:
            raise RuntimeError(f"ssh-copy-id {user}: {copied.stderr[-400:]}")
        proved = subprocess.run(["ssh", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-i", key, *common,
                                 f"{user}@{sandbox.address}", "true"], env=env, stdin=subprocess.DEVNULL, capture_output=True)
        if proved.returncode != 0:
            raise RuntimeError(f"ssh {user}: {proved.stderr[-400:]}")
    return time.monotonic() - started


def generate_ours(api, key_type):
    """Seconds for one generateKey; for RSA also the answer times of the listCredentials requests
    sent every 20 ms meanwhile."""
    started = time.monotonic()
    ident = api.send({"cmd": "generateKey", "input": {"label": f"gen {key_type} {started}", "keyType": key_type}})
    answers = []
    if key_type == "rsa":
        while True:
            with api.lock:
                if ident in api.replies:
                    break
            sent = time.monotonic()
            answered, _ = api.wait(api.send({"cmd": "listCredentials"}))
            answers.append(answered - sent)
            time.sleep(0.02)
    done, reply = api.wait(ident)
    if "code" in reply:
        raise RuntimeError(f"generateKey: {reply}")
    return done - started, answers


def generate_openssh(work, key_type):
    target = os.path.join(work, "gen_key")
    for f in (target, target + ".pub"):
        if os.path.exists(f):
            os.remove(f)
    argv = ["ssh-keygen", "-q", "-N", "", "-f", target] + (["-t", "rsa", "-b", "4096"] if key_type == "rsa" else ["-t", "ed25519"])
    started = time.monotonic()
    subprocess.run(argv, check=True)
    return time.monotonic() - started


def load():
    with open("/proc/loadavg", encoding="ascii") as f:
        return f.read().split()[0]


def bench_arguments(doc, prefix):
    """QOR_API, QOR_SANDBOX_HOST and RUNS from the command line (None when they are missing, with
    `doc` printed), under the bench lock, with a scratch folder named after `prefix`."""
    if len(sys.argv) < 3:
        print(doc, file=sys.stderr)
        return None
    lock = open(os.environ.get("QOR_BENCH_LOCK", "/tmp/qor-bench.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    return sys.argv[1], sys.argv[2], rounds, lock, tempfile.mkdtemp(prefix=prefix)


def main():
    started = bench_arguments(__doc__, "key-bench-")
    if started is None:
        return 2
    qor_api, starter, rounds, _lock, work = started
    args = ["--password-login"] + [a for u in USERS for a in ("--user", f"{u}:{PASSWORD}")]
    box = SandboxHost(starter, args)
    if not box.ready:
        raise RuntimeError(f"the sandbox did not start (exit {box.proc.poll()})")
    known_hosts = os.path.join(work, "known_hosts")
    with open(known_hosts, "w", encoding="ascii") as f:
        f.write("".join(f"[{box.address}]:{box.port} {k}\n" for k in box.host_keys))
    askpass = os.path.join(work, "askpass")
    with open(askpass, "w", encoding="ascii") as f:
        f.write(f"#!/bin/sh\necho '{PASSWORD}'\n")
    os.chmod(askpass, 0o700)
    print(f"{os.cpu_count()} cores, load {load()} at the start", flush=True)
    try:
        times = {"qorvane": [], "ssh-copy-id": []}
        for r in range(rounds):
            for side in times:
                if box.run("rm -rf /home/u*/.ssh") != 0:
                    raise RuntimeError("could not reset the homes")
                if side == "qorvane":
                    times[side].append(install_ours(qor_api, work, box, known_hosts))
                else:
                    times[side].append(install_openssh(work, box, known_hosts, askpass))
            print(f"install round {r + 1} (load {load()}): " + ", ".join(f"{s} {t[-1]:.2f} s" for s, t in times.items()),
                  flush=True)
        print(f"install on {LOGINS} logins, medians over {rounds}: " +
              ", ".join(f"{s} {statistics.median(t):.2f} s" for s, t in times.items()) +
              f"; ratio {statistics.median(times['qorvane']) / statistics.median(times['ssh-copy-id']):.2f}")

        api, _ = prepared_api(qor_api, work, box, known_hosts)
        try:
            for key_type in ("ed25519", "rsa"):
                gen = {"qorvane": [], "ssh-keygen": []}
                answers = []
                for r in range(rounds):
                    took, answered = generate_ours(api, key_type)
                    gen["qorvane"].append(took)
                    answers.extend(answered)
                    gen["ssh-keygen"].append(generate_openssh(work, key_type))
                line = (f"generate {key_type}, medians over {rounds} (load {load()}): " +
                        ", ".join(f"{s} {statistics.median(t) * 1000:.1f} ms" for s, t in gen.items()))
                if answers:
                    line += (f"; {len(answers)} listCredentials answered meanwhile, median {statistics.median(answers) * 1000:.1f} ms, "
                             f"slowest {max(answers) * 1000:.1f} ms")
                print(line, flush=True)
        finally:
            api.close()
    finally:
        box.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
