"""A sandbox host for a suite or a benchmark, through qor_sandbox_host: sshd in an overlay of this
machine, so that what a run changes there (users, sudoers, sshd settings) changes nothing here."""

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
