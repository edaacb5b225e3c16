"""OpenSSH's sshd for a run: on a free loopback port with keys made for it, where root logs in
with a client key or a password."""

import os
import shutil
import socket
import subprocess
import tempfile

from .bench import children, free_port, missing_tools
from .outcomes import Failure, check, wait_for


class SshServer:
    """OpenSSH's sshd on a free loopback port with a host key made for it, in a folder of its own.
    Root logs in with a client key made for it (no passphrase), or, given `password`, with that
    password instead: sshd then runs in a mount namespace of its own where /etc/shadow holds it, so
    the machine's accounts stay as they are. Either way the run needs root."""

    SSHD = "/usr/sbin/sshd"

    @classmethod
    def missing(cls, password=None):
        """Why this machine cannot run one, one reason a line; empty when it can."""
        reasons = [] if os.geteuid() == 0 else ["logging in to the test sshd needs root"]
        if not os.path.exists(cls.SSHD):
            reasons.append(f"{cls.SSHD} is not installed")
        return reasons + missing_tools(["ssh-keygen"] + (["unshare", "openssl"] if password is not None else []))

    def __init__(self, procs, env, work, out_dir, password=None, extra_config=()):
        self.folder = tempfile.mkdtemp(prefix="sshd-", dir=work)
        os.chmod(self.folder, 0o700)
        self.host_key = self._make_key("ssh_host_ed25519_key", "qor-e2e-host")
        self.port = free_port()
        self.config = os.path.join(self.folder, "sshd_config")
        if password is None:
            self.client_key = self._make_key("client_ed25519", "qor-e2e-client")
            authorized = os.path.join(self.folder, "authorized_keys")
            shutil.copyfile(self.client_key + ".pub", authorized)
            os.chmod(authorized, 0o600)
            login = ["PubkeyAuthentication yes", f"AuthorizedKeysFile {authorized}", "PasswordAuthentication no"]
            argv = [self.SSHD, "-D", "-e", "-f", self.config]
        else:
            self.client_key = None
            login = ["PubkeyAuthentication no", "AuthorizedKeysFile none", "PasswordAuthentication yes"]
            shadow = self._shadow_with_root_password(password)
            argv = ["unshare", "-m", "sh", "-c", f"mount --make-rprivate / && mount --bind {shadow} /etc/shadow && "
                    f"exec {self.SSHD} -D -e -f {self.config}"]
        with open(self.config, "w", encoding="utf-8") as f:
            f.write("\n".join([
                f"ListenAddress 127.0.0.1:{self.port}", f"HostKey {self.host_key}", "PidFile none",
                # The folder sits below the world-writable temporary folder.
                "StrictModes no", "UsePAM no", "PermitRootLogin yes", *login, "KbdInteractiveAuthentication no",
                "PrintMotd no", "PrintLastLog no", "LogLevel VERBOSE",
                # The file panes' SFTP sessions.
                "Subsystem sftp internal-sftp", *extra_config]) + "\n")
        # sshd refuses to start without its privilege separation folder, which a fresh /run lacks
        # (the C++ tests' servers make it the same way).
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        # With a password, the shell in front of sshd execs it: this process is the listener either way.
        self.proc = procs.start(f"sshd-{self.port}", argv, env, out_dir)
        wait_for(self._answers, 15, "sshd")

    def _make_key(self, name, comment):
        path = os.path.join(self.folder, name)
        subprocess.run(["ssh-keygen", "-q", "-N", "", "-t", "ed25519", "-C", comment, "-f", path],
                       check=True, capture_output=True, timeout=30)
        return path

    def _shadow_with_root_password(self, password):
        hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password, capture_output=True, text=True,
                                check=True, timeout=30).stdout.strip()
        with open("/etc/shadow", encoding="utf-8") as f:
            lines = f.read().splitlines()
        shadow = os.path.join(self.folder, "shadow")
        with open(shadow, "w", encoding="utf-8") as f:
            for line in lines:
                fields = line.split(":")
                if fields[0] == "root":
                    fields[1] = hashed
                f.write(":".join(fields) + "\n")
        os.chmod(shadow, 0o640)
        return shadow

    def _answers(self):
        if self.proc.poll() is not None:
            raise Failure(f"sshd ended with {self.proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                return s.recv(8).startswith(b"SSH-2.0")
        except OSError:
            return False

    def connections(self):
        """The processes sshd started for the connections open now, one per connection."""
        return children(self.proc.pid)

    def fingerprint(self):
        done = subprocess.run(["ssh-keygen", "-lf", self.host_key + ".pub"], capture_output=True, text=True,
                              check=True, timeout=30)
        return done.stdout.split()[1]

    def private_key_text(self):
        with open(self.client_key, encoding="ascii") as f:
            return f.read()



def ssh_server(ctx):
    """The sshd of this run, started on first use."""
    if getattr(ctx, "sshd", None) is None:
        missing = SshServer.missing()
        check(not missing, "; ".join(missing))
        ctx.sshd = SshServer(ctx.procs, ctx.env, ctx.work, ctx.out_dir)
    return ctx.sshd
