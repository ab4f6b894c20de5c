// QuilletSetup.iss: calling qsetup.dll and qremove.dll from an Inno Setup 6
// script. #include it inside the [Code] section:
//
//   [Files]
//   Source: "qsetup.dll"; Flags: dontcopy
//   Source: "qfolder.dll"; Flags: dontcopy
//   Source: "qremove.dll"; DestDir: "{app}"; Flags: uninsneveruninstall
//   [Code]
//   #include "QuilletSetup.iss"
//
// qsetup.dll travels inside the installer and is loaded from {tmp} ("files:")
// by the installer only; qremove.dll is installed into {app} and loaded from
// there by the uninstaller only, which must unload it (QuilletUnloadRemove)
// before the file can be deleted: Windows does not delete a loaded DLL.
//
// Both DLLs are 32-bit and take ANSI texts of the system code page. Inno Setup
// 6 is a Unicode program: every String handed to them is converted to that
// code page, and a character the code page lacks arrives as "?" or a
// look-alike ("e" for an e with an acute accent under code page 932).
// QuilletFitsCodePage tells beforehand.
//
// The [Files] line of qsetup.dll must come before the #include: without it
// the compile stops with an error (below).
//
// Every import is delay-loaded: a DLL that cannot be loaded, or an export that
// cannot be found, raises an exception at the call (catch it with try/except),
// not when the script starts.
#ifndef QUILLET_SETUP_ISS
#define QUILLET_SETUP_ISS

// qsetup.dll must travel inside the installer, packed by a [Files] line with
// Flags: dontcopy above the #include, under that very name: the imports below
// unpack it by the name qsetup.dll ("files:qsetup.dll"). Without such a line
// the script would compile cleanly and every qsetup.dll call fail when the
// installer runs (a file packed as myqsetup.dll, or qsetup.dll under another
// DestName, is not found by that name: "ExtractTemporaryFile"). ISPP has read
// the lines above this one, so the compile stops here instead, naming the
// line that packs a qsetup.dll otherwise. Each line naming qsetup.dll is read
// as Inno Setup reads a [Files] line: parameters "Name: value" separated by
// ";", in any order, names in any case, a value in double quotes when it holds
// a ";" (a doubled quote inside is one quote), Flags a list of words. A line
// is taken when its Flags hold the word dontcopy and either its DestName is
// qsetup.dll or it has none and its Source's file name is qsetup.dll; the
// word dontcopy in a path or in Excludes does not count.
#define _QuilletL ""
#define _QuilletI 0
#define _QuilletState 0
#define _QuilletName ""
#define _QuilletValue ""
#define _QuilletFlags ""
#define _QuilletSource ""
#define _QuilletDest ""
#define _QuilletHasDest 0
#define _QuilletSkip 0
#define _QuilletC ""
// One parameter read: kept when it is one the judgement needs.
#sub _QuilletEndParam
  #if LowerCase(Trim(_QuilletName)) == "flags"
    #expr _QuilletFlags = Trim(_QuilletValue)
  #elif LowerCase(Trim(_QuilletName)) == "source"
    #expr _QuilletSource = _QuilletState == 3 ? Trim(_QuilletValue) : _QuilletValue
  #elif LowerCase(Trim(_QuilletName)) == "destname"
    #expr _QuilletDest = _QuilletState == 3 ? Trim(_QuilletValue) : _QuilletValue
    #expr _QuilletHasDest = 1
  #endif
  #expr _QuilletName = ""
  #expr _QuilletValue = ""
  #expr _QuilletState = 0
#endsub
// One character of the line. States: 0 the name, 1 before the value, 2 in a
// quoted value, 3 in a plain value, 4 after a quoted value.
#sub _QuilletStep
  #expr _QuilletC = Copy(_QuilletL, _QuilletI, 1)
  #if _QuilletSkip
    #expr _QuilletSkip = 0
  #elif _QuilletState == 0
    #if _QuilletC == ":"
      #expr _QuilletState = 1
    #elif _QuilletC == ";"
      #expr _QuilletName = ""
    #else
      #expr _QuilletName = _QuilletName + _QuilletC
    #endif
  #elif _QuilletState == 1
    #if _QuilletC == '"'
      #expr _QuilletState = 2
    #elif _QuilletC == ";"
      #expr _QuilletEndParam
    #elif _QuilletC != " "
      #expr _QuilletValue = _QuilletC
      #expr _QuilletState = 3
    #endif
  #elif _QuilletState == 2
    #if _QuilletC == '"' && Copy(_QuilletL, _QuilletI + 1, 1) == '"'
      #expr _QuilletValue = _QuilletValue + '"'
      #expr _QuilletSkip = 1
    #elif _QuilletC == '"'
      #expr _QuilletState = 4
    #else
      #expr _QuilletValue = _QuilletValue + _QuilletC
    #endif
  #elif _QuilletC == ";"
    #expr _QuilletEndParam
  #elif _QuilletState == 3
    #expr _QuilletValue = _QuilletValue + _QuilletC
  #endif
#endsub
#define _QuilletFileName(str Path) \
  Local[0] = StringChange(Path, "/", "\"), Copy(Local[0], RPos("\", Local[0]) + 1)
#define _QuilletLine 0
#define _QuilletPacked -1
#define _QuilletOther -1
#define _QuilletOtherText ""
// The next line of the script so far; judged when it names qsetup.dll.
#sub _QuilletJudgeNext
  #expr _QuilletL = FileRead(_QuilletFile)
  #if Pos("qsetup.dll", LowerCase(_QuilletL)) > 0
    #expr _QuilletState = 0
    #expr _QuilletName = ""
    #expr _QuilletValue = ""
    #expr _QuilletFlags = ""
    #expr _QuilletSource = ""
    #expr _QuilletDest = ""
    #expr _QuilletHasDest = 0
    #expr _QuilletSkip = 0
    #for {_QuilletI = 1; _QuilletI <= Len(_QuilletL); _QuilletI++} _QuilletStep
    #if Trim(_QuilletName) != ""
      #expr _QuilletEndParam
    #endif
    #if _QuilletSource == ""
      // Not a [Files] line.
    #elif Pos(" dontcopy ", " " + LowerCase(_QuilletFlags) + " ") > 0 && \
        LowerCase(_QuilletHasDest ? _QuilletDest : _QuilletFileName(_QuilletSource)) == "qsetup.dll"
      #expr _QuilletPacked = _QuilletLine
    #elif _QuilletOther < 0
      #expr _QuilletOther = _QuilletLine
      #expr _QuilletOtherText = _QuilletL
    #endif
  #endif
#endsub
// ISPP reads the script so far from a copy in TEMP, deleted at once.
#if GetEnv("TEMP") == ""
  #error QuilletSetup.iss: TEMP names no folder, where the [Files] lines above the #include are read from
#endif
#define _QuilletSaved AddBackslash(GetEnv("TEMP")) + "QuilletSetup-" + GetDateTimeString('yyyymmddhhnnsszzz', '', '') + ".iss"
#expr SaveToFile(_QuilletSaved)
#define _QuilletFile FileOpen(_QuilletSaved)
#if !_QuilletFile
  #expr DeleteFileNow(_QuilletSaved)
  #error QuilletSetup.iss: the [Files] lines above the #include cannot be read back from TEMP
#endif
#for {_QuilletLine = 0; !FileEof(_QuilletFile) && _QuilletPacked < 0; _QuilletLine++} _QuilletJudgeNext
#expr FileClose(_QuilletFile)
#expr DeleteFileNow(_QuilletSaved)
#if _QuilletPacked < 0 && _QuilletOther < 0
  #error QuilletSetup.iss: no [Files] line above the #include packs qsetup.dll: add Source: "FOLDER\qsetup.dll"; Flags: dontcopy
#elif _QuilletPacked < 0
  #expr Error("QuilletSetup.iss: the [Files] line " + Trim(_QuilletOtherText) + " does not pack qsetup.dll under that name with Flags: dontcopy, as the imports need: write it Source: ""FOLDER\qsetup.dll""; Flags: dontcopy (no DestName, or DestName: ""qsetup.dll"")")
#endif
// qfolder.dll, the installation folder rule, travels the same way. Only its
// line's presence is checked: a line that packs it under another name builds,
// and the first folder check then raises "ExtractTemporaryFile".
#if Find(0, "Source:", FIND_BEGINS | FIND_TRIM, "qfolder.dll", FIND_CONTAINS | FIND_AND, "dontcopy", FIND_CONTAINS | FIND_AND) < 0
  #error QuilletSetup.iss: no [Files] line above the #include packs qfolder.dll: add Source: "FOLDER\qfolder.dll"; Flags: dontcopy
#endif

// ---- qsetup.dll: the setup call form (window, pointer to an integer, text).
// Buffer is the DLL's to rewrite in place: it must be a string of the
// caller's own, never shared with another variable, since Inno hands the DLL
// a pointer to its characters. QuilletSetupForm makes one; call these five
// through it unless you make your buffer yourself. No export reads Wnd.

// GetName: Buffer holds "directory\;anything". Writes DIR, PROC and MACRO of
// [QUILL] in quill.ini (Windows directory) from the short paths of the
// directory, and cuts Buffer at the ";". Call it once the directory and its
// qrunner.exe exist. Result 1.
function QuilletGetName(Wnd: HWND; var Value: Integer; Buffer: AnsiString): Integer;
  external 'GetName@files:qsetup.dll stdcall delayload setuponly';

// EnumExchangeExt: Buffer names a value of HKLM\Software\Microsoft\Exchange\
// Client\Extensions ("QuilletGuard"); the key's values are written back with
// that one first, every value kept byte for byte. Result 1 when the key ends
// in that order with every value in it, else 0.
function QuilletEnumExchangeExt(Wnd: HWND; var Value: Integer; Buffer: AnsiString): Integer;
  external 'EnumExchangeExt@files:qsetup.dll stdcall delayload setuponly';

// DelSpase: Buffer holds what the user typed. Result 1: the buffer lost its
// leading white space and was cut to 18 bytes. Result 0: a byte above 0x80;
// the box "Please type the name using English alphabet only." was shown (the
// DLL's own box, which /SUPPRESSMSGBOXES does not answer) and closed, Value
// is 0 and Buffer unchanged.
function QuilletDelSpase(Wnd: HWND; var Value: Integer; Buffer: AnsiString): Integer;
  external 'DelSpase@files:qsetup.dll stdcall delayload setuponly';

// CheckPlatform: result 0 the NT family, 1 the 95 family, 2 Win32s. Reads
// none of its arguments.
function QuilletCheckPlatform(Wnd: HWND; var Value: Integer; Buffer: AnsiString): Integer;
  external 'CheckPlatform@files:qsetup.dll stdcall delayload setuponly';

// CheckVersion: result 4 when Windows is version 4 or later, else 0. Reads
// none of its arguments.
function QuilletCheckVersion(Wnd: HWND; var Value: Integer; Buffer: AnsiString): Integer;
  external 'CheckVersion@files:qsetup.dll stdcall delayload setuponly';

// ---- qsetup.dll: the file exports, with 32-bit handles.

// OpenFile32: Name is read; Ignored is never touched (pass 0); Mode is one
// OpenFile flag value: 0 read, 1 write, 2 read and write, $200 delete, $1000
// create or empty, $4000 test. Result: the handle, or -1.
function QuilletOpenFile32(Name: AnsiString; Ignored: Longword; Mode: Integer): Integer;
  external 'OpenFile32@files:qsetup.dll stdcall delayload setuponly';

// _lclose32: Result 0, or -1.
function Quillet_lclose32(Handle: Integer): Integer;
  external '_lclose32@files:qsetup.dll stdcall delayload setuponly';

// _lread32 and _lwrite32 as the DLL exports them: the DLL writes up to Count
// bytes into Buffer, or reads Count bytes from it. Buffer must hold at least
// Count bytes: Quillet_lread32 and Quillet_lwrite32 below make sure of it.
function QuilletRaw_lread32(Handle: Integer; Buffer: AnsiString; Count: Longword): Integer;
  external '_lread32@files:qsetup.dll stdcall delayload setuponly';
function QuilletRaw_lwrite32(Handle: Integer; Buffer: AnsiString; Count: Longword): Integer;
  external '_lwrite32@files:qsetup.dll stdcall delayload setuponly';

// _llseek32: Origin 0 the start, 1 the current position, 2 the end. Result
// the new position, or -1.
function Quillet_llseek32(Handle: Integer; Distance: Integer; Origin: Integer): Integer;
  external '_llseek32@files:qsetup.dll stdcall delayload setuponly';

// ---- qremove.dll, loaded from the installed folder by the uninstaller.

// UninstInitialize: the removal engine's first hook; does nothing. Result 0.
function QuilletUninstInitialize(First, Second, Third: Longword): Integer;
  external 'UninstInitialize@{app}\qremove.dll stdcall delayload uninstallonly';

// UninstUnInitialize: the end-of-removal hook; deletes HKCR .qx and
// QUILLET.ATT, HKCU Software\Tarvolin\quill95, the value QuilletGuard of the
// Exchange extension key and extend.dat in the Windows directory. quill.ini
// stays. Result 0.
function QuilletUninstUnInitialize(First, Second, Third: Longword): Integer;
  external 'UninstUnInitialize@{app}\qremove.dll stdcall delayload uninstallonly';

// ---- The installations that share the footprint.
// The footprint (.qx, QUILLET.ATT, QuilletGuard, HKCU Software\Tarvolin\quill95,
// extend.dat) is one on a machine, whichever engine and kit installed the
// product and however many times: an installation joins the count when it is
// installed (QuilletJoinFootprint), leaves it when it is removed, and only the
// last to leave calls UninstUnInitialize (QuilletFinishRemoval). The count is
// Windows' shared-file count of extend.dat in the Windows directory
// (SharedDLLs), which the NSIS and Windows Installer kits keep too; the
// sharers' key names each counted installation by its folder's short path, so
// that a repair counts once and an installation whose folder has gone is taken
// off. Always the 32-bit registry view (HKLM32), as every kit, whatever
// install mode the script chooses. The kit's page says why this holds and what
// mixing kit versions does.
const
  QuilletSharedCountKey = 'Software\Microsoft\Windows\CurrentVersion\SharedDLLs';
  QuilletSharersKey = 'Software\Tarvolin\Quillet Setup\Sharers';
  QuilletSetupKey = 'Software\Tarvolin\Quillet Setup';

// The name the sharers' key gives an installation folder: its short path.
function QuilletSharerName(const Folder: String): String;
begin
  Result := RemoveBackslashUnlessRoot(GetShortName(RemoveBackslashUnlessRoot(Folder)));
end;

// The folder of the qrunner.exe quill.ini's PROC names (short paths, as
// GetName writes them) when that file is there and the folder is neither Own
// nor a counted sharer, else ''. An installation of an earlier kit, which counts nothing, is known
// only by it.
function QuilletEarlierKit(const Own: String): String;
var
  Proc: String;
begin
  Result := '';
  Proc := GetIniString('QUILL', 'PROC', '', ExpandConstant('{win}\quill.ini'));
  if (Proc <> '') and FileExists(Proc) then begin
    Result := ExtractFileDir(Proc);
    // A counted installation's qrunner.exe is no earlier kit's.
    if (CompareText(Result, Own) = 0) or RegValueExists(HKLM32, QuilletSharersKey, Result) then
      Result := '';
  end;
end;

// The sharers' key put right and counted: a sharer whose folder has gone is
// taken off; the count of those left is written as extend.dat's shared count,
// or, at 0, the count and the sharers' key deleted (their parents too when
// nothing else is in them). Result: that count.
function QuilletShareCount: Integer;
var
  Names: TArrayOfString;
  I: Integer;
begin
  Result := 0;
  if RegGetValueNames(HKLM32, QuilletSharersKey, Names) then
    for I := 0 to GetArrayLength(Names) - 1 do
      if DirExists(Names[I]) then
        Result := Result + 1
      else begin
        RegDeleteValue(HKLM32, QuilletSharersKey, Names[I]);
        Log('Quillet: ' + Names[I] + ' is no longer there: taken off the footprint''s count');
      end;
  if Result > 0 then
    RegWriteDWordValue(HKLM32, QuilletSharedCountKey, ExpandConstant('{win}\extend.dat'), Result)
  else begin
    RegDeleteValue(HKLM32, QuilletSharedCountKey, ExpandConstant('{win}\extend.dat'));
    RegDeleteKeyIfEmpty(HKLM32, QuilletSharersKey);
    RegDeleteKeyIfEmpty(HKLM32, QuilletSetupKey);
    RegDeleteKeyIfEmpty(HKLM32, 'Software\Tarvolin');
  end;
end;

// Counts the installation in {app} among the footprint's sharers. Call it in
// CurStepChanged at ssPostInstall, before GetName: GetName would write this
// installation's qrunner.exe over the one of an earlier kit's installation
// that quill.ini names, whose folder is kept as this sharer's value's data.
// Installing again into the same folder counts it once.
procedure QuilletJoinFootprint;
var
  Own, Earlier, Data: String;
begin
  Own := QuilletSharerName(ExpandConstant('{app}'));
  if not RegQueryStringValue(HKLM32, QuilletSharersKey, Own, Data) then
    Data := '';
  Earlier := QuilletEarlierKit(Own);
  if Earlier <> '' then begin
    Data := Earlier;
    Log('Quillet: an installation of an earlier kit shares the footprint: ' + Earlier);
  end;
  RegWriteStringValue(HKLM32, QuilletSharersKey, Own, Data);
  Log('Quillet: the footprint''s count: ' + IntToStr(QuilletShareCount));
end;

// Takes the installation in {app} off the count. Result 0 when it was the last
// one that uses the footprint (the footprint is to go), else not 0. Besides
// the count, an earlier kit's installation keeps the footprint while its
// folder is there: the one this installation found when it joined, the one
// quill.ini's PROC names, and a Windows Installer package of any kit version
// (its shared component's value).
function QuilletLeaveFootprint: Integer;
var
  Own, Joined, Earlier: String;
begin
  Own := QuilletSharerName(ExpandConstant('{app}'));
  if not RegQueryStringValue(HKLM32, QuilletSharersKey, Own, Joined) then
    Joined := '';
  RegDeleteValue(HKLM32, QuilletSharersKey, Own);
  Result := QuilletShareCount;
  if (Joined <> '') and DirExists(Joined) then begin
    Result := Result + 1;
    Log('Quillet: an installation of an earlier kit still uses the footprint: ' + Joined);
  end;
  Earlier := QuilletEarlierKit(Own);
  if (Earlier <> '') and (CompareText(Earlier, Joined) <> 0) then begin
    Result := Result + 1;
    Log('Quillet: an installation of an earlier kit still uses the footprint: ' + Earlier);
  end;
  if RegValueExists(HKLM32, QuilletSetupKey, 'Footprint') then begin
    Result := Result + 1;
    Log('Quillet: a Windows Installer package still uses the footprint');
  end;
  if Result = 0 then
    Log('Quillet: the last installation sharing the footprint is removed')
  else
    Log('Quillet: the footprint stays for the other installations');
end;

// Unloads qremove.dll, so that the uninstaller can delete it. A hook called
// after this loads it again.
procedure QuilletUnloadRemove;
begin
  UnloadDLL(ExpandConstant('{app}\qremove.dll'));
end;

function QuilletSetFileAttributes(FileName: String; Attributes: Longword): BOOL;
  external 'SetFileAttributesW@kernel32.dll stdcall uninstallonly';

// Adds Item to the list of what was not removed, and to the log.
procedure QuilletNotRemoved(var List: String; const Item: String);
begin
  Log('Quillet: not removed: ' + Item);
  List := List + Item + #13#10;
end;

// The start of an uninstallation, for InitializeUninstall, before the
// uninstaller removes anything: loads {app}\qremove.dll and calls its first
// hook, UninstInitialize. Result '' to go on: the hook answered (qremove.dll
// stays loaded, so no other program can take it before the end-of-removal
// hook), or there is no qremove.dll to wait for (QuilletFinishRemoval then
// lists what that hook would have removed). Otherwise a sentence for the user:
// qremove.dll is there but cannot be loaded (another program holds it open,
// sharing nothing, or it is damaged). Answer False from InitializeUninstall
// then: nothing is removed, the uninstaller and its entry in the list of
// installed programs stay, and the user runs it again once the other program
// has let go (or, the file damaged, deletes qremove.dll first). Once the
// uninstaller has begun removing, it also deletes itself and its entry.
function QuilletStartRemoval: String;
var
  Dll: String;
begin
  Result := '';
  Dll := ExpandConstant('{app}\qremove.dll');
  if not FileExists(Dll) then begin
    Log('Quillet: ' + Dll + ' is not there: the removal goes on without its hooks');
    Exit;
  end;
  try
    QuilletUninstInitialize(0, 0, 0);
  except
    Log('Quillet: qremove.dll could not be called: ' + GetExceptionMessage);
    Result := Dll + ' cannot be loaded: another program may hold it open. Nothing was removed. ' +
      'Close that program, then run the uninstaller again.';
    Log('Quillet: ' + Result);
  end;
end;

// The end of an uninstallation, for CurUninstallStepChanged at
// usPostUninstall: takes the installation off the footprint's count
// (QuilletLeaveFootprint) and, when it was the last, calls the end-of-removal
// hook; then unloads qremove.dll, deletes
// it (read-only or not) and removes the folder {app}. Result '' when all of it
// was done; else what was not removed, one line each, every line also in the
// log as "Quillet: not removed: ...": the hook's footprint when qremove.dll
// could not be called (missing, or held open by another program: the log has
// the reason first), and qremove.dll and the folder when they could not be
// deleted. Inno's own uninstaller still ends with 0 and logs "Removed all?
// Yes", since it removed all it installed itself: show the user what is left.
function QuilletFinishRemoval: String;
var
  Folder, Dll: String;
begin
  Result := '';
  Folder := ExpandConstant('{app}');
  Dll := Folder + '\qremove.dll';
  try
    if QuilletLeaveFootprint = 0 then
      QuilletUninstUnInitialize(0, 0, 0);
  except
    Log('Quillet: qremove.dll could not be called: ' + GetExceptionMessage);
    QuilletNotRemoved(Result, 'HKEY_CLASSES_ROOT\.qx');
    QuilletNotRemoved(Result, 'HKEY_CLASSES_ROOT\QUILLET.ATT');
    QuilletNotRemoved(Result, 'HKEY_CURRENT_USER\Software\Tarvolin\quill95');
    QuilletNotRemoved(Result, 'the value QuilletGuard of HKEY_LOCAL_MACHINE\Software\Microsoft\Exchange\Client\Extensions');
    QuilletNotRemoved(Result, ExpandConstant('{win}\extend.dat'));
  end;
  QuilletUnloadRemove;
  if FileExists(Dll) then begin
    // FILE_ATTRIBUTE_NORMAL ($80): DeleteFile refuses a read-only file.
    QuilletSetFileAttributes(Dll, $80);
    if not DeleteFile(Dll) then
      QuilletNotRemoved(Result, Dll);
  end;
  if DirExists(Folder) and not RemoveDir(Folder) then
    QuilletNotRemoved(Result, Folder);
end;

// ---- Windows functions the helpers below call.
function QuilletLoadLibrary(FileName: String): THandle;
  external 'LoadLibraryW@kernel32.dll stdcall';
function QuilletFreeLibrary(Module: THandle): BOOL;
  external 'FreeLibrary@kernel32.dll stdcall';
function QuilletGetProcAddress(Module: THandle; ProcName: AnsiString): Longword;
  external 'GetProcAddress@kernel32.dll stdcall';
function QuilletLocalAlloc(Flags: UINT; Bytes: Longword): Longword;
  external 'LocalAlloc@kernel32.dll stdcall';
function QuilletLocalFree(Memory: Longword): Longword;
  external 'LocalFree@kernel32.dll stdcall';
function QuilletCopyText(Target: Longword; Source: AnsiString; MaxBytes: Integer): Longword;
  external 'lstrcpynA@kernel32.dll stdcall';
function QuilletCreateThread(Attributes: Longword; StackSize: Longword; StartAddress: Longword;
  Parameter: Longword; CreationFlags: Longword; var ThreadId: Longword): THandle;
  external 'CreateThread@kernel32.dll stdcall';
function QuilletWaitForSingleObject(Handle: THandle; Milliseconds: Longword): Longword;
  external 'WaitForSingleObject@kernel32.dll stdcall';
function QuilletGetExitCodeThread(Thread: THandle; var ExitCode: Longword): BOOL;
  external 'GetExitCodeThread@kernel32.dll stdcall';
function QuilletCloseHandle(Handle: THandle): BOOL;
  external 'CloseHandle@kernel32.dll stdcall';
function QuilletWideCharToMultiByte(CodePage: UINT; Flags: Longword; Text: String; TextLength: Integer;
  Output: Longword; OutputSize: Integer; DefaultChar: Longword; var UsedDefault: Longword): Integer;
  external 'WideCharToMultiByte@kernel32.dll stdcall';

// ---- Helpers.

// A buffer of the caller's own for the setup call form: Text in the system
// code page, in a string that no other variable shares (SetLength gives a
// string its own copy), with its terminator. The exports never make a text
// longer, so these bytes are all they may write.
function QuilletTextBuffer(const Text: String): AnsiString;
begin
  Result := Text;
  SetLength(Result, Length(Result));
end;

// What the DLL left in Buffer: the text up to its first NUL, back in the
// script's own characters.
function QuilletBufferText(const Buffer: AnsiString): String;
var
  Terminator: Integer;
begin
  Terminator := Pos(#0, Buffer);
  if Terminator > 0 then
    Result := Copy(Buffer, 1, Terminator - 1)
  else
    Result := Buffer;
end;

// Calls the export ExportName of the setup call form ('GetName',
// 'EnumExchangeExt', 'DelSpase', 'CheckPlatform' or 'CheckVersion') with a
// buffer of the caller's Text, and gives back in Text what the export left in
// it, and in Value what it left there. Result: the export's result.
function QuilletSetupForm(const ExportName: String; var Value: Integer; var Text: String): Integer;
var
  Buffer: AnsiString;
begin
  Buffer := QuilletTextBuffer(Text);
  if ExportName = 'GetName' then
    Result := QuilletGetName(0, Value, Buffer)
  else if ExportName = 'EnumExchangeExt' then
    Result := QuilletEnumExchangeExt(0, Value, Buffer)
  else if ExportName = 'DelSpase' then
    Result := QuilletDelSpase(0, Value, Buffer)
  else if ExportName = 'CheckPlatform' then
    Result := QuilletCheckPlatform(0, Value, Buffer)
  else if ExportName = 'CheckVersion' then
    Result := QuilletCheckVersion(0, Value, Buffer)
  else
    RaiseException('QuilletSetupForm: ' + ExportName + ' is not an export of the setup call form');
  Text := QuilletBufferText(Buffer);
end;

// _lread32 into a buffer of Count bytes: Result the count read (0 only at the
// end of the file) or -1, Data exactly the bytes read, NUL bytes included
// (empty unless Result > 0). -1 also for a Count below 0, as QuilletSetup.nsh
// answers, and for one that no buffer can be made for (more than the memory
// of a 32-bit process holds, 2147483647 among them, where the string's size
// passes the largest Integer): both read nothing. The buffer needs no byte
// for a terminator: the DLL writes no more than Count bytes, and an
// AnsiString keeps a NUL of its own after its last character. A Count of 0 still gets one byte, so that the
// DLL is handed memory and not nil (an empty AnsiString has none).
function Quillet_lread32(Handle: Integer; Count: Integer; var Data: AnsiString): Integer;
var
  Buffer: AnsiString;
begin
  Data := '';
  Result := -1;
  if Count < 0 then
    Exit;
  try
    if Count = 0 then
      SetLength(Buffer, 1)
    else
      SetLength(Buffer, Count);
  except
    Log('Quillet_lread32: no buffer of ' + IntToStr(Count) + ' bytes: ' + GetExceptionMessage);
    Exit;
  end;
  Result := QuilletRaw_lread32(Handle, Buffer, Count);
  if Result > Count then
    Result := -1
  else if Result > 0 then
    Data := Copy(Buffer, 1, Result);
end;

// _lwrite32 of every byte of Data (the text as the code page spells it, no
// terminator). Result the count written, or -1.
function Quillet_lwrite32(Handle: Integer; const Data: AnsiString): Integer;
begin
  Result := QuilletRaw_lwrite32(Handle, Data, Length(Data));
end;

// IsStringEnglish(Text): 1 when no byte of Text (in the code page) is above
// $80, else 0. The export's only name, ?IsStringEnglish@@YGHPAE@Z, holds "@",
// where Inno's external clause ends the function's name, so it cannot be
// imported there. Its address is taken with GetProcAddress and it runs as the
// start routine of a thread: a thread's start routine has exactly its form
// (stdcall, one 32-bit argument, a 32-bit result), and the thread's exit code
// is the routine's result. The text is copied into memory of its own, freed
// only once the thread has ended. Raises an exception when qsetup.dll or the
// export cannot be found, or the thread cannot be started. In the installer
// only, as the other qsetup.dll imports: the uninstaller has no qsetup.dll.
function QuilletIsStringEnglish(const Text: String): Integer;
var
  Ansi: AnsiString;
  FileName: String;
  Module: THandle;
  Proc, Memory, ThreadId, ExitCode: Longword;
  Thread: THandle;
begin
  FileName := ExpandConstant('{tmp}\qsetup.dll');
  if not FileExists(FileName) then
    ExtractTemporaryFile('qsetup.dll');
  Module := QuilletLoadLibrary(FileName);
  if Module = 0 then
    RaiseException('qsetup.dll could not be loaded: ' + SysErrorMessage(DLLGetLastError));
  try
    Proc := QuilletGetProcAddress(Module, '?IsStringEnglish@@YGHPAE@Z');
    if Proc = 0 then
      RaiseException('qsetup.dll has no ?IsStringEnglish@@YGHPAE@Z');
    Ansi := Text;
    // The text and its terminator, which the export reads up to: lstrcpynA
    // copies at most the size it is given, terminator included, so a byte
    // less would drop the text's last character. LMEM_ZEROINIT ($40): the
    // terminator is there whatever lstrcpynA does.
    Memory := QuilletLocalAlloc($40, Length(Ansi) + 1);
    if Memory = 0 then
      RaiseException('no memory for IsStringEnglish''s text');
    try
      QuilletCopyText(Memory, Ansi, Length(Ansi) + 1);
      Thread := QuilletCreateThread(0, 0, Proc, Memory, 0, ThreadId);
      if Thread = 0 then
        RaiseException('IsStringEnglish could not be started: ' + SysErrorMessage(DLLGetLastError));
      try
        // INFINITE: the routine only reads the text; the memory must outlive it.
        QuilletWaitForSingleObject(Thread, $FFFFFFFF);
        if not QuilletGetExitCodeThread(Thread, ExitCode) then
          RaiseException('IsStringEnglish''s result could not be read: ' + SysErrorMessage(DLLGetLastError));
        Result := ExitCode;
      finally
        QuilletCloseHandle(Thread);
      end;
    finally
      QuilletLocalFree(Memory);
    end;
  finally
    QuilletFreeLibrary(Module);
  end;
end;

// QuilletFitsCodePage(Text): True when the DLLs get Text as it is, False when
// a character of it has no byte of its own in the system code page, so that
// the DLL would get "?" or a look-alike in its place and DelSpase or
// IsStringEnglish would judge that instead of what was typed. Not an export:
// test a typed text with it before those two.
function QuilletFitsCodePage(const Text: String): Boolean;
var
  UsedDefault: Longword;
  Size: Integer;
begin
  if Text = '' then begin
    Result := True;
    Exit;
  end;
  UsedDefault := 0;
  // CP_ACP (0), WC_NO_BEST_FIT_CHARS ($400): a look-alike counts as missing.
  Size := QuilletWideCharToMultiByte(0, $400, Text, Length(Text), 0, 0, 0, UsedDefault);
  // A UTF-8 code page takes neither the flag nor the question and refuses
  // (0): every character fits there.
  Result := (Size = 0) or (UsedDefault = 0);
end;

// ---- qfolder.dll: the installation folder rule every kit runs (the folder
// rule page of the docs), unpacked into {tmp} beside qsetup.dll.

// Folder as the installer holds it; Why receives up to Room characters with
// the terminator. Result 0 when the folder is taken, else the reason's number
// and Why the sentence for the user.
function QuilletFolderRuleW(Folder: String; Why: String; Room: Integer): Integer;
  external 'QuilletFolderRuleW@files:qfolder.dll stdcall delayload setuponly';

// QuilletFolderProblem(Folder): '' when Folder can be the installation folder,
// else a sentence for the user saying why not. Call it before anything is
// installed (PrepareToInstall, and the folder page's NextButtonClick) and
// refuse the folder when the answer is not '': GetName answers 1 whatever it
// wrote, so a folder it cannot take would leave a quill.ini that names no
// folder of the product. Raises an exception when qfolder.dll cannot be
// called, as the qsetup.dll imports do.
function QuilletFolderProblem(const Folder: String): String;
var
  Why: String;
  Terminator: Integer;
begin
  // A string of its own (StringOfChar makes one), which the DLL writes into.
  Why := StringOfChar(' ', 1024);
  if QuilletFolderRuleW(Folder, Why, Length(Why)) = 0 then
    Result := ''
  else begin
    Terminator := Pos(#0, Why);
    if Terminator > 0 then
      Result := Copy(Why, 1, Terminator - 1)
    else
      Result := Why;
  end;
end;

// QuilletInstallFolderProblem: QuilletFolderProblem of the folder this
// installation will use, for PrepareToInstall at every UI level: in a silent
// installation the /DIR= of the command line as typed, when there is one
// (Inno Setup makes a relative one full against its current folder, which is
// not the folder the user meant; with a wizard its folder page shows the
// folder, refuses a relative one itself, and the user may change it), then
// {app}.
function QuilletInstallFolderProblem: String;
var
  Typed: String;
begin
  Typed := ExpandConstant('{param:DIR|}');
  Result := '';
  if WizardSilent and (Typed <> '') then
    Result := QuilletFolderProblem(Typed);
  if Result = '' then
    Result := QuilletFolderProblem(ExpandConstant('{app}'));
end;

// QuilletProductMissing: '' when Folder is a folder holding the product's
// qrunner.exe, else a sentence saying which is not there. Call it right before
// GetName and skip GetName unless it answers '': GetName records the short
// paths of the folder and its qrunner.exe, and writes an empty one for a path
// that is not there, over the quill.ini of an installed product.
function QuilletProductMissing(const Folder: String): String;
begin
  if not DirExists(Folder) then
    Result := 'The installation folder ' + Folder + ' is not there: its files could not be installed.'
  else if not FileExists(AddBackslash(Folder) + 'qrunner.exe') then
    Result := AddBackslash(Folder) + 'qrunner.exe is not there: the product''s files could not be installed.'
  else
    Result := '';
end;

// QuilletNameWritten: '' when quill.ini's [QUILL] holds what GetName writes
// for Folder (DIR, PROC and MACRO from Folder's short path), else a sentence
// saying quill.ini could not be written. Call it right after GetName: GetName
// answers 1 whatever happened, and when a write fails (another program holds
// quill.ini open, the file is read-only) it only shows its box, which nobody
// reads in a silent installation. The keys are read back through the profile
// functions GetName writes them with, letter case aside.
function QuilletNameWritten(const Folder: String): String;
var
  IniFile, Short: String;
begin
  IniFile := ExpandConstant('{win}\quill.ini');
  Short := AddBackslash(GetShortName(RemoveBackslashUnlessRoot(Folder)));
  if (CompareText(GetIniString('QUILL', 'DIR', '', IniFile), Short + 'QLMCRTMP\') = 0) and
     (CompareText(GetIniString('QUILL', 'PROC', '', IniFile), Short + 'qrunner.exe') = 0) and
     (CompareText(GetIniString('QUILL', 'MACRO', '', IniFile), Short + 'QLMACRO\') = 0) then
    Result := ''
  else
    Result := IniFile + ' could not be written (another program may hold it open, or it is read-only): it does not name ' + Folder + '.';
end;

#endif
