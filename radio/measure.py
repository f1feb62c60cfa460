#!/usr/bin/env python3
"""How loss and other traffic lengthen a fetch: rehearse.py run several times
on each kind of channel, a few runs at once (each in its own network
namespace; the link is real time, so runs at once do not slow each other,
but a loaded machine can), then one table row per channel.

Usage: measure.py --bin BUILD_BIN [--size 4k] [--runs N] [--first-seed N] [--jobs N]
                  [--json FILE] [CHANNEL ...]
  CHANNEL  rehearse.py's options for one row, in one argument, e.g.
           "--loss 0.05" or "--beacon 10 --loss 0.05"; "" is the clean channel
           (default: clean, 1 % and 5 % loss, a beacon every 10 s, a second
           link of 6,000 B, 5 % loss with a beacon)
Exit status: 0 when every run ended (complete or not: the table tells), 1 when
a run could not be made."""
import argparse
import concurrent.futures
import json
import os
import shlex
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT = ["", "--loss 0.01", "--loss 0.05", "--beacon 10", "--second-link 6000", "--loss 0.05 --beacon 10"]


def one(bin_dir, size, channel, seed):
    # Made here, under a name no other user can take first.
    fd, out = tempfile.mkstemp(prefix="zfxmeasure", suffix=".json", dir="/tmp")
    os.close(fd)
    argv = [sys.executable, os.path.join(HERE, "rehearse.py"), "--bin", bin_dir, "--size", size, "--quiet",
            "--no-summary", "--seed", str(seed), "--json", out] + shlex.split(channel)
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=1500)
    try:
        with open(out) as f:
            result = json.load(f)
    finally:
        if os.path.exists(out):
            os.remove(out)
    result.pop("bursts", None)
    result["channel"] = channel
    return result


def row(channel, results):
    done = [r for r in results if not r["error"]]
    name = channel or "clean"
    if not done:
        return "| %s | 0 of %d complete | | | | |" % (name, len(results))
    walls = [r["figures"]["fetch"]["wall"] for r in done]
    over = [100 * (r["figures"]["fetch"]["wall"] / r["estimate"] - 1) for r in done]
    lost = sum(r["figures"]["fetch"]["dropped"] for r in done)
    collided = sum(r["figures"]["fetch"]["collided"] for r in done)
    cancelled = sum(r.get("cancelled", 0) for r in results)
    return "| %s | %d of %d complete | %.1f s (%.1f to %.1f) | %+.0f %% (%+.0f to %+.0f) | %d, %d | %d |" % (
        name, len(done), len(results), statistics.median(walls), min(walls), max(walls),
        statistics.median(over), min(over), max(over), lost, collided, cancelled)


def main():
    parser = argparse.ArgumentParser(description="fetch times on busy channels")
    parser.add_argument("--bin", required=True)
    parser.add_argument("--size", default="4k")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--first-seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--json")
    parser.add_argument("channels", nargs="*")
    args = parser.parse_args()
    channels = args.channels or DEFAULT
    bin_dir = os.path.abspath(args.bin)
    results = {c: [] for c in channels}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = {pool.submit(one, bin_dir, args.size, c, seed): c
                for seed in range(args.first_seed, args.first_seed + args.runs) for c in channels}
        for job in concurrent.futures.as_completed(jobs):
            try:
                results[jobs[job]].append(job.result())
            except (OSError, ValueError, subprocess.SubprocessError) as e:
                print("a run could not be made: %s" % e, file=sys.stderr)
                return 1
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    estimate = next((r["estimate"] for rs in results.values() for r in rs if r.get("estimate")), None)
    size = next((r["archive_bytes"] for rs in results.values() for r in rs if r.get("archive_bytes")), None)
    print("archive %s B, zfxhost's estimate %s s (a clean, idle channel)" % (size, estimate))
    print("| channel | runs | fetch, median (range) | over the estimate | bursts lost, collided | cancelled by the BBS |")
    print("|---|---|---|---|---|---|")
    for c in channels:
        print(row(c, results[c]))
    for c in channels:
        for r in results[c]:
            if r["error"]:
                print("%s, seed %s: %s" % (c or "clean", r["seed"], r["error"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
