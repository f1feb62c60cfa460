#!/usr/bin/env python3
"""The whole ZFX dialogue on the air: the real FBB BBS with ZFX on a radio
port (a WA8DED host-mode TNC on a pseudo-terminal, ded_tnc.py), two direwolf
stations at 1200 bit/s, the half-duplex channel between them (channel.py) and
the sysop's station (sysop.py), and on a busy channel other stations too
(traffic.py). Runs in a network namespace of its own that has only
loopback; the BBS's files live in a fresh folder under /tmp; every process is
stopped by its id at the end. Prints what the sysop sees, then the fetch's
figures from the burst log, and writes them as JSON.

Usage: rehearse.py --bin BUILD_BIN [--size small|4k|16k|BYTES] [--drop N]
                   [--loss P] [--seed N] [--beacon SECONDS] [--second-link BYTES]
                   [--retries N] [--yappc] [--inbox DIR] [--json FILE] [--keep DIR]
  --bin DIR    the build's zfx-fbb (the BBS's pg/zfx), oldzip and zfxhost
  --size       what to archive: about 300 B, 4 KB or 16 KB of archive
  --drop N     the channel loses the BBS's Nth data burst (a retry follows)
  --loss P     every burst on the channel is lost with probability P
  --seed N     the seed of those losses (default 1)
  --beacon SECONDS     another station sends a 200-character beacon this often
  --second-link BYTES  two other stations move this many bytes over a link of
               their own, from the sysop's ENTER on
  --retries N  a download the BBS cancels is asked for again with YD NAME, as
               the sysop is told to, up to N times (default 1)
  --yappc      the sysop asks for YAPP-C (checksummed blocks)
  --drop-ack N the channel loses the sysop's first N bursts once the download
               is offered: its acknowledgement of the Send-Init and the link's
               repeats of it (long enough, and the BBS sends its Send-Init again)
  --cancel-first  the sysop cancels the first download once its header is in,
               then asks for it again with YD NAME (the path a cancel takes)
  --inbox DIR  where the received archive is kept (default: thrown away)
  --keep DIR   copy the logs (burst log, TNC, direwolf, BBS) into DIR
  --json FILE  the figures, the burst log and the dialogue's times, as JSON
  --summary FILE  print the on-the-air line of an earlier --json result
Exit status: 0 the archive arrived and opened with the password, its entries
equal to the sources; 1 anything else (the reason is printed)."""
import argparse
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bbs import fbb_setup  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "Demo73"  # the demo's password
BBS_CALL, BBS_SSID = "TE0BBS", 1
SYSOP = "TE1SYS"
ARCHIVE = "RADIO"
# A burst at least this long carries data frames (an RR or a YAPP
# acknowledgement takes about 0.55 s).
DATA_BURST = 1.5


def sources(size, seed=7):
    """The sysop's files, shaped like a BBS's: text logs and bulletins that
    compress well, and for the larger sizes a packed binary that does not.
    Returns {name: bytes}, sized so the archive comes to about the size."""
    rnd = random.Random(seed)
    words = ["QSO", "packet", "1200", "bit/s", "nodo", "ponte", "R3", "sysop", "BBS", "73",
             "144.850", "MHz", "rapporto", "59", "TE1SYS", "TE0BBS", "bollettino", "riunione"]

    def text(n):
        lines, total = [], 0
        while total < n:
            line = " ".join(rnd.choice(words) for _ in range(rnd.randint(4, 12))) + "\r\n"
            lines.append(line)
            total += len(line)
        return "".join(lines).encode()[:n]

    if size == "small":
        return {"nota.txt": text(300)}
    if size == "4k":
        return {"log.txt": text(6000), "prog.bin": rnd.randbytes(2600)}
    if size == "16k":
        return {"log.txt": text(12000), "bollett.txt": text(3000), "prog.bin": rnd.randbytes(12500)}
    n = int(size)
    return {"dati.bin": rnd.randbytes(max(0, n - 150))}


# The stations: name, callsign, AGW port, KISS port. The BBS's station takes
# the BBS's timing settings through its KISS port, and a window as large as
# AX.25 allows: the TNC in front of it holds the BBS to its own maxframe.
STATIONS = {"sysop": (SYSOP, 8001, 0), "bbs": ("%s-%d" % (BBS_CALL, BBS_SSID), 8002, 8012),
            "other": ("TE2OTH", 8003, 0), "peer": ("TE3PEE", 8004, 0)}
# Links set up as AX.25 v2.0, as a DED TNC and most stations on the air
# speak it: the sysop's to the BBS, and the second link's both ways.
V20_WITH = {"sysop": "%s-%d" % (BBS_CALL, BBS_SSID), "other": "TE3PEE", "peer": "TE2OTH"}
# What the BBS sends its TNC at start, besides its own settings: the TX delay
# (10 ms units), persistence and slot time of the port.
INIT_TNC = "T 30\nP 63\nW 10\n"


def direwolf_conf(call, agw_port, pcm, v20=None, kiss_port=0, maxframe=2, retry=10):
    lines = ["ADEVICE stdin %s" % pcm, "ARATE 44100", "ACHANNELS 1", "MODEM 1200",
             "MYCALL %s" % call, "TXDELAY 30", "TXTAIL 10", "AGWPORT %d" % agw_port,
             "KISSPORT %d" % kiss_port, "PACLEN 256", "MAXFRAME %d" % maxframe, "FRACK 3",
             "RETRY %d" % retry]
    if v20:
        lines.append("V20 %s" % v20)  # a DED TNC speaks AX.25 v2.0
    return "\n".join(lines) + "\n"


def set_up_bbs(top, bin_dir, files):
    fbb_setup.make_folders(top)
    fbb_setup.write_fbb_conf(top, BBS_CALL, BBS_SSID, SYSOP)
    fbb_setup.write_passwd(top)
    fbb_setup.install_zfx(top, os.path.join(bin_dir, "zfx-fbb"),
                          ("# archive folder (the BBS's yapp folder), password, sysop\n%s/dos/yapp/\n%s\n%s\n"
                           % (top, PASSWORD, SYSOP)).encode())
    fbb_setup.write_files(top, files)


def write_ports(top, pty_path):
    # One radio port: a WA8DED host-mode TNC on the serial line (interface
    # 9, the device's path), four channels, users and YAPP allowed.
    fbb_setup.write_port_sys(top, pty_path, 9600, 1, "DUY VHF")


class Processes:
    """What this run started, stopped by id in the reverse order."""

    def __init__(self):
        self.started = []

    def start(self, name, argv, **kw):
        p = subprocess.Popen(argv, start_new_session=True, **kw)
        self.started.append((name, p))
        return p

    def stop(self, name, p, grace=5):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(timeout=5)

    def stop_all(self):
        for name, p in reversed(self.started):
            self.stop(name, p)
        self.started = []


def wait_for(what, test, seconds, alive=()):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if test():
            return
        for name, p in alive:
            if p.poll() is not None:
                raise RuntimeError("%s ended (status %s) before %s" % (name, p.returncode, what))
        time.sleep(0.1)
    raise RuntimeError("no %s within %d s" % (what, seconds))


def port_open(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
        return True
    except OSError:
        return False


def read_bursts(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        # A burst is logged when it ends: order them by their start.
        return sorted((json.loads(line) for line in f if line.strip()), key=lambda b: b["start"])


def figures(bursts, events):
    """The fetch (ENTER to the end of the burst carrying the sysop's last
    acknowledgement) and the whole dialogue, from the burst log."""
    enter, ack = events.get("enter"), events.get("ack04")
    if enter is None or ack is None:
        return None
    last = next((b for b in bursts if b["station"] == "sysop" and b["start"] + b["seconds"] > ack), None)
    if last is None:
        return None
    end = last["start"] + last["seconds"]

    def air(station, start, stop):
        return sum(b["seconds"] for b in bursts
                   if b["station"] == station and start <= b["start"] < stop)

    fetch = {"bbs": air("bbs", enter, end), "sysop": air("sysop", enter, end), "wall": end - enter,
             "bursts": sum(1 for b in bursts if enter <= b["start"] < end),
             "dropped": sum(1 for b in bursts if enter <= b["start"] < end and b["dropped"]),
             "collided": sum(1 for b in bursts if enter <= b["start"] < end and b["collided"])}
    whole_start = events.get("connect", bursts[0]["start"] if bursts else enter)
    whole_end = max(b["start"] + b["seconds"] for b in bursts)
    whole = {"bbs": air("bbs", whole_start, whole_end + 1), "sysop": air("sysop", whole_start, whole_end + 1),
             "wall": whole_end - whole_start}
    # The dialogue's steps, each from one mark to the next, in order.
    steps = {}
    named = [("connect", "connect, the BBS's banner"), ("create", "PG ZFX and ZFX's answer"),
             ("enter", "ENTER, \"Ready to send\""), ("ready", "the YAPP transfer"),
             ("ack04", "the BBS's prompt after it"), ("kill", "PG ZFX K and its answer"),
             ("bye", "B and the goodbye"), ("disconnected", None)]
    marks = [(label, events[n]) for n, label in named if n in events]
    for (label, t1), (_, t2) in zip(marks, marks[1:]):
        steps[label] = {"bbs": air("bbs", t1, t2), "sysop": air("sysop", t1, t2), "wall": t2 - t1}
    return {"fetch": fetch, "whole": whole, "steps": steps}


def check_archive(path, files):
    """None when the archive opens with the password and holds the files."""
    try:
        with zipfile.ZipFile(path) as z:
            got = {n: z.read(n, pwd=PASSWORD.encode()) for n in z.namelist()}
    except (OSError, zipfile.BadZipFile, RuntimeError, ValueError) as e:
        return "the archive does not open: %r" % e
    if got != files:
        return "the archive holds %s, not the sources %s (or other bytes)" % (sorted(got), sorted(files))
    return None


def sides_of(args):
    """The stations on the channel: the sysop's and the BBS's, and the other
    traffic's."""
    sides = ["sysop", "bbs"]
    if args.beacon or args.second_link:
        sides.append("other")
    if args.second_link:
        sides.append("peer")
    return sides


def write_station_files(r, sides, args):
    """Each station's FIFOs, its ALSA file PCM into its transmit FIFO, and
    its direwolf settings."""
    for side in sides:
        for end in ("tx", "rx"):
            os.mkfifo(os.path.join(r, "%s.%s" % (side, end)))
        home = os.path.join(r, "home-" + side)
        os.makedirs(home)
        with open(os.path.join(home, ".asoundrc"), "w") as f:
            f.write('pcm.zfx%s {\n  type file\n  slave.pcm null\n  file "%s/%s.tx"\n  format "raw"\n}\n'
                    % (side, r, side))
        call, agw_port, kiss_port = STATIONS[side]
        with open(os.path.join(r, "%s.conf" % side), "w") as f:
            f.write(direwolf_conf(call, agw_port, "zfx" + side,
                                  v20=V20_WITH.get(side),
                                  kiss_port=kiss_port, maxframe=7 if side == "bbs" else 2,
                                  # Room for the lost acknowledgements' repeats.
                                  retry=max(10, args.drop_ack + 5) if side == "sysop" else 10))


def start_channel(procs, r, sides, args):
    """The channel between the stations, with its losses; returns it once
    it holds every FIFO's other end."""
    channel_argv = [sys.executable, os.path.join(HERE, "channel.py"), "--log", r + "/bursts.jsonl",
                    "--loss", str(args.loss), "--seed", str(args.seed)]
    for side in sides:
        channel_argv += ["--station", side, r + "/%s.tx" % side, r + "/%s.rx" % side]
    if args.drop:
        channel_argv += ["--drop", "bbs:%d:%g" % (args.drop, DATA_BURST), "--arm", r + "/data-started"]
    elif args.drop_ack:
        # The sysop's first bursts once "Ready to send" is in: its
        # acknowledgement of the Send-Init, and as many repeats of it.
        for n in range(1, args.drop_ack + 1):
            channel_argv += ["--drop", "sysop:%d:0" % n]
        channel_argv += ["--arm", r + "/offered"]
    channel = procs.start("channel", channel_argv, stdout=open(r + "/channel.log", "w"),
                          stderr=subprocess.STDOUT)
    # A station's receive FIFO opens once the channel holds its other end.
    wait_for("channel", lambda: "ready" in open(r + "/channel.log").read(), 10, [("channel", channel)])
    return channel


def start_stations(procs, r, sides, channel):
    """A direwolf station for each side; returns once each serves its AGW
    port."""
    wolves = []
    for side in sides:
        wolves.append(("direwolf " + side, procs.start(
            "direwolf " + side, ["direwolf", "-c", r + "/%s.conf" % side, "-t", "0", "stdin"],
            stdin=open(r + "/%s.rx" % side, "rb"), stdout=open(r + "/direwolf-%s.log" % side, "w"),
            stderr=subprocess.STDOUT, env=dict(os.environ, HOME=r + "/home-" + side), cwd=r)))
    for side in sides:
        port = STATIONS[side][1]
        wait_for("AGW port of the %s station" % side, lambda: port_open(port), 20,
                 wolves + [("channel", channel)])


def start_tnc(procs, r):
    """The host-mode TNC in front of the BBS's station; returns it and its
    pseudo-terminal's path."""
    pty_file = r + "/pty"
    tnc = procs.start("TNC", [sys.executable, os.path.join(HERE, "ded_tnc.py"), "--agw",
                              str(STATIONS["bbs"][1]), "--kiss", str(STATIONS["bbs"][2]),
                              "--pty-file", pty_file, "--log", r + "/tnc.log"],
                      stdout=open(r + "/tnc.out", "w"), stderr=subprocess.STDOUT)
    wait_for("pseudo-terminal", lambda: os.path.exists(pty_file), 10, [("TNC", tnc)])
    return tnc, open(pty_file).read().strip()


def start_bbs(procs, top, r, bin_dir, files, tnc, pty_path):
    """The BBS with ZFX, on its radio port; returns it once it has set up
    its TNC."""
    set_up_bbs(top, bin_dir, files)
    env = fbb_setup.environment(top, bin_dir + ":/usr/sbin:/usr/bin:/bin")
    # The first start runs with no port at all.
    fbb_setup.write_port_sys(top, "%X" % 6300, 0, 0, "TUY Telnet")
    fbb_setup.first_start(top, env)
    write_ports(top, pty_path)
    with open(os.path.join(top, "cfg", "inittnc1.sys"), "w") as f:
        f.write(INIT_TNC)
    bbs = procs.start("BBS", ["xfbbd", "-n"], cwd=os.path.join(top, "data"), env=env,
                      stdin=subprocess.DEVNULL, stdout=open(r + "/bbs.log", "w"),
                      stderr=subprocess.STDOUT)
    wait_for("BBS on its radio port",
             lambda: "callsign" in open(r + "/tnc.log").read(), 30, [("BBS", bbs), ("TNC", tnc)])
    return bbs


def start_traffic(procs, r, sides, args):
    """The other stations' traffic, when the channel has any: None when not."""
    if "other" not in sides:
        return None
    traffic_argv = [sys.executable, os.path.join(HERE, "traffic.py"), "--agw", str(STATIONS["other"][1]),
                    "--call", STATIONS["other"][0], "--result", r + "/traffic.json"]
    if args.beacon:
        traffic_argv += ["--beacon", str(args.beacon)]
    if args.second_link:
        traffic_argv += ["--link-agw", str(STATIONS["peer"][1]), "--link-call", STATIONS["peer"][0],
                         "--link-bytes", str(args.second_link), "--start-after", r + "/entered"]
    return procs.start("traffic", traffic_argv, stdout=open(r + "/traffic.log", "w"),
                       stderr=subprocess.STDOUT)


def run_sysop(procs, top, r, args):
    """The sysop's station through the whole dialogue; returns what it
    wrote of it."""
    inbox = os.path.abspath(args.inbox) if args.inbox else os.path.join(top, "inbox")
    sysop_argv = [sys.executable, os.path.join(HERE, "sysop.py"), "--agw", str(STATIONS["sysop"][1]),
                  "--call", SYSOP, "--bbs", "%s-%d" % (BBS_CALL, BBS_SSID), "--archive", ARCHIVE,
                  "--pattern", "'%s/files/*.*'" % top, "--inbox", inbox, "--events", r + "/events.json",
                  "--mark", r + "/data-started", "--enter-mark", r + "/entered",
                  "--offered-mark", r + "/offered",
                  "--retries", str(args.retries)]
    if args.cancel_first:
        sysop_argv.append("--cancel-first")
    if args.yappc:
        sysop_argv.append("--yappc")
    sysop = procs.start("sysop", sysop_argv)
    try:
        sysop.wait(timeout=args.timeout)
    except subprocess.TimeoutExpired:
        raise RuntimeError("the dialogue did not end within %d s" % args.timeout)
    return json.load(open(r + "/events.json"))


def judge(result, outcome, files, bin_dir):
    """The dialogue's outcome into the result: the archive as the sources,
    the fetch's figures from the burst log, zfxhost's estimate beside them;
    raises on what failed."""
    bursts = result["bursts"]
    result["events"] = outcome["events"]
    result["cancelled"] = outcome.get("cancelled", 0)
    result["cancelled_here"] = outcome.get("cancelled_here", 0)
    if outcome["error"]:
        raise RuntimeError("the sysop's station: " + outcome["error"])
    problem = check_archive(outcome["archive"], files)
    if problem:
        raise RuntimeError(problem)
    result["goodbye"] = outcome.get("goodbye", "")
    result["archive_bytes"] = os.path.getsize(outcome["archive"])
    result["archive"] = outcome["archive"]
    result["figures"] = figures(bursts, outcome["events"])
    if result["figures"] is None:
        raise RuntimeError("the burst log does not show the fetch: %d bursts" % len(bursts))
    est = subprocess.run([os.path.join(bin_dir, "zfxhost"), "--airtime", str(result["archive_bytes"])],
                         capture_output=True, text=True, check=True).stdout.strip()
    result["estimate"] = float(est)


def keep_logs(top, keep):
    """The logs of the run (burst log, TNC, direwolf, BBS, ZFX) copied into keep."""
    os.makedirs(keep, exist_ok=True)
    for name in os.listdir(os.path.join(top, "radio")) if os.path.isdir(top + "/radio") else []:
        p = os.path.join(top, "radio", name)
        if os.path.isfile(p) and not name.endswith((".tx", ".rx")):
            shutil.copy(p, keep)
    for p in [top + "/data/log", top + "/pg/ZFX.LOG"]:
        if os.path.isfile(p):
            shutil.copy(p, keep)


def rehearse(args):
    bin_dir = os.path.abspath(args.bin)
    top = tempfile.mkdtemp(prefix="zfxair", dir="/tmp")  # the BBS cuts paths at 80
    procs = Processes()
    files = sources(args.size)
    result = {"size": args.size, "drop": args.drop, "yappc": args.yappc, "loss": args.loss, "seed": args.seed,
              "beacon": args.beacon, "second_link": args.second_link, "error": None}
    try:
        os.makedirs(os.path.join(top, "radio"))
        r = os.path.join(top, "radio")
        sides = sides_of(args)
        write_station_files(r, sides, args)
        channel = start_channel(procs, r, sides, args)
        start_stations(procs, r, sides, channel)
        tnc, pty_path = start_tnc(procs, r)
        bbs = start_bbs(procs, top, r, bin_dir, files, tnc, pty_path)
        time.sleep(1)
        traffic = start_traffic(procs, r, sides, args)
        outcome = run_sysop(procs, top, r, args)
        time.sleep(1.5)  # the last bursts reach the log
        # The BBS first: with its TNC gone it would spin on the line.
        stopping = time.time()
        procs.stop("BBS", bbs, grace=8)
        if traffic is not None:
            procs.stop("traffic", traffic)
        procs.stop_all()
        result["bursts"] = read_bursts(r + "/bursts.jsonl")
        if os.path.exists(r + "/traffic.json"):
            result["traffic"] = json.load(open(r + "/traffic.json"))
        judge(result, outcome, files, bin_dir)
        # What the TNC found wrong while the BBS ran (at its stop the BBS
        # drops its channels before it ends their links).
        result["tnc_errors"] = [l for l in open(r + "/tnc.log").read().splitlines()
                                if " error: " in l and float(l.split()[0]) < stopping]
    except (OSError, RuntimeError, ValueError, subprocess.SubprocessError) as e:
        result["error"] = str(e)
    finally:
        procs.stop_all()
        if args.keep:
            keep_logs(top, args.keep)
        shutil.rmtree(top, ignore_errors=True)
    return result


def report(result):
    if result["error"]:
        print("on the air: FAILED: %s" % result["error"])
        return
    f = result["figures"]["fetch"]
    line = ("on the air: %s %d bytes, fetch %.1f s on the air, %.1f s wall, zfxhost estimated %.1f s"
            % (os.path.basename(result["archive"]), result["archive_bytes"], f["bbs"] + f["sysop"],
               f["wall"], result["estimate"]))
    busy = channel_text(result)
    if busy:
        # The estimate is for a clean, idle channel: say how far this one took it.
        line += " for a clean, idle channel; this channel (%s): %+.0f %%, %d bursts lost, %d collided" % (
            busy, 100 * (f["wall"] / result["estimate"] - 1), f["dropped"], f["collided"])
    repeated = result.get("events", {}).get("send_init_repeated")
    if repeated:
        line += "; Send-Init repeated by the BBS %d times and answered again" % repeated
    if result.get("cancelled"):
        line += "; %d download cancelled by the BBS and asked for again" % result["cancelled"]
    print(line)


def channel_text(result):
    parts = []
    if result.get("loss"):
        parts.append("%g %% of bursts lost" % (100 * result["loss"]))
    if result.get("beacon"):
        parts.append("a beacon every %g s" % result["beacon"])
    if result.get("second_link"):
        parts.append("a second link moving %d bytes" % result["second_link"])
    return ", ".join(parts)


def parse_arguments():
    parser = argparse.ArgumentParser(description="the ZFX dialogue through the FBB BBS on the air")
    parser.add_argument("--bin")
    parser.add_argument("--size", default="4k")
    parser.add_argument("--drop", type=int, default=0)
    parser.add_argument("--loss", type=float, default=0.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--beacon", type=float, default=0)
    parser.add_argument("--second-link", type=int, default=0)
    parser.add_argument("--retries", type=int, default=1)
    parser.add_argument("--yappc", action="store_true")
    parser.add_argument("--cancel-first", action="store_true")
    parser.add_argument("--drop-ack", type=int, default=0)
    parser.add_argument("--inbox")
    parser.add_argument("--json")
    parser.add_argument("--keep")
    parser.add_argument("--timeout", type=float, default=900)
    parser.add_argument("--quiet", action="store_true", help="leave out the burst table")
    parser.add_argument("--no-summary", action="store_true", help="leave out the on-the-air line")
    parser.add_argument("--summary", metavar="JSON", help="print the on-the-air line of a result, and end")
    args = parser.parse_args()
    if args.summary:
        return args
    if not args.bin:
        parser.error("--bin is required")
    if not 0 <= args.loss < 1:
        parser.error("--loss wants a probability from 0 to below 1, got %g" % args.loss)
    if args.beacon and args.beacon < 2:
        parser.error("--beacon wants at least 2 seconds between beacons, got %g" % args.beacon)
    if args.drop and args.drop_ack:
        parser.error("--drop and --drop-ack: one lost burst at a time")
    if args.beacon < 0 or args.second_link < 0 or args.retries < 0:
        parser.error("--beacon, --second-link and --retries take no negative values")
    return args


def print_bursts(bursts):
    t0 = bursts[0]["start"]
    print("\n== Bursts on the channel (start s, station, length s):")
    for b in bursts:
        print("  %7.2f  %-5s %5.2f%s%s" % (b["start"] - t0, b["station"], b["seconds"],
                                          "  DROPPED" if b["dropped"] else "",
                                          "  collided" if b["collided"] else ""))


def print_airtime(fx):
    print("\n== Airtime in seconds:              BBS  sysop   wall")
    rows = list(fx["steps"].items()) + [("the whole dialogue", fx["whole"]),
                                         ("the fetch (ENTER to ACK 04)", fx["fetch"])]
    for name, v in rows:
        print("  %-30s %6.1f %6.1f %6.1f" % (name, v["bbs"], v["sysop"], v["wall"]))


def main():
    args = parse_arguments()
    if args.summary:
        result = json.load(open(args.summary))
        report(result)
        return 1 if result["error"] else 0
    if os.environ.get("ZFX_RADIO_NETNS") != "1":
        # Everything in a network of its own, with only loopback.
        env = dict(os.environ, ZFX_RADIO_NETNS="1")
        unshare = ["unshare", "--net"] if os.getuid() == 0 else ["unshare", "--user", "--map-root-user", "--net"]
        return subprocess.run(unshare + [sys.executable] + sys.argv, env=env).returncode
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    result = rehearse(args)
    if not args.quiet and result.get("bursts"):
        print_bursts(result["bursts"])
    if result.get("figures"):
        print_airtime(result["figures"])
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1)
    if not args.no_summary:
        report(result)
    return 1 if result["error"] else 0

if __name__ == "__main__":
    sys.exit(main())
