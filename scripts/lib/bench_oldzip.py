"""Runs the oldzip benchmark: see scripts/bench-oldzip.

Usage: bench_oldzip.py OLDZIP READBACK_TIME UNCHECKED
                       [--sets mixed,large,tree,big,hundred,curve] [--cores all,2]
                       [--runs N] [--large-runs N] [--no-zopfli] [--no-methods]
                       [--before OLDZIP]
                       [--budget-sets SETS [--budget-cores 1,2,all] [--budget-list 1,2,5,30,0]
                        [--no-lzma]]
                       [--lzma-sets SETS [--lzma-cores 1,2,all]]

For each set and each core count it runs oldzip, zip -9 and 7-Zip's best
deflate interleaved (so that load on the machine hits all alike) and prints
medians of the archive bytes, wall seconds and peak memory, with ratios to
zip -9 and to 7-Zip. Per-file zopfli (15 iterations, as many files at once as
there are cores) is run once per set: its bytes are exact, its wall time a
single figure. The mixed set also gets a per-file table. The cost of
oldzip's read-back check is timed alone (READBACK_TIME) on each of oldzip's
archives, and oldzip is run beside UNCHECKED (oldzip built without the
check) on all cores. The "hundred" set is one 100,000,000-byte file, packed once on all
cores, 2 and 1, for peak memory.

The "tree" set is a Debian source tree (bash's, without its tests: some 840
files, 32 MB), fetched once with apt-get source into ~/.cache/zfx-bench; the
"big" set some 1,000 documents, programs and libraries of this machine, about
100 MB. Each set is also packed per file by libdeflate-gzip -12 (run
interleaved with the others) and by zopfli --i15 (once, as many files at a
time as there are cores; not on "big", where it takes many minutes). With
--before, an earlier oldzip build runs beside the others in every table.
"curve" packs one text-like file (a tar of documents) of N and N + 1 bytes
at every size where the plan's effort once changed or now bends (4 MiB, 34
MiB, 64 MiB), and prints the archive bytes of each and their difference.

Then, per set and core count, oldzip with the methods deflate,
deflate,bzip2 and deflate,bzip2,lzma beside zip -9 and 7-Zip's best
deflate, BZip2 and LZMA zips, interleaved, medians.

With --budget-sets LIST only the time budget's table is printed (see
budget_bench), for the sets mixed (a BBS's kind), mail (small texts),
compressed (already-compressed files), source (a source tree of this
machine: this repository's sources and C headers, some 1,500 files), tree,
large and twohundred (about 200 MB), on the cores of --budget-cores (1, 2,
all), for the budgets of --budget-list; --runs interleaved runs on the
first three sets and source, --large-runs on the others. Each table ends
with verdict lines: bytes and wall at 7-Zip's wall, the default budget's
wall against 1.2 x 5 s (or the fastest path's), oldzip's peak memory, and
with --before the bytes at the default budget (sets up to 8 MB) and without
a budget against the earlier build's, run in the same rounds.

With --lzma-sets LIST (the same sets) only the LZMA path's table is printed
(see lzma_bench): oldzip deflate,bzip2,lzma under 7-Zip's LZMA zip wall
beside 7-Zip's LZMA zip, per set and core count of --lzma-cores."""
import argparse
import concurrent.futures
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

OLDZIP = READBACK = UNCHECKED = BEFORE = BIN = None
PEAKS = []  # oldzip's peak memory (KB) in each run of the budget table
CACHE = os.path.join(os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")), "zfx-bench")
PASSWORD = "Pw7"
TWO_CORES = ["taskset", "-c", "0,1"]
SEVEN_ZIP_BEST = ["-tzip", "-mx=9", "-mfb=258", "-mpass=15"]


def pick(paths, low, high, target):
    """Files between low and high bytes, in name order, until target bytes."""
    chosen, total = [], 0
    for path in sorted(set(paths)):
        if not os.path.isfile(path) or os.path.islink(path):
            continue
        size = os.path.getsize(path)
        if low <= size <= high and total < target:
            chosen.append(path)
            total += size
    return chosen


def build_corpus(folder, groups):
    os.mkdir(folder)
    n = 0
    for paths in groups:
        for path in paths:
            n += 1
            base = os.path.basename(path).replace(" ", "_")
            shutil.copyfile(path, os.path.join(folder, "%03d_%s" % (n, base)))
    return sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder))


def texts():
    found = glob.glob("/usr/share/common-licenses/*") + glob.glob("/usr/share/doc/*/copyright")
    found += glob.glob("/usr/share/perl/5.*/pod/*.pod") + glob.glob("/usr/share/perl/5.*/*.pm")
    return found


def mixed_corpus(folder):
    """A sysop's kind of files: text, Linux programs and libraries, Windows
    programs and libraries (64 and 32 bit), a PNG and GIFs."""
    windows = glob.glob("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*.exe")
    win32 = glob.glob("/usr/lib/gcc/i686-w64-mingw32/*/*.dll") + glob.glob("/usr/i686-w64-mingw32/lib/*.dll")
    images = glob.glob("/usr/share/doc/libpng-dev/examples/*.png") + glob.glob("/usr/share/doc/libxslt1-dev/html/*.gif")
    return build_corpus(folder, [
        pick(texts(), 5000, 300000, 420000),
        pick(glob.glob("/usr/bin/*"), 20000, 90000, 300000),
        pick(glob.glob("/usr/lib/x86_64-linux-gnu/*.so*"), 20000, 90000, 200000),
        pick(windows, 20000, 90000, 250000),
        pick(win32, 10000, 150000, 150000),
        pick(images, 5000, 200000, 60000),
    ])


def large_corpus(folder):
    libs = glob.glob("/usr/lib/x86_64-linux-gnu/*.so*")
    return build_corpus(folder, [
        pick(texts() + glob.glob("/usr/share/perl/5.*/*/*.pm"), 1000, 5000000, 13000000),
        pick(glob.glob("/usr/bin/*") + libs, 100000, 8000000, 23500000),
    ])


def measure(command, cwd, archive):
    """Wall seconds, peak KB and archive bytes of one run."""
    if os.path.exists(archive):
        os.remove(archive)
    timing = os.path.join(cwd, "time.txt")
    start = time.perf_counter()  # finer than time's 10 ms
    subprocess.run(["/usr/bin/time", "-o", timing, "-f", "%M"] + command, cwd=cwd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    peak = open(timing).read().split()[-1]
    return wall, int(peak), os.path.getsize(archive)


def entry_sizes(archive):
    """Bytes of each entry's data, without the 12-byte encryption header."""
    with zipfile.ZipFile(archive) as z:
        return {i.filename: i.compress_size - 12 for i in z.infolist()}


def zip_layout_bytes(sizes):
    """Bytes of an archive of oldzip's layout holding {name: data bytes}
    (stored where deflate does not shrink a file)."""
    return 22 + sum(30 + 46 + 12 + 2 * len(name) + size for name, size in sizes.items())


def libdeflate_per_file(files, top, prefix):
    """libdeflate-gzip -12 on each file, as many at a time as there are
    cores (2 under taskset): wall seconds, peak KB (nan) and the bytes of an
    archive of oldzip's layout holding its deflate streams."""
    out_dir = tempfile.mkdtemp(dir=top)
    workers = 2 if prefix else len(os.sched_getaffinity(0))

    def one(path):
        out = os.path.join(out_dir, os.path.basename(path) + ".gz")
        subprocess.run(prefix + ["libdeflate-gzip", "-12", "-c", path], stdout=open(out, "wb"),
                       check=True)
        # The gzip header without a name is 10 bytes, its trailer 8.
        return os.path.basename(path), min(os.path.getsize(out) - 18, os.path.getsize(path))

    start = time.perf_counter()
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        sizes = dict(pool.map(one, files))
    wall = time.perf_counter() - start
    shutil.rmtree(out_dir)
    return wall, float("nan"), zip_layout_bytes(sizes)


def tree_corpus(folder, package="bash"):
    """A Debian source tree: the source package fetched once into the cache
    (apt-get source needs a deb-src entry: scripts/build-windows adds one),
    without its tests/ folder and dot-files, flattened into one folder."""
    os.makedirs(CACHE, exist_ok=True)
    trees = [d for d in glob.glob(os.path.join(CACHE, package + "-*")) if os.path.isdir(d)]
    if not trees:
        r = subprocess.run(["apt-get", "source", "-qq", package], cwd=CACHE, capture_output=True,
                           text=True)
        trees = [d for d in glob.glob(os.path.join(CACHE, package + "-*")) if os.path.isdir(d)]
        if r.returncode != 0 or not trees:
            sys.exit("bench: apt-get source %s failed (is there a deb-src entry?): %s"
                     % (package, r.stderr.strip()[-300:]))
    tree = sorted(trees)[-1]
    os.mkdir(folder)
    for root, dirs, names in os.walk(tree):
        dirs[:] = sorted(d for d in dirs if not (root == tree and d == "tests") and not d.startswith("."))
        for name in sorted(names):
            path = os.path.join(root, name)
            if name.startswith(".") or not os.path.isfile(path) or os.path.islink(path):
                continue
            flat = os.path.relpath(path, tree).replace(os.sep, "_").replace(" ", "_")
            shutil.copyfile(path, os.path.join(folder, flat))
    return sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder))


def big_corpus(folder):
    """About 100 MB in some 1,000 files: documents, then programs and
    libraries."""
    libs = glob.glob("/usr/lib/x86_64-linux-gnu/*.so*") + glob.glob("/usr/lib/x86_64-linux-gnu/*/*.so*")
    docs = glob.glob("/usr/share/doc/*/*") + texts() + glob.glob("/usr/share/perl/5.*/*/*.pm")
    return build_corpus(folder, [
        pick(docs, 1000, 5000000, 30000000),
        pick(glob.glob("/usr/bin/*") + libs, 10000, 30000000, 70000000),
    ])


def size_curve(top):
    """Archive bytes for one text-like file of N and N + 1 bytes at each
    size where the plan's effort once changed (4 MiB, 64 MiB) or now bends
    (34 MiB)."""
    tar = subprocess.run(["tar", "cf", "-", "--sort=name", "/usr/share/doc", "/usr/share/perl"],
                         capture_output=True).stdout
    folder = os.path.join(top, "CURVE")
    os.mkdir(folder)
    print("\nsize curve: one file, the first N bytes of a tar of /usr/share/doc and /usr/share/perl"
          " (%d bytes), on all cores; load before: %s" % (len(tar), load()))
    tools = [("oldzip", OLDZIP)] + ([("before", BEFORE)] if BEFORE else [])
    print("%-12s %-7s %12s %12s %8s %8s %9s" % ("N", "tool", "bytes(N)", "bytes(N+1)", "diff",
                                                 "wall s", "peak MB"))
    for n in (4 << 20, 34 << 20, 64 << 20):
        if len(tar) < n + 1:
            print("%-12d too little text on this machine" % n)
            continue
        for tool, binary in tools:
            out = []
            for size in (n, n + 1):
                path = os.path.join(folder, "text.tar")
                with open(path, "wb") as f:
                    f.write(tar[:size])
                wall, peak, archive = measure([binary, "CURVE", "CURVE/text.tar", "-s" + PASSWORD], top,
                                              os.path.join(top, "CURVE.ZIP"))
                out.append((wall, peak, archive))
            print("%-12d %-7s %12d %12d %+8d %8.2f %9.1f" % (n, tool, out[0][2], out[1][2],
                                                            out[1][2] - out[0][2], out[1][0],
                                                            max(out[0][1], out[1][1]) / 1024))
    shutil.rmtree(folder)


def zopfli_file(path, out_dir):
    out = os.path.join(out_dir, os.path.basename(path) + ".deflate")
    subprocess.run(["zopfli", "--i15", "--deflate", "-c", path], stdout=open(out, "wb"), check=True)
    return os.path.basename(path), min(os.path.getsize(out), os.path.getsize(path))


def per_file_zopfli(files, top, prefix):
    """Per-file zopfli, 15 iterations: {name: data bytes}, archive bytes of
    the same layout as oldzip's, wall seconds."""
    out_dir = tempfile.mkdtemp(dir=top)
    workers = len(os.sched_getaffinity(0)) if not prefix else 2
    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        sizes = dict(pool.map(lambda p: zopfli_file(p, out_dir), files))
    wall = time.monotonic() - start
    shutil.rmtree(out_dir)
    return sizes, zip_layout_bytes(sizes), wall


def bench(label, corpus, top, prefix, runs, zopfli):
    files = sorted(glob.glob(os.path.join(corpus, "*")))
    name = os.path.basename(corpus)
    tools = [
        ("oldzip", ["oldzip_bin", "OLD", name + "/*.*", "-s" + PASSWORD], "OLD.ZIP"),
        ("unchecked", ["unchecked_bin", "UNC", name + "/*.*", "-s" + PASSWORD], "UNC.ZIP"),
        ("zip -9", ["zip", "-q", "-9", "-j", "-P", PASSWORD, "zip9.zip"] + files, "zip9.zip"),
        ("7z best", ["7z", "a"] + SEVEN_ZIP_BEST + ["-mem=ZipCrypto", "-p" + PASSWORD, "7z.zip"]
         + files, "7z.zip"),
    ]
    tools.append(("ldgz -12", ["libdeflate_per_file", name], "LDGZ"))
    if BEFORE:
        tools.insert(1, ("before", ["before_bin", "BEF", name + "/*.*", "-s" + PASSWORD], "BEF.ZIP"))
    if prefix:  # the check's cost is measured on all cores only
        tools = [t for t in tools if t[0] != "unchecked"]
    rows = {tool: [] for tool, _, _ in tools}
    checks = []
    for _ in range(runs):
        for tool, command, archive in tools:
            if command[0] == "libdeflate_per_file":
                rows[tool].append(libdeflate_per_file(files, top, prefix))
                continue
            command = [{"oldzip_bin": OLDZIP, "unchecked_bin": UNCHECKED, "before_bin": BEFORE}.get(c, c)
                       for c in command]
            rows[tool].append(measure(prefix + command, top, os.path.join(top, archive)))
            if tool == "oldzip":
                checks.append(readback_seconds(os.path.join(top, archive)))
    size_in = sum(os.path.getsize(f) for f in files)
    cores = "2 cores (taskset -c 0,1)" if prefix else "%d cores" % len(os.sched_getaffinity(0))
    print("\n%s on %s: %d files, %d bytes; medians of %d interleaved runs; load before: %s"
          % (label, cores, len(files), size_in, runs, load()))
    med = {t: [statistics.median(r[i] for r in rows[t]) for i in range(3)] for t in rows}
    results = [(t, med[t][2], med[t][0], med[t][1] / 1024) for t, _, _ in tools]
    if zopfli:
        sizes, archive, wall = zopfli
        results.append(("zopfli i15", archive, wall, float("nan")))
    print("%-11s %11s %9s %8s %8s %8s %8s %8s" % ("tool", "bytes", "x zip -9", "x 7z", "wall s",
                                                  "x zip -9", "x 7z", "peak MB"))
    for tool, size, wall, peak in results:
        print("%-11s %11d %9.4f %8.4f %8.2f %8.2f %8.2f %8.1f"
              % (tool, size, size / med["zip -9"][2], size / med["7z best"][2], wall,
                 wall / max(med["zip -9"][0], 0.01), wall / max(med["7z best"][0], 0.01), peak))
    walls = " ".join("%.2f" % r[0] for r in rows["oldzip"])
    print("oldzip walls: %s; 7z walls: %s" % (walls, " ".join("%.2f" % r[0] for r in rows["7z best"])))
    if "unchecked" in rows:
        ratios = [a[0] / max(b[0], 0.001) for a, b in zip(rows["oldzip"], rows["unchecked"])]
        print("read-back check: oldzip %.3f s against %.3f s built without it (\"unchecked\"): "
              "median ratio of paired runs %.3f"
              % (med["oldzip"][0], med["unchecked"][0], statistics.median(ratios)))
    check = statistics.median(checks)
    print("oldzip's read-back check alone, on one thread: %.3f s = %.1f %% of oldzip's wall time"
          " (an upper bound: in oldzip it runs beside the compression)"
          % (check, 100 * check / max(med["oldzip"][0], 0.001)))
    spread = {r[2] for r in rows["oldzip"]}
    if len(spread) != 1:
        print("NOTE: oldzip archive sizes differ between runs: %s" % sorted(spread))
    return os.path.join(top, "OLD.ZIP"), os.path.join(top, "7z.zip"), os.path.join(top, "zip9.zip")


def per_file_table(archives, zopfli_sizes):
    old, seven, zip9 = (entry_sizes(a) for a in archives)
    print("\nper file: data bytes (no headers); zopfli is per-file zopfli --i15")
    print("%-34s %9s %9s %9s %9s %9s %8s" % ("file", "oldzip", "zopfli", "7z best", "zip -9",
                                              "old-zopf", "old/zopf"))
    wins = 0
    for name in sorted(old):
        z = zopfli_sizes[name]
        wins += old[name] <= z
        print("%-34s %9d %9d %9d %9d %9d %8.4f" % (name[:34], old[name], z, seven[name], zip9[name],
                                                   old[name] - z, old[name] / max(z, 1)))
    print("%-34s %9d %9d %9d %9d %9d" % ("total", sum(old.values()), sum(zopfli_sizes.values()),
                                         sum(seven.values()), sum(zip9.values()),
                                         sum(old.values()) - sum(zopfli_sizes.values())))
    print("oldzip at most per-file zopfli on %d of %d files" % (wins, len(old)))


def methods_bench(label, corpus, top, prefix, runs):
    """oldzip with deflate, deflate,bzip2 and deflate,bzip2,lzma beside zip -9
    and 7-Zip's best for each method, interleaved; medians of bytes, wall
    seconds and peak memory."""
    files = sorted(glob.glob(os.path.join(corpus, "*")))
    name = os.path.basename(corpus)
    lists = ("deflate", "deflate,bzip2", "deflate,bzip2,lzma")
    tools = [("oldzip " + l, ["oldzip_bin", "--methods", l, "MET", name + "/*.*", "-s" + PASSWORD],
              "MET.ZIP") for l in lists]
    tools.append(("zip -9", ["zip", "-q", "-9", "-j", "-P", PASSWORD, "zip9.zip"] + files, "zip9.zip"))
    for tool, options in (("7z deflate", SEVEN_ZIP_BEST), ("7z BZip2", ["-tzip", "-mm=BZip2", "-mx=9"]),
                          ("7z LZMA", ["-tzip", "-mm=LZMA", "-mx=9"])):
        tools.append((tool, ["7z", "a"] + options + ["-mem=ZipCrypto", "-p" + PASSWORD, "7z.zip"] + files,
                      "7z.zip"))
    rows = {tool: [] for tool, _, _ in tools}
    for _ in range(runs):
        for tool, command, archive in tools:
            command = [OLDZIP if c == "oldzip_bin" else c for c in command]
            rows[tool].append(measure(prefix + command, top, os.path.join(top, archive)))
    cores = "2 cores (taskset -c 0,1)" if prefix else "%d cores" % len(os.sched_getaffinity(0))
    print("\n%s, methods, on %s: %d files, %d bytes; medians of %d interleaved runs; load before: %s"
          % (label, cores, len(files), sum(os.path.getsize(f) for f in files), runs, load()))
    med = {t: [statistics.median(r[i] for r in rows[t]) for i in range(3)] for t in rows}
    base, seven_lzma = med["oldzip deflate"], med["7z LZMA"]
    print("%-28s %10s %11s %8s %8s %10s %8s" % ("tool", "bytes", "x deflate", "x 7z LZMA", "wall s",
                                                "x 7z LZMA", "peak MB"))
    for tool, _, _ in tools:
        size, wall, peak = med[tool][2], med[tool][0], med[tool][1] / 1024
        print("%-28s %10d %11.4f %8.4f %8.2f %10.2f %8.1f"
              % (tool, size, size / base[2], size / seven_lzma[2], wall, wall / max(seven_lzma[0], 0.01), peak))
    print("oldzip deflate,bzip2,lzma against oldzip deflate: %.1f %% smaller"
          % (100 - 100.0 * med["oldzip deflate,bzip2,lzma"][2] / base[2]))


def mail_corpus(folder):
    """A small mail set: some 60 short texts (licences and copyright files
    of 1 to 12 KB), as a BBS's mail and bulletins are."""
    return build_corpus(folder, [pick(texts(), 1000, 12000, 300000)])


def compressed_corpus(folder):
    """Already-compressed files: gzip'd documents, Debian packages, PNGs;
    about 4 MB."""
    debs = glob.glob("/var/cache/apt/archives/*.deb")
    pngs = glob.glob("/usr/share/**/*.png", recursive=True)
    return build_corpus(folder, [pick(glob.glob("/usr/share/doc/*/*.gz"), 2000, 400000, 1500000),
                                 pick(debs, 20000, 1500000, 2000000),
                                 pick(pngs, 2000, 300000, 500000)])


def two_hundred_corpus(folder):
    """About 200 MB: documents, programs and libraries of this machine."""
    libs = glob.glob("/usr/lib/x86_64-linux-gnu/*.so*") + glob.glob("/usr/lib/x86_64-linux-gnu/*/*.so*")
    libs += glob.glob("/usr/lib/gcc/*/*/*") + glob.glob("/usr/libexec/*/*")
    docs = glob.glob("/usr/share/doc/*/*") + texts() + glob.glob("/usr/share/perl/5.*/*/*.pm")
    docs += glob.glob("/usr/include/*.h") + glob.glob("/usr/include/*/*.h")
    return build_corpus(folder, [
        pick(docs, 1000, 5000000, 60000000),
        pick(glob.glob("/usr/bin/*") + libs, 10000, 40000000, 140000000),
    ])


def source_corpus(folder):
    """A source tree: this repository's sources, tests, scripts and pages
    and C headers of this machine (/usr/include's own and its linux/
    folder), some 1,500 small texts and 10 MB, flattened into one folder
    (each name its path with "_" for "/")."""
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    trees = [(os.path.join(root, d), d) for d in ("src", "archiver", "host", "radio", "tests", "scripts",
                                                   "man", "packaging", "debian", "cmake")]
    trees += [("/usr/include/linux", "include_linux"), ("/usr/include/x86_64-linux-gnu", "include_arch")]
    os.mkdir(folder)
    total = 0
    for top, prefix in trees:
        for here, dirs, names in os.walk(top):
            dirs[:] = sorted(d for d in dirs if not d.startswith(".") and not d.startswith("build"))
            for name in sorted(names):
                path = os.path.join(here, name)
                if name.startswith(".") or not os.path.isfile(path) or os.path.islink(path):
                    continue
                flat = (prefix + "_" + os.path.relpath(path, top)).replace(os.sep, "_").replace(" ", "_")
                shutil.copyfile(path, os.path.join(folder, flat))
                total += os.path.getsize(path)
    for path in pick(glob.glob("/usr/include/*.h"), 1, 400000, 3500000):
        shutil.copyfile(path, os.path.join(folder, "include_" + os.path.basename(path)))
        total += os.path.getsize(path)
    if total < 5000000:
        sys.exit("bench: the source tree holds only %d bytes (is /usr/include there?)" % total)
    return total


BUDGETS = ("1", "2", "5", "30", "0")
# The sets of the budget's and the LZMA path's tables: how each is made, and its label.
BUDGET_SETS = {"mixed": (mixed_corpus, "BBS-like set"), "mail": (mail_corpus, "small mail set"),
               "compressed": (compressed_corpus, "already-compressed set"),
               "tree": (tree_corpus, "source tree"), "large": (large_corpus, "large mixed set"),
               "twohundred": (two_hundred_corpus, "200 MB set"),
               "source": (source_corpus, "source tree")}


def fetch_seconds(stdout):
    """The fetch time oldzip's summary line tells ("fetch about 12 min 05 s")."""
    line = [l for l in stdout.decode("ascii", "replace").split("\r\n") if "fetch about" in l]
    return line[-1].split("fetch about ")[1].split(" at ")[0] if line else "?"


def run_oldzip(prefix, args, top, archive, binary=None):
    """Wall seconds, archive bytes, oldzip's output and its peak memory
    (KB) of one run (of `binary`, else the oldzip under test)."""
    path = os.path.join(top, archive + ".ZIP")
    if os.path.exists(path):
        os.remove(path)
    timing = os.path.join(top, "time.txt")
    start = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-o", timing, "-f", "%M"] + prefix + [binary or OLDZIP] + args,
                       cwd=top, capture_output=True, check=True)
    wall = time.perf_counter() - start
    PEAKS.append(int(open(timing).read().split()[-1]))
    return wall, os.path.getsize(path), r.stdout


def rehearsal(corpus, top, prefix):
    """The zfxhost rehearsal of a create (TstHost layout, oldzip as its
    OLDZIP at the default budget), fetched with ENTER: the create's wall,
    which is how long a BBS stands still, and zfxhost's airtime line."""
    bbs = os.path.join(top, "REHEARSAL")
    shutil.rmtree(bbs, ignore_errors=True)
    os.makedirs(os.path.join(bbs, "YAPP"))
    open(os.path.join(bbs, "ZFX.CFG"), "w").write("YAPP/\n%s\nTE1SYS\n" % PASSWORD)
    os.symlink(os.path.abspath(corpus), os.path.join(bbs, "doc"))
    os.symlink(OLDZIP, os.path.join(bbs, "OLDZIP"))
    env = {k: v for k, v in os.environ.items() if k not in ("OLDZIP_BUDGET", "OLDZIP_SPEED", "OLDZIP_METHODS")}
    command = prefix + [os.path.join(BIN, "zfxhost"), "--zfx", os.path.join(BIN, "zfx-tsthost"),
                        "--call", "TE1SYS", "--workdir", bbs, "--files", os.path.join(bbs, "YAPP"),
                        "--inbox", os.path.join(bbs, "inbox")]
    # The create alone, timed; then the fetch of its archive, for the airtime.
    start = time.perf_counter()
    subprocess.run(command, input=b"ZFX prova doc\\*.*\nF\n", capture_output=True, env=env, check=True)
    wall = time.perf_counter() - start
    r = subprocess.run(command, input=b"YD PROVA.ZIP\n", capture_output=True, env=env, check=True)
    line = [l.strip() for l in r.stdout.decode("ascii", "replace").split("\n") if "*** YD" in l]
    shutil.rmtree(bbs)
    if not line:
        sys.exit("bench: the rehearsal's fetch printed no *** YD line: %r" % r.stdout[-300:])
    return wall, line[-1][line[-1].index("*** YD"):]


def budget_bench(label, corpus, top, cores, runs, lzma, budgets):
    """oldzip under the budgets 1, 2, 5, 30 s and none, and under 7-Zip's
    own wall of the same run (deflate; with lzma also deflate,bzip2,lzma
    under 7-Zip's LZMA wall), beside 7-Zip -mx=9 with -mmt set to the same
    cores, all on the same cores (taskset), interleaved; medians."""
    files = sorted(glob.glob(os.path.join(corpus, "*")))
    name = os.path.basename(corpus)
    cpus = sorted(os.sched_getaffinity(0))
    chosen = cpus[:1] if cores == "1" else cpus[:2] if cores == "2" else cpus
    prefix = ["taskset", "-c", ",".join(map(str, chosen))]
    seven = {"7z deflate": ["-tzip", "-mx=9"], "7z LZMA": ["-tzip", "-mm=LZMA", "-mx=9"]}
    del PEAKS[:]
    rows = {}
    fetch = {}

    def add(key, wall, size, budget=None):
        rows.setdefault(key, []).append((wall, size, budget))

    for _ in range(runs):
        sevens = {}
        for tool, options in seven.items():
            if tool == "7z LZMA" and not lzma:
                continue
            archive = os.path.join(top, "7z.zip")
            wall, _, size = measure(prefix + ["7z", "a"] + options + ["-mmt=%d" % len(chosen),
                                    "-mem=ZipCrypto", "-p" + PASSWORD, "7z.zip"] + files, top, archive)
            add(tool, wall, size)
            sevens[tool] = wall
        budget = "%.3f" % sevens["7z deflate"]
        wall, size, _ = run_oldzip(prefix, ["--budget", budget, "BUD", name + "/*.*", "-s" + PASSWORD], top, "BUD")
        add("oldzip @7z wall", wall, size, float(budget))
        if lzma:
            budget = "%.3f" % sevens["7z LZMA"]
            wall, size, _ = run_oldzip(prefix, ["--methods", "deflate,bzip2,lzma", "--budget", budget, "BUD",
                                                name + "/*.*", "-s" + PASSWORD], top, "BUD")
            add("oldzip lzma @7z LZMA wall", wall, size, float(budget))
        # The fastest path: a budget every plan overruns.
        wall, size, _ = run_oldzip(prefix, ["--budget", "0.001", "BUD", name + "/*.*", "-s" + PASSWORD], top, "BUD")
        add("oldzip fastest path", wall, size)
        for b in budgets:
            wall, size, out = run_oldzip(prefix, ["--budget", b, "BUD", name + "/*.*", "-s" + PASSWORD], top, "BUD")
            add("oldzip budget %s" % (b if b != "0" else "none"), wall, size, float(b))
            if b == "5":
                fetch[size] = fetch_seconds(out)
        if BEFORE:
            before_runs(prefix, name, top, add, ["5"] + (["0"] if "0" in budgets else []))
    print("\n%s, budgets, on %s core%s (taskset; 7-Zip -mmt=%d): %d files, %d bytes; medians of %d"
          " interleaved runs; load before: %s" % (label, cores if cores != "all" else "all %d" % len(chosen),
                                                "" if cores == "1" else "s", len(chosen), len(files),
                                                sum(os.path.getsize(f) for f in files), runs, load()))
    print("%-28s %9s %11s %9s %8s %9s" % ("tool", "budget s", "bytes", "x 7z", "wall s", "x budget"))
    med = {k: (statistics.median(r[0] for r in v), statistics.median(r[1] for r in v),
               statistics.median(r[2] for r in v) if v[0][2] is not None else None) for k, v in rows.items()}
    for key, (wall, size, budget) in med.items():
        base = med["7z LZMA"][1] if "lzma" in key or key == "7z LZMA" else med["7z deflate"][1]
        print("%-28s %9s %11d %9.4f %8.2f %9s" % (key, "%.2f" % budget if budget is not None else "-", size,
                                                 size / base, wall,
                                                 "%.2f" % (wall / budget) if budget else "-"))
    verdicts = []
    for key, seven_key in (("oldzip @7z wall", "7z deflate"), ("oldzip lzma @7z LZMA wall", "7z LZMA")):
        if key in med:
            wall, size, budget = med[key]
            verdicts.append("%s: bytes %s 7-Zip's (%+.2f %%), wall %.2f x the budget (%s 1.2)"
                            % (key, "<=" if size <= med[seven_key][1] else "ABOVE",
                               100.0 * size / med[seven_key][1] - 100, wall / budget,
                               "within" if wall <= 1.2 * budget else "OVER"))
    if "oldzip budget 5" in med:
        wall, size, _ = med["oldzip budget 5"]
        bound = max(5.0, med["oldzip fastest path"][0])
        verdicts.append("default budget 5 s: the BBS stands still %.2f s (%s 1.2 x %.2f s, the budget or the"
                        " fastest path's %.2f s); the archive's fetch at 1200 bit/s about %s"
                        % (wall, "within" if wall <= 1.2 * bound else "OVER", bound, med["oldzip fastest path"][0],
                           fetch.get(size, next(iter(fetch.values()), "?"))))
    verdicts += before_verdicts(med, sum(os.path.getsize(f) for f in files))
    for v in verdicts:
        print("  " + v)
    if BIN:
        wall, line = rehearsal(corpus, top, prefix)
        print("  zfxhost rehearsal at the default budget: the create held the host %.2f s; %s" % (wall, line))
    for key, values in rows.items():
        # A fixed budget gives the same bytes while the speed figure stays
        # and the run keeps to its budget; 7-Zip's wall moves from run to run.
        if len({r[1] for r in values}) != 1 and "@7z" not in key:
            print("  note: %s sizes differ between runs (the speed figure moved, or a run overran its"
                  " budget and went the fastest way): %s"
                  % (key, sorted({r[1] for r in values})))


# --- The LZMA path: oldzip deflate,bzip2,lzma against 7-Zip's LZMA zip. ---

LZMA_SEVEN = ["-tzip", "-mm=LZMA", "-mx=9"]


def zip_methods(archive):
    """How many entries of each method the archive holds ("LZMA 12, deflate 3")."""
    names = {0: "stored", 8: "deflate", 12: "bzip2", 14: "LZMA"}
    counts = {}
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            counts[info.compress_type] = counts.get(info.compress_type, 0) + 1
    return ", ".join("%s %d" % (names.get(m, m), n) for m, n in sorted(counts.items()))


def lzma_bench(label, corpus, top, cores, runs):
    """oldzip with deflate,bzip2,lzma under a budget of 7-Zip's LZMA zip
    wall (7z a -tzip -mm=LZMA -mx=9 -mmt=N) on the same N cores (taskset),
    run right after it, and with no budget; interleaved, medians of bytes,
    wall and peak memory, and the verdict: bytes at most 7-Zip's, wall
    within 1.2 times its."""
    files = sorted(glob.glob(os.path.join(corpus, "*")))
    name = os.path.basename(corpus)
    cpus = sorted(os.sched_getaffinity(0))
    chosen = cpus[:1] if cores == "1" else cpus[:2] if cores == "2" else cpus
    prefix = ["taskset", "-c", ",".join(map(str, chosen))]
    rows = {"7z LZMA zip": [], "oldzip @7z LZMA wall": [], "oldzip no budget": []}
    budgets, mix = [], {}
    for run in range(runs):
        archive = os.path.join(top, "7z.zip")
        seven = measure(prefix + ["7z", "a"] + LZMA_SEVEN + ["-mmt=%d" % len(chosen), "-mem=ZipCrypto",
                                                             "-p" + PASSWORD, "7z.zip"] + files, top, archive)
        rows["7z LZMA zip"].append(seven)
        budget = "%.3f" % seven[0]
        budgets.append(seven[0])
        for key, b in (("oldzip @7z LZMA wall", budget), ("oldzip no budget", "0")):
            if b == "0" and run > 0:
                continue  # slow and the same bytes every run: once
            path = os.path.join(top, "LZB.ZIP")
            command = prefix + [OLDZIP, "--methods", "deflate,bzip2,lzma", "--budget", b, "LZB", name + "/*.*",
                                "-s" + PASSWORD]
            rows[key].append(measure(command, top, path))
            mix[key] = zip_methods(path)
    med = {k: [statistics.median(r[i] for r in v) for i in range(3)] for k, v in rows.items() if v}
    print("\n%s, LZMA path, on %s (taskset; 7-Zip -mmt=%d): %d files, %d bytes; medians of %d interleaved"
          " runs (no budget: 1); load before: %s"
          % (label, "%s core%s" % (cores if cores != "all" else "all %d" % len(chosen), "" if cores == "1" else "s"),
             len(chosen), len(files), sum(os.path.getsize(f) for f in files), runs, load()))
    seven_wall, _, seven_size = med["7z LZMA zip"]
    print("%-24s %11s %9s %8s %9s %8s  %s" % ("tool", "bytes", "x 7z", "wall s", "x 7z wall", "peak MB",
                                              "entries"))
    for key, (wall, peak, size) in med.items():
        print("%-24s %11d %9.4f %8.2f %9.2f %8.1f  %s" % (key, size, size / seven_size, wall,
                                                        wall / max(seven_wall, 0.01), peak / 1024, mix.get(key, "")))
    wall, _, size = med["oldzip @7z LZMA wall"]
    print("  verdict: at 7-Zip's LZMA wall (median budget %.2f s) oldzip's bytes %s 7-Zip's (%+.2f %%), wall %.2f x"
          " (%s 1.2)" % (statistics.median(budgets), "<=" if size <= seven_size else "ABOVE",
                         100.0 * size / seven_size - 100, wall / max(seven_wall, 0.01),
                         "within" if wall <= 1.2 * seven_wall else "OVER"))


def before_runs(prefix, name, top, add, budgets):
    """The earlier build (--before) at the default budget and, where the
    table has it, without one, in the same round as the others."""
    for b in budgets:
        wall, size, _ = run_oldzip(prefix, ["--budget", b, "BEF", name + "/*.*", "-s" + PASSWORD], top, "BEF",
                                   BEFORE)
        add("before budget %s" % (b if b != "0" else "none"), wall, size, float(b))


# Sets up to this size count as a BBS's: at the default budget their archives
# are to be no larger than the earlier build's.
BBS_SIZED = 8000000


def before_verdicts(med, size_in):
    """Verdicts on the earlier build's bytes (--before), and on the peak
    memory of every oldzip run of the table."""
    verdicts = []
    pairs = [("oldzip budget none", "before budget none", "unlimited")]
    if size_in <= BBS_SIZED:
        pairs.append(("oldzip budget 5", "before budget 5", "default budget on a BBS-sized set"))
    for key, before, what in pairs:
        if key in med and before in med:
            verdicts.append("%s: bytes %d %s the earlier build's %d (%+d)"
                            % (what, med[key][1], "<=" if med[key][1] <= med[before][1] else "ABOVE",
                               med[before][1], med[key][1] - med[before][1]))
    if PEAKS:
        peak = max(PEAKS) / 1024
        verdicts.append("peak memory of oldzip's runs: at most %.1f MiB (%s 120 MiB)"
                        % (peak, "under" if peak < 120 else "NOT under"))
    return verdicts


def readback_seconds(archive):
    r = subprocess.run([READBACK, archive, PASSWORD], capture_output=True, text=True, check=True)
    return float(r.stdout.split()[-1])


def hundred_megabytes(top):
    """Peak memory and wall time for a 100,000,000-byte file (a tar of
    documents, then a shared library), on all cores, 2 and 1."""
    folder = os.path.join(top, "HUNDRED")
    os.mkdir(folder)
    path = os.path.join(folder, "mix.bin")
    tar = subprocess.run(["tar", "cf", "-", "--sort=name", "/usr/share/doc"], capture_output=True).stdout
    libs = sorted(glob.glob("/usr/lib/x86_64-linux-gnu/*.so*"), key=os.path.getsize)
    with open(path, "wb") as f:
        f.write(tar[:60_000_000])
        left = 100_000_000 - f.tell()
        for lib in reversed(libs):
            if left <= 0:
                break
            data = open(lib, "rb").read()[:left]
            f.write(data)
            left -= len(data)
    size = os.path.getsize(path)
    print("\n100,000,000-byte input (%d bytes: tar of documents, then shared libraries)" % size)
    print("%-10s %10s %9s %12s" % ("cores", "wall s", "peak MB", "bytes"))
    cpus = sorted(os.sched_getaffinity(0))
    for label, chosen in (("all (%d)" % len(cpus), cpus), ("2", cpus[:2]), ("1", cpus[:1])):
        command = ["taskset", "-c", ",".join(map(str, chosen)), OLDZIP, "MIX", "HUNDRED/mix.bin",
                   "-s" + PASSWORD]
        wall, peak, out = measure(command, top, os.path.join(top, "MIX.ZIP"))
        print("%-10s %10.2f %9.1f %12d" % (label, wall, peak / 1024, out))
    check = readback_seconds(os.path.join(top, "MIX.ZIP"))
    print("read-back check alone: %.3f s (after the last part: for one file this large it adds"
          " to the wall time)" % check)
    shutil.rmtree(folder)


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def main():
    global OLDZIP, READBACK, UNCHECKED, BEFORE, BIN
    parser = argparse.ArgumentParser()
    parser.add_argument("oldzip")
    parser.add_argument("readback")
    parser.add_argument("unchecked")
    parser.add_argument("--sets", default="mixed,large,hundred")
    parser.add_argument("--cores", default="all,2")
    parser.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", "5")))
    parser.add_argument("--large-runs", type=int, default=3)
    parser.add_argument("--no-zopfli", action="store_true")
    parser.add_argument("--no-methods", action="store_true",
                        help="leave out the comparison of deflate, bzip2 and LZMA")
    parser.add_argument("--before", help="an earlier oldzip build, run beside the others")
    parser.add_argument("--budget-sets", default="",
                        help="sets for the budget table (mixed,mail,compressed,tree,large,twohundred); "
                             "then only that table is printed")
    parser.add_argument("--budget-cores", default="1,2,all")
    parser.add_argument("--budget-list", default=",".join(BUDGETS),
                        help="the budgets besides 7-Zip's wall (0: none)")
    parser.add_argument("--no-lzma", action="store_true", help="leave LZMA out of the budget table")
    parser.add_argument("--bin", help="the folder of zfxhost and zfx-tsthost (default: oldzip's)")
    parser.add_argument("--lzma-sets", default="",
                        help="sets for the LZMA path's table against 7-Zip's LZMA zip (the names of"
                             " --budget-sets); then only that table is printed")
    parser.add_argument("--lzma-cores", default="1,2,all")
    args = parser.parse_args()
    OLDZIP = os.path.abspath(args.oldzip)
    READBACK = os.path.abspath(args.readback)
    UNCHECKED = os.path.abspath(args.unchecked)
    BEFORE = os.path.abspath(args.before) if args.before else None
    # zfxhost and zfx-tsthost for the rehearsal: beside oldzip, or --bin.
    BIN = os.path.abspath(args.bin) if args.bin else os.path.dirname(OLDZIP)
    if not os.path.exists(os.path.join(BIN, "zfxhost")):
        BIN = None
    print("machine: %d cores; load average %s" % (os.cpu_count(), load()))
    if args.lzma_sets:
        with tempfile.TemporaryDirectory() as top:
            for set_name in args.lzma_sets.split(","):
                corpus, label = BUDGET_SETS[set_name]
                folder = os.path.join(top, set_name.upper())
                corpus(folder)
                for cores in args.lzma_cores.split(","):
                    runs = args.runs if set_name in ("mixed", "mail", "compressed", "source") else args.large_runs
                    lzma_bench(label, folder, top, cores, runs)
                shutil.rmtree(folder)
        return
    if args.budget_sets:
        with tempfile.TemporaryDirectory() as top:
            for set_name in args.budget_sets.split(","):
                folder = os.path.join(top, set_name.upper())
                corpus, label = BUDGET_SETS[set_name]
                corpus(folder)
                for cores in args.budget_cores.split(","):
                    runs = args.runs if set_name in ("mixed", "mail", "compressed", "source") else args.large_runs
                    budget_bench(label, folder, top, cores, runs, not args.no_lzma,
                                 [b for b in args.budget_list.split(",") if b])
                shutil.rmtree(folder)
        return
    with tempfile.TemporaryDirectory() as top:
        for set_name in args.sets.split(","):
            if set_name == "hundred":
                hundred_megabytes(top)
                continue
            if set_name == "curve":
                size_curve(top)
                continue
            folder = os.path.join(top, set_name.upper())
            corpus, label = {"mixed": (mixed_corpus, "mixed set"), "large": (large_corpus, "larger set"),
                             "tree": (tree_corpus, "source tree"),
                             "big": (big_corpus, "big set")}[set_name]
            corpus(folder)
            zopfli = None
            if not args.no_zopfli and set_name != "big":
                files = sorted(glob.glob(os.path.join(folder, "*")))
                zopfli = per_file_zopfli(files, top, [])
            for cores in args.cores.split(","):
                prefix = TWO_CORES if cores == "2" else []
                runs = args.runs if set_name == "mixed" else args.large_runs
                archives = bench(label, folder, top, prefix, runs, zopfli if not prefix else
                                 (zopfli and (zopfli[0], zopfli[1], float("nan"))))
                if set_name == "mixed" and zopfli and not prefix:
                    per_file_table(archives, zopfli[0])
                if not args.no_methods:
                    methods_bench(label, folder, top, prefix, runs)
            shutil.rmtree(folder)
    sys.stdout.flush()


main()
