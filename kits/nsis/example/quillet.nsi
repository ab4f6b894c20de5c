; quillet.nsi: an installer and uninstaller for a stand-in Quillet that call
; qsetup.dll and qremove.dll where Quillet's own setup script does.
;
;   makensis -DQUILLET_BIN=FOLDER [-DQUILLET_UNICODE=false] [-DOUTFILE=quillet-setup.exe] quillet.nsi
;
; FOLDER holds qsetup.dll, qremove.dll and the product's qrunner.exe (the
; build's stand-in, or the real one). QuilletSetup.nsh is found beside this
; script or in its parent folder (the kit's folder in the source tree).
;
; Silent installation: quillet-setup.exe /S /NAME=name [/D=folder]
; Exit codes: 0 installed; 1 cancelled; 2 stopped by the installer itself;
;   3 this Windows is not supported (Win32s, or a version before 4);
;   4 no /NAME= in a silent installation, or a name that was refused
;     (DelSpase shows why), that the code page cannot spell or that is
;     empty once trimmed;
;   5 an installation folder refused before anything was installed: one that
;     breaks the installation folder rule (QuilletFolderProblem: no full
;     local path, a . or .. name, a ";", a character the code page lacks or
;     no file name holds, a drive's root, too long for uninstall.exe) or
;     outside the English alphabet;
;   6 qsetup.dll could not be called;
;   7 the installation log could not be created, or did not read back as
;     written;
;   8 the folder or qrunner.exe is not there after the copy (GetName not
;     called);
;   9 quill.ini could not be written (GetName's box was shown).

!ifndef QUILLET_UNICODE
  !define QUILLET_UNICODE true
!endif
Unicode ${QUILLET_UNICODE}
!ifndef QUILLET_BIN
  !define QUILLET_BIN "."
!endif
!ifndef QUILLET_QRUNNER
  !define QUILLET_QRUNNER "${QUILLET_BIN}\qrunner.exe"
!endif
!ifndef OUTFILE
  !define OUTFILE "quillet-setup.exe"
!endif

!define PRODUCT "Quillet Example"
; The product's version is the one qsetup.dll carries in its version resource.
!getdllversion "${QUILLET_BIN}\qsetup.dll" QSETUP_VERSION_
!define PRODUCT_VERSION "${QSETUP_VERSION_1}.${QSETUP_VERSION_2}.${QSETUP_VERSION_3}.${QSETUP_VERSION_4}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuilletExample"
!define EXCHANGE_KEY "Software\Microsoft\Exchange\Client\Extensions"
!define SETTINGS_KEY "Software\Tarvolin\quill95\2.0"

!define EXIT_WINDOWS 3
!define EXIT_NAME 4
!define EXIT_FOLDER 5
!define EXIT_LIBRARY 6
!define EXIT_LOG 7
!define EXIT_NOT_INSTALLED 8
!define EXIT_NOT_WRITTEN 9

!addincludedir ".."
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh
!include QuilletSetup.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\${PRODUCT}"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

Var UserName      ; the name as DelSpase left it: trimmed, at most 18 bytes
Var NameField
Var Platform      ; CheckPlatform's answer
Var Version       ; CheckVersion's answer

Page custom NamePageShow NamePageLeave
Page directory "" "" FolderPageLeave
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Ends the installation with CODE as the exit code; in a silent installation
; nobody sees TEXT, so the code is what tells the caller why.
!macro QuitWith CODE TEXT
  MessageBox MB_OK|MB_ICONSTOP "${TEXT}" /SD IDOK
  SetErrorLevel ${CODE}
  Abort
!macroend

Function .onInit
  !insertmacro QuilletSetupExtract "${QUILLET_BIN}"

  ; Which Windows, before anything is installed. Neither export reads its
  ; arguments; the variables are there because the call form has them.
  StrCpy $0 0
  StrCpy $1 ""
  !insertmacro QuilletCheckPlatform $Platform $0 $1
  !insertmacro QuilletCheckVersion $Version $0 $1
  ${If} $Platform == "error"
  ${OrIf} $Version == "error"
    !insertmacro QuitWith ${EXIT_LIBRARY} "The setup support library qsetup.dll could not be loaded."
  ${EndIf}
  ${If} $Platform == 2
  ${OrIf} $Version != 4
    !insertmacro QuitWith ${EXIT_WINDOWS} "${PRODUCT} needs Windows 95, Windows NT 4.0 or a later Windows."
  ${EndIf}

  ${If} ${Silent}
    Call NameFromCommandLine
    ${If} ${Errors}
      SetErrorLevel ${EXIT_NAME}
      Abort
    ${EndIf}
    Call TrimName
    Pop $0
    ${If} $0 != 1
      SetErrorLevel ${EXIT_NAME}
      Abort
    ${EndIf}
    Call CheckFolder
    Pop $0
    ${If} $0 != 1
      SetErrorLevel ${EXIT_FOLDER}
      Abort
    ${EndIf}
  ${EndIf}
FunctionEnd

; Pushes the value of /NAME= on the command line, untrimmed (DelSpase trims),
; or sets the error flag when there is none. The value runs to the next space,
; or to the closing quote in /NAME="value" and "/NAME=value".
Function NameFromCommandLine
  ClearErrors
  ${GetParameters} $0
  StrCpy $1 0
  ${Do}
    StrCpy $2 $0 6 $1
    ${If} $2 == ""
      SetErrors
      Push ""
      Return
    ${EndIf}
    StrCpy $3 " "
    ${If} $1 > 0
      IntOp $3 $1 - 1
      StrCpy $3 $0 1 $3
    ${EndIf}
    ${If} $2 == "/NAME="
      ${If} $3 == " "
      ${OrIf} $3 == '"'
        ${ExitDo}
      ${EndIf}
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
  IntOp $1 $1 + 6
  StrCpy $4 " "
  StrCpy $2 $0 1 $1
  ${If} $3 == '"'
    StrCpy $4 '"'
  ${ElseIf} $2 == '"'
    StrCpy $4 '"'
    IntOp $1 $1 + 1
  ${EndIf}
  StrCpy $5 ""
  ${Do}
    StrCpy $2 $0 1 $1
    ${If} $2 == ""
    ${OrIf} $2 == $4
      ${ExitDo}
    ${EndIf}
    StrCpy $5 "$5$2"
    IntOp $1 $1 + 1
  ${Loop}
  Push $5
FunctionEnd

; Takes the typed name from the stack through DelSpase into $UserName; pushes
; 1 when it was taken, 0 when DelSpase refused it (its box has told the user),
; the code page cannot spell it or nothing is left once trimmed.
Function TrimName
  Exch $1
  Push $0
  Push $2
  StrCpy $0 1
  ; A Unicode installer would hand DelSpase "?" for a letter the code page
  ; lacks, and DelSpase would take "?????" for the user's name.
  !insertmacro QuilletFitsCodePage $2 $1
  ${If} $2 == 1
    !insertmacro QuilletDelSpase $2 $0 $1
  ${Else}
    MessageBox MB_OK|MB_ICONEXCLAMATION "Please type the name using the English alphabet only: this Windows cannot pass $1 to the setup." /SD IDOK
  ${EndIf}
  ${If} $2 == "error"
    !insertmacro QuitWith ${EXIT_LIBRARY} "The setup support library qsetup.dll could not be called."
  ${ElseIf} $2 != 1
    StrCpy $2 0
  ${ElseIf} $1 == ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "Please type your name." /SD IDOK
    StrCpy $2 0
  ${Else}
    StrCpy $UserName $1
  ${EndIf}
  Exch $2   ; the answer on the stack under the saved $0 and $1
  Exch
  Pop $0
  Exch
  Pop $1
FunctionEnd

; Pushes 1 when the installation folder can be the product's: one that keeps
; the installation folder rule (QuilletFolderProblem), and in the English alphabet, since quill.ini
; and the Exchange client read the product's paths as 8-bit texts. Else tells
; the user why (in a silent installation nobody sees it: the exit code 5
; does) and pushes 0.
Function CheckFolder
  Push $0
  !insertmacro QuilletInstallFolderProblem $0
  ${If} $0 == ""
    !insertmacro QuilletIsStringEnglish $0 $INSTDIR
    ${If} $0 != 1
      StrCpy $0 "Please choose a folder whose name uses the English alphabet only."
    ${Else}
      StrCpy $0 ""
    ${EndIf}
  ${EndIf}
  ${If} $0 != ""
    DetailPrint "Folder refused: $0"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$0" /SD IDOK
    StrCpy $0 0
  ${Else}
    StrCpy $0 1
  ${EndIf}
  Exch $0
FunctionEnd

Function NamePageShow
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 24u "Type your name as ${PRODUCT} should show it, in the English alphabet."
  Pop $0
  ${NSD_CreateText} 0 30u 100% 12u $UserName
  Pop $NameField
  nsDialogs::Show
FunctionEnd

; A refused name keeps the page, so the user is asked again.
Function NamePageLeave
  ${NSD_GetText} $NameField $0
  Push $0
  Call TrimName
  Pop $0
  ${If} $0 != 1
    Abort
  ${EndIf}
FunctionEnd

Function FolderPageLeave
  Call CheckFolder
  Pop $0
  ${If} $0 != 1
    Abort
  ${EndIf}
FunctionEnd

Section "${PRODUCT}"
  ; $INSTDIR as NSIS will use it, judged again before the first file: the
  ; folder page or .onInit judged it, and nothing may have changed it since.
  Call CheckFolder
  Pop $0
  ${If} $0 != 1
    SetErrorLevel ${EXIT_FOLDER}
    Quit
  ${EndIf}
  SetOutPath $INSTDIR
  File "/oname=qrunner.exe" "${QUILLET_QRUNNER}"

  ; quill.ini gets the short paths of the folder, so GetName runs only once
  ; the folder and qrunner.exe are there: NSIS goes on after a copy it could
  ; not make, and GetName would record empty paths over a good quill.ini.
  ; Nothing is written before this check, so a refusal leaves nothing behind.
  !insertmacro QuilletProductMissing $0 $INSTDIR
  ${If} $0 != ""
    !insertmacro QuitWith ${EXIT_NOT_INSTALLED} "$0"
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; From here the installation is there to be removed: it joins the count of
  ; the installations that share the footprint (before GetName, which would
  ; hide an earlier kit's installation named in quill.ini).
  !insertmacro QuilletJoinFootprint $INSTDIR
  ; What the product itself makes on its first run (the document type, the
  ; user's settings and the extension's data file) and the extension's value,
  ; before the DLLs change what other programs share: NSIS undoes nothing, so
  ; GetName and EnumExchangeExt come after every step that needs neither.
  WriteRegStr HKCR ".qx" "" "QUILLET.ATT"
  WriteRegStr HKCR "QUILLET.ATT" "" "Quillet attachment"
  WriteRegStr HKCR "QUILLET.ATT\DefaultIcon" "" "$INSTDIR\qrunner.exe,1"
  WriteRegStr HKCR "QUILLET.ATT\shell\open\command" "" '"$INSTDIR\qrunner.exe" "%1"'
  WriteRegStr HKCU "${SETTINGS_KEY}\General" "User" $UserName
  WriteRegStr HKCU "${SETTINGS_KEY}\Guard" "Enabled" "1"
  FileOpen $4 "$WINDIR\extend.dat" w
  FileWrite $4 "QuilletGuard extension data$\r$\n"
  FileClose $4
  WriteRegStr HKLM "${EXCHANGE_KEY}" "QuilletGuard" "4.0;$INSTDIR\qguard.dll;1;00000100000000"

  ; GetName cuts the text at the ";". It answers 1 even when a write failed
  ; (its box says so), so quill.ini is read back.
  StrCpy $0 0
  StrCpy $1 "$INSTDIR\;$UserName"
  !insertmacro QuilletGetName $2 $0 $1
  DetailPrint "quill.ini: DIR, PROC and MACRO from $1 (GetName answered $2)"
  !insertmacro QuilletNameWritten $3 $INSTDIR
  ${If} $3 != ""
    !insertmacro QuitWith ${EXIT_NOT_WRITTEN} "$3"
  ${EndIf}

  ; The product's Exchange client extension, put first among the client's
  ; extensions. EnumExchangeExt keeps every other value as it was.
  StrCpy $R1 "QuilletGuard"
  !insertmacro QuilletEnumExchangeExt $3 $0 $R1
  ${If} $3 != 1
    DetailPrint "The Exchange client's extensions could not be put in order (EnumExchangeExt answered $3)"
  ${EndIf}

  ; The log, written and read back through the file exports as the product's
  ; setup script does.
  StrCpy $5 "${PRODUCT} ${PRODUCT_VERSION} installed for $UserName$\r$\n"
  StrCpy $5 "$5Windows: platform $Platform, version $Version$\r$\n"
  StrCpy $5 "$5quill.ini: $1$\r$\n"
  StrCpy $5 "$5Exchange extensions in order: $3$\r$\n"
  !insertmacro QuilletOpenFile32 $6 "$INSTDIR\install.log" 0x1000 ; OF_CREATE
  ${If} $6 == -1
    !insertmacro QuitWith ${EXIT_LOG} "The installation log $INSTDIR\install.log could not be created."
  ${EndIf}
  !insertmacro Quillet_lwrite32 $7 $6 $5
  !insertmacro Quillet_llseek32 $7 $6 0 0 ; FILE_BEGIN
  !insertmacro Quillet_lread32 $7 $6 ${QUILLET_LREAD_MAX} $8 ; as much as a variable holds
  !insertmacro Quillet_lclose32 $7 $6
  ${If} $8 S!= $5
    !insertmacro QuitWith ${EXIT_LOG} "The installation log $INSTDIR\install.log did not read back as written."
  ${EndIf}
  DetailPrint "install.log written and read back"
SectionEnd

Section "Uninstall"
  !insertmacro QuilletRemoveExtract "${QUILLET_BIN}"
  !insertmacro QuilletUninstInitialize $0
  ; Taken off the count while the folder is there; $R1 is 0 when this was the
  ; last installation that uses the footprint.
  !insertmacro QuilletLeaveFootprint $R1 $INSTDIR
  Delete "$INSTDIR\qrunner.exe"
  Delete "$INSTDIR\install.log"
  ; Run in place (uninstall.exe _?=folder) the running uninstaller cannot
  ; delete itself, and the folder stays with it.
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The end-of-removal hook, by the last installation to go: the document
  ; type, the user's settings, the Exchange extension and extend.dat.
  ; quill.ini stays.
  ${If} $R1 = 0
    !insertmacro QuilletUninstUnInitialize $0
  ${EndIf}
SectionEnd
