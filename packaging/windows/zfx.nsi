; The ZFX installer for the Windows FBB BBS, built by scripts/package-windows
; with Debian's makensis, which defines VERSION, OUTFILE, STAGE_X64 and
; STAGE_X86 (the zips' staged folders) and writes ZFX_CFG_NSH (the lines of
; ZFX.CFG.sample as FileWrite calls, the archive folder's line written with
; ZFX_ARCHIVE_DIR_LINE below).
;
; It installs into the BBS's folder (default C:\FBB): PG32\ZFX.EXE and
; PG32\OLDZIP.EXE, the 64-bit programs on 64-bit Windows and the 32-bit ones
; elsewhere; ZFXHOST.EXE, the guide and the licence; ZFX.CFG from the sample
; only when there is none, with the archive folder it names. The uninstaller
; keeps what the sysop and ZFX wrote: ZFX.CFG, ZFX.LOG, ZFX.TMP and the
; archives.
;
; Every failure stops the run with exit status 2 and one line that names the
; file and the reason, shown and written to a log: the installer's beside the
; installer (zfx-VERSION-setup.log; in %TEMP% where that folder cannot be
; written), the uninstaller's in the BBS folder (ZFX-UNINSTALL.LOG). Nothing
; is written before every program to be replaced has been found free, so a
; refused upgrade leaves the old installation whole.
Unicode true
!include LogicLib.nsh
!include x64.nsh
!include StrFunc.nsh
${StrStr}
${UnStrStr}

Name "ZFX ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "C:\FBB"
InstallDirRegKey HKLM "Software\ZFX" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show
ManifestSupportedOS Win7 Win8 Win8.1 Win10
; A file that cannot be written may be skipped in the dialog: the error flag
; it leaves ends the run below, as in a silent run.
AllowSkipFiles on

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "ZFX"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "ZFX ${VERSION} setup, for the FBB BBS"
VIAddVersionKey /LANG=1033 "CompanyName" "The ZFX authors"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}, MIT License"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZFX"
; How long a program in use (a ZFX dialogue, an OLDZIP packing) is waited
; for before the run gives up: in seconds.
!define WAIT_SECONDS 15

; The programs and texts the installer writes and the uninstaller removes,
; relative to the BBS folder.
!define ZFX_PROGRAMS "PG32\ZFX.EXE|PG32\OLDZIP.EXE|ZFXHOST.EXE|ZFX-UNINSTALL.EXE|"
!define ZFX_TEXTS "ZFX-README.TXT|ZFX-LICENSE.TXT|"

Var Log        ; the log's handle, "" when none could be opened
Var LogPath
Var Given      ; the folder as /D= gave it, "" without /D=
Var Folder     ; the folder CheckFolder looks at

DirText "Choose the folder of the FBB BBS: the folder that holds its PG32 folder. \
ZFX.EXE and OLDZIP.EXE go into PG32; ZFX.CFG, if there is none yet, into the folder itself." \
  "FBB BBS folder"
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The functions both halves use, once as installer functions and once (with
; the un. prefix NSIS requires) as uninstaller functions.
!macro ZFX_SHARED_FUNCTIONS un

; Say TEXT: a line in the details and in the log.
Function ${un}Say
  Exch $R9
  DetailPrint "$R9"
  ${If} $Log != ""
    FileWriteUTF16LE $Log "$R9$\r$\n"
  ${EndIf}
  Pop $R9
FunctionEnd

; Fail TEXT: the run ends here, status 2, with "error: TEXT" shown and
; logged (and in a message box when the run is not silent).
Function ${un}Fail
  Exch $R9
  DetailPrint "error: $R9"
  ${If} $Log != ""
    FileWriteUTF16LE $Log "error: $R9$\r$\n"
    FileClose $Log
    StrCpy $Log ""
  ${EndIf}
  ${IfNot} ${Silent}
    MessageBox MB_OK|MB_ICONSTOP "$R9"
  ${EndIf}
  SetErrorLevel 2
  Abort "error: $R9"
FunctionEnd

; WaitFree PATH: returns when PATH does not exist or can be opened for
; writing. A running program cannot: it is waited for, WAIT_SECONDS at
; most, and "" is left on the stack when it stays in use, else "ok".
Function ${un}WaitFree
  Exch $R8
  Push $R7
  Push $R6
  StrCpy $R7 0
  ${Do}
    ${IfNot} ${FileExists} "$R8"
      ${Break}
    ${EndIf}
    ClearErrors
    FileOpen $R6 "$R8" a
    ${IfNot} ${Errors}
      FileClose $R6
      ${Break}
    ${EndIf}
    ${If} $R7 == 0
      Push "$R8 is in use (a ZFX or OLDZIP still running?): waiting up to ${WAIT_SECONDS} s"
      Call ${un}Say
    ${EndIf}
    IntOp $R7 $R7 + 1
    ${If} $R7 > ${WAIT_SECONDS}
      StrCpy $R8 ""
      Goto done
    ${EndIf}
    Sleep 1000
  ${Loop}
  StrCpy $R8 "ok"
  done:
  Pop $R6
  Pop $R7
  Exch $R8
FunctionEnd

; AllFree LIST WHAT: every file of LIST ("A|B|...|", relative to $INSTDIR)
; free, or the run fails saying it cannot be WHAT. Nothing is changed
; before all are free.
Function ${un}AllFree
  Exch $R5     ; WHAT
  Exch
  Exch $R4     ; LIST
  Push $R3
  Push $R2
  ${Do}
    ${If} $R4 == ""
      ${Break}
    ${EndIf}
    ; The first name of the list, up to its "|".
    StrCpy $R2 0
    ${Do}
      StrCpy $R3 $R4 1 $R2
      ${If} $R3 == "|"
        ${Break}
      ${EndIf}
      IntOp $R2 $R2 + 1
    ${Loop}
    StrCpy $R3 $R4 $R2
    IntOp $R2 $R2 + 1
    StrCpy $R4 $R4 "" $R2
    Push "$INSTDIR\$R3"
    Call ${un}WaitFree
    Pop $R2
    ${If} $R2 == ""
      Push "$INSTDIR\$R3 cannot be $R5: it is in use by a running program (a ZFX dialogue, an OLDZIP \
packing, or a program that holds it open) or it is read-only; waited ${WAIT_SECONDS} s. Nothing was changed: \
end it (or stop the BBS) and run this again"
      Call ${un}Fail
    ${EndIf}
  ${Loop}
  Pop $R2
  Pop $R3
  Pop $R4
  Pop $R5
FunctionEnd

!macroend
!insertmacro ZFX_SHARED_FUNCTIONS ""
!insertmacro ZFX_SHARED_FUNCTIONS "un."

!macro SAY text
  Push "${text}"
  Call Say
!macroend
!macro FAIL text
  Push "${text}"
  Call Fail
!macroend
!macro UN_SAY text
  Push "${text}"
  Call un.Say
!macroend
!macro UN_FAIL text
  Push "${text}"
  Call un.Fail
!macroend

; One file of the release written, or the run fails naming it.
!macro ZFX_FILE target source
  ClearErrors
  File "/oname=${target}" "${source}"
  ${If} ${Errors}
    !insertmacro FAIL "$OUTDIR\${target} cannot be written (the disk full or write-protected, or no right to \
write there)"
  ${EndIf}
!macroend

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

Function .onInit
  ; NSIS puts its default folder in the place of a /D= folder it finds
  ; invalid, without a word: the command line as typed tells what was given.
  System::Call 'kernel32::GetCommandLineW() w .r0'
  StrCpy $Given ""
  ${StrStr} $1 "$0" " /D="
  ${If} $1 != ""
    StrCpy $Given $1 "" 4
    ; Blanks after the folder are no part of it, nor a last "\" (C:\FBB\).
    ${Do}
      StrCpy $2 $Given 1 -1
      StrLen $3 $Given
      ${If} $2 == " "
      ${OrIf} $2 == "\"
      ${AndIf} $3 > 3
        StrCpy $Given $Given -1
      ${Else}
        ${Break}
      ${EndIf}
    ${Loop}
  ${EndIf}
  ; The log beside the installer, named after it; in %TEMP% when its
  ; folder cannot be written (a CD, a read-only share).
  StrCpy $LogPath "$EXEDIR\$EXEFILE" -4
  StrCpy $LogPath "$LogPath.log"
  ClearErrors
  FileOpen $Log "$LogPath" w
  ${If} ${Errors}
    StrCpy $LogPath "$TEMP\$EXEFILE" -4
    StrCpy $LogPath "$LogPath.log"
    ClearErrors
    FileOpen $Log "$LogPath" w
    ${If} ${Errors}
      StrCpy $Log ""
    ${EndIf}
  ${EndIf}
  ${If} $Log != ""
    FileWriteUTF16LE /BOM $Log "ZFX ${VERSION} setup$\r$\n"
  ${EndIf}
FunctionEnd

; The folder as given, refused unless it is a whole path the ANSI code page
; can spell, and no file.
Function CheckFolder
  ; /D= takes the rest of the command line as it is: quotes around the path
  ; stay in it, and Windows' names hold none.
  ${StrStr} $0 "$Folder" '"'
  ${If} $0 != ""
    !insertmacro FAIL "the folder $Folder holds a double quote: give /D= last and without quotes, even with \
blanks (/D=C:\Radio BBS\FBB)"
  ${EndIf}
  StrCpy $0 "$Folder" 2 1
  StrCpy $1 "$Folder" 2
  ${If} $0 != ":\"
  ${AndIf} $1 != "\\"
    !insertmacro FAIL "the folder $Folder is not a whole path with its drive (such as C:\FBB)"
  ${EndIf}
  ; ZFX reads ZFX.CFG in the ANSI code page: a path that does not survive the
  ; trip through it would name another folder there.
  InitPluginsDir
  ClearErrors
  FileOpen $0 "$PLUGINSDIR\ansi.txt" w
  FileWrite $0 "$Folder"
  FileClose $0
  FileOpen $0 "$PLUGINSDIR\ansi.txt" r
  FileRead $0 $1
  FileClose $0
  ${If} ${Errors}
    !insertmacro FAIL "$PLUGINSDIR\ansi.txt cannot be written or read back"
  ${EndIf}
  ${If} $1 S!= "$Folder"
    !insertmacro FAIL "the folder $Folder holds letters that the ANSI code page of this Windows cannot spell \
(ZFX.CFG would name $1): choose a folder of plain letters"
  ${EndIf}
  ${If} ${FileExists} "$Folder"
  ${AndIfNot} ${FileExists} "$Folder\*.*"
    !insertmacro FAIL "$Folder is a file, not a folder"
  ${EndIf}
FunctionEnd

; One installation per machine: the registration names one folder. A second
; folder is refused while ZFX is still installed in the first.
Function CheckRegistration
  ReadRegStr $0 HKLM "Software\ZFX" "InstallDir"
  ${If} $0 != ""
  ${AndIf} $0 != "$INSTDIR"
  ${AndIf} ${FileExists} "$0\PG32\ZFX.EXE"
    !insertmacro FAIL "ZFX is installed in $0 already, and Windows keeps one ZFX installation: uninstall it \
there first ($\"$0\ZFX-UNINSTALL.EXE$\"), or install into $0"
  ${EndIf}
FunctionEnd

Section "ZFX"
  ${If} ${Silent}
  ${AndIf} $Given != ""
    StrCpy $Folder $Given
    Call CheckFolder
    ${If} $Given != $INSTDIR
      StrCpy $0 $Given 3
      StrCpy $1 $Given 2
      ${If} $1 != "\\"
      ${AndIfNot} ${FileExists} "$0*.*"
        !insertmacro FAIL "the folder $Given cannot be made: there is no drive $0"
      ${EndIf}
      !insertmacro FAIL "the folder $Given was not taken (the installer would use $INSTDIR)"
    ${EndIf}
  ${EndIf}
  StrCpy $Folder $INSTDIR
  Call CheckFolder
  Call CheckRegistration
  !insertmacro SAY "Installing ZFX ${VERSION} into $INSTDIR (log: $LogPath)"
  ClearErrors
  CreateDirectory "$INSTDIR"
  ${If} ${Errors}
    StrCpy $0 $INSTDIR 2
    !insertmacro FAIL "the folder $INSTDIR cannot be made (is there a drive $0? may this account write there?)"
  ${EndIf}
  Push "${ZFX_PROGRAMS}${ZFX_TEXTS}"
  Push "replaced"
  Call AllFree

  ClearErrors
  CreateDirectory "$INSTDIR\PG32"
  ${If} ${Errors}
    !insertmacro FAIL "the folder $INSTDIR\PG32 cannot be made"
  ${EndIf}
  SetOutPath "$INSTDIR\PG32"
  ${If} ${RunningX64}
    !insertmacro ZFX_FILE ZFX.EXE "${STAGE_X64}\PG32\ZFX.EXE"
    !insertmacro ZFX_FILE OLDZIP.EXE "${STAGE_X64}\OLDZIP.EXE"
    SetOutPath "$INSTDIR"
    !insertmacro ZFX_FILE ZFXHOST.EXE "${STAGE_X64}\ZFXHOST.EXE"
  ${Else}
    !insertmacro ZFX_FILE ZFX.EXE "${STAGE_X86}\PG32\ZFX.EXE"
    !insertmacro ZFX_FILE OLDZIP.EXE "${STAGE_X86}\OLDZIP.EXE"
    SetOutPath "$INSTDIR"
    !insertmacro ZFX_FILE ZFXHOST.EXE "${STAGE_X86}\ZFXHOST.EXE"
  ${EndIf}
  !insertmacro ZFX_FILE ZFX-README.TXT "${STAGE_X86}\README.txt"
  !insertmacro ZFX_FILE ZFX-LICENSE.TXT "${STAGE_X86}\LICENSE.txt"

  ; The sysop's own settings stay as they are, byte for byte.
  ${IfNot} ${FileExists} "$INSTDIR\ZFX.CFG"
    !insertmacro SAY "Writing $INSTDIR\ZFX.CFG from the sample: add the password and the sysop callsigns"
    ClearErrors
    FileOpen $0 "$INSTDIR\ZFX.CFG" w
    ${If} ${Errors}
      !insertmacro FAIL "$INSTDIR\ZFX.CFG cannot be written"
    ${EndIf}
    !include "${ZFX_CFG_NSH}"
    ${If} ${Errors}
      FileClose $0
      Delete "$INSTDIR\ZFX.CFG"
      !insertmacro FAIL "$INSTDIR\ZFX.CFG cannot be written whole (the disk full?): none was left"
    ${EndIf}
    FileClose $0
    ; The archive folder it names, where the BBS's YD finds the archives.
    ClearErrors
    CreateDirectory "$INSTDIR\YAPP"
    ${If} ${Errors}
      !insertmacro FAIL "the archive folder $INSTDIR\YAPP that ZFX.CFG names cannot be made"
    ${EndIf}
  ${Else}
    !insertmacro SAY "Keeping $INSTDIR\ZFX.CFG"
  ${EndIf}

  ClearErrors
  WriteUninstaller "$INSTDIR\ZFX-UNINSTALL.EXE"
  ${If} ${Errors}
    !insertmacro FAIL "$INSTDIR\ZFX-UNINSTALL.EXE cannot be written"
  ${EndIf}
  ClearErrors
  WriteRegStr HKLM "Software\ZFX" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "ZFX ${VERSION} (FBB BBS)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The ZFX authors"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\ZFX-UNINSTALL.EXE"'
  ; _?= runs the uninstaller in place, so that its exit status is the
  ; uninstall's (without it, it starts a copy of itself and returns at once).
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\ZFX-UNINSTALL.EXE" /S _?=$INSTDIR'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} ${Errors}
    !insertmacro FAIL "the registration (HKLM\Software\ZFX, HKLM\${UNINSTALL_KEY}) cannot be written"
  ${EndIf}
  !insertmacro SAY "ZFX ${VERSION} installed in $INSTDIR"
  ${If} $Log != ""
    FileClose $Log
    StrCpy $Log ""
  ${EndIf}
SectionEnd

; The uninstaller deleted, tried for a few seconds while the run that
; started it ends.
Function un.RemoveUninstaller
  StrCpy $0 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\ZFX-UNINSTALL.EXE"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    IntOp $0 $0 + 1
    ${If} $0 > 20
      !insertmacro UN_SAY "$INSTDIR\ZFX-UNINSTALL.EXE cannot be removed: delete it by hand"
      ${Break}
    ${EndIf}
    Sleep 500
  ${Loop}
FunctionEnd

Function un.onInit
  ; The cleanup after an uninstall run in place: its program alone, and no
  ; log of its own (the uninstall's stays as it was).
  ${UnStrStr} $0 $CMDLINE " /CLEANUP"
  ${If} $0 != ""
    StrCpy $Log ""
    Call un.RemoveUninstaller
    SetErrorLevel 0
    Quit
  ${EndIf}
  StrCpy $LogPath "$INSTDIR\ZFX-UNINSTALL.LOG"
  ClearErrors
  FileOpen $Log "$LogPath" w
  ${If} ${Errors}
    StrCpy $Log ""
  ${Else}
    FileWriteUTF16LE /BOM $Log "ZFX ${VERSION} uninstall$\r$\n"
  ${EndIf}
FunctionEnd

; un.Remove PATH: deleted, or the run fails naming it.
!macro UN_REMOVE path
  ClearErrors
  Delete "${path}"
  ${If} ${Errors}
    !insertmacro UN_FAIL "${path} cannot be removed; ZFX stays registered: run the uninstaller again once \
nothing holds it"
  ${EndIf}
!macroend

; Removes only what the installer put there, and ZFX's lock file. ZFX.CFG,
; ZFX.LOG, ZFX.TMP and the archives stay; PG32 goes only if nothing else is
; left in it.
Section "Uninstall"
  !insertmacro UN_SAY "Removing ZFX from $INSTDIR (log: $LogPath)"
  ; The uninstaller itself is the one program that may run now.
  Push "PG32\ZFX.EXE|PG32\OLDZIP.EXE|ZFXHOST.EXE|${ZFX_TEXTS}"
  Push "removed"
  Call un.AllFree
  !insertmacro UN_REMOVE "$INSTDIR\PG32\ZFX.EXE"
  !insertmacro UN_REMOVE "$INSTDIR\PG32\OLDZIP.EXE"
  RMDir "$INSTDIR\PG32"
  !insertmacro UN_REMOVE "$INSTDIR\ZFXHOST.EXE"
  !insertmacro UN_REMOVE "$INSTDIR\ZFX-README.TXT"
  !insertmacro UN_REMOVE "$INSTDIR\ZFX-LICENSE.TXT"
  ; ZFX's lock of the folder, hidden; with no ZFX left, nothing holds it.
  SetFileAttributes "$INSTDIR\ZFX.LCK" NORMAL
  !insertmacro UN_REMOVE "$INSTDIR\ZFX.LCK"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\ZFX"
  !insertmacro UN_SAY "Kept: ZFX.CFG, ZFX.LOG, ZFX.TMP and the archives"
  ; Last, so that its going shows the uninstall is over. Run in place (_?=),
  ; it is a running program, which Windows does not delete: it starts itself
  ; once more with /CLEANUP, through the copy of itself that it then runs,
  ; and that copy removes it once this run has ended. Run from that copy
  ; (as Explorer starts it), the original may still be ending: tried for a
  ; few seconds.
  ${If} $EXEDIR == $INSTDIR
    ClearErrors
    Exec '"$INSTDIR\ZFX-UNINSTALL.EXE" /S /CLEANUP'
    ${If} ${Errors}
      !insertmacro UN_SAY "$INSTDIR\ZFX-UNINSTALL.EXE stays (it could not start its cleanup): delete it by hand"
    ${EndIf}
  ${Else}
    Call un.RemoveUninstaller
  ${EndIf}
  !insertmacro UN_SAY "ZFX removed from $INSTDIR"
  ${If} $Log != ""
    FileClose $Log
    StrCpy $Log ""
  ${EndIf}
SectionEnd
