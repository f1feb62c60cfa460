#!/usr/bin/env python3
"""The Windows programs under Wine: the banner read back from the console, a
whole dialogue through zfxhost.exe with the real oldzip.exe on a PATH split on
';', oldzip.exe's archives entry by entry against the Linux oldzip's for the
same files, an oldzip.exe killed halfway, and one whose caller is killed.
Usage: wine_test.py WINDOWS_BIN LINUX_BIN CONSOLE_PROBE"""
import glob
import gzip
import io
import os
import random
import shlex
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)
    return condition


def windows_path(path):
    """A Linux path as Windows programs under Wine name it (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_env(extra=None):
    env = dict(os.environ)
    env.setdefault("WINEPREFIX", os.path.join(os.path.dirname(WINDOWS_BIN), "wine"))
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEARCH", "win64")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d")
    env.pop("DISPLAY", None)
    env.update(extra or {})
    return env


def wine(args, cwd, stdin=None, extra_env=None, timeout=120):
    return subprocess.run(["wine"] + args, cwd=cwd, input=stdin, capture_output=True,
                          env=wine_env(extra_env), timeout=timeout)


def sample_text(rng, size):
    words = ["packet ", "radio ", "sysop ", "1200 ", "baud ", "bulletin\r\n", "TNC ", "QSL ",
             "I0ABC ", "73 ", "de ", "BBS ", "\tYAPP ", "forward\r\n"]
    out = []
    n = 0
    while n < size:
        w = rng.choice(words)
        out.append(w)
        n += len(w)
    return "".join(out).encode()[:size]


def make_files(folder, rng, scale):
    """Files shaped like a BBS's: texts, a long line, binaries, a tar of
    compressed files, an empty file, odd names."""
    os.makedirs(folder, exist_ok=True)
    files = {
        "BULLETIN.TXT": sample_text(rng, 40000 * scale),
        "long line.txt": (b"x" * 5000 + b"y" * 3000) * scale + b"\r\n",
        "PROG.EXE": bytes(rng.getrandbits(8) for _ in range(3000)) + sample_text(rng, 20000 * scale),
        "noise.bin": rng.randbytes(30000 * scale),
        "empty.txt": b"",
        "a.b.c": sample_text(rng, 7000),
        "NOEXT": sample_text(rng, 1234),
    }
    tar_bytes = io.BytesIO()
    with tarfile.open(fileobj=tar_bytes, mode="w") as tar:
        for i in range(3):
            blob = gzip.compress(sample_text(rng, 30000 * scale), mtime=0)
            info = tarfile.TarInfo("log%d.gz" % i)
            info.size = len(blob)
            info.mtime = 0
            tar.addfile(info, io.BytesIO(blob))
    files["logs.tar"] = tar_bytes.getvalue()
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return files


def crlf_exactly_once(data):
    return b"\r\r\n" not in data and all(i > 0 and data[i - 1:i] == b"\r"
                                          for i in range(len(data)) if data[i:i + 1] == b"\n")


def on_console(folder, probe_args):
    """Runs console_probe with the arguments after SCREEN_FILE and returns
    its status line's words, the 25 rows and their attributes; None when no
    console could be read back. Wine's console for a terminal failed to come
    up once in many runs on a loaded machine: the run is tried up to three
    times, each failure shown with what the probe said."""
    screen_file = os.path.join(folder, "screen.txt")
    errors = os.path.join(folder, "probe-errors.txt")
    # Wine gives the program a console when its output is a terminal.
    command = "wine %s < /dev/null 2>%s" % (" ".join(
        map(shlex.quote, [CONSOLE_PROBE, windows_path(screen_file)] + probe_args)), shlex.quote(errors))
    for attempt in range(3):
        # script gives the run a terminal, and so Wine a console.
        done = subprocess.run(["script", "-qec", command, "/dev/null"], cwd=folder, env=wine_env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        if os.path.exists(screen_file):
            break
        print("attempt %d: console_probe made no screen file: script status %d, probe's errors: %r, "
              "terminal: %r" % (attempt + 1, done.returncode,
                                open(errors, "rb").read()[-500:] if os.path.exists(errors) else None,
                                done.stdout[-300:]))
    else:
        return None
    with open(screen_file, encoding="utf-8") as f:
        lines = f.read().split("\n")
    attributes = [[int(line[i:i + 2], 16) for i in range(0, len(line), 2)] for line in lines[26:51]]
    return lines[0].split(), lines[1:26], attributes


def test_banner():
    """The banner drawn by hand on a console (a pty gives Wine one), read
    back from the console buffer: rows, glyphs, colours, background."""
    white, yellow, light_magenta, light_cyan, light_grey, blue = 15, 14, 13, 11, 7, 1
    runs = [(exe, fbb, args) for exe, fbb in (("zfx-tsthost.exe", False), ("zfx-fbb.exe", True))
            for args in ([], ["TE1SYS"])]
    for exe, fbb, args in runs:
        with tempfile.TemporaryDirectory() as folder:
            out_file = os.path.join(folder, "out.txt")
            screen = on_console(folder, [windows_path(out_file), "-", windows_path(os.path.join(WINDOWS_BIN, exe))]
                                + args)
            label = "%s %s: " % (exe, " ".join(args) or "(no argument)")
            if not check(screen is not None, label + "console read back"):
                continue
            head, rows, attributes = screen

            def fg(row, first, last):  # columns from 1, the non-blank cells
                return {attributes[row - 1][c - 1] & 15 for c in range(first, last + 1)
                        if rows[row - 1][c - 1] != " "}

            check(head[1] == "0", label + "exit status 0 (%s)" % head[1])
            check(rows[0][16:33] == "\u2584" * 17 and rows[0][:16].strip() == "",
                  label + "top border of lower half blocks in columns 17 to 33")
            title = "\u258c   ZFX   v1.3  \u2590" if fbb else "\u258c   ZFX   v 1.3 \u2590"
            check(rows[1][16:33] == title, label + "title between its box sides")
            check(rows[2][16:33] == "\u2580" * 17, label + "bottom border of upper half blocks")
            for row in (1, 2, 3):
                check(fg(row, 17, 33) == {white}, label + "box row %d white" % row)
            check(fg(2, 34, len(rows[1].rstrip())) == {yellow}, label + "first credit yellow")
            check(rows[5][:42] == "\u00bb Freeware per tutti gli OM licenziati \u00ab  ",
                  label + "freeware line with its guillemets")
            check(fg(6, 1, 42) == {light_grey}, label + "freeware line light grey")
            tag = "       [ FBB Version ]" if fbb else "      [ TstH Version ]"
            check(rows[5][42:64] == tag and fg(6, 43, 64) == {light_magenta}, label + "build tag light magenta")
            check(rows[13][:40] == "Per commenti o suggerimenti, scrivetemi!", label + "closing line")
            end = len(rows[13].rstrip())
            check(fg(14, 41, end) == {light_cyan}, label + "closing credit light cyan")
            check(head[3:5] == [str(end), "13"], label + "cursor after the closing credit (%s)" % head[3:5])
            check(all(r.strip() == "" for r in rows[14:]), label + "nothing below row 14")
            backgrounds = {a >> 4 for row in attributes for a in row}
            check(backgrounds == {blue}, label + "blue background kept, every cell cleared (%s)" % backgrounds)
            check(os.path.getsize(out_file) == 0, label + "standard output stays empty")
        # Without a console: nothing drawn, status 0, no output.
        with tempfile.TemporaryDirectory() as folder:
            done = wine([os.path.join(WINDOWS_BIN, exe)] + args, folder)
            check(done.returncode == 0 and done.stdout == b"", label + "without a console: status 0, no output")
            check(os.listdir(folder) == [], label + "without a console: no file written")


def test_dialogue():
    """ZFX through zfxhost.exe, as the sysop tries it before going on air:
    create from a drive-letter pattern, fetch, open the archive with unzip -P
    on Linux, kill. OLDZIP.EXE is found along PATH, in a quoted entry with
    a blank, after an entry that does not exist."""
    for exe, layout in (("zfx-tsthost.exe", "tsthost"), ("zfx-fbb.exe", "fbb-windows")):
        with tempfile.TemporaryDirectory() as root:
            bbs = os.path.join(root, "bbs")
            files = make_files(os.path.join(bbs, "Doc"), random.Random(7), 1)
            os.makedirs(os.path.join(bbs, "yapp"))
            inbox = os.path.join(root, "inbox")
            tools = os.path.join(root, "old zip")
            os.makedirs(tools)
            shutil.copy(os.path.join(WINDOWS_BIN, "oldzip.exe"), os.path.join(tools, "OLDZIP.EXE"))
            with open(os.path.join(bbs, "ZFX.CFG"), "wb") as f:  # as Notepad saves it
                f.write(b"# archive folder, password, sysops\r\nYAPP\\\r\nsegreto\r\nN0CALL\r\n")
            path = "%s;\"%s\";C:\\windows\\system32" % (windows_path(os.path.join(root, "nowhere")),
                                                       windows_path(tools))
            pattern = windows_path(os.path.join(bbs, "Doc")).upper() + "\\*.*"
            lines = "ZFX PROVA %s\n\nZFX K\nB\n" % pattern
            done = wine([os.path.join(WINDOWS_BIN, "zfxhost.exe"), "--zfx", os.path.join(WINDOWS_BIN, exe),
                         "--host", layout, "--call", "N0CALL-5", "--workdir", windows_path(bbs),
                         "--files", windows_path(os.path.join(bbs, "yapp")), "--inbox", windows_path(inbox)],
                        root, stdin=lines.encode(), extra_env={"WINEPATH": path})
            label = exe + " dialogue: "
            out = done.stdout
            text = out.decode("latin-1")
            check(done.returncode == 0, label + "zfxhost.exe status 0 (%d)" % done.returncode)
            check(crlf_exactly_once(out), label + "every line ends in CR LF exactly once")
            check("adding: BULLETIN.TXT" in text, label + "oldzip.exe ran and listed the files")
            check("Premi ENTER per prelevare il file: 'PROVA.ZIP'" in text, label + "the fetch prompt")
            check("File YAPP\\PROVA.ZIP cancellato." in text, label + "the kill deleted the archive")
            check("bytes delivered to %s\\PROVA.ZIP (" % windows_path(inbox) in text,
                  label + "the host names the delivered file with Windows separators")
            fetched = os.path.join(inbox, "PROVA.ZIP")
            if not check(os.path.exists(fetched), label + "archive delivered to the inbox"):
                print(text)
                continue
            unpacked = os.path.join(root, "unpacked")
            unzip = subprocess.run(["unzip", "-q", "-P", "segreto", "-d", unpacked, fetched], capture_output=True)
            check(unzip.returncode == 0, label + "unzip -P opens it (%s)" % unzip.stderr.decode())
            got = {name: open(os.path.join(unpacked, name), "rb").read() for name in os.listdir(unpacked)} \
                if os.path.isdir(unpacked) else {}
            check(got == files, label + "every file unpacked as it was (%s)" % sorted(got))
            wrong = subprocess.run(["unzip", "-q", "-t", "-P", "sbagliata", fetched], capture_output=True)
            check(wrong.returncode != 0, label + "a wrong password is refused")
            check(not os.path.exists(os.path.join(bbs, "yapp", "PROVA.ZIP")), label + "archive gone after K")
            check(os.listdir(os.path.join(bbs, "yapp")) == [], label + "no temporary file left")
            logs = [open(p, "rb").read() for p in glob.glob(os.path.join(bbs, "*.LOG"))]
            check(len(logs) == 1 and b"PROVA.ZIP" in logs[0], label + "transfer log written")


def test_help_texts():
    """The Windows programs' help shows Windows paths."""
    done = wine([os.path.join(WINDOWS_BIN, "oldzip.exe"), "--help"], WINDOWS_BIN)
    check(done.returncode == 0 and b"wildcard pattern such as C:\\FBB\\DOC\\*.TXT)\r\n" in done.stdout,
          "oldzip.exe --help: a Windows example pattern (%r)" % done.stdout[:300])


def test_host_on_console():
    """zfxhost.exe in a console window: ZFX's code page 437 text shows as its
    glyphs on a code page 850 console (the id line's square), the host's
    own lines as they are."""
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "input.txt"), "wb") as f:
            f.write(b"ZFX\r\nB\r\n")
        screen = on_console(folder, ["-", windows_path(os.path.join(folder, "input.txt")),
                                     windows_path(os.path.join(WINDOWS_BIN, "zfxhost.exe")), "--zfx",
                                     windows_path(os.path.join(WINDOWS_BIN, "zfx-tsthost.exe")), "--call", "N0CALL",
                                     "--workdir", windows_path(folder)])
        if not check(screen is not None, "host on console: console read back"):
            return
        text = "\n".join(screen[1])
        check("[TstH Version] \u25a0 Prelievo di file compattati" in text,
              "host on console: the id line's square shows as a square\n" + text)
        check("73, bye." in text, "host on console: the host's own lines")


def check_cases():
    """The Linux table of setups for the check (tests/setup_check_cases.py)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    import setup_check_cases
    return setup_check_cases


def windows_cases():
    """Each case of the Linux table that needs no permission bits, its setup
    made for the Windows programs in a folder of its own and changed as the
    case says: (name, expected, top, setup)."""
    cases = check_cases()
    for name, change, expected in cases.CASES:
        if name in cases.POSIX_ONLY:
            continue
        with tempfile.TemporaryDirectory() as top:
            setup = cases.Setup(top, os.path.join(WINDOWS_BIN, "oldzip.exe"), path=windows_path,
                                oldzip_name="OLDZIP.EXE")
            change(setup)
            yield name, expected, top, setup


def test_check():
    """zfxhost.exe --check over the broken setups of the Linux table (those
    that need no permission bits), the BBS's fbb.conf named by FBBCONF."""
    cases = check_cases()
    for name, expected, top, setup in windows_cases():
        before = {n: open(os.path.join(setup.workdir, n), "rb").read()
                  for n in os.listdir(setup.workdir) if os.path.isfile(os.path.join(setup.workdir, n))}
        done = wine([os.path.join(WINDOWS_BIN, "zfxhost.exe"), "--check", "--host", "fbb-windows",
                     "--workdir", windows_path(setup.workdir)], top,
                    extra_env={"FBBCONF": windows_path(setup.fbb_conf)})
        output = done.stdout.decode("latin-1")
        for failure in cases.check_case(name, expected, done.returncode, output, system="windows"):
            check(False, "check under Wine: " + failure + "\n" + output)
        after = {n: open(os.path.join(setup.workdir, n), "rb").read()
                 for n in os.listdir(setup.workdir) if os.path.isfile(os.path.join(setup.workdir, n))}
        check(after == before and os.listdir(setup.yapp) == [], "check under Wine: %s: a file changed" % name)


def test_check_agrees_with_a_create():
    """Each case of the table through zfxhost.exe --check --call and through
    a real create by zfx-fbb.exe: no error exactly when the create made an
    archive the host can fetch by the name ZFX gives it."""
    cases = check_cases()
    for name, _, top, setup in windows_cases():
        done = wine([os.path.join(WINDOWS_BIN, "zfxhost.exe"), "--check", "--host", "fbb-windows",
                     "--workdir", windows_path(setup.workdir), "--call", cases.CALLER], top,
                    extra_env={"FBBCONF": windows_path(setup.fbb_conf)})
        # ZFX looks for OLDZIP beside itself last: a folder without one.
        programs = os.path.join(top, "programs")
        os.makedirs(programs)
        shutil.copy(os.path.join(WINDOWS_BIN, "zfx-fbb.exe"), programs)
        # (Windows' PATH comes from Wine's registry: no OLDZIP there.)
        created = wine([os.path.join(programs, "zfx-fbb.exe")] + cases.CREATE_ARGS, setup.workdir)
        fetched = cases.fetchable(setup, created.returncode, created.stdout.decode("latin-1"))
        for failure in cases.agreement(name, done.returncode, fetched):
            check(False, "check and create under Wine: " + failure + "\n" + done.stdout.decode("latin-1")
                  + "ZFX: " + created.stdout.decode("latin-1"))


def test_windows_bbs_host():
    """zfx-fbb.exe under zfxhost.exe --host fbb-windows: the line as the
    Windows BBS builds it, cut at 80 characters; 700 files packed and told
    within the 32,000 bytes the BBS relays; and --host fbb, the Linux BBS
    with its shell, refused."""
    with tempfile.TemporaryDirectory() as root:
        bbs = os.path.join(root, "bbs")
        deep = os.path.join(bbs, "doc", "x" * 68)
        many = os.path.join(bbs, "many")
        os.makedirs(deep)
        os.makedirs(many)
        os.makedirs(os.path.join(bbs, "yapp"))
        shutil.copy(os.path.join(WINDOWS_BIN, "oldzip.exe"), os.path.join(bbs, "OLDZIP.EXE"))
        with open(os.path.join(bbs, "ZFX.CFG"), "wb") as f:
            f.write(b"YAPP\\\r\nsegreto\r\nN0CALL\r\n")
        for name, data in (("NOTE.TXT", b"73\r\n"), ("README", b"no extension\r\n")):
            open(os.path.join(deep, name), "wb").write(data)
        for i in range(700):
            open(os.path.join(many, "BULLETIN%03d.TXT" % i), "wb").write(b"bulletin %d\r\n" % i)
        cut = "ZFX PROVA DOC\\" + "X" * 68 + "\\*.TXT"  # 80 characters end after the "*"
        args = [os.path.join(WINDOWS_BIN, "zfxhost.exe"), "--zfx", os.path.join(WINDOWS_BIN, "zfx-fbb.exe"),
                "--call", "N0CALL", "--workdir", windows_path(bbs)]
        done = wine(args + ["--host", "fbb-windows"], root, stdin=("%s\nF\nB\n" % cut).encode())
        text = done.stdout.decode("latin-1")
        label = "Windows BBS host: "
        check(done.returncode == 0, label + "status 0 (%d)" % done.returncode)
        check("zfxhost: the BBS cuts the line at 80 characters: ZFX gets '" in text, label + "the cut told\n" + text)
        archive = os.path.join(bbs, "yapp", "PROVA.ZIP")
        names = zipfile.ZipFile(archive).namelist() if os.path.exists(archive) else None
        check(names == ["README"], label + "the cut pattern packed the files without an extension: %r" % names)
        # One archive at a time: the first is deleted before the next.
        done = wine(args + ["--host", "fbb-windows"], root, stdin=b"ZFX K\nZFX ALL MANY\\*.*\nF\nB\n")
        text = done.stdout.decode("latin-1")
        # oldzip's short report stays far below the 32,000 bytes the BBS
        # relays (the cap itself is tried on Linux, with a wordy archiver).
        check("the BBS relays the first 32000" not in text and "'ALL.ZIP'" in text,
              label + "700 files and the prompt relayed")
        archive = os.path.join(bbs, "yapp", "ALL.ZIP")
        check(os.path.exists(archive) and len(zipfile.ZipFile(archive).namelist()) == 700,
              label + "all 700 files packed")
        done = wine(args + ["--host", "fbb"], root, stdin=b"B\n")
        check(done.returncode == 2 and b"use --host fbb-windows" in done.stderr,
              label + "--host fbb refused: %r" % done.stderr)


def entries(path):
    with zipfile.ZipFile(path) as z:
        return [(i.filename, i.CRC, i.compress_size, i.file_size, i.compress_type) for i in z.infolist()]


def test_same_archives():
    """oldzip.exe under Wine and the Linux oldzip pack the same files into
    the same entries: names, CRCs, compressed sizes (the 12-byte encryption
    headers are random, so the bytes themselves differ)."""
    linux_oldzip = os.path.join(LINUX_BIN, "oldzip")
    if not check(os.path.exists(linux_oldzip), "the Linux build's oldzip is there to compare with (%s)"
                 % linux_oldzip):
        return
    # Small: the optimal encoder; large (past 512 KB per core): the fast one;
    # and the small one with bzip2 and LZMA allowed (libbz2 and liblzma built
    # for Windows from the same sources). Without a time budget the bytes
    # depend on the files alone; the last case has one, from the environment
    # as the BBS's is, so short that every part takes the fastest path
    # whatever the cores and the speed figure: the same bytes on both systems
    # too.
    for label, scale, methods, budget in (("small set", 1, "", ""), ("large set", 80, "", ""),
                                          ("small set, deflate,bzip2,lzma", 1, "deflate,bzip2,lzma", ""),
                                          ("small set, OLDZIP_BUDGET=0.001", 1, "", "0.001")):
        with tempfile.TemporaryDirectory() as root:
            make_files(os.path.join(root, "src"), random.Random(11), scale)
            if methods:  # a program's code, where LZMA wins
                open(os.path.join(root, "src", "CODE.BIN"), "wb").write(open(linux_oldzip, "rb").read()[:200000])
            start = time.time()
            methods_env = {"OLDZIP_METHODS": methods, "OLDZIP_BUDGET": budget or "0",
                           "OLDZIP_SPEED": ""}
            linux = subprocess.run([linux_oldzip, "linux", "src/*.*", "-spw"], cwd=root,
                                   capture_output=True, env=dict(os.environ, **methods_env))
            linux_s = time.time() - start
            start = time.time()
            windows = wine([os.path.join(WINDOWS_BIN, "oldzip.exe"), windows_path(os.path.join(root, "windows")),
                            "SRC\\*.*", "-spw"], root, extra_env=methods_env)
            windows_s = time.time() - start
            check(linux.returncode == 0, label + ": Linux oldzip made its archive")
            check(windows.returncode == 0, label + ": oldzip.exe made its archive (%s)" % windows.stdout[-300:])
            if linux.returncode or windows.returncode:
                continue
            again = wine([os.path.join(WINDOWS_BIN, "oldzip.exe"), "again", "SRC\\*.*", "-spw"], root,
                         extra_env=methods_env)
            if budget:  # the budget comes from the environment: a wrong one is told
                wrong = wine([os.path.join(WINDOWS_BIN, "oldzip.exe"), "wrong", "SRC\\*.*", "-spw"], root,
                             extra_env=dict(methods_env, OLDZIP_BUDGET="soon"))
                check(wrong.returncode == 1 and b"OLDZIP_BUDGET: \"soon\"" in wrong.stdout,
                      label + ": oldzip.exe reads OLDZIP_BUDGET (%r)" % wrong.stdout[-200:])
            lin, win = entries(os.path.join(root, "linux.ZIP")), entries(os.path.join(root, "windows.ZIP"))
            # The encryption headers come from the system's random source:
            # the same files make other bytes every time.
            check(again.returncode == 0 and entries(os.path.join(root, "again.ZIP")) == win and
                  open(os.path.join(root, "again.ZIP"), "rb").read() !=
                  open(os.path.join(root, "windows.ZIP"), "rb").read(),
                  label + ": a second run gives the same entries in other bytes")
            if methods:
                used = {e[4] for e in win}
                check(used >= {zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA}, label + ": bzip2 and LZMA entries (%s)"
                      % sorted(used))
                with zipfile.ZipFile(os.path.join(root, "windows.ZIP")) as z:
                    check(all(z.read(i, pwd=b"pw") == open(os.path.join(root, "src", i.filename), "rb").read()
                              for i in z.infolist()), label + ": Python's zipfile reads every entry back")
            check(len(win) == (9 if methods else 8) and lin == win, label + ": same entries, CRCs and compressed sizes\n  %s\n  %s"
                  % (lin, win))
            check(crlf_exactly_once(windows.stdout), label + ": oldzip.exe's lines end in CR LF exactly once")
            # Whether the archive inflates is oldzip's own matter (its interop
            # test); here both builds must agree, and a fault is shown.
            verdicts = [subprocess.run(["7z" if methods else "unzip"] +
                                       (["t", "-ppw"] if methods else ["-qt", "-P", "pw"]) +
                                       [os.path.join(root, name)],
                                       capture_output=True) for name in ("windows.ZIP", "linux.ZIP")]
            check(verdicts[0].returncode == verdicts[1].returncode,
                  label + ": unzip -t -P judges both archives alike")
            if verdicts[0].returncode != 0:
                print("WARNING: %s: unzip -t fails on both builds' archives:\n%s"
                      % (label, verdicts[0].stdout.decode(errors="replace")))
            total = sum(e[3] for e in win)
            print("%s: %d bytes in, %d out; Linux oldzip %.2f s, oldzip.exe under Wine %.2f s"
                  % (label, total, os.path.getsize(os.path.join(root, "windows.ZIP")), linux_s, windows_s))


def test_names():
    """Names on Windows: oldzip.exe found every file, also those the ANSI
    code page cannot spell, and stored each non-ASCII name as UTF-8 with the
    flag, made by Unix, so that unzip, 7-Zip, bsdtar and Python's zipfile
    show it right; a pattern typed in the code page finds its file, and ZFX
    finds what oldzip packs."""
    names = ["caff\u00e8.txt", "\u0395\u03bb\u03bb\u03ac\u03b4\u03b1.txt", "\u65e5\u672c.txt", "plain.txt"]
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "src"))
        for name in names:
            with open(os.path.join(root, "src", name), "wb") as f:
                f.write(name.encode() * 5)
        env = dict(os.environ, LC_ALL="C.UTF-8")
        for pattern, expected in (("SRC\\*.TXT", names), ("SRC\\CAFF?.TXT", names[:1]),
                                  ("src\\??.txt", names[2:3]), ("SRC\\CAFF\u00e8.TXT", names[:1]),
                                  ("SRC\\CAFF\u00c8.TXT", names[:1]), ("SRC\\CAFF\u00c8.*", names[:1])):
            label = "names, pattern %s: " % pattern
            for stale in glob.glob(os.path.join(root, "*.ZIP")):
                os.unlink(stale)
            done = wine([os.path.join(WINDOWS_BIN, "oldzip.exe"), "NAMES", pattern, "-spw"], root)
            if not check(done.returncode == 0, label + "oldzip.exe made the archive (%r)" % done.stdout[-300:]):
                continue
            # The report in the console's code page (437 or 850 here: both
            # spell e grave 0x8A), "?" for each character it has not.
            if expected in (names, names[:1]):
                check(b"adding: caff\x8a.txt (" in done.stdout,
                      label + "the report spells the name in the console's code page: %r" % done.stdout)
            if expected in (names, names[2:3]):
                check(b"adding: ??.txt (" in done.stdout,
                      label + "the report shows ? for what the code page has not: %r" % done.stdout)
            archive = os.path.join(root, "NAMES.ZIP")
            with zipfile.ZipFile(archive) as z:
                infos = z.infolist()
                check(sorted(i.filename for i in infos) == sorted(expected),
                      label + "zipfile reads %r" % [i.filename for i in infos])
                for i in infos:
                    check(i.create_system == 3 and i.external_attr >> 16 == 0o100644 and
                          bool(i.flag_bits & 0x800) == (i.filename != "plain.txt"),
                          label + "%s: made by %d, attributes %o, flags %x"
                          % (i.filename, i.create_system, i.external_attr >> 16, i.flag_bits))
                    check(z.read(i, pwd=b"pw") == i.filename.encode() * 5, label + i.filename + " unpacks")
            listing = subprocess.run(["unzip", "-l", archive], capture_output=True, env=env).stdout.decode(
                errors="replace")
            check(all(name in listing for name in expected), label + "unzip -l shows:\n" + listing)
            seven = subprocess.run(["7z", "l", "-slt", archive], capture_output=True, env=env).stdout.decode(
                errors="replace")
            paths = [l[7:] for l in seven.splitlines() if l.startswith("Path = ")][1:]
            check(sorted(paths) == sorted(expected), label + "7z lists %r" % paths)
            bsdtar = subprocess.run(["bsdtar", "-tf", archive], capture_output=True, env=env).stdout.decode(
                errors="replace")
            check(sorted(bsdtar.splitlines()) == sorted(expected), label + "bsdtar lists %r" % bsdtar)
        # ZFX's own search finds a file only the wide names spell.
        with open(os.path.join(root, "ZFX.CFG"), "wb") as f:
            f.write(b"\xef\xbb\xbfYAPP\r\nsegreto\r\nN0CALL\r\n")
        os.makedirs(os.path.join(root, "yapp"))
        shutil.copy(os.path.join(WINDOWS_BIN, "oldzip.exe"), os.path.join(root, "OLDZIP.EXE"))
        done = wine([os.path.join(WINDOWS_BIN, "zfx-tsthost.exe"), "N0CALL", "0", "GIAPPONE", "SRC\\??.TXT"], root)
        check(done.returncode == 1 and b"1 files, 50 bytes in" in done.stdout,
              "names: ZFX packs a file the code page cannot spell: %d %r" % (done.returncode, done.stdout[-400:]))
        archive = os.path.join(root, "yapp", "GIAPPONE.ZIP")
        check(os.path.exists(archive) and zipfile.ZipFile(archive).namelist() == [names[2]],
              "names: GIAPPONE.ZIP holds %s" % names[2])
        # An accented letter typed in the other case, as Windows itself
        # opens the file: ZFX finds it and oldzip packs it.
        wine([os.path.join(WINDOWS_BIN, "zfx-tsthost.exe"), "N0CALL", "0", "K"], root)
        done = wine([os.path.join(WINDOWS_BIN, "zfx-tsthost.exe"), "N0CALL", "0", "CITTA", "SRC\\CAFF\u00c8.TXT"], root)
        archive = os.path.join(root, "yapp", "CITTA.ZIP")
        check(done.returncode == 1 and os.path.exists(archive) and zipfile.ZipFile(archive).namelist() == [names[0]],
              "names: ZFX finds caff\u00e8.txt typed CAFF\u00c8.TXT: %d %r" % (done.returncode, done.stdout[-400:]))


def test_long_paths():
    """A file 300 characters deep: oldzip.exe packs it given the whole path,
    and ZFX, started in a folder of 200 characters, finds it and has it
    packed by a relative pattern. (Wine takes such paths in any form; the
    \\\\?\\ form that Windows needs is the platform test's.)"""
    with tempfile.TemporaryDirectory() as root:
        bbs = root
        while len(windows_path(bbs)) < 190:
            bbs = os.path.join(bbs, "b" * min(60, 200 - len(windows_path(bbs)) - 1))
        sub = os.path.join(bbs, "s" * 60)
        name = "n" * (300 - len(windows_path(sub)) - 5) + ".TXT"
        os.makedirs(sub)
        deep = os.path.join(sub, name)
        with open(deep, "wb") as f:
            f.write(b"three hundred\r\n" * 50)
        check(len(windows_path(deep)) == 300, "long paths: the file's path has %d characters" % len(windows_path(deep)))
        done = wine([os.path.join(WINDOWS_BIN, "oldzip.exe"), windows_path(os.path.join(sub, "LONG")),
                     windows_path(os.path.join(sub, "N*.TXT")), "-spw"], root)
        archive = os.path.join(sub, "LONG.ZIP")
        check(done.returncode == 0 and os.path.exists(archive) and
              zipfile.ZipFile(archive).read(name, pwd=b"pw") == b"three hundred\r\n" * 50,
              "long paths: oldzip.exe packs a 300-character path: %d %r" % (done.returncode, done.stdout[-300:]))
        with open(os.path.join(bbs, "ZFX.CFG"), "wb") as f:
            f.write(b"YAPP\\\r\nsegreto\r\nN0CALL\r\n")
        os.makedirs(os.path.join(bbs, "YAPP"))
        shutil.copy(os.path.join(WINDOWS_BIN, "oldzip.exe"), os.path.join(bbs, "OLDZIP.EXE"))
        done = wine([os.path.join(WINDOWS_BIN, "zfx-tsthost.exe"), "N0CALL", "0", "DEEP", "S" * 60 + "\\N*.TXT"], bbs)
        archive = os.path.join(bbs, "YAPP", "DEEP.ZIP")
        check(done.returncode == 1 and os.path.exists(archive) and zipfile.ZipFile(archive).namelist() == [name],
              "long paths: ZFX packs a file 300 characters deep: %d %r" % (done.returncode, done.stdout[-400:]))


def make_long_input(root):
    """About 100 MB of text in 6 files, some seconds of work for oldzip, and
    an earlier OLD.ZIP beside them."""
    src = os.path.join(root, "src")
    os.makedirs(src)
    block = sample_text(random.Random(3), 1 << 20)
    for i in range(6):
        with open(os.path.join(src, "part%d.txt" % i), "wb") as f:
            for j in range(16):
                f.write(block[j * 997:] + block[:j * 997] + b"%d %d\r\n" % (i, j))
    with open(os.path.join(root, "OLD.ZIP"), "wb") as f:
        f.write(b"the earlier archive")


def test_killed_oldzip():
    """oldzip.exe killed while it writes: the temporary file goes with it (its
    delete disposition is set), and the earlier archive stays as it was."""
    with tempfile.TemporaryDirectory() as root:
        make_long_input(root)
        seen = False
        for attempt in range(3):
            child = subprocess.Popen(["wine", os.path.join(WINDOWS_BIN, "oldzip.exe"), "OLD", "SRC\\*.TXT",
                                      "-spw"], cwd=root, env=wine_env(), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            deadline = time.time() + 60
            while child.poll() is None and time.time() < deadline:
                if glob.glob(os.path.join(root, ".oldzip-*")):
                    seen = True
                    break
                time.sleep(0.005)
            if seen:
                os.kill(child.pid, signal.SIGKILL)
            child.wait(timeout=30)
            if seen:
                break
            os.unlink(os.path.join(root, "OLD.ZIP"))
            with open(os.path.join(root, "OLD.ZIP"), "wb") as f:
                f.write(b"the earlier archive")
        if not check(seen, "killed oldzip: the run was caught while writing"):
            return
        # The wine server closes the dead process's handles a moment later.
        deadline = time.time() + 10
        while glob.glob(os.path.join(root, ".oldzip-*")) and time.time() < deadline:
            time.sleep(0.05)
        check(glob.glob(os.path.join(root, ".oldzip-*")) == [], "killed oldzip: no temporary file left")
        check(open(os.path.join(root, "OLD.ZIP"), "rb").read() == b"the earlier archive",
              "killed oldzip: the earlier archive untouched")


def test_killed_caller():
    """The program that started oldzip.exe (here cmd.exe) killed while oldzip
    writes: oldzip ends too, leaves no temporary file, and the earlier
    archive stays; a run whose caller lives on makes the archive."""
    with tempfile.TemporaryDirectory() as root:
        make_long_input(root)
        oldzip = windows_path(os.path.join(WINDOWS_BIN, "oldzip.exe"))
        for attempt in range(3):
            # oldzip's standard output is the pipe's last writer once cmd.exe
            # is gone: its end shows when oldzip has ended.
            caller = subprocess.Popen(["wine", "cmd.exe", "/c", oldzip, "OLD", "SRC\\*.TXT", "-spw"],
                                      cwd=root, env=wine_env(), stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL)
            seen = False
            deadline = time.time() + 60
            while caller.poll() is None and time.time() < deadline:
                if glob.glob(os.path.join(root, ".oldzip-*")):
                    seen = True
                    break
                time.sleep(0.005)
            if seen:
                os.kill(caller.pid, signal.SIGKILL)
            started = time.time()
            try:
                out, _ = caller.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                caller.kill()
                check(False, "killed caller: oldzip.exe still writing 60 s after its caller was killed")
                return
            if seen:
                break
            os.unlink(os.path.join(root, "OLD.ZIP"))
            with open(os.path.join(root, "OLD.ZIP"), "wb") as f:
                f.write(b"the earlier archive")
        if not check(seen, "killed caller: the run was caught while writing"):
            return
        print("killed caller: oldzip.exe ended %.2f s after its caller" % (time.time() - started))
        check(b"2 files" not in out and b"6 files" not in out, "killed caller: oldzip did not finish: %r" % out[-120:])
        deadline = time.time() + 10
        while glob.glob(os.path.join(root, ".oldzip-*")) and time.time() < deadline:
            time.sleep(0.05)
        check(glob.glob(os.path.join(root, ".oldzip-*")) == [], "killed caller: no temporary file left")
        check(open(os.path.join(root, "OLD.ZIP"), "rb").read() == b"the earlier archive",
              "killed caller: the earlier archive untouched")
        # The same call with its caller alive goes through.
        done = subprocess.run(["wine", "cmd.exe", "/c", oldzip, "OLD", "SRC\\PART0.TXT", "-spw"], cwd=root,
                              env=wine_env(), capture_output=True, timeout=120)
        check(done.returncode == 0 and zipfile.ZipFile(os.path.join(root, "OLD.ZIP")).namelist() == ["part0.txt"],
              "killed caller: with its caller alive oldzip makes the archive: %r" % done.stdout)


def test_hostile_files():
    """A full disk during the log append (a file size limit stands in for
    it): the log keeps its earlier length. A file whose size the file
    system does not tell (Linux's /proc/version, through a link: Wine
    hides /proc itself from listings): packed as read to its end."""
    import resource
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, "ZFX.CFG"), "wb") as f:
            f.write(b"YAPP\\\r\nsegreto\r\nN0CALL\r\n")
        os.makedirs(os.path.join(root, "YAPP"))
        with open(os.path.join(root, "NOTE.TXT"), "wb") as f:
            f.write(b"note")
        earlier = b"x" * 100
        with open(os.path.join(root, "TSTHOST.LOG"), "wb") as f:
            f.write(earlier)

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (len(earlier) + 20, resource.RLIM_INFINITY))

        r = subprocess.run(["wine", os.path.join(WINDOWS_BIN, "zfx-tsthost.exe"), "N0CALL", "0", "PROVA", "NOTE.TXT"],
                           cwd=root, capture_output=True, env=wine_env(), timeout=120, preexec_fn=small_files)
        check(r.stdout == b"Errore in scrittura del file TSTHOST.LOG!\r\n",
              "full disk: the log's write failure told (%r)" % r.stdout)
        check(open(os.path.join(root, "TSTHOST.LOG"), "rb").read() == earlier,
              "full disk: the log keeps its earlier length (%d bytes)" % os.path.getsize(os.path.join(root, "TSTHOST.LOG")))

        version = open("/proc/version", "rb").read()
        os.symlink("/proc/version", os.path.join(root, "VERSION.TXT"))
        r = wine([os.path.join(WINDOWS_BIN, "oldzip.exe"), "VERSION", "VERSION.TXT", "-spw"], root)
        check(r.returncode == 0, "size not told: oldzip.exe made the archive (%r)" % r.stdout)
        if r.returncode == 0:
            with zipfile.ZipFile(os.path.join(root, "VERSION.ZIP")) as z:
                got = z.read("VERSION.TXT", pwd=b"pw")
            check(got == version, "size not told: /proc/version packed as read (%d of %d bytes)"
                  % (len(got), len(version)))


def main():
    passed = failed = 0
    for group in (test_banner, test_help_texts, test_host_on_console, test_dialogue, test_check,
                  test_check_agrees_with_a_create,
                  test_windows_bbs_host, test_same_archives, test_names, test_long_paths, test_killed_oldzip,
                  test_killed_caller,
                  test_hostile_files):
        before = len(FAILURES)
        group()
        ok = len(FAILURES) == before
        passed, failed = passed + ok, failed + (not ok)
        print("%s: %s" % (group.__name__, "ok" if ok else "FAILED"))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    WINDOWS_BIN, LINUX_BIN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    CONSOLE_PROBE = os.path.abspath(sys.argv[3])
    sys.exit(main())
