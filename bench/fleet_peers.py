#!/usr/bin/env python3
"""Fleet runs against their peers, side by side on one sandbox host: a run of `uname -a` (and of a
short script) on 100 host records at 32 hosts at once through qor-api, against Debian's pssh
(`parallel-ssh -p 32`), ansible-core (`ansible all -f 32 -m command`, with its default ControlPersist
and pipelining on, as its users run it) and an `ssh` loop under
`xargs -P 32`, each side alternated, RUNS rounds (5 by default), medians printed. Every side makes
new connections: qor-api is started fresh for each of its runs (its start and unlock are not
timed; the run from `startFleetRun` to its end is), the peers are new processes. Then the memory of
one run on 1,000 chatty hosts (each prints 2 MB) as qor-api's peak resident size.

    bench/fleet_peers.py QOR_API QOR_SANDBOX_HOST [RUNS]   (build/.../core/tests/qor_sandbox_host)

QOR_BENCH_FLEET_HOSTS sets the number of host records (100), QOR_BENCH_FLEET_SIDES a comma-separated
choice of sides (all four). A host that fails counts as a failure of its side, with the first
messages printed, rather than ending the benchmark.

Installs pssh and ansible-core with apt-get when missing. Holds the bench lock while it runs.
"""

import fcntl
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness.sandbox import SandboxHost, fleet_sandbox_args  # noqa: E402

HOSTS = int(os.environ.get("QOR_BENCH_FLEET_HOSTS", "100"))
SIDES = [s for s in os.environ.get("QOR_BENCH_FLEET_SIDES", "").split(",") if s]
AT_ONCE = 32
COMMANDS = {"uname": "uname -a", "script": "set -e\nfor f in /etc/hostname /etc/os-release; do wc -c \"$f\"; done\nuptime\n"}


def ensure_peers():
    missing = [p for p, tool in (("pssh", "parallel-ssh"), ("ansible-core", "ansible")) if not shutil.which(tool)]
    if missing:
        subprocess.run(["apt-get", "install", "-y", "-q", *missing], check=True, stdout=subprocess.DEVNULL)


class Api:
    def __init__(self, binary, work):
        self.data = tempfile.mkdtemp(dir=work)
        env = dict(os.environ, QOR_DATA_DIR=self.data, HOME=self.data, XDG_CONFIG_HOME=self.data)
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env,
                                     stderr=subprocess.DEVNULL)
        self.next = 0
        self.events = []

    def send(self, command, ident=None):
        if ident is None:
            self.next += 1
            ident = self.next
        self.proc.stdin.write(json.dumps({"id": ident, "command": command}) + "\n")
        self.proc.stdin.flush()
        return ident

    def read(self):
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("qor-api ended")
        return json.loads(line)

    def call(self, command):
        ident = self.send(command)
        while True:
            msg = self.read()
            if msg.get("id") == ident:
                return msg["reply"]
            self.events.append(msg)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)
        shutil.rmtree(self.data, ignore_errors=True)


def prepared_api(binary, work, sandbox, key, hosts):
    api = Api(binary, work)
    api.call({"cmd": "vaultInitialize", "password": "correct horse battery"})
    cred = api.call({"cmd": "createCredential", "input": {"label": "k", "secret": {"kind": "keyFile", "path": key}}})["value"]
    ids = []
    for i in range(hosts):
        host = {"groupId": None, "name": f"h{i:04d}", "address": sandbox["host"], "port": sandbox["port"],
                "overrides": {"username": "bo", "credentialId": cred["id"]}, "tags": [], "monitoring": False, "serviceLinks": []}
        if i == 0:
            api.send({"cmd": "testConnection", "input": host, "origin": "main"}, "test")
            replied = False
            while not replied:
                msg = api.read()
                if msg.get("event") == "prompt":
                    api.send({"cmd": "respondPrompt", "id": msg["data"]["id"], "response": {"kind": "hostKey", "accept": True}}, "answer")
                elif msg.get("id") == "test":
                    replied = True
        ids.append(api.call({"cmd": "createHost", "input": host})["value"]["id"])
    return api, ids


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def run_qorvane(api, ids, text, failures=None):
    targets = [{"hostId": i, "accountId": None} for i in ids]
    started = time.monotonic()
    reply = api.call({"cmd": "startFleetRun", "input": {"name": "", "text": text, "targets": targets,
                                                        "options": {"concurrency": AT_ONCE}}})
    run_id = reply["value"]["summary"]["id"]
    while True:
        msg = api.read()
        if msg.get("event") == "fleetRunChanged":
            run = msg["data"]["run"]
            if run["id"] == run_id and run["status"] != "running":
                elapsed = time.monotonic() - started
                if run["counts"]["succeeded"] != len(ids):
                    if failures is None:
                        raise RuntimeError(f"qorvane: {run['counts']}")
                    detail = api.call({"cmd": "getFleetRun", "id": run_id})["value"]
                    failures.extend(r.get("message") or r["status"] for r in detail["results"] if r["status"] != "succeeded")
                return elapsed


def write_peer_files(work, sandbox, key):
    known = os.path.join(work, "known_hosts")
    scan = subprocess.run(["ssh-keyscan", "-p", str(sandbox["port"]), sandbox["host"]], capture_output=True, text=True, check=True)
    with open(known, "w", encoding="ascii") as f:
        f.write(scan.stdout)
    config = os.path.join(work, "ssh_config")
    with open(config, "w", encoding="ascii") as f:
        f.write(f"Host *\n  HostName {sandbox['host']}\n  Port {sandbox['port']}\n  User bo\n  IdentityFile {key}\n"
                f"  IdentitiesOnly yes\n  UserKnownHostsFile {known}\n  StrictHostKeyChecking yes\n  BatchMode yes\n")
    hosts = os.path.join(work, "hosts")
    with open(hosts, "w", encoding="ascii") as f:
        f.write("".join(f"h{i:04d}\n" for i in range(HOSTS)))
    inventory = os.path.join(work, "inventory.ini")
    with open(inventory, "w", encoding="ascii") as f:
        f.write("[all]\n" + "".join(f"h{i:04d}\n" for i in range(HOSTS)))
    return config, hosts, inventory


def timed(argv, env=None):
    started = time.monotonic()
    done = subprocess.run(argv, capture_output=True, text=True, env=env)
    elapsed = time.monotonic() - started
    if done.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed ({done.returncode}): {done.stderr[-500:]}")
    return elapsed


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    qor_api, starter = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    ensure_peers()
    lock = open(os.environ.get("QOR_BENCH_LOCK", "/tmp/qor-bench.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    work = tempfile.mkdtemp(prefix="fleet-bench-")
    key = os.path.join(work, "key")
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
    box = SandboxHost(starter, fleet_sandbox_args(key + ".pub"))
    if not box.ready:
        raise RuntimeError(f"the sandbox did not start (exit {box.proc.poll()})")
    sandbox = {"host": box.address, "port": box.port}
    config, hosts, inventory = write_peer_files(work, sandbox, key)
    # Ansible as its users run it: its own default ssh arguments (one master connection per host that
    # its module steps share, ControlPersist) kept beside the config file, and pipelining on, so a
    # host costs one login rather than one per step. Each run gets a fresh control folder, so that
    # every run logs in anew as the other sides do; the host's alias names its master, since all
    # aliases lead to one sandbox address.
    control = os.path.join(work, "cp")
    ansible_env = dict(os.environ,
                       ANSIBLE_SSH_ARGS=f"-F {config} -C -o ControlMaster=auto -o ControlPersist=60s",
                       ANSIBLE_SSH_CONTROL_PATH="%(directory)s/%%n", ANSIBLE_PIPELINING="True",
                       ANSIBLE_HOST_KEY_CHECKING="True", ANSIBLE_PYTHON_INTERPRETER="/usr/bin/python3",
                       ANSIBLE_LOCAL_TEMP=os.path.join(work, "ans"), ANSIBLE_NOCOLOR="1")
    try:
        for name, text in COMMANDS.items() if rounds > 0 else []:
            script = os.path.join(work, f"{name}.sh")
            with open(script, "w", encoding="ascii") as f:
                f.write(text)
            sides = {
                "qorvane": None,
                "parallel-ssh": ["parallel-ssh", "-p", str(AT_ONCE), "-h", hosts, "-x", f"-F {config}", "-I"],
                "ansible": ["ansible", "all", "-i", inventory, "-f", str(AT_ONCE), "-m", "command", "-a", text]
                if name == "uname" else ["ansible", "all", "-i", inventory, "-f", str(AT_ONCE), "-m", "script", "-a", script],
                "xargs-ssh": ["xargs", "-a", hosts, "-P", str(AT_ONCE), "-I{}", "sh", "-c",
                              f"ssh -F {config} \"$1\" sh < {script} > /dev/null 2>&1 || echo \"FAILED $1\"", "sh", "{}"],
            }
            if SIDES:
                sides = {side: argv for side, argv in sides.items() if side in SIDES}
            times = {side: [] for side in sides}
            failed = {side: [] for side in sides}
            for r in range(rounds):
                for side, argv in sides.items():
                    if side == "qorvane":
                        api, ids = prepared_api(qor_api, work, sandbox, key, HOSTS)
                        times[side].append(run_qorvane(api, ids, text, failed[side]))
                        api.close()
                    elif side == "parallel-ssh":
                        with open(script, encoding="ascii") as stdin:
                            started = time.monotonic()
                            done = subprocess.run(argv + ["sh"], stdin=stdin, capture_output=True, text=True)
                            if done.returncode != 0:
                                raise RuntimeError(f"pssh: {done.stdout[-500:]}")
                            times[side].append(time.monotonic() - started)
                    elif side == "xargs-ssh":
                        started = time.monotonic()
                        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True)
                        times[side].append(time.monotonic() - started)
                        failed[side].extend(line for line in done.stdout.splitlines() if line.startswith("FAILED "))
                    else:
                        shutil.rmtree(control, ignore_errors=True)
                        os.makedirs(control)
                        times[side].append(timed(argv, dict(ansible_env, ANSIBLE_SSH_CONTROL_PATH_DIR=control)))
                        # Its masters outlive the run by ControlPersist: they are closed before the next side.
                        for name_ in os.listdir(control):
                            subprocess.run(["ssh", "-F", config, "-o", f"ControlPath={os.path.join(control, name_)}",
                                            "-O", "exit", name_], capture_output=True)
                print(f"{name} round {r + 1}: " + ", ".join(f"{s} {t[-1]:.2f} s" for s, t in times.items()), flush=True)
            print(f"{name} medians over {rounds}: " + ", ".join(f"{s} {statistics.median(t):.2f} s" for s, t in times.items()))
            print(f"{name} failed hosts over {rounds} rounds of {HOSTS}: " + ", ".join(f"{s} {len(f)}" for s, f in failed.items()))
            for side, messages in failed.items():
                for message in sorted(set(messages))[:3]:
                    print(f"  {side}: {message}")

        # Memory: one run on 1,000 chatty hosts (QOR_BENCH_MEMORY_HOSTS sets how many; 0 skips it).
        chatty_hosts = int(os.environ.get("QOR_BENCH_MEMORY_HOSTS", "1000"))
        if chatty_hosts == 0:
            return 0
        api, ids = prepared_api(qor_api, work, sandbox, key, chatty_hosts)
        chatty_bytes = int(os.environ.get("QOR_BENCH_CHATTY_BYTES", "2000000"))
        chatty = f"head -c {chatty_bytes} /dev/zero | tr '\\0' x | fold -w 100"
        elapsed = run_qorvane(api, ids, chatty)
        print(f"memory: {chatty_hosts} hosts printing {chatty_bytes} bytes each at {AT_ONCE} at once took {elapsed:.1f} s; qor-api peak RSS "
              f"{peak_rss_kib(api.proc.pid) / 1024:.0f} MiB")
        api.close()
    finally:
        box.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
