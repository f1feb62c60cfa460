# Cross-compiles for Windows with Debian's mingw-w64, in its POSIX threads
# variant (std::thread needs it), linked statically: the .exe files need no
# DLL beside them. Included by mingw-w64-x86_64.cmake (64-bit Windows) and
# mingw-w64-i686.cmake (32-bit), which set ZFX_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first; the rest of the build reads the target from
# CMAKE_SYSTEM_PROCESSOR alone.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${ZFX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZFX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZFX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZFX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The oldest Windows the programs run on: Windows 7 (6.1). The headers then
# declare nothing newer, so no newer call compiles, and the programs'
# headers name 6.1 as the subsystem and system version, which Windows
# checks before it starts a program. No link time goes into the program:
# the same sources give the same bytes.
set(ZFX_WINDOWS_MINIMUM 0x0601)
set(CMAKE_C_FLAGS_INIT "${ZFX_MINGW_ARCH_FLAGS} -D_WIN32_WINNT=${ZFX_WINDOWS_MINIMUM} -DWINVER=${ZFX_WINDOWS_MINIMUM}")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--major-subsystem-version,6,--minor-subsystem-version,1 \
-Wl,--major-os-version,6,--minor-os-version,1 -Wl,--no-insert-timestamp")

# Test programs (gtest discovery included) run under Wine, headless, in the
# prefix that scripts/build-windows makes in the build folder: a 32-bit
# prefix for the 32-bit build, so that it runs as on 32-bit Windows.
find_program(ZFX_WINE wine)
if(ZFX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEARCH=${ZFX_WINEARCH}
      WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=\;winemenubuilder.exe=d" DISPLAY= ${ZFX_WINE})
endif()
