; The Windows installer, Orvidane_Setup.exe (the name the updater downloads from a release).
;
;   makensis /DSTAGE=<installed tree> /DVERSION=<x.y.z> [/DOUTDIR=<dir>] orvidane.nsi
;
; STAGE is what `cmake --install` put into its prefix: orvidane.exe, VERSION beside it, and the Qt
; libraries and plugins (windeployqt on Windows; packaging/windows/deploy.cmake when cross-built). The installation is per user, like the Run value under
; HKEY_CURRENT_USER that starts the program at log-in, so it needs no administrator.
; 64-bit like the program (and runnable where Windows has no 32-bit layer, as a 64-bit Wine prefix).
Target amd64-unicode

!ifndef STAGE
  !error "STAGE must name the installed tree (cmake --install)"
!endif
!ifndef VERSION
  !define VERSION "0.0.0"
!endif
!ifndef OUTDIR
  !define OUTDIR "."
!endif

!define APP "Orvidane"
!define EXE "orvidane.exe"
!define PUBLISHER "Quenvale Ltd"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"

Name "${APP} ${VERSION}"
OutFile "${OUTDIR}\${APP}_Setup.exe"
RequestExecutionLevel user
; Beside, never inside, the data root (%LOCALAPPDATA%\Orvidane): uninstalling cannot touch records.
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "Software\${APP}" "InstallDir"
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "${APP}"
  SetOutPath "$INSTDIR"
  ; An update starts this installer while the old program is still ending; a file that is in use
  ; then asks to retry instead of leaving a mixed installation.
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${APP}"
  CreateShortcut "$SMPROGRAMS\${APP}\${APP}.lnk" "$INSTDIR\${EXE}"
  CreateShortcut "$SMPROGRAMS\${APP}\Uninstall ${APP}.lnk" "$INSTDIR\Uninstall.exe"

  WriteRegStr HKCU "Software\${APP}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; The program writes its Run value at every start; without the program the value must go too.
  DeleteRegValue HKCU "${RUN_KEY}" "${APP}"

  Delete "$SMPROGRAMS\${APP}\${APP}.lnk"
  Delete "$SMPROGRAMS\${APP}\Uninstall ${APP}.lnk"
  RMDir "$SMPROGRAMS\${APP}"

  ; Only what an installation holds: programs, libraries, the resources and the folders that
  ; windeployqt makes. Anything else a user put here stays, and so does the folder then.
  Delete "$INSTDIR\*.exe"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\VERSION"
  Delete "$INSTDIR\*.png"
  Delete "$INSTDIR\qt.conf"
  RMDir /r "$INSTDIR\bearer"
  RMDir /r "$INSTDIR\generic"
  RMDir /r "$INSTDIR\iconengines"
  RMDir /r "$INSTDIR\imageformats"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\printsupport"
  RMDir /r "$INSTDIR\platforminputcontexts"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\translations"
  RMDir "$INSTDIR"

  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\${APP}"
SectionEnd
