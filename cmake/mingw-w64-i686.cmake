# 32-bit Windows (x86).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZFX_MINGW_TRIPLE i686-w64-mingw32)
set(ZFX_WINEARCH win32)
# time_t of 64 bits, as in the 64-bit build: with msvcrt's 32-bit time_t a
# file dated after 2038 would be stored as 1980.
set(ZFX_MINGW_ARCH_FLAGS -D__MINGW_USE_VC2005_COMPAT)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
