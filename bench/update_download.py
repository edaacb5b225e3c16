#!/usr/bin/env python3
"""The updater's download of a 100 MiB package against curl's from the same local HTTPS server, side by
side, and the signature check after it, on a Release test program under Xvfb.

The test program (the one build that takes its feed, authority and key from the environment) checks a
local feed whose package is signed by the run's minisign key over other bytes than it serves: the download
runs in full, the check reads the whole package and refuses it, and nothing is installed, so the program
stays up for the next round. In the page, the time from asking for the install to the last progress
report is the download; from there to the refusal, the signature check. curl fetches the same URL with
the same authority into /dev/null. Sides alternate, RUNS rounds (5 by default); medians, the download's
share of curl's speed and the machine's load are printed. Holds the bench lock while it runs.

    bench/update_download.py QORVANE_TEST_HOST [RUNS] [MIB]
"""

import base64
import json
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness as e2e  # noqa: E402
from workspace_e2e import signed, update_feed  # noqa: E402

INSTALL = """
const started = performance.now();
let last = null;
let total = null;
try {
  await bridge.invoke('update_install', {onProgress: new bridge.Channel((m) => {
    last = performance.now();
    total = m.downloaded;
  })});
  return {installed: true};
} catch (e) {
  return {error: String(e), download: (last - started) / 1000, check: (performance.now() - last) / 1000, bytes: total};
}
"""


def bench(procs, env, work, program, rounds, mib):
    times = {"updater": [], "check": [], "curl": []}
    loads = []
    ctx = e2e.Context(procs=procs, env=env, out_dir=work)
    root = os.path.join(work, "update")
    os.makedirs(root)
    feed, base = update_feed(ctx, root)
    subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(root, "key.pub"), "-s", os.path.join(root, "key.sec")],
                   check=True, capture_output=True)
    with open(os.path.join(root, "key.pub"), "rb") as f:
        public_key = base64.b64encode(f.read()).decode()
    package = os.path.join(feed, "pkg.bin")
    with open(package, "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(1 << 20))
    # The right key over other bytes: only reading the whole package tells.
    other = os.path.join(root, "other.bin")
    with open(other, "wb") as f:
        f.write(b"not the package")
    signature = signed(root, other)
    with open(os.path.join(feed, "stable", "latest.json"), "w") as f:
        json.dump({"version": "v99.0.0", "notes": "bench", "pub_date": "2026-12-01T10:00:00Z",
                   "platforms": {"linux-x86_64": {"url": f"{base}/pkg.bin", "signature": signature}}}, f)
    data_dir = os.path.join(root, "data")
    os.makedirs(data_dir, mode=0o700)
    env = dict(env, QOR_DATA_DIR=data_dir, QOR_TEST_UPDATE_URL=base, QOR_TEST_UPDATE_CA=os.path.join(root, "ca.pem"),
               QOR_TEST_UPDATE_PUBLIC_KEY=public_key)
    port = e2e.free_port()
    procs.start(f"webdriver-{port}", ["WebKitWebDriver", f"--port={port}"], env, work)
    wd = e2e.WebDriver(port)
    e2e.wait_for(wd.ready, 15, "WebKitWebDriver")
    wd.new_session(program, ["--automation"])
    e2e.check(wd.wait_ready() == "1", "the test program's page did not start")
    curl = ["curl", "-s", "-o", "/dev/null", "--cacert", os.path.join(root, "ca.pem"), "-w", "%{time_total}",
            f"{base}/pkg.bin"]
    for r in range(rounds):
        for side in (["updater", "curl"] if r % 2 == 0 else ["curl", "updater"]):
            loads.append(os.getloadavg()[0])
            if side == "curl":
                done = subprocess.run(curl, capture_output=True, text=True, check=True)
                times["curl"].append(float(done.stdout))
                continue
            checked = wd.page("return await bridge.invoke('update_check');")
            e2e.check(checked["ok"] and checked["value"]["version"] == "99.0.0", f"check: {checked}")
            ran = wd.page(INSTALL)
            e2e.check(ran["ok"] and "signature" in ran["value"].get("error", "") and ran["value"]["bytes"] == mib << 20,
                      f"install: {ran}")
            times["updater"].append(ran["value"]["download"])
            times["check"].append(ran["value"]["check"])
        print(f"round {r + 1}: updater {times['updater'][-1]:.3f} s + check {times['check'][-1]:.3f} s, "
              f"curl {times['curl'][-1]:.3f} s", flush=True)
    updater, curl_time = statistics.median(times["updater"]), statistics.median(times["curl"])
    print(f"medians over {rounds} ({mib} MiB): updater download {updater:.3f} s ({mib / updater:.0f} MiB/s), curl "
          f"{curl_time:.3f} s ({mib / curl_time:.0f} MiB/s): {100 * curl_time / updater:.0f} % of curl's speed; "
          f"signature check {statistics.median(times['check']):.3f} s; load {min(loads):.1f} to {max(loads):.1f} "
          f"on {os.cpu_count()} cores")
    return 0


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    mib = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    return e2e.desktop_bench("update-bench-", lambda procs, env, work: bench(procs, env, work, sys.argv[1], rounds, mib))


if __name__ == "__main__":
    sys.exit(main())
