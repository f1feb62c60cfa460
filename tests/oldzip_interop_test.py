#!/usr/bin/env python3
"""Archives made by oldzip, opened by the common readers: Info-ZIP unzip,
7-Zip, Python's zipfile and bsdtar. Usage: oldzip_interop_test.py OLDZIP"""
import os
import random
import signal
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

from e2e import check, summary

OLDZIP = os.path.abspath(sys.argv[1])
PASSWORD = "Pw7"

def oldzip(folder, archive, target, password=PASSWORD):
    return subprocess.run([OLDZIP, archive, target, "-s" + password], cwd=folder,
                          capture_output=True)


def text_bytes(size, seed):
    rng = random.Random(seed)
    words = ["packet", "radio", "BBS", "sysop", "1200", "baud", "AX.25", "node", "mail",
             "bulletin", "forward", "TNC", "frequency", "beacon", "\r\n"]
    out = []
    n = 0
    while n < size:
        w = rng.choice(words) + " "
        out.append(w)
        n += len(w)
    return "".join(out).encode()[:size]


def readers_agree(group, archive, expected):
    """expected: {name: bytes}. Every reader opens the archive with the
    password, finds exactly these entries, and refuses a wrong password."""
    t = subprocess.run(["unzip", "-P", PASSWORD, "-t", archive], capture_output=True, text=True)
    check(group, t.returncode == 0 and "No errors detected" in t.stdout, "unzip -t: " + t.stdout[-300:])
    t = subprocess.run(["7z", "t", "-p" + PASSWORD, archive], capture_output=True, text=True)
    check(group, t.returncode == 0 and "Everything is Ok" in t.stdout, "7z t: " + t.stdout[-300:])
    with zipfile.ZipFile(archive) as z:
        names = sorted(i.filename for i in z.infolist())
        check(group, names == sorted(expected), "entries %s" % names)
        for name, data in expected.items():
            try:
                got = z.read(name, pwd=PASSWORD.encode())
            except Exception as e:  # noqa: BLE001 - any failure is a failed check
                got = repr(e).encode()
            check(group, got == data, "bytes of " + name)
        for info in z.infolist():
            check(group, info.flag_bits & 1 and not info.flag_bits & 8 and info.extra == b"",
                  "encrypted, no data descriptor, no extra field: " + info.filename)
        # The cipher checks a password against one byte of the entry's
        # random header: once in 256 runs a wrong one passes that check, and
        # the entry is refused by inflate or its CRC instead.
        try:
            z.read(next(iter(expected)), pwd=b"wrong")
            check(group, False, "python read with a wrong password")
        except (RuntimeError, zlib.error, zipfile.BadZipFile):
            pass
    t = subprocess.run(["bsdtar", "-tf", archive], capture_output=True, text=True)
    check(group, t.returncode == 0 and sorted(t.stdout.split()) == sorted(expected),
          "bsdtar -tf: " + t.stdout + t.stderr)
    t = subprocess.run(["unzip", "-P", "wrong", "-t", archive], capture_output=True, text=True)
    check(group, t.returncode != 0, "unzip accepted a wrong password")
    t = subprocess.run(["7z", "t", "-pwrong", archive], capture_output=True, text=True)
    check(group, t.returncode != 0, "7z accepted a wrong password")


def command_line():
    group = "options, usage and the .ZIP that is always added"
    for args, status, text in [(["--help"], 0, b"Exit status: 0 the archive was made"),
                               (["--version"], 0, b"oldzip "), ([], 2, b"usage: oldzip"),
                               (["A", "B"], 2, b"usage: oldzip"), (["A", "B", "pw"], 2, b"usage: oldzip")]:
        r = subprocess.run([OLDZIP] + args, capture_output=True, timeout=10)
        check(group, r.returncode == status and text in r.stdout, (args, r))
    with tempfile.TemporaryDirectory() as top:
        open(os.path.join(top, "a.txt"), "wb").write(b"some text " * 50)
        r = oldzip(top, "out.zip", "*.TXT")
        check(group, r.returncode == 0 and
              b"oldzip: out.zip: the archive is out.zip.ZIP (.ZIP is always added)\r\n" in r.stdout,
              r.stdout)
        check(group, sorted(os.listdir(top)) == ["a.txt", "out.zip.ZIP"], os.listdir(top))
        r = oldzip(top, "OUT", "*.TXT")
        check(group, r.returncode == 0 and b"always added" not in r.stdout, r.stdout)


def source_files(top):
    """The folder Files of mixed-case names, with a hidden file and a folder
    that a pattern must pass over; returns the files by name."""
    src = os.path.join(top, "Files")
    os.mkdir(src)
    files = {
        "Readme.TXT": text_bytes(20000, 1),
        "notes.txt": text_bytes(5000, 2),
        "PRGPACK.DOC": text_bytes(300000, 3),  # more than one part
        "empty.txt": b"",
        "noise.txt": random.Random(4).randbytes(50000),  # does not compress
        "other.dat": b"not matched",
    }
    for name, data in files.items():
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    open(os.path.join(src, ".hidden.txt"), "w").write("hidden")
    os.mkdir(os.path.join(src, "folder.txt"))
    os.utime(os.path.join(src, "notes.txt"), (1700000000, 1700000000))
    return files


def wildcard_over_mixed_case_names(top, files):
    """Makes OUT.ZIP."""
    group = "wildcard over mixed-case names"
    r = oldzip(top, "OUT", "FILES\\*.*")
    check(group, r.returncode == 0, "exit status %d: %s %s" % (r.returncode, r.stdout, r.stderr))
    readers_agree(group, os.path.join(top, "OUT.ZIP"), files)
    with zipfile.ZipFile(os.path.join(top, "OUT.ZIP")) as z:
        stamp = time.localtime(1700000000)
        check(group, z.getinfo("notes.txt").date_time ==
              (stamp.tm_year, stamp.tm_mon, stamp.tm_mday, stamp.tm_hour, stamp.tm_min,
               stamp.tm_sec // 2 * 2), "modification time %r" % (z.getinfo("notes.txt").date_time,))


def text_files_by_pattern(top, files):
    """Makes txt.ZIP."""
    group = "upper-case pattern, lower-case names, empty and incompressible files"
    txt = {k: v for k, v in files.items() if k.lower().endswith(".txt")}
    r = oldzip(top, "txt", "files/*.TXT")
    check(group, r.returncode == 0, r.stdout)
    readers_agree(group, os.path.join(top, "txt.ZIP"), txt)
    lines = r.stdout.split(b"\r\n")
    check(group, lines[-1] == b"" and all(b"\n" not in l for l in lines),
          "every line ends with CR LF")
    check(group, any(b"noise.txt" in l and b"stored" in l for l in lines), "noise stored")
    check(group, any(b"empty.txt" in l for l in lines), "empty file listed")
    check(group, b"4 files" in lines[-2], "summary line: %r" % lines[-2])


def header_bytes(top):
    """Of txt.ZIP."""
    group = "header bytes"
    with zipfile.ZipFile(os.path.join(top, "txt.ZIP")) as z:
        overhead = os.path.getsize(os.path.join(top, "txt.ZIP")) - sum(
            i.compress_size for i in z.infolist())
        minimal = 22 + sum(30 + 46 + 2 * len(i.filename) for i in z.infolist())
        check(group, overhead == minimal, "overhead %d, minimal %d" % (overhead, minimal))


def large_set_in_parts(top):
    """Makes BIG.ZIP."""
    group = "large set in parts"
    big = os.path.join(top, "big")
    os.mkdir(big)
    bigfiles = {"a.txt": text_bytes(5_000_000, 5), "b.txt": text_bytes(2_100_000, 6)}
    for name, data in bigfiles.items():
        open(os.path.join(big, name), "wb").write(data)
    r = oldzip(top, "BIG", "BIG/*.TXT")
    check(group, r.returncode == 0, r.stdout)
    readers_agree(group, os.path.join(top, "BIG.ZIP"), bigfiles)


def fresh_encryption_headers(top):
    """Makes OUT.ZIP again."""
    group = "fresh encryption header per entry and per run"
    first = open(os.path.join(top, "OUT.ZIP"), "rb").read()
    oldzip(top, "OUT", "FILES\\*.*")
    second = open(os.path.join(top, "OUT.ZIP"), "rb").read()
    check(group, first != second and len(first) == len(second), "archives identical")


def replace_and_failures(top, files):
    """Replaces txt.ZIP."""
    group = "replace, and failures that leave the earlier archive"
    before = open(os.path.join(top, "txt.ZIP"), "rb").read()
    for args, status in ((["txt", "files/none.*"], 1), (["txt", "files/*.txt", ""], 1)):
        r = oldzip(top, *args)
        check(group, r.returncode == status and r.stdout.startswith(b"oldzip: ")
              and r.stdout.count(b"\r\n") == 1, "%s: %d %r" % (args, r.returncode, r.stdout))
    r = subprocess.run([OLDZIP, "txt", "files/*.txt"], cwd=top, capture_output=True)
    check(group, r.returncode == 2 and r.stdout.startswith(b"usage:"), "usage")
    r = oldzip(top, "nowhere/txt", "files/*.txt")
    check(group, r.returncode == 1, "missing folder")
    check(group, open(os.path.join(top, "txt.ZIP"), "rb").read() == before, "earlier archive changed")
    r = oldzip(top, "TXT", "files/notes.txt")  # the same archive, named in upper case
    check(group, r.returncode == 0, r.stdout)
    check(group, not os.path.exists(os.path.join(top, "TXT.ZIP")), "a second archive beside it")
    readers_agree(group, os.path.join(top, "txt.ZIP"), {"notes.txt": files["notes.txt"]})


def full_disk_and_huge_files(top):
    group = "full disk and 4 GiB files fail cleanly"
    noise = os.path.join(top, "noise.bin")
    open(noise, "wb").write(random.Random(7).randbytes(200000))
    small = os.path.join(top, "small.txt")
    open(small, "wb").write(b"small\r\n")
    full = os.path.join(top, "full")
    os.mkdir(full)
    # A 64 KB file system in a mount namespace of its own: an earlier
    # archive fits, the new one does not.
    script = ('mount -t tmpfs -o size=64k tmpfs "$1" && "$2" "$1/A" "$3" -s%s && '
              'cp "$1/A.ZIP" "$1/../before.zip" && "$2" "$1/A" "$4" -s%s; echo "status $?"; '
              'cmp "$1/A.ZIP" "$1/../before.zip" && echo same; ls -a "$1"') % (PASSWORD, PASSWORD)
    r = subprocess.run(["unshare", "--mount", "sh", "-c", script, "sh", full, OLDZIP, small, noise],
                       capture_output=True, text=True)
    check(group, "No space left on device" in r.stdout and "status 1" in r.stdout, r.stdout + r.stderr)
    check(group, "same" in r.stdout, "earlier archive changed: " + r.stdout)
    check(group, ".oldzip" not in r.stdout, "temporary file left: " + r.stdout)
    huge = os.path.join(top, "huge.bin")
    with open(huge, "wb") as f:
        f.truncate(4 << 30)  # sparse: takes no disk
    r = oldzip(top, "HUGE", "huge.bin")
    check(group, r.returncode == 1 and b"4 GiB or more" in r.stdout, r.stdout)
    os.remove(huge)


def killed_run(top):
    """Leaves BIG.ZIP as it was."""
    group = "killed run leaves no partial archive; password not in the process list"
    huge = os.path.join(top, "huge")
    os.mkdir(huge)
    for i in range(6):
        open(os.path.join(huge, "h%d.txt" % i), "wb").write(text_bytes(8_000_000, 10 + i))
    before = open(os.path.join(top, "BIG.ZIP"), "rb").read()
    p = subprocess.Popen([OLDZIP, "BIG", "HUGE/*.TXT", "-sS3cr3t"], cwd=top,
                         stdout=subprocess.DEVNULL)
    deadline = time.time() + 5  # the process may take a moment to start under load
    while True:
        cmdline = open("/proc/%d/cmdline" % p.pid, "rb").read()
        if (b"HUGE/*.TXT" in cmdline and b"S3cr3t" not in cmdline) or time.time() > deadline:
            break
        time.sleep(0.02)
    check(group, b"S3cr3t" not in cmdline and b"HUGE/*.TXT" in cmdline, repr(cmdline))
    time.sleep(0.2)  # into the packing
    p.send_signal(signal.SIGTERM)
    p.wait()
    check(group, p.returncode != 0, "still exited 0")
    check(group, open(os.path.join(top, "BIG.ZIP"), "rb").read() == before, "BIG.ZIP changed")
    check(group, not [n for n in os.listdir(top) if n.startswith(".oldzip")],
          "temporary file left: %s" % os.listdir(top))


def main():
    command_line()
    # The groups run in this order in one folder: later ones use the
    # archives that earlier ones made.
    with tempfile.TemporaryDirectory() as top:
        files = source_files(top)
        wildcard_over_mixed_case_names(top, files)
        text_files_by_pattern(top, files)
        header_bytes(top)
        large_set_in_parts(top)
        fresh_encryption_headers(top)
        replace_and_failures(top, files)
        full_disk_and_huge_files(top)
        killed_run(top)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
