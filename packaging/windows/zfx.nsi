; The ZFX installer for the Windows FBB BBS, built by scripts/package-windows
; with Debian's makensis, which defines VERSION, OUTFILE, STAGE_X64 and
; STAGE_X86 (the zips' staged folders) and writes ZFX_CFG_NSH (the lines of
; ZFX.CFG.sample as FileWrite calls, the archive folder's line written with
; ZFX_ARCHIVE_DIR_LINE below).
;
; It installs into the BBS's folder (default C:\FBB): PG32\ZFX.EXE and
; PG32\OLDZIP.EXE, the 64-bit programs on 64-bit Windows and the 32-bit ones
; elsewhere; ZFXHOST.EXE, the guide and the licence; ZFX.CFG from the sample
; only when there is none. The uninstaller keeps what the sysop and ZFX
; wrote: ZFX.CFG, ZFX.LOG, ZFX.TMP and the archives.
Unicode true
!include LogicLib.nsh
!include x64.nsh
!include StrFunc.nsh
${StrStr}

Name "ZFX ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "C:\FBB"
InstallDirRegKey HKLM "Software\ZFX" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show
ManifestSupportedOS Win7 Win8 Win8.1 Win10

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "ZFX"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "ZFX ${VERSION} setup, for the FBB BBS"
VIAddVersionKey /LANG=1033 "CompanyName" "The ZFX authors"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}, MIT License"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZFX"

DirText "Choose the folder of the FBB BBS: the folder that holds its PG32 folder. \
ZFX.EXE and OLDZIP.EXE go into PG32; ZFX.CFG, if there is none yet, into the folder itself." \
  "FBB BBS folder"
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The sample's archive folder made the chosen folder's YAPP folder; in
; double quotes when the path has a blank, as ZFX.CFG takes such a folder.
!macro ZFX_ARCHIVE_DIR_LINE
  ${StrStr} $1 "$INSTDIR" " "
  ${If} $1 == ""
    FileWrite $0 "$INSTDIR\YAPP\$\r$\n"
  ${Else}
    FileWrite $0 "$\"$INSTDIR\YAPP\$\"$\r$\n"
  ${EndIf}
!macroend

Section "ZFX"
  SetOutPath "$INSTDIR\PG32"
  ${If} ${RunningX64}
    File "/oname=ZFX.EXE" "${STAGE_X64}\PG32\ZFX.EXE"
    File "/oname=OLDZIP.EXE" "${STAGE_X64}\OLDZIP.EXE"
    SetOutPath "$INSTDIR"
    File "/oname=ZFXHOST.EXE" "${STAGE_X64}\ZFXHOST.EXE"
  ${Else}
    File "/oname=ZFX.EXE" "${STAGE_X86}\PG32\ZFX.EXE"
    File "/oname=OLDZIP.EXE" "${STAGE_X86}\OLDZIP.EXE"
    SetOutPath "$INSTDIR"
    File "/oname=ZFXHOST.EXE" "${STAGE_X86}\ZFXHOST.EXE"
  ${EndIf}
  File "/oname=ZFX-README.TXT" "${STAGE_X86}\README.txt"
  File "/oname=ZFX-LICENSE.TXT" "${STAGE_X86}\LICENSE.txt"

  ; The sysop's own settings stay as they are, byte for byte.
  ${IfNot} ${FileExists} "$INSTDIR\ZFX.CFG"
    DetailPrint "Writing $INSTDIR\ZFX.CFG from the sample: add the password and the sysop callsigns"
    ClearErrors
    FileOpen $0 "$INSTDIR\ZFX.CFG" w
    ${If} ${Errors}
      Abort "$INSTDIR\ZFX.CFG cannot be written"
    ${EndIf}
    !include "${ZFX_CFG_NSH}"
    FileClose $0
  ${Else}
    DetailPrint "Keeping $INSTDIR\ZFX.CFG"
  ${EndIf}

  WriteUninstaller "$INSTDIR\ZFX-UNINSTALL.EXE"
  WriteRegStr HKLM "Software\ZFX" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "ZFX ${VERSION} (FBB BBS)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The ZFX authors"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\ZFX-UNINSTALL.EXE"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\ZFX-UNINSTALL.EXE" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes only what the installer put there. ZFX.CFG, ZFX.LOG, ZFX.TMP and
; the archives stay; PG32 goes only if nothing else is left in it.
Section "Uninstall"
  Delete "$INSTDIR\PG32\ZFX.EXE"
  Delete "$INSTDIR\PG32\OLDZIP.EXE"
  RMDir "$INSTDIR\PG32"
  Delete "$INSTDIR\ZFXHOST.EXE"
  Delete "$INSTDIR\ZFX-README.TXT"
  Delete "$INSTDIR\ZFX-LICENSE.TXT"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\ZFX"
  DetailPrint "Kept: ZFX.CFG, ZFX.LOG, ZFX.TMP and the archives"
  ; Last, so that its going shows the uninstall is over.
  Delete "$INSTDIR\ZFX-UNINSTALL.EXE"
SectionEnd
