# The Windows Installer kit: qmsica.dll (qmsica/), the include and the example
# package.
set(QUILLET_KIT_SHIPS_msi $<TARGET_FILE:qmsica> QuilletSetup.wxs example/quillet.wxs)

list(APPEND QUILLET_WINE_KIT_ROWS
  # group                   | left out of             | why
  "msi.versions             | win32-cp932 win64-cp932 | which product removes the footprint is the Installer's count of a component's clients, and an upgrade's rows are numbers: no text of the code page. msi.example runs the steps that take text under 932"
  "msi.rollback             | win32-cp932 win64-cp932 | the records carry bytes and UTF-16, never text of the code page: msi.example and msi.refusals run the steps that take text under 932"
  "msi.package              | win64 win32-cp932 win64-cp932 | wixl builds the unpacked files the same on any Windows, and msi.example installs the same package in every kind"
  "msi.folders              | win64 win32-cp932       | as nsis.folders: win32 (code page 1252) and win64-cp932 cover both the code page and a 32-bit engine on 64-bit Windows"
  "msi.sharers              | win32-cp932 win64-cp932 | the table of sharers is about counts and removal order, not texts: win32 and win64 cover a 32-bit engine on 32-bit and 64-bit Windows, where the registry views meet"
)
