#!/usr/bin/env python3
"""The password and the process: what ZFX starts oldzip with (seen by
strace), what another local user reads in /proc during a few hundred creates
under load, what a crash leaves, and a closed standard output. Usage:
password_test.py BIN_FOLDER CMDLINE_POLLER"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

from e2e import check, summary

BIN = os.path.abspath(sys.argv[1])
POLLER = os.path.abspath(sys.argv[2])
ZFX = os.path.join(BIN, "zfx-tsthost")
OLDZIP = os.path.join(BIN, "oldzip")
# A password of this run's own: another run on the machine at the same time
# (oldzip -s by hand among its cases) must not be taken for a leak of this one.
PASSWORD = "Zq9" + os.urandom(6).hex()


def working_folder(top, name, oldzip=OLDZIP):
    """A TstHost working folder: settings with the password, OLDZIP, a file
    to pack and the archive folder."""
    folder = os.path.join(top, name)
    os.makedirs(os.path.join(folder, "ARC"))
    with open(os.path.join(folder, "ZFX.CFG"), "w") as f:
        f.write("ARC/\n%s\nTE1SYS\n" % PASSWORD)
    with open(os.path.join(folder, "NOTE.TXT"), "wb") as f:
        f.write(b"packet radio note\r\n" * 50)
    os.symlink(oldzip, os.path.join(folder, "OLDZIP"))
    return folder


def create(folder, name="PROVA", prefix=(), extra_env=None, **kwargs):
    env = dict(os.environ, PATH="/usr/bin:/bin", **(extra_env or {}))
    return subprocess.run(list(prefix) + [ZFX, "TE1SYS", "0", name, "NOTE.TXT"], cwd=folder, env=env,
                          capture_output=True, **kwargs)


def opens_with_password(archive):
    try:
        with zipfile.ZipFile(archive) as z:
            return z.read("NOTE.TXT", pwd=PASSWORD.encode()) == b"packet radio note\r\n" * 50
    except Exception:  # noqa: BLE001 - any failure is a failed check
        return False


def started_with(top):
    """strace's record of every program started during a create: the
    arguments and the environment of oldzip's start."""
    group = "the archiver's arguments and environment, as strace sees them"
    folder = working_folder(top, "strace")
    log = os.path.join(top, "strace.log")
    # The leak check of a sanitizer build stops the process under ptrace,
    # which strace holds already.
    r = create(folder, prefix=["strace", "-f", "-qq", "-v", "-s", "65535", "-e", "trace=execve", "-o", log],
               extra_env={"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"})
    check(group, r.returncode == 1 and b"Premi ENTER" in r.stdout, r.stdout)
    execs = [line for line in open(log, errors="replace") if "execve(" in line]
    oldzip = [line for line in execs if "OLDZIP" in line]
    check(group, len(oldzip) == 1 and '"--password-fd"' in oldzip[0], "oldzip's start: %r" % oldzip)
    check(group, not [line for line in execs if PASSWORD in line],
          "the password in an argument or the environment: %r" % [l for l in execs if PASSWORD in l])
    check(group, opens_with_password(os.path.join(folder, "ARC", "PROVA.ZIP")), "the archive")


def poller_under_load(top):
    """Another user polls /proc during many creates, with every core busy:
    the password must never be read."""
    group = "the password in /proc during creates under load"
    creates = 300
    folder = working_folder(top, "poll")
    burners = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 2)]
    poller = subprocess.Popen([POLLER, "NOTE.TXT", PASSWORD], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    try:
        time.sleep(0.1)
        started = time.time()
        failed = 0
        for _ in range(creates):
            failed += create(folder, "P").returncode != 1
        elapsed = time.time() - started
    finally:
        for b in burners:
            b.kill()
            b.wait()
    poller.stdin.close()
    words = poller.stdout.read().split()
    poller.wait()
    seen, leaked = int(words[1]), int(words[3])
    print("password in /proc: read %d times in %d creates under load (%.1f per 1,000); the command "
          "lines of oldzip read %d times; %.1f creates a second"
          % (leaked, creates, 1000.0 * leaked / creates, seen, creates / elapsed))
    check(group, failed == 0, "%d creates failed" % failed)
    check(group, seen > 0, "the poller never saw oldzip")
    check(group, leaked == 0, "the password was read %d times" % leaked)


def wait_status(process):
    _, status = os.waitpid(process.pid, 0)
    process.returncode = status
    return status


def raise_core_limit():
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


def crash_leaves_no_dump(top):
    """oldzip waiting for its password, and ZFX waiting for the archiver,
    both started with core dumps allowed, end by SIGQUIT, whose default is
    a core dump: none is written."""
    group = "a crash leaves no core dump"
    folder = working_folder(top, "crash", oldzip="/bin/sleep")
    read_end, write_end = os.pipe()
    oldzip = subprocess.Popen([OLDZIP, "ARC/X", "NOTE.TXT", "--password-fd", str(read_end)], cwd=folder,
                              pass_fds=[read_end], preexec_fn=raise_core_limit, stdout=subprocess.DEVNULL)
    os.close(read_end)
    os.write(write_end, PASSWORD.encode())  # the password is in its memory; the end stays open
    time.sleep(0.3)
    limits = open("/proc/%d/limits" % oldzip.pid).read()
    core_line = [line.split()[4:6] for line in limits.splitlines() if line.startswith("Max core file size")]
    check(group, core_line == [["0", "0"]], "oldzip's core limit: %r" % core_line)
    os.kill(oldzip.pid, signal.SIGQUIT)
    status = wait_status(oldzip)
    os.close(write_end)
    check(group, os.WIFSIGNALED(status) and not os.WCOREDUMP(status), "oldzip's end: status %#x" % status)

    # OLDZIP is sleep here: "sleep ARC/PROVA NOTE.TXT --password-fd N" fails
    # at once, so a script that sleeps stands in.
    os.remove(os.path.join(folder, "OLDZIP"))
    with open(os.path.join(folder, "OLDZIP"), "w") as f:
        f.write("#!/bin/sh\nexec sleep 5\n")
    os.chmod(os.path.join(folder, "OLDZIP"), 0o755)
    env = dict(os.environ, PATH="/usr/bin:/bin")
    zfx = subprocess.Popen([ZFX, "TE1SYS", "0", "PROVA", "NOTE.TXT"], cwd=folder, env=env,
                           preexec_fn=raise_core_limit, stdout=subprocess.DEVNULL)
    time.sleep(0.5)
    os.kill(zfx.pid, signal.SIGQUIT)
    status = wait_status(zfx)
    check(group, os.WIFSIGNALED(status) and not os.WCOREDUMP(status), "ZFX's end: status %#x" % status)
    dumps = [n for n in os.listdir(folder) if n.startswith("core")]
    check(group, not dumps, "core dumps: %s" % dumps)


def closed_standard_output(top):
    """Started with standard output closed, neither program writes its lines
    into the archive, and ZFX hands the archiver an open one."""
    group = "a closed standard output"

    def close_stdout():
        os.close(1)

    folder = working_folder(top, "closed")
    r = subprocess.run([OLDZIP, "ARC/BYHAND", "NOTE.TXT", "-s" + PASSWORD], cwd=folder, preexec_fn=close_stdout)
    check(group, r.returncode == 0, "oldzip: status %d" % r.returncode)
    archive = os.path.join(folder, "ARC", "BYHAND.ZIP")
    check(group, opens_with_password(archive), "oldzip's archive does not open")
    check(group, b"adding:" not in open(archive, "rb").read(), "oldzip's lines in the archive")

    r = create(folder, preexec_fn=close_stdout)
    check(group, r.returncode == 1, "ZFX: status %d" % r.returncode)
    check(group, opens_with_password(os.path.join(folder, "ARC", "PROVA.ZIP")), "ZFX's archive does not open")

    # What the archiver gets as its standard output.
    os.remove(os.path.join(folder, "OLDZIP"))
    with open(os.path.join(folder, "OLDZIP"), "w") as f:
        f.write("#!/bin/sh\nif [ -e /proc/$$/fd/1 ]; then r=open; else r=closed; fi\necho $r >FD1.TXT\n"
                ": >\"$1.ZIP\"\n")
    os.chmod(os.path.join(folder, "OLDZIP"), 0o755)
    create(folder, preexec_fn=close_stdout)
    check(group, open(os.path.join(folder, "FD1.TXT")).read() == "open\n", "the archiver's standard output")


def password_by_hand(top):
    """oldzip used by hand with --password-fd: the password read to its
    end, one line end dropped; a descriptor that is not open is one line."""
    group = "oldzip --password-fd by hand"
    folder = working_folder(top, "byhand")
    r = subprocess.run([OLDZIP, "ARC/PROVA", "NOTE.TXT", "--password-fd", "0"], cwd=folder,
                       input=(PASSWORD + "\n").encode(), capture_output=True)
    check(group, r.returncode == 0, r.stdout)
    check(group, opens_with_password(os.path.join(folder, "ARC", "PROVA.ZIP")), "the archive")
    r = subprocess.run([OLDZIP, "ARC/OTHER", "NOTE.TXT", "--password-fd", "9"], cwd=folder, capture_output=True)
    check(group, r.returncode == 1 and r.stdout.startswith(b"oldzip: password from 9: ") and
          r.stdout.endswith(b"\r\n") and r.stdout.count(b"\n") == 1, r.stdout)


def main():
    if not shutil.which("strace"):
        print("FAIL: strace is missing")
        return 1
    with tempfile.TemporaryDirectory() as top:
        started_with(top)
        password_by_hand(top)
        closed_standard_output(top)
        crash_leaves_no_dump(top)
        poller_under_load(top)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
