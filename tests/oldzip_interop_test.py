#!/usr/bin/env python3
"""Archives made by oldzip, opened by the common readers: Info-ZIP unzip,
7-Zip, Python's zipfile and bsdtar. Usage:
oldzip_interop_test.py OLDZIP CMDLINE_POLLER [GROUP...]
Each group makes its own files in a folder of its own, so the groups run
alone, in any order or side by side; without GROUP every group runs, one
after the other. --list names the groups."""
import concurrent.futures
import glob
import gzip
import io
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile
import zlib

from e2e import check, summary

OLDZIP = os.path.abspath(sys.argv[1]) if len(sys.argv) > 2 else None
POLLER = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
PASSWORD = "Pw7"
# Without a budget an archive's bytes depend on the files and the options
# alone, not on the cores: the groups that check that, and every group that
# is not about the budget, run without one (the budget's groups set theirs).
os.environ["OLDZIP_BUDGET"] = "0"
os.environ.pop("OLDZIP_SPEED", None)
# A sanitizer's build (its shadow memory counts in the peak; it runs some
# ten times slower).
SANITIZED = bool(OLDZIP) and b"__asan_init" in open(OLDZIP, "rb").read()

# The groups by name, in the order a whole run takes them.
GROUPS = {}


def interop_group(name):
    """Registers a group under its name: a function of one empty folder of
    its own. (CMakeLists.txt reads the lines "@interop_group("name")", one
    ctest test each: a name it cannot read would leave the group out.)"""
    if not re.fullmatch("[a-z0-9_]+", name):
        raise ValueError("group name %r: only a-z, 0-9 and _" % name)

    def register(function):
        GROUPS[name] = function
        return function
    return register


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
            if len(data) > 4_000_000:  # Python decrypts slowly: unzip's bytes, compared here
                got = subprocess.run(["unzip", "-p", "-P", PASSWORD, archive, name],
                                     capture_output=True).stdout
                check(group, got == data, "bytes of %s from unzip -p" % name)
                continue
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
        # the entry is refused by inflate or its CRC instead (an empty entry
        # has nothing to refuse it by: it is not the one tried).
        try:
            z.read(min((n for n in expected if expected[n]), key=lambda n: len(expected[n])),
                   pwd=b"wrong")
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


@interop_group("options")
def command_line(top):
    group = "options, usage and the .ZIP that is always added"
    for args, status, text in [(["--help"], 0, b"Exit status: 0 the archive was made"),
                               (["--version"], 0, b"oldzip "), ([], 2, b"usage: oldzip"),
                               (["A", "B"], 2, b"usage: oldzip"), (["A", "B", "pw"], 2, b"usage: oldzip")]:
        r = subprocess.run([OLDZIP] + args, capture_output=True, timeout=10)
        check(group, r.returncode == status and text in r.stdout, (args, r))
    open(os.path.join(top, "a.txt"), "wb").write(b"some text " * 50)
    r = oldzip(top, "out.zip", "*.TXT")
    check(group, r.returncode == 0 and
          b"oldzip: out.zip: the archive is out.zip.ZIP (.ZIP is always added)\r\n" in r.stdout,
          r.stdout)
    check(group, sorted(os.listdir(top)) == ["a.txt", "out.zip.ZIP"], os.listdir(top))
    r = oldzip(top, "OUT", "*.TXT")
    check(group, r.returncode == 0 and b"always added" not in r.stdout, r.stdout)


def gz_bytes(data):
    return gzip.compress(data, 6, mtime=0)


def doc_tar(size, seed):
    """A tar of a documentation folder: text files, and the .gz files that
    Debian puts beside them."""
    out = io.BytesIO()
    rng = random.Random(seed)
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as tar:
        n = 0
        while out.tell() < size:
            n += 1
            text = text_bytes(rng.randrange(200, 40000), rng.randrange(1 << 30))
            name, data = ("doc/pkg%d/changelog.Debian.gz" % n, gz_bytes(text)) if n % 3 == 0 else \
                ("doc/pkg%d/copyright" % n, text)
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 1700000000
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


def deb_package(folder):
    """A Debian package as dpkg-deb builds it (gzip members), or None."""
    root = os.path.join(folder, "pkgroot")
    os.makedirs(os.path.join(root, "DEBIAN"))
    os.makedirs(os.path.join(root, "usr/share/doc/zfx-sample"))
    open(os.path.join(root, "DEBIAN/control"), "w").write(
        "Package: zfx-sample\nVersion: 1.0\nArchitecture: all\nMaintainer: Sysop <sysop@example.org>\n"
        "Description: sample\n sample package\n")
    open(os.path.join(root, "usr/share/doc/zfx-sample/README"), "wb").write(text_bytes(150000, 40))
    open(os.path.join(root, "usr/share/doc/zfx-sample/data.bin"), "wb").write(
        random.Random(41).randbytes(20000))
    deb = os.path.join(folder, "sample.deb")
    r = subprocess.run(["dpkg-deb", "-Zgzip", "--root-owner-group", "--build", root, deb],
                       capture_output=True)
    return open(deb, "rb").read() if r.returncode == 0 else None


def hundred_megabytes(seed):
    """100,000,000 bytes: a tar of documents, then a shared library (and
    random bytes where this machine has too little of either)."""
    parts = [doc_tar(40_000_000, seed)]
    libs = sorted((p for p in glob.glob("/usr/lib/x86_64-linux-gnu/*.so*")
                   if os.path.isfile(p) and not os.path.islink(p)), key=os.path.getsize)
    if libs:
        parts.append(open(libs[-1], "rb").read()[:60_000_000])
    data = b"".join(parts)
    return (data + random.Random(seed).randbytes(max(0, 100_000_000 - len(data))))[:100_000_000]


def real_world_shapes(folder, large):
    """The shapes that once made archives no reader opened: small ones
    (packed with the slow encoder) or, with large, all of them (the fast
    one)."""
    rng = random.Random(30)
    small = {
        "docs.tar": doc_tar(600_000, 31),
        "selfx.exe": open("/bin/ls", "rb").read() + gz_bytes(text_bytes(200_000, 32)),
        "text+rand.txt": text_bytes(32768, 33) + rng.randbytes(300),
    }
    deb = deb_package(folder)
    check("real-world shapes", deb is not None, "dpkg-deb could not build a package")
    if deb:
        small["sample.deb"] = deb
    if not large:
        return small
    files = dict(small)
    files["text+1MiB.bin"] = text_bytes(2 << 20, 34) + rng.randbytes(1 << 20)
    files["text+6MiB.bin"] = text_bytes(2 << 20, 35) + rng.randbytes(6 << 20)
    files["mix100.bin"] = hundred_megabytes(36)
    return files


def entries_of(archive):
    """Name, CRC, method and compressed size of every entry; with the
    decrypted compressed bytes of the small ones (the cipher is slow in
    Python)."""
    out = {}
    with zipfile.ZipFile(archive) as z:
        raw = open(archive, "rb").read()
        for info in z.infolist():
            start = info.header_offset + 30 + len(info.filename.encode("cp437", "replace"))
            data = None
            if info.compress_size < 300_000:
                decrypter = zipfile._ZipDecrypter(PASSWORD.encode())  # noqa: SLF001
                data = decrypter(raw[start:start + info.compress_size])[12:]
            out[info.filename] = (info.CRC, info.compress_type, info.compress_size, data)
    return out


def core_sets():
    """One core, two others and all: the runs on each at once, on cores
    drawn at random, so that groups running side by side do not all crowd
    onto the first core."""
    cpus = sorted(os.sched_getaffinity(0))
    drawn = random.SystemRandom().sample(cpus, min(3, len(cpus)))
    return (("1", drawn[:1]), ("2", sorted(drawn[-2:])), ("all", cpus))


def run_side_by_side(commands, **kwargs):
    """subprocess.run of each command, all at once; the results in order."""
    with concurrent.futures.ThreadPoolExecutor(len(commands)) as pool:
        return list(pool.map(lambda c: subprocess.run(c, capture_output=True, **kwargs), commands))


def shapes_on_cores(top, large):
    """Every shape round-trips on 1 core, 2 and all, and gives the same
    compressed data on each."""
    group = "real-world shapes on 1, 2 and all cores"
    name = "LARGE" if large else "SMALL"
    folder = os.path.join(top, "shapes")
    os.mkdir(folder)
    files = real_world_shapes(folder, large)
    os.mkdir(os.path.join(folder, name))
    for f, data in files.items():
        open(os.path.join(folder, name, f), "wb").write(data)
    seen = None
    runs = core_sets()
    results = run_side_by_side([["taskset", "-c", ",".join(map(str, chosen)), OLDZIP, "%s-%s" % (name, label),
                                 name + "/*.*", "-s" + PASSWORD] for label, chosen in runs], cwd=folder)
    for (label, chosen), r in zip(runs, results):
        archive = "%s-%s" % (name, label)
        check(group, r.returncode == 0, "%s: %d %r" % (archive, r.returncode, r.stdout[-300:]))
        path = os.path.join(folder, archive + ".ZIP")
        readers_agree(group + " (%s, %s cores)" % (name, label), path, files)
        entries = entries_of(path)
        if seen is not None:
            for entry, (crc, method, size, data) in seen.items():
                got = entries.get(entry)
                check(group, got is not None and got[:3] == (crc, method, size)
                      and got[3] == data, "%s on %s cores: %s differs" % (archive, label, entry))
        else:
            seen = entries
        os.remove(path)


@interop_group("shapes_small")
def small_shapes_on_cores(top):
    shapes_on_cores(top, large=False)


@interop_group("shapes_large")
def large_shapes_on_cores(top):
    shapes_on_cores(top, large=True)


def property_files(seed, count):
    """Files shaped like a sysop's: texts, programs, runs, tiny and empty
    files, incompressible and already-compressed data, and mixes of them;
    each drawn from the seed."""
    rng = random.Random(seed)
    program = open("/bin/ls", "rb").read()

    def piece(size):
        kind = rng.randrange(6)
        if kind == 0:
            return text_bytes(size, rng.randrange(1 << 30))
        if kind == 1:
            return rng.randbytes(size)
        if kind == 2:
            return bytes([rng.randrange(256)]) * size
        if kind == 3:
            start = rng.randrange(max(1, len(program) - size))
            return program[start:start + size]
        if kind == 4:
            return gz_bytes(text_bytes(size * 3, rng.randrange(1 << 30)))[:size]
        return bytes(rng.randrange(4) for _ in range(size))  # a small alphabet

    files = {"empty.txt": b"", "one.txt": b"x", "crlf.txt": b"\r\n" * 3,
             "noise.bin": rng.randbytes(30000), "prog.exe": program[:150000]}
    for n in range(count):
        size = rng.choice([rng.randrange(1, 200), rng.randrange(200, 5000), rng.randrange(5000, 300000)])
        data = b""
        while len(data) < size:
            data += piece(rng.randrange(1, max(2, size // rng.choice([1, 2, 5]))))
        files["f%02d_%d.dat" % (n, size)] = data[:size]
    return files


def methods_of(archive):
    with zipfile.ZipFile(archive) as z:
        return {i.filename: i.compress_type for i in z.infolist()}


def unzip_reads(group, archive, files, methods):
    """Info-ZIP unzip 6.0 gives every deflate and bzip2 entry byte for byte
    and refuses the LZMA ones (it has no LZMA), never wrong bytes."""
    for name, data in files.items():
        r = subprocess.run(["unzip", "-p", "-P", PASSWORD, archive, name], capture_output=True)
        if methods[name] == zipfile.ZIP_LZMA:
            check(group, r.returncode != 0 and r.stdout == b"", "unzip on LZMA %s: %r" % (name, r))
        else:
            check(group, r.returncode == 0 and r.stdout == data, "unzip -p %s: %d" % (name, r.returncode))


def seven_zip_reads(group, archive, files):
    for name, data in files.items():
        r = subprocess.run(["7z", "e", "-so", "-p" + PASSWORD, archive, name], capture_output=True)
        check(group, r.returncode == 0 and r.stdout == data, "7z e %s: %d %r" % (name, r.returncode, r.stderr[-200:]))


def bsdtar_reads(group, archive, files, methods):
    """bsdtar lists every entry and gives the stored and deflate ones byte for
    byte. The libarchive of Debian 12 (3.6) does not decrypt bzip2 or LZMA
    entries: those it must refuse, never hand out wrong bytes."""
    t = subprocess.run(["bsdtar", "-tf", archive], capture_output=True, text=True)
    check(group, t.returncode == 0 and sorted(t.stdout.split("\n")[:-1]) == sorted(files),
          "bsdtar -tf: " + t.stdout[-300:] + t.stderr)
    refused = 0
    for name, data in files.items():
        r = subprocess.run(["bsdtar", "-xOf", archive, "--passphrase", PASSWORD, name], capture_output=True)
        if methods[name] in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
            check(group, r.returncode == 0 and r.stdout == data, "bsdtar -x %s: %r" % (name, r.stderr))
        elif r.returncode == 0:
            check(group, r.stdout == data, "bsdtar gave wrong bytes for %s" % name)
        else:
            refused += 1
    if refused:
        print("%s: bsdtar refused %d bzip2/LZMA entries (encrypted, which its libarchive cannot read)"
              % (group, refused))


@interop_group("methods")
def other_methods(top):
    """OLDZIP_METHODS and --methods: every entry the smallest of the allowed
    methods, the archive the same on 1, 2 and all cores, and every reader that
    has the methods gives the sources back."""
    group = "methods: deflate, bzip2, LZMA"
    folder = os.path.join(top, "methods")
    os.makedirs(os.path.join(folder, "SRC"))
    files = property_files(50, 36)
    for name, data in files.items():
        open(os.path.join(folder, "SRC", name), "wb").write(data)
    sizes = {}
    for label, env_list, option in (("deflate", None, None), ("bzip2", "deflate,bzip2", None),
                                    ("all", None, "deflate,bzip2,lzma")):
        env = {k: v for k, v in os.environ.items() if k != "OLDZIP_METHODS"}
        if env_list:
            env["OLDZIP_METHODS"] = env_list
        if option:
            env["OLDZIP_METHODS"] = "deflate,nonsense"  # the option wins over the environment
        seen = None
        # The deflate parts' independence of the cores is checked by the
        # shapes groups; here what the other methods add to it.
        runs = core_sets() if label == "all" else core_sets()[-1:]
        commands = []
        for cores, chosen in runs:
            command = ["taskset", "-c", ",".join(map(str, chosen)), OLDZIP]
            if option:  # both spellings of the option
                command += ["--methods=" + option] if cores == "2" else ["--methods", option]
            commands.append(command + ["M-%s-%s" % (label, cores), "SRC/*.*", "-s" + PASSWORD])
        for (cores, chosen), r in zip(runs, run_side_by_side(commands, cwd=folder, env=env)):
            archive = "M-%s-%s" % (label, cores)
            check(group, r.returncode == 0, "%s: %d %r" % (archive, r.returncode, r.stdout[-300:]))
            path = os.path.join(folder, archive + ".ZIP")
            entries = entries_of(path)
            if seen is None:
                seen = entries
            else:
                check(group, entries == seen, "%s differs from 1 core" % archive)
        path = os.path.join(folder, "M-%s-all.ZIP" % label)
        methods = methods_of(path)
        sizes[label] = {n: e[2] for n, e in seen.items()}
        used = set(methods.values())
        expected = {"deflate": {0, 8}, "bzip2": {0, 8, 12}, "all": {0, 8, 12, 14}}[label]
        check(group, used == expected, "%s: methods used %s" % (label, sorted(used)))
        check(group, methods["empty.txt"] == 0 and methods["noise.bin"] == 0,
              "%s: %r" % (label, {n: methods[n] for n in ("empty.txt", "noise.bin")}))
        readers_agree(group + " (" + label + ")", path, files) if label == "deflate" else None
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                needed = {0: 20, 8: 20, 12: 46, 14: 63}[info.compress_type]
                check(group, info.extract_version == needed and
                      bool(info.flag_bits & 2) == (info.compress_type == 14),
                      "%s: version %d, flags %x" % (info.filename, info.extract_version, info.flag_bits))
                got = z.read(info, pwd=PASSWORD.encode()) if info.file_size < 1 << 20 else None
                check(group, got is None or got == files[info.filename], "zipfile: " + info.filename)
        if label != "deflate":
            seven_zip_reads(group + " (7z, %s)" % label, path, files)
            unzip_reads(group + " (unzip, %s)" % label, path, files, methods)
            bsdtar_reads(group + " (bsdtar, %s)" % label, path, files, methods)
    for name in files:
        check(group, sizes["bzip2"][name] <= sizes["deflate"][name] and
              sizes["all"][name] <= sizes["bzip2"][name], "not the smallest: %s %r"
              % (name, [sizes[l][name] for l in ("deflate", "bzip2", "all")]))
    total = {l: os.path.getsize(os.path.join(folder, "M-%s-all.ZIP" % l)) for l in sizes}
    print("methods on %d property-style files: deflate %d, deflate,bzip2 %d, deflate,bzip2,lzma %d bytes"
          % (len(files), total["deflate"], total["bzip2"], total["all"]))
    check(group, not temporary_names(folder), "left: %s" % temporary_names(folder))


ANY_SIZE_GROUP = "methods: bzip2 and LZMA at any size, one byte more changes 64 bytes at most"


def any_size_files(folder):
    """A file of 4 MiB and one of a byte more, where bzip2 and LZMA once
    stopped, a large mixed one (a tar of documents, then a program), noise
    and small files, in folder/ANY; the files, the generator for the rest of
    the group, and the run of oldzip with every method on them, with a
    budget (its speed figure fixed)."""
    os.mkdir(os.path.join(folder, "ANY"))
    rng = random.Random(53)
    files = {"limit.txt": text_bytes(4 << 20, 51), "over.txt": text_bytes((4 << 20) + 1, 51),
             "large.tar": doc_tar(7_000_000, 52) + open("/bin/ls", "rb").read(),
             "noise.bin": rng.randbytes(300_000)}
    files.update(property_files(54, 8))
    for name, data in files.items():
        open(os.path.join(folder, "ANY", name), "wb").write(data)
    env = {k: v for k, v in os.environ.items() if k not in ("OLDZIP_BUDGET", "OLDZIP_SPEED")}
    # A speed figure far below this machine's: the plan takes a fraction of
    # its budget, so a busy machine keeps to it too (past its budget a run
    # leaves out what has not started, and its bytes differ).
    env["OLDZIP_SPEED"] = "10"

    def run(archive, budget):
        r = subprocess.run([OLDZIP, "--methods", "deflate,bzip2,lzma", "--budget", budget, archive,
                            "ANY/*.*", "-s" + PASSWORD], cwd=folder, capture_output=True, env=env)
        check(ANY_SIZE_GROUP, r.returncode == 0, "budget %s: %d %r" % (budget, r.returncode, r.stdout[-300:]))
        return os.path.join(folder, archive + ".ZIP")

    return files, rng, run


@interop_group("methods_any_size")
def methods_any_size(top):
    """bzip2 and LZMA on files of any size: the file of 4 MiB and the one of
    a byte more pack alike, the large mixed one gets bzip2 or LZMA too;
    7-Zip and unzip read the archive."""
    group = ANY_SIZE_GROUP
    files, _, run = any_size_files(top)
    path = run("ALL", "0")
    entries = entries_of(path)
    methods = {name: e[1] for name, e in entries.items()}
    check(group, methods["limit.txt"] in (12, 14) and methods["over.txt"] == methods["limit.txt"] and
          methods["large.tar"] in (12, 14) and methods["noise.bin"] == 0, methods)
    check(group, abs(entries["over.txt"][2] - entries["limit.txt"][2]) <= 64,
          "4 MiB and a byte more: %d and %d bytes" % (entries["limit.txt"][2], entries["over.txt"][2]))
    seven_zip_reads(group, path, files)
    unzip_reads(group, path, files, methods)


def one_byte_more(top, budget, trials):
    """One byte added anywhere in the set, in small and large files: the
    archive 64 bytes more or less at most, and the large files still with
    bzip2 or LZMA."""
    group = ANY_SIZE_GROUP
    files, rng, run = any_size_files(top)
    names = sorted(n for n, d in files.items() if len(d) > 1000)
    base = os.path.getsize(run("P0", budget))
    for trial in range(trials):
        name = names[trial * 5 % len(names)] if trial else "over.txt"
        data = files[name]
        at = rng.randrange(len(data) + 1)
        open(os.path.join(top, "ANY", name), "wb").write(data[:at] + b"#" + data[at:])
        grown = run("P1", budget)
        open(os.path.join(top, "ANY", name), "wb").write(data)
        size = os.path.getsize(grown)
        check(group, abs(size - base) <= 64, "budget %s: one byte added to %s at %d: %d -> %d bytes"
              % (budget, name, at, base, size))
    methods = methods_of(grown)
    print("%s: budget %s: %d bytes, methods %s" % (group, budget, base, sorted(methods.items())))
    check(group, methods["over.txt"] in (12, 14) and methods["large.tar"] in (12, 14),
          "budget %s: the large files without bzip2 or LZMA: %r" % (budget, methods))


@interop_group("methods_any_size_byte_unlimited")
def methods_any_size_byte_unlimited(top):
    one_byte_more(top, "0", 1)  # no budget: zopfli on all, slow


@interop_group("methods_any_size_byte_budget")
def methods_any_size_byte_budget(top):
    # A budget that pays for every file's best LZMA at the fixed speed
    # figure (some 40 s of plan): at its edge one byte can move a file to
    # another preset, which the manual tells.
    one_byte_more(top, "60", 3)


@interop_group("methods_wrong_list")
def methods_wrong_list(top):
    group = "methods: a wrong list makes no archive"
    folder = top
    os.mkdir(os.path.join(folder, "SRC"))
    for name, data in property_files(50, 36).items():
        open(os.path.join(folder, "SRC", name), "wb").write(data)
    env = {k: v for k, v in os.environ.items() if k != "OLDZIP_METHODS"}
    r = subprocess.run([OLDZIP, "--methods", "deflate,bzip2,lzma", "M-all-all", "SRC/*.*", "-s" + PASSWORD],
                       cwd=folder, capture_output=True, env=env)
    check(group, r.returncode == 0, "the earlier archive: %d %r" % (r.returncode, r.stdout))
    before = open(os.path.join(folder, "M-all-all.ZIP"), "rb").read()
    for env_list, option, status, text in (
            ("deflate,zstd", None, 1, b'OLDZIP_METHODS: unknown method "zstd"'),
            ("lzma", None, 1, b"OLDZIP_METHODS: the list must hold deflate (every unzip opens it)\r\n"),
            (None, "deflate,,bzip2", 2, b"--methods: an empty name"),
            (None, "gzip", 2, b'--methods: unknown method "gzip"')):
        env = dict(os.environ, OLDZIP_METHODS=env_list) if env_list else dict(os.environ)
        command = [OLDZIP] + (["--methods", option] if option else []) + ["M-all-all", "SRC/*.*",
                                                                          "-s" + PASSWORD]
        r = subprocess.run(command, cwd=folder, capture_output=True, env=env)
        check(group, r.returncode == status and r.stdout.startswith(b"oldzip: " + text) and
              r.stdout.count(b"\r\n") == 1, "%r: %d %r" % (env_list or option, r.returncode, r.stdout))
    # The budget's option and variables the same way: a wrong value is one
    # line, exit status 2 from the option, 1 from the environment.
    for variables, options, status, text in (
            ({"OLDZIP_BUDGET": "soon"}, [], 1, b'OLDZIP_BUDGET: "soon" is no number of seconds'),
            ({"OLDZIP_BUDGET": "-1"}, [], 1, b'OLDZIP_BUDGET: "-1" is no number of seconds'),
            ({"OLDZIP_BUDGET": "1e9"}, [], 1, b'OLDZIP_BUDGET: "1e9" is no number of seconds'),
            ({"OLDZIP_BUDGET": "5", "OLDZIP_SPEED": "0.5"}, [], 1, b'OLDZIP_SPEED: "0.5" is no speed'),
            ({}, ["--budget", "1.2.3"], 2, b'--budget: "1.2.3" is no number of seconds'),
            ({"OLDZIP_BUDGET": "nonsense"}, ["--budget=."], 2, b'--budget: "." is no number of seconds'),
            ({}, ["--budget", "2", "--methods", "gzip"], 2, b'--methods: unknown method "gzip"')):
        env = dict(os.environ, **variables)
        r = subprocess.run([OLDZIP] + options + ["M-all-all", "SRC/*.*", "-s" + PASSWORD], cwd=folder,
                           capture_output=True, env=env)
        check(group, r.returncode == status and r.stdout.startswith(b"oldzip: " + text) and
              r.stdout.count(b"\r\n") == 1, "%r %r: %d %r" % (variables, options, r.returncode, r.stdout))
    check(group, open(os.path.join(folder, "M-all-all.ZIP"), "rb").read() == before, "archive changed")
    check(group, not temporary_names(folder), "left: %s" % temporary_names(folder))
    # Both options, in either order and spelling, with a wrong variable
    # that the option overrides. (No budget: every file gets bzip2 tried,
    # whatever the machine's load; under a budget only text would.)
    for options in (["--budget", "0", "--methods", "deflate,bzip2"], ["--methods=deflate,bzip2", "--budget=0"]):
        r = subprocess.run([OLDZIP] + options + ["OPT", "SRC/*.*", "-s" + PASSWORD], cwd=folder,
                           capture_output=True, env=dict(os.environ, OLDZIP_BUDGET="soon", OLDZIP_SPEED="3"))
        check(group, r.returncode == 0 and zipfile.ZIP_BZIP2 in methods_of(os.path.join(folder, "OPT.ZIP")).values(),
              "%r: %d %r" % (options, r.returncode, r.stdout[-200:]))


def run_measured(command, folder, env):
    """Runs oldzip under GNU time; returns the result and its peak memory in
    KiB. (The rusage of a child of this process would count this process's
    own memory, which the child had until its exec.)"""
    check("time budget", os.path.exists("/usr/bin/time"), "/usr/bin/time (package time) is not installed")
    timing = os.path.join(folder, "peak.txt")
    r = subprocess.run(["/usr/bin/time", "-o", timing, "-f", "%M"] + command, cwd=folder, env=env,
                       capture_output=True)
    peak = int(open(timing).read().split()[-1]) if os.path.exists(timing) else 1 << 40
    return r, peak


BUDGET_GROUP = "time budget"


def budget_fixture(top):
    """A mixed set of small files, a tar of documents and a program holding
    compressed bytes, in top/budget/SRC; the files, the machine's processors,
    the first two of them, and the run of oldzip on them (its budget,
    methods, speed figure and cores) with its peak memory."""
    group = BUDGET_GROUP
    folder = os.path.join(top, "budget")
    os.makedirs(os.path.join(folder, "SRC"))
    files = property_files(70, 30)
    files["docs.tar"] = doc_tar(1_500_000, 71)
    files["selfx.exe"] = open("/bin/ls", "rb").read() + gz_bytes(text_bytes(200_000, 72))
    for name, data in files.items():
        open(os.path.join(folder, "SRC", name), "wb").write(data)
    cpus = sorted(os.sched_getaffinity(0))
    two = ["taskset", "-c", ",".join(map(str, cpus[:2]))]

    def run(archive, budget, methods="deflate", speed=None, cores=two, target="SRC/*.*"):
        env = {k: v for k, v in os.environ.items() if k not in ("OLDZIP_BUDGET", "OLDZIP_SPEED")}
        if speed:
            env["OLDZIP_SPEED"] = speed
        command = cores + [OLDZIP, "--methods", methods]
        if budget is not None:
            command += ["--budget", budget]
        r, peak = run_measured(command + [archive, target, "-s" + PASSWORD], folder, env)
        check(group, r.returncode == 0, "%s, budget %s: %d %r" % (archive, budget, r.returncode, r.stdout[-300:]))
        return os.path.join(folder, archive + ".ZIP"), peak

    return folder, files, cpus, two, run


@interop_group("budgets")
def budgets(top):
    """Under every budget, from one the fastest path overruns to none, each
    archive reads back in every reader that has its methods, and a larger
    budget never makes the archive larger by more than noise."""
    group = BUDGET_GROUP
    folder, files, cpus, two, run = budget_fixture(top)
    for methods in ("deflate", "deflate,bzip2,lzma"):
        sizes = {}
        for budget in ("0.001", "0.2", "1", None, "0"):  # None: the default, 5 s
            path, _ = run("B", budget, methods)
            label = "%s, budget %s" % (methods, budget or "default")
            if methods == "deflate":
                readers_agree(group + " (" + label + ")", path, files)
            else:
                seven_zip_reads(group + " (7z, " + label + ")", path, files)
                unzip_reads(group + " (unzip, " + label + ")", path, files, methods_of(path))
            sizes[budget] = os.path.getsize(path)
        print("%s: %s under the budgets 0.001, 0.2, 1, 5 s and none: %s bytes"
              % (group, methods, ", ".join(str(sizes[b]) for b in ("0.001", "0.2", "1", None, "0"))))
        check(group, sizes["0"] <= sizes["1"] * 1.001 and sizes["1"] <= sizes["0.001"],
              "%s: more time, a larger archive: %r" % (methods, sizes))



@interop_group("budgets_overrun")
def budgets_overrun(top):
    """A run past its budget: its late parts go the fastest way, and the
    archive still reads back."""
    group = BUDGET_GROUP
    folder, files, cpus, two, run = budget_fixture(top)
    # A speed figure far above this machine's: the plan overruns its budget,
    # and what is not started by then goes the fastest way (level 6 in place
    # of zopfli's parts, no bzip2 or LZMA), joined into the same entries.
    for methods in ("deflate", "deflate,bzip2,lzma"):
        path, _ = run("F", "0.05", methods, "50000")
        label = "%s, overrun past its budget" % methods
        seven_zip_reads(group + " (7z, " + label + ")", path, files)
        unzip_reads(group + " (unzip, " + label + ")", path, files, methods_of(path))
    # The same plan with time to keep it is smaller: the overrun's late parts
    # really went the fastest way.
    overrun = os.path.getsize(run("F", "0.05", "deflate", "50000")[0])
    kept = os.path.getsize(run("G", "80000", "deflate", "50000")[0])
    check(group, overrun > kept, "an overrun made %d bytes, the same plan kept %d" % (overrun, kept))



@interop_group("budgets_same_bytes")
def budgets_same_bytes(top):
    """The same budget, cores and speed figure give the same bytes on every
    run."""
    group = BUDGET_GROUP
    folder, files, cpus, two, run = budget_fixture(top)
    # The same input, options, budget, cores and speed figure: the same
    # compressed bytes (the encryption headers are random), on 1 and 2 cores,
    # for a run that keeps to its budget: a slow speed figure plans some
    # forty times less than the machine does, so a busy machine keeps it too.
    for cores, chosen in (("1", cpus[:1]), ("2", cpus[:2])):
        prefix = ["taskset", "-c", ",".join(map(str, chosen))]
        for methods in ("deflate", "deflate,bzip2,lzma"):
            first = entries_of(run("D1", "5", methods, "2", prefix)[0])
            again = entries_of(run("D2", "5", methods, "2", prefix)[0])
            check(group, first == again, "%s on %s cores: two runs differ" % (methods, cores))



@interop_group("budgets_one_byte")
def budgets_one_byte(top):
    """One byte added anywhere changes the archive by 64 bytes at most."""
    group = BUDGET_GROUP
    folder, files, cpus, two, run = budget_fixture(top)
    # One byte added anywhere: at most 64 bytes more or less.
    rng = random.Random(73)
    names = sorted(n for n, d in files.items() if len(d) > 1000)
    for methods in ("deflate", "deflate,bzip2,lzma"):
        for budget in ("1.5", "10"):
            base = os.path.getsize(run("P0", budget, methods, "2")[0])
            for trial in range(4):
                name = rng.choice(names)
                data = files[name]
                at = rng.randrange(len(data) + 1)
                open(os.path.join(folder, "SRC", name), "wb").write(data[:at] + b"#" + data[at:])
                grown = os.path.getsize(run("P1", budget, methods, "2")[0])
                open(os.path.join(folder, "SRC", name), "wb").write(data)
                check(group, abs(grown - base) <= 64, "%s, budget %s: one byte added to %s at %d: %d -> %d bytes"
                      % (methods, budget, name, at, base, grown))



@interop_group("budgets_memory")
def budgets_memory(top):
    """Peak memory stays under 120 MiB on all cores."""
    group = BUDGET_GROUP
    folder, files, cpus, two, run = budget_fixture(top)
    # Peak memory on all cores, a short budget and none, large files of
    # text and of random bytes.
    os.mkdir(os.path.join(folder, "BIG"))
    rng = random.Random(74)
    big = {"docs.tar": doc_tar(24_000_000, 75), "noise.bin": rng.randbytes(12_000_000),
           "mail.txt": text_bytes(3_000_000, 76), "small.bin": rng.randbytes(3_500_000)}
    for name, data in big.items():
        open(os.path.join(folder, "BIG", name), "wb").write(data)
    sanitized = SANITIZED  # its shadow memory counts
    for budget in ("1", "0"):
        path, peak = run("M", budget, "deflate,bzip2,lzma", None, [], "BIG/*.*")
        check(group, sanitized or peak < 120 * 1024, "budget %s: peak memory %d KiB" % (budget, peak))
        seven_zip_reads(group + " (memory, budget %s)" % budget, path, big)
        print("%s: peak memory on %d cores, budget %s: %.1f MiB" % (group, len(cpus), budget, peak / 1024))


@interop_group("failure_names_file")
def failure_names_the_file(top):
    """A failure names the file it failed on, its path cut in the middle:
    a file too large for the format among files that pack, deep in long
    names."""
    group = "a failure names its file"
    folder = os.path.join(top, "a_folder_name_long_as_a_sysop_writes_one", "and_a_second_one_as_long")
    os.makedirs(folder)
    for i in range(12):
        open(os.path.join(folder, "f%02d.txt" % i), "w").write("text %d\r\n" % i)
    # A sparse file of 4 GiB: too large for the format, found after the others.
    with open(os.path.join(folder, "zz_too_large.txt"), "wb") as f:
        f.truncate(1 << 32)
    r = oldzip(top, "FAILS", folder + "/*.txt")
    lines = r.stdout.split(b"\r\n")
    check(group, r.returncode == 1 and len(lines) == 2 and lines[0].startswith(b"oldzip: ") and
          b"..." in lines[0] and b"_long/zz_too_large.txt: 4 GiB or more, too large" in lines[0] and
          len(lines[0]) < 120, r.stdout)
    check(group, not os.path.exists(os.path.join(top, "FAILS.ZIP")), "an archive was made")
    shutil.rmtree(os.path.join(top, "a_folder_name_long_as_a_sysop_writes_one"))


def temporary_names(folder):
    return [n for n in os.listdir(folder) if n.startswith(".oldzip")]


def huge_set(top, group):
    """The folder HUGE/ of some 48 MB of text (seconds of work), and an
    earlier archive BIG.ZIP that runs stopped while they pack it must leave
    as it was; returns its bytes."""
    huge = os.path.join(top, "huge")
    os.mkdir(huge)
    for i in range(6):
        open(os.path.join(huge, "h%d.txt" % i), "wb").write(text_bytes(8_000_000, 10 + i))
    open(os.path.join(top, "earlier.txt"), "wb").write(text_bytes(20000, 9))
    r = oldzip(top, "BIG", "earlier.txt")
    check(group, r.returncode == 0, "the earlier archive BIG.ZIP: %d %r" % (r.returncode, r.stdout))
    return open(os.path.join(top, "BIG.ZIP"), "rb").read()


@interop_group("without_proc")
def without_proc(top):
    """With /proc hidden (tmpfs over it in a mount namespace) the unnamed
    file cannot be linked in: oldzip takes a named temporary file, removed
    on SIGTERM."""
    group = "without /proc, a named temporary file, removed on SIGTERM"
    if b"__asan_init" in open(OLDZIP, "rb").read():
        # The sanitizers read their options and more from /proc: they cannot
        # run without it. The plain build runs this.
        print("sanitizer build: the run without /proc is left to the plain build")
        return
    source_files(top)
    before = huge_set(top, group)
    script = 'mount -t tmpfs none /proc && exec "$0" "$@"'
    r = subprocess.run(["unshare", "--mount", "sh", "-c", script, OLDZIP, "NOPROC", "files/notes.txt",
                        "-s" + PASSWORD], cwd=top, capture_output=True)
    check(group, r.returncode == 0, "%d %r %r" % (r.returncode, r.stdout, r.stderr))
    if r.returncode == 0:
        readers_agree(group, os.path.join(top, "NOPROC.ZIP"),
                      {"notes.txt": open(os.path.join(top, "Files", "notes.txt"), "rb").read()})
    p = subprocess.Popen(["unshare", "--mount", "sh", "-c", script, OLDZIP, "BIG", "HUGE/*.TXT",
                          "-s" + PASSWORD], cwd=top, stdout=subprocess.DEVNULL)
    names = []
    deadline = time.time() + 5
    while not names and time.time() < deadline and p.poll() is None:
        names = temporary_names(top)
        time.sleep(0.005)
    check(group, bool(names), "no temporary name seen: the fallback was not taken")
    p.send_signal(signal.SIGTERM)  # unshare and sh exec: p is oldzip
    p.wait()
    check(group, not temporary_names(top), "left: %s" % temporary_names(top))
    check(group, open(os.path.join(top, "BIG.ZIP"), "rb").read() == before, "BIG.ZIP changed")


@interop_group("kill9")
def killed_hard(top):
    """A killed archiver leaves nothing."""
    group = "kill -9 leaves nothing, not even a name, in the folder"
    before = huge_set(top, group)
    p = subprocess.Popen([OLDZIP, "BIG", "HUGE/*.TXT", "-s" + PASSWORD], cwd=top,
                         stdout=subprocess.DEVNULL)
    names = set()
    deadline = time.time() + 0.4
    while time.time() < deadline:
        names.update(temporary_names(top))
        time.sleep(0.005)
    check(group, p.poll() is None, "finished before it could be killed")
    p.kill()
    p.wait()
    check(group, not names, "visible while packing: %s" % names)
    check(group, not temporary_names(top), "left: %s" % temporary_names(top))
    check(group, open(os.path.join(top, "BIG.ZIP"), "rb").read() == before, "BIG.ZIP changed")


@interop_group("ends_with_caller")
def ends_with_caller(top):
    group = "the archiver ends with the program that started it"
    before = huge_set(top, group)
    p = subprocess.Popen(["sh", "-c", '"$0" BIG "HUGE/*.TXT" -s%s >/dev/null & echo $!; wait' % PASSWORD,
                          OLDZIP], cwd=top, stdout=subprocess.PIPE)
    child = int(p.stdout.readline())
    time.sleep(0.3)
    p.kill()
    p.wait()
    deadline = time.time() + 20  # long enough for the archive to be finished
    while time.time() < deadline:
        try:
            state = open("/proc/%d/stat" % child).read().rsplit(")", 1)[1].split()[0]
        except OSError:
            break
        if state in ("Z", "X"):
            break
        time.sleep(0.02)
    check(group, time.time() < deadline, "oldzip still runs")
    check(group, open(os.path.join(top, "BIG.ZIP"), "rb").read() == before, "BIG.ZIP replaced")
    check(group, not temporary_names(top), "left: %s" % temporary_names(top))


@interop_group("odd_names_far_times")
def names_and_times(top):
    """Names with control bytes are shown escaped; the UTF-8 flag only for
    UTF-8 names (readers refuse a false one); times after 2107 clamped."""
    group = "odd names and far times"
    folder = os.path.join(top, "names")
    os.mkdir(folder)
    files = {b"evil\r\n\x1b[2J.txt": b"escape", b"caf\xe9.txt": b"latin-1",
             "caf\u00e9-utf8.txt".encode(): b"utf-8", b"far.txt": b"2110"}
    for name, data in files.items():
        open(os.path.join(folder.encode(), name), "wb").write(data)
    far = 4431024000 + 43200  # 2110-06-01 noon
    os.utime(os.path.join(folder, "far.txt"), (far, far))
    r = oldzip(top, "NAMES", "names/*.txt")
    check(group, r.returncode == 0, "%d %r" % (r.returncode, r.stdout))
    lines = r.stdout.split(b"\r\n")
    check(group, lines[-1] == b"" and not any(b < 0x20 or b == 0x7F for l in lines for b in l),
          "a control byte reached the screen: %r" % r.stdout)
    check(group, any(b"evil\\x0D\\x0A\\x1B[2J.txt" in l for l in lines), "escaped name: %r" % r.stdout)
    archive = os.path.join(top, "NAMES.ZIP")
    t = subprocess.run(["unzip", "-P", PASSWORD, "-t", archive], capture_output=True, text=True,
                       errors="replace")
    check(group, t.returncode == 0, "unzip -t: " + t.stdout[-300:])
    try:
        with zipfile.ZipFile(archive) as z:
            got = {}
            for info in z.infolist():
                raw = info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
                got[raw] = (z.read(info, pwd=PASSWORD.encode()), info.flag_bits & 0x800, info.date_time)
    except Exception as e:  # noqa: BLE001 - any failure is a failed check
        got = {}
        check(group, False, "Python's zipfile: %r" % e)
    for name, data in files.items():
        utf8 = name == "caf\u00e9-utf8.txt".encode()
        check(group, name in got and got[name][0] == data and bool(got[name][1]) == utf8,
              "%r: %r" % (name, got.get(name)))
    check(group, got.get(b"far.txt", (0, 0, (0,)))[2][0] == 2107, "far time: %r" % (got.get(b"far.txt"),))
    t = subprocess.run(["bsdtar", "-tf", archive], capture_output=True)
    check(group, t.returncode == 0 and len(t.stdout.splitlines()) == len(files), "bsdtar: %r" % t)


@interop_group("lying_sizes")
def sizes_the_file_system_does_not_tell(top):
    """Files of /proc report no size and files of /sys a page: each is read
    to its end, and packed as read."""
    group = "files that lie about their size"
    cases = [("/proc/version", True), ("/proc/cpuinfo", False)]  # cpuinfo's clock lines change
    for path, stable in cases:
        if not os.path.exists(path):
            continue
        reported = os.stat(path).st_size
        content = open(path, "rb").read()
        name = "LIE" + os.path.basename(path).upper()
        r = oldzip(top, name, path)
        check(group, r.returncode == 0, "%s: %r" % (path, r.stdout))
        with zipfile.ZipFile(os.path.join(top, name + ".ZIP")) as z:
            got = z.read(os.path.basename(path), pwd=PASSWORD.encode())
        first_line = content.split(b"\n")[0]
        check(group, len(got) > 0 and got.split(b"\n")[0] == first_line and (got == content or not stable),
              "%s (reported %d bytes): packed %d bytes, read %d" % (path, reported, len(got), len(content)))
    # Over 4 MiB a file whose size is not told is refused, and the line
    # says why (not that it changed).
    path = "/proc/kallsyms"
    if os.path.exists(path) and os.stat(path).st_size < 4 << 20 and len(open(path, "rb").read()) > 4 << 20:
        r = oldzip(top, "LIEBIG", path)
        check(group, r.returncode == 1 and b"kallsyms: its size is not told (the system says" in r.stdout and
              b"over 4 MiB it cannot be packed as read" in r.stdout and r.stdout.count(b"\r\n") == 1 and
              not os.path.exists(os.path.join(top, "LIEBIG.ZIP")), "%s: %d %r" % (path, r.returncode, r.stdout))
    else:
        print("%s: no file of /proc over 4 MiB with its size untold here: the refusal is not tried" % group)


@interop_group("utf8_names")
def names_every_reader_shows(top):
    """UTF-8 names as every reader shows them: Info-ZIP's unzip took the
    names of entries made by MS-DOS for code page 437 (utf8\u00e9.txt came
    out as utf8+\u00ae.txt); the entries say they were made by Unix, with
    the attributes of an ordinary file."""
    group = "UTF-8 names in every reader"
    folder = os.path.join(top, "utf8names")
    os.mkdir(folder)
    names = ["utf8\u00e9.txt", "caff\u00e8.txt", "\u0395\u03bb\u03bb\u03ac\u03b4\u03b1.txt",
             "\u65e5\u672c.txt", "plain.txt"]
    for name in names:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(name.encode() * 3)
    r = oldzip(top, "UTF8NAMES", "utf8names/*.txt")
    check(group, r.returncode == 0, "%d %r" % (r.returncode, r.stdout))
    archive = os.path.join(top, "UTF8NAMES.ZIP")
    env = dict(os.environ, LC_ALL="C.UTF-8")
    listing = subprocess.run(["unzip", "-l", archive], capture_output=True, env=env).stdout.decode(errors="replace")
    for name in names:
        check(group, name in listing, "unzip -l does not show %s:\n%s" % (name, listing))
    out = os.path.join(top, "utf8out")
    t = subprocess.run(["unzip", "-q", "-P", PASSWORD, "-d", out, archive], capture_output=True, env=env)
    check(group, t.returncode == 0 and sorted(os.listdir(out)) == sorted(names),
          "unzip unpacked %r" % (os.listdir(out) if os.path.isdir(out) else t.stderr))
    seven = subprocess.run(["7z", "l", "-slt", "-p" + PASSWORD, archive], capture_output=True, env=env)
    paths = [l[7:] for l in seven.stdout.decode(errors="replace").splitlines() if l.startswith("Path = ")][1:]
    check(group, sorted(paths) == sorted(names), "7z lists %r" % paths)
    bsdtar = subprocess.run(["bsdtar", "-tf", archive], capture_output=True, env=env)
    check(group, sorted(bsdtar.stdout.decode(errors="replace").splitlines()) == sorted(names),
          "bsdtar lists %r" % bsdtar.stdout)
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
        check(group, sorted(i.filename for i in infos) == sorted(names), "zipfile: %r" % [i.filename for i in infos])
        for i in infos:
            check(group, i.create_system == 3 and i.external_attr >> 16 == 0o100644 and
                  bool(i.flag_bits & 0x800) == (i.filename != "plain.txt"),
                  "%s: made by %d, attributes %o, flags %x" % (i.filename, i.create_system, i.external_attr >> 16,
                                                               i.flag_bits))


@interop_group("archive_mode")
def archive_mode(top):
    """The archive is its owner's alone (mode 0600), whatever the umask, also
    where it replaces an earlier archive that others could read."""
    group = "archive mode"
    source_files(top)
    with open(os.path.join(top, "MODE.ZIP"), "wb") as f:
        f.write(b"an earlier archive")
    os.chmod(os.path.join(top, "MODE.ZIP"), 0o644)
    for mask in (0o022, 0o000):
        old = os.umask(mask)
        try:
            r = oldzip(top, "MODE", "files/notes.txt")
        finally:
            os.umask(old)
        mode = os.stat(os.path.join(top, "MODE.ZIP")).st_mode & 0o777
        check(group, r.returncode == 0 and mode == 0o600, "umask %03o: status %d, mode %03o" % (mask, r.returncode, mode))


@interop_group("password_window")
def password_window(top):
    """A local user polling /proc/*/cmdline during many creates: how often
    the password is read. Given through --password-fd (as ZFX gives it),
    never. Given by hand after -s: before oldzip blanks it. Measured on 2,000 creates
    on a quiet machine: some 7 in 1,000 static with the blanking in
    .preinit_array, 180 dynamic, 280 static with the blanking in main, 730
    before either. What is left is the time from exec to oldzip's first
    instruction, which grows with the load on the machine (15 in 300 creates
    under heavy load): the figure is printed, and what keeps it small is
    checked: the plain build is static and blanks from .preinit_array."""
    group = "password in the process list"
    creates = 300
    # A file name and passwords of this run's own: another run on the machine
    # at the same time (its poller's command line holds its passwords, its
    # oldzip -s runs one of them) must not be taken for a leak of this one.
    run = os.urandom(6).hex()
    marker, by_fd, by_hand = "WINDOW%s.TXT" % run, "Wq8s" + run, "Wq8S" + run
    poller = subprocess.Popen([POLLER, marker, by_fd, by_hand],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    open(os.path.join(top, marker), "wb").write(b"x")
    time.sleep(0.1)
    for _ in range(creates):
        read_end, write_end = os.pipe()
        os.write(write_end, by_fd.encode())
        os.close(write_end)
        subprocess.run([OLDZIP, "WINDOW", marker, "--password-fd", str(read_end)], cwd=top,
                       pass_fds=[read_end], stdout=subprocess.DEVNULL)
        os.close(read_end)
    for _ in range(creates):
        subprocess.run([OLDZIP, "WINDOW", marker, "-s" + by_hand], cwd=top, stdout=subprocess.DEVNULL)
    poller.stdin.close()
    words = poller.stdout.read().split()
    poller.wait()
    seen, leaked_fd, leaked = int(words[1]), int(words[3]), int(words[4])
    print("password window: with --password-fd read %d times in %d creates; with -s %d times in %d "
          "(%.1f per 1,000); oldzip's command line read %d times"
          % (leaked_fd, creates, leaked, creates, 1000.0 * leaked / creates, seen))
    check(group, seen > 0, "the poller never saw oldzip")
    check(group, leaked_fd == 0, "given through --password-fd, read %d times" % leaked_fd)
    if b"__asan_init" in open(OLDZIP, "rb").read():
        return  # the sanitizers need dynamic linking
    headers = subprocess.run(["readelf", "-lSW", OLDZIP], capture_output=True).stdout
    check(group, b"INTERP" not in headers, "oldzip is linked dynamically")
    check(group, b".preinit_array" in headers, "oldzip has no .preinit_array")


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


def made(group, top, archive, target):
    """A fixture archive made as the sysop would: oldzip must make it."""
    r = oldzip(top, archive, target)
    check(group, r.returncode == 0, "%s from %s: %d %r" % (archive, target, r.returncode, r.stdout))
    return os.path.join(top, archive + ".ZIP")


@interop_group("wildcard_mixed_case")
def wildcard_over_mixed_case_names(top):
    group = "wildcard over mixed-case names"
    files = source_files(top)
    r = oldzip(top, "OUT", "FILES\\*.*")
    check(group, r.returncode == 0, "exit status %d: %s %s" % (r.returncode, r.stdout, r.stderr))
    readers_agree(group, os.path.join(top, "OUT.ZIP"), files)
    with zipfile.ZipFile(os.path.join(top, "OUT.ZIP")) as z:
        stamp = time.localtime(1700000000)
        check(group, z.getinfo("notes.txt").date_time ==
              (stamp.tm_year, stamp.tm_mon, stamp.tm_mday, stamp.tm_hour, stamp.tm_min,
               stamp.tm_sec // 2 * 2), "modification time %r" % (z.getinfo("notes.txt").date_time,))


@interop_group("pattern_case")
def text_files_by_pattern(top):
    group = "upper-case pattern, lower-case names, empty and incompressible files"
    files = source_files(top)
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


@interop_group("header_bytes")
def header_bytes(top):
    group = "header bytes"
    source_files(top)
    archive = made(group, top, "txt", "files/*.TXT")
    with zipfile.ZipFile(archive) as z:
        overhead = os.path.getsize(archive) - sum(
            i.compress_size for i in z.infolist())
        minimal = 22 + sum(30 + 46 + 2 * len(i.filename) for i in z.infolist())
        check(group, overhead == minimal, "overhead %d, minimal %d" % (overhead, minimal))


@interop_group("large_set")
def large_set_in_parts(top):
    group = "large set in parts"
    big = os.path.join(top, "big")
    os.mkdir(big)
    bigfiles = {"a.txt": text_bytes(5_000_000, 5), "b.txt": text_bytes(2_100_000, 6)}
    for name, data in bigfiles.items():
        open(os.path.join(big, name), "wb").write(data)
    r = oldzip(top, "BIG", "BIG/*.TXT")
    check(group, r.returncode == 0, r.stdout)
    readers_agree(group, os.path.join(top, "BIG.ZIP"), bigfiles)


@interop_group("fresh_headers")
def fresh_encryption_headers(top):
    group = "fresh encryption header per entry and per run"
    source_files(top)
    first = open(made(group, top, "OUT", "FILES\\*.*"), "rb").read()
    oldzip(top, "OUT", "FILES\\*.*")
    second = open(os.path.join(top, "OUT.ZIP"), "rb").read()
    check(group, first != second and len(first) == len(second), "archives identical")


@interop_group("replace_and_failures")
def replace_and_failures(top):
    group = "replace, and failures that leave the earlier archive"
    files = source_files(top)
    before = open(made(group, top, "txt", "files/*.TXT"), "rb").read()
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


@interop_group("full_disk_huge_file")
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


@interop_group("killed_run")
def killed_run(top):
    group = "killed run leaves no partial archive; password not in the process list"
    before = huge_set(top, group)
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
    if sys.argv[1:] == ["--list"]:
        print("\n".join(GROUPS))
        return 0
    if len(sys.argv) < 3:
        print(__doc__.strip())
        return 2
    names = sys.argv[3:] or list(GROUPS)
    unknown = [n for n in names if n not in GROUPS]
    if unknown:
        print("unknown group %s; the groups: %s" % (", ".join(unknown), " ".join(GROUPS)))
        return 2
    for name in names:
        started = time.time()
        with tempfile.TemporaryDirectory() as top:
            GROUPS[name](top)
        print("%s: %.1f s" % (name, time.time() - started))
    return summary()


if __name__ == "__main__":
    sys.exit(main())
