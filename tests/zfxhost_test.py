#!/usr/bin/env python3
"""Whole dialogues through the stand-in host zfxhost, for both host layouts.
Usage: zfxhost_test.py BIN_FOLDER (holding zfxhost, zfx-tsthost, zfx-fbb, oldzip)"""
import json
import os
import random
import string
import subprocess
import sys
import tempfile
import zipfile

from e2e import check, summary

BIN = os.path.abspath(sys.argv[1])

# A ZFX stand-in: records its arguments, exits with the next status listed.
FAKE_ZFX = r'''#!/usr/bin/env python3
import json, os, sys
with open("CALLS.JSON", "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\n")
statuses = open("STATUSES").read().split()
n = sum(1 for _ in open("CALLS.JSON"))
sys.stdout.write("fake %d\r\n" % n)
sys.exit(int(statuses[n - 1]))
'''


def host(layout, program, call, workdir, lines, files=None, inbox=None):
    command = [os.path.join(BIN, "zfxhost"), "--zfx", program, "--host", layout, "--call", call,
               "--workdir", workdir, "--files", files or workdir, "--inbox",
               inbox or os.path.join(workdir, "inbox")]
    env = dict(os.environ, PATH=BIN + ":/usr/bin:/bin")
    return subprocess.run(command, input="".join(l + "\n" for l in lines).encode(),
                          capture_output=True, env=env, timeout=60)


def arguments_reach_zfx():
    with tempfile.TemporaryDirectory() as work:
        fake = os.path.join(work, "fakezfx")
        open(fake, "w").write(FAKE_ZFX)
        os.chmod(fake, 0o755)
        for layout in ("tsthost", "fbb"):
            group = "arguments and counter, %s layout" % layout
            for name in ("CALLS.JSON",):
                if os.path.exists(os.path.join(work, name)):
                    os.remove(os.path.join(work, name))
            open(os.path.join(work, "STATUSES"), "w").write("1 1 1 0 0")
            r = host(layout, fake, "te1sys", work, [
                r'ZFX a "two words" x\"y',  # first call
                'hello "w o"',              # re-prompt: counter 1
                "f",                        # counter 2
                "",                         # empty reply: counter 3, then status 0
                "pg zfx K",                 # a new first call, as typed at the FBB BBS
            ])
            calls = [json.loads(l) for l in open(os.path.join(work, "CALLS.JSON"))]
            if layout == "tsthost":
                expected = [["te1sys", "0", "a", "two words", 'x"y'],
                            ["te1sys", "1", "hello", "w o"],
                            ["te1sys", "2", "f"],
                            ["te1sys", "3"],
                            ["te1sys", "0", "K"]]
            else:
                head = lambda n: ["TE1SYS-0", str(n), "3584", "1"]
                expected = [head(0) + ["a", "two words", 'x"y'],
                            head(1) + ["hello", "w o\r"],
                            head(2) + ["f\r"],
                            head(3) + ["\r"],
                            head(0) + ["K"]]
            check(group, calls == expected, "calls %r" % calls)
            check(group, r.returncode == 0 and r.stdout.count(b"fake ") == 5, r.stdout)


def dialogue(layout):
    group = "whole dialogue, %s layout" % layout
    program = os.path.join(BIN, "zfx-" + layout)
    with tempfile.TemporaryDirectory() as top:
        bbs = os.path.join(top, "bbs")
        yapp = os.path.join(bbs, "YAPP")
        os.makedirs(os.path.join(bbs, "doc"))
        os.makedirs(yapp)
        open(os.path.join(bbs, "ZFX.CFG"), "w").write("YAPP/\nPw7\nTE1SYS\n")
        docs = {"Readme.txt": b"packet radio " * 200, "NOTE.TXT": b"73 de TE1SYS\r\n"}
        for name, data in docs.items():
            open(os.path.join(bbs, "doc", name), "wb").write(data)
        inbox = os.path.join(top, "inbox")
        # The Linux BBS's shell would eat the backslash and glob the pattern.
        pattern = "'doc\\*.TXT'" if layout == "fbb" else "doc\\*.TXT"
        r = host(layout, program, "te1sys", bbs,
                 ["ZFX prova " + pattern, "n", "again", "", "ZFX K", "ZFX"], files=yapp, inbox=inbox)
        out = r.stdout
        check(group, r.returncode == 0, r.stderr)
        check(group, b"Premi ENTER per prelevare il file: 'PROVA.ZIP' o F per terminare.\r\n" in out,
              "create prompt")
        check(group, out.count(b"Premi ENTER per prelevare il file o F per terminare.\a\r\n") == 2,
              "two re-prompts")
        check(group, b"yd PROVA.ZIP\r\n" in out and b"*** YD PROVA.ZIP: " in out, "fetch")
        fetched = os.path.join(inbox, "PROVA.ZIP")
        check(group, os.path.exists(fetched), "archive delivered")
        if os.path.exists(fetched):
            t = subprocess.run(["unzip", "-P", "Pw7", "-t", fetched], capture_output=True, text=True)
            check(group, t.returncode == 0 and "Readme.txt" in t.stdout and "NOTE.TXT" in t.stdout,
                  t.stdout)
        check(group, b"File YAPP/PROVA.ZIP cancellato.\r\n" in out, "kill message")
        check(group, not os.path.exists(os.path.join(yapp, "PROVA.ZIP")), "archive removed")
        check(group, b"Compattazione e prelievo" in out, "back at the host prompt after kill")

        group = "yd typed at the host prompt, %s layout" % layout
        if os.path.exists(fetched):
            os.remove(fetched)  # a delivery keeps the spelling of a file already there
        r = host(layout, program, "te1sys", bbs,
                 ["ZFX prova " + pattern, "F", "yd prova.zip", "YD", "yd ../ZFX.CFG"],
                 files=yapp, inbox=inbox)
        check(group, b"*** YD prova.zip: " in r.stdout and b" bytes delivered to " in r.stdout,
              r.stdout)
        t = subprocess.run(["unzip", "-P", "Pw7", "-t", os.path.join(inbox, "prova.zip")],
                           capture_output=True, text=True)
        check(group, t.returncode == 0 and "NOTE.TXT" in t.stdout, t.stdout + t.stderr)
        check(group, b"*** Error : YD needs a file name." in r.stdout, r.stdout)
        check(group, b"*** Error : Filename ../ZFX.CFG is not allowed." in r.stdout, r.stdout)
        check(group, not os.path.exists(os.path.join(inbox, "ZFX.CFG")), "a file outside --files")

        group = "refused create returns to the host prompt, %s layout" % layout
        r = host(layout, program, "i0abc", bbs, ["ZFX x doc\\*.TXT", "ZFX", "dir"],
                 files=yapp, inbox=inbox)
        check(group, b"Comando sconosciuto!\r\n" in r.stdout, r.stdout)
        after = r.stdout.split(b"Comando sconosciuto!\r\n")[-1]
        check(group, b"ZFXHOST> ZFX\n" in after and b"Compattazione e prelievo" in after,
              "the next line is a first call")
        check(group, b"stand-in host knows" in after, "host help for other words")

    group = "fetch of a missing file"
    with tempfile.TemporaryDirectory() as work:
        fake = os.path.join(work, "fakezfx")
        open(fake, "w").write(FAKE_ZFX.replace('sys.stdout.write("fake %d\\r\\n" % n)',
                                                'sys.stdout.write("yd GONE.ZIP\\r\\nxx\\r\\n")'))
        os.chmod(fake, 0o755)
        open(os.path.join(work, "STATUSES"), "w").write("3")
        r = host("fbb", fake, "te1sys", work, ["ZFX a b"])
        check(group, b"*** Error : Filename GONE.ZIP does not exist." in r.stdout, r.stdout)
        check(group, b"'xx' is not supported" in r.stdout, r.stdout)

    group = "a host command without its line end"
    with tempfile.TemporaryDirectory() as work:
        fake = os.path.join(work, "fakezfx")
        open(fake, "w").write(FAKE_ZFX.replace('sys.stdout.write("fake %d\\r\\n" % n)',
                                                'sys.stdout.write("yd GONE.ZIP")'))
        os.chmod(fake, 0o755)
        for layout in ("tsthost", "fbb", "fbb-windows"):
            open(os.path.join(work, "STATUSES"), "w").write("2" if layout == "tsthost" else "3")
            if os.path.exists(os.path.join(work, "CALLS.JSON")):
                os.remove(os.path.join(work, "CALLS.JSON"))
            r = host(layout, fake, "te1sys", work, ["ZFX a b"])
            glued = b"has no line end: the BBS glues it to the user's next line" in r.stdout
            carried = b"*** Error : Filename GONE.ZIP does not exist." in r.stdout
            check(group, (glued, carried) == ((False, True) if layout == "tsthost" else (True, False)),
                  "%s: %r" % (layout, r.stdout))


def listing(path, password):
    """The names in the archive, or None when it does not open."""
    t = subprocess.run(["unzip", "-Z1", path], capture_output=True, text=True)
    ok = subprocess.run(["unzip", "-tq", "-P", password, path], capture_output=True).returncode == 0
    return sorted(t.stdout.split()) if t.returncode == 0 and ok else None


def strict_hosts():
    """The real ZFX under the three hosts: the FBB BBS cuts the user's line at
    80 characters, the Linux BBS's shell rewrites the words, the Windows BBS
    relays 32,000 bytes, and both FBB BBSes rewrite $X and %X in what ZFX
    prints. zfxhost plays each as strictly and says what it did."""
    with tempfile.TemporaryDirectory() as top:
        bbs = os.path.join(top, "bbs")
        yapp = os.path.join(bbs, "YAPP")
        os.makedirs(yapp)
        open(os.path.join(bbs, "ZFX.CFG"), "w").write("YAPP/\nPw7\nTE1SYS\n")
        # The Linux BBS cuts "PG ZFX PROVA DOC/XX...X/*.TXT" at 80 characters,
        # the Windows BBS "PROVA DOC/XX...X/*.TXT": each cut ends after the "*".
        cut_lines = {}
        for layout, folder in (("fbb", "x" * 61), ("fbb-windows", "x" * 68)):
            os.makedirs(os.path.join(bbs, "doc", folder))
            open(os.path.join(bbs, "doc", folder, "NOTE.TXT"), "w").write("73\n")
            open(os.path.join(bbs, "doc", folder, "README"), "w").write("no extension\n")
            # Upper case, so that the Linux BBS's shell, matching case, leaves it.
            cut_lines[layout] = "ZFX PROVA DOC/" + folder.upper() + "/*.TXT"
        assert len("PG " + cut_lines["fbb"]) == 84 and len(cut_lines["fbb-windows"]) - len("ZFX ") == 84
        cut_lines["tsthost"] = cut_lines["fbb"]
        open(os.path.join(bbs, "doc", "COST$U.TXT"), "w").write("a name with a BBS variable\n")
        many = os.path.join(bbs, "many")
        os.makedirs(many)
        for i in range(700):
            open(os.path.join(many, "BULLETIN%03d.TXT" % i), "w").write("bulletin %d\n" % i)
        for layout in ("tsthost", "fbb", "fbb-windows"):
            program = os.path.join(BIN, "zfx-tsthost" if layout == "tsthost" else "zfx-fbb")
            fbb = layout != "tsthost"

            group = "the user's line cut at 80 characters, %s host" % layout
            r = host(layout, program, "te1sys", bbs, [cut_lines[layout], "F"], files=yapp)
            notice = b"zfxhost: the BBS cuts the line at 80 characters: ZFX gets '" in r.stdout
            check(group, notice == fbb, r.stdout)
            check(group, b"Premi ENTER per prelevare il file: 'PROVA.ZIP'" in r.stdout, r.stdout)
            names = listing(os.path.join(yapp, "PROVA.ZIP"), "Pw7")
            # Cut after "*", the pattern names the files without an extension.
            check(group, names == (["README"] if fbb else ["NOTE.TXT"]), names)
            host(layout, program, "te1sys", bbs, ["ZFX K"], files=yapp)

            group = "the Linux BBS's shell rewrites the words, %s host" % layout
            r = host(layout, program, "te1sys", bbs, ["ZFX bad$name DOC/COST*.*", "F"], files=yapp)
            if layout == "fbb":  # $name is expanded to nothing
                check(group, b"'BAD.ZIP'" in r.stdout, r.stdout)
            else:  # the name reaches ZFX as typed, and is refused
                check(group, b"'BAD.ZIP'" not in r.stdout and b"BAD$NAME" in r.stdout.upper(), r.stdout)
            host(layout, program, "te1sys", bbs, ["ZFX K"], files=yapp)
            # Quoted for the shell, the name arrives as typed; only the FBB
            # BBSes rewrite "$U" in the line oldzip prints.
            name = "'doc\\cost$u.txt'" if layout == "fbb" else "doc\\cost$u.txt"
            r = host(layout, program, "te1sys", bbs, ["ZFX pg " + name, "F"], files=yapp)
            check(group, b"COST$U.TXT" in r.stdout and b"'PG.ZIP'" in r.stdout, r.stdout)
            warned = b"zfxhost: the BBS would rewrite $U (its text variables) in: " in r.stdout
            check(group, warned == fbb, r.stdout)
            host(layout, program, "te1sys", bbs, ["ZFX K"], files=yapp)

            group = "the Windows BBS relays 32,000 bytes, %s host" % layout
            # oldzip's report is short; an archiver that lists every file, as
            # PKZIP did, stands in front of it in the working folder, where
            # ZFX looks for OLDZIP first.
            wordy = os.path.join(bbs, "OLDZIP")
            with open(wordy, "w") as f:
                f.write("#!/bin/sh\nfor f in many/*; do echo \"  adding: $f (13 bytes, stored as it is)\"; done\n"
                        "exec %s \"$@\"\n" % os.path.join(BIN, "oldzip"))
            os.chmod(wordy, 0o755)
            r = host(layout, program, "te1sys", bbs, ["ZFX all MANY/*.*", "F"], files=yapp)
            os.remove(wordy)
            capped = layout == "fbb-windows"
            prompt = b"Premi ENTER per prelevare il file: 'ALL.ZIP'" in r.stdout
            check(group, (b"the BBS relays the first 32000 and drops the rest" in r.stdout) == capped,
                  r.stdout[-400:])
            check(group, prompt != capped, "the prompt shown: %s" % prompt)
            check(group, len(listing(os.path.join(yapp, "ALL.ZIP"), "Pw7") or []) == 700, "700 files packed")
            host(layout, program, "te1sys", bbs, ["ZFX K"], files=yapp)


def short_report(layout):
    """2,000 files of 40-character names, and one of a long name with control
    bytes: the create's whole output, oldzip's lines and ZFX's, stays under
    2,000 bytes and ends with the prompt; the archive holds every file."""
    group = "short report of a large create, %s layout" % layout
    program = os.path.join(BIN, "zfx-" + layout)
    with tempfile.TemporaryDirectory() as top:
        bbs = os.path.join(top, "bbs")
        os.makedirs(os.path.join(bbs, "doc"))
        os.makedirs(os.path.join(bbs, "YAPP"))
        open(os.path.join(bbs, "ZFX.CFG"), "w").write("YAPP/\nPw7\nTE1SYS\n")
        rng = random.Random(60)
        names = ["%04d_%s.TXT" % (i, "".join(rng.choice(string.ascii_lowercase) for _ in range(31)))
                 for i in range(2000)]
        names.append("0000" + "\x1b[2J\r\n" * 12 + "x" * 150 + ".TXT")
        for i, name in enumerate(names):
            open(os.path.join(bbs, "doc", name), "w", newline="").write("73 de TE1SYS %d\r\n" % i * (i % 7))
        archive = "L" * 70  # with YAPP/ and .ZIP, a path of 79 characters
        # The Linux BBS would cut "PG ZFX " and these 80 characters at 80, and
        # its shell would glob the pattern: the FBB build is tried under the
        # Windows BBS, which passes the 80 characters after the name whole.
        played = "fbb-windows" if layout == "fbb" else layout
        r = host(played, program, "te1sys", bbs, ["ZFX %s doc/*.TXT" % archive], files=bbs, inbox=top)
        out = r.stdout.split(b"ZFX %s doc/*.TXT\n" % archive.encode(), 1)[-1]
        print("%s: the create printed %d bytes for %d files" % (group, len(out), len(names)))
        check(group, len(out) < 2000, "%d bytes: %r" % (len(out), out[:3000]))
        prompt = b"Premi ENTER per prelevare il file: '%s.ZIP' o F per terminare.\r\n" % archive.encode()
        check(group, out.rstrip(b"\n").endswith(prompt.rstrip(b"\n")), out[-300:])
        lines = out.split(b"\r\n")
        check(group, sum(l.startswith(b"  adding: ") for l in lines) == 10, "adding lines: %r" % out)
        check(group, b"  ... and 1991 more files" in lines, "more line: %r" % out)
        check(group, any(l.startswith(b"oldzip: YAPP/LLL") and b"...LLL" in l and b"LLL.ZIP: 2001 files, " in l
                         and b"fetch about " in l for l in lines), out)
        check(group, not any(b < 0x20 and b not in (13, 10) for b in out), "a control byte: %r" % out)
        check(group, any(l.startswith(b"  adding: 0000\\x1B[2J\\x0D\\x0A") and b"...xxx" in l and b"xxx.TXT (" in l
                         for l in lines), "the long name cut: %r" % out[:600])
        with zipfile.ZipFile(os.path.join(bbs, "YAPP", archive + ".ZIP")) as z:
            check(group, sorted(i.filename for i in z.infolist()) == sorted(names), "entries")


def failed_runs_are_reported():
    group = "ZFX that cannot start or is killed"
    with tempfile.TemporaryDirectory() as work:
        broken = os.path.join(work, "notaprogram")
        open(broken, "w").write("plain text\n")
        r = host("tsthost", broken, "te1sys", work, ["ZFX", "ZFX"])
        check(group, r.stdout.count(b"could not be started") == 2 and r.returncode == 0, r.stdout)
        killed = os.path.join(work, "killed")
        open(killed, "w").write("#!/bin/sh\nkill -9 $$\n")
        os.chmod(killed, 0o755)
        r = host("fbb", killed, "te1sys", work, ["ZFX a b", "ZFX"])
        check(group, r.stdout.count(b"killed by signal 9") == 2, r.stdout)


def options():
    group = "zfxhost options"
    program = os.path.join(BIN, "zfxhost")
    for args, status, text in [(["--help"], 0, b"YD <name>"), (["--version"], 0, b"zfxhost "),
                               (["--bogus", "x"], 2, b"unknown option"),
                               (["--call", "TE1SYS"], 2, b"--zfx and --call are required"),
                               (["--airtime", "-4"], 2, b"not a number of bytes"),
                               (["--airtime", "4k"], 2, b"not a number of bytes")]:
        r = subprocess.run([program] + args, capture_output=True, timeout=10)
        check(group, r.returncode == status and text in r.stdout + r.stderr, (args, r))

    # The estimate of a fetch at 1200 bit/s: seconds with one decimal, more
    # for more bytes, and what the yd report tells.
    figures = []
    for n in (0, 300, 4096, 16384):
        r = subprocess.run([program, "--airtime", str(n)], capture_output=True, text=True, timeout=10)
        ok = r.returncode == 0 and r.stdout.count("\n") == 1 and "." in r.stdout
        check(group, ok and len(r.stdout.strip().split(".")[1]) == 1, (n, r))
        figures.append(float(r.stdout) if ok else 0)
    check(group, figures == sorted(figures) and figures[0] > 5 and figures[3] > 16384 * 8 / 1200,
          "estimates %r" % figures)
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, "files"))
        open(os.path.join(work, "files", "A.ZIP"), "wb").write(b"x" * 4096)
        r = host("tsthost", os.path.join(BIN, "zfx-tsthost"), "te1sys", work, ["yd A.ZIP"],
                 files=os.path.join(work, "files"))
        check(group, ("(fetch by radio about %.1f s at 1200 bit/s, " % figures[2]).encode() in r.stdout
              and b"for a clean, idle channel)" in r.stdout, r.stdout)
    option_values(program)
    port_estimates(program)


def airtime(program, *args):
    r = subprocess.run([program, "--airtime", "4096"] + list(args), capture_output=True, text=True, timeout=10)
    return r, (float(r.stdout) if r.returncode == 0 and r.stdout.strip() else None)


def option_values(program):
    group = "zfxhost refuses a value it cannot read"
    # Each refused before anything runs: no figure, no dialogue, status 2,
    # the reason and the usage on standard error.
    for args, text in [
            (["--flags", "x"], "--flags x: not a whole number"),
            (["--flags", "-1"], "--flags -1: not a whole number"),
            (["--record", "1.5"], "--record 1.5: not a whole number"),
            (["--flags="], "--flags : not a whole number"),
            (["--paclen", "0"], "--paclen 0: not a whole number from 1 to 256"),
            (["--paclen", "257"], "--paclen 257: not a whole number from 1 to 256"),
            (["--maxframe", "8"], "--maxframe 8: not a whole number from 1 to 7"),
            (["--baud", "1k2"], "--baud 1k2: not a whole number"),
            (["--host", "tnos"], "--host tnos: not one of tsthost, fbb, fbb-windows"),
            (["--port", "2"], "--port 2: no port.sys to read it from"),
            (["--check=yes"], "--check takes no value"),
            (["--bogus"], "unknown option: --bogus"),
            (["--zfx"], "--zfx: a value is missing")]:
        for where in ("before", "after") if args != ["--zfx"] else ("after",):
            # --airtime no longer acts in the middle of the line: a bad
            # option after it is refused as one before it.
            line = args + ["--airtime", "100"] if where == "before" else ["--airtime", "100"] + args
            r = subprocess.run([program] + line, capture_output=True, text=True, timeout=10)
            check(group, r.returncode == 2 and r.stdout == "" and ("zfxhost: " + text) in r.stderr
                  and "usage: zfxhost" in r.stderr, (line, r.returncode, r.stdout, r.stderr[:200]))
    # The usage comes from the option table: every option it takes is in it.
    r = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=10)
    for name in ("--check", "--zfx", "--host", "--call", "--workdir", "--files", "--inbox", "--flags",
                 "--record", "--airtime", "--port-sys", "--port", "--baud", "--paclen", "--maxframe"):
        check(group, "\n  %s " % name in r.stdout, "%s not in the usage" % name)
    check(group, all(len(l) <= 80 for l in r.stdout.splitlines()), "a usage line over 80 characters")


PORT_SYS = """# BBS port file, as the sample has it
# Number of Com Ports (not including Com 0) and TNCs
  2      3
#Com Interface Adress (Hex)  Baud
 1   9         0           115200
 2   9        189C         0
#TNC NbCh Com MultCh   Pacln Maxfr NbFwd MxBloc M/P-Fwd  Mode  Freq
  0   0    0   0        0     0     0     0      00/01   ----  File-fwd.
  1   4    1   vhfdrop  128   4     2     10     15/15   XULWY VHF
#  9   4    1   gone     250   2     2     10     15/15   XULWY Gone
  2   4    1   uhfdrop  250   7     2     10     14/30   XULWY UHF
  3   4    2   0        250   2     4     10     13/60   TUY   Telnet
# Special callsigns and modes for some channels
# TNC Nbs Callsign-SSID Mode
"""


def port_estimates(program):
    group = "the estimate for the sysop's port"
    _, default = airtime(program)
    r, same = airtime(program, "--paclen", "250", "--maxframe", "2", "--baud", "1200")
    check(group, same == default and "paclen 250, maxframe 2 (the options)" in r.stderr
          and "clean, idle channel" in r.stderr, (default, same, r.stderr))
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "port.sys")
        with open(path, "w", newline="\r\n") as f:  # as the BBS's editor may save it
            f.write(PORT_SYS)
        for port, paclen, maxframe in [("1", "128", "4"), ("2", "250", "7"), ("3", "250", "2")]:
            r, from_file = airtime(program, "--port-sys", path, "--port", port)
            _, by_hand = airtime(program, "--paclen", paclen, "--maxframe", maxframe)
            check(group, from_file is not None and from_file == by_hand and
                  ("paclen %s, maxframe %s (%s port %s" % (paclen, maxframe, path, port)) in r.stderr,
                  (port, from_file, by_hand, r.stderr))
        _, port1 = airtime(program, "--port-sys", path)
        check(group, port1 == airtime(program, "--port-sys", path, "--port", "1")[1], "port 1 is the default")
        # An option beats the file.
        r, mixed = airtime(program, "--port-sys", path, "--maxframe", "2")
        check(group, mixed == airtime(program, "--paclen", "128", "--maxframe", "2")[1]
              and "and the options" in r.stderr, (mixed, r.stderr))
        # Slower, smaller frames, smaller windows: longer fetches.
        slow = [airtime(program, *a)[1] for a in (["--baud", "2400"], [], ["--maxframe", "1"],
                                                   ["--paclen", "64"], ["--baud", "300"])]
        check(group, None not in slow and slow == sorted(slow) and len(set(slow)) == len(slow), slow)
        # A port.sys named must be read: every fault said, with its line.
        for text, why in [("", "no lines but comments"),
                          ("# only\n", "no lines but comments"),
                          ("1 x\n", "line 1: not the numbers of com ports and TNCs"),
                          ("1 1\n1 9 0 0\n0 0 0 0 0 0 0 0 00/01 ---- F\n", "the file ends before the line of port 1"),
                          ("1 1\n1 9 0 0\n0 0 0 0 0 0 0 0 00/01 ---- F\n1 4 1 1 250 2\n",
                           "line 4: not a port line (too few columns)"),
                          ("1 1\n1 9 0 0\n0 0 0 0 0 0 0 0 00/01 ---- F\n1 4 1 1 999 2 1 10 00/60 DUY VHF\n",
                           "line 4: paclen 999: not a packet length from 1 to 256"),
                          ("1 1\n1 9 0 0\n0 0 0 0 0 0 0 0 00/01 ---- F\n1 4 1 1 250 0 1 10 00/60 DUY VHF\n",
                           "line 4: maxframe 0: not a number of frames from 1 to 7"),
                          ("1 1\n1 9 0 0\n0 0 0 0 0 0 0 0 00/01 ---- F\n2 4 1 1 250 2 1 10 00/60 DUY VHF\n",
                           "line 4: the line of port 1 starts with 2"),
                          ("1 4\n", "the file ends before the line of port 1")]:
            with open(path, "w") as f:
                f.write(text)
            r, figure = airtime(program, "--port-sys", path)
            check(group, r.returncode == 2 and figure is None and ("%s: %s" % (path, why)) in r.stderr,
                  (text, r.returncode, r.stderr[:200]))
        r, figure = airtime(program, "--port-sys", os.path.join(work, "none.sys"))
        check(group, r.returncode == 2 and "none.sys: no such file" in r.stderr, r.stderr[:200])
        r, figure = airtime(program, "--port-sys", work)
        check(group, r.returncode == 2 and figure is None, "a folder read as port.sys: %r" % (r.stderr[:200],))


def main():
    options()
    arguments_reach_zfx()
    failed_runs_are_reported()
    strict_hosts()
    for layout in ("tsthost", "fbb"):
        dialogue(layout)
        short_report(layout)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
