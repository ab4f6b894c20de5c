; QuilletSetup.nsh: calling qsetup.dll and qremove.dll from an NSIS script
; (makensis 3, ANSI or Unicode installer) through the System plug-in.
;
; Both DLLs are 32-bit and take ANSI texts of the system code page. An ANSI
; installer's texts are that already and go through System's type `t`. A
; Unicode installer's texts are converted here, into a buffer sized in bytes
; of the code page (WideCharToMultiByte asked first how many it needs), and
; back: System's own `m` would convert into a buffer of NSIS_MAX_STRLEN bytes
; and cut any text longer than that in the code page without a word (under
; code page 932 a Japanese text of 512 characters). A character the code page
; lacks arrives as "?" (WideCharToMultiByte's default character) or a
; look-alike, as it would when the user typed it into an ANSI setup engine;
; QuilletFitsCodePage tells a Unicode installer beforehand.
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

; Where the macros load the DLLs from. Define any of them before including this file
; to load them from elsewhere, by a full path: a bare name would go through
; Windows' search order and could load another copy.
!ifndef QUILLET_SETUP_DLL
  !define QUILLET_SETUP_DLL "$PLUGINSDIR\qsetup.dll"
!endif
!ifndef QUILLET_REMOVE_DLL
  !define QUILLET_REMOVE_DLL "$PLUGINSDIR\qremove.dll"
!endif
!ifndef QUILLET_FOLDER_DLL
  !define QUILLET_FOLDER_DLL "$PLUGINSDIR\qfolder.dll"
!endif

; Packs qsetup.dll and qfolder.dll (the installation folder rule) from the
; folder SOURCE_DIR of the build machine into the installer and unpacks them
; into $PLUGINSDIR when this runs.
!macro QuilletSetupExtract SOURCE_DIR
  InitPluginsDir
  File "/oname=$PLUGINSDIR\qsetup.dll" "${SOURCE_DIR}\qsetup.dll"
  File "/oname=$PLUGINSDIR\qfolder.dll" "${SOURCE_DIR}\qfolder.dll"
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

; Replaces the text on top of the stack with a pointer to a copy of it in the
; system code page, with its terminator, in zeroed memory of its own sized in
; bytes of the code page: in a Unicode installer WideCharToMultiByte says how
; many bytes the text takes (two for each Japanese character under code page
; 932), so no text is cut on the way. _QuilletTextBack or _QuilletFreeTop
; frees the memory.
!macro _QuilletToAnsi
  Exch $0
  Push $1
  Push $2
  !ifdef NSIS_UNICODE
    System::Call 'kernel32::WideCharToMultiByte(i 0, i 0, w r0, i -1, p 0, i 0, p 0, p 0) i .r1'
  !else
    System::Call 'kernel32::lstrlenA(t r0) i .r1'
    IntOp $1 $1 + 1
  !endif
  System::Alloc $1
  Pop $2
  !ifdef NSIS_UNICODE
    System::Call 'kernel32::WideCharToMultiByte(i 0, i 0, w r0, i -1, p r2, i r1, p 0, p 0)'
  !else
    System::Call 'kernel32::lstrcpynA(p r2, t r0, i r1)'
  !endif
  StrCpy $0 $2
  Pop $2
  Pop $1
  Exch $0
!macroend

; Replaces the pointer on top of the stack, from _QuilletToAnsi, with the text
; the export left there, in the installer's own characters, and frees the
; memory. The exports never make a text longer, so it fits a variable as the
; text given did.
!macro _QuilletTextBack
  Exch $0
  Push $1
  StrCpy $1 $0
  !ifdef NSIS_UNICODE
    System::Call 'kernel32::MultiByteToWideChar(i 0, i 0, p r1, i -1, w .r0, i ${NSIS_MAX_STRLEN})'
  !else
    System::Call 'kernel32::lstrcpynA(t .r0, p r1, i ${NSIS_MAX_STRLEN})'
  !endif
  System::Free $1
  Pop $1
  Exch $0
!macroend

; Drops the pointer on top of the stack and frees its memory.
!macro _QuilletFreeTop
  Exch $0
  System::Free $0
  Pop $0
!macroend

; The setup call form: (installer window, pointer to INTEGER, TEXT buffer).
; INTEGER and TEXT are variables: read before the call, written back after it.
; The stack carries them, so that any variable, $0 and $R0 included, can be
; named; System pops the inputs first to last and pushes the result on top of
; the outputs. When nothing could be called the inputs stay where they are,
; under "error", and the same pops give them back unchanged. TEXT reaches the
; DLL through a buffer of its own (_QuilletToAnsi).
!macro _QuilletSetupForm EXPORT RESULT INTEGER TEXT
  Push `${TEXT}`
  !insertmacro _QuilletToAnsi
  Push `${INTEGER}`
  !insertmacro _QuilletCall "${QUILLET_SETUP_DLL}" ${EXPORT} "(p $HWNDPARENT, *i ss, p ss) i .s" 0
  Pop ${RESULT}
  Pop ${INTEGER}
  ; Not called, TEXT keeps the caller's text as it was, not its trip through
  ; the code page.
  ${If} ${RESULT} == "error"
    !insertmacro _QuilletFreeTop
  ${Else}
    !insertmacro _QuilletTextBack
    Pop ${TEXT}
  ${EndIf}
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
  !insertmacro _QuilletToAnsi
  !insertmacro _QuilletCall "${QUILLET_SETUP_DLL}" "?IsStringEnglish@@YGHPAE@Z" "(p ss) i .s" 0
  Pop ${RESULT}
  !insertmacro _QuilletFreeTop
!macroend

; OpenFile32(NAME, -, MODE): HANDLE gets the file handle (-1: failed). MODE is
; one OpenFile flag value, e.g. 0x1000 to create, 0 to read, 0x200 to delete.
!macro QuilletOpenFile32 HANDLE NAME MODE
  Push `${MODE}`
  Push `${NAME}`
  !insertmacro _QuilletToAnsi
  Exch $0   ; $0 the name's buffer; the stack keeps $0's value
  Exch
  !insertmacro _QuilletCall "${QUILLET_SETUP_DLL}" OpenFile32 "(p r0, p 0, i s) i .s" 1
  System::Free $0
  Exch
  Pop $0
  Pop ${HANDLE}
!macroend

; _lwrite32(HANDLE, TEXT): writes the bytes of TEXT as the code page spells
; them, without a terminator. RESULT is the count written, or -1.
!macro Quillet_lwrite32 RESULT HANDLE TEXT
  ; $0 the text's buffer, $1 the handle, $2 the count: the bytes of the text
  ; in the code page, which differs from StrLen's in a Unicode installer
  ; wherever a character takes two bytes. The stack keeps their values.
  Push `${TEXT}`
  Push `${HANDLE}`
  Exch $1
  Exch
  !insertmacro _QuilletToAnsi
  Exch $0
  Push $2
  System::Call 'kernel32::lstrlenA(p r0) i .r2'
  !insertmacro _QuilletCall "${QUILLET_SETUP_DLL}" _lwrite32 "(i r1, p r0, i r2) i .s" 0
  System::Free $0
  Exch
  Pop $2
  Exch
  Pop $0
  Exch
  Pop $1
  Pop ${RESULT}
!macroend

; The most Quillet_lread32 reads at once: what a text variable holds, its
; terminator left out (1,023 characters in the usual NSIS build, 8,191 in the
; large-strings build). A larger COUNT is refused, not cut: in _lread's own
; terms a read of fewer bytes than asked for would say the file had ended.
!define /math QUILLET_LREAD_MAX ${NSIS_MAX_STRLEN} - 1

; _lread32(HANDLE, COUNT): reads up to COUNT bytes, COUNT from 0 to
; QUILLET_LREAD_MAX. RESULT the count read (0 only at the end of the file) or
; -1 ("error" when the DLL could not be called), TEXT the bytes read as a text
; (up to a NUL; empty unless RESULT > 0).
; The file position moves by RESULT only, so a loop of reads takes a file of
; any length. -1: the read failed, COUNT was outside 0 to QUILLET_LREAD_MAX,
; or (Unicode installer) the bytes are no text of the code page that a
; variable holds exactly; the position is then where it was. In a Unicode
; installer a double-byte character that COUNT would cut in two is left for
; the next read, so RESULT may be one less than COUNT before the end; with
; COUNT 1 on its lead byte the whole character is read (RESULT 2), since a
; variable cannot hold half of it and RESULT 0 would say the file had ended.
!macro Quillet_lread32 RESULT HANDLE COUNT TEXT
  ; $0 the count, $1 the handle, $2 the text, $3 the count read, $4 the
  ; buffer, $5 scratch; the stack keeps their values.
  Push `${COUNT}`
  Push `${HANDLE}`
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  Push $4
  Push $5
  IntOp $0 $0 + 0
  StrCpy $2 ""
  ${If} $0 < 0
  ${OrIf} $0 > ${QUILLET_LREAD_MAX}
    StrCpy $3 -1
  ${Else}
    ; COUNT bytes and one more, zeroed by System::Alloc. The ANSI build does
    ; not need the byte (System ends the text it copies itself); the Unicode
    ; build does: its conversion takes the bytes with their terminator, and
    ; one more again, for the second byte of a character that COUNT 1 began.
    !ifdef NSIS_UNICODE
      IntOp $4 $0 + 2
    !else
      IntOp $4 $0 + 1
    !endif
    System::Alloc $4
    Pop $4
    !insertmacro _QuilletCall "${QUILLET_SETUP_DLL}" _lread32 "(i r1, p r4, i r0) i .s" 0
    Pop $3
    ${If} $3 == "error"
      ; Not called: RESULT says so, as every macro's does.
    ${ElseIf} $3 > $0
      StrCpy $3 -1
    ${ElseIf} $3 > 0
      !ifdef NSIS_UNICODE
        !insertmacro _QuilletReadText
      !else
        System::Call '*$4(&t$3 .r2)'
      !endif
    ${EndIf}
    System::Free $4
  ${EndIf}
  StrCpy $0 $2
  StrCpy $1 $3
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Exch $0
  Exch
  Exch $1
  Pop ${RESULT}
  Pop ${TEXT}
!macroend

; Quillet_lread32's text in a Unicode installer: $4 holds $3 bytes read from
; the file $1 and a NUL. Sets $2 to them as a text, or $3 to -1 with the file
; position moved back where it was when they cannot be held exactly: bytes
; that make no character of the code page, or characters that do not convert
; back to the same bytes (System's own conversion would pass both as "?" or
; another character). A double-byte character whose second byte was not read
; is left for the next read; when it is the only byte read, its second byte
; is read after it, into the buffer's spare byte. Uses $0 and $5.
!macro _QuilletReadText
  ${If} $3 = 1
    System::Call '*$4(&i1 .r5)'
    System::Call 'kernel32::IsDBCSLeadByte(i r5) i .r5'
    ${If} $5 <> 0
      IntPtrOp $5 $4 + 1
      !insertmacro _QuilletCall "${QUILLET_SETUP_DLL}" _lread32 "(i r1, p r5, i 1) i .s" 0
      Pop $5
      ${If} $5 = 1
        StrCpy $3 2
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ; MB_ERR_INVALID_CHARS (8): 0 when a byte makes no character.
  System::Call 'kernel32::MultiByteToWideChar(i 0, i 8, p r4, i r3, p 0, i 0) i .r5'
  ${If} $5 = 0
    IntOp $0 $3 - 1
    IntPtrOp $5 $4 + $0
    System::Call '*$5(&i1 .r5)'
    System::Call 'kernel32::IsDBCSLeadByte(i r5) i .r5'
    ${If} $5 <> 0
    ${AndIf} $0 > 0
      System::Call 'kernel32::MultiByteToWideChar(i 0, i 8, p r4, i r0, p 0, i 0) i .r5'
      ${If} $5 <> 0
        ; Only the last character lacks its second byte: give its lead byte
        ; back to the file.
        !insertmacro _QuilletSeekBack 1
        StrCpy $3 $0
        IntPtrOp $5 $4 + $0
        System::Call '*$5(&i1 0)'
      ${EndIf}
    ${Else}
      StrCpy $5 0
    ${EndIf}
  ${EndIf}
  ${If} $5 <> 0
    ; The text up to its first NUL, converted with its terminator, and the
    ; same bytes again when converted back.
    System::Call 'kernel32::lstrlenA(p r4) i .r0'
    IntOp $0 $0 + 1
    System::Call 'kernel32::MultiByteToWideChar(i 0, i 8, p r4, i r0, w .r2, i ${NSIS_MAX_STRLEN}) i .r5'
    ${If} $5 <> 0
      System::Call 'kernel32::WideCharToMultiByte(i 0, i 0, w r2, i -1, p 0, i 0, p 0, p 0) i .r5'
      ${If} $5 = $0
        System::Alloc $0
        Pop $5
        System::Call 'kernel32::WideCharToMultiByte(i 0, i 0, w r2, i -1, p r5, i r0, p 0, p 0)'
        System::Call 'ntdll::RtlCompareMemory(p r4, p r5, i r0) i .s'
        System::Free $5
        Pop $5
        ${If} $5 <> $0
          StrCpy $5 0
        ${EndIf}
      ${Else}
        StrCpy $5 0
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $5 = 0
    !insertmacro _QuilletSeekBack $3
    StrCpy $3 -1
    StrCpy $2 ""
  ${EndIf}
!macroend

; Moves the file $1's position back by DISTANCE bytes (_llseek32 from the
; current position). Keeps every register and the stack.
!macro _QuilletSeekBack DISTANCE
  Push $0
  IntOp $0 0 - ${DISTANCE}
  !insertmacro _QuilletCall "${QUILLET_SETUP_DLL}" _llseek32 "(i r1, i r0, i 1) i .s" 0
  Pop $0
  Pop $0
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

; QuilletFolderProblem(FOLDER): RESULT empty when FOLDER can be the
; installation folder, else a sentence for the user saying why not. Call it on
; $INSTDIR before anything is installed (NSIS has made its own changes to a
; /D= folder by .onInit: it drops a ":" past the drive, for one), and refuse
; the folder when RESULT is not empty: GetName answers 1 whatever it wrote, so
; a folder it cannot take would leave a quill.ini that names no folder of the
; product. The rule is the one every kit runs, in qfolder.dll (unpacked beside
; qsetup.dll by QuilletSetupExtract); the folder rule page of the docs gives
; it. An ANSI installer hands it the folder's bytes in the code page, a
; Unicode one the folder as typed (a character the code page lacks is
; refused). When qfolder.dll cannot be called, RESULT says so: the folder is
; refused.
!macro QuilletFolderProblem RESULT FOLDER
  Push $0
  Push $1
  Push `${FOLDER}`
  !ifdef NSIS_UNICODE
    !insertmacro _QuilletCall "${QUILLET_FOLDER_DLL}" QuilletFolderRuleW "(w s, w .r1, i ${NSIS_MAX_STRLEN}) i .s" 1
  !else
    !insertmacro _QuilletCall "${QUILLET_FOLDER_DLL}" QuilletFolderRuleA "(t s, t .r1, i ${NSIS_MAX_STRLEN}) i .s" 1
  !endif
  Pop $0
  ${If} $0 == "error"
    StrCpy $1 "The installation folder could not be checked: ${QUILLET_FOLDER_DLL} could not be called."
  ${ElseIf} $0 = 0
    StrCpy $1 ""
  ${EndIf}
  StrCpy $0 $1
  Pop $1
  Exch $0
  Pop ${RESULT}
!macroend

; QuilletInstallFolderProblem: RESULT empty when the folder this installation
; uses keeps the installation folder rule, else a sentence for the user saying
; why not. In a silent installation that is first the /D= folder as typed:
; NSIS drops "/", ":" and control characters from it and ignores one it
; cannot use as a full path (a missing drive, \??\, \\?\UNC\, a file, a device
; name) or that is quoted, installing into InstallDir, where nobody asked; so a
; typed folder that is not $INSTDIR (but for one final "\") is refused. NSIS
; cuts /D= off $CMDLINE, so the folder is read from the process's own command
; line (GetCommandLine): the text after its last "/D=" that follows a space
; or a quote, to the end of the line (a closing quote left out). Then
; $INSTDIR, through QuilletFolderProblem. With a wizard the folder page shows
; $INSTDIR, which the user may change: only $INSTDIR is judged.
!macro QuilletInstallFolderProblem RESULT
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $0 ""
  ${If} ${Silent}
    System::Call "kernel32::GetCommandLine() t .s"
    Pop $3
    StrLen $1 $3
    IntOp $1 $1 - 3
    ${DoWhile} $1 > 0
      StrCpy $2 $3 3 $1
      ${If} $2 S== "/D="
        IntOp $1 $1 - 1
        StrCpy $2 $3 1 $1
        IntOp $1 $1 + 1
        ${IfThen} $2 == " " ${|} ${ExitDo} ${|}
        ${IfThen} $2 == '"' ${|} ${ExitDo} ${|}
      ${EndIf}
      IntOp $1 $1 - 1
    ${Loop}
    ${If} $1 > 0
      ${If} $2 == '"'
        StrCpy $3 $3 "" $1
        StrCpy $2 $3 1 -1
        ${IfThen} $2 == '"' ${|} StrCpy $3 $3 -1 ${|}
        StrCpy $2 '"'
      ${Else}
        StrCpy $3 $3 "" $1
      ${EndIf}
      StrCpy $3 $3 "" 3
      ${If} $2 == '"'
      ${OrIf} $3 S!= $INSTDIR
        ${If} $3 S!= "$INSTDIR\"
        ${OrIf} $2 == '"'
          StrCpy $0 "The installation folder $3 given with /D= is not one this installer can use as it is (it would install into $INSTDIR): give the full path of a folder on a drive of this computer, last on the command line and without quotes."
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $0 == ""
    !insertmacro QuilletFolderProblem $0 $INSTDIR
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Exch $0
  Pop ${RESULT}
!macroend

; QuilletProductMissing(FOLDER): RESULT empty when FOLDER is a folder that
; holds the product's qrunner.exe, else a sentence for the user saying which is
; not there. Call it right before GetName and skip GetName when RESULT is not
; empty: GetName records the short paths of FOLDER and FOLDER\qrunner.exe, and
; writes an empty one for a path that is not there (a folder NSIS could not
; make: a dangling link, no rights), over the quill.ini of an installed
; product. NSIS's File goes on after a failed copy in a silent installation, so
; the files' presence is asked of Windows, not of NSIS's error flag. The path
; goes to System on the stack, never into the text it parses.
!macro QuilletProductMissing RESULT FOLDER
  Push $0
  Push `${FOLDER}`
  System::Call "kernel32::GetFileAttributes(t s) i .s"
  Pop $0
  ${If} $0 = -1
  ${OrIfNot} $0 & 0x10
    StrCpy $0 "The installation folder ${FOLDER} is not there: its files could not be installed."
  ${Else}
    Push `${FOLDER}\qrunner.exe`
    System::Call "kernel32::GetFileAttributes(t s) i .s"
    Pop $0
    ${If} $0 = -1
    ${OrIf} $0 & 0x10
      StrCpy $0 "${FOLDER}\qrunner.exe is not there: the product's files could not be installed."
    ${Else}
      StrCpy $0 ""
    ${EndIf}
  ${EndIf}
  Exch $0
  Pop ${RESULT}
!macroend

; QuilletNameWritten(FOLDER): RESULT empty when quill.ini's [QUILL] holds what
; GetName writes for FOLDER (DIR, PROC and MACRO from FOLDER's short path),
; else a sentence saying quill.ini could not be written. Call it right after
; GetName: GetName answers 1 whatever happened, and when a write fails
; (another program holds quill.ini open, the file is read-only) it only shows
; its box, which nobody reads in a silent installation. The keys are read back
; through the profile functions GetName writes them with, letter case aside.
!macro QuilletNameWritten RESULT FOLDER
  Push `${FOLDER}`
  Exch $0
  Push $1
  Push $2
  Push $3
  GetFullPathName /SHORT $1 $0
  StrCpy $3 ""
  ${IfThen} $1 == "" ${|} StrCpy $3 "-" ${|}
  ReadINIStr $2 "$WINDIR\quill.ini" QUILL DIR
  ${IfThen} $2 != "$1\QLMCRTMP\" ${|} StrCpy $3 "-" ${|}
  ReadINIStr $2 "$WINDIR\quill.ini" QUILL PROC
  ${IfThen} $2 != "$1\qrunner.exe" ${|} StrCpy $3 "-" ${|}
  ReadINIStr $2 "$WINDIR\quill.ini" QUILL MACRO
  ${IfThen} $2 != "$1\QLMACRO\" ${|} StrCpy $3 "-" ${|}
  ${If} $3 != ""
    StrCpy $3 "$WINDIR\quill.ini could not be written (another program may hold it open, or it is read-only): it does not name $0."
  ${EndIf}
  StrCpy $0 $3
  Pop $3
  Pop $2
  Pop $1
  Exch $0
  Pop ${RESULT}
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

; ---- The installations that share the footprint -----------------------------
; The footprint (.qx, QUILLET.ATT, QuilletGuard, HKCU Software\Tarvolin\quill95,
; extend.dat) is one on a machine, whichever engine and kit installed the
; product and however many times: an installation joins the count when it is
; installed, leaves it when it is removed, and only the last to leave calls
; UninstUnInitialize. The count is Windows' shared-file count of extend.dat in
; the Windows directory (SharedDLLs), which the Inno Setup and Windows
; Installer kits keep too; the sharers' key names each counted installation
; by its folder's short path, so that a repair counts once and an installation
; whose folder has gone is taken off. A 32-bit installer reads and writes the
; 32-bit registry view, as every kit does. The kit's page says why this holds
; and what mixing kit versions does.
!define QUILLET_SHARED_COUNT_KEY "Software\Microsoft\Windows\CurrentVersion\SharedDLLs"
!define QUILLET_SHARERS_KEY "Software\Tarvolin\Quillet Setup\Sharers"
!define QUILLET_SETUP_KEY "Software\Tarvolin\Quillet Setup"

; QuilletJoinFootprint FOLDER: counts the installation in FOLDER among the
; footprint's sharers. Call it once the folder exists, as soon as the
; uninstaller is written (from then on the installation is there to be
; removed), and before GetName: an installation made by an earlier kit, which
; counts nothing, is known only by the qrunner.exe that quill.ini's PROC names,
; and GetName would write this one's over it. Its folder is kept as this
; installation's sharer value's data. Installing again into the same folder
; counts it once.
!macro QuilletJoinFootprint FOLDER
  Push $0
  Push $1
  Push $2
  Push `${FOLDER}`
  Pop $1
  SetRegView 32
  GetFullPathName /SHORT $0 $1
  ${IfThen} $0 == "" ${|} StrCpy $0 $1 ${|}
  ReadRegStr $2 HKLM "${QUILLET_SHARERS_KEY}" $0
  !insertmacro _QuilletEarlierKit $1 $0
  ${If} $1 != ""
    StrCpy $2 $1
    DetailPrint "Quillet: an installation of an earlier kit shares the footprint: $2"
  ${EndIf}
  WriteRegStr HKLM "${QUILLET_SHARERS_KEY}" $0 $2
  !insertmacro _QuilletShareCount
  Pop $0
  DetailPrint "Quillet: the footprint's count: $0"
  SetRegView lastused
  Pop $2
  Pop $1
  Pop $0
!macroend

; QuilletLeaveFootprint RESULT FOLDER: takes the installation in FOLDER off
; the count; RESULT 0 when it was the last one that uses the footprint (call
; UninstUnInitialize then), else not 0. Call it in the uninstaller while
; FOLDER is still there, before anything is deleted. Besides the count, an
; earlier kit's installation keeps the footprint while its folder is there:
; the one this installation found when it joined, the one quill.ini's PROC
; names, and a Windows Installer package of any kit version (its shared
; component's value).
!macro QuilletLeaveFootprint RESULT FOLDER
  Push $0
  Push $1
  Push $2
  Push $3
  Push `${FOLDER}`
  Pop $1
  SetRegView 32
  GetFullPathName /SHORT $0 $1
  ${IfThen} $0 == "" ${|} StrCpy $0 $1 ${|}
  ReadRegStr $2 HKLM "${QUILLET_SHARERS_KEY}" $0
  DeleteRegValue HKLM "${QUILLET_SHARERS_KEY}" $0
  !insertmacro _QuilletShareCount
  Pop $3
  ${If} $2 != ""
  ${AndIf} ${FileExists} "$2\*.*"
    IntOp $3 $3 + 1
    DetailPrint "Quillet: an installation of an earlier kit still uses the footprint: $2"
  ${EndIf}
  !insertmacro _QuilletEarlierKit $1 $0
  ${If} $1 != ""
  ${AndIf} $1 != $2
    IntOp $3 $3 + 1
    DetailPrint "Quillet: an installation of an earlier kit still uses the footprint: $1"
  ${EndIf}
  ClearErrors
  ReadRegStr $1 HKLM "${QUILLET_SETUP_KEY}" Footprint
  ${IfNot} ${Errors}
    IntOp $3 $3 + 1
    DetailPrint "Quillet: a Windows Installer package still uses the footprint"
  ${EndIf}
  ${If} $3 = 0
    DetailPrint "Quillet: the last installation sharing the footprint is removed"
  ${Else}
    DetailPrint "Quillet: the footprint stays for the other installations"
  ${EndIf}
  SetRegView lastused
  StrCpy $0 $3
  Pop $3
  Pop $2
  Pop $1
  Exch $0
  Pop ${RESULT}
!macroend

; _QuilletEarlierKit FOUND OWN: FOUND the folder of the qrunner.exe quill.ini's
; PROC names (short paths, as GetName writes them) when that file is there and
; the folder is neither OWN nor a counted sharer, else empty.
!macro _QuilletEarlierKit FOUND OWN
  Push `${OWN}`
  Exch $0
  Push $1
  Push $2
  Push $3
  ReadINIStr $1 "$WINDIR\quill.ini" QUILL PROC
  StrCpy $3 ""
  ${If} $1 != ""
  ${AndIf} ${FileExists} $1
    ; The folder: up to the last "\".
    StrLen $2 $1
    ${Do}
      IntOp $2 $2 - 1
      ${IfThen} $2 <= 0 ${|} ${ExitDo} ${|}
      StrCpy $3 $1 1 $2
      ${IfThen} $3 == "\" ${|} ${ExitDo} ${|}
    ${Loop}
    StrCpy $3 ""
    ${If} $2 > 0
      StrCpy $1 $1 $2
      ; A counted installation's qrunner.exe is no earlier kit's.
      ClearErrors
      ReadRegStr $2 HKLM "${QUILLET_SHARERS_KEY}" $1
      ${If} ${Errors}
      ${AndIf} $1 != $0
        StrCpy $3 $1
      ${EndIf}
    ${EndIf}
  ${EndIf}
  StrCpy $0 $3
  Pop $3
  Pop $2
  Pop $1
  Exch $0
  Pop ${FOUND}
!macroend

; _QuilletShareCount: the sharers' key put right and counted; pushes the
; count. A sharer whose folder has gone is taken off; the count of those left
; is written as extend.dat's shared count, or, at 0, the count and the
; sharers' key deleted (their parents too when nothing else is in them).
!macro _QuilletShareCount
  Push $0
  Push $1
  Push $2
  StrCpy $1 0
  StrCpy $2 0
  ${Do}
    ClearErrors
    EnumRegValue $0 HKLM "${QUILLET_SHARERS_KEY}" $1
    ${If} ${Errors}
    ${OrIf} $0 == ""
      ${ExitDo}
    ${EndIf}
    ${If} ${FileExists} "$0\*.*"
      IntOp $1 $1 + 1
      IntOp $2 $2 + 1
    ${Else}
      DeleteRegValue HKLM "${QUILLET_SHARERS_KEY}" $0
      DetailPrint "Quillet: $0 is no longer there: taken off the footprint's count"
    ${EndIf}
  ${Loop}
  ${If} $2 > 0
    WriteRegDWORD HKLM "${QUILLET_SHARED_COUNT_KEY}" "$WINDIR\extend.dat" $2
  ${Else}
    DeleteRegValue HKLM "${QUILLET_SHARED_COUNT_KEY}" "$WINDIR\extend.dat"
    DeleteRegKey /ifempty HKLM "${QUILLET_SHARERS_KEY}"
    DeleteRegKey /ifempty HKLM "${QUILLET_SETUP_KEY}"
    DeleteRegKey /ifempty HKLM "Software\Tarvolin"
  ${EndIf}
  StrCpy $0 $2
  Pop $2
  Pop $1
  Exch $0
!macroend

!endif ; QUILLET_SETUP_NSH
