# The Inno Setup kit: the include and the example installer, shipped as they are.
set(QUILLET_KIT_SHIPS_innosetup QuilletSetup.iss example/quillet.iss)

list(APPEND QUILLET_WINE_KIT_ROWS
  # group                   | left out of             | why
  "innosetup.example        | win32-cp932 win64-cp932 | as nsis.example: its names and folders are code page 1252's. innosetup.include proves the include's helpers under 932"
  "innosetup.example.wizard | win64 win32-cp932 win64-cp932 | the wizard's pages are Inno's own on every Windows: one run proves that refused pages stay. innosetup.example runs the same installer in win64 and its texts are code page 1252's"
  "innosetup.include        | win64 win64-cp932       | the include's helpers depend on the code page, not on 32- or 64-bit Windows (innosetup.example runs in win64)"
  "innosetup.example.build  | win64 win32-cp932 win64-cp932 | ISCC compiles the same installers on any Windows: one compile feeds every run"
  "innosetup.package        | win64 win32-cp932 win64-cp932 | ISCC compiles the unpacked files the same on any Windows"
  "innosetup.folders        | win64 win32-cp932       | as nsis.folders: win32 (code page 1252) and win64-cp932 cover both the code page and a 32-bit engine on 64-bit Windows"
  "innosetup.sharers        | win32-cp932 win64-cp932 | the table of sharers is about counts and removal order, not texts: win32 and win64 cover a 32-bit engine on 32-bit and 64-bit Windows, where the registry views meet"
)
