# The Windows build's tests, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
# The tests registered above drive the Linux programs with Linux tools
# (tmux, the FBB BBS, /proc); in this build they stay off, and these take
# their place. The gtest cases are discovered and run under Wine as well.
get_property(zfx_linux_tests DIRECTORY PROPERTY TESTS)
if(zfx_linux_tests)
  set_tests_properties(${zfx_linux_tests} PROPERTIES DISABLED TRUE)
endif()

# Reads the console back after a program drew on it.
add_executable(console_probe tests/windows/console_probe.cpp)
target_link_options(console_probe PRIVATE -municode)
set_target_properties(console_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# The built programs under Wine: the banner on the console, a whole dialogue
# through zfxhost.exe with oldzip.exe, oldzip.exe's archives entry by entry
# against the Linux oldzip's (ZFX_LINUX_BIN: the Linux build's bin folder),
# a killed oldzip.exe.
set(ZFX_LINUX_BIN ${CMAKE_SOURCE_DIR}/build/bin CACHE PATH "The Linux build's bin folder")
add_test(NAME wine_programs
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/windows/wine_test.py
          ${CMAKE_BINARY_DIR}/bin ${ZFX_LINUX_BIN} $<TARGET_FILE:console_probe>)
set_tests_properties(wine_programs PROPERTIES TIMEOUT 300)
add_dependencies(zfx_tests console_probe)
target_link_libraries(zfx_tests PRIVATE ntdll)

add_executable(crash_probe tests/windows/crash_probe.cpp)
target_link_libraries(crash_probe PRIVATE zfx_platform)
set_target_properties(crash_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_compile_definitions(zfx_tests PRIVATE ZFX_CRASH_PROBE_BIN="$<TARGET_FILE:crash_probe>")
add_dependencies(zfx_tests crash_probe)

add_executable(handle_probe tests/windows/handle_probe.cpp)
set_target_properties(handle_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_compile_definitions(zfx_tests PRIVATE ZFX_HANDLE_PROBE_BIN="$<TARGET_FILE:handle_probe>")
add_dependencies(zfx_tests handle_probe)
