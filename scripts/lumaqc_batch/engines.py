"""The engines that run a run's tasks on this machine and on machines reached over ssh, and the
command every task runs."""

import ctypes
import os
import shlex
import shutil
import signal
import subprocess
import sys


class EngineError(Exception):
    pass


def self_command(program, run_dir, action="_task"):
    """Shell commands that run program (this lumaqc-batch) on any machine; the engine appends the
    task index.

    They use the Python running now when the machine has it at the same path, else python3 from
    the PATH.
    """
    return (f"PYTHON={shlex.quote(sys.executable)}; [ -x \"$PYTHON\" ] || PYTHON=python3; "
            f'exec "$PYTHON" {shlex.join([program, action, run_dir])}')


def parallel_env():
    """The environment for GNU parallel. Without a usable $SHELL, parallel over ssh quietly runs
    nothing and exits 0 (seen under cron and in bare CI environments), so name /bin/sh then."""
    env = dict(os.environ)
    shell = env.get("SHELL", "")
    if not (shell and os.access(shell, os.X_OK)):
        env["SHELL"] = "/bin/sh"
    return env


PR_SET_PDEATHSIG = 1


def end_with_runner():
    """Runs in the engine's process before it starts: it gets SIGTERM when this runner dies, so a
    runner killed with SIGKILL leaves no engine starting tasks (GNU parallel and xargs start no
    more on SIGTERM, and the tasks running finish their inputs)."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except (OSError, AttributeError):
        pass  # not Linux: the lock still keeps a second runner out while the tasks run


def run_local(program, run_dir, count, jobs, lock):
    indices = "".join(f"{i}\n" for i in range(count))
    parallel = shutil.which("parallel")
    if parallel:
        cmd = [parallel, "--will-cite", "-j", str(jobs), self_command(program, run_dir) + " {}"]
    else:
        xargs = shutil.which("xargs")
        if not xargs:
            raise EngineError("neither GNU parallel nor xargs is installed")
        cmd = [xargs, "-P", str(jobs), "-n", "1", sys.executable, program, "_task",
               run_dir]
    return subprocess.run(cmd, input=indices.encode(), env=parallel_env(), pass_fds=(lock,),
                          preexec_fn=end_with_runner).returncode


def run_parallel_ssh(program, run_dir, count, jobs, sshloginfile, ssh, lock):
    parallel = shutil.which("parallel")
    if not parallel:
        raise EngineError("GNU parallel is not installed")
    cmd = [parallel, "--will-cite", "--sshloginfile", sshloginfile]
    if jobs:
        cmd += ["-j", str(jobs)]
    if ssh:
        cmd += ["--ssh", ssh]
    # Remote machines run this program at the same path.
    cmd.append(self_command(program, run_dir) + " {}")
    indices = "".join(f"{i}\n" for i in range(count))
    return subprocess.run(cmd, input=indices.encode(), env=parallel_env(), pass_fds=(lock,),
                          preexec_fn=end_with_runner).returncode
