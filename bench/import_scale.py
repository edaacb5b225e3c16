#!/usr/bin/env python3
"""Host imports at scale through qor-api, and what the engine keeps afterwards.

- OpenSSH client configurations of 10k to 160k hosts: the import's time, and the longest answer
  of listTree sent every 100 ms while the import runs (a tree read held behind the import's
  write shows as an answer as long as the import);
- one known_hosts line of 4, 8 and 15 MB (one key for many comma-separated names);
- a CSV preview of about 18.7 MB (20,000 rows with long notes): its time and the size of its reply
  line, then the import of every row;
- the resident size of the engine, idle, after a 20,000-host tree was served 50 times.

Each case runs on a fresh qor-api with a data folder of its own under --work.

Usage: bench/import_scale.py --api build/release/core/tools/qor-api [--work /tmp/x] [--only ssh,kh,csv,rss]
       [--sizes 10000,20000]
Prints one line per figure and, last, one JSON line starting "import_scale ".
"""

import argparse
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

KEY = "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl"


class Api:
    def __init__(self, binary, work, env_extra=None):
        self.data = tempfile.mkdtemp(dir=work)
        env = dict(os.environ, QOR_DATA_DIR=self.data, HOME=self.data, XDG_CONFIG_HOME=self.data)
        env.update(env_extra or {})
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                     stderr=subprocess.DEVNULL)
        self.next = 0
        self.lock = threading.Lock()
        self.replies = {}
        self.arrived = threading.Condition(self.lock)
        self.reader = threading.Thread(target=self.read_all, daemon=True)
        self.reader.start()

    def read_all(self):
        for line in self.proc.stdout:
            if not line.startswith(b'{"id"'):
                continue
            msg = json.loads(line)
            with self.lock:
                self.replies[msg["id"]] = (time.monotonic(), len(line), msg["reply"])
                self.arrived.notify_all()

    def send(self, command):
        with self.lock:
            self.next += 1
            ident = self.next
        self.proc.stdin.write((json.dumps({"id": ident, "command": command}) + "\n").encode())
        self.proc.stdin.flush()
        return ident

    def wait(self, ident, timeout=900):
        with self.lock:
            if not self.arrived.wait_for(lambda: ident in self.replies, timeout):
                raise RuntimeError(f"no reply to request {ident}")
            return self.replies.pop(ident)

    def call(self, command):
        started = time.monotonic()
        at, size, reply = self.wait(self.send(command))
        if "code" in reply:
            raise RuntimeError(f"{command['cmd']}: {reply}")
        return at - started, size, reply

    def rss_mb(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")) / 1024

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=120)
        shutil.rmtree(self.data, ignore_errors=True)


def ready_api(binary, work, env_extra=None):
    api = Api(binary, work, env_extra)
    api.call({"cmd": "vaultInitialize", "password": "correct horse battery"})
    return api


def write(work, name, text):
    path = os.path.join(work, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def ssh_config(hosts):
    return "".join(f"Host h{i}\n  HostName 10.{i // 62500}.{i // 250 % 250}.{i % 250 + 1}\n  User admin\n"
                   for i in range(hosts))


def tree_reads_during(api, request):
    """Sends `request`, then listTree every 100 ms until it answers: its time and the slowest tree."""
    started = time.monotonic()
    ident = api.send(request)
    slowest = 0.0
    reads = 0
    while True:
        with api.lock:
            if ident in api.replies:
                break
        t0 = time.monotonic()
        tree = api.send({"cmd": "listTree"})
        api.wait(tree)
        slowest = max(slowest, time.monotonic() - t0)
        reads += 1
        time.sleep(0.1)
    at, _, reply = api.wait(ident)
    if "code" in reply:
        raise RuntimeError(f"{request['cmd']}: {reply}")
    return at - started, slowest, reads, reply


def bench_ssh(binary, work, sizes, figures):
    for hosts in sizes:
        path = write(work, "config", ssh_config(hosts))
        api = ready_api(binary, work)
        try:
            took, slowest, reads, reply = tree_reads_during(api, {"cmd": "importOpenSshConfig", "path": path})
            made = reply["value"]["hostsCreated"]
            assert made == hosts, made
            print(f"openssh {hosts:>7} hosts: {took:7.2f} s; slowest of {reads} listTree during it {slowest:6.2f} s")
            figures[f"openssh_{hosts}_s"] = round(took, 2)
            figures[f"openssh_{hosts}_tree_max_s"] = round(slowest, 2)
        finally:
            api.close()


def known_hosts_line(megabytes):
    names = []
    size = 0
    i = 0
    while size < megabytes * 1_000_000:
        name = f"host{i}.example.net"
        names.append(name)
        size += len(name) + 1
        i += 1
    return ",".join(names) + " ssh-ed25519 " + KEY + "\n", len(names)


def bench_kh(binary, work, figures):
    for mb in (4, 8, 15):
        text, names = known_hosts_line(mb)
        path = write(work, "known_hosts", text)
        api = ready_api(binary, work)
        try:
            took, _, reply = api.call({"cmd": "importKnownHosts", "path": path})
            assert reply["value"]["knownHostsAdded"] == names
            print(f"known_hosts line {mb:>2} MB ({names} names): {took:7.2f} s")
            figures[f"known_hosts_{mb}mb_s"] = round(took, 2)
        finally:
            api.close()


def csv_text(target_bytes, rows=20000):
    """`rows` rows (one import takes at most 20,000) with notes long enough for about `target_bytes`."""
    header = "name,address,port,username,group,tags,notes,jump host,credential"
    note = "n" * max(0, target_bytes // rows - 110)
    lines = [header]
    for i in range(rows):
        lines.append(f"web-{i:06d},10.{i // 62500}.{i // 250 % 250}.{i % 250 + 1},22,deploy,Prod/Web/{i % 40},"
                     f"web;nginx;t{i % 7},Row {i} {note},,")
    return "\r\n".join(lines) + "\r\n", rows


def bench_csv(binary, work, figures):
    text, rows = csv_text(18_700_000)
    path = write(work, "hosts.csv", text)
    api = ready_api(binary, work)
    try:
        took, size, reply = api.call({"cmd": "previewHostImport", "source": {"kind": "csv", "path": path}})
        assert len(reply["value"]["rows"]) == rows
        print(f"csv preview {len(text) / 1e6:.1f} MB ({rows} rows): {took:7.2f} s, reply {size / 1e6:.1f} MB")
        figures["csv_preview_s"] = round(took, 2)
        figures["csv_preview_reply_mb"] = round(size / 1e6, 1)
        digest = reply["value"]["digest"]
        took, _, reply = api.call({"cmd": "importHosts", "input": {
            "source": {"kind": "csv", "path": path}, "digest": digest, "rows": list(range(rows))}})
        print(f"csv import ({reply['value']['hostsCreated']} hosts): {took:7.2f} s")
        figures["csv_import_s"] = round(took, 2)
    finally:
        api.close()


def bench_rss(binary, work, figures, env_extra=None, label="rss"):
    path = write(work, "config", ssh_config(20000))
    api = ready_api(binary, work, env_extra)
    try:
        api.call({"cmd": "importOpenSshConfig", "path": path})
        time.sleep(1)
        before = api.rss_mb()
        for _ in range(50):
            api.call({"cmd": "listTree"})
        time.sleep(2)
        after = api.rss_mb()
        print(f"{label}: engine RSS with 20,000 hosts {before:.0f} MB, after 50 listTree {after:.0f} MB (idle)")
        figures[f"{label}_before_mb"] = round(before)
        figures[f"{label}_after_mb"] = round(after)
    finally:
        api.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--api", required=True)
    parser.add_argument("--work", default=None)
    parser.add_argument("--only", default="ssh,kh,csv,rss")
    parser.add_argument("--sizes", default="10000,20000,40000,80000,160000")
    args = parser.parse_args()
    binary = os.path.abspath(args.api)
    work = args.work or tempfile.mkdtemp(prefix="qor-import-scale-")
    os.makedirs(work, exist_ok=True)
    only = set(args.only.split(","))
    figures = {}
    if "ssh" in only:
        bench_ssh(binary, work, [int(s) for s in args.sizes.split(",")], figures)
    if "kh" in only:
        bench_kh(binary, work, figures)
    if "csv" in only:
        bench_csv(binary, work, figures)
    if "rss" in only:
        bench_rss(binary, work, figures)
        bench_rss(binary, work, figures, {"MALLOC_ARENA_MAX": "1"}, "rss_arena1")
    print("import_scale " + json.dumps(figures))


if __name__ == "__main__":
    main()
