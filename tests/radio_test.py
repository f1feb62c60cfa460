#!/usr/bin/env python3
"""The ZFX dialogue through the real FBB BBS on a simulated 1200 bit/s AX.25
link (radio/rehearse.py), four times at once (each in a network namespace
of its own): on a clean channel with plain YAPP; with YAPP-C and the BBS's
first data burst lost on the channel, so that the link has to retry; on a
lossy, shared channel (5 % of bursts lost, another station's beacon every
10 s); and with the sysop's acknowledgement of the Send-Init lost until the
BBS sends its Send-Init again (and, as it does then, cancels: the sysop
types YD again). Every time the archive must arrive intact and open with the
password. Prints the measured figures beside zfxhost's estimate; the
figures are measured, not judged: real time on a loaded machine varies.
Usage: radio_test.py BIN_FOLDER"""
import json
import os
import subprocess
import sys
import tempfile
import threading

from e2e import check, summary

HERE = os.path.dirname(os.path.abspath(__file__))
REHEARSE = os.path.join(HERE, "..", "radio", "rehearse.py")
DATA_BURST = 1.5


def run(bin_dir, group, extra):
    # Made here, under a name no other user can take first.
    fd, out = tempfile.mkstemp(prefix="zfxradio", suffix=".json", dir="/tmp")
    os.close(fd)
    try:
        proc = subprocess.run([sys.executable, REHEARSE, "--bin", bin_dir, "--size", "small", "--quiet",
                               "--json", out] + extra, capture_output=True, text=True, timeout=900)
        if not check(group, os.path.getsize(out) > 0, "no result: %s" % proc.stdout[-2000:] + proc.stderr[-2000:]):
            return None
        result = json.load(open(out))
    finally:
        if os.path.exists(out):
            os.remove(out)
    check(group, proc.returncode == 0 and result["error"] is None,
          "status %d: %s\n%s" % (proc.returncode, result["error"], proc.stdout[-3000:]))
    check(group, result.get("tnc_errors") == [], "the TNC logged errors: %r" % result.get("tnc_errors"))
    lines = [l for l in proc.stdout.splitlines() if l.startswith("on the air: ")]
    check(group, len(lines) == 1 and " bytes, fetch " in lines[0] and "zfxhost estimated" in lines[0],
          "no summary line: %r" % proc.stdout[-500:])
    result["summary"] = lines
    result["stdout"] = proc.stdout
    # The BBS sends its goodbye and asks its TNC to end the link at once:
    # the goodbye must still reach the sysop.
    check(group, "Bye" in (result.get("goodbye") or ""), "no goodbye text: %r" % result.get("goodbye"))
    return result


def fetch_bursts(result):
    f = result["figures"]["fetch"]
    enter = result["events"]["enter"]
    return [b for b in result["bursts"] if enter <= b["start"] < enter + f["wall"]]


def machine_ax25():
    """What the machine's own AX.25 folders hold: names, sizes and times."""
    seen = {"/var/ax25 exists": os.path.exists("/var/ax25")}
    for root, dirs, files in os.walk("/etc/ax25"):
        for name in dirs + files:
            st = os.lstat(os.path.join(root, name))
            seen[os.path.join(root, name)] = (st.st_size, st.st_mtime_ns, st.st_mode)
    return seen


CLEAN, DROP, BUSY, REPEAT = ("clean channel, plain YAPP", "one data burst lost, YAPP-C",
                             "5 % of bursts lost and a beacon every 10 s",
                             "the Send-Init's acknowledgement lost until the BBS repeats it")


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    before = machine_ax25()
    runs = {CLEAN: [], DROP: ["--drop", "1", "--yappc"], BUSY: ["--loss", "0.05", "--beacon", "10", "--seed", "1"],
            REPEAT: ["--drop-ack", "9"]}
    results = {}
    threads = [threading.Thread(target=lambda g=g, a=a: results.__setitem__(g, run(bin_dir, g, a)))
               for g, a in runs.items()]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for group in runs:
        for line in (results.get(group) or {}).get("summary", []):
            print("%s: %s" % (group, line))

    group = CLEAN
    clean = results.get(group)
    if clean and clean.get("figures"):
        bursts = fetch_bursts(clean)
        # Two stations may key at once now and then, as on the air (the link
        # repeats the frames); the channel itself loses nothing.
        check(group, not any(b["dropped"] for b in clean["bursts"]),
              "a burst was lost on a clean channel: %r" % clean["bursts"])
        check(group, clean.get("cancelled") == 0, "the BBS cancelled a download on a clean channel")
        f = clean["figures"]["fetch"]
        # The archive's own bits at 1200 bit/s are a floor for the BBS's airtime.
        check(group, f["bbs"] > clean["archive_bytes"] * 8 / 1200, "BBS airtime %.1f s" % f["bbs"])
        check(group, f["sysop"] > 0 and f["wall"] > f["bbs"] + f["sysop"] - 0.01, repr(f))
        print("%s: %d bytes, bursts %d (%d collided), airtime BBS %.1f s, sysop %.1f s, wall %.1f s,"
              " estimate %.1f s" % (group, clean["archive_bytes"], len(bursts),
                                     sum(1 for b in bursts if b["collided"]), f["bbs"], f["sysop"],
                                     f["wall"], clean["estimate"]))

    group = DROP
    lossy = results.get(group)
    if lossy and lossy.get("figures"):
        bursts = fetch_bursts(lossy)
        dropped = [b for b in bursts if b["dropped"]]
        check(group, len(dropped) == 1 and dropped[0]["station"] == "bbs" and
              dropped[0]["seconds"] >= DATA_BURST, "dropped: %r" % dropped)
        if dropped:
            # The BBS's station sends the lost frames again: another data
            # burst after the lost one, within the fetch.
            lost_end = dropped[0]["start"] + dropped[0]["seconds"]
            later = [b for b in bursts if b["station"] == "bbs" and b["start"] > lost_end
                     and b["seconds"] >= DATA_BURST]
            check(group, later, "no data burst after the lost one: %r" % bursts)
        f = lossy["figures"]["fetch"]
        print("%s: %d bytes, bursts %d, airtime BBS %.1f s, sysop %.1f s, wall %.1f s, estimate %.1f s"
              " (clean channel)" % (group, lossy["archive_bytes"], len(bursts), f["bbs"], f["sysop"],
                                   f["wall"], lossy["estimate"]))

    group = BUSY
    busy = results.get(group)
    if busy and busy.get("figures"):
        lost = [b for b in busy["bursts"] if b["cause"] == "loss"]
        beacons = [b for b in busy["bursts"] if b["station"] == "other"]
        # The channel did what was asked: bursts lost, the beacon on the air
        # (about one every 10 s of the run), and the link recovered.
        check(group, lost, "no burst lost at 5 %%: %d bursts" % len(busy["bursts"]))
        whole = busy["figures"]["whole"]["wall"]
        check(group, len(beacons) >= whole / 10 - 2, "%d beacons in %.0f s" % (len(beacons), whole))
        check(group, "for a clean, idle channel; this channel (5 % of bursts lost, a beacon every 10 s)"
              in " ".join(busy.get("summary", [])), "the summary does not tell the channel: %r" % busy.get("summary"))
        f = busy["figures"]["fetch"]
        print("%s: %d bytes, bursts %d (%d lost, %d collided), wall %.1f s, estimate %.1f s (clean channel),"
              " downloads cancelled by the BBS and asked for again %d" % (
                  group, busy["archive_bytes"], f["bursts"], f["dropped"], f["collided"], f["wall"],
                  busy["estimate"], busy.get("cancelled", 0)))

    group = REPEAT
    repeat = results.get(group)
    if repeat and repeat.get("events"):
        repeated = repeat["events"].get("send_init_repeated", 0)
        check(group, repeated >= 1, "the BBS did not repeat its Send-Init: the test shows nothing")
        # What the BBS then cancels, the sysop is told to fetch again, and does.
        if repeat.get("cancelled"):
            check(group, "cancelled by the BBS" in repeat["stdout"] and "type YD RADIO.ZIP again" in repeat["stdout"]
                  and "\nYD RADIO.ZIP\n" in repeat["stdout"], "no hint or no YD: %r" % repeat["stdout"][-1500:])
        print("%s: Send-Init repeated %d times and answered again, %d downloads cancelled by the BBS and"
              " asked for again, the archive arrived" % (group, repeated, repeat.get("cancelled", 0)))

    group = "the machine's AX.25 folders"
    after = machine_ax25()
    check(group, after == before, "changed: %r" % sorted(set(after.items()) ^ set(before.items())))
    return summary()


if __name__ == "__main__":
    sys.exit(main())
