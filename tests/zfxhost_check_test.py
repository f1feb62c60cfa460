#!/usr/bin/env python3
"""zfxhost --check over broken setups, one fixture each, and a clean one
(the table in setup_check_cases.py), with the Linux programs; where the check
says what ZFX will do, the real ZFX is asked too.
Usage: zfxhost_check_test.py BIN_FOLDER (holding zfxhost, zfx-tsthost, oldzip)"""
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time

from e2e import check, summary
import setup_check_cases as cases

BIN = os.path.abspath(sys.argv[1])


def drop_to_nobody():
    os.setgid(65534)
    os.setuid(65534)


def run_check(setup, host="fbb", extra_env=None, caller=None):
    empty = empty_path(setup)
    env = dict(os.environ, PATH=":".join(setup.path_dirs + [empty]), FBBCONF=setup.fbb_conf)
    env.update(extra_env or {})
    as_nobody = setup.run_as_nobody and os.geteuid() == 0
    r = subprocess.run([os.path.join(BIN, "zfxhost"), "--check", "--host", host, "--workdir", setup.workdir]
                       + (["--call", caller] if caller else []),
                       capture_output=True, encoding="latin-1", env=env, timeout=30,
                       preexec_fn=drop_to_nobody if as_nobody else None)
    return r.returncode, r.stdout + r.stderr


def empty_path(setup):
    """A PATH that holds no OLDZIP."""
    empty = os.path.join(setup.top, "empty-path")
    os.makedirs(empty, exist_ok=True)
    return empty


def snapshot(folder):
    """Every entry under the folder with its kind, size, time and content."""
    state = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            data = open(path, "rb").read() if os.path.isfile(path) and os.access(path, os.R_OK) else None
            state[path] = (st.st_mode, st.st_size, st.st_mtime_ns, data)
    return state


def each_case():
    """Each case of the table that this user can try, its setup made in a
    folder of its own and changed as the case says: (name, expected, top,
    setup); the folder goes when the next case comes."""
    for name, change, expected in cases.CASES:
        if name in cases.ROOT_ONLY and os.geteuid() != 0:
            continue
        with tempfile.TemporaryDirectory() as top:
            setup = cases.Setup(top, os.path.join(BIN, "oldzip"))
            change(setup)
            yield name, expected, top, setup


def table():
    for name, expected, top, setup in each_case():
        group = "--check: " + name
        empty_path(setup)
        before = snapshot(top)
        status, output = run_check(setup)
        for failure in cases.check_case(name, expected, status, output):
            check(group, False, failure + "\n" + output)
        check(group, snapshot(top) == before, "the check changed the setup")


def agreement_table():
    """Every case through the check, given the caller, and through a real
    create by that caller: no error exactly when the create made an archive
    the host can fetch by the name ZFX gives it."""
    for name, _, top, setup in each_case():
        group = "--check agrees with a create: " + name
        status, output = run_check(setup, caller=cases.CALLER)
        as_nobody = setup.run_as_nobody and os.geteuid() == 0
        # ZFX looks for OLDZIP beside itself last: a folder without one.
        programs = os.path.join(top, "programs")
        os.makedirs(programs)
        shutil.copy(os.path.join(BIN, "zfx-fbb"), programs)
        os.chmod(programs, 0o755)
        r = subprocess.run([os.path.join(programs, "zfx-fbb")] + cases.CREATE_ARGS, cwd=setup.workdir,
                           capture_output=True, encoding="latin-1", timeout=60,
                           env=dict(os.environ, PATH=":".join(setup.path_dirs + [empty_path(setup)])),
                           preexec_fn=drop_to_nobody if as_nobody else None)
        fetched = cases.fetchable(setup, r.returncode, r.stdout)
        for failure in cases.agreement(name, status, fetched):
            check(group, False, failure + "\n" + output + "ZFX: " + r.stdout)
        check(group, True, "")


def caller_told():
    """A caller that ZFX would not authorise is an error naming what ZFX
    compares."""
    group = "--check --call: what ZFX compares"
    with tempfile.TemporaryDirectory() as top:
        setup = cases.Setup(top, os.path.join(BIN, "oldzip"))
        for caller, want_status, words in [
                ("TE1SYS-7", 0, "ok: caller TE1SYS-7: ZFX compares TE1SYS, a sysop callsign"),
                ("te1sys", 0, "ok: caller te1sys: ZFX compares TE1SYS"),
                ("TE1SYX", 1, "error: caller TE1SYX: ZFX compares TE1SYX with the sysop callsigns (TE1SYS): no "
                              "match, and ZFX answers \"Comando sconosciuto!\""),
                ("ABCDEFGHIJ", 1, "ZFX compares ABCDEFGHIJ, longer than 9 characters, with"),
                ("-TE1SYS", 1, "ZFX compares no callsign")]:
            status, output = run_check(setup, caller=caller)
            check(group, status == want_status and words in output, caller + ": " + output)


def zfx_agrees():
    """Where the check foretells ZFX's answer, the real ZFX gives it."""
    group = "--check foretells ZFX: a full command line"
    with tempfile.TemporaryDirectory() as top:
        setup = cases.Setup(top, os.path.join(BIN, "oldzip"))
        cases.long_folder_and_password(setup)
        open(os.path.join(setup.workdir, "A.TXT"), "w").write("a\n")
        r = subprocess.run([os.path.join(BIN, "zfx-tsthost"), "TE1SYS", "0", "PROVANOM", "A.TXT"],
                           cwd=setup.workdir, capture_output=True, timeout=30)
        check(group, b"Errore, nome del file troppo lungo!" in r.stdout, r.stdout)

    group = "--check foretells ZFX: a missing archive folder"
    with tempfile.TemporaryDirectory() as top:
        setup = cases.Setup(top, os.path.join(BIN, "oldzip"))
        setup.write(cases.lines_of("gone/", cases.PASSWORD, "TE1SYS"))
        open(os.path.join(setup.workdir, "A.TXT"), "w").write("a\n")
        status, output = run_check(setup)
        r = subprocess.run([os.path.join(BIN, "zfx-tsthost"), "TE1SYS", "0", "PROVA", "A.TXT"],
                           cwd=setup.workdir, capture_output=True, encoding="latin-1", timeout=30)
        told = "Errore, la directory gone/ indicata in ZFX.CFG non esiste!"
        check(group, told in r.stdout and told in output, r.stdout + output)

    group = "--check foretells ZFX: a password of several words"
    with tempfile.TemporaryDirectory() as top:
        setup = cases.Setup(top, os.path.join(BIN, "oldzip"))
        setup.write(cases.lines_of("yapp/", "my secret pass 42", "TE1SYS"))
        open(os.path.join(setup.workdir, "A.TXT"), "w").write("a\n")
        r = subprocess.run([os.path.join(BIN, "zfx-tsthost"), "TE1SYS", "0", "PROVA", "A.TXT"],
                           cwd=setup.workdir, capture_output=True, timeout=30,
                           env=dict(os.environ, PATH="/usr/bin:/bin"))
        archive = os.path.join(setup.yapp, "PROVA.ZIP")
        opens = subprocess.run(["unzip", "-tq", "-P", "my", archive], capture_output=True).returncode == 0
        check(group, r.returncode == 1 and opens, "the archive opens with the first word only: %r" % r.stdout)


def planted_log_link():
    """A link another user planted as the transfer log: the check names it,
    and ZFX refuses to write through it, whatever it points to."""
    if os.geteuid() != 0:
        return
    group = "--check foretells ZFX: a link planted as the transfer log"
    with tempfile.TemporaryDirectory() as top:
        setup = cases.Setup(top, os.path.join(BIN, "oldzip"))
        cases.planted_link("ZFX.LOG")(setup)
        victim = os.path.join(top, "victim")
        status, output = run_check(setup)
        open(os.path.join(setup.workdir, "A.TXT"), "w").write("a\n")
        r = subprocess.run([os.path.join(BIN, "zfx-fbb"), "TE1SYS-0", "0", "3584", "1", "PROVA", "A.TXT"],
                           cwd=setup.workdir, capture_output=True, encoding="latin-1", timeout=30,
                           env=dict(os.environ, PATH="/usr/bin:/bin"))
        check(group, status == 1 and "does not write the log through it" in output, output)
        check(group, "Errore in scrittura del file ZFX.LOG!" in r.stdout and
              open(victim, "rb").read() == b"PROVA.ZIP" and
              not os.path.exists(os.path.join(setup.yapp, "PROVA.ZIP")), r.stdout)


def beside_zfx():
    """ZFX looks for OLDZIP in its own folder last: so does the check, given
    --zfx, and never beside zfxhost itself."""
    group = "--check: OLDZIP beside ZFX"
    with tempfile.TemporaryDirectory() as top:
        setup = cases.Setup(top, os.path.join(BIN, "oldzip"))
        cases.no_oldzip(setup)
        programs = os.path.join(top, "programs")
        os.makedirs(programs)
        shutil.copy(os.path.join(BIN, "zfx-fbb"), os.path.join(programs, "zfx-fbb"))
        shutil.copy(os.path.join(BIN, "oldzip"), os.path.join(programs, "OLDZIP"))
        r = subprocess.run([os.path.join(BIN, "zfxhost"), "--check", "--host", "fbb", "--workdir", setup.workdir,
                            "--zfx", os.path.join(programs, "zfx-fbb")], capture_output=True, encoding="latin-1",
                           env=dict(os.environ, PATH=empty_path(setup), FBBCONF=setup.fbb_conf), timeout=30)
        check(group, r.returncode == 0 and "ok: OLDZIP: %s/OLDZIP runs" % programs in r.stdout, r.stdout)
        # And ZFX finds it there: it packs.
        open(os.path.join(setup.workdir, "A.TXT"), "w").write("a\n")
        z = subprocess.run([os.path.join(programs, "zfx-fbb"), "TE1SYS-0", "0", "3584", "1", "PROVA", "A.TXT"],
                           cwd=setup.workdir, capture_output=True, env=dict(os.environ, PATH=empty_path(setup)),
                           timeout=30)
        check(group, z.returncode == 1 and os.path.exists(os.path.join(setup.yapp, "PROVA.ZIP")), z.stdout)
        # An older one left in the working folder runs in front of it: told,
        # against the version beside ZFX.
        shutil.copy(os.path.join(BIN, "oldzip"), os.path.join(setup.workdir, "OLDZIP"))
        older = cases.make_older(os.path.join(setup.workdir, "OLDZIP"))
        r = subprocess.run([os.path.join(BIN, "zfxhost"), "--check", "--host", "fbb", "--workdir", setup.workdir,
                            "--zfx", os.path.join(programs, "zfx-fbb")], capture_output=True, encoding="latin-1",
                           env=dict(os.environ, PATH=empty_path(setup), FBBCONF=setup.fbb_conf), timeout=30)
        check(group, r.returncode == 0 and "warning: OLDZIP: ./OLDZIP is oldzip %s, not oldzip " % older in r.stdout
              and "as the one beside ZFX (%s/OLDZIP)" % programs in r.stdout, r.stdout)


def other_hosts():
    group = "--check under TstHost: the download folder compared by hand"
    with tempfile.TemporaryDirectory() as top:
        setup = cases.Setup(top, os.path.join(BIN, "oldzip"))
        status, output = run_check(setup, host="tsthost", extra_env={"FBBCONF": ""})
        check(group, status == 0 and "warning: the BBS: TstHost's settings are not read" in output, output)

    group = "--check without fbb.conf: how to compare"
    with tempfile.TemporaryDirectory() as top:
        setup = cases.Setup(top, os.path.join(BIN, "oldzip"))
        os.remove(setup.fbb_conf)
        status, output = run_check(setup)
        check(group, status == 0 and "warning: the BBS: " in output and "FBBCONF" in output, output)


def bbs_as_root():
    """Processes named xfbbd, run as this user: the one whose fbb.conf names
    this setup's archive folder is named with its PID, user and fbb.conf,
    and warned of as root; one serving other folders is only named."""
    group = "--check: the BBS's user"
    with tempfile.TemporaryDirectory() as top:
        setup = cases.Setup(top, os.path.join(BIN, "oldzip"))
        fake = os.path.join(top, "xfbbd")
        shutil.copy("/bin/sleep", fake)
        other_conf = os.path.join(top, "other.conf")
        os.makedirs(os.path.join(top, "other-yapp"))
        with open(other_conf, "w") as f:
            f.write("yapp = %s\npg = %s\n" % (os.path.join(top, "other-yapp"), top))
        ours = subprocess.Popen([fake, "30"], env=dict(os.environ, FBBCONF=setup.fbb_conf))
        other = subprocess.Popen([fake, "30"], env=dict(os.environ, FBBCONF=other_conf))
        try:
            time.sleep(0.2)
            status, output = run_check(setup)
        finally:
            for p in (ours, other):
                p.kill()
                p.wait()
        me = pwd.getpwuid(os.geteuid()).pw_name
        label = "xfbbd (PID %d, user %s, %s)" % (ours.pid, me, setup.fbb_conf)
        if os.geteuid() == 0:
            check(group, "warning: the BBS: %s runs as root" % label in output, output)
        else:
            check(group, "ok: the BBS: %s runs as %s, not as root" % (label, me) in output, output)
        check(group, "ok: the BBS: xfbbd (PID %d, user %s, %s) is another BBS" % (other.pid, me, other_conf)
              in output, output)
        check(group, "xfbbd (PID %d" % other.pid not in "".join(
            l for l in output.splitlines() if l.startswith("warning")), output)

    # Another container's BBS: in its own mount namespace the same path of
    # fbb.conf names other folders. Its own view counts, not this one's.
    if os.geteuid() != 0:
        return
    group = "--check: another container's BBS"
    with tempfile.TemporaryDirectory() as top:
        setup = cases.Setup(top, os.path.join(BIN, "oldzip"))
        fake = os.path.join(top, "xfbbd")
        shutil.copy("/bin/sleep", fake)
        theirs = os.path.join(top, "theirs")
        os.makedirs(os.path.join(theirs, "yapp"))
        with open(os.path.join(theirs, "fbb.conf"), "w") as f:
            f.write("yapp = %s\n" % os.path.join(top, "theirs", "yapp"))
        # In there, setup.fbb_conf (which here names this setup's yapp) is theirs.
        bbs = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                'mount --bind "$1" "$2" && exec "$3" 30', "sh",
                                os.path.join(theirs, "fbb.conf"), setup.fbb_conf, fake],
                               env=dict(os.environ, FBBCONF=setup.fbb_conf))
        try:
            time.sleep(0.3)
            status, output = run_check(setup)
        finally:
            bbs.kill()
            bbs.wait()
        check(group, re.search(r"^ok: the BBS: xfbbd \(PID \d+, user root, %s\) is another BBS"
                               % re.escape(setup.fbb_conf), output, re.M) and "runs as root" not in output, output)


def check_as():
    """Run by root, the check reads the setup as the working folder's owner,
    or as --as names; either way it says whom."""
    if os.geteuid() != 0:
        return
    group = "--check as the BBS's user"
    with tempfile.TemporaryDirectory() as top:
        setup = cases.Setup(top, os.path.join(BIN, "oldzip"))
        os.chmod(top, 0o755)
        for folder in (setup.workdir, setup.yapp):
            os.chown(folder, cases.OTHER, cases.OTHER_GROUP)
        # The BBS's user cannot read ZFX.CFG: root could.
        status, output = run_check(setup)
        check(group, status == 1 and "ok: checked as: user nobody (uid 65534), the owner of %s" % setup.workdir
              in output and "error: ZFX.CFG: " in output and "this user cannot read it" in output, output)
        os.chown(setup.cfg(), cases.OTHER, -1)
        status, output = run_check(setup)
        check(group, status == 0 and "readable by this user" in output, output)
        # --as root: what root reads, said so.
        r = subprocess.run([os.path.join(BIN, "zfxhost"), "--check", "--host", "fbb", "--workdir", setup.workdir,
                            "--as", "root"], capture_output=True, text=True, timeout=30,
                           env=dict(os.environ, PATH=empty_path(setup), FBBCONF=setup.fbb_conf))
        check(group, "ok: checked as: user root (uid 0), named by --as" in r.stdout, r.stdout)
        r = subprocess.run([os.path.join(BIN, "zfxhost"), "--check", "--workdir", setup.workdir, "--as", "nosuchuser"],
                           capture_output=True, text=True, timeout=30)
        check(group, r.returncode == 1 and "error: checked as: --as nosuchuser: no such user" in r.stdout, r.stdout)
        # Not root: only as oneself.
        r = subprocess.run([os.path.join(BIN, "zfxhost"), "--check", "--workdir", setup.workdir, "--as", "root"],
                           capture_output=True, text=True, timeout=30, preexec_fn=drop_to_nobody)
        check(group, r.returncode == 1 and "only root can check as another user" in r.stdout, r.stdout)


def options():
    group = "--check options"
    r = subprocess.run([os.path.join(BIN, "zfxhost"), "--check", "--workdir", "/nonexistent/folder"],
                       capture_output=True, text=True, timeout=10)
    check(group, r.returncode == 1 and "error: working folder: /nonexistent/folder" in r.stdout, r.stdout)


def main():
    table()
    agreement_table()
    caller_told()
    zfx_agrees()
    planted_log_link()
    beside_zfx()
    other_hosts()
    bbs_as_root()
    check_as()
    options()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
