; The installer rbmconv-VERSION-setup.exe, made by make_win32_installer.py with NSIS:
;   makensis -INPUTCHARSET UTF8 -DVERSION=0.1.0 -DFILES=staged-folder -DOUTFILE=setup.exe installer.nsi
;
; It installs for the current user alone, into %LOCALAPPDATA%\Programs\rbmconv, and needs no
; administrator: rbmconv.exe writes its BMP files into its own folder, which must be writable for
; the user who runs it, as Program Files is not. There go both programs, the WIC decoder for 32-bit
; programs and, on 64-bit Windows, the one for 64-bit programs, each registered for the user
; (regsvr32 /n /i:user) with the .rbm file type; a Start-menu entry for rbmconv.exe; and an entry
; in the list of installed programs. The uninstaller removes all of it, and leaves the folder
; where BMP files the user made remain in it. /S installs and uninstalls silently; /D=FOLDER, last
; on the command line, installs elsewhere. Texts are Japanese on a Japanese Windows, else English.
Unicode true
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include LogicLib.nsh
!include MUI2.nsh
!include x64.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\rbmconv"

Name "rbmconv ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\rbmconv"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "rbmconv ${VERSION}"
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "rbmconv"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "rbmconv ${VERSION} setup"
VIAddVersionKey /LANG=0 "CompanyName" "the rbmconv authors"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (c) 2026 the rbmconv authors"

!define MUI_ICON "${FILES}\rbmconv.ico"
!define MUI_UNICON "${FILES}\rbmconv.ico"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\はじめにお読みください.txt"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The first language is the one for systems whose language is neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Japanese"

LangString MENU_NAME ${LANG_ENGLISH} "rbmconv (RBM to BMP)"
LangString MENU_NAME ${LANG_JAPANESE} "rbmconv（RBM → BMP 変換）"
LangString REGISTER_FAILED ${LANG_ENGLISH} "The RBM picture decoder could not be registered (regsvr32 ended with $0). rbmconv.exe and rbm2bmp.exe work without it."
LangString REGISTER_FAILED ${LANG_JAPANESE} "RBM 画像のデコーダーを登録できませんでした（regsvr32 の終了コード $0）。rbmconv.exe と rbm2bmp.exe はそれなしでも使えます。"

; regsvr32 of the DLL's own bitness: 64-bit Windows keeps the 32-bit one in SysWOW64, and this
; 32-bit installer sees System32 as SysWOW64 unless told otherwise.
!macro Regsvr32 ARGUMENTS DLL
  ${If} "${DLL}" == "rbm_wic64.dll"
    ${DisableX64FSRedirection}
    ExecWait '"$SYSDIR\regsvr32.exe" /s ${ARGUMENTS} "$INSTDIR\${DLL}"' $0
    ${EnableX64FSRedirection}
  ${Else}
    ExecWait '"$SYSDIR\regsvr32.exe" /s ${ARGUMENTS} "$INSTDIR\${DLL}"' $0
  ${EndIf}
!macroend

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${FILES}\rbmconv.exe"
  File "${FILES}\rbm2bmp.exe"
  File "${FILES}\rbm_wic32.dll"
  File "${FILES}\はじめにお読みください.txt"
  File "${FILES}\LICENSE.txt"
  File "${FILES}\THIRD-PARTY-NOTICES.txt"
  ${If} ${RunningX64}
    File "${FILES}\rbm_wic64.dll"
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"

  !insertmacro Regsvr32 "/n /i:user" rbm_wic32.dll
  ${If} $0 != 0
    MessageBox MB_ICONEXCLAMATION|MB_OK "$(REGISTER_FAILED)" /SD IDOK
  ${EndIf}
  ${If} ${RunningX64}
    !insertmacro Regsvr32 "/n /i:user" rbm_wic64.dll
    ${If} $0 != 0
      MessageBox MB_ICONEXCLAMATION|MB_OK "$(REGISTER_FAILED)" /SD IDOK
    ${EndIf}
  ${EndIf}

  CreateShortcut "$SMPROGRAMS\$(MENU_NAME).lnk" "$INSTDIR\rbmconv.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "rbmconv ${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "the rbmconv authors"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\rbmconv.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; The Start-menu entry's name in the language it was made in, for the uninstaller.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "MenuEntry" "$SMPROGRAMS\$(MENU_NAME).lnk"
SectionEnd

Section Uninstall
  SetShellVarContext current
  ${If} ${FileExists} "$INSTDIR\rbm_wic64.dll"
    !insertmacro Regsvr32 "/u /n /i:user" rbm_wic64.dll
  ${EndIf}
  !insertmacro Regsvr32 "/u /n /i:user" rbm_wic32.dll
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "MenuEntry"
  ${If} $1 != ""
    Delete "$1"
  ${EndIf}
  Delete "$INSTDIR\rbmconv.exe"
  Delete "$INSTDIR\rbm2bmp.exe"
  ; A DLL that Explorer still holds goes at the next start of Windows.
  Delete /REBOOTOK "$INSTDIR\rbm_wic32.dll"
  Delete /REBOOTOK "$INSTDIR\rbm_wic64.dll"
  Delete "$INSTDIR\はじめにお読みください.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Not /r: BMP files the user converted stay, and with them the folder.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
