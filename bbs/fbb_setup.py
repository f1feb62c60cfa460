"""The FBB BBS's own files for a BBS of a rehearsal or a test in a folder
of its own: its folders, fbb.conf, passwd.sys and port.sys, ZFX installed
by hand in its pg folder, the files to pack, and the BBS's first start. The
rehearsal on the air and the FBB tests set up their BBS with these, so that
both try ZFX under the same BBS."""
import os
import shutil
import subprocess


def make_folders(top):
    """The BBS's folders under top, and the distribution's settings in cfg/."""
    for folder in ["cfg", "data/wp", "data/log", "data/oldmail", "data/sat", "dos/yapp", "docs",
                   "pg", "files"] + ["mail/mail%d" % i for i in range(10)] + \
                  ["bin/mail%d" % i for i in range(10)]:
        os.makedirs(os.path.join(top, folder), exist_ok=True)
    shutil.copytree("/etc/ax25/fbb", os.path.join(top, "cfg"), dirs_exist_ok=True)


def write_fbb_conf(top, call, ssid, sysop, pg=None):
    """fbb.conf for the BBS call-ssid whose sysop is sysop; the pg folder
    (where the BBS finds its PG programs) is top/pg unless given."""
    with open(os.path.join(top, "fbb.conf"), "w") as f:
        f.write("""version = FBB7.0.11
callsign = {call}.TEST.ITA.EU
ssid = {ssid}
qraloc = JN45AA
city = Test
name = Test
sysop = {sysop}
data = {t}/data
config = {t}/cfg
messages = {t}/mail
compressed = {t}/bin
fbbdos = *,*,{t}/dos,*,*,*,*,*
yapp = {t}/dos/yapp
docs = {t}/docs
pg = {pg}
fdir = {t}/pg
sdir = {t}/pg
tdir = {t}/pg
askinfo = NO
mask = 3584
security = 0 4 59
localtime = 0
logs = OK
""".format(t=top, call=call, ssid=ssid, sysop=sysop, pg=pg or top + "/pg"))


def write_passwd(top, *lines):
    """passwd.sys: the challenge sentence, then the lines given (such as
    "127.0.0.1 +", which lets telnet users in from this machine)."""
    with open(os.path.join(top, "cfg", "passwd.sys"), "w") as f:
        f.write("".join(line + "\n" for line in ("Challenge sentence",) + lines))


def write_port_sys(top, address, speed, tnc, kind):
    """port.sys with one port on interface 9 (a WA8DED TNC on the serial
    line named by address, or a telnet port whose address is its TCP port
    in hex), four channels of TNC tnc, paclen 250, maxframe 2; kind is the
    mode letters and the port's name ("DUY VHF": DED, users, YAPP)."""
    with open(os.path.join(top, "cfg", "port.sys"), "w") as f:
        f.write("1 1\n1 9 %s %s\n0 0 0 0 0 0 0 0 00/01 ---- File-fwd.\n"
                "1 4 1 %d 250 2 1 10 00/60 %s\n" % (address, speed, tnc, kind))


def install_zfx(top, program, settings):
    """ZFX as a sysop installs it by hand: the program as pg/zfx, ZFX.CFG
    (the bytes given) beside it, readable by its owner only."""
    shutil.copy(program, os.path.join(top, "pg", "zfx"))
    with open(os.path.join(top, "pg", "ZFX.CFG"), "wb") as f:
        f.write(settings)
    os.chmod(os.path.join(top, "pg", "ZFX.CFG"), 0o600)


def write_files(top, files):
    """The files to pack, {name: bytes}, in top/files."""
    for name, data in files.items():
        with open(os.path.join(top, "files", name), "wb") as f:
            f.write(data)


def environment(top, path):
    """The BBS's environment: its fbb.conf, and the PATH given."""
    return dict(os.environ, FBBCONF=os.path.join(top, "fbb.conf"), PATH=path)


def first_start(top, env):
    """The BBS's first start, which creates its data files and asks about
    each one: every question answered yes."""
    subprocess.run(["xfbbd", "-i", "-n"], cwd=os.path.join(top, "data"), env=env,
                   input=b"Y\n" * 100000, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60)
