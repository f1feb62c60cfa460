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

# libbz2 and liblzma for bzip2 and LZMA entries, from the Debian sources of
# the versions the Linux build links (bzip2, xz-utils; scripts/build-windows
# fetches them beside the others).
file(GLOB ZFX_BZIP2_DIR LIST_DIRECTORIES true "${ZFX_WINDOWS_DEPS}/bzip2-*")
file(GLOB ZFX_XZ_DIR LIST_DIRECTORIES true "${ZFX_WINDOWS_DEPS}/xz-utils-*")
if(NOT ZFX_BZIP2_DIR OR NOT ZFX_XZ_DIR)
  message(FATAL_ERROR "bzip2 and xz-utils sources not found under ZFX_WINDOWS_DEPS "
                      "(\"${ZFX_WINDOWS_DEPS}\"): run scripts/build-windows")
endif()
add_library(zfx_bz2 STATIC
  ${ZFX_BZIP2_DIR}/blocksort.c
  ${ZFX_BZIP2_DIR}/bzlib.c
  ${ZFX_BZIP2_DIR}/compress.c
  ${ZFX_BZIP2_DIR}/crctable.c
  ${ZFX_BZIP2_DIR}/decompress.c
  ${ZFX_BZIP2_DIR}/huffman.c
  ${ZFX_BZIP2_DIR}/randtable.c)
target_compile_options(zfx_bz2 PRIVATE -O2 -w)
# Without BZ_EXPORT, bzlib.h on Windows declares pointers to functions of a
# DLL loaded at run time; the library is linked in.
add_compile_definitions(BZ_EXPORT)
# liblzma is built by xz's own CMake files, once, when this build is
# configured, with the same toolchain: its many configuration checks stay
# theirs, and its tests and install rules stay out of this build. It gets
# this build's C flags: the oldest Windows, and the 32-bit build's time_t.
set(ZFX_LZMA_BUILD ${CMAKE_BINARY_DIR}/liblzma-build)
if(NOT EXISTS ${ZFX_LZMA_BUILD}/liblzma.a)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${ZFX_XZ_DIR} -B ${ZFX_LZMA_BUILD} -G ${CMAKE_GENERATOR}
            -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
            -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "-DCMAKE_C_FLAGS=${CMAKE_C_FLAGS} -w"
    RESULT_VARIABLE zfx_lzma_configured OUTPUT_QUIET)
  if(zfx_lzma_configured EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${ZFX_LZMA_BUILD} --target liblzma
                    RESULT_VARIABLE zfx_lzma_built OUTPUT_QUIET)
  endif()
  if(NOT zfx_lzma_configured EQUAL 0 OR NOT zfx_lzma_built EQUAL 0)
    message(FATAL_ERROR "liblzma from ${ZFX_XZ_DIR} could not be built in ${ZFX_LZMA_BUILD}")
  endif()
endif()
add_library(zfx_lzma STATIC IMPORTED)
set_target_properties(zfx_lzma PROPERTIES IMPORTED_LOCATION ${ZFX_LZMA_BUILD}/liblzma.a)
# A static liblzma: its header must not declare the functions dllimport.
add_compile_definitions(LZMA_API_STATIC)
include_directories(${ZFX_BZIP2_DIR} ${ZFX_XZ_DIR}/src/liblzma/api)
set(LIBBZ2 zfx_bz2 CACHE STRING "" FORCE)
set(LIBLZMA zfx_lzma CACHE STRING "" FORCE)
set(LIBBZ2_STATIC zfx_bz2 CACHE STRING "" FORCE)
set(LIBLZMA_STATIC zfx_lzma CACHE STRING "" FORCE)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# zlib's static archive, not its import library (libz.dll.a), which would
# make the programs need zlib1.dll.
find_library(ZLIB_LIBRARY NAMES libz.a REQUIRED)
set(LIBZ_STATIC ${ZLIB_LIBRARY} CACHE STRING "" FORCE)
