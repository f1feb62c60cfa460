# Wine for the Windows build's tests: headless, in a prefix of the build's
# own. Sourced, not run.

# wine_env DIR: the environment every Wine call of the build uses.
wine_env() {
  export WINEPREFIX="$1/wine" WINEARCH=win64 WINEDEBUG=-all
  # No Mono or Gecko installer dialogs; no display needed.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  unset DISPLAY
}

# wine_prefix DIR: makes DIR/wine once (about 5 s). A crash must end the
# program with its exception status, not start the debugger, whose dump
# would land in the program's output.
wine_prefix() {
  wine_env "$1"
  [ -f "$WINEPREFIX/.zfx-ready" ] && return 0
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  # Both registry views: a 64-bit crash reads the 64-bit one, a 32-bit
  # program's the other, and with wine32 installed a plain "reg add" writes
  # only the 32-bit view.
  local view
  for view in /reg:64 /reg:32; do
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' $view \
      /v Debugger /t REG_SZ /d '' /f >/dev/null 2>&1
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' $view \
      /v Auto /t REG_SZ /d 0 /f >/dev/null 2>&1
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
