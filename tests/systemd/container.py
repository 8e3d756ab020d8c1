# SPDX-License-Identifier: MIT
"""A minimal Debian system booted with systemd-nspawn, for tests that need
a real systemd as PID 1.

The host here has no systemd of its own, so nspawn is told not to look for
one (--register=no --keep-unit) and is started inside cgroups made for it,
one in each hierarchy of the host's hybrid tree; the container gets a pure
cgroup2 tree of its own (SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1). nspawn's own
seccomp filter would refuse bpf(), and with it systemd's device policy, so
bpf is allowed (--system-call-filter=bpf), and CAP_BPF, which nspawn keeps
out of a container's bounding set, is let in for the services that use it. The container has a network of
its own (--private-network): whatever a test sends stays inside it. Its
root is the cached tree under an overlay in memory (--volatile=overlay), so
every boot starts from the same clean system and leaves the cache as it was.

Everything is bounded in time, and stop() (also run when a boot fails)
ends what start() started: the nspawn process, then, should it outlive
that, the container's init, and the cgroups.
"""

import ctypes
import os
import pathlib
import signal
import subprocess
import time

HERE = pathlib.Path(__file__).resolve().parent


def cgroup_roots():
    """Where nspawn's own cgroups go: the cgroup2 and the named systemd
    hierarchy of a hybrid tree, or the root of a pure cgroup2 one."""
    base = pathlib.Path("/sys/fs/cgroup")
    if (base / "cgroup.controllers").exists():
        return [base]
    return [root for root in (base / "unified", base / "systemd") if root.is_dir()]


class CommandFailed(AssertionError):
    pass


def rootfs_cached():
    """The cached root tree exists: no archive is needed."""
    return subprocess.run(["bash", str(HERE / "make-rootfs.sh"), "--check"], capture_output=True,
                          timeout=60).returncode == 0


def make_rootfs(timeout=1500):
    """The cached root tree (made when missing); its directory."""
    result = subprocess.run(["bash", str(HERE / "make-rootfs.sh")], capture_output=True, text=True,
                            timeout=timeout)
    if result.returncode != 0:
        raise CommandFailed(f"make-rootfs.sh: {result.returncode}\n{result.stderr[-4000:]}")
    return pathlib.Path(result.stdout.strip().splitlines()[-1])


def _end_with_parent():
    """In the child before exec: should the test process die without its
    clean-up (a time-out's kill), nspawn gets the SIGTERM that shuts the
    container down."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def _children(pid):
    kids = []
    try:
        for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
            kids += [int(c) for c in (task / "children").read_text().split()]
    except (FileNotFoundError, ProcessLookupError):
        pass
    return kids


def _is_namespace_init(pid):
    """pid is PID 1 of a PID namespace below ours."""
    try:
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("NSpid:"):
                ids = line.split()[1:]
                return len(ids) > 1 and ids[-1] == "1"
    except (FileNotFoundError, ProcessLookupError):
        pass
    return False


class Container:
    def __init__(self, rootfs, workdir, binds=(), boot_timeout=120):
        self.rootfs = pathlib.Path(rootfs)
        self.workdir = pathlib.Path(workdir)
        self.binds = list(binds)
        self.boot_timeout = boot_timeout
        self.name = f"korvane-test-{os.getpid()}"
        self.process = None
        self.leader = None
        self.cgroups = []
        self.console = self.workdir / "console.log"

    # Life.

    def start(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def _start(self):
        for root in cgroup_roots():
            # Groups of test processes that were killed before their clean-up.
            for stale in root.glob("korvane-test-*"):
                if not pathlib.Path(f"/proc/{stale.name.rsplit('-', 1)[-1]}").exists():
                    self._remove_cgroup(stale, timeout=1)
            group = root / self.name
            group.mkdir(exist_ok=True)
            self.cgroups.append(group)
        args = ["systemd-nspawn", "--quiet", "-D", str(self.rootfs), "--volatile=overlay",
                f"--machine={self.name}", "--register=no", "--keep-unit", "--private-network",
                "--system-call-filter=bpf", "--capability=CAP_BPF", "--console=read-only", "--timezone=off", "--resolv-conf=off",
                "--link-journal=no"]
        args += [f"--bind-ro={source}:{target}" for source, target in self.binds]
        args += ["-b"]
        procs = " ".join(f'echo $$ >"{g}/cgroup.procs";' for g in self.cgroups)
        env = {**os.environ, "SYSTEMD_NSPAWN_UNIFIED_HIERARCHY": "1"}
        with open(self.console, "wb") as console:
            # The shell puts itself into the cgroups, then becomes nspawn.
            self.process = subprocess.Popen(["sh", "-c", procs + ' exec "$@"', "nspawn", *args],
                                            stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT,
                                            env=env, start_new_session=True, preexec_fn=_end_with_parent)
        deadline = time.monotonic() + self.boot_timeout
        while self.leader is None:
            self._check_alive()
            if time.monotonic() > deadline:
                raise CommandFailed(f"no container init after {self.boot_timeout} s\n{self.console_text()}")
            self.leader = self._find_leader()
            time.sleep(0.1)
        # Booted: every unit that is to start has started (or failed).
        left = max(5, deadline - time.monotonic())
        while True:
            self._check_alive()
            state = self.run("systemctl", "is-system-running", check=False, timeout=20).stdout.strip()
            if state in ("running", "degraded"):
                break
            if time.monotonic() > deadline + left:
                raise CommandFailed(f"system state {state!r} after boot\n{self.console_text()}")
            time.sleep(0.3)

    def _find_leader(self):
        todo = [self.process.pid]
        while todo:
            pid = todo.pop()
            if pid != self.process.pid and _is_namespace_init(pid):
                return pid
            todo += _children(pid)
        return None

    def _check_alive(self):
        if self.process.poll() is not None:
            raise CommandFailed(f"systemd-nspawn ended ({self.process.returncode})\n{self.console_text()}")

    def console_text(self):
        try:
            return self.console.read_text(errors="replace")[-6000:]
        except FileNotFoundError:
            return ""

    def stop(self, timeout=30):
        """Powers the container off (nspawn turns SIGTERM into a clean
        shutdown) and waits for it; kills what is left after the time-out."""
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        if self.leader is not None:
            # A container whose nspawn is gone: its init takes its whole
            # PID namespace with it.
            try:
                if _is_namespace_init(self.leader):
                    os.kill(self.leader, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for group in self.cgroups:
            self._remove_cgroup(group)
        self.cgroups = []

    @staticmethod
    def _remove_cgroup(group, timeout=10):
        deadline = time.monotonic() + timeout
        while group.exists():
            # Children first: nspawn and the container make groups below.
            for sub in sorted((p for p in group.rglob("*") if p.is_dir()), key=lambda p: -len(p.parts)):
                try:
                    sub.rmdir()
                except OSError:
                    pass
            try:
                group.rmdir()
            except OSError:
                if time.monotonic() > deadline:
                    return
                time.sleep(0.1)

    # Commands inside.

    def run(self, *args, check=True, timeout=60, input=None, cwd=None):
        """A command in every namespace of the container (as a service's
        admin would type it at its shell)."""
        command = ["nsenter", "-t", str(self.leader), "-a", "env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                   "LANG=C", "SYSTEMD_PAGER=", "SYSTEMD_COLORS=0", "DEBIAN_FRONTEND=noninteractive"]
        if cwd:
            command += ["sh", "-c", 'cd "$0" && exec "$@"', cwd]
        command += [str(a) for a in args]
        result = subprocess.run(command, capture_output=True, text=True, timeout=timeout, input=input)
        if check and result.returncode != 0:
            raise CommandFailed(f"{args}: exit {result.returncode}\n{result.stdout}\n{result.stderr}")
        return result

    def sh(self, script, **kwargs):
        return self.run("sh", "-c", script, **kwargs)

    def read(self, path):
        return self.run("cat", path).stdout

    def write(self, path, text):
        self.run("sh", "-c", 'cat >"$1"', "sh", path, input=text)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
