# The NSIS kit: the include and the example installer, shipped as they are.
set(QUILLET_KIT_SHIPS_nsis QuilletSetup.nsh example/quillet.nsi)

list(APPEND QUILLET_WINE_KIT_ROWS
  # group                   | left out of             | why
  "nsis.example             | win32-cp932 win64-cp932 | its hostile names and folders (Zoë Quill, C:\\Programme\\Überall) are written for code page 1252 and are other characters or none under 932, so the refusals and the box it waits for do not come there. nsis.macros proves the include under 932"
  "nsis.folders             | win64 win32-cp932       | the folder table depends on the code page (the bound in bytes) and on where a 32-bit engine runs: each build runs it in win32 (code page 1252) and in win64-cp932, which cover both and keep the test command's time"
  "nsis.package             | win64 win32-cp932 win64-cp932 | makensis builds the unpacked files the same on any Windows, and nsis.example runs the same include in win64"
  "nsis.sharers             | win32-cp932 win64-cp932 | the table of sharers is about counts and removal order, not texts: win32 and win64 cover a 32-bit engine on 32-bit and 64-bit Windows, where the registry views meet"
)
