#!/usr/bin/env python3
"""Figures of the desktop shell, measured on Release builds under Xvfb:

- cold start: from asking WebKitWebDriver to start the program (fresh data folder) to the page's first
  contentful paint, 5 starts, median;
- a small request (vaultStatus) from the page and back, median of 100, against the same request through
  the engine's request road alone (run_api_request, timed inside the program);
- terminal output of a session on a real sshd: MB/s to the page through a terminal channel, against the
  same output read straight from the engine's output broadcast.

Usage: bench/desktop_figures.py <qorvane> <qorvane_test_host> [--out folder] [--mib N] [--runs N]
Needs root (the test sshd logs in as root), Xvfb, openbox, WebKitWebDriver and dbus-daemon.
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import desktop_e2e as e2e  # noqa: E402

PASSWORD = "figures password 1"


def report(figures, name, value):
    """Keeps a figure and prints it at once, so that a later failure loses nothing already measured."""
    figures[name] = value
    print(json.dumps({name: value}), flush=True)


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
        self.wd.new_session(binary, ["--automation"])
        wait_page(self.wd)
        self.first_paint_ms = None
        for _ in range(100):
            origin, paint = self.wd.execute(
                "const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');"
                "return [performance.timeOrigin, p ? p.startTime : null];")
            if paint is not None:
                self.first_paint_ms = origin + paint - requested_epoch_ms
                break
            time.sleep(0.05)

    def close(self):
        self.wd.delete_session()
        self.procs.stop(self.driver)


def cold_starts(procs, env, work, out_dir, program, count):
    times = []
    for i in range(count):
        session = Session(procs, env, out_dir, program, os.path.join(work, f"cold-{i}"), e2e.WebDriver.wait_interface)
        try:
            e2e.check(session.first_paint_ms is not None, "no first paint recorded")
            times.append(round(session.first_paint_ms))
        finally:
            session.close()
    return times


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("test_host")
    parser.add_argument("--out", help="folder for the logs (default: a temporary folder, removed)")
    parser.add_argument("--mib", type=int, default=64, help="terminal output per run, in MiB")
    parser.add_argument("--runs", type=int, default=3, help="terminal runs per road")
    opts = parser.parse_args()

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

        starts = cold_starts(procs, env, work, out_dir, opts.program, 5)
        report(figures, "cold_start_to_first_paint_ms", {"runs": starts, "median": statistics.median(starts)})

        session = Session(procs, env, out_dir, opts.test_host, os.path.join(work, "host-data"),
                          e2e.WebDriver.wait_ready)
        try:
            wd = session.wd
            r = e2e.api(wd, {"cmd": "vaultInitialize", "password": PASSWORD})
            e2e.check(r["ok"], f"vaultInitialize: {r}")
            report(figures, "vault_status_round_trip", request_round_trips(wd))
            ctx = e2e.Context(procs=procs, env=session.env, work=work, out_dir=out_dir, password=PASSWORD)
            report(figures, "terminal_output", terminal_throughput(wd, ctx, opts.mib, opts.runs))
        finally:
            session.close()
    finally:
        procs.stop_all()
        if not opts.out:
            shutil.rmtree(work, ignore_errors=True)
    print(json.dumps(figures, indent=2), flush=True)


if __name__ == "__main__":
    main()
