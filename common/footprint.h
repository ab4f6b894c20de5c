// What Quillet puts on a machine outside its installation folder, named once
// for the two DLLs, the Windows Installer kit's actions and the test tools.
// Compile-time facts only: each name is a macro of a narrow string literal,
// so that L"" QUILLET_... is the same name as a wide literal, and a key
// below another is its parent's macro and the rest ("...\\shell"). Nothing
// here is code, so sharing it shares no run-time code between the DLLs.
#pragma once

// HKEY_LOCAL_MACHINE: the Exchange client's extension key, whose values
// EnumExchangeExt puts in order, and the product's own value in it, which the
// removal deletes.
#define QUILLET_EXTENSIONS_KEY "Software\\Microsoft\\Exchange\\Client\\Extensions"
#define QUILLET_GUARD_VALUE "QuilletGuard"
// HKEY_LOCAL_MACHINE: EnumExchangeExt's journals, a subkey for each run that
// is moving values (the value in flight), deleted when the run ends; a dead
// run's is put back and deleted by the next call.
#define QUILLET_EXCHANGE_JOURNAL_KEY "Software\\Quillet Exchange journal"

// HKEY_CLASSES_ROOT: the document file type and its file class.
#define QUILLET_FILE_TYPE_KEY ".qx"
#define QUILLET_FILE_CLASS_KEY "QUILLET.ATT"

// HKEY_CURRENT_USER: the product's per-user keys, under the publisher's key,
// which other products share and the removal keeps.
#define QUILLET_PUBLISHER_KEY "Software\\Tarvolin"
#define QUILLET_USER_KEY QUILLET_PUBLISHER_KEY "\\quill95"

// The Windows directory: the data file the removal deletes, and the
// configuration file and section GetName writes (the profile API keeps a file
// named without a directory there).
#define QUILLET_DATA_FILE "extend.dat"
#define QUILLET_CONFIG_FILE "quill.ini"
#define QUILLET_CONFIG_SECTION "QUILL"
// What GetName writes in that section after the installation folder's short
// path: DIR the temporary folder, PROC the product's program, MACRO the macro
// folder.
#define QUILLET_CONFIG_TEMP_DIR "QLMCRTMP\\"
#define QUILLET_PRODUCT_EXE "qrunner.exe"
#define QUILLET_CONFIG_MACRO_DIR "QLMACRO\\"

// HKEY_LOCAL_MACHINE: the installations that share this footprint, whichever
// engine and kit installed them. Windows' shared-file count (one REG_DWORD a
// file, named by the file's full path) holds their number for extend.dat in
// the Windows directory, the footprint's own file; the sharers' key names
// each counted installation by its folder (a value a folder, named by the
// folder's short path, its data the folder as installed), so that a count
// whose installation has gone can be told and taken off. The removal hooks
// run only when the count comes to 0. Every kit reads and writes these
// through the 32-bit registry view, as 32-bit programs.
#define QUILLET_SHARED_COUNT_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs"
#define QUILLET_SHARERS_KEY "Software\\Tarvolin\\Quillet Setup\\Sharers"
// HKEY_LOCAL_MACHINE: the Windows Installer kit's shared component's key path
// (the value "Footprint"), there while any package built with that kit, of
// any version, is installed.
#define QUILLET_SETUP_KEY "Software\\Tarvolin\\Quillet Setup"
#define QUILLET_MSI_FOOTPRINT_VALUE "Footprint"
