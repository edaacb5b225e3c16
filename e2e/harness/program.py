"""Starting the program and running a suite's tests against it.

A session is one start of the program through WebKitWebDriver with --automation on the bench's
display; its tests run one after another on that start, and the program ends with the session.
Two ways to run a suite:
- run_session: tests that each stand alone, run against one start (the desktop suite runs two
  sessions, the test host's and the product's);
- run_bench: flows that each build on what the ones before left, driven like a user against one
  start of the product with its stand-in services and an sshd where root logs in with
  SSH_PASSWORD. After a failed flow the page starts afresh on the engine as that flow left it, and
  the next flow starts from the main view with the vault unlocked (main_view_unlocked), so the
  flows after it still run; a flow marked with @needs(...) checks the further state it needs at
  its start and brings it back where it can. One that needed what the failed flow did not finish
  and cannot bring it back fails too, saying so.
Every wait in a session watches its page and the logs of the run (see watch.py), and a test or
flow during which the program reports a GLib, GDK or GTK critical fails (see ProgramStderr).
flow_suite_main is the whole main of a suite of flows."""

import argparse
import functools
import glob
import os
import re
import shutil
import tempfile
import time

from .engine import unlock, vault_state
from .bench import (
    DISPLAY_TOOLS, Processes, dbusmock_python, free_port, gdbus, missing_tools, start_bus, start_display,
    wait_for_name, write_default_programs,
)
from .outcomes import Failure, check, failure_detail, record_failure, report, run_test, wait_for
from .sshd import SshServer
from .ui import Ui
from .watch import PageWatch, watch
from .webdriver import APP_URL, WebDriver

SSH_PASSWORD = "sesame-for-root"


class Context:
    """What the tests of one session need to know of its program and the stand-ins around it."""

    def __init__(self, **values):
        self.__dict__.update(values)


# GLib's form of a critical, whatever library logs it: "(qorvane:123): Gtk-CRITICAL **: ...". A
# critical is a broken precondition inside the toolkit, which then skips the call: the program
# goes on, with an event or a widget update lost, so nothing else in a test would notice it.
CRITICAL = re.compile(r"^\(.*:\d+\): [\w-]+-CRITICAL \*\*")


class ProgramStderr:
    """What the programs of a run write to standard error: each driver's log in `out_dir` holds
    that of the programs it started (also those a test starts of its own). new_criticals()
    answers the critical lines written since it last looked; what the logs already held when the
    watch began (an earlier session's) is not looked at."""

    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.read_to = {path: os.path.getsize(path) for path in self._logs()}

    def _logs(self):
        return sorted(glob.glob(os.path.join(self.out_dir, "webdriver*.log")))

    def new_criticals(self):
        found = []
        for path in self._logs():
            try:
                with open(path, "rb") as f:
                    f.seek(self.read_to.get(path, 0))
                    text = f.read()
            except OSError:
                continue
            # A line still being written waits for the next look.
            whole = text[:text.rfind(b"\n") + 1]
            self.read_to[path] = self.read_to.get(path, 0) + len(whole)
            found += [line for line in whole.decode("utf-8", "replace").splitlines() if CRITICAL.match(line)]
        return found


def without_criticals(test, stderr):
    """The test, failing when the program logs a critical while it runs; after a test that failed
    on its own the criticals are only printed, beside its failure."""
    @functools.wraps(test)
    def run(*args):
        try:
            test(*args)
        except BaseException:
            for line in stderr.new_criticals():
                print(f"  the program also logged: {line}", flush=True)
            raise
        lines = stderr.new_criticals()
        check(not lines, "the program logged criticals on its standard error:" + "".join(f"\n    {line}" for line in lines))
    return run


def run_session(procs, base_env, binary, tests, bench, results, wait_page, ctx):
    env = dict(base_env, **ctx.env_overrides)
    ctx.env = env
    stderr = ProgramStderr(ctx.out_dir)
    port = free_port()
    driver = procs.start(f"webdriver-{port}", ["WebKitWebDriver", f"--port={port}"], env, ctx.out_dir)
    ctx.driver = driver
    ctx.driver_log = os.path.join(ctx.out_dir, f"webdriver-{port}.log")
    wd = WebDriver(port)
    started = time.monotonic()
    requested_epoch_ms = time.time() * 1000
    try:
        wait_for(wd.ready, 15, "WebKitWebDriver")
        wd.new_session(binary, ["--automation"])
        wait_page(wd)
        bench.setdefault("start_to_ready_ms", []).append(round((time.monotonic() - started) * 1000))
        # From asking the driver to start the program to the page's first
        # contentful paint: the program's cold start, plus the driver's own
        # launch of it. The entry is recorded a moment after the paint.
        paint = None
        for _ in range(40):
            origin, paint = wd.execute(
                "const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');"
                "return [performance.timeOrigin, p ? p.startTime : null];")
            if paint is not None:
                break
            time.sleep(0.05)
        if paint is not None:
            bench.setdefault("start_to_first_paint_ms", []).append(round(origin + paint - requested_epoch_ms))
    except Exception as error:
        for test in tests:
            record_failure(results, test.__name__, f"session did not start: {error}")
        procs.stop(driver)
        return
    start_url = wd.s("GET", "/url")
    try:
        with watch(PageWatch(wd, lambda: run_logs(procs, ctx), engine_events=wait_page != WebDriver.wait_ready,
                             processes=lambda: run_processes(procs))):
            for test in tests:
                if not run_test(results, without_criticals(test, stderr), wd, bench, ctx):
                    start_afresh(wd, start_url, wait_page, test.__name__)
    finally:
        wd.delete_session()
        procs.stop(driver)


# The bench's own services: what they log says nothing of the program's work.
BENCH_SERVICES = ("xvfb", "openbox", "logind", "screensaver", "notifications")


def run_logs(procs, ctx):
    """The logs the program (its engine's log, and what it writes to the driver's log), the hosts
    and the other servers of the run write as they work."""
    return [log.name for name, _, log in procs.items if name not in BENCH_SERVICES and not name.endswith("-bus")] + \
        [os.path.join(ctx.data_dir, "logs", "qorvane.log")]


def run_processes(procs):
    """The processes of the run that do its work: the drivers with the programs they start, the
    hosts and servers; not the bench's own services."""
    return [proc.pid for name, proc, _ in procs.items
            if name not in BENCH_SERVICES and not name.endswith("-bus") and proc.poll() is None]


def start_afresh(wd, url, wait_page, failed):
    """Brings the session back to its main window showing a freshly loaded page, after a test that
    failed somewhere in the middle: its dialogs, menus, windows and page state go; the engine keeps
    what it holds. Says what it did, so that a failure after it is read in that light."""
    try:
        main = wd.main_window
        for handle in wd.s("GET", "/window/handles"):
            if handle != main:
                wd.s("POST", "/window", {"handle": handle})
                wd.s("DELETE", "/window")
        wd.s("POST", "/window", {"handle": main})
        wd.s("POST", "/url", {"url": url})
        state = wait_page(wd)
        print(f"RESET after {failed}: the page was loaded afresh ({state})", flush=True)
    except Exception as error:
        print(f"RESET after {failed} did not finish: {failure_detail(error)}", flush=True)


def product_context(procs, env, work, out_dir, program):
    """The program on a fresh data folder, with a stand-in logind on a private system bus and a
    screen saver on a private session bus."""
    python = dbusmock_python()
    if python is None:
        raise Failure("python3-dbusmock is not installed")
    system_bus = start_bus(procs, env, work, "system")
    session_bus = start_bus(procs, env, work, "session")
    mock_env = dict(env, DBUS_SYSTEM_BUS_ADDRESS=system_bus, DBUS_SESSION_BUS_ADDRESS=session_bus)
    procs.start("logind", [python, "-m", "dbusmock", "--system", "--template", "logind"], mock_env, out_dir)
    procs.start("screensaver", [python, "-m", "dbusmock", "--session", "org.freedesktop.ScreenSaver",
                                "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"], mock_env, out_dir)
    wait_for_name(system_bus, "org.freedesktop.login1")
    wait_for_name(session_bus, "org.freedesktop.ScreenSaver")
    logind_path = "/org/freedesktop/login1"
    gdbus(system_bus, "org.freedesktop.login1", logind_path, "org.freedesktop.DBus.Mock.AddSession",
          "'c1'", "'seat0'", "1000", "'tester'", "true")

    runtime_dir = env["XDG_RUNTIME_DIR"]
    stale = os.path.join(runtime_dir, "Qorvane", "Qorvane-staging", "0b5e4ad2-8f3b-4c57-9a3e-0f1b4a7c9d11")
    os.makedirs(stale, mode=0o700, exist_ok=True)
    stale_upload = os.path.join(stale, "left-over.bin")
    with open(stale_upload, "wb") as f:
        f.write(b"x")
    # A data folder an older run left open to others: the program closes it at start.
    data_dir = os.path.join(work, "product-data")
    os.makedirs(data_dir, exist_ok=True)
    os.chmod(data_dir, 0o755)
    return Context(
        procs=procs, work=work, out_dir=out_dir, program=program, data_dir=data_dir, runtime_dir=runtime_dir,
        stale_upload=stale_upload, password="correct horse battery staple",
        env_overrides={"QOR_DATA_DIR": data_dir, "DBUS_SYSTEM_BUS_ADDRESS": system_bus,
                       "DBUS_SESSION_BUS_ADDRESS": session_bus, "XDG_SESSION_ID": "c1"},
        opened=write_default_programs(env, work),
        logind=lambda method: gdbus(system_bus, "org.freedesktop.login1", logind_path,
                                    f"org.freedesktop.login1.Manager.{method}"),
        logind_signal=lambda name, value: gdbus(system_bus, "org.freedesktop.login1", logind_path,
                                                "org.freedesktop.DBus.Mock.EmitSignal",
                                                "org.freedesktop.login1.Manager", name, "b", f"[<{value}>]"),
        lock_session=lambda: gdbus(system_bus, "org.freedesktop.login1", f"{logind_path}/session/c1",
                                   "org.freedesktop.login1.Session.Lock"),
        screen_saver_on=lambda: gdbus(session_bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                      "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.ScreenSaver",
                                      "ActiveChanged", "b", "[<true>]"))


def host_context(procs, env, work, out_dir, program):
    """The test host on a data folder of its own, with an empty system bus (no logind) and a
    session bus holding a stand-in notification service but no screen saver."""
    python = dbusmock_python()
    if python is None:
        raise Failure("python3-dbusmock is not installed")
    data_dir = os.path.join(work, "host-data")
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    with open(os.path.join(data_dir, "display.json"), "w") as f:
        f.write('{"linuxGraphics": "safe"}')
    system_bus = start_bus(procs, env, work, "host-system")
    session_bus = start_bus(procs, env, work, "host-session")
    procs.start("notifications", [python, "-m", "dbusmock", "--session", "--template", "notification_daemon"],
                dict(env, DBUS_SESSION_BUS_ADDRESS=session_bus), out_dir)
    wait_for_name(session_bus, "org.freedesktop.Notifications")
    return Context(work=work, out_dir=out_dir, program=program, data_dir=data_dir,
                   runtime_dir=env["XDG_RUNTIME_DIR"],
                   env_overrides={"QOR_DATA_DIR": data_dir, "QOR_GRAPHICS": " Off ",
                                  "DBUS_SYSTEM_BUS_ADDRESS": system_bus, "DBUS_SESSION_BUS_ADDRESS": session_bus},
                   notifications=lambda: gdbus(session_bus, "org.freedesktop.Notifications",
                                               "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock.GetCalls"))


def needs(*preconditions):
    """Marks a flow with the state it needs at its start: each precondition(ui, ctx) checks that
    state and brings it back when it can (a failed flow before may have left it elsewhere), or
    fails saying what is missing."""
    def mark(flow):
        flow.needs = getattr(flow, "needs", ()) + preconditions
        return flow
    return mark


def main_view_unlocked(ui, ctx):
    """The main view shown with the vault unlocked, unlocked again with the run's password when the
    page shows the gate of a locked vault."""
    wd = ui.wd
    state = vault_state(wd)
    check(state != "uninitialized", "the vault was never set up")
    if state == "locked":
        unlock(wd, ctx)
    ui.wait(css=".main-view", timeout=20, what="the main view with the vault unlocked")


def with_preconditions(flow, after_failure):
    """The flow, preceded by the preconditions it names and, after a failed flow, by
    main_view_unlocked (unless the vault was never set up: the flows that set it up come first)."""
    preconditions = list(getattr(flow, "needs", ()))
    if not preconditions and not after_failure:
        return flow

    @functools.wraps(flow)
    def run(ui, ctx):
        if after_failure and vault_state(ui.wd) != "uninitialized" and main_view_unlocked not in preconditions:
            preconditions.insert(0, main_view_unlocked)
        for precondition in preconditions:
            try:
                precondition(ui, ctx)
            except Failure as error:
                raise Failure(f"the state this flow starts from ({precondition.__name__}) could not be "
                              f"brought back: {error}") from None
        flow(ui, ctx)
    return run


def run_flows(procs, env, ctx, flows, results):
    # Flows that start a program of their own start it on the same display.
    ctx.env = env
    stderr = ProgramStderr(ctx.out_dir)
    port = free_port()
    driver = procs.start(f"webdriver-{port}", ["WebKitWebDriver", f"--port={port}"], env, ctx.out_dir)
    wd = WebDriver(port)
    try:
        wait_for(wd.ready, 15, "WebKitWebDriver")
        wd.new_session(ctx.program, ["--automation"])
        state = wd.wait_interface()
        check(state == "ready", f"the interface did not start: {state!r}")
        ui = Ui(wd, ctx.out_dir)
        ctx.ui = ui
        with watch(PageWatch(wd, lambda: run_logs(procs, ctx), processes=lambda: run_processes(procs))):
            failed = False
            for flow in flows:
                failed = not run_test(results, without_criticals(with_preconditions(flow, failed), stderr), ui, ctx)
                if failed:
                    try:
                        ui.shot(f"failed-{flow.__name__}")
                    except Exception:
                        pass
                    start_afresh(wd, APP_URL, WebDriver.wait_interface, flow.__name__)
        print("screenshots: " + ", ".join(ui.shots), flush=True)
    finally:
        wd.delete_session()
        procs.stop(driver)


def run_bench(program, out_dir, flows):
    """Starts Xvfb, openbox, the program's stand-in services and an sshd where root logs in with
    SSH_PASSWORD, runs `flows` in order and answers their outcomes."""
    results = []
    for reason in missing_tools(DISPLAY_TOOLS) + SshServer.missing(SSH_PASSWORD):
        record_failure(results, "setup", reason)
    if results:
        return results
    work = tempfile.mkdtemp(prefix="qor-ui-e2e-")
    out_dir = out_dir or work
    os.makedirs(out_dir, exist_ok=True)
    procs = Processes()
    try:
        env = start_display(procs, work, out_dir)
        ctx = product_context(procs, env, work, out_dir, program)
        ctx.sshd = SshServer(procs, env, work, out_dir, password=SSH_PASSWORD)
        run_flows(procs, dict(env, **ctx.env_overrides), ctx, flows, results)
    except Exception as error:
        record_failure(results, "setup", failure_detail(error))
    finally:
        procs.stop_all()
        if out_dir == work:
            shutil.rmtree(work, ignore_errors=True)
    return results


# --- A suite's main -----------------------------------------------------------------------

def arguments(description, only_help):
    """The options of every suite; CTest passes each suite the same ones, so a suite that has no
    use for the test host takes it all the same."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--program", required=True, help="the qorvane binary")
    parser.add_argument("--test-host", help="the program with the test commands, for the suites that use it")
    parser.add_argument("--sandbox-host", help="qor_sandbox_host, for the suites that change a host's users or sshd")
    parser.add_argument("--out", help="folder for logs and screenshots (default: a temporary folder)")
    parser.add_argument("--only", help=only_help)
    return parser.parse_args()


def flow_suite_main(flows, description):
    """Runs the flows in order on one start of the program and answers the exit status."""
    opts = arguments(description, "run the flows up to and including the first whose name contains this text")
    if opts.only:
        last = next((i for i, f in enumerate(flows) if opts.only in f.__name__), None)
        if last is None:
            results = []
            record_failure(results, "setup", f"no flow matches {opts.only!r}")
            return report(results)
        flows = flows[:last + 1]
    return report(run_bench(opts.program, opts.out, flows))
