#!/usr/bin/env python3
"""ZFX under the real FBB BBS (Debian's fbb package): a throw-away BBS on
loopback in a network namespace of its own, a scripted telnet client that
logs in as the sysop, runs the whole dialogue, receives the archive by YAPP
and opens it with the password; an archive name that the BBS would rewrite,
a pattern that matches ZFX.CFG, and a caller who is not the sysop; lines that
the BBS's shell and its 80-character cut rewrite, through the BBS and through
zfxhost --host fbb, which must give ZFX the same words; and zfxhost --check
on the setup.
Usage: fbb_bbs_test.py BIN_FOLDER          the build's zfx-fbb as pg/zfx, its oldzip on PATH
       fbb_bbs_test.py --installed PG_DIR  the zfx package's pg entry in PG_DIR, its settings
                                           /etc/zfx/ZFX.CFG (rewritten), state /var/lib/zfx"""
import io
import os
import re
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

from e2e import check, summary

# The BBS set up, logged in to and talked to as the rehearsal on the air
# does, and the download received by the sysop's station's own receiver.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bbs import dialogue, fbb_setup, yapp  # noqa: E402
from bbs.telnet import Telnet  # noqa: E402

INSTALLED = sys.argv[1] == "--installed"
BIN = None if INSTALLED else os.path.abspath(sys.argv[1])
PG = os.path.abspath(sys.argv[2]) if INSTALLED else None
SETTINGS = "/etc/zfx/ZFX.CFG"
STATE = "/var/lib/zfx"
TIMINGS = []
PASSWORD = "Pw7"
FILES = {"note.txt": b"73 de TE1SYS, packet radio\r\n" * 40, "other.txt": b"second document\r\n"}


def bulletin():
    """A text that bzip2 packs smaller than deflate."""
    rng = random.Random(7)
    words = "packet radio BBS sysop 1200 baud AX.25 node mail bulletin forward TNC frequency beacon".split()
    return "".join(rng.choice(words) + (" " if rng.random() < 0.9 else "\r\n") for _ in range(6000)).encode()


FILES["bulletin.txt"] = bulletin()
# The sysop allows bzip2: in the package's /etc/default/zfx, by hand in the
# BBS's environment.
DEFAULTS = "/etc/default/zfx"
METHODS = "deflate,bzip2"


def timed(label, function):
    start = time.time()
    result = function()
    TIMINGS.append((label, time.time() - start))
    return result


def set_up_bbs(top, port):
    fbb_setup.make_folders(top)
    fbb_setup.write_fbb_conf(top, "TE0BBS", 1, "TE1SYS", pg=PG if INSTALLED else None)
    # One telnet port (its address field is the TCP port in hex), no AX.25;
    # telnet users let in from this machine.
    fbb_setup.write_port_sys(top, "%X" % port, 0, 0, "TUY Telnet")
    fbb_setup.write_passwd(top, "127.0.0.1 +")
    # As a sysop saves it from a Windows editor: UTF-8 with its mark, CR LF
    # line ends, a first comment as long as a sysop writes one (the whole
    # line is a comment, however long), and the yapp folder without its
    # final separator.
    settings = ("\ufeff# ZFX.CFG: archive_dir (the BBS's yapp folder), archive_password, three sysop "
                "callsigns\r\n%s/dos/yapp\r\n%s\r\nTE1SYS\r\n" % (top, PASSWORD)).encode()
    if INSTALLED:
        # The package as a sysop sets it up: one edit of its settings, which
        # keep their owner and mode.
        before = os.stat(SETTINGS)
        with open(SETTINGS, "wb") as f:
            f.write(settings)
        after = os.stat(SETTINGS)
        check("installed files", (before.st_mode & 0o777) == 0o600 and after.st_mode == before.st_mode,
              "mode of %s: %o" % (SETTINGS, after.st_mode))
        check("installed files", os.access(os.path.join(PG, "zfx"), os.X_OK), "no pg entry in " + PG)
        conffiles = subprocess.run(["dpkg-query", "-W", "-f=${Conffiles}", "zfx"], capture_output=True,
                                   text=True).stdout
        defaults = open(DEFAULTS).read()
        # The settings are the sysop's, written by the package's first
        # install, not files of the package that an upgrade would replace
        # or ask about.
        check("installed files", SETTINGS not in conffiles and DEFAULTS not in conffiles,
              "configuration files of the package, which an upgrade may ask about: %r" % conffiles)
        check("installed files", "OLDZIP_METHODS" in defaults and
              not [l for l in defaults.splitlines() if l.strip() and not l.startswith("#")],
              "%s sets something: %r" % (DEFAULTS, defaults))
        with open(DEFAULTS, "a") as f:
            f.write('OLDZIP_METHODS="%s"\n' % METHODS)
        for name, target in (("ZFX.CFG", SETTINGS), ("OLDZIP", "/usr/bin/oldzip")):
            link = os.path.join(STATE, name)
            check("installed files", os.path.islink(link) and os.path.realpath(link) == target,
                  "%s does not lead to %s" % (link, target))
    else:
        # ZFX as a sysop installs it by hand: the FBB build as pg/zfx, ZFX.CFG
        # beside it naming the yapp folder, which the BBS's YD serves.
        fbb_setup.install_zfx(top, os.path.join(BIN, "zfx-fbb"), settings)
    fbb_setup.write_files(top, FILES)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def state_dir(top):
    """ZFX's working folder: where it keeps ZFX.LOG and ZFX.TMP."""
    return STATE if INSTALLED else os.path.join(top, "pg")


def log_path(top):
    return os.path.join(state_dir(top), "ZFX.LOG")


def log_size(top):
    return os.path.getsize(log_path(top)) if os.path.exists(log_path(top)) else 0


LOG_START = [0]  # what the transfer log held before the dialogue


def refuse_rewritten_name(client, top):
    """The BBS expands $W in a printed line to a line end: an archive named
    A$WB would have it fetch A and run B.ZIP. ZFX refuses the name, and the
    BBS is left nothing to carry out."""
    group = "archive name the BBS would rewrite"
    _, out = dialogue.command(client, "PG ZFX 'A$WB' '%s/files/*.txt'" % top)
    check(group, b"Nome del file zippato non valido: A" in out, out)
    check(group, b"yd " not in out and b"YAPP" not in out and b"Error" not in out, out)
    check(group, not os.listdir(os.path.join(top, "dos", "yapp")), "an archive was made")
    check(group, not os.path.exists(os.path.join(state_dir(top), "ZFX.TMP")), "ZFX.TMP was written")
    check(group, log_size(top) == LOG_START[0], "ZFX.LOG was written")


def refuse_pattern_with_settings(client, top):
    """A quoted *.* reaches ZFX as typed and, in the pg folder, matches
    ZFX.CFG with the password: refused, and nothing is made."""
    group = "pattern that matches ZFX.CFG"
    _, out = dialogue.command(client, "PG ZFX X '*.*'")
    check(group, b"Non puoi spostare il file ZFX.CFG!\r" in out, out)
    check(group, not os.listdir(os.path.join(top, "dos", "yapp")), "an archive was made")
    check(group, not os.path.exists(os.path.join(state_dir(top), "ZFX.TMP")), "ZFX.TMP was written")


def zfxhost_command(top):
    """zfxhost and the ZFX it starts, as the BBS starts it."""
    if INSTALLED:
        return ["/usr/bin/zfxhost", "--zfx", "/usr/lib/zfx/zfx-fbb", "--workdir", STATE]
    return [os.path.join(BIN, "zfxhost"), "--zfx", os.path.join(top, "pg", "zfx"), "--workdir",
            os.path.join(top, "pg")]


# Lines whose words the BBS rewrites before ZFX sees them: its cut at 80
# characters, its shell's quote and backslash removal and $ expansion. The
# target names nothing, so ZFX tells it back as it got it.
REWRITTEN_LINES = [
    "PG ZFX PROVA /nonexistent/" + "a" * 60 + "/CUT.TXT",
    "PG ZFX PROVA /nonexistent/" + "b" * 56 + "/CU",
    "PG ZFX PROVA /nonexistent/bad$name'q u'\\x\"y\"",
]


def told_target(out):
    """The target as ZFX told it back: "Il file TARGET non esiste!"."""
    start = out.find(b"Il file ")
    end = out.find(b" non esiste!", start)
    return out[start + 8:end] if start >= 0 and end > start else None


def rehearsal_matches_bbs(client, top):
    group = "zfxhost --host fbb gives ZFX the words the BBS gives"
    for line in REWRITTEN_LINES:
        client.line(line)
        through_bbs = told_target(client.until(dialogue.PROMPT))
        r = subprocess.run(zfxhost_command(top) + ["--host", "fbb", "--call", "TE1SYS"],
                           input=(line + "\n").encode(), capture_output=True, timeout=30,
                           env=dict(os.environ, PATH="/usr/bin:/bin"))
        rehearsed = told_target(r.stdout)
        check(group, through_bbs is not None and through_bbs == rehearsed,
              "%r: the BBS gave %r, zfxhost %r" % (line, through_bbs, rehearsed))
        if len(line) - len("PG ZFX ") > 80:
            check(group, b"the BBS cuts the line at 80 characters" in r.stdout, r.stdout)


def setup_check(top):
    """zfxhost --check on the setup under the running BBS: no error, the
    archive folder the one YD serves, the archiver found where ZFX finds it,
    and the BBS, which runs as root here, warned of."""
    group = "zfxhost --check"
    r = subprocess.run(zfxhost_command(top) + ["--check", "--host", "fbb"], capture_output=True, text=True,
                       timeout=30, env=dict(os.environ, FBBCONF=os.path.join(top, "fbb.conf"),
                                            PATH="/usr/bin:/bin" if INSTALLED else BIN + ":/usr/bin:/bin"))
    check(group, r.returncode == 0 and "ok: archive folder: it is the folder YD serves" in r.stdout, r.stdout)
    check(group, "ok: OLDZIP: " in r.stdout and "runs: oldzip " in r.stdout, r.stdout)
    check(group, "ok: sysop callsign 1: TE1SYS" in r.stdout, r.stdout)
    # Named by PID, user and the fbb.conf that names this setup's folders.
    check(group, re.search(r"^warning: the BBS: xfbbd \(PID \d+, user root, %s\) runs as root"
                           % re.escape(os.path.join(top, "fbb.conf")), r.stdout, re.M), r.stdout)
    check(group, PASSWORD not in r.stdout.replace("ZFX.CFG", ""), "the password is shown")


def download(client, group):
    """ENTER at ZFX's question: the BBS offers PROVA.ZIP, the sysop's
    receiver takes it, and it opens with the password, bzip2 where the
    sysop allowed it; then the BBS's own prompt."""
    _, out = timed("fetch command round trip", lambda: dialogue.enter(client))
    check(group, b"Ready to send PROVA.ZIP with YAPP protocol." in out, out)
    name, data = timed("YAPP download", lambda: yapp.receive(client, False, {}, seconds=30))
    check(group, name == "PROVA.ZIP", name)
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            got = {n: z.read(n, pwd=PASSWORD.encode()) for n in z.namelist()}
            method = z.getinfo("bulletin.txt").compress_type if "bulletin.txt" in got else None
        check(group, got == FILES, "archive content %r" % sorted(got))
        check(group, method == zipfile.ZIP_BZIP2, "bulletin.txt not bzip2 (%r): %s did not reach oldzip"
              % (method, DEFAULTS if INSTALLED else "OLDZIP_METHODS"))
    except (zipfile.BadZipFile, RuntimeError) as e:
        check(group, False, "archive: %r" % e)
    client.until(dialogue.PROMPT)  # the BBS's own prompt after the download


def create_fetch_kill(client, top):
    """The whole dialogue: the create, an answer that is not ENTER, the
    download, a second create refused while the first archive stands, the
    kill, and the transfer log's line."""
    group = "sysop dialogue"
    _, out = timed("create round trip", lambda: dialogue.create(client, "PROVA", "'%s/files/*.txt'" % top))
    check(group, b"Premi ENTER per prelevare il file: 'PROVA.ZIP' o F per terminare.\r" in out, out)
    archive_mode = os.stat(os.path.join(top, "dos", "yapp", "PROVA.ZIP")).st_mode & 0o777
    check(group, archive_mode == 0o600, "the archive's mode is %03o" % archive_mode)
    client.line("altro")
    out = timed("re-prompt round trip", lambda: client.until(b"terminare.\a\r"))
    check(group, b"Premi ENTER per prelevare il file o F per terminare." in out, out)
    download(client, group)
    # A second create before ZFX K would leave PROVA.ZIP fetchable by
    # anyone and out of reach of every ZFX K: refused.
    _, out = dialogue.command(client, "PG ZFX ALTRO '%s/files/*.txt'" % top)
    check(group, b"Errore, c'e' ancora il file %s/dos/yapp/PROVA.ZIP: cancellalo prima con il comando "
          b"ZFX K!\r" % top.encode() in out, out)
    check(group, sorted(os.listdir(os.path.join(top, "dos", "yapp"))) == ["PROVA.ZIP"],
          "the yapp folder holds %s" % os.listdir(os.path.join(top, "dos", "yapp")))
    _, out = timed("kill round trip", lambda: dialogue.kill(client))
    check(group, b"File %s/dos/yapp/PROVA.ZIP cancellato.\r" % top.encode() in out, out)
    check(group, not os.path.exists(os.path.join(top, "dos", "yapp", "PROVA.ZIP")),
          "archive still there")
    log = open(log_path(top), "rb").read()[LOG_START[0]:]
    check(group, log.startswith(b" TE1SYS-0: ZFX v1.3 \xfe creato: PROVA.ZIP - prelev.: "), log)


def run_dialogues(top, port):
    LOG_START[0] = log_size(top)
    client = Telnet(port)
    try:
        timed("login", lambda: client.login("TE1SYS"))
        refuse_rewritten_name(client, top)
        refuse_pattern_with_settings(client, top)
        rehearsal_matches_bbs(client, top)
        create_fetch_kill(client, top)
    finally:
        client.close()

    group = "caller who is not the sysop"
    client = Telnet(port)
    try:
        client.login("I0ABC")
        client.line("PG ZFX X '%s/files/*.txt'" % top)
        out = client.until(dialogue.PROMPT)
        check(group, b"Comando sconosciuto!\r" in out, out)
        check(group, not os.listdir(os.path.join(top, "dos", "yapp")), "an archive was made")
    finally:
        client.close()


def bbs_environment(top):
    """Installed: nothing of the build on the BBS's PATH; ZFX finds the
    package's oldzip through its working folder."""
    env = fbb_setup.environment(top, ("" if INSTALLED else BIN + ":") + "/usr/sbin:/usr/bin:/bin")
    env.pop("OLDZIP_METHODS", None)
    if not INSTALLED:
        env["OLDZIP_METHODS"] = METHODS
    return env


def start_bbs(top, port, env):
    """The BBS, once its telnet port answers."""
    start = time.time()
    daemon = subprocess.Popen(["xfbbd", "-n"], cwd=os.path.join(top, "data"), env=env,
                              stdin=subprocess.DEVNULL, stdout=open(os.path.join(top, "run.log"), "w"),
                              stderr=subprocess.STDOUT, start_new_session=True)
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            if time.time() - start > 20 or daemon.poll() is not None:
                daemon_stop(daemon)
                raise RuntimeError("the BBS did not come up: " +
                                   open(os.path.join(top, "run.log")).read()[-500:])
            time.sleep(0.1)
    TIMINGS.append(("BBS start", time.time() - start))
    return daemon


def daemon_stop(daemon):
    if daemon.poll() is None:
        daemon.send_signal(signal.SIGTERM)
        try:
            daemon.wait(timeout=5)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait(timeout=5)


def only_this_port(port):
    listening = subprocess.run(["ss", "-Htln"], capture_output=True, text=True).stdout.split("\n")
    check("private network", [l for l in listening if l.strip()] and
          all(":%d " % port in l for l in listening if l.strip()),
          "listening sockets: %r" % listening)


def inner():
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    links = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True).stdout
    check("private network", links.count("\n") == 1 and ": lo:" in links,
          "the namespace has more than loopback: " + links)
    top = tempfile.mkdtemp(prefix="zfxbbs", dir="/tmp")  # the BBS cuts paths at 80
    port = free_port()
    daemon = None
    env = bbs_environment(top)
    try:
        set_up_bbs(top, port)
        fbb_setup.first_start(top, env)
        daemon = start_bbs(top, port, env)
        only_this_port(port)
        setup_check(top)
        run_dialogues(top, port)
    except (OSError, EOFError, TimeoutError, ValueError, RuntimeError,
            subprocess.TimeoutExpired) as e:
        check("run", False, repr(e))
    finally:
        if daemon:
            daemon_stop(daemon)
        shutil.rmtree(top, ignore_errors=True)
    for label, seconds in TIMINGS:
        print("timing: %-26s %.3f s" % (label, seconds))
    return summary()


def main():
    if os.environ.get("ZFX_IN_NETNS") == "1":
        return inner()
    if not shutil.which("xfbbd", path="/usr/sbin:/usr/bin"):
        print("FAIL: the fbb package is not installed (scripts/test installs it)")
        return 1
    # The BBS listens on every address of its network: give it one that has
    # only loopback.
    env = dict(os.environ, ZFX_IN_NETNS="1")
    return subprocess.run(["unshare", "--net", sys.executable] + sys.argv, env=env,
                          timeout=300).returncode


if __name__ == "__main__":
    sys.exit(main())
