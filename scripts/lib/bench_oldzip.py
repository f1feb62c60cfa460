"""Runs the oldzip benchmark: see scripts/bench-oldzip."""
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

OLDZIP = sys.argv[1]
READBACK = sys.argv[2]
UNCHECKED = sys.argv[3]
RUNS = int(os.environ.get("BENCH_RUNS", "5"))
PASSWORD = "Pw7"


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


def bench(label, corpus, top):
    files = sorted(glob.glob(os.path.join(corpus, "*")))
    tools = [
        ("oldzip", [OLDZIP, "OLD", os.path.basename(corpus) + "/*.*", "-s" + PASSWORD], "OLD.ZIP"),
        ("unchecked", [UNCHECKED, "UNC", os.path.basename(corpus) + "/*.*", "-s" + PASSWORD], "UNC.ZIP"),
        ("zip -9", ["zip", "-q", "-9", "-j", "-P", PASSWORD, "zip9.zip"] + files, "zip9.zip"),
        ("7z mx=9", ["7z", "a", "-tzip", "-mx=9", "-mem=ZipCrypto", "-p" + PASSWORD, "7z.zip"]
         + files, "7z.zip"),
    ]
    rows = {name: [] for name, _, _ in tools}
    checks = []
    for _ in range(RUNS):  # interleaved, so that load on the machine hits all alike
        for name, command, archive in tools:
            rows[name].append(measure(command, top, os.path.join(top, archive)))
            if name == "oldzip":
                checks.append(readback_seconds(os.path.join(top, archive)))
    size_in = sum(os.path.getsize(f) for f in files)
    print("\n%s: %d files, %d bytes; medians of %d runs" % (label, len(files), size_in, RUNS))
    print("%-10s %12s %9s %10s %10s %9s" % ("tool", "bytes", "x zip -9", "wall s", "x zip -9", "peak MB"))
    base_size = statistics.median(r[2] for r in rows["zip -9"])
    base_wall = statistics.median(r[0] for r in rows["zip -9"])
    for name, _, _ in tools:
        size = statistics.median(r[2] for r in rows[name])
        wall = statistics.median(r[0] for r in rows[name])
        peak = statistics.median(r[1] for r in rows[name]) / 1024
        print("%-10s %12d %9.4f %10.3f %10.2f %9.1f" % (name, size, size / base_size, wall,
                                                          wall / max(base_wall, 0.01), peak))
    old_wall = statistics.median(r[0] for r in rows["oldzip"])
    unchecked_wall = statistics.median(r[0] for r in rows["unchecked"])
    ratios = [a[0] / max(b[0], 0.001) for a, b in zip(rows["oldzip"], rows["unchecked"])]
    check = statistics.median(checks)
    print("read-back check: oldzip %.3f s against %.3f s built without it (\"unchecked\"): "
          "median ratio of paired runs %.3f" % (old_wall, unchecked_wall, statistics.median(ratios)))
    print("read-back check alone, on one thread: %.3f s = %.1f %% of oldzip's wall time"
          " (an upper bound: in oldzip it runs beside the compression)"
          % (check, 100 * check / max(old_wall, 0.001)))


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


def main():
    with tempfile.TemporaryDirectory() as top:
        texts = glob.glob("/usr/share/common-licenses/*") + glob.glob("/usr/share/doc/*/copyright")
        texts += glob.glob("/usr/share/perl/5.*/pod/*.pod") + glob.glob("/usr/share/perl/5.*/*.pm")
        programs = glob.glob("/usr/bin/*")
        small = os.path.join(top, "BBS")
        build_corpus(small, [pick(texts, 5000, 500000, 900000), pick(programs, 5000, 500000, 600000)])
        bench("BBS-like set", small, top)
        large = os.path.join(top, "LARGE")
        libs = glob.glob("/usr/lib/x86_64-linux-gnu/*.so*")
        build_corpus(large, [pick(texts + glob.glob("/usr/share/perl/5.*/*/*.pm"), 1000, 5000000, 15000000),
                             pick(programs + libs, 100000, 8000000, 25000000)])
        bench("larger set", large, top)
        shutil.rmtree(small)
        shutil.rmtree(large)
        hundred_megabytes(top)
    print("\ncores: %d" % os.cpu_count())


main()
