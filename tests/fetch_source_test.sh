#!/usr/bin/env bash
# The Windows build's fetch of the libraries' sources (fetch_source in
# scripts/lib/windows.sh) on machines whose installed -dev package is not
# the archive's current version. dpkg-query, apt-cache, apt-get and sudo are
# stand-ins on PATH that play one machine and one archive each: what is
# installed, what the archive's lists hold, what the archive holds after an
# apt-get update. Nothing of this machine's own packages is read or changed.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/zfx-fetch-source.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

mkdir "$work/bin"
# The machine's state, one file a fact, in $STATE:
#   installed.PKG        the installed version of binary package PKG
#   source-of.PKG        its source's version when it is a binary rebuild
#   listed               the SOURCE=VERSION pairs the lists know, one a line
#   archive              those the archive has (the lists after an update)
#   candidate.PKG        the version apt would upgrade PKG to
#   upgrade-fails        present: apt-get install fails
#   calls                every call, one a line
cat >"$work/bin/dpkg-query" <<'SH'
#!/bin/sh
# dpkg-query -W -f=FORMAT PKG
echo "dpkg-query $*" >>"$STATE/calls"
pkg=$3
[ -f "$STATE/installed.$pkg" ] || { echo "dpkg-query: no packages found matching $pkg" >&2; exit 1; }
case $2 in
  *source:Version*) if [ -f "$STATE/source-of.$pkg" ]; then cat "$STATE/source-of.$pkg"
                    else cat "$STATE/installed.$pkg"; fi ;;
  *) cat "$STATE/installed.$pkg" ;;
esac | tr -d '\n'
SH
cat >"$work/bin/apt-cache" <<'SH'
#!/bin/sh
# apt-cache policy PKG
echo "apt-cache $*" >>"$STATE/calls"
pkg=$2
echo "$pkg:"
echo "  Installed: $(cat "$STATE/installed.$pkg")"
echo "  Candidate: $(cat "$STATE/candidate.$pkg" 2>/dev/null || echo '(none)')"
SH
cat >"$work/bin/apt-get" <<'SH'
#!/bin/sh
echo "apt-get $*" >>"$STATE/calls"
last=""
for a in "$@"; do last=$a; done
case " $* " in
  *" update "*) cp "$STATE/archive" "$STATE/listed"; exit 0 ;;
  *" install "*)
    [ -f "$STATE/upgrade-fails" ] && { echo "E: broken" >&2; exit 100; }
    cp "$STATE/candidate.$last" "$STATE/installed.$last"
    rm -f "$STATE/source-of.$last"
    exit 0 ;;
  *" --print-uris "*)
    case $last in
      *=*) grep -qx "$last" "$STATE/listed" ;;
      *) grep -q "^$last=" "$STATE/listed" ;;
    esac
    exit $? ;;
  *" source "*)
    # What the lists name, and the archive still has.
    grep -qx "$last" "$STATE/listed" && grep -qx "$last" "$STATE/archive" || exit 100
    src=${last%%=*} version=${last#*=}
    upstream=${version#*:}
    mkdir "$src-${upstream%-*}"
    echo "$version" >"$src-${upstream%-*}/VERSION"
    exit 0 ;;
esac
echo "apt-get stand-in: unexpected call: $*" >&2
exit 99
SH
cat >"$work/bin/sudo" <<'SH'
#!/bin/sh
exec "$@"
SH
chmod +x "$work/bin/"*

# run_case NAME SETUP EXPECT_STATUS EXPECT_SOURCE EXPECT_OUTPUT EXPECT_CALL
#   SETUP             shell text run in $STATE and $DEPS before the fetch
#   EXPECT_STATUS     0 or 1
#   EXPECT_SOURCE     the version unpacked in the folder afterwards ("" none)
#   EXPECT_OUTPUT     a text the output must hold ("" for any)
#   EXPECT_CALL       an extended regular expression that some call must
#                     match, or !REGEX that none may match ("" for any)
run_case() {
  local name=$1 setup=$2 want_status=$3 want_source=$4 want_output=$5 want_call=$6
  local dir="$work/$name"
  mkdir -p "$dir/state" "$dir/deps"
  : >"$dir/state/calls"
  (cd "$dir/state" && DEPS="$dir/deps" eval "$setup")
  local out status
  out=$(cd "$dir" && STATE="$dir/state" PATH="$work/bin:$PATH" ZFX_ROOT="$ROOT" bash -c '
          set -euo pipefail
          source "$ZFX_ROOT/scripts/lib/windows.sh"
          fetch_source "$1" xz-utils liblzma-dev' fetch "$dir/deps" 2>&1)
  status=$?
  local got_source=""
  got_source=$(cat "$dir"/deps/xz-utils-*/VERSION 2>/dev/null)
  local fail=""
  [ "$status" -eq "$want_status" ] || fail+=" status $status, not $want_status;"
  [ "$got_source" = "$want_source" ] || fail+=" source unpacked '$got_source', not '$want_source';"
  if [ -n "$want_source" ] && [ "$(cat "$dir/deps/xz-utils.version" 2>/dev/null)" != "$want_source" ]; then
    fail+=" xz-utils.version does not name $want_source;"
  fi
  [ -z "$want_output" ] || grep -qF -- "$want_output" <<<"$out" || fail+=" output lacks '$want_output';"
  case $want_call in
    "") ;;
    !*) ! grep -qE -- "${want_call#!}" "$dir/state/calls" || fail+=" a call matches '${want_call#!}';" ;;
    *) grep -qE -- "$want_call" "$dir/state/calls" || fail+=" no call matches '$want_call';" ;;
  esac
  if [ -n "$fail" ]; then
    echo "FAIL $name:$fail"
    sed 's/^/    output: /' <<<"$out"
    sed 's/^/    call: /' "$dir/state/calls"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# The archive of the day: 5.4.1-1+deb12u2 is current, its source the only one.
current='echo 5.4.1-1+deb12u2 >candidate.liblzma-dev; echo xz-utils=5.4.1-1+deb12u2 >archive'

run_case installed-is-current \
  "echo 5.4.1-1+deb12u2 >installed.liblzma-dev; $current; cp archive listed" \
  0 5.4.1-1+deb12u2 "" '!install|update'

# The machine's release version, 5.4.1-1, and lists read when it was
# current: they name its source, which the archive no longer has; after
# apt-get update the package is upgraded, and the source is the new
# version's.
run_case installed-older-lists-stale \
  "echo 5.4.1-1 >installed.liblzma-dev; $current; echo xz-utils=5.4.1-1 >listed" \
  0 5.4.1-1+deb12u2 "upgrading liblzma-dev 5.4.1-1 to 5.4.1-1+deb12u2" 'install .*--only-upgrade liblzma-dev'

run_case installed-older-lists-fresh \
  "echo 5.4.1-1 >installed.liblzma-dev; $current; cp archive listed" \
  0 5.4.1-1+deb12u2 "the version whose source it has" 'install .*--only-upgrade liblzma-dev'

# Unpacked by an earlier run of 5.4.1-1, whose folder has the same name
# (xz-utils-5.4.1) as the current one's: fetched anew.
run_case cached-folder-of-older-revision \
  "echo 5.4.1-1+deb12u2 >installed.liblzma-dev; $current; cp archive listed;
   mkdir \$DEPS/xz-utils-5.4.1; echo 5.4.1-1 >\$DEPS/xz-utils-5.4.1/VERSION; echo 5.4.1-1 >\$DEPS/xz-utils.version" \
  0 5.4.1-1+deb12u2 "" 'source -qq xz-utils=5.4.1-1\+deb12u2'

# The same version unpacked before: nothing fetched, no apt call.
run_case cached-same-version \
  "echo 5.4.1-1+deb12u2 >installed.liblzma-dev; $current; cp archive listed;
   mkdir \$DEPS/xz-utils-5.4.1; echo 5.4.1-1+deb12u2 >\$DEPS/xz-utils-5.4.1/VERSION;
   echo 5.4.1-1+deb12u2 >\$DEPS/xz-utils.version" \
  0 5.4.1-1+deb12u2 "" '!apt-get'

# A binary rebuild (+b1) has no source of its own: its source's version is
# fetched.
run_case binary-rebuild \
  "echo 5.4.1-1+deb12u2+b1 >installed.liblzma-dev; echo 5.4.1-1+deb12u2 >source-of.liblzma-dev; $current; cp archive listed" \
  0 5.4.1-1+deb12u2 "" '!install'

# Nothing newer to upgrade to, and no source for what is installed (a
# package from elsewhere): a loud stop, naming the versions.
run_case no-source-no-candidate \
  "echo 5.4.1-9local >installed.liblzma-dev; echo 5.4.1-9local >candidate.liblzma-dev; echo xz-utils=5.4.1-1+deb12u2 >archive; cp archive listed" \
  1 "" "no other version of liblzma-dev than the installed 5.4.1-9local" '!install'

run_case upgrade-fails \
  "echo 5.4.1-1 >installed.liblzma-dev; $current; touch upgrade-fails" \
  1 "" "apt-get install --only-upgrade liblzma-dev (to 5.4.1-1+deb12u2) failed" ""

# The upgrade's version has no source in the lists, which know only the
# release's (the security archive without a deb-src entry): a loud stop.
run_case upgraded-but-no-source \
  "echo 5.4.1-0.9 >installed.liblzma-dev; $current; echo xz-utils=5.4.1-1 >archive; cp archive listed" \
  1 "" "no source of xz-utils 5.4.1-1+deb12u2, the version liblzma-dev now has" 'install'

if [ "$failures" -ne 0 ]; then
  echo "fetch_source_test: $failures case(s) failed"
  exit 1
fi
echo "fetch_source_test: every case passed"
