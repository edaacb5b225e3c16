#!/usr/bin/env python3
"""One folder of many small files copied through qor-api, side by side with rsync and OpenSSH's `sftp -r`.

    bench/folder_copy.py --api build/release/core/tools/qor-api [--base-api OTHER-BUILD/qor-api]
                         [--files 2000] [--size 4096] [--runs 5] [--delay-ms 0] [--parallel 3]
                         [--direction down|up|both] [--conflict settings|ask|overwrite|...]
                         [--skip-sftp] [--skip-rsync]

A private sshd on a free loopback port (its own host key and client key, internal-sftp) serves a
scratch folder; with --delay-ms a relay in this script holds every chunk that long each way, so
the round trip grows by twice that. Each run copies the folder once through qor-api (the engine
on its own data folder: vault, key credential, one SFTP session opened before the clock starts,
as a file pane holds one; `transferEnqueue` of the folder, timed until every transfer of it has
finished, read from the events, under the conflict rule --conflict names: by default the request
carries no options, so the settings' rule applies as it does for a user on the defaults, "ask"),
once through `rsync -a -e ssh` and once through `sftp -b` with
`get -r` or `put -r`, each into a fresh empty folder. rsync and sftp log in for every copy while
ours copies on an open session, so their login is timed apart (`ssh ... true`, `sftp` with `pwd`)
and both the whole time and the time net of the median login are printed, with a ratio to each.
With --base-api a second build takes its turn beside the first, for a before and after under one
load. The sides take turns at going first from run to run, RUNS runs, and besides every run's
figure the medians and the medians of the per-run ratios are printed. Through qor-api the events
the copy caused are counted: all of them, the transfer changes among them, and the most in any
one second. The bench lock ($QOR_BENCH_LOCK, /tmp/qor-bench.lock) is held throughout.
"""

import argparse
import asyncio
import fcntl
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness.bench import Processes  # noqa: E402
from harness.sshd import SshServer  # noqa: E402


class Relay:
    """A loopback TCP relay that holds each chunk `delay` seconds before passing it on, each way."""

    def __init__(self, target_port, delay):
        self.target_port = target_port
        self.delay = delay
        sock = socket.socket()
        sock.bind(("127.0.0.1", 0))
        self.port = sock.getsockname()[1]
        sock.close()
        self.loop = asyncio.new_event_loop()
        ready = threading.Event()
        threading.Thread(target=self._run, args=(ready,), daemon=True).start()
        ready.wait(10)

    def _run(self, ready):
        asyncio.set_event_loop(self.loop)
        server = self.loop.run_until_complete(asyncio.start_server(self._serve, "127.0.0.1", self.port))
        ready.set()
        self.loop.run_until_complete(server.serve_forever())

    async def _pipe(self, reader, writer):
        queue = asyncio.Queue()

        async def send():
            while True:
                due, chunk = await queue.get()
                if chunk is None:
                    writer.close()
                    return
                wait = due - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                writer.write(chunk)
                await writer.drain()
        sender = asyncio.ensure_future(send())
        while True:
            chunk = await reader.read(1 << 16)
            await queue.put((time.monotonic() + self.delay, chunk if chunk else None))
            if not chunk:
                break
        await sender

    async def _serve(self, reader, writer):
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", self.target_port)
        await asyncio.gather(self._pipe(reader, up_writer), self._pipe(up_reader, writer), return_exceptions=True)


class Api:
    """qor-api on its own data folder, one request line at a time; events are kept as they come."""

    def __init__(self, binary, work):
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_RUNTIME_DIR=os.path.join(work, "run"))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(os.path.join(work, "qor-api.log"), "w"), env=env, text=True, bufsize=1)
        self.events = []
        self.replies = {}
        self.cond = threading.Condition()
        self.next_id = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            message = json.loads(line)
            now = time.monotonic()
            with self.cond:
                if "event" in message:
                    self.events.append((now, message))
                    if message["event"] == "prompt":
                        self._answer(message["data"])
                elif "reply" in message:
                    self.replies[message.get("id")] = message["reply"]
                self.cond.notify_all()

    def _answer(self, prompt):
        self.send({"cmd": "respondPrompt", "id": prompt["id"], "response": {"kind": "hostKey", "accept": True}}, wait=False)

    def send(self, command, wait=True):
        self.next_id += 1
        ident = f"r{self.next_id}"
        self.proc.stdin.write(json.dumps({"id": ident, "command": command}) + "\n")
        self.proc.stdin.flush()
        if not wait:
            return None
        with self.cond:
            self.cond.wait_for(lambda: ident in self.replies, 600)
            reply = self.replies.pop(ident)
        if reply.get("kind") == "error":
            raise RuntimeError(f"{command['cmd']}: {reply}")
        return reply.get("value")

    def wait_event(self, predicate, limit):
        with self.cond:
            return self.cond.wait_for(predicate, limit)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(30)


def make_folder(path, files, size):
    os.makedirs(path)
    block = os.urandom(size)
    for i in range(files):
        with open(os.path.join(path, f"f{i:05d}.bin"), "wb") as f:
            f.write(block)


def enqueue_folder(api, session, source, target_dir, up, conflict):
    """Queues one folder copy under `conflict` ("settings": the request carries no options): its
    transfers, the index of the first event after the request, and the time the request went out."""
    local = {"kind": "local"}
    remote = {"kind": "sftp", "id": session}
    item = {"from": local if up else remote, "fromPath": source, "to": remote if up else local, "toDir": target_dir,
            "deleteSourceAfter": False}
    command = {"cmd": "transferEnqueue", "items": [item]}
    if conflict != "settings":
        command["options"] = {"conflict": conflict, "preserveTimes": True, "preservePermissions": False}
    with api.cond:
        first_event = len(api.events)
    started = time.monotonic()
    made = api.send(command)
    return made, first_event, started


def our_copy(api, session, source, target_dir, up, files, conflict):
    """Seconds from the request until every transfer of the folder finished; the events counted."""
    made, first_event, started = enqueue_folder(api, session, source, target_dir, up, conflict)
    ids = {t["id"] for t in made}
    if len(ids) != files:
        raise RuntimeError(f"{len(ids)} transfers queued of {files}")
    finished = {t["id"] for t in made if t["state"]["state"] in ("done", "skipped", "cancelled", "failed")}
    seen = [first_event]

    def all_finished():
        for _, message in api.events[seen[0]:]:
            if message["event"] == "transfersChanged":
                for t in message["data"]["transfers"]:
                    if t["id"] in ids and t["state"]["state"] in ("done", "skipped", "cancelled", "failed"):
                        finished.add(t["id"])
                        if t["state"]["state"] != "done":
                            raise RuntimeError(f"{t['name']}: {t['state']}")
        seen[0] = len(api.events)
        return len(finished) == len(ids)
    if not api.wait_event(all_finished, 1200):
        raise RuntimeError(f"only {len(finished)} of {files} finished")
    took = time.monotonic() - started
    with api.cond:
        window = [(at, m) for at, m in api.events[first_event:] if at <= started + took + 0.001]
    per_second = {}
    for at, _ in window:
        per_second[int(at - started)] = per_second.get(int(at - started), 0) + 1
    changes = [m for _, m in window if m["event"] == "transfersChanged"]
    api.send({"cmd": "transfersClearFinished"})
    return took, {"events": len(window), "transfer events": len(changes),
                  "events per second": len(window) / took, "most in one second": max(per_second.values(), default=0)}


SSH_OPTIONS = ["-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes"]


def sftp_batch(port, key, batch):
    started = time.monotonic()
    done = subprocess.run(["sftp", "-q", "-b", "-", "-i", key, "-P", str(port)] + SSH_OPTIONS + ["root@127.0.0.1"],
                          input=batch, capture_output=True, text=True, timeout=1800)
    if done.returncode != 0:
        raise RuntimeError(f"sftp: {done.stderr}")
    return time.monotonic() - started


def ssh_login(port, key):
    """Seconds of one ssh login that runs `true`: what rsync spends before it copies."""
    started = time.monotonic()
    done = subprocess.run(["ssh", "-i", key, "-p", str(port)] + SSH_OPTIONS + ["root@127.0.0.1", "true"],
                          capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"ssh: {done.stderr}")
    return time.monotonic() - started


def rsync_copy(port, key, source, into, up):
    """`rsync -a` of the folder into `into`, as `cp -r` would land it (the folder inside it)."""
    ssh = " ".join(["ssh", "-i", key, "-p", str(port)] + SSH_OPTIONS)
    remote = "root@127.0.0.1:"
    command = ["rsync", "-a", "-e", ssh] + ([source, remote + into + "/"] if up else [remote + source, into + "/"])
    started = time.monotonic()
    done = subprocess.run(command, capture_output=True, text=True, timeout=1800)
    if done.returncode != 0:
        raise RuntimeError(f"rsync: {done.stderr}")
    return time.monotonic() - started


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def engine(binary, work, sshd, port, parallel):
    """qor-api on its own data folder with one SFTP session open: (api, session id)."""
    api = Api(binary, work)
    api.send({"cmd": "vaultInitialize", "password": "correct horse battery"})
    credential = api.send({"cmd": "createCredential", "input": {
        "label": "bench key", "secret": {"kind": "keyFile", "path": sshd.client_key}}})["id"]
    settings = api.send({"cmd": "getSettings"})
    settings["transferParallel"] = parallel
    api.send({"cmd": "updateSettings", "settings": settings})
    session = api.send({"cmd": "sftpOpen", "target": {"kind": "quick", "username": "root", "address": "127.0.0.1",
                                                      "port": port, "credentialId": credential},
                        "origin": "main"})["id"]
    return api, session


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--api", required=True)
    parser.add_argument("--base-api", help="another build of qor-api, run in turn with the others")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--delay-ms", type=float, default=0)
    parser.add_argument("--parallel", type=int, default=3)
    parser.add_argument("--direction", choices=["down", "up", "both"], default="both")
    parser.add_argument("--conflict", default="settings",
                        choices=["settings", "ask", "skip", "overwrite", "overwriteIfNewer", "rename"],
                        help="the copies' conflict rule; settings (the default): no options sent, the settings' "
                             "rule applies (ask, unless changed)")
    parser.add_argument("--skip-sftp", action="store_true", help="no sftp -r side")
    parser.add_argument("--skip-rsync", action="store_true", help="no rsync side")
    args = parser.parse_args()

    lock = open(os.environ.get("QOR_BENCH_LOCK", "/tmp/qor-bench.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    work = tempfile.mkdtemp(prefix="qor-folder-bench-")
    procs = Processes()
    try:
        sshd = SshServer(procs, dict(os.environ), work, work)
        port = sshd.port
        if args.delay_ms > 0:
            port = Relay(sshd.port, args.delay_ms / 1000.0).port
        sources = {"down": os.path.join(work, "remote", "many"), "up": os.path.join(work, "local", "many")}
        for path in sources.values():
            make_folder(path, args.files, args.size)
        into = os.path.join(work, "into")

        engines = {"qor-api": engine(args.api, work, sshd, port, args.parallel)}
        if args.base_api:
            os.makedirs(os.path.join(work, "base"))
            engines["base qor-api"] = engine(args.base_api, os.path.join(work, "base"), sshd, port, args.parallel)
        sides = list(engines) + ([] if args.skip_rsync else ["rsync"]) + ([] if args.skip_sftp else ["sftp -r"])

        directions = ["down", "up"] if args.direction == "both" else [args.direction]
        figures = {}
        for run in range(1, args.runs + 1):
            for direction in directions:
                up = direction == "up"
                source = sources[direction]
                # Sides take turns at going first, so a load that comes and goes hits each alike.
                shift = (run - 1) % len(sides)
                for side in sides[shift:] + sides[:shift]:
                    fresh(into)
                    if side in engines:
                        api, session = engines[side]
                        took, counts = our_copy(api, session, source, into, up, args.files, args.conflict)
                        figures.setdefault((direction, f"{side} seconds"), []).append(took)
                        for name, value in counts.items():
                            figures.setdefault((direction, f"{side} {name}"), []).append(value)
                        print(f"run {run} {direction} {side}: {took:.2f} s, {counts}", file=sys.stderr, flush=True)
                        continue
                    if side == "rsync":
                        login = ssh_login(port, sshd.client_key)
                        whole = rsync_copy(port, sshd.client_key, source, into, up)
                    else:
                        login = sftp_batch(port, sshd.client_key, "pwd\n")
                        whole = sftp_batch(port, sshd.client_key, f"{'put' if up else 'get'} -r {source} {into}\n")
                    figures.setdefault((direction, f"{side} seconds with its login"), []).append(whole)
                    figures.setdefault((direction, f"{side} login seconds"), []).append(login)
                    print(f"run {run} {direction} {side}: {whole:.2f} s with a {login:.2f} s login", file=sys.stderr,
                          flush=True)
                    if len(os.listdir(os.path.join(into, "many"))) != args.files:
                        raise RuntimeError(f"{side} left {len(os.listdir(os.path.join(into, 'many')))} files")
        for api, _ in engines.values():
            api.close()
        load = os.getloadavg()
        print(f"{args.files} files of {args.size} bytes, {args.delay_ms:g} ms added each way, transferParallel "
              f"{args.parallel}, conflict rule {args.conflict}, {args.runs} runs; load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on "
              f"{os.cpu_count()} cores")
        # One login timed on a loaded machine varies more than a copy does: the median of the run's
        # logins is taken off each copy.
        for direction in directions:
            for peer in (s for s in sides if s not in engines):
                login = statistics.median(figures[(direction, f"{peer} login seconds")])
                figures[(direction, f"{peer} seconds (login taken off)")] = [
                    whole - login for whole in figures[(direction, f"{peer} seconds with its login")]]
        for (direction, name), values in figures.items():
            shown = " ".join(f"{v:.3g}" for v in values)
            print(f"{direction} {name}: median {statistics.median(values):.3g} [{shown}]")
        # Ratios pair the runs taken side by side, and their median is given.
        for direction in directions:
            for ours in engines:
                mine = figures[(direction, f"{ours} seconds")]
                for peer in (s for s in sides if s not in engines):
                    for kind in ("login taken off", "with its login"):
                        theirs = figures[(direction, f"{peer} seconds ({kind})" if kind[0] == "l"
                                          else f"{peer} seconds {kind}")]
                        ratios = [a / b for a, b in zip(mine, theirs)]
                        shown = " ".join(f"{r:.2f}" for r in ratios)
                        print(f"{direction} ratio {ours} / {peer} ({kind}): median {statistics.median(ratios):.2f} "
                              f"[{shown}]")
    finally:
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
