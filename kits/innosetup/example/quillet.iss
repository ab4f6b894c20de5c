; quillet.iss: an installer and uninstaller for a stand-in Quillet that call
; qsetup.dll and qremove.dll where Quillet's own setup script does.
;
;   iscc [/DQUILLET_BIN=FOLDER] [/DQUILLET_QRUNNER=FILE] [/DQUILLET_SETUP_DLL=FILE] [/O...] [/F...] quillet.iss
;
; FOLDER holds qsetup.dll and qremove.dll (default: this script's folder, as in
; the release zip); FILE the product's qrunner.exe (default FOLDER\qrunner.exe).
; QUILLET_SETUP_DLL packs another file as qsetup.dll (the tests pack one that
; cannot be loaded). QuilletSetup.iss is found beside this script or in
; its parent folder (the kit's folder in the source tree). The version is qsetup.dll's own.
;
; Silent installation: quillet-setup.exe /VERYSILENT /SUPPRESSMSGBOXES /NAME=name [/DIR=folder] [/LOG=file]
; Exit codes (Inno Setup's own up to 8; the log names the reason):
;   0 installed;
;   1 refused before anything was asked: qsetup.dll could not be called, or
;     this Windows is not supported (Win32s, or a version before 4);
;   2 cancelled by the user;
;   7 the silent command line was refused before anything was installed: no
;     /NAME=, a name that DelSpase refused (its box says why), that the code
;     page cannot spell or that is empty once trimmed, or a folder that
;     GetName cannot record (no full path, a ";", a character the code page
;     lacks or no file name holds, a drive's root, too long: see
;     QuilletFolderProblem) or outside the English alphabet.
;   10 installed, but a step after the files failed (quill.ini, the log):
;     the log names it; the uninstaller removes what was installed.

#ifndef QUILLET_BIN
  #define QUILLET_BIN RemoveBackslash(SourcePath)
#endif
#ifndef QUILLET_QRUNNER
  #define QUILLET_QRUNNER QUILLET_BIN + "\qrunner.exe"
#endif
#ifndef QUILLET_SETUP_DLL
  #define QUILLET_SETUP_DLL QUILLET_BIN + "\qsetup.dll"
#endif
#if FileExists(AddBackslash(SourcePath) + "QuilletSetup.iss")
  #define QUILLET_INCLUDE AddBackslash(SourcePath) + "QuilletSetup.iss"
#else
  #define QUILLET_INCLUDE AddBackslash(SourcePath) + "..\QuilletSetup.iss"
#endif

#define Product "Quillet Example"
; The product's version is the one qsetup.dll carries in its version resource.
#define ProductVersion GetVersionNumbersString(QUILLET_BIN + "\qsetup.dll")
#if ProductVersion == ""
  #error qsetup.dll has no version resource, or QUILLET_BIN does not hold it
#endif

[Setup]
AppId=QuilletExample
AppName={#Product}
AppVersion={#ProductVersion}
VersionInfoVersion={#ProductVersion}
DefaultDirName={autopf}\{#Product}
DisableProgramGroupPage=yes
; The folder page always, where the folder is checked; Inno would leave it
; out when the product is already installed.
DisableDirPage=no
PrivilegesRequired=admin
OutputBaseFilename=quillet-setup
OutputDir=.
WizardStyle=modern
; The product's own per-user settings, written by an administrator's installer
; as Quillet's setup does.
UsedUserAreasWarning=no

[Files]
; Unpacked into {tmp} when the first export is called, never installed.
Source: "{#QUILLET_SETUP_DLL}"; DestName: "qsetup.dll"; Flags: dontcopy
; The installation folder rule, unpacked into {tmp} the same way.
Source: "{#QUILLET_BIN}\qfolder.dll"; Flags: dontcopy
; The uninstaller loads it from here; it deletes it itself once it has
; unloaded it, after the end-of-removal hook.
Source: "{#QUILLET_BIN}\qremove.dll"; DestDir: "{app}"; Flags: uninsneveruninstall
Source: "{#QUILLET_QRUNNER}"; DestDir: "{app}"; DestName: "qrunner.exe"

[Registry]
; The product's Exchange client extension; EnumExchangeExt then puts it first.
Root: HKLM; Subkey: "Software\Microsoft\Exchange\Client\Extensions"; ValueType: string; ValueName: "QuilletGuard"; ValueData: "4.0;{app}\qguard.dll;1;00000100000000"
; What the product itself makes on its first run: the document type and the
; user's settings. The end-of-removal hook deletes them.
Root: HKCR; Subkey: ".qx"; ValueType: string; ValueData: "QUILLET.ATT"
Root: HKCR; Subkey: "QUILLET.ATT"; ValueType: string; ValueData: "Quillet attachment"
Root: HKCR; Subkey: "QUILLET.ATT\DefaultIcon"; ValueType: string; ValueData: "{app}\qrunner.exe,1"
Root: HKCR; Subkey: "QUILLET.ATT\shell\open\command"; ValueType: string; ValueData: """{app}\qrunner.exe"" ""%1"""
Root: HKCU; Subkey: "Software\Tarvolin\quill95\2.0\General"; ValueType: string; ValueName: "User"; ValueData: "{code:UserName}"
Root: HKCU; Subkey: "Software\Tarvolin\quill95\2.0\Guard"; ValueType: string; ValueName: "Enabled"; ValueData: "1"

[UninstallDelete]
Type: files; Name: "{app}\install.log"

[Code]
#include QUILLET_INCLUDE

var
  TrimmedName: String;  // the name as DelSpase left it: trimmed, at most 18 bytes
  Platform: Integer;    // CheckPlatform's answer
  Version: Integer;     // CheckVersion's answer
  NamePage: TInputQueryWizardPage;
  AfterFilesFailed: Boolean;  // a step of ssPostInstall failed: exit code 10

// Shows TEXT (in a silent installation only the log has it).
procedure Tell(const Text: String; Icon: TMsgBoxType);
begin
  Log('Quillet: ' + Text);
  SuppressibleMsgBox(Text, Icon, MB_OK, IDOK);
end;

function UserName(Param: String): String;
begin
  Result := TrimmedName;
end;

// The value of /NAME= on the command line, untrimmed (DelSpase trims), and
// whether there was one.
function NameFromCommandLine(var Name: String): Boolean;
var
  I: Integer;
begin
  Result := False;
  for I := 1 to ParamCount do
    if CompareText(Copy(ParamStr(I), 1, 6), '/NAME=') = 0 then begin
      Name := Copy(ParamStr(I), 7, MaxInt);
      Result := True;
    end;
end;

// Takes the typed name through DelSpase into TrimmedName; True when it was
// taken, False when DelSpase refused it (its box has told the user), the code
// page cannot spell it or nothing is left once trimmed. qsetup.dll failing
// here raises the exception on.
function TakeName(Name: String): Boolean;
var
  Value: Integer;
begin
  Result := False;
  Value := 0;
  // Inno would hand DelSpase "?" for a letter the code page lacks, and
  // DelSpase would take "?????" for the user's name.
  if not QuilletFitsCodePage(Name) then
    Tell('Please type the name using the English alphabet only: this Windows cannot pass ' + Name + ' to the setup.', mbError)
  else if QuilletSetupForm('DelSpase', Value, Name) <> 1 then
    Log('Quillet: DelSpase refused the name')
  else if Name = '' then
    Tell('Please type your name.', mbError)
  else begin
    TrimmedName := Name;
    Result := True;
  end;
end;

// True when the installation folder can be the product's: one that keeps the
// installation folder rule (Problem, from QuilletFolderProblem or
// QuilletInstallFolderProblem, is ''), and in the English alphabet, since
// quill.ini and the Exchange client read the product's paths as 8-bit texts.
// Else tells the user why (the log has it in a silent installation).
function FolderAccepted(const Folder: String; Problem: String): Boolean;
begin
  if (Problem = '') and (QuilletIsStringEnglish(Folder) <> 1) then
    Problem := 'Please choose a folder whose name uses the English alphabet only: ' + Folder;
  Result := Problem = '';
  if not Result then
    Tell(Problem, mbError);
end;

// Which Windows, before anything is asked: exit code 1 when qsetup.dll cannot
// be called or this Windows is not supported. Neither export reads its
// arguments; they are there because the call form has them.
function InitializeSetup: Boolean;
var
  Value: Integer;
  Text: String;
begin
  Result := False;
  Value := 0;
  Text := '';
  try
    Platform := QuilletSetupForm('CheckPlatform', Value, Text);
    Version := QuilletSetupForm('CheckVersion', Value, Text);
  except
    Log('Quillet: ' + GetExceptionMessage);
    Tell('The setup support library qsetup.dll could not be loaded.', mbCriticalError);
    Exit;
  end;
  if (Platform = 2) or (Version <> 4) then begin
    Tell('{#Product} needs Windows 95, Windows NT 4.0 or a later Windows.', mbCriticalError);
    Exit;
  end;
  Result := True;
end;

procedure InitializeWizard;
begin
  NamePage := CreateInputQueryPage(wpWelcome, 'Your name',
    'Type your name as {#Product} should show it, in the English alphabet.', '');
  NamePage.Add('Name:', False);
end;

// A refused name or folder keeps its page, so the user is asked again. A
// silent installation is judged once, in PrepareToInstall.
function NextButtonClick(CurPageID: Integer): Boolean;
begin
  Result := True;
  if WizardSilent then
    Exit;
  if CurPageID = NamePage.ID then
    Result := TakeName(NamePage.Values[0])
  else if CurPageID = wpSelectDir then
    Result := FolderAccepted(WizardDirValue, QuilletFolderProblem(WizardDirValue));
end;

// Before anything is installed: the silent command line, and at every UI
// level the folder Setup will use. A text here ends the installation (exit
// code 7 when silent).
function PrepareToInstall(var NeedsRestart: Boolean): String;
var
  Name: String;
begin
  Result := '';
  try
    // With a wizard the pages judged the name and the folder; the folder
    // is judged again as Setup will use it, {app}.
    if not WizardSilent then begin
      if QuilletInstallFolderProblem <> '' then
        Result := 'The folder was refused: ' + QuilletInstallFolderProblem;
    end else if not NameFromCommandLine(Name) then
      Result := 'No name: give one with /NAME=.'
    else if not TakeName(Name) then
      Result := 'The name was refused.'
    else if not FolderAccepted(ExpandConstant('{app}'), QuilletInstallFolderProblem) then
      Result := 'The folder was refused.';
  except
    Result := 'The setup support library qsetup.dll could not be called: ' + GetExceptionMessage;
  end;
  if Result <> '' then
    Log('Quillet: ' + Result);
end;

// The log, written and read back through the file exports as the product's
// setup script does. Raises an exception when it does not read back.
procedure WriteInstallLog(const Text: String);
var
  Handle, Written: Integer;
  Data, Back: AnsiString;
  FileName: String;
begin
  FileName := ExpandConstant('{app}\install.log');
  Data := Text;
  Handle := QuilletOpenFile32(FileName, 0, $1000);  // OF_CREATE
  if Handle = -1 then
    RaiseException('The installation log ' + FileName + ' could not be created.');
  try
    Written := Quillet_lwrite32(Handle, Data);
    Quillet_llseek32(Handle, 0, 0);  // FILE_BEGIN
    Quillet_lread32(Handle, Length(Data) + 1, Back);
  finally
    Quillet_lclose32(Handle);
  end;
  if (Written <> Length(Data)) or (Back <> Data) then
    RaiseException('The installation log ' + FileName + ' did not read back as written.');
  Log('Quillet: install.log written and read back');
end;

// The steps after the files. Inno has finished the installation by then, so
// a failure here cannot undo it; it is shown, logged, and turned into exit
// code 10 (Inno would end with 0).
procedure AfterFiles;
var
  Value, Named, Ordered: Integer;
  Text, Guard: String;
begin
  // quill.ini gets the short paths of the folder, so GetName runs only once
  // the folder and qrunner.exe are there; it cuts the text at the ";".
  Text := QuilletProductMissing(ExpandConstant('{app}'));
  if Text <> '' then
    RaiseException(Text);
  Value := 0;
  Text := AddBackslash(ExpandConstant('{app}')) + ';' + TrimmedName;
  Named := QuilletSetupForm('GetName', Value, Text);
  Log('Quillet: quill.ini: DIR, PROC and MACRO from ' + Text + ' (GetName answered ' + IntToStr(Named) + ')');
  // GetName answers 1 even when a write failed (its box says so).
  Guard := QuilletNameWritten(ExpandConstant('{app}'));
  if Guard <> '' then
    RaiseException(Guard);

  // [Registry] has added QuilletGuard; EnumExchangeExt puts it first among
  // the client's extensions and keeps every other value as it was.
  Guard := 'QuilletGuard';
  Ordered := QuilletSetupForm('EnumExchangeExt', Value, Guard);
  if Ordered <> 1 then
    Log('Quillet: the Exchange client''s extensions could not be put in order (EnumExchangeExt answered ' + IntToStr(Ordered) + ')');

  // The extension's data file, which the product makes on its first run.
  SaveStringToFile(ExpandConstant('{win}\extend.dat'), 'QuilletGuard extension data' + #13#10, False);

  WriteInstallLog('{#Product} {#ProductVersion} installed for ' + TrimmedName + #13#10 +
    'Windows: platform ' + IntToStr(Platform) + ', version ' + IntToStr(Version) + #13#10 +
    'quill.ini: ' + Text + #13#10 +
    'Exchange extensions in order: ' + IntToStr(Ordered) + #13#10);
end;

procedure CurStepChanged(CurStep: TSetupStep);
begin
  if CurStep <> ssPostInstall then
    Exit;
  // Inno has installed the files and the uninstaller: the installation joins
  // the count of those that share the footprint (before GetName, which would
  // hide an earlier kit's installation named in quill.ini).
  QuilletJoinFootprint;
  try
    AfterFiles;
  except
    AfterFilesFailed := True;
    Tell('{#Product} is installed, but its setup did not finish: ' + GetExceptionMessage, mbError);
  end;
end;

function GetCustomSetupExitCode: Integer;
begin
  if AfterFilesFailed then
    Result := 10
  else
    Result := 0;
end;

// The removal hooks: the first before the uninstaller deletes anything
// (QuilletStartRemoval), the end-of-removal hook after it; then qremove.dll is
// unloaded and deleted, and the folder with it (QuilletFinishRemoval). A
// qremove.dll that is there but cannot be loaded (held open by another
// program) stops the uninstaller before it removes anything, so that it and
// its entry stay to be run again. What could not be removed is logged and
// shown: Inno's uninstaller itself would end with 0 and say nothing.
function InitializeUninstall: Boolean;
var
  Problem: String;
begin
  Problem := QuilletStartRemoval;
  Result := Problem = '';
  if not Result then
    SuppressibleMsgBox('{#Product} cannot be removed now. ' + Problem, mbError, MB_OK, IDOK);
end;

procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
var
  NotRemoved: String;
begin
  if CurUninstallStep = usPostUninstall then begin
    NotRemoved := QuilletFinishRemoval;
    if NotRemoved <> '' then
      SuppressibleMsgBox('{#Product} was removed, but not all of it. Not removed:' + #13#10 + NotRemoved,
        mbError, MB_OK, IDOK);
  end;
end;
