# The Windows build's tests, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
# The tests registered above drive the Linux programs with Linux tools
# (tmux, the FBB BBS, /proc); in this build they stay off, and these take
# their place. The gtest cases are discovered and run under Wine as well.
get_property(zfx_linux_tests DIRECTORY PROPERTY TESTS)
if(zfx_linux_tests)
  set_tests_properties(${zfx_linux_tests} PROPERTIES DISABLED TRUE)
endif()
