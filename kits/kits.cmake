include_guard(GLOBAL)
# The engine kits, one folder each under kits/ (kits/README.md). A new kit is a
# new folder and its name on this line.
set(QUILLET_KITS nsis innosetup msi)

# Each kit's kit.cmake sets QUILLET_KIT_SHIPS_<kit>, what the kit puts into the
# release zip (files of its folder, or $<TARGET_FILE:...> of what it builds),
# and appends the rows of its test groups to QUILLET_WINE_KIT_ROWS, which
# tests/wine-matrix.cmake reads with its own rows (and includes this file, so
# that a script reading the matrix sees the kits' rows too).
foreach(_kit IN LISTS QUILLET_KITS)
  include(${CMAKE_CURRENT_LIST_DIR}/${_kit}/kit.cmake)
endforeach()
unset(_kit)
