; QuilletSetup.nsh: calling qsetup.dll and qremove.dll from an NSIS script
; (makensis 3, ANSI or Unicode installer) through the System plug-in.
;
; Both DLLs are 32-bit and take ANSI texts of the system code page, so every
; text goes through System's type `t` in an ANSI installer and `m` in a Unicode
; one, which converts the installer's UTF-16 texts to the code page and back.
; A character the code page lacks arrives as "?" (WideCharToMultiByte's default
; character) or a look-alike, as it would when the user typed it into an ANSI
; setup engine; QuilletFitsCodePage tells a Unicode installer beforehand.
;
; The DLLs travel inside the installer and run from its plug-ins directory:
;
;   !insertmacro QuilletSetupExtract "path\on\the\build\machine"   ; installer
;   !insertmacro QuilletRemoveExtract "path\on\the\build\machine"  ; uninstaller
;
; Each export's macro takes the variables it answers into; a variable given
; for an input of the setup call form is read first and written back after the
; call, as the export left it. A call that cannot be made (the DLL or the
; export not found) answers "error" in the result variable, which is System's
; own answer. The registers $0-$9 and $R0-$R9 are kept as they were, except
; the ones named as results; the variables QuilletModule and QuilletProc are
; this file's own; the stack is left as it was, whether the call was made or
; not. Of the buffers handed to the DLLs only _lread32's is written beyond the
; text put in it, and it is never larger than the variable that receives it
; (QUILLET_LREAD_MAX); the texts of the setup call form are rewritten in place
; and never made longer. Every call loads its DLL by full path and unloads it
; again: a DLL left loaded cannot be deleted with the plug-ins directory, and
; Windows would be asked to delete it at the next restart. The exports keep
; nothing between calls that needs the DLL loaded; a file handle stays valid.
!ifndef QUILLET_SETUP_NSH
!define QUILLET_SETUP_NSH

!include LogicLib.nsh

!ifdef NSIS_UNICODE
  !define QUILLET_TEXT m
!else
  !define QUILLET_TEXT t
!endif

; Where the macros load the DLLs from. Define either before including this file
; to load them from elsewhere, by a full path: a bare name would go through
; Windows' search order and could load another copy.
!ifndef QUILLET_SETUP_DLL
  !define QUILLET_SETUP_DLL "$PLUGINSDIR\qsetup.dll"
!endif
!ifndef QUILLET_REMOVE_DLL
  !define QUILLET_REMOVE_DLL "$PLUGINSDIR\qremove.dll"
!endif

; Packs qsetup.dll from the folder SOURCE_DIR of the build machine into the
; installer and unpacks it into $PLUGINSDIR when this runs.
!macro QuilletSetupExtract SOURCE_DIR
  InitPluginsDir
  File "/oname=$PLUGINSDIR\qsetup.dll" "${SOURCE_DIR}\qsetup.dll"
!macroend

; The same for qremove.dll; use it in the uninstaller, which has a plug-ins
; directory of its own.
!macro QuilletRemoveExtract SOURCE_DIR
  InitPluginsDir
  File "/oname=$PLUGINSDIR\qremove.dll" "${SOURCE_DIR}\qremove.dll"
!macroend

; The module and the export of the call in progress.
Var QuilletModule
Var QuilletProc

; Loads DLL by its full path, calls EXPORT with System's SIGNATURE (its inputs
; taken from the stack, its result pushed) and unloads the DLL again. Neither
; the path nor any text passes through System's parser, where a quote or a
; bracket (C:\Users\O'Brien\..., ... (x86)\...) would end the call's text.
; When the DLL or the export cannot be found, the STACK_INPUTS values on the
; stack are dropped and "error" is pushed in place of the result.
!macro _QuilletCall DLL EXPORT SIGNATURE STACK_INPUTS
  Push `${DLL}`
  System::Call 'kernel32::LoadLibrary(t s) p .s'
  Pop $QuilletModule
  StrCpy $QuilletProc 0
  ${If} $QuilletModule P<> 0
    System::Call 'kernel32::GetProcAddress(p $QuilletModule, m "${EXPORT}") p .s'
    Pop $QuilletProc
  ${EndIf}
  ${If} $QuilletProc P<> 0
    System::Call '::$QuilletProc${SIGNATURE}'
  ${EndIf}
  ${If} $QuilletModule P<> 0
    System::Call 'kernel32::FreeLibrary(p $QuilletModule)'
  ${EndIf}
  ${If} $QuilletProc P= 0
    IntOp $QuilletProc ${STACK_INPUTS} + 0
    ${While} $QuilletProc > 0
      Pop $QuilletModule
      IntOp $QuilletProc $QuilletProc - 1
    ${EndWhile}
    Push "error"
  ${EndIf}
!macroend

; The setup call form: (installer window, pointer to INTEGER, TEXT buffer).
; INTEGER and TEXT are variables: read before the call, written back after it.
; The stack carries them, so that any variable, $0 and $R0 included, can be
; named; System pops the inputs first to last and pushes the result on top of
; the outputs. When nothing could be called the inputs stay where they are,
; under "error", and the same pops give them back unchanged.
!macro _QuilletSetupForm EXPORT RESULT INTEGER TEXT
  Push `${TEXT}`
  Push `${INTEGER}`
  !insertmacro _QuilletCall "${QUILLET_SETUP_DLL}" ${EXPORT} "(p $HWNDPARENT, *i ss, ${QUILLET_TEXT} ss) i .s" 0
  Pop ${RESULT}
  Pop ${INTEGER}
  Pop ${TEXT}
!macroend

; GetName: TEXT holds "directory\;anything"; writes DIR, PROC and MACRO of
; [QUILL] in quill.ini from the directory's short path, and cuts TEXT at the
; ";". RESULT is 1.
!macro QuilletGetName RESULT INTEGER TEXT
  !insertmacro _QuilletSetupForm GetName `${RESULT}` `${INTEGER}` `${TEXT}`
!macroend

; EnumExchangeExt: TEXT names a value of HKLM\Software\Microsoft\Exchange\
; Client\Extensions ("QuilletGuard"); moves it first. RESULT 1 when the key
; ends with it first and every value kept, 0 otherwise.
!macro QuilletEnumExchangeExt RESULT INTEGER TEXT
  !insertmacro _QuilletSetupForm EnumExchangeExt `${RESULT}` `${INTEGER}` `${TEXT}`
!macroend

; DelSpase: TEXT is what the user typed. RESULT 1: TEXT lost its leading white
; space and was cut to 18 bytes. RESULT 0: a byte above 0x80, the box "Please
; type the name using English alphabet only." was shown and answered, INTEGER
; is 0 and TEXT unchanged.
!macro QuilletDelSpase RESULT INTEGER TEXT
  !insertmacro _QuilletSetupForm DelSpase `${RESULT}` `${INTEGER}` `${TEXT}`
!macroend

; CheckPlatform: RESULT 0 the NT family, 1 the 95 family, 2 Win32s.
!macro QuilletCheckPlatform RESULT INTEGER TEXT
  !insertmacro _QuilletSetupForm CheckPlatform `${RESULT}` `${INTEGER}` `${TEXT}`
!macroend

; CheckVersion: RESULT 4 when Windows is version 4 or later, else 0.
!macro QuilletCheckVersion RESULT INTEGER TEXT
  !insertmacro _QuilletSetupForm CheckVersion `${RESULT}` `${INTEGER}` `${TEXT}`
!macroend

; IsStringEnglish(TEXT): RESULT 1 when no byte of TEXT is above 0x80, else 0.
; Exported only under its decorated symbol, so it is found with GetProcAddress
; and called by address.
!macro QuilletIsStringEnglish RESULT TEXT
  Push `${TEXT}`
  !insertmacro _QuilletCall "${QUILLET_SETUP_DLL}" "?IsStringEnglish@@YGHPAE@Z" "(${QUILLET_TEXT} s) i .s" 1
  Pop ${RESULT}
!macroend

; OpenFile32(NAME, -, MODE): HANDLE gets the file handle (-1: failed). MODE is
; one OpenFile flag value, e.g. 0x1000 to create, 0 to read, 0x200 to delete.
!macro QuilletOpenFile32 HANDLE NAME MODE
  Push `${MODE}`
  Push `${NAME}`
  !insertmacro _QuilletCall "${QUILLET_SETUP_DLL}" OpenFile32 "(${QUILLET_TEXT} s, p 0, i s) i .s" 2
  Pop ${HANDLE}
!macroend

; _lwrite32(HANDLE, TEXT): writes the bytes of TEXT as the code page spells
; them, without a terminator. RESULT is the count written, or -1.
!macro Quillet_lwrite32 RESULT HANDLE TEXT
  ; The count is the ANSI text's, which differs from StrLen's in a Unicode
  ; installer wherever a character takes two bytes.
  Push `${TEXT}`
  System::Call 'kernel32::lstrlenA(${QUILLET_TEXT} s) i .s'
  Push `${TEXT}`
  Push `${HANDLE}`
  !insertmacro _QuilletCall "${QUILLET_SETUP_DLL}" _lwrite32 "(i s, ${QUILLET_TEXT} s, i s) i .s" 3
  Pop ${RESULT}
!macroend

; The most Quillet_lread32 reads at once: what a text variable holds, its
; terminator left out (1,023 characters in the usual NSIS build, 8,191 in the
; large-strings build). System copies the bytes read into the TEXT variable,
; whose buffer has room for no more: a larger read would be written past it.
!define /math QUILLET_LREAD_MAX ${NSIS_MAX_STRLEN} - 1

; _lread32(HANDLE, COUNT): reads up to COUNT bytes, at most QUILLET_LREAD_MAX;
; RESULT the count read (0 at the end of the file) or -1, TEXT the bytes read
; as a text (up to a NUL; empty when nothing was read). The file position
; moves by RESULT only, so a loop of reads takes a file of any length. A COUNT
; below 0 reads nothing.
!macro Quillet_lread32 RESULT HANDLE COUNT TEXT
  ; $0 the count, $1 the handle, $2 the buffer; the stack keeps their values.
  Push `${COUNT}`
  Push `${HANDLE}`
  Exch $1
  Exch
  Exch $0
  Push $2
  IntOp $0 $0 + 0
  ${If} $0 > ${QUILLET_LREAD_MAX}
    StrCpy $0 ${QUILLET_LREAD_MAX}
  ${ElseIf} $0 < 0
    StrCpy $0 0
  ${EndIf}
  ; One byte more than is read, zeroed by System::Alloc: the text always ends.
  IntOp $2 $0 + 1
  System::Alloc $2
  Pop $2
  !insertmacro _QuilletCall "${QUILLET_SETUP_DLL}" _lread32 "(i r1, p r2, i r0) i .s" 0
  Pop $1
  ${If} $1 > 0
    System::Call '*$2(&${QUILLET_TEXT}$1 .r0)'
  ${Else}
    StrCpy $0 ""
  ${EndIf}
  System::Free $2
  Pop $2
  Exch $0
  Exch
  Exch $1
  Pop ${RESULT}
  Pop ${TEXT}
!macroend

; _llseek32(HANDLE, DISTANCE, ORIGIN): ORIGIN 0 start, 1 current, 2 end.
; RESULT is the new position, or -1.
!macro Quillet_llseek32 RESULT HANDLE DISTANCE ORIGIN
  Push `${ORIGIN}`
  Push `${DISTANCE}`
  Push `${HANDLE}`
  !insertmacro _QuilletCall "${QUILLET_SETUP_DLL}" _llseek32 "(i s, i s, i s) i .s" 3
  Pop ${RESULT}
!macroend

; _lclose32(HANDLE): RESULT 0, or -1.
!macro Quillet_lclose32 RESULT HANDLE
  Push `${HANDLE}`
  !insertmacro _QuilletCall "${QUILLET_SETUP_DLL}" _lclose32 "(i s) i .s" 1
  Pop ${RESULT}
!macroend

; QuilletFitsCodePage(TEXT): RESULT 1 when the DLLs get TEXT as it is, 0 when
; a character of it has no byte of its own in the system code page. System
; would pass "?" or a look-alike in its place ("A" for an A with a macron),
; and DelSpase and IsStringEnglish would judge that instead of what was typed.
; Always 1 in an ANSI installer, whose texts are the code page's already. Not
; an export: a Unicode installer tests a typed text with it before those two.
!macro QuilletFitsCodePage RESULT TEXT
  !ifdef NSIS_UNICODE
    ; WC_NO_BEST_FIT_CHARS (0x400), and whether the default character was used.
    ; A UTF-8 code page takes neither and answers 0: every character fits.
    Push `${TEXT}`
    System::Call 'kernel32::WideCharToMultiByte(i 0, i 1024, w s, i -1, p 0, i 0, p 0, *i .s) i .s'
    Pop $QuilletProc
    Pop $QuilletModule
    ${If} $QuilletProc = 0
    ${OrIf} $QuilletModule = 0
      StrCpy ${RESULT} 1
    ${Else}
      StrCpy ${RESULT} 0
    ${EndIf}
  !else
    StrCpy ${RESULT} 1
  !endif
!macroend

; UninstInitialize: the removal engine's first hook; does nothing. RESULT 0.
!macro QuilletUninstInitialize RESULT
  !insertmacro _QuilletCall "${QUILLET_REMOVE_DLL}" UninstInitialize "(i 0, i 0, i 0) i .s" 0
  Pop ${RESULT}
!macroend

; UninstUnInitialize: the end-of-removal hook; deletes .qx, QUILLET.ATT, HKCU
; Software\Tarvolin\quill95, the value QuilletGuard and extend.dat. RESULT 0.
!macro QuilletUninstUnInitialize RESULT
  !insertmacro _QuilletCall "${QUILLET_REMOVE_DLL}" UninstUnInitialize "(i 0, i 0, i 0) i .s" 0
  Pop ${RESULT}
!macroend

!endif ; QUILLET_SETUP_NSH
