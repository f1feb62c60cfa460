# The Windows programs' version resources: product, version, description
# and the name each program is installed under, as Windows shows them in a
# file's properties; and their manifest (cmake/windows.manifest).
enable_language(RC)
set(ZFX_RC_MANIFEST ${CMAKE_SOURCE_DIR}/cmake/windows.manifest)

file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE ZFX_RC_COPYRIGHT REGEX "^Copyright" LIMIT_COUNT 1)
string(REPLACE "." "," ZFX_RC_VERSION "${PROJECT_VERSION}.0")

# zfx_version_resource TARGET FILE DESCRIPTION
function(zfx_version_resource ZFX_RC_TARGET ZFX_RC_FILE ZFX_RC_DESCRIPTION)
  set(rc ${CMAKE_BINARY_DIR}/version/${ZFX_RC_TARGET}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${ZFX_RC_TARGET} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${ZFX_RC_MANIFEST})
endfunction()

zfx_version_resource(zfx-fbb ZFX.EXE "ZFX for the FBB BBS: files packed for the sysop")
zfx_version_resource(zfx-tsthost ZFX.EXE "ZFX for the TstHost host: files packed for the sysop")
zfx_version_resource(oldzip OLDZIP.EXE "OLDZIP, the archiver that ZFX starts")
zfx_version_resource(zfxhost ZFXHOST.EXE "ZFXHOST, a stand-in host to try ZFX")
