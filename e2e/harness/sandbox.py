"""A sandbox host for a suite or a benchmark, through qor_sandbox_host: sshd in an overlay of this
machine, so that what a run changes there (users, sudoers, sshd settings) changes nothing here."""

import os
import subprocess


class SandboxHost:
    """Starts qor_sandbox_host with `args`; `address`, `port` and `host_keys` once it is ready."""

    def __init__(self, binary, args):
        self.proc = subprocess.Popen([binary, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.address, self.port, self.host_keys = None, None, []
        for line in self.proc.stdout:
            word, _, rest = line.strip().partition(" ")
            if word == "address":
                self.address = rest
            elif word == "port":
                self.port = int(rest)
            elif word == "hostkey":
                self.host_keys.append(rest)
            elif word == "ready":
                break

    @property
    def ready(self):
        return self.port is not None

    def run(self, command):
        """The exit code of `command` run as root in the sandbox."""
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return int(self.proc.stdout.readline())

    def stop(self):
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()
        self.proc.wait(timeout=30)


def fleet_sandbox_args(public_key_file):
    """The login "bo" (password "s3cret pw", the key, sudo without a password) on a server that takes
    many logins at once, as a fleet run's or a benchmark's peers make: sshd's default drops
    unauthenticated connections past ten."""
    return ["--user", "bo:s3cret pw", "--authorize", f"bo:{public_key_file}", "--sudo", "bo",
            "--config", "MaxStartups 400:30:800", "--config", "MaxSessions 64"]


def add_password_host(ui, work, sandbox, user, password, label):
    """Trusts the sandbox's host keys and adds the host "sandbox" that logs in as `user` with the
    password credential `label`; the credential's id."""
    from .engine import api, value_of
    known = os.path.join(work, "sandbox_known_hosts")
    with open(known, "w") as f:
        for key in sandbox.host_keys:
            f.write(f"[{sandbox.address}]:{sandbox.port} {key}\n")
    value_of(api(ui.wd, {"cmd": "importKnownHosts", "path": known}), "importReport")
    made = value_of(api(ui.wd, {"cmd": "createCredential", "input": {
        "label": label, "secret": {"kind": "password", "password": password}}}), "credential")
    value_of(api(ui.wd, {"cmd": "createHost", "input": {
        "groupId": None, "name": "sandbox", "address": sandbox.address, "port": sandbox.port,
        "overrides": {"username": user, "credentialId": made["id"]}, "tags": [], "monitoring": False,
        "serviceLinks": []}}), "host")
    ui.row("sandbox")
    return made["id"]


def sandbox_suite_main(description, flows, sandbox_args, why, started):
    """Runs `flows` on one start of the program beside a sandbox host started with `sandbox_args`
    (`why` says what needs it); `started(sandbox)` hands the running sandbox to the suite."""
    from .outcomes import record_failure, report
    from .program import arguments, run_bench
    opts = arguments(description, "run the flows up to and including the first whose name contains this text")
    if not opts.sandbox_host:
        results = []
        record_failure(results, "setup", f"--sandbox-host is needed: {why}")
        return report(results)
    sandbox = SandboxHost(opts.sandbox_host, sandbox_args)
    try:
        if not sandbox.ready:
            results = []
            record_failure(results, "setup", "qor_sandbox_host did not start")
            return report(results)
        started(sandbox)
        if opts.only:
            last = next((i for i, f in enumerate(flows) if opts.only in f.__name__), len(flows) - 1)
            flows = flows[:last + 1]
        return report(run_bench(opts.program, opts.out, flows))
    finally:
        sandbox.stop()
