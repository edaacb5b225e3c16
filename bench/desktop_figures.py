#!/usr/bin/env python3
"""Figures of the desktop shell, measured on Release builds under Xvfb:

- cold start: from asking WebKitWebDriver to start the program (fresh data folder) to the page's first
  contentful paint, 5 starts, median; each start also split into the steps between (the program's, the
  network and web processes' start, the page's navigation, document and DOMContentLoaded) and the
  processor time each process had used by then, which a busy machine stretches less than the steps;
- memory at rest: the vault open, the main view idle for 10 s, then RSS and PSS of the program and of every
  process it started (WebKit's web and network processes and whatever sandbox helpers run between), each
  with its PSS split into anonymous memory, mapped files and shared memory, the largest mappings named.
  The file part of PSS shares each library page among every process on the machine that maps it, so it
  moves with whatever else runs WebKit at the time; the anonymous part does not. So each process also gets
  its PSS as if the program ran alone (shared pages divided among the program's own processes only, from
  the page map; needs root), split the same way;
- a small request (vaultStatus) from the page and back, median of 100, against the same request through
  the engine's request road alone (run_api_request, timed inside the program);
- terminal output of a session on a real sshd: MB/s to the page through a terminal channel, against the
  same output read straight from the engine's output broadcast.

Each figure is printed as soon as it is taken (one JSON object a line), and all of them again at the end.

Usage: bench/desktop_figures.py <qorvane> [<qorvane_test_host>] [--only start,memory,requests,terminal]
                                [--baseline <other qorvane>] [--env NAME=VALUE ...] [--baseline-env NAME=VALUE ...]
                                [--out folder] [--mib N] [--runs N] [--starts N]
With --baseline the start-up and memory runs alternate between the two builds; --env and --baseline-env add
environment variables to either's starts (with --baseline-env alone the baseline is the same build, so two
settings of one build are compared in turn). The request and terminal figures need the test host. Needs
root (the test sshd logs in as root), Xvfb, openbox, WebKitWebDriver and dbus-daemon.
"""

import argparse
import collections
import json
import os
import shutil
import statistics
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness as e2e  # noqa: E402

PASSWORD = "figures password 1"


def base_env(work):
    env = dict(os.environ)
    for key in ["WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_SESSION_ID",
                "QOR_DATA_DIR", "QOR_GRAPHICS", "QOR_LOG"] + [k for k in os.environ if k.startswith("WEBKIT_")]:
        env.pop(key, None)
    env.update({"GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1", "HOME": os.path.join(work, "home"),
                "XDG_CONFIG_HOME": os.path.join(work, "config"), "XDG_DATA_HOME": os.path.join(work, "data"),
                "XDG_CACHE_HOME": os.path.join(work, "cache"), "XDG_RUNTIME_DIR": os.path.join(work, "runtime")})
    for key in ["HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"]:
        os.makedirs(env[key], mode=0o700, exist_ok=True)
    return env


class Session:
    """One program under WebKitWebDriver on a data folder of its own."""

    def __init__(self, procs, env, out_dir, binary, data_dir, wait_page):
        self.procs = procs
        self.env = dict(env, QOR_DATA_DIR=data_dir)
        port = e2e.free_port()
        self.driver = procs.start(f"webdriver-{port}", ["WebKitWebDriver", f"--port={port}"], self.env, out_dir)
        self.wd = e2e.WebDriver(port)
        e2e.wait_for(self.wd.ready, 15, "WebKitWebDriver")
        requested_epoch_ms = time.time() * 1000
        requested_boot_s = time.clock_gettime(time.CLOCK_BOOTTIME)
        self.wd.new_session(binary, ["--automation"])
        wait_page(self.wd)
        self.first_paint_ms = None
        self.steps_ms = {}
        self.cpu_ms = {}
        for _ in range(100):
            origin, paint, nav = self.wd.execute(
                "const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');"
                "const n = performance.getEntriesByType('navigation')[0];"
                "return [performance.timeOrigin, p ? p.startTime : null,"
                "        n ? [n.responseEnd, n.domContentLoadedEventEnd] : null];")
            if paint is not None:
                self.first_paint_ms = origin + paint - requested_epoch_ms
                # Where the time went: the processes' start times (in clock ticks since boot) and the page's
                # own navigation timing, all from the moment the start was asked for.
                ticks = os.sysconf("SC_CLK_TCK")
                # Processor time each process has used by now: on a busy machine the wall-clock steps stretch
                # with the load, the work done does not.
                self.cpu_ms = {}
                for pid in children_of(self.driver.pid):
                    name = process_name(pid)
                    fields = proc_stat_fields(pid)
                    self.cpu_ms[name] = self.cpu_ms.get(name, 0) + round((int(fields[11]) + int(fields[12])) /
                                                                         ticks * 1000)
                    key = {"WebKitWebProcess": "web_process_started", "WebKitNetworkProcess":
                           "network_process_started"}.get(name, "program_started" if pid_parent(pid) ==
                                                          self.driver.pid else None)
                    if key and key not in self.steps_ms:
                        self.steps_ms[key] = round(start_ticks(pid) / ticks * 1000 - requested_boot_s * 1000)
                self.steps_ms["navigation_started"] = round(origin - requested_epoch_ms)
                if nav:
                    self.steps_ms["document_received"] = round(origin + nav[0] - requested_epoch_ms)
                    self.steps_ms["dom_content_loaded"] = round(origin + nav[1] - requested_epoch_ms)
                self.steps_ms["first_paint"] = round(self.first_paint_ms)
                break
            time.sleep(0.05)

    def close(self):
        self.wd.delete_session()
        self.procs.stop(self.driver)


def cold_starts(procs, env, work, out_dir, programs, count):
    """`count` starts of each program, taken in turn so that the machine's load falls on all alike."""
    times = {label: [] for label, _, _ in programs}
    cpu = {label: [] for label, _, _ in programs}
    for i in range(count):
        for label, program, extra_env in programs:
            session = Session(procs, dict(env, **extra_env), out_dir, program, os.path.join(work, f"cold-{label}-{i}"),
                              e2e.WebDriver.wait_interface)
            try:
                e2e.check(session.first_paint_ms is not None, "no first paint recorded")
                times[label].append(round(session.first_paint_ms))
                cpu[label].append(sum(session.cpu_ms.values()))
                emit(f"cold_start_{label}_run_{i + 1}_ms", dict(session.steps_ms, cpu_ms=session.cpu_ms))
            finally:
                session.close()
    return {label: {"runs": runs, "median": statistics.median(runs),
                    "cpu_ms_runs": cpu[label], "cpu_ms_median": statistics.median(cpu[label])}
            for label, runs in times.items()}


# --- Memory at rest ----------------------------------------------------------------------------

IDLE_SECONDS = 10


def children_of(pid):
    """Every process below `pid`, found through the parent links in /proc."""
    parents = collections.defaultdict(list)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            parents[pid_parent(entry)].append(int(entry))
        except OSError:
            continue
    found, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def proc_stat_fields(pid):
    """The fields of /proc/<pid>/stat after the name (field 3 onwards)."""
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    return stat[stat.rindex(")") + 2:].split()


def pid_parent(pid):
    return int(proc_stat_fields(pid)[1])


def start_ticks(pid):
    return int(proc_stat_fields(pid)[19])


def process_name(pid):
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()


def mapping_label(path):
    """Groups a mapping's path into the kinds the breakdown names."""
    if not path:
        return "[anon]"
    if path.startswith("/memfd:") or path.startswith("/dev/shm") or path.startswith("/SYSV"):
        return "[shared memory]"
    if path.startswith("/dev/dri"):
        return "[dri]"
    if path.startswith("["):
        return path.split(":")[0] + ("]" if ":" in path else "")
    return os.path.basename(path.split(" (deleted)")[0])


def process_memory(pid, top):
    """RSS and PSS of one process in MiB, PSS split by kind and by the `top` largest mapping groups."""
    rollup = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[-1] == "kB":
                rollup[parts[0].rstrip(":")] = int(parts[1])
    groups = collections.Counter()
    path = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            first = line.split(None, 1)[0]
            if not first.endswith(":"):
                fields = line.split(None, 5)
                path = fields[5].strip() if len(fields) > 5 else ""
            elif first == "Pss:":
                groups[mapping_label(path)] += int(line.split()[1])

    def mib(kib):
        return round(kib / 1024, 1)

    return {"pid": pid, "name": process_name(pid), "rss_mib": mib(rollup.get("Rss", 0)),
            "pss_mib": mib(rollup.get("Pss", 0)),
            "private_mib": mib(rollup.get("Private_Clean", 0) + rollup.get("Private_Dirty", 0)),
            "pss_anon_mib": mib(rollup.get("Pss_Anon", 0)),
            "pss_file_mib": mib(rollup.get("Pss_File", 0)), "pss_shmem_mib": mib(rollup.get("Pss_Shmem", 0)),
            "largest_pss_mib": {name: mib(kib) for name, kib in groups.most_common(top)}}


PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


def mapped_pages(pid):
    """One process's mappings grouped by kind (see mapping_label): per group the private memory in KiB of its
    mappings that share nothing, and the physical frames of every mapping that shares a page with anything,
    from smaps and the page map (frames need root)."""
    private = collections.Counter()
    shared_ranges = []

    # A mapping with any shared page is read whole from the page map, its private pages among them (each
    # with one user); only a mapping without shared pages counts by its private total.
    def close_mapping(label, span, own, shared):
        if span and shared:
            shared_ranges.append((label, span))
        elif span:
            private[label] += own

    with open(f"/proc/{pid}/smaps") as f:
        label, span, own, shared = None, None, 0, 0
        for line in f:
            first = line.split(None, 1)[0]
            if not first.endswith(":"):
                close_mapping(label, span, own, shared)
                fields = line.split(None, 5)
                label = mapping_label(fields[5].strip() if len(fields) > 5 else "")
                span, own, shared = tuple(int(x, 16) for x in first.split("-")), 0, 0
            elif first in ("Private_Clean:", "Private_Dirty:"):
                own += int(line.split()[1])
            elif first in ("Shared_Clean:", "Shared_Dirty:"):
                shared += int(line.split()[1])
        close_mapping(label, span, own, shared)
    frames = collections.defaultdict(set)
    page = PAGE_KIB * 1024
    with open(f"/proc/{pid}/pagemap", "rb") as f:
        for label, (start, end) in shared_ranges:
            f.seek(start // page * 8)
            for (entry,) in struct.iter_unpack("<Q", f.read((end - start) // page * 8)):
                if entry >> 63 and entry & ((1 << 55) - 1):
                    frames[label].add(entry & ((1 << 55) - 1))
    return private, frames


def alone_pss(pids, top):
    """PSS as it would be if nothing outside the program shared its pages: a page shared with other programs
    (the same WebKit libraries in another test's browser, say) counts whole, divided only among the program's
    own processes. Unlike PSS it does not move with what else runs on the machine; on a desktop where other
    programs use the same libraries the real PSS is lower. Per process id: the MiB and the `top` largest
    mapping groups; and the total."""
    found = {}
    for pid in pids:
        try:
            found[pid] = mapped_pages(pid)
        except OSError:
            continue
    if not any(frames for _, frames in found.values()):
        return None  # the page map hides frames without root
    users = collections.Counter()
    for _, frames in found.values():
        for group in frames.values():
            users.update(group)
    per_pid = {}
    for pid, (private, frames) in found.items():
        groups = collections.Counter(private)
        for label, group in frames.items():
            groups[label] += sum(PAGE_KIB / users[f] for f in group)
        per_pid[pid] = (round(sum(groups.values()) / 1024, 1),
                        {name: round(kib / 1024, 1) for name, kib in groups.most_common(top)})
    return per_pid, round(sum(mib for mib, _ in per_pid.values()), 1)


def tree_memory(driver_pid, top=6):
    """The program (the driver's child) and everything it started, without the driver itself."""
    processes = []
    pids = children_of(driver_pid)
    for pid in pids:
        try:
            processes.append(process_memory(pid, top))
        except OSError:
            continue  # ended while being read
    alone = alone_pss(pids, top)
    if alone:
        for p in processes:
            p["pss_alone_mib"], p["largest_pss_alone_mib"] = alone[0].get(p["pid"], (None, {}))
    return {"total_rss_mib": round(sum(p["rss_mib"] for p in processes), 1),
            "total_pss_mib": round(sum(p["pss_mib"] for p in processes), 1),
            "total_pss_anon_mib": round(sum(p["pss_anon_mib"] for p in processes), 1),
            "total_pss_alone_mib": alone[1] if alone else None,
            "processes": sorted(processes, key=lambda p: -p["pss_mib"])}


def memory_at_rest(procs, env, work, out_dir, programs, runs):
    """The vault made and open, the main view shown and left alone, then the whole tree measured; the
    programs in turn."""
    results = {label: [] for label, _, _ in programs}
    for i in range(runs):
        for label, program, extra_env in programs:
            session = Session(procs, dict(env, **extra_env), out_dir, program, os.path.join(work, f"memory-{label}-{i}"),
                              e2e.WebDriver.wait_interface)
            try:
                wd = session.wd
                r = e2e.api(wd, {"cmd": "vaultInitialize", "password": PASSWORD})
                e2e.check(r["ok"], f"vaultInitialize: {r}")
                e2e.wait_for(lambda: wd.execute("return !!document.querySelector('.main-view')"), 20,
                             "the main view")
                time.sleep(IDLE_SECONDS)
                results[label].append(emit(f"memory_at_rest_{label}_run_{i + 1}", tree_memory(session.driver.pid)))
            finally:
                session.close()
    out = {}
    for label, figures in results.items():
        out[label] = {"idle_seconds": IDLE_SECONDS}
        for key in ["total_pss_mib", "total_pss_alone_mib", "total_pss_anon_mib", "total_rss_mib"]:
            runs = [r[key] for r in figures if r[key] is not None]
            if not runs:
                continue
            out[label][key] = {"runs": runs, "median": statistics.median(runs)}
    return out


def emit(name, value):
    """One figure, printed the moment it is known, so that a later failure cannot lose it."""
    print(json.dumps({name: value}), flush=True)
    return value


def request_round_trips(wd):
    r = wd.page("""
        const call = () => bridge.invoke('api', {request: {user: 'local', command: {cmd: 'vaultStatus'}}});
        for (let i = 0; i < 20; i++) await call();
        return await timeCalls(call, 100);""")
    e2e.check(r["ok"], f"page round trip: {r}")
    direct = wd.page("for (let i = 0; i < 2; i++) await bridge.invoke('test_api_direct', {count: 20});"
                     "return await bridge.invoke('test_api_direct', {count: 100});")
    e2e.check(direct["ok"], f"engine round trip: {direct}")
    return {"page_median_ms": r["value"]["median"], "page_mean_ms": r["value"]["mean"],
            "engine_median_ms": round(direct["value"]["medianUs"] / 1000, 4)}


def flood_command(mib, marker_value):
    # The marker appears only once the shell has evaluated it, never in the echoed command line.
    return (f"head -c {mib * 1048576} /dev/zero | tr '\\0' a; echo; "
            f"echo END-$(({marker_value - 1}+1))\r")


def through_channel(wd, session, mib, marker_value):
    r = wd.page("""
        const [sessionId, command, marker] = args;
        let bytes = 0, first = 0, last = 0, tail = '', messages = 0, resets = 0;
        const decoder = new TextDecoder();
        let done;
        const finished = new Promise((resolve) => { done = resolve; });
        const channel = new bridge.Channel((m) => {
          const message = new Uint8Array(m);
          if (!first) {
            // The attach's own replay comes before the flood.
            if (message[0] !== 0) return;
            first = performance.now();
          }
          // A replay after falling behind stands in for output the page missed.
          if (message[0] !== 0) resets++;
          bytes += message.length - 1;
          messages++;
          tail = (tail + decoder.decode(message.subarray(Math.max(1, message.length - 64)))).slice(-128);
          if (tail.includes(marker)) { last = performance.now(); done(); }
        });
        const attachId = await bridge.invoke('session_attach', {sessionId, channel});
        await bridge.invoke('session_input', {sessionId, data: command});
        await Promise.race([finished, new Promise((r) => setTimeout(r, 120000))]);
        await bridge.invoke('session_detach', {attachId});
        return {bytes, ms: last - first, messages, resets, complete: last > 0};""",
                session, flood_command(mib, marker_value), f"END-{marker_value}")
    e2e.check(r["ok"] and r["value"]["complete"], f"channel run: {r}")
    return r["value"]


def through_engine(wd, session, mib, marker_value):
    r = wd.page("""
        const [sessionId, command, marker] = args;
        const drained = bridge.invoke('test_session_drain', {sessionId, marker});
        await bridge.invoke('session_input', {sessionId, data: command});
        return await drained;""", session, flood_command(mib, marker_value), f"END-{marker_value}")
    e2e.check(r["ok"], f"engine run: {r}")
    return r["value"]


def mb_per_s(run):
    return round(run["bytes"] / (run["ms"] / 1000) / 1e6, 1)


def output_mb_per_s(run, mib):
    """The shell's output over the time the page took to see all of it (lost chunks count, the replays that
    replaced them do not)."""
    return round(mib * 1048576 / (run["ms"] / 1000) / 1e6, 1)


# A run's page script waits for the whole output. The driver's script time-out (20 s) and the HTTP request's
# (30 s), both set for the end-to-end tests' short steps, are shorter than a 64 MiB run can take on a busy
# machine: the engine road alone measured 5 to 8 MB/s at a load average of 20 on this machine's 8 cores, 8 to
# 13 s a run, and below 3.3 MB/s a run outlasts 20 s, which then reads as a failed drain. The runs get the time
# the channel road's own limit (120 s) already allowed.
RUN_TIMEOUT_S = 150


def allow_long_scripts(wd):
    wd.s("POST", "/timeouts", {"script": RUN_TIMEOUT_S * 1000})
    wd.execute_async = lambda script, *args: wd.s(
        "POST", "/execute/async", {"script": script, "args": list(args)}, timeout=RUN_TIMEOUT_S + 10)


def terminal_throughput(wd, ctx, mib, runs):
    allow_long_scripts(wd)
    session = e2e.open_terminal(wd, ctx)
    channel, engine = [], []
    marker = 7000
    for _ in range(runs):
        marker += 1
        engine.append(through_engine(wd, session, mib, marker))
        print(json.dumps({"terminal_engine_run": engine[-1]}), flush=True)
        marker += 1
        channel.append(through_channel(wd, session, mib, marker))
        print(json.dumps({"terminal_channel_run": channel[-1]}), flush=True)
    e2e.api(wd, {"cmd": "closeSession", "id": session})
    return {"mib_per_run": mib,
            "channel_delivered_mb_per_s": [mb_per_s(r) for r in channel],
            "channel_output_mb_per_s": [output_mb_per_s(r, mib) for r in channel],
            "channel_messages": [r["messages"] for r in channel],
            "channel_replays_after_lag": [r["resets"] for r in channel],
            "engine_mb_per_s": [mb_per_s(r) for r in engine],
            "engine_lost_chunks": [r["lostChunks"] for r in engine]}


def env_settings(pairs):
    out = {}
    for pair in pairs:
        name, sep, value = pair.partition("=")
        if not sep or not name:
            raise SystemExit(f"not NAME=VALUE: {pair}")
        out[name] = value
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("test_host", nargs="?", help="the test host, for the request and terminal figures")
    parser.add_argument("--baseline", help="another build of the program, started in turn with it for the "
                                           "start-up and memory figures")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for the program's starts (repeatable)")
    parser.add_argument("--baseline-env", action="append", default=[], metavar="NAME=VALUE",
                        help="one for the baseline's starts; without --baseline the baseline is the program itself, "
                             "so two settings of one build can be compared in turn")
    parser.add_argument("--only", default="start,memory,requests,terminal",
                        help="comma-separated sections: start, memory, requests, terminal")
    parser.add_argument("--out", help="folder for the logs (default: a temporary folder, removed)")
    parser.add_argument("--mib", type=int, default=64, help="terminal output per run, in MiB")
    parser.add_argument("--runs", type=int, default=3, help="terminal runs per road, and memory runs")
    parser.add_argument("--starts", type=int, default=5, help="cold starts")
    opts = parser.parse_args()
    sections = set(opts.only.split(","))
    programs = [("program", opts.program, env_settings(opts.env))]
    if opts.baseline or opts.baseline_env:
        programs.append(("baseline", opts.baseline or opts.program, env_settings(opts.baseline_env)))
    if sections & {"requests", "terminal"} and not opts.test_host:
        parser.error("the request and terminal figures need the test host")

    work = tempfile.mkdtemp(prefix="qor-figures-")
    out_dir = opts.out or work
    os.makedirs(out_dir, exist_ok=True)
    procs = e2e.Processes()
    figures = {}
    try:
        env = base_env(work)
        display = e2e.free_display()
        env["DISPLAY"] = f":{display}"
        procs.start("xvfb", ["Xvfb", f":{display}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], env, out_dir)
        e2e.wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{display}"), 15, "Xvfb")
        procs.start("openbox", ["openbox"], env, out_dir)
        time.sleep(0.3)
        # Private buses: the program never reaches the machine's own.
        env["DBUS_SYSTEM_BUS_ADDRESS"] = e2e.start_bus(procs, env, work, "system")
        env["DBUS_SESSION_BUS_ADDRESS"] = e2e.start_bus(procs, env, work, "session")

        if "start" in sections:
            figures["cold_start_to_first_paint_ms"] = emit(
                "cold_start_to_first_paint_ms", cold_starts(procs, env, work, out_dir, programs, opts.starts))

        if "memory" in sections:
            figures["memory_at_rest"] = emit("memory_at_rest",
                                             memory_at_rest(procs, env, work, out_dir, programs, opts.runs))

        if sections & {"requests", "terminal"}:
            session = Session(procs, env, out_dir, opts.test_host, os.path.join(work, "host-data"),
                              e2e.WebDriver.wait_ready)
            try:
                wd = session.wd
                r = e2e.api(wd, {"cmd": "vaultInitialize", "password": PASSWORD})
                e2e.check(r["ok"], f"vaultInitialize: {r}")
                if "requests" in sections:
                    figures["vault_status_round_trip"] = emit("vault_status_round_trip", request_round_trips(wd))
                if "terminal" in sections:
                    ctx = e2e.Context(procs=procs, env=session.env, work=work, out_dir=out_dir, password=PASSWORD)
                    figures["terminal_output"] = emit("terminal_output",
                                                      terminal_throughput(wd, ctx, opts.mib, opts.runs))
            finally:
                session.close()
    finally:
        procs.stop_all()
        if not opts.out:
            shutil.rmtree(work, ignore_errors=True)
    print(json.dumps(figures, indent=2), flush=True)


if __name__ == "__main__":
    main()
