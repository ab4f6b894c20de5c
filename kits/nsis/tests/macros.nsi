; macros.nsi: a silent installer that calls every macro of QuilletSetup.nsh
; and writes what each answered into C:\quillet-macros\report.txt, for
; check-macros.sh.
;
;   makensis -DQUILLET_BIN=FOLDER -DQUILLET_INCLUDE=FOLDER -DQUILLET_UNICODE=true|false -DOUTFILE=FILE macros.nsi
;
; - Quillet_lread32 with counts below, at and above what a text variable
;   holds, from C:\quillet-macros\data.bin (made by the test): R, the length
;   of T, the file position after the read, and T itself in t-COUNT.txt.
; - Every macro with a sentinel pushed before it, on its success path and on
;   its error path (the DLLs looked for where they are not): the value popped
;   after it and whether the stack is empty then.
; - In a Unicode installer, QuilletFitsCodePage on texts that code page 1252
;   or 932 spells, or neither.
; - In a Unicode installer, round trips of long texts through every macro that
;   takes one, in a character that takes two bytes under code page 932 (a
;   kanji whose second byte is 0x5C) and one under 1252 ("e" with an acute):
;   each text comes back whole, or as the export cut it; the reads give back
;   the files C:\quillet-macros\rt-*.bin (made by the test) whole, and refuse
;   bytes a variable cannot hold.
; - In both builds, the text file read a byte at a time, and one read of 1 on
;   a double-byte character's lead byte under code page 932.
; Each report line: NAME: key=value ...

!ifndef QUILLET_UNICODE
  !define QUILLET_UNICODE true
!endif
Unicode ${QUILLET_UNICODE}
!addincludedir "${QUILLET_INCLUDE}"
!include LogicLib.nsh
!include QuilletSetup.nsh

Name "Quillet macro test"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent

!define WORK "C:\quillet-macros"

Var Report
Var Handle
Var Stack

; Pops the sentinel pushed before a macro and tells whether anything else was
; left on the stack: "stack=sentinel,empty" when the macro kept it as it was.
!macro StackAfter
  Pop $Stack
  ClearErrors
  Pop $R9
  ${If} ${Errors}
    StrCpy $Stack "$Stack,empty"
  ${Else}
    StrCpy $Stack "$Stack,left:$R9"
    ; Whatever else is there goes, so that the next row starts clean (a
    ; bounded loop: a macro leaves a few values at most).
    ${For} $R8 1 100
      ClearErrors
      Pop $R9
      ${IfThen} ${Errors} ${|} ${ExitFor} ${|}
    ${Next}
  ${EndIf}
!macroend

; READ_ROW LABEL COUNT: one read from the current position.
!macro ReadRow LABEL COUNT
  Push sentinel
  !insertmacro Quillet_lread32 $R1 $Handle ${COUNT} $R2
  !insertmacro StackAfter
  StrLen $R4 $R2
  !insertmacro Quillet_llseek32 $R5 $Handle 0 1
  FileWrite $Report "read ${LABEL}: R=$R1 length=$R4 position=$R5 stack=$Stack$\r$\n"
  FileOpen $R6 "${WORK}\t-${LABEL}.txt" w
  FileWrite $R6 $R2
  FileClose $R6
!macroend

; FITS_ROW PHASE LABEL TEXT: QuilletFitsCodePage on TEXT.
!macro FitsRow PHASE LABEL TEXT
  StrCpy $R1 "result before"
  Push sentinel
  !insertmacro QuilletFitsCodePage $R1 "${TEXT}"
  !insertmacro StackAfter
  FileWrite $Report "${PHASE} FitsCodePage ${LABEL}: R=$R1 stack=$Stack$\r$\n"
!macroend

; The rows of the setup call form and the others: each macro with known
; values in its variables, a sentinel under it. PHASE is "ok" or "error".
!macro MacroRows PHASE
  StrCpy $R1 "result before"
  StrCpy $R2 7
  StrCpy $R3 "${WORK}\;after the semicolon"
  Push sentinel
  !insertmacro QuilletGetName $R1 $R2 $R3
  !insertmacro StackAfter
  FileWrite $Report "${PHASE} GetName: R=$R1 I=$R2 T=$R3 stack=$Stack$\r$\n"

  StrCpy $R1 "result before"
  StrCpy $R2 7
  StrCpy $R3 "NoSuchValue"
  Push sentinel
  !insertmacro QuilletEnumExchangeExt $R1 $R2 $R3
  !insertmacro StackAfter
  FileWrite $Report "${PHASE} EnumExchangeExt: I=$R2 T=$R3 stack=$Stack$\r$\n"
  FileWrite $Report "${PHASE} EnumExchangeExt result: $R1$\r$\n"

  StrCpy $R1 "result before"
  StrCpy $R2 7
  StrCpy $R3 "   Ada King, Countess of Lovelace"
  Push sentinel
  !insertmacro QuilletDelSpase $R1 $R2 $R3
  !insertmacro StackAfter
  FileWrite $Report "${PHASE} DelSpase: R=$R1 T=$R3 stack=$Stack$\r$\n"

  StrCpy $R1 "result before"
  StrCpy $R2 7
  StrCpy $R3 "text"
  Push sentinel
  !insertmacro QuilletCheckPlatform $R1 $R2 $R3
  !insertmacro StackAfter
  FileWrite $Report "${PHASE} CheckPlatform: R=$R1 I=$R2 T=$R3 stack=$Stack$\r$\n"

  StrCpy $R1 "result before"
  Push sentinel
  !insertmacro QuilletCheckVersion $R1 $R2 $R3
  !insertmacro StackAfter
  FileWrite $Report "${PHASE} CheckVersion: R=$R1 I=$R2 T=$R3 stack=$Stack$\r$\n"

  StrCpy $R1 "result before"
  Push sentinel
  !insertmacro QuilletIsStringEnglish $R1 "Quillet"
  !insertmacro StackAfter
  FileWrite $Report "${PHASE} IsStringEnglish: R=$R1 stack=$Stack$\r$\n"

  StrCpy $R1 "result before"
  Push sentinel
  !insertmacro QuilletOpenFile32 $R1 "${WORK}\written-${PHASE}.txt" 0x1000
  !insertmacro StackAfter
  StrCpy $Handle $R1
  ${If} $Handle == error
  ${OrIf} $Handle = -1
    FileWrite $Report "${PHASE} OpenFile32: H=$Handle stack=$Stack$\r$\n"
  ${Else}
    FileWrite $Report "${PHASE} OpenFile32: H=handle stack=$Stack$\r$\n"
  ${EndIf}

  StrCpy $R1 "result before"
  Push sentinel
  !insertmacro Quillet_lwrite32 $R1 $Handle "written"
  !insertmacro StackAfter
  FileWrite $Report "${PHASE} _lwrite32: R=$R1 stack=$Stack$\r$\n"

  StrCpy $R1 "result before"
  Push sentinel
  !insertmacro Quillet_llseek32 $R1 $Handle 0 0
  !insertmacro StackAfter
  FileWrite $Report "${PHASE} _llseek32: R=$R1 stack=$Stack$\r$\n"

  StrCpy $R1 "result before"
  StrCpy $R2 "text before"
  Push sentinel
  !insertmacro Quillet_lread32 $R1 $Handle 100 $R2
  !insertmacro StackAfter
  FileWrite $Report "${PHASE} _lread32: R=$R1 T=$R2 stack=$Stack$\r$\n"

  StrCpy $R1 "result before"
  Push sentinel
  !insertmacro Quillet_lclose32 $R1 $Handle
  !insertmacro StackAfter
  FileWrite $Report "${PHASE} _lclose32: R=$R1 stack=$Stack$\r$\n"

  StrCpy $R1 "result before"
  Push sentinel
  !insertmacro QuilletUninstInitialize $R1
  !insertmacro StackAfter
  FileWrite $Report "${PHASE} UninstInitialize: R=$R1 stack=$Stack$\r$\n"

  StrCpy $R1 "result before"
  Push sentinel
  !insertmacro QuilletUninstUnInitialize $R1
  !insertmacro StackAfter
  FileWrite $Report "${PHASE} UninstUnInitialize: R=$R1 stack=$Stack$\r$\n"

  StrCpy $R1 "result before"
  Push sentinel
  !insertmacro QuilletFitsCodePage $R1 "Quillet"
  !insertmacro StackAfter
  FileWrite $Report "${PHASE} FitsCodePage: R=$R1 stack=$Stack$\r$\n"

  ; Texts that one code page spells and another does not; the test knows
  ; which answer the prefix's code page must give.
  !ifdef NSIS_UNICODE
    !insertmacro FitsRow ${PHASE} latin "caf${U+00E9}"
    !insertmacro FitsRow ${PHASE} kanji "${U+8868}${U+793A}${U+30BD}${U+30D5}${U+30C8}"
    !insertmacro FitsRow ${PHASE} half-width "${U+FF7F}${U+FF8C}${U+FF84}"
    !insertmacro FitsRow ${PHASE} hiragana "${U+3055}${U+304F}${U+3089}"
    !insertmacro FitsRow ${PHASE} cyrillic "${U+0416}${U+0430}${U+043D}${U+043D}${U+0430}"
    !insertmacro FitsRow ${PHASE} macron "${U+0100}da"
    !insertmacro FitsRow ${PHASE} hangul "${U+D55C}${U+AD6D}${U+C5B4}"
    !insertmacro FitsRow ${PHASE} emoji "Quillet ${U+1F600}"
    !insertmacro FitsRow ${PHASE} kanji-and-hangul "${U+8868}${U+793A}${U+D55C}"
  !endif
!macroend

; FOLDER_ROW LABEL UNITS: QuilletFolderProblem on the folder made of the
; UTF-16 code units UNITS (so that an ANSI installer gets it in its own code
; page whatever this file's encoding): "ok" or "refused".
!macro FolderRow LABEL UNITS
  System::Call '*(${UNITS}, &i2 0) p .r1'
  System::Call 'kernel32::lstrcpyW(w .r0, p r1)'
  System::Free $1
  Push sentinel
  !insertmacro QuilletFolderProblem $R1 $0
  !insertmacro StackAfter
  ${If} $R1 == ""
    FileWrite $Report "folder ${LABEL}: ok stack=$Stack$\r$\n"
  ${Else}
    FileWrite $Report "folder ${LABEL}: refused stack=$Stack$\r$\n"
  ${EndIf}
!macroend

; Reads FILE to its end in reads of COUNT into COPY (FileWrite writes the
; installer's text back in the code page): the reads, the last answer and the
; sum of the counts.
!macro ReadLoop LABEL FILE COUNT COPY
  !insertmacro QuilletOpenFile32 $Handle "${FILE}" 0
  FileOpen $R6 "${COPY}" w
  StrCpy $R5 0
  ${For} $R7 1 4000
    !insertmacro Quillet_lread32 $R1 $Handle ${COUNT} $R2
    ${If} $R1 <= 0
      ${ExitFor}
    ${EndIf}
    FileWrite $R6 $R2
    IntOp $R5 $R5 + $R1
  ${Next}
  FileClose $R6
  !insertmacro Quillet_lclose32 $R0 $Handle
  FileWrite $Report "rt read ${LABEL}: reads=$R7 last=$R1 sum=$R5$\r$\n"
!macroend

; ONE_READ LABEL FILE COUNT: one read from the start of FILE: R, T's length
; and the position after it.
!macro OneRead LABEL FILE COUNT
  !insertmacro QuilletOpenFile32 $Handle "${FILE}" 0
  StrCpy $R2 "text before"
  Push sentinel
  !insertmacro Quillet_lread32 $R1 $Handle ${COUNT} $R2
  !insertmacro StackAfter
  StrLen $R4 $R2
  !insertmacro Quillet_llseek32 $R5 $Handle 0 1
  !insertmacro Quillet_lclose32 $R0 $Handle
  FileWrite $Report "rt read ${LABEL}: R=$R1 length=$R4 position=$R5 stack=$Stack$\r$\n"
!macroend

!ifdef NSIS_UNICODE
; $R0 = COUNT copies of the character $R8.
!macro Repeat COUNT
  StrCpy $R0 ""
  ${For} $R7 1 ${COUNT}
    StrCpy $R0 "$R0$R8"
  ${Next}
!macroend

; SAME LABEL VAR EXPECTED: a report line with whether VAR is EXPECTED,
; case and all, and VAR's length.
!macro Same LABEL VAR EXPECTED
  StrLen $R6 ${VAR}
  ${If} ${VAR} S== ${EXPECTED}
    FileWrite $Report "rt ${LABEL}: same=1 length=$R6 R=$R1 stack=$Stack$\r$\n"
  ${Else}
    FileWrite $Report "rt ${LABEL}: same=0 length=$R6 R=$R1 stack=$Stack$\r$\n"
  ${EndIf}
!macroend

Function RoundTrips
  ; The character: two bytes under 932, one under 1252.
  System::Call 'kernel32::GetACP() i .r0'
  ${If} $0 = 932
    StrCpy $R8 "${U+8868}"
  ${Else}
    StrCpy $R8 "${U+00E9}"
  ${EndIf}
  !insertmacro Repeat 1023
  StrCpy $R9 $R0
  ; The setup call form: the exports that leave the text alone.
  ${ForEach} $R3 1 3 + 1
    StrCpy $R2 7
    StrCpy $R1 "result before"
    StrCpy $R0 $R9
    Push sentinel
    ${If} $R3 = 1
      !insertmacro QuilletCheckPlatform $R1 $R2 $R0
      !insertmacro StackAfter
      !insertmacro Same CheckPlatform $R0 $R9
    ${ElseIf} $R3 = 2
      !insertmacro QuilletCheckVersion $R1 $R2 $R0
      !insertmacro StackAfter
      !insertmacro Same CheckVersion $R0 $R9
    ${Else}
      !insertmacro QuilletEnumExchangeExt $R1 $R2 $R0
      !insertmacro StackAfter
      !insertmacro Same EnumExchangeExt $R0 $R9
    ${EndIf}
  ${Next}
  ; GetName cuts at the ";" after 600 characters of folder.
  !insertmacro Repeat 600
  StrCpy $R4 "${WORK}\$R0\"
  StrCpy $R0 "$R4;$R0"
  StrCpy $R2 7
  Push sentinel
  !insertmacro QuilletGetName $R1 $R2 $R0
  !insertmacro StackAfter
  !insertmacro Same GetName $R0 $R4
  ; DelSpase takes the English alphabet only: a long one, trimmed.
  StrCpy $R0 "  "
  ${For} $R7 1 1020
    StrCpy $R0 "$R0x"
  ${Next}
  StrCpy $R2 7
  Push sentinel
  !insertmacro QuilletDelSpase $R1 $R2 $R0
  !insertmacro StackAfter
  !insertmacro Same DelSpase $R0 "xxxxxxxxxxxxxxxxxx"
  ; IsStringEnglish on the whole text: the character is above 0x80 in both.
  Push sentinel
  !insertmacro QuilletIsStringEnglish $R1 $R9
  !insertmacro StackAfter
  !insertmacro Same IsStringEnglish $R9 $R9
  ; A file named in the character, 540 of them written into it, read back in
  ; reads of every size a variable holds.
  !insertmacro Repeat 8
  StrCpy $R4 "${WORK}\rt-$R0.txt"
  !insertmacro QuilletOpenFile32 $Handle $R4 0x1000
  !insertmacro Repeat 540
  Push sentinel
  !insertmacro Quillet_lwrite32 $R1 $Handle $R0
  !insertmacro StackAfter
  !insertmacro Same _lwrite32 $R0 $R0
  !insertmacro Quillet_lclose32 $R0 $Handle
  !insertmacro ReadLoop written $R4 ${QUILLET_LREAD_MAX} "${WORK}\rt-written-copy.txt"
  ; The test's files: a text of 3,000 bytes in the code page, read in reads of
  ; every size a variable holds and of 7, which cuts double-byte characters.
  !insertmacro ReadLoop max "${WORK}\rt-text.bin" ${QUILLET_LREAD_MAX} "${WORK}\rt-text-max.txt"
  !insertmacro ReadLoop 7 "${WORK}\rt-text.bin" 7 "${WORK}\rt-text-7.txt"
  ; rt-pair.bin holds one double-byte character under 932 (two letters under
  ; 1252), rt-invalid.bin "A", a byte that is no character under 932 and "B".
  ; pair-1, a read of 1, runs in both builds (the section).
  !insertmacro OneRead pair-2 "${WORK}\rt-pair.bin" 2
  !insertmacro OneRead invalid "${WORK}\rt-invalid.bin" 3
FunctionEnd
!endif

Section
  !insertmacro QuilletSetupExtract "${QUILLET_BIN}"
  !insertmacro QuilletRemoveExtract "${QUILLET_BIN}"
  FileOpen $Report "${WORK}\report.txt" w

  ; ---- reads of every size from a file of 10,240 bytes
  !insertmacro QuilletOpenFile32 $Handle "${WORK}\data.bin" 0
  FileWrite $Report "data open: $Handle$\r$\n"
  !insertmacro ReadRow 1 1
  !insertmacro Quillet_llseek32 $R0 $Handle 0 0
  !insertmacro ReadRow 1023 1023
  !insertmacro Quillet_llseek32 $R0 $Handle 0 0
  !insertmacro ReadRow 1024 1024
  !insertmacro Quillet_llseek32 $R0 $Handle 0 0
  !insertmacro ReadRow 1025 1025
  !insertmacro Quillet_llseek32 $R0 $Handle 0 0
  !insertmacro ReadRow 2000 2000
  !insertmacro Quillet_llseek32 $R0 $Handle 0 0
  !insertmacro ReadRow 10000 10000
  !insertmacro Quillet_llseek32 $R0 $Handle 0 0
  !insertmacro ReadRow 0 0
  !insertmacro ReadRow -5 -5
  ; 100 bytes before the end, then at the end.
  !insertmacro Quillet_llseek32 $R0 $Handle -100 2
  !insertmacro ReadRow tail 1023
  !insertmacro ReadRow end 1023

  ; The whole file in reads of all a variable holds; the next goes on from
  ; where the last stopped. At most 20 reads, however the macro answers.
  !insertmacro Quillet_llseek32 $R0 $Handle 0 0
  FileOpen $R6 "${WORK}\whole.txt" w
  ${For} $R7 1 20
    !insertmacro Quillet_lread32 $R1 $Handle ${QUILLET_LREAD_MAX} $R2
    ${If} $R1 <= 0
      ${ExitFor}
    ${EndIf}
    FileWrite $R6 $R2
  ${Next}
  FileClose $R6
  FileWrite $Report "whole: reads=$R7 last=$R1$\r$\n"
  !insertmacro Quillet_lclose32 $R0 $Handle

  ; ---- a byte at a time, in both builds: the text of 3,000 bytes in the code
  ; page (under 932 double-byte characters) read whole, and the first byte of
  ; rt-pair.bin alone (under 932 a lead byte).
  !insertmacro ReadLoop 1 "${WORK}\rt-text.bin" 1 "${WORK}\rt-text-1.txt"
  !insertmacro OneRead pair-1 "${WORK}\rt-pair.bin" 1

  ; ---- every macro, the DLLs there
  !insertmacro MacroRows ok

  ; ---- every macro, the DLLs where they are not
  !undef QUILLET_SETUP_DLL
  !define QUILLET_SETUP_DLL "$PLUGINSDIR\absent\qsetup.dll"
  !undef QUILLET_REMOVE_DLL
  !define QUILLET_REMOVE_DLL "$PLUGINSDIR\absent\qremove.dll"
  StrCpy $Handle 1234
  !insertmacro MacroRows error

  !ifdef NSIS_UNICODE
    Call RoundTrips
  !endif

  ; ---- folders GetName can record and those it cannot: C:\Quillet,
  ; C:\Semi;colon, C:\a|b, Quillet, C:\, and C:\ + two kanji whose second
  ; bytes under 932 are 0x7C and 0x5C ("|" and "\" read as single bytes).
  !insertmacro FolderRow plain "&i2 0x43, &i2 0x3A, &i2 0x5C, &i2 0x51, &i2 0x75"
  !insertmacro FolderRow semicolon "&i2 0x43, &i2 0x3A, &i2 0x5C, &i2 0x53, &i2 0x3B, &i2 0x63"
  !insertmacro FolderRow bar "&i2 0x43, &i2 0x3A, &i2 0x5C, &i2 0x61, &i2 0x7C, &i2 0x62"
  !insertmacro FolderRow relative "&i2 0x51, &i2 0x75"
  !insertmacro FolderRow root "&i2 0x43, &i2 0x3A, &i2 0x5C"
  !insertmacro FolderRow kanji "&i2 0x43, &i2 0x3A, &i2 0x5C, &i2 0x30DD, &i2 0x8868"
  ; ---- without a qfolder.dll to call, a folder it would take is refused.
  !undef QUILLET_FOLDER_DLL
  !define QUILLET_FOLDER_DLL "$PLUGINSDIR\absent\qfolder.dll"
  !insertmacro FolderRow plain-without-qfolder "&i2 0x43, &i2 0x3A, &i2 0x5C, &i2 0x51, &i2 0x75"

  FileWrite $Report "done$\r$\n"
  FileClose $Report
SectionEnd
