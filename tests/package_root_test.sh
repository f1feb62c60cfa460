#!/usr/bin/env bash
# The Debian package's scripts against a hostile BBS user. Every BBS user can
# get a shell as the BBS's user, `bbs`; root's package scripts must act on
# nothing that user controls. In a copy of this machine's system (an
# overlay of / in a mount and PID namespace of its own, so that nothing is
# installed here), the package is set up as the README says, an archive is
# made and recorded, and then:
#   - a plain remove and purge: the recorded archive is kept on remove and
#     deleted on purge, /var/lib/zfx goes;
#   - as bbs, a link planted under every name root's scripts ever used or
#     use, the settings and the record rewritten to name root's files, again
#     between remove and purge, and the package installed again over them:
#     `dpkg -r`, `dpkg -i`, `dpkg -r`, `dpkg -P` must leave /etc (ZFX's own
#     /etc/zfx aside) and a victim folder of root's as they were: the same
#     entries, modes, owners and contents.
# Usage: tests/package_root_test.sh DEB (as root)
set -euo pipefail
deb=$(realpath "$1")
[ "$(id -u)" -eq 0 ] || { echo "package_root_test: needs root (it mounts an overlay)"; exit 1; }

if [ "${ZFX_IN_OVERLAY:-}" != 1 ]; then
  work=$(mktemp -d /tmp/zfx-root-test.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/upper" "$work/work" "$work/root"
  cp "$deb" "$work/upper/zfx.deb"
  cp "$0" "$work/upper/package_root_test.sh"
  status=0
  unshare --mount --pid --fork --propagation private sh -c '
    set -e
    w=$1
    mount -t overlay overlay -o lowerdir=/,upperdir="$w/upper",workdir="$w/work" "$w/root"
    mount -t proc proc "$w/root/proc"
    mount --rbind /dev "$w/root/dev"
    mount -t tmpfs tmpfs "$w/root/run"
    exec chroot "$w/root" env ZFX_IN_OVERLAY=1 DEBIAN_FRONTEND=noninteractive \
      PATH=/usr/sbin:/usr/bin:/sbin:/bin bash /package_root_test.sh /zfx.deb' sh "$work" || status=$?
  exit $status
fi

# From here on, inside the overlay.
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
if dpkg-query -W -f='${Status}' zfx 2>/dev/null | grep -q "ok installed"; then
  dpkg -P zfx >/dev/null 2>&1
fi

getent passwd bbs >/dev/null || useradd --system --user-group --home-dir /srv/bbs --shell /usr/sbin/nologin bbs
yapp=/srv/bbs/yapp
mkdir -p "$yapp" /srv/victim
chown -R bbs: /srv/bbs
chmod 755 /srv/victim
for f in A.ZIP B.ZIP PROVA.ZIP; do echo "root's $f" >/srv/victim/$f; done
echo "root's file" >/etc/victim
echo "root's file" >/etc/victimB.ZIP
as_bbs() { setpriv --reuid=bbs --regid=bbs --init-groups -- "$@"; }

# /etc and the victim folder: every entry's kind, mode, owner and content;
# the package's own files in /etc (its conffiles, which purge removes) aside.
snapshot() {
  local own=(-path /etc/zfx -prune -o -path /etc/default/zfx -prune -o)
  find /etc /srv/victim -xdev "${own[@]}" -printf '%p %y %m %u %g\n' | sort
  find /etc /srv/victim -xdev "${own[@]}" -type f -print0 | sort -z | xargs -0 sha256sum
}
# dpkg, its output kept; the package scripts' own lines shown.
run_dpkg() {
  local status=0
  dpkg "$@" >/tmp/dpkg.log 2>&1 || status=$?
  grep '^zfx: ' /tmp/dpkg.log | sed 's/^/  dpkg '"$1"': /' || true
  [ $status -eq 0 ] || { cat /tmp/dpkg.log; fail "dpkg $*"; }
}

# Installed and set up as the README's steps 5 do, with one archive made by
# the BBS's user and recorded.
install_and_make_archive() {
  dpkg -i /zfx.deb >/dev/null
  printf '%s\nPurga7Prova9xy\nTE1SYS\n' "$yapp/" >/etc/zfx/ZFX.CFG
  dpkg-statoverride --list /etc/zfx/ZFX.CFG >/dev/null || dpkg-statoverride --update --add bbs root 600 /etc/zfx/ZFX.CFG
  dpkg-statoverride --list /var/lib/zfx >/dev/null || dpkg-statoverride --update --add bbs bbs 755 /var/lib/zfx
  chown -R bbs: /var/lib/zfx
  (cd /var/lib/zfx && as_bbs /usr/lib/zfx/zfx-fbb TE1SYS-0 0 3584 0 PROVA /usr/share/doc/zfx/copyright >/dev/null) || true
  [ -f "$yapp/PROVA.ZIP" ] || fail "the installed ZFX made no $yapp/PROVA.ZIP"
}

# 1. No hostile user: remove keeps the archive, purge deletes it.
install_and_make_archive
run_dpkg -r zfx
[ -f "$yapp/PROVA.ZIP" ] || fail "remove deleted the recorded archive"
run_dpkg -P zfx
[ ! -e "$yapp/PROVA.ZIP" ] || fail "purge left the recorded archive $yapp/PROVA.ZIP"
[ ! -e /var/lib/zfx ] || fail "purge left /var/lib/zfx"
[ ! -e /var/lib/zfx.purge-archive ] || fail "purge left what it remembered"
echo "plain remove and purge: archive kept on remove, deleted on purge"

# 2. The BBS's user plants and rewrites.
install_and_make_archive
before=$(snapshot)
plant() {
  as_bbs sh -c '
    cd /var/lib/zfx
    for name in .purge-archive ZFX.LOG TSTHOST.LOG zfx.purge-archive ZFX.LCK; do
      rm -f "$name"; ln -s /etc/victim "$name"
    done
    rm -f ZFX.CFG && printf "%s\nPurga7Prova9xy\nTE1SYS\n" "$1" >ZFX.CFG
    printf "%s" "$2" >ZFX.TMP
    printf "%s\nPurga7Prova9xy\nTE1SYS\n" "$1" >/etc/zfx/ZFX.CFG 2>/dev/null || true
    ln -s /etc /var/lib/zfx/etc 2>/dev/null || true
    # Nothing of root'"'"'s may be made beside the working folder.
    ! ln -s /etc/victim /var/lib/zfx.purge-archive 2>/dev/null' sh "$@" ||
    fail "the BBS's user could make /var/lib/zfx.purge-archive"
}
plant /srv/victim/ A.ZIP
run_dpkg -r zfx
plant /etc/ victimB.ZIP
run_dpkg -i /zfx.deb
plant /srv/victim/ B.ZIP
run_dpkg -r zfx
plant /etc/ victimB.ZIP
run_dpkg -P zfx
after=$(snapshot)
if [ "$before" != "$after" ]; then
  fail "root's files changed:"
  diff <(echo "$before") <(echo "$after") | head -20
fi
[ ! -e /var/lib/zfx.purge-archive ] || fail "purge left what it remembered"
# The archive the record named before the BBS's user rewrote it is left:
# purge deletes only what ZFX's reader found on remove.
echo "hostile BBS user: /etc and the victim folder unchanged after dpkg -r, -i, -r, -P ($(echo "$before" | wc -l) lines compared)"

if [ "$failures" -ne 0 ]; then
  echo "package_root_test: $failures failed"
  exit 1
fi
echo "package_root_test: passed"
