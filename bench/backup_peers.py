#!/usr/bin/env python3
"""Encrypting one backup payload beside gpg --symmetric, age -r and 7-Zip.

Runs `backup_bench --payload` once for the payload of the benchmark's
store (10,000 hosts, 1,000 credentials, 100,000 activity entries), then
five rounds in which every tool encrypts that file once, the order of the
tools rotating from round to round. Each tool also encrypts a one-byte file,
which leaves its start and its key derivation (ours: Argon2id, 64 MiB, 3
passes). Prints medians and each tool's ratio to ours.

    bench/backup_peers.py build/release/bench/backup_bench
"""
import fcntl
import os
import statistics
import subprocess
import sys
import tempfile
import time

PASS = "benchmark passphrase"


def timed(cmd, **kw):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
    return time.perf_counter() - start


def main():
    bench = os.path.abspath(sys.argv[1])
    # One comparison at a time on the machine, as bench/side_by_side.sh.
    lock = open(os.environ.get("QOR_BENCH_LOCK", "/tmp/qor-bench.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    with tempfile.TemporaryDirectory(prefix="qor-backup-peers") as work:
        payload = os.path.join(work, "payload.json")
        tiny = os.path.join(work, "tiny.json")
        subprocess.run([bench, "--payload", payload], check=True)
        with open(tiny, "w") as f:
            f.write("x")
        keyfile = os.path.join(work, "age.key")
        subprocess.run(["age-keygen", "-o", keyfile], check=True, stderr=subprocess.DEVNULL)
        recipient = [l.split(": ")[1].strip() for l in open(keyfile) if l.startswith("# public key:")][0]

        def tools(src):
            out = os.path.join(work, "out")
            for name in ("out.qor", "out.gpg", "out.age", "out.7z", "out0.7z"):
                p = os.path.join(work, name)
                if os.path.exists(p):
                    os.unlink(p)
            return {
                "qorvane (Argon2id + XChaCha20-Poly1305)": [bench, "--seal", src, out + ".qor"],
                "gpg --symmetric (AES-256, no compression)": [
                    "gpg", "--batch", "--yes", "--pinentry-mode", "loopback", "--passphrase", PASS, "--symmetric",
                    "--cipher-algo", "AES256", "--compress-algo", "none", "-o", out + ".gpg", src],
                "age -r": ["age", "-r", recipient, "-o", out + ".age", src],
                "7zz a -p -mhe=on": ["7zz", "a", "-p" + PASS, "-mhe=on", out + ".7z", src],
                "7zz a -p -mhe=on -mx0": ["7zz", "a", "-p" + PASS, "-mhe=on", "-mx0", out + "0.7z", src],
            }

        results = {}
        for label, src in (("payload", payload), ("one byte", tiny)):
            names = list(tools(src).keys())
            times = {n: [] for n in names}
            for round_ in range(5):
                order = names[round_ % len(names):] + names[:round_ % len(names)]
                for n in order:
                    times[n].append(timed(tools(src)[n]))
            results[label] = {n: statistics.median(v) for n, v in times.items()}
        size = os.path.getsize(payload)
        print(f"payload {size / 2**20:.1f} MiB; load {os.getloadavg()}; cores {os.cpu_count()}")
        ours = list(results["payload"].keys())[0]
        for n in results["payload"]:
            p, t = results["payload"][n], results["one byte"][n]
            print(f"{n:45s} payload {p*1000:8.1f} ms (x{p / results['payload'][ours]:.2f})"
                  f"   start+kdf {t*1000:7.1f} ms")


if __name__ == "__main__":
    main()
