"""A one-node Slurm cluster on this machine, for the batch tests and the batch benchmark.

munged, slurmctld and slurmd run with their own key, configuration, state, ports and pid files in a
folder; stop() ends the daemons it started by their pid files. Needs root, slurm-wlm and munge.
"""

import os
import shutil
import signal
import socket
import subprocess
import time

DAEMONS = ("munged", "slurmctld", "slurmd", "sbatch", "sinfo", "parallel", "xargs")


def missing_prerequisites():
    problems = []
    if os.geteuid() != 0:
        problems.append("it must run as root to start munged, slurmctld and slurmd")
    for program in DAEMONS:
        if not shutil.which(program, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin"):
            problems.append(f"{program} is not installed")
    return problems


def free_ports(count):
    """Ports nobody listens on now, all different (each held open until all are chosen)."""
    sockets = [socket.socket() for _ in range(count)]
    try:
        for s in sockets:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def daemon(name):
    return shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Cluster:
    """A one-node Slurm cluster whose every file lives under root."""

    def __init__(self, root):
        self.root = root
        self.conf = os.path.join(root, "slurm.conf")
        self.munge_socket = os.path.join(root, "munge", "socket")
        self.pid_files = [os.path.join(root, name) for name in
                          ("slurmd.pid", "slurmctld.pid", "munge/munged.pid")]

    def start(self):
        munge = os.path.join(self.root, "munge")
        os.mkdir(munge, 0o755)  # munged wants a socket folder others may enter, nothing wider
        key = os.path.join(munge, "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        self.run([daemon("munged"), f"--socket={self.munge_socket}", f"--key-file={key}",
                  f"--pid-file={munge}/munged.pid", f"--log-file={munge}/munged.log",
                  f"--seed-file={munge}/munged.seed"])

        # The node as slurmd sees it: its name, real CPU count and memory.
        node = subprocess.run([daemon("slurmd"), "-C"], capture_output=True, text=True,
                              check=True).stdout.splitlines()[0]
        self.node = node.split()[0].split("=", 1)[1]
        for name in ("state", "spool", "log"):
            os.mkdir(os.path.join(self.root, name))
        r = self.root
        ctld_port, slurmd_port = free_ports(2)
        with open(self.conf, "w") as f:
            f.write(f"""ClusterName=lumaqctest
SlurmctldHost={self.node}(127.0.0.1)
SlurmctldPort={ctld_port}
SlurmdPort={slurmd_port}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={self.munge_socket}
StateSaveLocation={r}/state
SlurmdSpoolDir={r}/spool
SlurmctldPidFile={r}/slurmctld.pid
SlurmdPidFile={r}/slurmd.pid
SlurmctldLogFile={r}/log/slurmctld.log
SlurmdLogFile={r}/log/slurmd.log
ProctrackType=proctrack/pgid
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
MpiDefault=none
ReturnToService=2
InactiveLimit=0
SchedulerParameters=sched_interval=1,batch_sched_delay=0
{node} NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=batchtest Nodes={self.node} Default=YES MaxTime=INFINITE State=UP
""")
        os.environ["SLURM_CONF"] = self.conf
        self.run([daemon("slurmctld"), "-f", self.conf])
        self.run([daemon("slurmd"), "-f", self.conf])
        deadline = time.monotonic() + 60
        while True:
            state = subprocess.run(["sinfo", "-h", "-n", self.node, "-o", "%T"],
                                   capture_output=True, text=True).stdout.strip()
            if state == "idle":
                return
            if time.monotonic() > deadline:
                raise RuntimeError(f"the Slurm node is {state!r}, not idle, after 60 s; "
                                   f"see {r}/log")
            time.sleep(0.2)

    def run(self, cmd):
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"{' '.join(cmd)} failed: {done.stderr.strip()}")

    def stop(self):
        """Stops every daemon that wrote a pid file, slurmd first, munged last."""
        for pid_file in self.pid_files:
            try:
                with open(pid_file) as f:
                    pid = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                continue
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                continue
            deadline = time.monotonic() + 10
            while running(pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            if running(pid):
                os.kill(pid, signal.SIGKILL)
