"""The bench a suite runs on: a private X server with a window manager, the processes started
for the run (ended in reverse order on the way out), private message buses with stand-in
services, stand-in default programs, and a look at the processes a program started."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import time

from .outcomes import Failure, wait_for


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_display():
    for n in range(90, 400):
        if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            return n
    raise Failure("no free X display number")


DISPLAY_TOOLS = ["Xvfb", "openbox", "WebKitWebDriver", "dbus-daemon", "gdbus"]


def missing_tools(tools):
    return [f"{tool} is not installed" for tool in tools if not shutil.which(tool)]


def start_display(procs, work, out_dir):
    """Xvfb with openbox on a free display, for a session whose home, settings and runtime folders
    live under `work`; answers the environment the programs run in."""
    env = dict(os.environ)
    # Nothing of the caller's desktop, data folder or agent leaks into the run.
    for key in ["WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_SESSION_ID",
                "QOR_DATA_DIR", "QOR_GRAPHICS", "QOR_LOG", "SSH_AUTH_SOCK"] + \
            [k for k in os.environ if k.startswith("WEBKIT_")]:
        env.pop(key, None)
    env.update({
        "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
        "HOME": os.path.join(work, "home"), "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "XDG_DATA_HOME": os.path.join(work, "data"), "XDG_CACHE_HOME": os.path.join(work, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(work, "runtime"),
        "ASAN_OPTIONS": "detect_leaks=0", "UBSAN_OPTIONS": "print_stacktrace=1",
    })
    for key in ["HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"]:
        os.makedirs(env[key], mode=0o700, exist_ok=True)
    # Xvfb picks the display itself and says which once it listens: suites that start at the same
    # moment (runs side by side) cannot pick the same free number then.
    ready, told = os.pipe()
    try:
        procs.start("xvfb", ["Xvfb", "-displayfd", str(told), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                    env, out_dir, pass_fds=(told,))
        os.close(told)
        told = None
        said = []
        os.set_blocking(ready, False)

        def listening():
            try:
                said.append(os.read(ready, 64))
            except BlockingIOError:
                pass
            return b"\n" in b"".join(said)
        wait_for(listening, 15, "Xvfb", shows=lambda: b"".join(said))
    finally:
        os.close(ready)
        if told is not None:
            os.close(told)
    display = int(b"".join(said).split(b"\n")[0])
    env["DISPLAY"] = f":{display}"
    procs.start("openbox", ["openbox"], env, out_dir)
    time.sleep(0.3)
    return env


def desktop_bench(prefix, body):
    """Runs `body(procs, env, work)` under the bench lock on a display of its own (Xvfb with openbox and
    private message buses), in a fresh folder; ends what it started and removes the folder afterwards."""
    import fcntl
    import tempfile
    lock = open(os.environ.get("QOR_BENCH_LOCK", "/tmp/qor-bench.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    work = tempfile.mkdtemp(prefix=prefix)
    procs = Processes()
    try:
        env = start_display(procs, work, work)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = start_bus(procs, env, work, "system")
        env["DBUS_SESSION_BUS_ADDRESS"] = start_bus(procs, env, work, "session")
        return body(procs, env, work)
    finally:
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)
        lock.close()


class Processes:
    """Processes started by the bench, ended in reverse order."""

    def __init__(self):
        self.items = []

    def start(self, name, argv, env, log_dir, pass_fds=()):
        log = open(os.path.join(log_dir, f"{name}.log"), "wb")
        proc = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True,
                                pass_fds=pass_fds)
        self.items.append((name, proc, log))
        return proc

    def stop(self, target):
        for item in list(self.items):
            if item[1] is target:
                self._end(item)
                self.items.remove(item)

    def stop_all(self):
        for item in reversed(self.items):
            self._end(item)
        self.items.clear()

    @staticmethod
    def _end(item):
        name, proc, log = item
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait(timeout=5)
        log.close()



def dbusmock_python():
    """A Python that has python3-dbusmock (Debian's, when another Python runs this script)."""
    for candidate in ["/usr/bin/python3", sys.executable]:
        if candidate and subprocess.run([candidate, "-c", "import dbusmock"], capture_output=True).returncode == 0:
            return candidate
    return None


def gdbus(address, dest, path, method, *args):
    done = subprocess.run(["gdbus", "call", "--address", address, "--dest", dest, "--object-path", path,
                           "--method", method, *args], capture_output=True, text=True, timeout=15)
    if done.returncode != 0:
        raise Failure(f"gdbus {method}: {done.stderr.strip()}")
    return done.stdout


def start_bus(procs, env, work, name):
    """A private message bus; answers its address."""
    socket_path = os.path.join(work, f"{name}-bus")
    address = f"unix:path={socket_path}"
    procs.start(f"{name}-bus", ["dbus-daemon", "--session", "--nofork", f"--address={address}"], env, work)
    wait_for(lambda: os.path.exists(socket_path), 10, f"the {name} bus")
    return address


def wait_for_name(address, name):
    wait_for(lambda: "true" in gdbus(address, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus.NameHasOwner", name), 15, name)


def write_default_programs(env, work):
    """Stand-in browser, editor and script runner, each recording what it was asked to open."""
    record = os.path.join(work, "opened.txt")
    recorder = os.path.join(work, "record.sh")
    with open(recorder, "w") as f:
        f.write(f'#!/bin/sh\nrole=$1\nshift\necho "$role $*" >> {record}\n')
    os.chmod(recorder, 0o755)
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    for role, field, types in [("browser", "%u", "x-scheme-handler/http;x-scheme-handler/https;"),
                               ("editor", "%f", "text/plain;"), ("runner", "%f", "application/x-shellscript;")]:
        with open(os.path.join(apps, f"qor-test-{role}.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Test {role}\nExec={recorder} {role} {field}\n"
                    f"MimeType={types}\n")
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=qor-test-browser.desktop\n"
                "x-scheme-handler/https=qor-test-browser.desktop\ntext/plain=qor-test-editor.desktop\n"
                "application/x-shellscript=qor-test-runner.desktop\n")

    def opened():
        try:
            with open(record, encoding="utf-8") as f:
                return [line.rstrip("\n") for line in f if line.strip()]
        except FileNotFoundError:
            return []
    return opened


def children(pid):
    """The processes started by `pid`, by any of its threads."""
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(c) for c in f.read().split()]
        except OSError:
            continue
    return found


def descendants(pid):
    """Every process below `pid`."""
    out, queue = [], [pid]
    while queue:
        below = children(queue.pop())
        out.extend(below)
        queue.extend(below)
    return out


def process_env(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            entries = f.read().split(b"\0")
    except OSError:
        return {}
    return dict(e.decode(errors="replace").partition("=")[::2] for e in entries if e)


def process_cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""
