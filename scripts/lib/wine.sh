# Wine for the Windows build's tests: headless, in a prefix of the build's
# own. Sourced, not run.

# wine_env DIR [ARCH]: the environment every Wine call of the build in DIR
# uses; ARCH is win64 (the default) or win32 (32-bit Windows, for the x86
# build).
wine_env() {
  export WINEPREFIX="$1/wine" WINEARCH=${2:-win64} WINEDEBUG=-all
  # No Mono or Gecko installer dialogs; no display needed.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  unset DISPLAY
  # Wine names the Unix files in the locale's character set: where none is
  # chosen (a fresh system, a cron job: plain ASCII) a name such as città.txt
  # cannot be made, and the program sees "file not found".
  [ "$(locale charmap 2>/dev/null)" = UTF-8 ] || export LC_ALL=C.UTF-8
}

# wine_prefix DIR [ARCH]: makes DIR/wine once (about 5 s). A crash must end the
# program with its exception status, not start the debugger, whose dump
# would land in the program's output.
wine_prefix() {
  wine_env "$1" "${2:-win64}"
  [ -f "$WINEPREFIX/.zfx-ready" ] && return 0
  rm -rf "$WINEPREFIX"
  mkdir -p "$1"
  wineboot -i >/dev/null 2>&1 || true
  # Debian's wine command starts 32-bit Wine when it is installed: in a
  # 64-bit prefix each registry view (64-bit programs', 32-bit programs')
  # gets the key by its own /reg: switch.
  local views=(/reg:32)
  [ "$WINEARCH" = win64 ] && views+=(/reg:64)
  local view
  for view in "${views[@]}"; do
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Debugger /t REG_SZ /d '' /f "$view" >/dev/null 2>&1
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Auto /t REG_SZ /d 0 /f "$view" >/dev/null 2>&1
  done
  wineserver -w
  touch "$WINEPREFIX/.zfx-ready"
}

# wine_server_start: one wine server for a whole test run (a warm start is
# then about 0.04 s a program). Wine's own services start here, away from
# the tests: they would inherit the first test's output pipe and keep it
# open, and ctest would wait for it forever.
wine_server_start() {
  wineserver -p
  wineboot </dev/null >/dev/null 2>&1
}

wine_server_stop() {
  wineserver -k 2>/dev/null || true
}
