# Cross-compiles for 64-bit Windows with Debian's mingw-w64, in its POSIX
# threads variant (std::thread needs it), linked statically: the .exe files
# need no DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZFX_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ZFX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZFX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZFX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZFX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs (gtest discovery included) run under Wine, headless, in the
# prefix that scripts/build-windows makes in the build folder.
find_program(ZFX_WINE wine)
if(ZFX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEARCH=win64 WINEDEBUG=-all
      "WINEDLLOVERRIDES=mscoree,mshtml=\;winemenubuilder.exe=d" DISPLAY= ${ZFX_WINE})
endif()
