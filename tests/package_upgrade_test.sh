#!/usr/bin/env bash
# The Debian package's upgrade, as a sysop meets it, in a throw-away Debian
# (debootstrap, run as root): the older package installed and set up as the
# README tells (settings written, owners given to the BBS's user bbs with
# dpkg-statoverride), then the new package installed over it by dpkg with no
# terminal. dpkg must ask nothing, the settings must stay byte for byte with
# their owners and modes, and a create and a ZFX K through the installed
# programs must work. Then a fresh install of the new package (settings
# written from the samples), a reinstall (kept) and purges (all gone), and
# an install refused where another user could change /etc/zfx.
#
#   tests/package_upgrade_test.sh OLD_DEB NEW_DEB CACHE_DIR
#
# CACHE_DIR keeps the base system as a tar file between runs, made once per
# suite and list of libraries the packages need.
set -euo pipefail
old_deb=$(realpath "$1") new_deb=$(realpath "$2") cache=$3
[ "$(id -u)" -eq 0 ] || { echo "package_upgrade_test: run as root (debootstrap, chroot)" >&2; exit 1; }
for tool in debootstrap unshare python3; do
  command -v $tool >/dev/null || { echo "package_upgrade_test: $tool is missing" >&2; exit 1; }
done
mkdir -p "$cache"
work=$(mktemp -d /tmp/zfx-upgrade.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The libraries both packages depend on, by name.
depends=$(for deb in "$old_deb" "$new_deb"; do dpkg-deb -f "$deb" Depends; done |
            tr ',' '\n' | sed -e 's/(.*//' -e 's/|.*//' -e 's/[[:space:]]//g' -e '/^$/d' | sort -u | tr '\n' ',')
depends=${depends%,}
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
key=$(printf '%s %s' "$suite" "$depends" | sha256sum | cut -c1-12)
base="$cache/base-$suite-$key.tar"
if [ ! -f "$base" ]; then
  echo "== a base $suite system (debootstrap, once), with $depends"
  debootstrap --variant=minbase --include="$depends" "$suite" "$work/base" http://deb.debian.org/debian \
    >"$work/debootstrap.log" 2>&1 || {
    tail -n 20 "$work/debootstrap.log"
    echo "package_upgrade_test: debootstrap failed (the last lines of its log above)" >&2
    exit 1
  }
  tar -C "$work/base" -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf "$work/base"
fi

# fresh_root NAME: a new system from the base, the two packages in /tmp.
fresh_root() {
  local root="$work/$1"
  mkdir "$root"
  tar -C "$root" -xf "$base"
  cp "$old_deb" "$root/tmp/old.deb"
  cp "$new_deb" "$root/tmp/new.deb"
  echo "$root"
}

# in_root ROOT COMMAND...: COMMAND in ROOT as root, with its own /proc, no
# controlling terminal and standard input at end of file, as an unattended
# upgrade runs: a question from dpkg fails it.
in_root() {
  local root=$1
  shift
  setsid unshare --mount --fork sh -c 'mount -t proc proc "$0/proc" && exec chroot "$0" "$@"' "$root" \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LC_ALL=C "$@" </dev/null
}

# dpkg_quiet ROOT LOG ARGS...: dpkg ARGS in ROOT; fails the test when dpkg
# fails or shows a question about a configuration file.
dpkg_quiet() {
  local root=$1 log=$2
  shift 2
  if ! in_root "$root" dpkg "$@" >"$log" 2>&1; then
    fail "dpkg $* failed:"
    sed 's/^/    /' "$log"
    return 1
  fi
  if grep -qE 'Configuration file|\(Y/I/N/O/D/Z\)|conffile' "$log"; then
    fail "dpkg $* spoke of a configuration file:"
    sed 's/^/    /' "$log"
  fi
}

# same_file ROOT PATH EXPECTED_COPY WHAT: PATH in ROOT holds EXPECTED_COPY's bytes.
same_file() {
  cmp -s "$1$2" "$3" || fail "$4: $2 is not what it was ($(sha256sum <"$1$2" 2>&1 | cut -c1-16) now)"
}

# stat_of ROOT PATH: owner:group mode, by name, as the system in ROOT has them.
stat_of() {
  in_root "$1" stat -c '%U:%G %a' "$2"
}

old_version=$(dpkg-deb -f "$old_deb" Version)
new_version=$(dpkg-deb -f "$new_deb" Version)
echo "== upgrade: $old_version, set up by the sysop, then $new_version over it with no terminal"
root=$(fresh_root upgrade)
dpkg_quiet "$root" "$work/install-old.log" -i /tmp/old.deb
in_root "$root" useradd --system --user-group --home-dir /srv/bbs --shell /usr/sbin/nologin bbs
in_root "$root" mkdir -p /srv/yapp
in_root "$root" chown bbs: /srv/yapp
# The sysop's settings, as an editor may leave them: a UTF-8 mark, CR LF
# line ends, a password, two callsigns; oldzip's methods chosen.
printf '\xef\xbb\xbf# settings of TE1BBS\r\n/srv/yapp/\r\nAggiorna7Prova9\r\nTE1SYS\r\nIW0ABC\r\n' \
  >"$work/ZFX.CFG.sysop"
{ cat "$root/etc/default/zfx"; echo "OLDZIP_METHODS=deflate,bzip2"; } >"$work/default.sysop"
cp "$work/ZFX.CFG.sysop" "$root/etc/zfx/ZFX.CFG"
cp "$work/default.sysop" "$root/etc/default/zfx"
in_root "$root" dpkg-statoverride --update --add bbs root 600 /etc/zfx/ZFX.CFG
in_root "$root" dpkg-statoverride --update --add bbs bbs 755 /var/lib/zfx
cfg_stat=$(stat_of "$root" /etc/zfx/ZFX.CFG)
default_stat=$(stat_of "$root" /etc/default/zfx)
[ "$cfg_stat" = "bbs:root 600" ] || fail "the 1.3.0 setup: ZFX.CFG is $cfg_stat, not bbs:root 600"

dpkg_quiet "$root" "$work/upgrade.log" -i /tmp/new.deb
status=$(in_root "$root" dpkg-query -W -f='${Status} ${Version}' zfx)
[ "$status" = "install ok installed $new_version" ] || fail "after the upgrade zfx is '$status'"
same_file "$root" /etc/zfx/ZFX.CFG "$work/ZFX.CFG.sysop" "the upgrade"
same_file "$root" /etc/default/zfx "$work/default.sysop" "the upgrade"
[ "$(stat_of "$root" /etc/zfx/ZFX.CFG)" = "$cfg_stat" ] ||
  fail "the upgrade changed ZFX.CFG's owner or mode: $(stat_of "$root" /etc/zfx/ZFX.CFG), was $cfg_stat"
[ "$(stat_of "$root" /etc/default/zfx)" = "$default_stat" ] ||
  fail "the upgrade changed /etc/default/zfx's owner or mode: $(stat_of "$root" /etc/default/zfx), was $default_stat"
ls "$root"/etc/zfx/ZFX.CFG.* "$root"/etc/default/zfx.* 2>/dev/null | grep . && fail "the upgrade left copies beside the settings"
# dpkg keeps the files 1.3.0 shipped as configuration files, marked
# obsolete (as the README says), for the purge to remove.
conffiles=$(in_root "$root" dpkg-query -W -f='${Conffiles}' zfx)
for f in /etc/zfx/ZFX.CFG /etc/default/zfx; do
  grep -qE "^ $f [0-9a-f]+ obsolete$" <<<"$conffiles" ||
    fail "after the upgrade dpkg does not list $f as an obsolete configuration file: $conffiles"
done
echo "upgrade: no question, ZFX.CFG and /etc/default/zfx kept byte for byte ($cfg_stat)"

# A create and a ZFX K through the installed programs, as the BBS's user
# starts them: the pg entry, in ZFX's working folder.
pg=$(in_root "$root" dpkg -L zfx | grep '/fbb/pg/zfx$')
in_root "$root" runuser -u bbs -- "$pg" TE1SYS-0 0 3584 0 PROVA /usr/share/doc/zfx/copyright \
  >"$work/create.out" 2>&1 || true
if [ -f "$root/srv/yapp/PROVA.ZIP" ]; then
  python3 - "$root/srv/yapp/PROVA.ZIP" "$root/usr/share/doc/zfx/copyright" <<'PY' || fail "PROVA.ZIP does not open with the password of ZFX.CFG"
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = z.namelist()
    assert len(names) == 1 and names[0].upper() == "COPYRIGHT", names
    assert z.read(names[0], pwd=b"Aggiorna7Prova9") == open(sys.argv[2], "rb").read()
PY
  grep -q "ZFX K" "$work/create.out" || fail "the create's reply lacks the ZFX K reminder: $(cat "$work/create.out")"
  in_root "$root" runuser -u bbs -- "$pg" TE1SYS-0 0 3584 0 K >"$work/kill.out" 2>&1 || true
  [ ! -e "$root/srv/yapp/PROVA.ZIP" ] || fail "ZFX K left /srv/yapp/PROVA.ZIP: $(cat "$work/kill.out")"
  echo "upgrade: a create through the installed pg entry made PROVA.ZIP (opened), ZFX K deleted it"
else
  fail "no /srv/yapp/PROVA.ZIP after a create through the installed pg entry:"
  sed 's/^/    /' "$work/create.out"
fi

dpkg_quiet "$root" "$work/purge-upgraded.log" --purge zfx
for f in /etc/zfx/ZFX.CFG /etc/zfx /etc/default/zfx /var/lib/zfx; do
  [ ! -e "$root$f" ] || fail "the purge after the upgrade left $f"
done
# Installed again after the purge: the settings are the sample's, with the
# owner and mode the sysop registered with dpkg-statoverride.
dpkg_quiet "$root" "$work/install-after-purge.log" -i /tmp/new.deb
same_file "$root" /etc/zfx/ZFX.CFG "$root/usr/share/zfx/ZFX.CFG.sample" "the install after a purge"
[ "$(stat_of "$root" /etc/zfx/ZFX.CFG)" = "bbs:root 600" ] ||
  fail "the install after a purge made ZFX.CFG $(stat_of "$root" /etc/zfx/ZFX.CFG), not the override's bbs:root 600"

echo "== a fresh install of $new_version, a reinstall over edited settings, a purge"
root=$(fresh_root fresh)
dpkg_quiet "$root" "$work/install-new.log" -i /tmp/new.deb
same_file "$root" /etc/zfx/ZFX.CFG "$root/usr/share/zfx/ZFX.CFG.sample" "the fresh install"
same_file "$root" /etc/default/zfx "$root/usr/share/zfx/zfx.default.sample" "the fresh install"
[ "$(stat_of "$root" /etc/zfx/ZFX.CFG)" = "root:root 600" ] ||
  fail "the fresh install's ZFX.CFG is $(stat_of "$root" /etc/zfx/ZFX.CFG), not root:root 600"
[ "$(stat_of "$root" /etc/default/zfx)" = "root:root 644" ] ||
  fail "the fresh install's /etc/default/zfx is $(stat_of "$root" /etc/default/zfx), not root:root 644"
conffiles=$(in_root "$root" dpkg-query -W -f='${Conffiles}' zfx)
[ -z "$conffiles" ] || fail "the package has configuration files dpkg may ask about: $conffiles"
cp "$work/ZFX.CFG.sysop" "$root/etc/zfx/ZFX.CFG"
dpkg_quiet "$root" "$work/reinstall.log" -i /tmp/new.deb
same_file "$root" /etc/zfx/ZFX.CFG "$work/ZFX.CFG.sysop" "the reinstall"
# Removed: the settings stay; installed again: kept, not rewritten.
dpkg_quiet "$root" "$work/remove.log" --remove zfx
same_file "$root" /etc/zfx/ZFX.CFG "$work/ZFX.CFG.sysop" "the remove"
dpkg_quiet "$root" "$work/install-again.log" -i /tmp/new.deb
same_file "$root" /etc/zfx/ZFX.CFG "$work/ZFX.CFG.sysop" "the install after a remove"
dpkg_quiet "$root" "$work/purge-fresh.log" --purge zfx
for f in /etc/zfx/ZFX.CFG /etc/zfx /etc/default/zfx /var/lib/zfx; do
  [ ! -e "$root$f" ] || fail "the purge left $f"
done

echo "== an install where another user could change /etc/zfx: refused, nothing written there"
root=$(fresh_root unsafe)
mkdir -m 1777 "$root/etc/zfx"
if in_root "$root" dpkg -i /tmp/new.deb >"$work/unsafe.log" 2>&1; then
  fail "dpkg -i succeeded with a world-writable /etc/zfx"
fi
grep -q "/etc/zfx is not a folder that only root may change" "$work/unsafe.log" ||
  fail "the refusal does not say why: $(cat "$work/unsafe.log")"
[ ! -e "$root/etc/zfx/ZFX.CFG" ] && [ -z "$(ls -A "$root/etc/zfx")" ] ||
  fail "postinst wrote into a world-writable /etc/zfx: $(ls -A "$root/etc/zfx")"

if [ "$failures" -ne 0 ]; then
  echo "package_upgrade_test: $failures failure(s)"
  exit 1
fi
echo "package_upgrade_test: passed ($old_version -> $new_version: no question, settings kept; fresh" \
     "install, reinstall, remove, purge)"
