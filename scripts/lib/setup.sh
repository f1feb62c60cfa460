# Shared by scripts/demo and scripts/test: install what is missing, build.
# Sourced, not run.

ZFX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Debian packages the build, the tests and the demo need.
ZFX_PACKAGES="g++ cmake ninja-build libgtest-dev libdeflate-dev libzopfli-dev zlib1g-dev libbz2-dev liblzma-dev
  zip unzip p7zip-full libarchive-tools python3 tmux fbb iproute2 util-linux
  dpkg-dev debhelper lintian man-db clang strace time"

# install_packages PACKAGE...: installs those of the named Debian packages
# that are missing, and names them first (on standard error: a script whose
# output is read, scripts/package | tail -n 1, still shows it).
install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
      echo "Cannot install ${missing[*]}: not root, and sudo is not installed (run this as root," \
           "or install sudo and give yourself its rights)" >&2
      exit 1
    }
    sudo=sudo
  fi
  # Another installation on this machine may hold dpkg's lock: wait for it.
  $sudo apt-get -o DPkg::Lock::Timeout=300 update -qq || {
    echo "apt-get update failed: the archive's lists could not be read, nothing installed" >&2
    exit 1
  }
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq \
      "${missing[@]}" >/dev/null || {
    echo "apt-get install failed: could not install ${missing[*]} (apt's messages above)" >&2
    exit 1
  }
}

# ensure_packages [PACKAGE...]: what the build, the tests and the demo need,
# and the packages named.
ensure_packages() {
  # shellcheck disable=SC2086
  install_packages $ZFX_PACKAGES "$@"
}

# control_build_depends: debian/control's Build-Depends, one package a line,
# without versions (debhelper-compat comes with debhelper).
control_build_depends() {
  awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, ""); print; next }
       on && /^[ \t]/ { print; next }
       { on = 0 }' "$ZFX_ROOT/debian/control" |
    tr ',' '\n' | sed -e 's/([^)]*)//g' -e 's/\[[^]]*\]//g' -e 's/|.*//' -e 's/[[:space:]]//g' |
    sed -e '/^$/d' -e 's/^debhelper-compat$/debhelper/'
}

# What building the Debian package needs, and no more: debian/control's
# Build-Depends, build-essential (which dpkg-buildpackage checks for) and
# lintian, which checks the package.
ZFX_PACKAGE_BUILD_PACKAGES="build-essential lintian $(control_build_depends | tr '\n' ' ')"

# check_test_machine: what the tests need of the machine besides its
# packages, told once before any stage and by a line that says what to do,
# not by tests failing later with "Permission denied".
check_test_machine() {
  [ -z "${ZFX_MACHINE_CHECKED:-}" ] || return 0
  [ "$(id -u)" -eq 0 ] || { ZFX_MACHINE_CHECKED=1; return 0; }
  local failed=0 why
  # Run as root, the tests start ZFX and zfxhost from build*/bin as the user
  # nobody, a BBS user without rights: nobody must be able to enter the tree.
  if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$ZFX_ROOT" -a -r "$ZFX_ROOT" 2>/dev/null; then
    echo "scripts/test: the tests run ZFX as the user nobody, who cannot enter $ZFX_ROOT (a folder" \
         "on the way, such as /root or a home folder, is closed to other users): put the source tree" \
         "in a folder every user may enter, such as /usr/local/src/zfx, and run scripts/test there" >&2
    failed=1
  fi
  # Some tests hide /proc or fill a small file system in a mount namespace
  # of their own. That fails where / is not a mount point (a chroot).
  if ! why=$(unshare --mount --propagation private true 2>&1); then
    echo "scripts/test: the tests need a mount namespace of their own, and unshare --mount fails" \
         "here ($why); in a chroot, make its root a mount point (mount --bind DIR DIR) before" \
         "entering it" >&2
    failed=1
  fi
  [ "$failed" -eq 0 ] || exit 1
  ZFX_MACHINE_CHECKED=1
}

# build_zfx DIR [cmake options...]: configure and build into DIR.
build_zfx() {
  local dir=$1
  shift
  cmake -S "$ZFX_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}

# The Windows builds: zlib for the cross compilers, Wine for their tests, and
# what apt-get source needs to unpack libdeflate's and zopfli's sources
# (each architecture's cross compiler and Wine: scripts/lib/windows.sh).
ZFX_WINDOWS_PACKAGES="mingw-w64 libz-mingw-w64-dev googletest dpkg-dev wine"

# in_clone: this tree is a git clone (or worktree) of its own, not a copy
# without .git, which may lie inside another repository's folder.
in_clone() {
  local top
  top=$(git -C "$ZFX_ROOT" rev-parse --show-toplevel 2>/dev/null) || return 1
  [ "$top" = "$(cd "$ZFX_ROOT" && pwd -P)" ]
}

# export_tree DEST: this tree as an unpacked source archive holds it, without
# .git, in DEST. In a clone: git archive of what is committed and what is
# changed but not yet committed, and the new files git does not ignore;
# elsewhere (a tree itself unpacked from an archive): a copy without the
# build folders.
export_tree() {
  local dest=$1 tree
  mkdir -p "$dest"
  if in_clone; then
    tree=$(git -C "$ZFX_ROOT" stash create)
    git -C "$ZFX_ROOT" archive --format=tar "${tree:-HEAD}" | tar -C "$dest" -xf -
    (cd "$ZFX_ROOT" && git ls-files -z --others --exclude-standard | xargs -0 -r cp --parents -a -t "$dest" --)
  else
    tar -C "$ZFX_ROOT" --exclude='./build*' --exclude=./demo --exclude=./dist -cf - . | tar -C "$dest" -xf -
  fi
}
