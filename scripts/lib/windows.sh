# The Windows builds, shared by scripts/build-windows and
# scripts/package-windows. Sourced after setup.sh, not run.

# windows_arch_settings ARCH: for x64 (64-bit Windows) or x86 (32-bit) sets
# the mingw-w64 triple, the toolchain file, the Wine prefix kind and the
# Debian packages of the cross compiler.
windows_arch_settings() {
  case "$1" in
    x64) ZFX_MINGW_TRIPLE=x86_64-w64-mingw32 ZFX_TOOLCHAIN=mingw-w64-x86_64 ZFX_WINEARCH=win64
         ZFX_ARCH_PACKAGES="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64" ;;
    x86) ZFX_MINGW_TRIPLE=i686-w64-mingw32 ZFX_TOOLCHAIN=mingw-w64-i686 ZFX_WINEARCH=win32
         ZFX_ARCH_PACKAGES="g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine32:i386" ;;
    *) echo "unknown Windows architecture '$1' (x64 or x86)" >&2; return 2 ;;
  esac
}

# ensure_i386: 32-bit Wine comes from Debian's i386 packages (multiarch).
ensure_i386() {
  dpkg --print-foreign-architectures | grep -qx i386 && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "Adding the i386 architecture for 32-bit Wine"
  $sudo dpkg --add-architecture i386
  $sudo apt-get -o DPkg::Lock::Timeout=300 update -qq || {
    echo "apt-get update failed after adding the i386 architecture: its lists could not be read" >&2
    exit 1
  }
}

# apt-get source needs deb-src entries for the Debian archive, its updates
# and its security archive (where liblzma's current version comes from).
# ensure_deb_src SOURCE: when apt knows no source of SOURCE at all, adds
# entries for the three and reads the lists anew.
ensure_deb_src() {
  apt-get source --print-uris "$1" >/dev/null 2>&1 && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "Adding a deb-src entry for the Debian archive"
  local suite
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  $sudo tee /etc/apt/sources.list.d/zfx-deb-src.sources >/dev/null <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  read_package_lists
}

# read_package_lists: apt-get update, once per run, loudly when it fails.
read_package_lists() {
  [ -n "${ZFX_LISTS_READ:-}" ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get -o DPkg::Lock::Timeout=300 update -qq || {
    echo "apt-get update failed: the archive's lists could not be read" >&2
    exit 1
  }
  ZFX_LISTS_READ=1
}

# has_source SOURCE=VERSION: the archive, as apt's lists know it, has it.
has_source() {
  apt-get source --print-uris "$1" >/dev/null 2>&1
}

# fetch_source DEPS SOURCE_PACKAGE BINARY_PACKAGE: the source of the
# installed version of the binary package, unpacked into DEPS (Debian's
# patches applied) once; DEPS/SOURCE.version names the version unpacked
# (a security update keeps the upstream version of the folder's name). The
# archive keeps only the current version's source: when the installed
# package is older than that (or the lists are, and name a file the
# archive has dropped), the lists are read anew and the package is brought
# to the archive's version, the one whose source it has, so that the
# Windows build compiles the same library that the Linux build links.
fetch_source() {
  local deps=$1 src=$2 bin=$3 version attempt
  version=$(source_version "$bin")
  if [ -d "$deps/$src-$(upstream_of "$version")" ] &&
     [ "$(cat "$deps/$src.version" 2>/dev/null)" = "$version" ]; then
    return 0
  fi
  ensure_deb_src "$src"
  for attempt in 1 2; do
    has_source "$src=$version" || read_package_lists
    if ! has_source "$src=$version"; then
      upgrade_for_source "$src" "$bin" "$version"
      version=$(source_version "$bin")
    fi
    unpack_source "$deps" "$src" "$version" && return 0
    if [ "$attempt" = 2 ] || [ -n "${ZFX_LISTS_READ:-}" ]; then
      echo "apt-get source $src=$version failed" >&2
      exit 1
    fi
    # The lists may be older than the archive, which no longer has the
    # file they name: read them anew and try once more.
    read_package_lists
  done
}

# upgrade_for_source SOURCE BINARY_PACKAGE VERSION: the archive has no
# source of VERSION: upgrades the package to apt's candidate, and stops
# when there is none or its source is missing too.
upgrade_for_source() {
  local src=$1 bin=$2 version=$3 installed candidate sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  installed=$(dpkg-query -W -f='${Version}' "$bin")
  candidate=$(apt-cache policy "$bin" | sed -n 's/^ *Candidate: //p')
  if [ -z "$candidate" ] || [ "$candidate" = "(none)" ] || [ "$candidate" = "$installed" ]; then
    echo "The archive has no source of $src $version, and no other version of $bin than the" \
         "installed $installed (apt-cache policy $bin; a deb-src entry for the archive it came from?)" >&2
    exit 1
  fi
  echo "The archive has no source of $src $version any more: upgrading $bin $installed to" \
       "$candidate, the version whose source it has"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq \
      --no-remove --only-upgrade "$bin" >/dev/null || {
    echo "apt-get install --only-upgrade $bin (to $candidate) failed" >&2
    exit 1
  }
  version=$(source_version "$bin")
  if ! has_source "$src=$version"; then
    echo "The archive has no source of $src $version, the version $bin now has" \
         "(apt-cache policy $bin; a deb-src entry for the archive it came from?)" >&2
    exit 1
  fi
}

# unpack_source DEPS SOURCE VERSION: apt-get source into DEPS, in place of
# any other version of SOURCE there.
unpack_source() {
  local deps=$1 src=$2 version=$3 folder
  folder="$deps/$src-$(upstream_of "$version")"
  mkdir -p "$deps"
  rm -rf "$deps/$src-"* "$deps/$src.version"
  (cd "$deps" && apt-get source -qq "$src=$version" >/dev/null 2>&1) || return 1
  [ -d "$folder" ] || {
    echo "apt-get source $src=$version made no $folder" >&2
    exit 1
  }
  echo "$version" >"$deps/$src.version"
}

# source_version BINARY_PACKAGE: the version of the source the installed
# package was built from (a binary rebuild, libbz2-dev 1.0.8-5+b1, has none
# of its own).
source_version() {
  dpkg-query -W -f='${source:Version}' "$1"
}

# upstream_of VERSION: 1:1.2.13.dfsg-1 -> 1.2.13.dfsg
upstream_of() {
  local upstream=${1#*:}
  echo "${upstream%-*}"
}

# windows_sources DEPS: the libraries' sources that both Windows builds
# compile (cmake/windows.cmake).
windows_sources() {
  fetch_source "$1" libdeflate libdeflate-dev
  fetch_source "$1" zopfli libzopfli-dev
  fetch_source "$1" bzip2 libbz2-dev
  fetch_source "$1" xz-utils liblzma-dev
}

# windows_configure DIR ARCH DEPS: the Release build of ARCH in DIR.
windows_configure() {
  windows_arch_settings "$2"
  cmake -S "$ZFX_ROOT" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ZFX_ROOT/cmake/$ZFX_TOOLCHAIN.cmake" \
    -DZFX_WINDOWS_DEPS="$3" >/dev/null
}

# check_system_dlls TRIPLE EXE...: only DLLs that every Windows has may be
# imported.
check_system_dlls() {
  local triple=$1 status=0 exe dll
  shift
  for exe in "$@"; do
    while read -r dll; do
      case "${dll,,}" in
        kernel32.dll | ntdll.dll | msvcrt.dll | advapi32.dll | user32.dll | shell32.dll | ws2_32.dll | bcrypt.dll | api-ms-win-*) ;;
        *) echo "$exe needs $dll" >&2; status=1 ;;
      esac
    done < <("$triple-objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  done
  return $status
}
