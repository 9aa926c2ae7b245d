; The Windows installer: both programs in one folder, a Start-menu entry with the icon, an
; uninstaller registered with the system, and an inbound firewall rule for the sender on
; private networks (the phone connects to it), removed again on uninstall. It speaks Korean
; and English: the system's UI language is chosen (and offered first when the installer runs
; with its pages), English for any other; the uninstaller speaks the language of the install.
;
; makensis -DVERSION=x.y.z -DSTAGE=<dir with the files> -DOUTFILE=<setup.exe> velmora.nsi

Unicode true
Target amd64-unicode
!include "MUI2.nsh"
!include "x64.nsh"

!define PRODUCT "Velmora"
!define SENDER "velmora-sender.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define FIREWALL_RULE "PC Velmora Sender"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define MUI_ICON "${STAGE}\velmora.ico"
!define MUI_UNICON "${STAGE}\velmora.ico"
!define MUI_ABORTWARNING
; The language of the install, kept for the uninstaller (and read by the tests).
!define MUI_LANGDLL_REGISTRY_ROOT HKLM
!define MUI_LANGDLL_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MUI_LANGDLL_REGISTRY_VALUENAME "Installer Language"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the one for a system whose language is neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Korean"

LangString NEEDS_64_BIT ${LANG_ENGLISH} "${PRODUCT} needs 64-bit Windows."
LangString NEEDS_64_BIT ${LANG_KOREAN} "${PRODUCT}는 64비트 Windows에서만 실행됩니다."
LangString SHORTCUT_DESCRIPTION ${LANG_ENGLISH} "Streams this PC's sound to phones on the same network"
LangString SHORTCUT_DESCRIPTION ${LANG_KOREAN} "이 PC의 소리를 같은 네트워크의 휴대폰으로 보냅니다"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "$(NEEDS_64_BIT)"
    Abort
  ${EndIf}
  SetRegView 64
  !insertmacro MUI_LANGDLL_DISPLAY
FunctionEnd

Function un.onInit
  SetRegView 64
  !insertmacro MUI_UNGETLANGUAGE
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "${STAGE}\${SENDER}"
  File "${STAGE}\velmora-windows-capture.exe"
  File "${STAGE}\velmora.ico"
  File "${STAGE}\README.md"
  File "${STAGE}\README.ko.md"
  File /r "${STAGE}\licenses"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext all
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${SENDER}" "" "$INSTDIR\velmora.ico" 0 SW_SHOWNORMAL \
    "" "$(SHORTCUT_DESCRIPTION)"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velmora.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; Saved here as well: the pages save it only when they are shown, not in a silent install.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Installer Language" $LANGUAGE

  ; The phone reaches the sender over the LAN: allow it in on private networks only.
  nsExec::ExecToLog 'netsh advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow program="$INSTDIR\${SENDER}" enable=yes profile=private'
  Pop $0
SectionEnd

Section "Uninstall"
  nsExec::ExecToLog 'netsh advfirewall firewall delete rule name="${FIREWALL_RULE}" program="$INSTDIR\${SENDER}"'
  Pop $0

  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\${SENDER}"
  Delete "$INSTDIR\velmora-windows-capture.exe"
  Delete "$INSTDIR\velmora.ico"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\README.ko.md"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
