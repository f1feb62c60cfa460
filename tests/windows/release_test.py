#!/usr/bin/env python3
"""The Windows release: each zip holds the programs, stripped, for Windows 7
and later, with their version resources, and the texts in CR LF; then the
installer under Wine, in a fresh prefix of each kind (win64:
the 64-bit programs go in; win32: the 32-bit ones): a silent install, a whole dialogue through the installed
files as the Windows BBS starts ZFX (PG32\\ZFX.EXE CALL-SSID level flags
record rest, in the BBS's folder, no shell), an upgrade over that
installation with a ZFX.CFG of the sysop's own, the silent uninstall, and an
install into a folder whose path has a blank. Every refusal ends with a
status other than 0 and its reason last in the installer's log: folders
that are no folder (quoted, without a drive, a file, letters the ANSI code
page cannot spell), a second folder, an upgrade and an uninstall while a
program is running or held open.
Usage: release_test.py SETUP_EXE ZIP_X64 ZIP_X86 [win64|win32 ...]"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

FAILURES = []
HERE = os.path.dirname(os.path.abspath(__file__))
FBB = "C:\\FBB"  # the folder chosen at install; Wine's drive C: is drive_c/
BLANK_FBB = "C:\\Radio BBS\\FBB"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZFX"


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)
    return condition


class Prefix:
    """A fresh Wine prefix with one wine server for its whole use."""

    def __init__(self, root, arch):
        self.arch = arch
        self.env = dict(os.environ)
        self.env.update({"WINEPREFIX": os.path.join(root, "wine-" + arch), "WINEARCH": arch,
                         "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"})
        self.env.pop("DISPLAY", None)
        # Command lines with letters beyond ASCII reach Wine as UTF-8.
        self.env["LANG"] = "C.UTF-8"
        subprocess.run(["wineboot", "-i"], env=self.env, capture_output=True, timeout=300)
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        # Wine's own services start here, away from the tests' output pipes,
        # which they would inherit and keep open.
        subprocess.run(["wineboot"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)
        self.drive_c = os.path.join(self.env["WINEPREFIX"], "drive_c")

    def host_path(self, windows_path):
        """Where a C:\\ path of the prefix lies on Linux."""
        assert windows_path.startswith("C:\\")
        return os.path.join(self.drive_c, *windows_path[3:].split("\\"))

    def run(self, args, cwd, timeout=180, output=True):
        """A program run in the prefix; output=False for the installer and
        the uninstaller, which write nothing there: Wine's desktop, started
        when such a program first opens a window, would keep the pipes open."""
        if output:
            return subprocess.run(["wine"] + args, cwd=cwd, capture_output=True, env=self.env,
                                  timeout=timeout, stdin=subprocess.DEVNULL)
        return subprocess.run(["wine"] + args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=self.env, timeout=timeout, stdin=subprocess.DEVNULL)

    def install(self, setup, folder=FBB):
        """The installer started silently as a sysop types it at the command
        prompt: /D= takes the rest of the line, blanks and all, unquoted;
        with no folder, the installer's default. Returns the run and the
        text of the log it wrote beside itself."""
        log = setup[:-len(".exe")] + ".log"
        if os.path.exists(log):
            os.remove(log)
        line = "Z:%s /S" % setup.replace("/", "\\") + (" /D=" + folder if folder else "")
        done = self.run(["cmd", "/c", line], self.drive_c, output=False)
        done.log = read(log).decode("utf-16") if os.path.exists(log) else ""
        return done

    def uninstall_in_place(self, fbb):
        """The silent uninstall as the registration gives it: run in place
        (_?=), so that its status is the uninstall's. Returns the run and the
        text of its log, ZFX-UNINSTALL.LOG in the BBS folder."""
        log = os.path.join(fbb, "ZFX-UNINSTALL.LOG")
        if os.path.exists(log):
            os.remove(log)
        done = self.run([FBB + "\\ZFX-UNINSTALL.EXE", "/S", "_?=" + FBB], fbb, output=False)
        done.log = read(log).decode("utf-16") if os.path.exists(log) else ""
        if done.returncode == 0:
            # It removes its own program once it has ended.
            deadline = time.monotonic() + 60
            while os.path.exists(os.path.join(fbb, "ZFX-UNINSTALL.EXE")) and time.monotonic() < deadline:
                time.sleep(0.2)
        return done

    def uninstall(self, fbb):
        """The silent uninstall started without _?=. The uninstaller runs on
        from a copy of itself and returns at once; the uninstall is over when
        it has deleted itself, its last step."""
        done = self.run([FBB + "\\ZFX-UNINSTALL.EXE", "/S"], fbb, output=False)
        deadline = time.monotonic() + 120
        while os.path.exists(os.path.join(fbb, "ZFX-UNINSTALL.EXE")) and time.monotonic() < deadline:
            time.sleep(0.2)
        time.sleep(1)
        return done

    def registry_has(self, key):
        # The installer is a 32-bit program: in a 64-bit prefix its keys are
        # in the 32-bit view.
        view = ["/reg:32"] if self.arch == "win64" else []
        return self.run(["reg", "query", key] + view, self.drive_c).returncode == 0

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)


class Held:
    """A file of the installation held as Windows holds a running program's
    file (readable by others, not writable, not removable), from `with` to
    its end: by file_holder.exe, or by the program itself running (argv)."""

    def __init__(self, prefix, holder, path=None, argv=None, cwd=None):
        self.process = subprocess.Popen(["wine"] + (argv or [holder, path]), cwd=cwd or prefix.drive_c,
                                        env=prefix.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.first = self.process.stdout.readline() if argv is None else b"held\r\n"
        if argv is not None:
            time.sleep(3)  # running by then, its file mapped

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def zfx_call(prefix, fbb, counter, words):
    """One call of ZFX as the Windows BBS makes it: PG32\\ZFX.EXE CALL-SSID
    level flags record and the rest of the user's line, split at blanks only
    (no argument holds a blank, so the command line Wine builds is that
    line), in the BBS's folder; a reply line ends with its CR."""
    if counter > 0:
        words = (words or [""])[:-1] + [(words or [""])[-1] + "\r"]
    return prefix.run(["PG32\\ZFX.EXE", "TE1SYS-0", str(counter), "0", "1"] + words, fbb)


def build_holder(folder):
    """file_holder.exe, a 32-bit program (it runs in either prefix)."""
    exe = os.path.join(folder, "file_holder.exe")
    subprocess.run(["i686-w64-mingw32-gcc", "-O2", "-municode", "-o", exe,
                    os.path.join(HERE, "file_holder.c")], check=True)
    return exe


def test_installer(setup, zips, arch):
    label = arch + ": "
    with tempfile.TemporaryDirectory() as root:
        # The installer writes its log beside itself.
        local_setup = os.path.join(root, os.path.basename(setup))
        shutil.copy(setup, local_setup)
        holder = build_holder(root)
        prefix = Prefix(root, arch)
        try:
            refused_folders(prefix, local_setup, label)
            run_installer_story(prefix, local_setup, zips["x64" if arch == "win64" else "x86"], holder, label)
        finally:
            prefix.close()


def last_line(log):
    lines = log.strip().splitlines()
    return lines[-1] if lines else ""


# Folders a silent install refuses: how /D= gives it, what the refusal's
# line holds. NSIS itself puts its default folder in the place of such a
# folder, without a word.
REFUSED_FOLDERS = [
    ('"C:\\FBB"', "holds a double quote"),
    ("Q:\\FBB", "no drive Q:\\"),
    ("FBB", "not a whole path with its drive"),
    ("C:\\BBS.TXT", "is a file, not a folder"),
    ("C:\\\u0420\u0430\u0434\u0438\u043e", "the ANSI code page of this Windows cannot spell"),
]


def refused_folders(prefix, setup, label):
    write(prefix.host_path("C:\\BBS.TXT"), b"a file\r\n")
    for folder, reason in REFUSED_FOLDERS:
        done = prefix.install(setup, folder)
        line = last_line(done.log)
        check(done.returncode != 0 and line.startswith("error: ") and reason in line,
              label + "/D=%s refused, status %d, the log's last line: %r" % (folder, done.returncode, line))
        check(not os.path.exists(prefix.host_path(FBB)) and not prefix.registry_has(UNINSTALL_KEY),
              label + "/D=%s: nothing installed, nothing registered" % folder)
    check(read(prefix.host_path("C:\\BBS.TXT")) == b"a file\r\n", label + "the file named as a folder is as it was")
    # A folder the installer cannot write into: PG32 a file there.
    write(prefix.host_path("C:\\PGFILE\\PG32"), b"not a folder\r\n")
    done = prefix.install(setup, "C:\\PGFILE")
    line = last_line(done.log)
    check(done.returncode != 0 and line == "error: the folder C:\\PGFILE\\PG32 cannot be made" and
          sorted(os.listdir(prefix.host_path("C:\\PGFILE"))) == ["PG32"] and not prefix.registry_has(UNINSTALL_KEY),
          label + "PG32 a file: refused, nothing written, status %d, %r" % (done.returncode, line))


def run_installer_story(prefix, setup, release_zip, holder, label):
    fbb = prefix.host_path(FBB)
    with zipfile.ZipFile(release_zip) as z:
        release = {name: z.read(name) for name in z.namelist()}

    # The BBS is there before ZFX: its folder with another PG program.
    write(os.path.join(fbb, "PG32", "BBSINFO.EXE"), b"MZ another PG program")

    # 1. A silent install into a fresh prefix, into the default folder C:\FBB.
    done = prefix.install(setup, None)
    check(done.returncode == 0, label + "silent install: status 0 (%d)" % done.returncode)
    installed = {"PG32/ZFX.EXE": "PG32/ZFX.EXE", "PG32/OLDZIP.EXE": "OLDZIP.EXE",
                 "ZFXHOST.EXE": "ZFXHOST.EXE", "ZFX-README.TXT": "README.txt",
                 "ZFX-LICENSE.TXT": "LICENSE.txt"}
    for name, source in installed.items():
        path = os.path.join(fbb, *name.split("/"))
        check(os.path.exists(path) and read(path) == release[source],
              label + "installed %s is the zip's %s" % (name, source))
    check(not os.path.exists(os.path.join(fbb, "TSTHOST")) and
          not os.path.exists(os.path.join(fbb, "PG32", "TSTHOST")),
          label + "the TstHost build is not installed")
    sample = release["ZFX.CFG.sample"]
    expected_cfg = sample.replace(b"\r\nC:\\FBB\\YAPP\\\r\n", b"\r\n" + FBB.encode() + b"\\YAPP\\\r\n")
    check(b"\r\nC:\\FBB\\YAPP\\\r\n" in sample, label + "the sample names C:\\FBB\\YAPP\\ on a line of its own")
    cfg_path = os.path.join(fbb, "ZFX.CFG")
    check(os.path.exists(cfg_path) and read(cfg_path) == expected_cfg,
          label + "ZFX.CFG written from the sample, the archive folder in the chosen folder")
    check(os.path.exists(os.path.join(fbb, "ZFX-UNINSTALL.EXE")), label + "uninstaller written")
    check(prefix.registry_has(UNINSTALL_KEY), label + "uninstaller registered")
    check(os.path.isdir(os.path.join(fbb, "YAPP")) and os.listdir(os.path.join(fbb, "YAPP")) == [],
          label + "the archive folder that ZFX.CFG names made, empty")
    check(last_line(done.log) == "ZFX %s installed in %s" % (release_version(setup), FBB),
          label + "the log ends with the install (%r)" % last_line(done.log))

    # A second folder while ZFX is installed in the first: refused, nothing made.
    done = prefix.install(setup, "C:\\OTHER")
    check(done.returncode != 0 and "ZFX is installed in C:\\FBB already" in last_line(done.log) and
          not os.path.exists(prefix.host_path("C:\\OTHER")),
          label + "a second folder refused (%d, %r)" % (done.returncode, last_line(done.log)))

    # The sample holds no password and no sysop: ZFX reads it and packs nothing.
    done = zfx_call(prefix, fbb, 0, ["PROVA", "C:\\DOC\\*.TXT"])
    check(done.returncode == 0 and b"ZFX.CFG not found" not in done.stdout and
          not os.path.exists(os.path.join(fbb, "ZFX.TMP")),
          label + "with the sample's settings ZFX refuses (%r)" % done.stdout)

    # 2. The sysop's own settings, as Notepad saves them, and a whole dialogue.
    own_cfg = (b"# ZFX at TE1SYS\r\n" + FBB.encode() + b"\\YAPP\\\r\nq7Vm2xKr9TfW4s\r\nTE1SYS\r\n"
               b"TE2SYS\r\n")
    write(cfg_path, own_cfg)
    docs = {"BOLLETT.TXT": b"bollettino\r\n" * 300, "NODO.TXT": b"nodo I0ABC\r\n" * 40,
            "LEGGIMI.DOC": b"not a .TXT"}
    for name, data in docs.items():
        write(prefix.host_path("C:\\DOC\\" + name), data)
    dialogue(prefix, fbb, "PROVA", docs, label + "first install: ")

    # 3. An upgrade over it while a program runs or is held open: refused
    # after a bounded wait, nothing replaced; then the upgrade: the programs
    # replaced, ZFX.CFG kept byte for byte.
    write(os.path.join(fbb, "PG32", "ZFX.EXE"), b"MZ an older ZFX")
    write(os.path.join(fbb, "PG32", "OLDZIP.EXE"), b"MZ an older OLDZIP")
    older = {name: read(os.path.join(fbb, name)) for name in ("PG32/ZFX.EXE", "PG32/OLDZIP.EXE", "ZFXHOST.EXE")}
    running_zfxhost = [FBB + "\\ZFXHOST.EXE", "--zfx", FBB + "\\PG32\\ZFX.EXE", "--host", "fbb-windows",
                       "--call", "TE1SYS", "--workdir", FBB]
    for what, held, name in (("OLDZIP.EXE held open", dict(path=FBB + "\\PG32\\OLDZIP.EXE"), "PG32\\OLDZIP.EXE"),
                             ("ZFXHOST.EXE running", dict(argv=running_zfxhost, cwd=fbb), "ZFXHOST.EXE")):
        with Held(prefix, holder, **held) as hold:
            check(hold.first.startswith(b"held"), label + what + ": held (%r)" % hold.first)
            done = prefix.install(setup)
        line = last_line(done.log)
        check(done.returncode != 0 and line.startswith("error: %s\\%s cannot be replaced: it is in use" % (FBB, name)),
              label + "upgrade with %s: refused, status %d, %r" % (what, done.returncode, line))
        check(all(read(os.path.join(fbb, n)) == data for n, data in older.items()),
              label + "upgrade with %s: nothing replaced" % what)
    done = prefix.install(setup)
    check(done.returncode == 0, label + "silent upgrade: status 0 (%d)" % done.returncode)
    check(read(os.path.join(fbb, "PG32", "ZFX.EXE")) == release["PG32/ZFX.EXE"],
          label + "upgrade replaced PG32\\ZFX.EXE")
    check(read(cfg_path) == own_cfg, label + "upgrade kept the sysop's ZFX.CFG byte for byte")
    dialogue(prefix, fbb, "NOTE", docs, label + "after the upgrade: ")
    # A create left pending (not fetched, not killed) for the uninstall.
    done = zfx_call(prefix, fbb, 0, ["PENDING", "C:\\DOC\\NODO.TXT"])
    check(done.returncode == 1, label + "a pending archive made (%r)" % done.stdout)

    # 4. The silent uninstall while ZFX.EXE is held open: refused, nothing
    # removed, still registered. Then again: the programs and ZFX's lock go,
    # the sysop's and ZFX's files stay.
    kept = {name: read(os.path.join(fbb, *name.split("/")))
            for name in ("ZFX.CFG", "ZFX.LOG", "ZFX.TMP", "YAPP/PENDING.ZIP", "PG32/BBSINFO.EXE")
            if check(os.path.exists(os.path.join(fbb, *name.split("/"))), label + name + " there")}
    check(os.path.exists(os.path.join(fbb, "ZFX.LCK")), label + "ZFX's lock file there")
    with Held(prefix, holder, FBB + "\\PG32\\ZFX.EXE"):
        done = prefix.uninstall_in_place(fbb)
    line = last_line(done.log)
    check(done.returncode != 0 and line.startswith("error: %s\\PG32\\ZFX.EXE cannot be removed: it is in use" % FBB),
          label + "uninstall with ZFX.EXE held open: refused, status %d, %r" % (done.returncode, line))
    check(all(os.path.exists(os.path.join(fbb, *n.split("/"))) for n in installed) and
          os.path.exists(os.path.join(fbb, "ZFX-UNINSTALL.EXE")) and prefix.registry_has(UNINSTALL_KEY),
          label + "uninstall with ZFX.EXE held open: every program left, still registered")
    done = prefix.uninstall_in_place(fbb)
    check(done.returncode == 0 and last_line(done.log) == "ZFX removed from " + FBB,
          label + "silent uninstall: status 0 (%d, %r)" % (done.returncode, last_line(done.log)))
    check(not os.path.exists(os.path.join(fbb, "ZFX.LCK")), label + "uninstall removed ZFX.LCK")
    for name in ("PG32/ZFX.EXE", "PG32/OLDZIP.EXE", "ZFXHOST.EXE", "ZFX-README.TXT", "ZFX-LICENSE.TXT",
                 "ZFX-UNINSTALL.EXE"):
        check(not os.path.exists(os.path.join(fbb, *name.split("/"))), label + "uninstall removed " + name)
    for name, data in kept.items():
        path = os.path.join(fbb, *name.split("/"))
        check(os.path.exists(path) and read(path) == data, label + "uninstall kept " + name)
    check(not prefix.registry_has(UNINSTALL_KEY), label + "uninstaller no longer registered")

    # Once BBSINFO.EXE is gone too, an uninstall leaves no empty PG32 behind
    # (the uninstaller started as Explorer starts it, from its copy).
    os.remove(os.path.join(fbb, "PG32", "BBSINFO.EXE"))
    prefix.install(setup)
    prefix.uninstall(fbb)
    check(not os.path.exists(os.path.join(fbb, "ZFX-UNINSTALL.EXE")), label + "the uninstaller's copy removed it")
    check(not os.path.exists(os.path.join(fbb, "PG32")), label + "uninstall removed the empty PG32")
    check(read(cfg_path) == own_cfg, label + "a second install and uninstall kept ZFX.CFG")

    # A folder with a blank: ZFX.CFG names its YAPP folder in double quotes.
    done = prefix.install(setup, BLANK_FBB)
    blank_cfg = prefix.host_path(BLANK_FBB + "\\ZFX.CFG")
    quoted = sample.replace(b"\r\nC:\\FBB\\YAPP\\\r\n", b'\r\n"' + BLANK_FBB.encode() + b'\\YAPP\\"\r\n')
    check(done.returncode == 0 and os.path.exists(blank_cfg) and read(blank_cfg) == quoted,
          label + "in a folder with a blank, ZFX.CFG names the archive folder in quotes")
    check(os.path.exists(prefix.host_path(BLANK_FBB + "\\PG32\\ZFX.EXE")), label + "installed beside a blank")


def release_version(setup):
    return os.path.basename(setup)[len("zfx-"):-len("-setup.exe")]


def dialogue(prefix, fbb, name, docs, label):
    """Create NAME.ZIP from C:\\DOC\\*.TXT, fetch it, open it, kill it."""
    done = zfx_call(prefix, fbb, 0, [name, "C:\\DOC\\*.TXT"])
    text = done.stdout.decode("latin-1")
    check(done.returncode == 1 and "Premi ENTER per prelevare il file: '%s.ZIP'" % name in text,
          label + "create: status 1 and the fetch prompt (%d, %r)" % (done.returncode, text))
    done = zfx_call(prefix, fbb, 1, [])
    check(done.returncode == 3 and done.stdout.endswith(b"yd %s.ZIP\r\n" % name.encode()),
          label + "ENTER: status 3 and the fetch command last (%d, %r)" % (done.returncode, done.stdout))
    archive = os.path.join(fbb, "YAPP", name + ".ZIP")
    if check(os.path.exists(archive), label + "the archive is in the YAPP folder"):
        with tempfile.TemporaryDirectory() as unpacked:
            unzip = subprocess.run(["unzip", "-q", "-P", "q7Vm2xKr9TfW4s", "-d", unpacked, archive],
                                   capture_output=True)
            check(unzip.returncode == 0, label + "unzip -P opens it (%r)" % unzip.stderr)
            got = {n: read(os.path.join(unpacked, n)) for n in os.listdir(unpacked)}
            want = {n: d for n, d in docs.items() if n.endswith(".TXT")}
            check(got == want, label + "it holds the .TXT files as they were (%s)" % sorted(got))
    done = zfx_call(prefix, fbb, 0, ["K"])
    check(done.returncode == 0 and not os.path.exists(archive),
          label + "ZFX K deleted it (%d, %r)" % (done.returncode, done.stdout))
    log = os.path.join(fbb, "ZFX.LOG")
    check(os.path.exists(log) and (name + ".ZIP").encode() in read(log), label + "ZFX.LOG names it")


ZIP_NAMES = ["PG32/ZFX.EXE", "OLDZIP.EXE", "ZFXHOST.EXE", "TSTHOST/ZFX.EXE", "README.txt", "ZFX.CFG.sample",
             "LICENSE.txt"]
TRIPLES = {"x64": "x86_64-w64-mingw32", "x86": "i686-w64-mingw32"}


def version_strings(program):
    """The UTF-16 strings of a program's version resource, as a dict."""
    found = {}
    for key in ("ProductName", "ProductVersion", "FileDescription", "OriginalFilename"):
        at = program.find(key.encode("utf-16-le") + b"\0\0")
        if at < 0:
            continue
        at += len(key) * 2 + 2
        while program[at:at + 2] == b"\0\0":  # padding to a 4-byte boundary
            at += 2
        end = at
        while program[end:end + 2] != b"\0\0":
            end += 2
        found[key] = program[at:end].decode("utf-16-le")
    return found


def test_zip(path, arch, version):
    label = os.path.basename(path) + ": "
    with zipfile.ZipFile(path) as z:
        check(z.namelist() == ZIP_NAMES, label + "holds what the release lists (%s)" % z.namelist())
        check(z.testzip() is None, label + "every entry reads back")
        files = {name: z.read(name) for name in z.namelist()}
    for name in ("README.txt", "ZFX.CFG.sample", "LICENSE.txt"):
        text = files.get(name, b"")
        check(text and text.endswith(b"\r\n") and text.count(b"\n") == text.count(b"\r\n") and
              text.count(b"\r") == text.count(b"\r\n"), label + name + ": every line ends in CR LF")
        check(all(b < 0x80 for b in text) and not text.startswith(b"\xef\xbb\xbf"),
              label + name + ": ASCII, no byte order mark")
    check(b"Windows 7" in files.get("README.txt", b""), label + "README.txt names the oldest Windows")
    # The rehearsal as the Windows BBS starts ZFX, and the check; never the
    # Linux BBS's --host fbb, which needs /bin/sh.
    readme = files.get("README.txt", b"")
    check(b"--host fbb-windows" in readme and b"ZFXHOST.EXE --check" in readme and
          b"--host fbb " not in readme and b"--host fbb\r" not in readme,
          label + "README.txt gives the Windows rehearsal and the check")
    described = {"PG32/ZFX.EXE": "ZFX.EXE", "TSTHOST/ZFX.EXE": "ZFX.EXE", "OLDZIP.EXE": "OLDZIP.EXE",
                 "ZFXHOST.EXE": "ZFXHOST.EXE"}
    with tempfile.TemporaryDirectory() as folder:
        for name, original in described.items():
            program = files.get(name, b"")
            strings = version_strings(program)
            check(strings.get("ProductName") == "ZFX" and strings.get("ProductVersion") == version and
                  strings.get("OriginalFilename") == original and strings.get("FileDescription"),
                  label + name + ": version resource (%s)" % strings)
            exe = os.path.join(folder, "program.exe")
            write(exe, program)
            headers = subprocess.run([TRIPLES[arch] + "-objdump", "-p", "-h", exe], capture_output=True,
                                     text=True).stdout
            check(("file format pei-x86-64" if arch == "x64" else "file format pei-i386") in headers,
                  label + name + ": a %s program" % arch)
            check("MajorSubsystemVersion\t6" in headers and "MinorSubsystemVersion\t1" in headers and
                  "MajorOSystemVersion\t6" in headers, label + name + ": Windows 7 (6.1) in its headers")
            check(".debug_" not in headers and "\tsymbols stripped" in headers, label + name + ": stripped")
    fbb, tsthost = files.get("PG32/ZFX.EXE", b""), files.get("TSTHOST/ZFX.EXE", b"")
    check(b"[FBB Version]" in fbb or b"FBB" in fbb, label + "PG32\\ZFX.EXE is the FBB build")
    check(fbb != tsthost, label + "the TstHost build is a program of its own")


def main():
    setup, zips = os.path.abspath(sys.argv[1]), {"x64": sys.argv[2], "x86": sys.argv[3]}
    version = os.path.basename(setup)[len("zfx-"):-len("-setup.exe")]
    passed = failed = 0
    for arch, path in zips.items():
        before = len(FAILURES)
        test_zip(path, arch, version)
        ok = len(FAILURES) == before
        passed, failed = passed + ok, failed + (not ok)
        print("%s: %s" % (os.path.basename(path), "ok" if ok else "FAILED"))
    for arch in [a for a in sys.argv[4:] if a != "none"] if sys.argv[4:] else ["win64", "win32"]:
        before = len(FAILURES)
        test_installer(setup, zips, arch)
        ok = len(FAILURES) == before
        passed, failed = passed + ok, failed + (not ok)
        print("installer under %s: %s" % (arch, "ok" if ok else "FAILED"))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
