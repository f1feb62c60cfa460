"""The broken setups that zfxhost --check must find, one fixture each, and a
clean one: shared by the Linux test (zfxhost_check_test.py) and the Windows
test under Wine (windows/wine_test.py).

A case is (name, change, expected): `change(setup)` breaks a clean setup in
place; `expected` lists (level, words) pairs that some line of the check's
output must hold ("error", "not found in"); a case with an "error" pair
must end with status 1, any other with 0. Cases marked posix_only need
permission bits or users, which a Windows setup does not have."""
import grp
import os
import stat

PASSWORD = "q7Vm2xKr9TfW4s"
CLEAN = "# archive folder, password, sysops\r\nyapp/\r\n%s\r\nTE1SYS-7\r\n" % PASSWORD


class Setup:
    """A setup in a folder: workdir/ with ZFX.CFG and OLDZIP, workdir/yapp/,
    and an fbb.conf naming the yapp folder (path() spells a path as the
    programs under test name it)."""

    def __init__(self, top, oldzip, path=lambda p: p, oldzip_name="OLDZIP"):
        self.top = top
        self.path = path
        self.workdir = os.path.join(top, "bbs")
        self.yapp = os.path.join(self.workdir, "yapp")
        self.fbb_conf = os.path.join(top, "fbb.conf")
        self.oldzip_name = oldzip_name
        self.run_as_nobody = False
        self.path_dirs = []  # folders to put on PATH, before one without OLDZIP
        os.makedirs(self.yapp)
        self.write(CLEAN)
        os.chmod(self.cfg(), 0o600)
        with open(os.path.join(self.workdir, oldzip_name), "wb") as f:
            f.write(open(oldzip, "rb").read())
        os.chmod(os.path.join(self.workdir, oldzip_name), 0o755)
        self.serve(self.yapp)

    def cfg(self):
        return os.path.join(self.workdir, "ZFX.CFG")

    def write(self, content):
        with open(self.cfg(), "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode("latin-1"))

    def serve(self, folder):
        with open(self.fbb_conf, "w") as f:
            f.write("# the BBS's settings\ncallsign = TE1BBS\nyapp = %s\n" % self.path(folder))


def lines_of(*values):
    return "".join(v + "\n" for v in values)


def unreadable(s):
    os.chmod(s.cfg(), 0)
    s.run_as_nobody = True
    os.chmod(s.top, 0o755)
    os.chmod(s.workdir, 0o755)


def read_only_folder(s):
    os.chmod(s.yapp, 0o555)
    s.run_as_nobody = True
    for folder in (s.top, s.workdir):
        os.chmod(folder, 0o755)
    os.chmod(s.cfg(), 0o644)  # nobody reads it; its warning is another case's


def no_oldzip(s):
    os.remove(os.path.join(s.workdir, s.oldzip_name))


def broken_oldzip(s):
    with open(os.path.join(s.workdir, s.oldzip_name), "wb") as f:
        f.write(b"not a program\n")


def elsewhere(s):
    other = os.path.join(s.top, "served")
    os.makedirs(other)
    s.serve(other)


# The archiver's command tail, " FOLDER/NAMEWITH8 TARGET -sPASSWORD", holds
# 126 characters: a password of 79 after a folder of 34 leaves no room
# (126 - 3 - 34 - 8 - 2 - 79 = 0), one of 75 after "yapp/" leaves 33.
LONG_PASSWORD = "L" * 79
LONG_FOLDER = "y" * 33 + "/"
TIGHT_PASSWORD = "T" * 75


def long_folder_and_password(s):
    os.makedirs(os.path.join(s.workdir, LONG_FOLDER))
    s.serve(os.path.join(s.workdir, LONG_FOLDER))
    s.write(lines_of(LONG_FOLDER, LONG_PASSWORD, "TE1SYS"))

# Who else may write what ZFX runs, reads and writes. The check runs as the
# working folder's owner (root here); a group counts when anyone else is in
# it: nogroup has nobody.
OTHER = 65534
OTHER_GROUP = 65534


def group_name():
    try:
        return grp.getgrgid(OTHER_GROUP).gr_name
    except KeyError:
        return str(OTHER_GROUP)


def loosen(path, mode, group=False):
    if group:
        os.chown(path, -1, OTHER_GROUP)
    os.chmod(path, mode)


def in_file(name, mode, group=False, content=b"PROVA.ZIP"):
    def change(s):
        path = os.path.join(s.workdir, name)
        with open(path, "wb") as f:
            f.write(content)
        loosen(path, mode, group)
    return change


def planted_link(name):
    def change(s):
        victim = os.path.join(s.top, "victim")
        with open(victim, "wb") as f:
            f.write(b"PROVA.ZIP")
        link = os.path.join(s.workdir, name)
        os.symlink(victim, link)
        os.lchown(link, OTHER, OTHER)
    return change


def archiver_elsewhere(mode):
    def change(s):
        tools = os.path.join(s.top, "tools")
        os.makedirs(tools)
        os.rename(os.path.join(s.workdir, s.oldzip_name), os.path.join(tools, s.oldzip_name))
        os.chmod(tools, mode)
        s.path_dirs.append(tools)
    return change


def settings_elsewhere(mode):
    def change(s):
        etc = os.path.join(s.top, "etc")
        os.makedirs(etc)
        os.rename(s.cfg(), os.path.join(etc, "ZFX.CFG"))
        os.symlink(os.path.join(etc, "ZFX.CFG"), s.cfg())
        os.chmod(etc, mode)
    return change


def sticky_without_oldzip(s):
    archiver_elsewhere(0o755)(s)
    os.chmod(s.workdir, 0o1777)


UNSAFE_CASES = [
    ("the working folder writable by others", lambda s: loosen(s.workdir, 0o777),
     [("error", "mode 0777 (drwxrwxrwx), writable by every user: they can replace ZFX.CFG")]),
    ("the working folder writable by its group", lambda s: loosen(s.workdir, 0o775, group=True),
     [("error", "mode 0775 (drwxrwxr-x), writable by the group %s: they can replace" % group_name())]),
    ("the working folder writable by others, sticky, with ZFX.CFG and OLDZIP in it",
     lambda s: loosen(s.workdir, 0o1777),
     [("warning", "mode 1777 (drwxrwxrwt), writable by every user, sticky: they cannot replace ZFX's files")]),
    ("the working folder writable by others, sticky, without OLDZIP in it", sticky_without_oldzip,
     [("error", "OLDZIP is not in it, and another user can put one there")]),
    ("ZFX.CFG writable by others", lambda s: loosen(s.cfg(), 0o602),
     [("error", "mode 0602 (-rw-----w-), writable by every user: they can write their own archive folder")]),
    ("ZFX.CFG writable by its group", lambda s: loosen(s.cfg(), 0o620, group=True),
     [("error", "mode 0620 (-rw--w----), writable by the group %s" % group_name())]),
    ("ZFX.CFG owned by another user", lambda s: os.chown(s.cfg(), OTHER, -1),
     [("error", "writable by its owner nobody")]),
    ("ZFX.CFG's folder writable by others", settings_elsewhere(0o777),
     [("error", "they can put other settings in place of ZFX.CFG")]),
    ("ZFX.CFG's folder writable by others, sticky", settings_elsewhere(0o1777), [("ok", "14 characters")]),
    ("the transfer log writable by others", in_file("ZFX.LOG", 0o666, content=b""),
     [("error", "ZFX.LOG: "), ("error", "mode 0666 (-rw-rw-rw-), writable by every user: they can forge")]),
    ("the record writable by its group", in_file("ZFX.TMP", 0o664, group=True),
     [("error", "writable by the group %s: they can name another archive for ZFX K" % group_name())]),
    ("a link planted as the transfer log", planted_link("ZFX.LOG"),
     [("error", "is a link that nobody made, not the folder's owner root: ZFX does not write the log")]),
    ("a link planted as the record", planted_link("ZFX.TMP"),
     [("error", "is a link that nobody made, not the folder's owner root: ZFX does not read the record")]),
    ("OLDZIP writable by others", lambda s: loosen(os.path.join(s.workdir, s.oldzip_name), 0o757),
     [("error", "mode 0757 (-rwxr-xrwx), writable by every user: they can replace the archiver")]),
    ("OLDZIP's folder writable by others", archiver_elsewhere(0o777),
     [("error", "they can put another archiver in place of OLDZIP")]),
    ("OLDZIP's folder writable by others, sticky", archiver_elsewhere(0o1777), [("ok", "runs: oldzip ")]),
]

CASES = [
    ("clean setup", lambda s: None,
     [("ok", "readable by this user"), ("ok", "14 characters"), ("ok", "TE1SYS (without its SSID -7)"),
      ("ok", "it is the folder YD serves"), ("ok", "runs: oldzip "), ("ok", "writable by this user")]),
    ("ZFX.CFG missing", lambda s: os.remove(s.cfg()), [("error", "not found in")]),
    ("ZFX.CFG unreadable by this user", unreadable, [("error", "exists but this user cannot read it")]),
    ("ZFX.CFG readable by others", lambda s: os.chmod(s.cfg(), 0o644),
     [("warning", "other users of this machine may read it")]),
    ("UTF-8 mark, then a comment", lambda s: s.write(b"\xef\xbb\xbf" + CLEAN.encode()),
     [("ok", "UTF-8's mark"), ("ok", '"yapp/"'), ("ok", "14 characters")]),
    ("UTF-16", lambda s: s.write(b"\xff\xfe" + CLEAN.encode("utf-16-le")), [("error", "UTF-16")]),
    ("UTF-16 without its mark", lambda s: s.write(CLEAN.encode("utf-16-le")), [("error", "UTF-16")]),
    ("line ends of CR alone", lambda s: s.write(CLEAN.replace("\r\n", "\r")),
     [("error", "CR alone"), ("error", "password: none")]),
    ("a NUL byte", lambda s: s.write("yapp/\n%s\x00tail\nTE1SYS\n" % PASSWORD),
     [("warning", "line 2 holds a NUL byte"), ("ok", "14 characters")]),
    ("a Ctrl-Z before the values end", lambda s: s.write("yapp/\n%s\n\x1aTE1SYS\n" % PASSWORD),
     [("warning", "a Ctrl-Z on line 3"), ("error", "sysop callsigns: none")]),
    ("a Ctrl-Z at the end, as DOS editors save", lambda s: s.write(CLEAN + "\x1a"),
     [("ok", "14 characters")]),
    ("a password of several words", lambda s: s.write(lines_of("yapp/", "my secret pass 42", "TE1SYS")),
     [("warning", "holds more than one word: ZFX takes only the first, 2 characters"),
      ("ok", "password: 2 characters")]),
    ("an archive folder of several words",
     lambda s: s.write(lines_of("yapp/ old/", PASSWORD, "TE1SYS")),
     [("warning", "line 1 holds more than one word: ZFX takes only the first as the folder")]),
    ("a password with a remark after it", lambda s: s.write(lines_of("yapp/", PASSWORD + "   # 14 random", "TE1SYS")),
     [("ok", "14 characters")]),
    ("a quoted password with blanks",
     lambda s: s.write(lines_of("yapp/", '"my secret pass 42"  remark', "TE1SYS")),
     [("ok", "password: 17 characters")]),
    ("an archive folder that is a prefix", lambda s: s.write(lines_of("yapp/PRE_", PASSWORD, "TE1SYS")),
     [("warning", 'is no folder but a prefix: the archives are named "yapp/PRE_PROVA.ZIP"'),
      ("ok", "it is the folder YD serves")]),
    ("a short password", lambda s: s.write(lines_of("yapp/", "Pw7", "TE1SYS")),
     [("warning", "shorter than 12 characters")]),
    ("no password", lambda s: s.write(lines_of("yapp/", "", "TE1SYS")), [("error", "password: none")]),
    ("a password that fills the archiver's command line",
     long_folder_and_password, [("error", "leaves 0 for the file or pattern")]),
    ("a password that leaves little room", lambda s: s.write(lines_of("yapp/", TIGHT_PASSWORD, "TE1SYS")),
     [("warning", "leaves 33 for the file or pattern")]),
    ("a remark with a blank before #",
     lambda s: s.write(lines_of("yapp/", " # the password:", PASSWORD, "TE1SYS")),
     [("error", 'line 2 begins with a blank before "#"'), ("warning", "line 3 gives no callsign")]),
    ("a password line taken for a comment",
     lambda s: s.write(lines_of("yapp/", "#" + PASSWORD, "TE1SYS", "TE1SYS")),
     [("error", "it is a sysop callsign")]),
    ("a callsign pushed past the fifth value line",
     lambda s: s.write(lines_of("yapp/", PASSWORD, "", "", "", "TE1SYS")),
     [("warning", "line 6 comes after the fifth value line"), ("error", "sysop callsigns: none")]),
    ("the archive folder missing", lambda s: s.write(lines_of("gone/", PASSWORD, "TE1SYS")),
     [("error", '"gone/" does not exist: ZFX answers "Errore, la directory gone/ indicata in ZFX.CFG non esiste!"')]),
    ("the archive folder without its separator", lambda s: s.write(lines_of("yapp", PASSWORD, "TE1SYS")),
     [("warning", "ends without its separator"), ("ok", "it is the folder YD serves")]),
    ("the archive folder not writable", read_only_folder, [("error", "may not create files in it")]),
    ("the archive folder not the one YD serves", elsewhere, [("error", "it is not the folder YD serves")]),
    ("OLDZIP missing", no_oldzip, [("error", "OLDZIP: not found")]),
    ("OLDZIP that does not run", broken_oldzip, [("error", "does not run")]),
]

CASES += UNSAFE_CASES

POSIX_ONLY = {"ZFX.CFG unreadable by this user", "ZFX.CFG readable by others",
              "the archive folder not writable"} | {name for name, _, _ in UNSAFE_CASES}
# Giving a file to another user takes root; so do the checks as root.
ROOT_ONLY = {name for name, _, _ in UNSAFE_CASES}


CLEAN_CASES = {"clean setup", "a password with a remark after it", "a quoted password with blanks",
               "OLDZIP's folder writable by others, sticky", "ZFX.CFG's folder writable by others, sticky"}


def check_case(name, expected, status, output):
    """The failures of one case: each expected line found, the status right."""
    failures = []
    lines = output.splitlines()
    for level, words in expected:
        if not any(l.startswith(level + ": ") and words in l for l in lines):
            failures.append("%s: no %s line with %r" % (name, level, words))
    want = 1 if any(level == "error" for level, _ in expected) else 0
    if status != want:
        failures.append("%s: status %d, not %d" % (name, status, want))
    # A BBS of the machine's own (another test's) may run as root, or its
    # settings be gone: that line is no fault of the setup.
    if name in CLEAN_CASES and any(l.startswith(("error", "warning")) and not l.startswith(
            "warning: the BBS: xfbbd (PID ") for l in lines):
        failures.append("%s: a warning or error in a clean setup" % name)
    if PASSWORD in output or LONG_PASSWORD in output or TIGHT_PASSWORD in output:
        failures.append("%s: the password is shown" % name)
    if not lines or not lines[-1].startswith("zfxhost --check: "):
        failures.append("%s: no summary line" % name)
    return failures
