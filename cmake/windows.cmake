# The Windows build's libraries. zlib comes from Debian's mingw-w64 package;
# libdeflate and zopfli are compiled here from the Debian source packages of
# the very versions the Linux build links (scripts/build-windows fetches them
# with apt-get source into ZFX_WINDOWS_DEPS), so both builds compress alike.
# gtest is compiled from Debian's googletest sources.
enable_language(C)

set(ZFX_WINDOWS_DEPS "" CACHE PATH "Folder holding the unpacked libdeflate and zopfli sources")
file(GLOB ZFX_LIBDEFLATE_DIR LIST_DIRECTORIES true "${ZFX_WINDOWS_DEPS}/libdeflate-*")
file(GLOB ZFX_ZOPFLI_DIR LIST_DIRECTORIES true "${ZFX_WINDOWS_DEPS}/zopfli-*")
if(NOT ZFX_LIBDEFLATE_DIR OR NOT ZFX_ZOPFLI_DIR)
  message(FATAL_ERROR "libdeflate and zopfli sources not found under ZFX_WINDOWS_DEPS "
                      "(\"${ZFX_WINDOWS_DEPS}\"): run scripts/build-windows")
endif()

add_library(zfx_libdeflate STATIC
  ${ZFX_LIBDEFLATE_DIR}/lib/adler32.c
  ${ZFX_LIBDEFLATE_DIR}/lib/crc32.c
  ${ZFX_LIBDEFLATE_DIR}/lib/deflate_compress.c
  ${ZFX_LIBDEFLATE_DIR}/lib/deflate_decompress.c
  ${ZFX_LIBDEFLATE_DIR}/lib/gzip_compress.c
  ${ZFX_LIBDEFLATE_DIR}/lib/gzip_decompress.c
  ${ZFX_LIBDEFLATE_DIR}/lib/utils.c
  ${ZFX_LIBDEFLATE_DIR}/lib/x86/cpu_features.c
  ${ZFX_LIBDEFLATE_DIR}/lib/zlib_compress.c
  ${ZFX_LIBDEFLATE_DIR}/lib/zlib_decompress.c)
target_include_directories(zfx_libdeflate PUBLIC ${ZFX_LIBDEFLATE_DIR})
target_compile_options(zfx_libdeflate PRIVATE -O2 -w)

add_library(zfx_zopfli STATIC
  ${ZFX_ZOPFLI_DIR}/src/zopfli/blocksplitter.c
  ${ZFX_ZOPFLI_DIR}/src/zopfli/cache.c
  ${ZFX_ZOPFLI_DIR}/src/zopfli/deflate.c
  ${ZFX_ZOPFLI_DIR}/src/zopfli/gzip_container.c
  ${ZFX_ZOPFLI_DIR}/src/zopfli/hash.c
  ${ZFX_ZOPFLI_DIR}/src/zopfli/katajainen.c
  ${ZFX_ZOPFLI_DIR}/src/zopfli/lz77.c
  ${ZFX_ZOPFLI_DIR}/src/zopfli/squeeze.c
  ${ZFX_ZOPFLI_DIR}/src/zopfli/tree.c
  ${ZFX_ZOPFLI_DIR}/src/zopfli/util.c
  ${ZFX_ZOPFLI_DIR}/src/zopfli/zlib_container.c
  ${ZFX_ZOPFLI_DIR}/src/zopfli/zopfli_lib.c)
target_include_directories(zfx_zopfli PUBLIC ${ZFX_ZOPFLI_DIR}/src)
target_compile_options(zfx_zopfli PRIVATE -O2 -w)

# Their headers for every target, as the Linux build finds them in the
# system's include folder (oldzip_core names no library of its own).
include_directories(${ZFX_LIBDEFLATE_DIR} ${ZFX_ZOPFLI_DIR}/src)

# The names the archiver's find_library calls would fill in. Every program
# of this build is linked static (the toolchain's -static), oldzip too: its
# static archives are these.
set(LIBDEFLATE zfx_libdeflate CACHE STRING "" FORCE)
set(LIBZOPFLI zfx_zopfli CACHE STRING "" FORCE)
set(LIBDEFLATE_STATIC zfx_libdeflate CACHE STRING "" FORCE)
set(LIBZOPFLI_STATIC zfx_zopfli CACHE STRING "" FORCE)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# zlib's static archive, not its import library (libz.dll.a), which would
# make the programs need zlib1.dll.
find_library(ZLIB_LIBRARY NAMES libz.a REQUIRED)
set(LIBZ_STATIC ${ZLIB_LIBRARY} CACHE STRING "" FORCE)
