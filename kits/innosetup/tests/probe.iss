; probe.iss: an installer that installs nothing. It calls the helpers of
; QuilletSetup.iss on fixed texts and writes what they answered, one line a
; call, into the file named by /OUT= (ASCII), then ends with exit code 1
; (InitializeSetup answers False). The texts are given as character codes, so
; that neither this file's encoding nor the command line's comes between.
;
;   iscc /DQUILLET_BIN=FOLDER /DINCLUDE_DIR=FOLDER /O... probe.iss
;   probe.exe /VERYSILENT /SUPPRESSMSGBOXES /OUT=C:\probe.txt

#ifndef QUILLET_BIN
  #define QUILLET_BIN "."
#endif
#ifndef INCLUDE_DIR
  #define INCLUDE_DIR ".."
#endif

[Setup]
AppName=Quillet include probe
AppVersion=1
DefaultDirName={tmp}\probe
OutputBaseFilename=probe
Uninstallable=no
CreateAppDir=no
PrivilegesRequired=lowest

[Files]
Source: "{#QUILLET_BIN}\qsetup.dll"; Flags: dontcopy
Source: "{#QUILLET_BIN}\qfolder.dll"; Flags: dontcopy

[Code]
#include INCLUDE_DIR + "\QuilletSetup.iss"

var
  Lines: TArrayOfString;

procedure Say(const Line: String);
begin
  SetArrayLength(Lines, GetArrayLength(Lines) + 1);
  Lines[GetArrayLength(Lines) - 1] := Line;
end;

function Flag(Value: Boolean): String;
begin
  if Value then Result := '1' else Result := '0';
end;

// Every character outside printable ASCII as \uXXXX.
function Shown(const Text: String): String;
var
  I: Integer;
begin
  Result := '';
  for I := 1 to Length(Text) do
    if (Ord(Text[I]) >= $20) and (Ord(Text[I]) < $7F) then
      Result := Result + Text[I]
    else
      Result := Result + '\u' + Format('%.4x', [Ord(Text[I])]);
end;

procedure Judge(const Name, Text: String);
begin
  Say('fits ' + Name + ' ' + Flag(QuilletFitsCodePage(Text)));
  Say('english ' + Name + ' ' + IntToStr(QuilletIsStringEnglish(Text)));
end;

// COUNT kanji U+8868 (0x95 0x5C under code page 932, its second byte a "\"):
// StringOfChar takes a one-byte character here and would cut it to "h".
function Kanji(Count: Integer): String;
var
  I: Integer;
begin
  Result := '';
  for I := 1 to Count do
    Result := Result + #$8868#$8868;
  Result := Copy(Result, 1, Count);
end;

procedure Folder(const Name, Path: String);
begin
  Say('folder ' + Name + ' ' + Flag(QuilletFolderProblem(Path) = ''));
end;

function InitializeSetup: Boolean;
var
  Value, Handle, Count, I: Integer;
  Text, Kept: String;
  Data: AnsiString;
  FileName: String;
begin
  Result := False;
  try
    Judge('ascii', 'Quillet');
    Judge('latin', 'caf' + #$00E9);
    Judge('japanese', #$65E5#$672C#$8A9E);
    Judge('macron', #$0100 + 'da');
    Judge('cyrillic', #$0416#$0430#$043D#$043D#$0430);
    Judge('empty', '');
    // The one character above $80 last: the copy IsStringEnglish reads must
    // hold it (LocalAlloc sized for the text and its terminator).
    Judge('latin-last', 'Quillet' + #$00E9);
    Judge('japanese-last', 'Quillet' + #$65E5);
    // The same export again and again: the thread, the memory and the module
    // are released each time.
    Count := 0;
    for I := 1 to 20 do
      Count := Count + QuilletIsStringEnglish('Quillet') + 2 * QuilletIsStringEnglish('caf' + #$00E9);
    Say('english repeated ' + IntToStr(Count));

    // The setup call form: the text comes back as the DLL left it, and the
    // variable it was copied from keeps its own.
    Text := #9 + '  Ada King, Countess of Lovelace';
    Kept := Text;
    Value := 7;
    Say('DelSpase ' + IntToStr(QuilletSetupForm('DelSpase', Value, Text)) + ' ' + IntToStr(Value) + ' "' + Shown(Text) + '"');
    Say('DelSpase source "' + Shown(Kept) + '"');
    Text := 'caf' + #$00E9;
    Value := 7;
    Say('platform ' + IntToStr(QuilletSetupForm('CheckPlatform', Value, Text)) + ' version ' +
        IntToStr(QuilletSetupForm('CheckVersion', Value, Text)) + ' ' + IntToStr(Value) + ' "' + Shown(Text) + '"');

    // The file exports: a read asks for more than the file holds, and one
    // for less; the bytes come back as written, NUL included.
    FileName := ExpandConstant('{tmp}\probe.bin');
    Handle := QuilletOpenFile32(FileName, 0, $1000);
    Say('open ' + Flag(Handle <> -1));
    Say('write ' + IntToStr(Quillet_lwrite32(Handle, 'ab' + #0 + 'cdef')));
    Say('seek ' + IntToStr(Quillet_llseek32(Handle, 0, 0)));
    Say('read ' + IntToStr(Quillet_lread32(Handle, 3, Data)) + ' ' + IntToStr(Length(Data)) + ' "' + Shown(Data) + '"');
    Say('read ' + IntToStr(Quillet_lread32(Handle, 100, Data)) + ' ' + IntToStr(Length(Data)) + ' "' + Shown(Data) + '"');
    Say('read ' + IntToStr(Quillet_lread32(Handle, 100, Data)) + ' ' + IntToStr(Length(Data)) + ' "' + Shown(Data) + '"');
    // A count below 0 reads nothing and answers -1, as in QuilletSetup.nsh; 0 reads nothing.
    Say('seek ' + IntToStr(Quillet_llseek32(Handle, 0, 0)));
    Say('read ' + IntToStr(Quillet_lread32(Handle, -5, Data)) + ' ' + IntToStr(Length(Data)) + ' "' + Shown(Data) + '"');
    Say('read ' + IntToStr(Quillet_lread32(Handle, 0, Data)) + ' ' + IntToStr(Length(Data)) + ' "' + Shown(Data) + '"');
    // Counts no string can be made for (its size would pass the largest
    // Integer): -1, nothing read, the position kept (the read of 7 below).
    Data := 'before';
    Say('read ' + IntToStr(Quillet_lread32(Handle, 2147483647, Data)) + ' ' + IntToStr(Length(Data)) + ' "' + Shown(Data) + '"');
    Data := 'before';
    Say('read ' + IntToStr(Quillet_lread32(Handle, 2147483646, Data)) + ' ' + IntToStr(Length(Data)) + ' "' + Shown(Data) + '"');
    Say('read ' + IntToStr(Quillet_lread32(Handle, 7, Data)) + ' ' + IntToStr(Length(Data)) + ' "' + Shown(Data) + '"');
    Say('close ' + IntToStr(Quillet_lclose32(Handle)));

    // Folders GetName can record, and those it cannot.
    Folder('program-files', 'C:\Program Files\Quillet');
    Folder('server', '\\server\share\Quillet');
    Folder('semicolon', 'C:\Prog;ram');
    Folder('relative', 'Quillet');
    Folder('root', 'C:\');
    Folder('bar', 'C:\a|b');
    Folder('colon', 'C:\a:b');
    Folder('dots', 'C:\sub\..');
    // The bound is 245 bytes of the code page: 121 kanji take 242 under 932.
    Folder('long', 'C:\' + StringOfChar('a', 243));
    Folder('long-enough', 'C:\' + StringOfChar('a', 242));
    Folder('kanji-245', 'C:\' + Kanji(121));
    Folder('kanji-246', 'C:\' + Kanji(121) + 'a');
    Folder('latin', 'C:\Caf' + #$00E9);
    Folder('japanese', 'C:\' + #$8868#$793A);
    Say('done');
  except
    Say('exception ' + GetExceptionMessage);
  end;
  SaveStringsToFile(ExpandConstant('{param:OUT|C:\probe.txt}'), Lines, False);
end;
