; The per-user setup program, built by scripts/package-windows with makensis. Every value that
; names the program comes in as a definition (makensis -D) from the build's identity:
;   NAME, IDENTIFIER, MANUFACTURER, VERSION (three numbers), SOURCE_DIR (the staged files,
;   under the names they are installed as), OUTFILE.
; Silent use: setup.exe /S [/D=<folder>] installs; "<folder>\uninstall.exe" /S removes (the
; QuietUninstallString of the Apps and Features entry).
Unicode true
; 64-bit, so the program folder, the registry view and the shell folders are the program's own.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
; Per user: no elevation, everything below the user's own folders and HKCU.
RequestExecutionLevel user

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include Win\COM.nsh
!include Win\Propkey.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; Where Microsoft's installers record the WebView2 runtime (per machine: the 32-bit view of
; HKLM; per user: HKCU), and where to get it: the address of the program's own dialog.
!define WEBVIEW2_MACHINE_KEY "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_USER_KEY "Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/en-us/microsoft-edge/webview2/"
!define SHORTCUT "$SMPROGRAMS\${NAME}.lnk"
; What the program folder holds, besides the uninstaller; removal deletes exactly these.
!macro ProgramFiles action
  !insertmacro ${action} "ovu-pro-desktop.exe"
  !insertmacro ${action} "WebView2Loader.dll"
  !insertmacro ${action} "LICENSE.txt"
  !insertmacro ${action} "THIRD-PARTY-NOTICES.txt"
  !insertmacro ${action} "WebView2-LICENSE.txt"
  !insertmacro ${action} "WebView2-NOTICE.txt"
!macroend
!macro InstallFile name
  File "${SOURCE_DIR}\${name}"
!macroend
!macro RemoveFile name
  Delete "$INSTDIR\${name}"
!macroend

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
; An upgrade goes where the installed version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${MANUFACTURER}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${NAME}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${MANUFACTURER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${NAME} Setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) ${MANUFACTURER}. All rights reserved."

!define MUI_ICON "${SOURCE_DIR}\icon.ico"
!define MUI_UNICON "${SOURCE_DIR}\icon.ico"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${SOURCE_DIR}\LICENSE.txt"
; The notices of what the program redistributes or compiles in: read, not agreed to.
!define MUI_PAGE_HEADER_TEXT "Third-party notices"
!define MUI_PAGE_HEADER_SUBTEXT "Software that ${NAME} includes, and its licences."
!define MUI_LICENSEPAGE_TEXT_TOP "${NAME} includes the following software."
!define MUI_LICENSEPAGE_TEXT_BOTTOM "These notices are also installed with ${NAME}."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${SOURCE_DIR}\THIRD-PARTY-NOTICES.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ; Not over a newer version (the MSI refuses the same way).
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "$0" "${VERSION}" $1
    ${If} $1 == 1
      MessageBox MB_OK|MB_ICONSTOP "A newer version of ${NAME} ($0) is already installed." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

; Tells the user where to get the WebView2 runtime when none is recorded; the installation goes
; on either way. A silent installation only writes it to the details.
Function TellMissingRuntime
  SetRegView 64
  ReadRegStr $0 HKLM "${WEBVIEW2_MACHINE_KEY}" "pv"
  ReadRegStr $1 HKCU "${WEBVIEW2_USER_KEY}" "pv"
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
  ${If} $1 == "0.0.0.0"
    StrCpy $1 ""
  ${EndIf}
  ${If} $0 == ""
  ${AndIf} $1 == ""
    StrCpy $2 "${NAME} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. ${NAME} is installed anyway; download the runtime from ${WEBVIEW2_DOWNLOAD} before you start it."
    DetailPrint "$2"
    MessageBox MB_OK|MB_ICONINFORMATION "$2" /SD IDOK
  ${EndIf}
FunctionEnd

; Gives the shortcut the identifier as its application user model id, so the taskbar groups the
; program's windows under it. Nothing in NSIS does it, so through the shell link's property
; store: $0 the shortcut.
Function SetShortcutAppId
  !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r1 ""
  ${If} $1 P<> 0
    ${IUnknown::QueryInterface} $1 '("${IID_IPersistFile}",.r2)'
    ${If} $2 P<> 0
      ${IPersistFile::Load} $2 '("$0",${STGM_READWRITE}).r5'
      ${If} $5 = 0
        ${IUnknown::QueryInterface} $1 '("${IID_IPropertyStore}",.r3)'
        ${If} $3 P<> 0
          System::Call '*(&w64 "${IDENTIFIER}")p.r6'
          System::Call '*${SYSSTRUCT_PROPERTYKEY}(${PKEY_AppUserModel_ID})p.r7'
          System::Call '*${SYSSTRUCT_PROPVARIANT}(${VT_LPWSTR},,&i8 r6)p.r8'
          ${IPropertyStore::SetValue} $3 '($7,$8).r5'
          ${IPropertyStore::Commit} $3 ""
          ${IUnknown::Release} $3 ""
          System::Free $8
          System::Free $7
          System::Free $6
          ${IPersistFile::Save} $2 '("$0",1).r5'
        ${EndIf}
      ${EndIf}
      ${IUnknown::Release} $2 ""
    ${EndIf}
    ${IUnknown::Release} $1 ""
  ${EndIf}
FunctionEnd

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !insertmacro ProgramFiles InstallFile
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\ovu-pro-desktop.exe" "" "$INSTDIR\ovu-pro-desktop.exe" 0
  StrCpy $0 "${SHORTCUT}"
  Call SetShortcutAppId

  ; The Apps and Features entry.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${MANUFACTURER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ovu-pro-desktop.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  Call TellMissingRuntime
SectionEnd

; Takes away what the setup program put down, and nothing else: the user's data folder
; (<LocalAppData>\<identifier>, the browsing profile) is the program's and stays.
Section "Uninstall"
  SetShellVarContext current
  !insertmacro ProgramFiles RemoveFile
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: whatever else the user put there stays.
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
