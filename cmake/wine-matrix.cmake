# Which Windows each test that runs under Wine stands on: the one place that
# decides it. A kind is a prefix made by tools/wine-prefix.sh:
#   win32        32-bit Windows, ANSI code page 1252
#   win64        64-bit Windows: the 32-bit programs run under WoW64
#   win32-cp932  32-bit Japanese Windows (code page 932)
#   win64-cp932  64-bit Japanese Windows
# Every group runs on both 32-bit and 64-bit Windows and under both code
# pages, except where it cannot pass as it stands; docs/testing.md says what is
# left out of which kind, and why.
#
# A test run in the win32 prefix keeps its plain name (wine.qsetup.getname);
# in any other it carries the kind (wine.qsetup.getname.win64-cp932).
set(QUILLET_WINE_MATRIX
  # group                      kinds
  "wine.qsetup.frame           win32 win64 win32-cp932 win64-cp932"
  "wine.entry                  win32 win64 win32-cp932 win64-cp932"
  "wine.qsetup.getname         win32 win64 win32-cp932 win64-cp932"
  "wine.qsetup.text            win32 win64 win32-cp932 win64-cp932"
  "wine.qsetup.platform        win32 win64 win32-cp932 win64-cp932"
  "wine.qsetup.files           win32 win64 win32-cp932 win64-cp932"
  "wine.qsetup.exchange        win32 win64 win32-cp932 win64-cp932"
  "wine.qremove.cleanup        win32 win64 win32-cp932 win64-cp932"
  "wine.qremove.lastchar       win32 win64 win32-cp932 win64-cp932"
  "wine.registry-view          win32 win64 win32-cp932 win64-cp932"
  "wine.hostile                win32 win64 win32-cp932 win64-cp932"
  "wine.leaks                  win32 win64 win32-cp932 win64-cp932"
  "wine.probe                  win32 win64 win32-cp932 win64-cp932"
  # The whole-suite reruns repeat every group: each kind gets one of them.
  "wine.heapcheck              win32 win64-cp932"
  "wine.clang.suite            win64 win32-cp932"
  "qcall                       win32 win64 win32-cp932 win64-cp932"
  "qcall.errors                win32 win64 win32-cp932 win64-cp932"
  "demo.install-and-remove     win32 win64"
  "nsis.example                win32 win64"
  "nsis.macros                 win32 win64 win32-cp932 win64-cp932"
)

# A group the table does not name runs on 32-bit and 64-bit Windows under code
# page 1252; one whose results depend on the code page belongs in the table.
set(QUILLET_WINE_DEFAULT_KINDS win32 win64)

# quillet_wine_kinds(GROUP OUT): the kinds GROUP runs on.
function(quillet_wine_kinds group out)
  foreach(row IN LISTS QUILLET_WINE_MATRIX)
    string(REGEX REPLACE "[ ]+" ";" row "${row}")
    list(POP_FRONT row name)
    if(name STREQUAL group)
      set(${out} ${row} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} ${QUILLET_WINE_DEFAULT_KINDS} PARENT_SCOPE)
endfunction()

# quillet_wine_test_name(BASE KIND OUT): BASE in the win32 prefix, BASE.KIND elsewhere.
function(quillet_wine_test_name base kind out)
  if(kind STREQUAL "win32")
    set(${out} ${base} PARENT_SCOPE)
  else()
    set(${out} ${base}.${kind} PARENT_SCOPE)
  endif()
endfunction()

# quillet_wine_prefix(KIND): sets QUILLET_PREFIX (the prefix's folder),
# QUILLET_PREFIX_FIXTURE (the ctest fixture that makes it before its first
# test and removes it after its last) and QUILLET_PREFIX_LOCK (the resource
# lock of the tests that share its registry and Windows directory) in the
# caller's scope. The fixture is registered once per kind, on first use; ctest
# makes only the prefixes that the selected tests need.
function(quillet_wine_prefix kind)
  if(kind STREQUAL "win32")
    set(prefix ${CMAKE_BINARY_DIR}/wineprefix)
    set(fixture wine_prefix)
    set(lock wineprefix)
  else()
    set(prefix ${CMAKE_BINARY_DIR}/wineprefix-${kind})
    set(fixture wine_prefix_${kind})
    set(lock wineprefix_${kind})
  endif()
  get_property(made GLOBAL PROPERTY QUILLET_PREFIX_MADE_${kind})
  if(NOT made)
    set_property(GLOBAL PROPERTY QUILLET_PREFIX_MADE_${kind} TRUE)
    quillet_wine_test_name(wine.prefix.create ${kind} create)
    quillet_wine_test_name(wine.prefix.destroy ${kind} destroy)
    add_test(NAME ${create} COMMAND ${PROJECT_SOURCE_DIR}/tools/wine-prefix.sh create ${prefix} ${kind})
    add_test(NAME ${destroy} COMMAND ${PROJECT_SOURCE_DIR}/tools/wine-prefix.sh destroy ${prefix} ${kind})
    # Three attempts of up to about four minutes each at worst.
    set_tests_properties(${create} PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT 900)
    set_tests_properties(${destroy} PROPERTIES FIXTURES_CLEANUP ${fixture})
  endif()
  set(QUILLET_PREFIX ${prefix} PARENT_SCOPE)
  set(QUILLET_PREFIX_FIXTURE ${fixture} PARENT_SCOPE)
  set(QUILLET_PREFIX_LOCK ${lock} PARENT_SCOPE)
endfunction()
