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
import zipfile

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
        with open(os.path.join(self.workdir, "A.TXT"), "wb") as f:
            f.write(b"73\r\n")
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
        self.served = folder  # where the host's YD looks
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


def make_older(path):
    """The OLDZIP program at the path made to say an older version: its
    version text, "oldzip X.Y.Z", patched in place to as many characters."""
    import re
    data = open(path, "rb").read()
    found = re.search(rb"oldzip (\d+(?:\.\d+)+)\0", data)
    assert found, "no version text in " + path
    older = re.sub(rb"\d", b"0", found.group(1))[:-1] + b"1"
    with open(path, "wb") as f:
        f.write(data[:found.start(1)] + older + data[found.end(1):])
    return older.decode()


def older_oldzip(s):
    """An older OLDZIP left in the working folder by an upgrade: it runs in
    front of the new one."""
    make_older(os.path.join(s.workdir, s.oldzip_name))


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
     [("error", 'is no folder but a prefix: the archives land in "yapp/" as "PRE_PROVA.ZIP", and the host\'s '
                '"YD PROVA.ZIP", the name ZFX hands it, does not find them'),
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
    ("an older OLDZIP in front", older_oldzip, [("warning", "is oldzip 0.0.1, not oldzip "),
                                                 ("warning", "this one comes first")]),
]

CASES += UNSAFE_CASES


def utf8_folder(s, mark):
    """The archive folder named in UTF-8 (Notepad's default), the file with
    or without UTF-8's mark; the BBS's settings left out, YD serving that
    folder."""
    folder = os.path.join(s.workdir, "Citt\u00e0")
    os.makedirs(folder)
    os.remove(s.fbb_conf)
    s.served = folder
    s.write((b"\xef\xbb\xbf" if mark else b"") + ("Citt\u00e0/\r\n%s\r\nTE1SYS\r\n" % PASSWORD).encode())


UTF8_FOLDER = "Citt\u00e0/".encode().decode("latin-1")  # as the output, read as latin-1, shows it
COMMENT_LINES = "".join("#" + "-" * 69 + "\n" for _ in range(1200))  # 85 KB

CASES += [
    ("three values, then 1,200 short comments", lambda s: s.write(lines_of("yapp/", PASSWORD, "TE1SYS") + COMMENT_LINES),
     [("error", "runs past the first 65536 bytes"), ("none", "password:")]),
    ("three values, then 2 MB of text", lambda s: s.write(lines_of("yapp/", PASSWORD, "TE1SYS") + "text " * 400000),
     [("error", "line 4 runs past the first 65536 bytes"), ("none", "sysop callsign")]),
    ("a first line over 64 KB", lambda s: s.write("y" * 70000 + "\n" + lines_of(PASSWORD, "TE1SYS")),
     [("error", "line 1 runs past the first 65536 bytes"), ("none", "archive folder:"), ("none", "password:")]),
    ("five values, then comments past the bound", lambda s: s.write(CLEAN + "\n\n" + COMMENT_LINES),
     [("warning", "longer than 65536 bytes: ZFX reads no further, and all five values lie before"),
      ("ok", "14 characters")]),
    ("# in front of the password, three sysops",
     lambda s: s.write(lines_of("yapp/", "#" + PASSWORD, "TE1SYS", "TE2SYS", "TE3SYS")),
     [("error", 'it has the shape of a callsign, which anyone hears on the air, and ZFX refuses it'),
      ("error", 'line 2 begins with "#" and is a comment')]),
    ("a password of the shape of a callsign", lambda s: s.write(lines_of("yapp/", "iw0abc-7", "TE1SYS")),
     [("error", "it has the shape of a callsign"), ("error", "a value line is missing above it")]),
    ("a password that holds a callsign and more", lambda s: s.write(lines_of("yapp/", "IW0ABC42Zq8vLm", "TE1SYS")),
     [("ok", "password: 14 characters"), ("none", "shape of a callsign")]),
    ("a callsign line with a blank", lambda s: s.write(lines_of("yapp/", PASSWORD, "TE1 SYS")),
     [("warning", "line 3 holds a blank and more text after TE1: ZFX compares TE1 alone")]),
    ("a callsign line with a hyphen and no SSID", lambda s: s.write(lines_of("yapp/", PASSWORD, "TE1SYS-")),
     [("warning", "line 3 holds a hyphen without the one or two digits of an SSID after TE1SYS")]),
    ("a callsign line with letters after the callsign", lambda s: s.write(lines_of("yapp/", PASSWORD, "TE1SYS/P")),
     [("warning", "line 3 holds more letters or signs after TE1SYS")]),
    ("a callsign with a remark", lambda s: s.write(lines_of("yapp/", PASSWORD, "TE1SYS-7   # the sysop")),
     [("ok", "TE1SYS (without its SSID -7)"), ("none", "after TE1SYS")]),
    ("comments anywhere, CR LF, five values",
     lambda s: s.write("# a\r\nyapp/\r\n# b\r\n%s\r\n#c\r\nTE2SYS\r\n# d\r\nTE1SYS\r\nTE3SYS\r\n# e\r\n" % PASSWORD),
     [("ok", "password: 14 characters (line 4)"), ("ok", "sysop callsign 3: TE3SYS (line 9)")]),
    ("a sixth value line", lambda s: s.write(lines_of("yapp/", PASSWORD, "TE1SYS", "", "", "TE4SYS", "TE5SYS")),
     [("warning", "line 6 comes after the fifth value line"), ("none", "line 7 comes")]),
    ("two values only", lambda s: s.write(lines_of("yapp/", PASSWORD)), [("error", "sysop callsigns: none")]),
    ("a folder in UTF-8, with UTF-8's mark", lambda s: utf8_folder(s, True),
     [("ok", "reads the file as UTF-8"), ("ok", '"%s"' % UTF8_FOLDER), ("ok", "writable by this user")]),
    ("a folder in UTF-8, without UTF-8's mark", lambda s: utf8_folder(s, False),
     {"posix": [("ok", "writable by this user")],
      "windows": [("error", "read as UTF-8 it names an existing folder, but ZFX reads a file without UTF-8's "
                            "mark as ANSI")]}),
]

# Where the check's error is a judgement beyond what ZFX refuses: ZFX packs,
# and the check tells of a mistake all the same.
JUDGEMENT_ONLY = {
    # ZFX takes " # the password:" for the password "#".
    "a remark with a blank before #": "ZFX packs with the password \"#\"",
}
# A path another user may write: ZFX packs all the same, and that user may
# change what it reads, writes or runs. Only a planted log link stops it.
JUDGEMENT_ONLY.update({name: "ZFX packs, and another user may change what it reads, writes or runs"
                       for name, _, expected in UNSAFE_CASES
                       if any(level == "error" for level, _ in expected) and name != "a link planted as the transfer log"})

POSIX_ONLY = {"ZFX.CFG unreadable by this user", "ZFX.CFG readable by others",
              "the archive folder not writable"} | {name for name, _, _ in UNSAFE_CASES}
# Giving a file to another user takes root; so do the checks as root.
ROOT_ONLY = {name for name, _, _ in UNSAFE_CASES}


CLEAN_CASES = {"clean setup", "a password with a remark after it", "a quoted password with blanks",
               "OLDZIP's folder writable by others, sticky", "ZFX.CFG's folder writable by others, sticky"}


def check_case(name, expected, status, output, system="posix"):
    """The failures of one case: each expected line found, the status right
    ("none": no line holds the words)."""
    failures = []
    lines = output.splitlines()
    if isinstance(expected, dict):
        expected = expected[system]
    for level, words in expected:
        if level == "none":
            if any(words in l for l in lines):
                failures.append("%s: a line with %r" % (name, words))
        elif not any(l.startswith(level + ": ") and words in l for l in lines):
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


# The create that each case is run through besides the check: the FBB
# build's arguments, the caller TE1SYS.
CALLER = "TE1SYS"
CREATE_ARGS = [CALLER + "-0", "0", "3584", "1", "PROVA", "A.TXT"]
ARCHIVE = "PROVA.ZIP"


def fetchable(setup, status, output):
    """True when the create made an archive the host can fetch by the name
    ZFX hands it: the prompt names it, and the folder YD serves holds it."""
    if status != 1 or ("'%s'" % ARCHIVE) not in output:
        return False
    path = os.path.join(setup.served, ARCHIVE)
    return os.path.isfile(path) and zipfile.is_zipfile(path)


def agreement(name, check_status, fetched):
    """The failures of one case's agreement: no error from the check exactly
    when the create made a fetchable archive."""
    if name in JUDGEMENT_ONLY:
        return [] if check_status == 1 and fetched else [
            "%s: the check no longer judges beyond ZFX (%s): check %d, fetchable %s"
            % (name, JUDGEMENT_ONLY[name], check_status, fetched)]
    if (check_status == 0) != fetched:
        return ["%s: the check says %s, and the create %s" % (
            name, "no error" if check_status == 0 else "an error",
            "made a fetchable archive" if fetched else "made none the host can fetch")]
    return []
