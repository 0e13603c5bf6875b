; The Windows installer: one per-user install under the local application-data
; folder, no administrator rights. The Windows cross-build makes it (target
; `installer`) and passes the build settings in as defines, so the version
; and names come from the same place as the executables' own.
;
; Command line:
;   /S      silent: no window at all
;   /P      passive: progress only, no questions, closes by itself (what an
;           update starts)
;   /D=DIR  the folder of a first install (NSIS's own switch, last on the line)
; An installed copy is always upgraded where it is, whatever /D says.
;
; Exit status: 0 installed, 1 cancelled by the user, 2 failed.

!macro RequireSetting NAME
  !ifndef ${NAME}
    !error "${NAME} is not defined: the Windows cross-build passes the build settings as defines"
  !endif
!macroend
!insertmacro RequireSetting QM_VERSION
!insertmacro RequireSetting QM_VERSION_QUAD
!insertmacro RequireSetting QM_PRODUCT_NAME
!insertmacro RequireSetting QM_IDENTIFIER
!insertmacro RequireSetting QM_COMPANY_NAME
!insertmacro RequireSetting QM_MAKER
!insertmacro RequireSetting QM_BIN_DIR
!insertmacro RequireSetting QM_ICON
!insertmacro RequireSetting QM_OUTFILE

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma
; A file that cannot be written stops the install: a skipped file would leave
; a mix of two versions that reports success.
AllowSkipFiles off

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

; The start-menu entry and the Add/Remove Programs icon open this one.
!define MAIN_EXE "quillmark-headless.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${QM_IDENTIFIER}"
!define SHORTCUT "$SMPROGRAMS\${QM_PRODUCT_NAME}.lnk"

Name "${QM_PRODUCT_NAME}"
OutFile "${QM_OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${QM_PRODUCT_NAME}"
BrandingText "${QM_PRODUCT_NAME} ${QM_VERSION}"

VIProductVersion "${QM_VERSION_QUAD}"
VIFileVersion "${QM_VERSION_QUAD}"

!define MUI_ICON "${QM_ICON}"
!define MUI_UNICON "${QM_ICON}"
!define MUI_ABORTWARNING

Var Passive
Var Upgrade

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessAsking
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${QM_PRODUCT_NAME}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${QM_COMPANY_NAME}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${QM_MAKER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${QM_PRODUCT_NAME} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${QM_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${QM_VERSION}"

Function .onInit
  StrCpy $Passive 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/P" $1
  ${IfNot} ${Errors}
  ${AndIf} $1 == ""
    StrCpy $Passive 1
  ${EndIf}

  ; An installed copy is replaced where it is.
  StrCpy $Upgrade 0
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\${MAIN_EXE}"
    StrCpy $INSTDIR $0
    StrCpy $Upgrade 1
  ${EndIf}
FunctionEnd

; The folder is asked for only on an interactive first install.
Function SkipUnlessAsking
  ${If} $Passive == 1
  ${OrIf} $Upgrade == 1
    Abort
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; Moves NAME.new over NAME. An update starts this installer and then exits,
; so the old executable may still be running for a moment: a running image
; cannot be replaced, so this waits for it (up to 30 s) instead of failing.
; The replacement is one rename: NAME is always either the old or the new
; file, never half of one.
Function ReplaceWhenClosed
  Exch $R0  ; NAME
  Push $R1
  Push $R2
  StrCpy $R2 0
  ${Do}
    ; MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
    System::Call 'kernel32::MoveFileExW(w "$INSTDIR\$R0.new", w "$INSTDIR\$R0", i 9) i .R1'
    ${If} $R1 != 0
      ${Break}
    ${EndIf}
    IntOp $R2 $R2 + 1
    ${If} $R2 >= 120
      Delete "$INSTDIR\$R0.new"
      MessageBox MB_OK|MB_ICONSTOP "${QM_PRODUCT_NAME} is still running. Close it, then run this installer again." /SD IDOK
      SetErrorLevel 2
      Abort "${QM_PRODUCT_NAME} is still running: $INSTDIR\$R0 could not be replaced."
    ${EndIf}
    Sleep 250
  ${Loop}
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

!macro InstallProgram NAME
  File "/oname=${NAME}.new" "${QM_BIN_DIR}/${NAME}"
  Push "${NAME}"
  Call ReplaceWhenClosed
!macroend

Section "${QM_PRODUCT_NAME}"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !insertmacro InstallProgram "${MAIN_EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${MAIN_EXE}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${QM_PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${QM_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${QM_MAKER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${MAIN_EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
SectionEnd

; Removes the program, its start-menu entry and its Add/Remove Programs entry.
; The recordings (in the application's own data folder) stay: they are the
; user's, not the program's.
Section "Uninstall"
  SetShellVarContext current
  ClearErrors
  Delete "$INSTDIR\${MAIN_EXE}"
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "${QM_PRODUCT_NAME} is running. Close it, then uninstall again." /SD IDOK
    SetErrorLevel 2
    Abort "${QM_PRODUCT_NAME} is running."
  ${EndIf}
  Delete "$INSTDIR\${MAIN_EXE}.new"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
