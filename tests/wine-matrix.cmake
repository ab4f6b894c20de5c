# Which Windows each test that runs under Wine stands on, and the one way to
# register such a test. Usage, in a tests/*/CMakeLists.txt:
#
#   quillet_wine_kinds(nsis.example kinds)          # the kinds the matrix gives the group
#   foreach(kind IN LISTS kinds)
#     quillet_wine_test(NAME nsis.example.ansi GROUP nsis.example KIND ${kind} OWN_PREFIX
#       COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check-example.sh ansi ...
#       PROPERTIES TIMEOUT 420)
#   endforeach()
#
# quillet_wine_test(NAME base KIND kind COMMAND command... [GROUP group]
#                   [OWN_PREFIX | CHECKS_KIND] [PROPERTIES name value...])
#   registers BASE in the win32 prefix and BASE.KIND in any other
#   (wine.qsetup.getname, wine.qsetup.getname.win64-cp932). GROUP, the name the
#   matrix knows the test by, is BASE unless given. Every test gets
#     LABELS       kind:KIND and family:FAMILY (the group's first word: wine,
#                  qcall, demo, nsis, innosetup, binary, package, ...), so
#                  `ctest -N -L kind:win64-cp932` lists a kind;
#     ENVIRONMENT  QUILLET_TEST_KIND=KIND and QUILLET_KIND_PROBE, the program
#                  that tells whether a prefix is of that kind (tests/lib).
#   Without OWN_PREFIX the test runs in the shared prefix of its kind: <prefix>
#   in COMMAND stands for its folder, the test requires the fixture that makes
#   it and holds its lock, and COMMAND runs behind tests/lib/in-kind.sh, which
#   first fails the test when the prefix is not of its kind (CHECKS_KIND: the
#   command checks that itself, as qtests.exe does).
#   With OWN_PREFIX the test makes a prefix of its own, of the kind that
#   QUILLET_PREFIX_KIND (set to KIND) names, through tests/installer/prefix.sh,
#   which checks it.
#   <kind> in COMMAND and PROPERTIES stands for KIND.
#
# A kind is a prefix made by tools/wine-prefix.sh:
#   win32        32-bit Windows, ANSI code page 1252
#   win64        64-bit Windows: the 32-bit programs run under WoW64
#   win32-cp932  32-bit Japanese Windows (code page 932)
#   win64-cp932  64-bit Japanese Windows
set(QUILLET_WINE_KINDS win32 win64 win32-cp932 win64-cp932)

# Every group runs in all four kinds. The rows, here and in each kit's
# kits/<kit>/kit.cmake, are the exceptions: the kinds a
# group is left out of, and why. Configuration fails for a row that names no
# registered group, an unknown kind or no reason, and for a group registered in
# other kinds than the matrix gives it. (No semicolons in a row.)
set(QUILLET_WINE_MATRIX
  # group                   | left out of             | why
  "wine.heapcheck           | win64 win32-cp932       | a whole-suite rerun repeats every group: the two reruns share the kinds out, so that each kind gets one"
  "wine.clang.suite         | win32 win64-cp932       | a whole-suite rerun repeats every group: the two reruns share the kinds out, so that each kind gets one"
  "wine.qsetup.exchange.large | win32-cp932 win64-cp932 | 30-60 s a kind on a loaded machine (2,000 values with another process, a run killed around the move of 64 MB), and nothing in it depends on the code page: its names are ASCII and its data binary (wine.qsetup.exchange runs every code-page case in all four kinds). The whole-suite reruns leave its tests out too"
  "demo.install-and-remove  | win32-cp932 win64-cp932 | the README's walk-through: what depends on the code page is proved by the wine.* groups"
  "binary.sign              | win64 win32-cp932 win64-cp932 | it runs the signed qcall.exe only to see Windows load the signed files: what the kinds change is proved by qcall.*"
)
# The engine kits' rows: QUILLET_WINE_KIT_ROWS (kits/<kit>/kit.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/../kits/kits.cmake)

# The rows as lists: QUILLET_WINE_LEFT_OUT_<group> and QUILLET_WINE_WHY_<group>
# (global properties), and QUILLET_WINE_ROW_GROUPS, the groups the rows name.
# A malformed row stops the configuration here.
function(_quillet_wine_read_matrix)
  get_property(read GLOBAL PROPERTY QUILLET_WINE_ROW_GROUPS SET)
  if(read)
    return()
  endif()
  set(groups)
  foreach(row IN LISTS QUILLET_WINE_MATRIX QUILLET_WINE_KIT_ROWS)
    string(REPLACE "|" ";" fields "${row}")
    list(LENGTH fields count)
    if(NOT count EQUAL 3)
      message(FATAL_ERROR "the Wine matrix (tests/wine-matrix.cmake, kits/*/kit.cmake): the row '${row}' is not 'group | kinds left out | why'")
    endif()
    list(GET fields 0 group)
    list(GET fields 1 left_out)
    list(GET fields 2 why)
    string(STRIP "${group}" group)
    string(STRIP "${left_out}" left_out)
    string(STRIP "${why}" why)
    string(REGEX REPLACE "[ ]+" ";" left_out "${left_out}")
    if(group STREQUAL "" OR why STREQUAL "")
      message(FATAL_ERROR "the Wine matrix (tests/wine-matrix.cmake, kits/*/kit.cmake): the row '${row}' names no group or gives no reason")
    endif()
    if(group IN_LIST groups)
      message(FATAL_ERROR "the Wine matrix: the group ${group} has two rows")
    endif()
    if(NOT left_out)
      message(FATAL_ERROR "the Wine matrix (tests/wine-matrix.cmake, kits/*/kit.cmake): the row of ${group} leaves out no kind: it needs no row")
    endif()
    foreach(kind IN LISTS left_out)
      if(NOT kind IN_LIST QUILLET_WINE_KINDS)
        message(FATAL_ERROR "the Wine matrix (tests/wine-matrix.cmake, kits/*/kit.cmake): the row of ${group} names the kind '${kind}', "
                            "which is none of ${QUILLET_WINE_KINDS}")
      endif()
    endforeach()
    set(kinds ${QUILLET_WINE_KINDS})
    list(REMOVE_ITEM kinds ${left_out})
    if(NOT kinds)
      message(FATAL_ERROR "the Wine matrix (tests/wine-matrix.cmake, kits/*/kit.cmake): the row of ${group} leaves out every kind")
    endif()
    list(APPEND groups ${group})
    set_property(GLOBAL PROPERTY QUILLET_WINE_LEFT_OUT_${group} ${left_out})
    set_property(GLOBAL PROPERTY QUILLET_WINE_WHY_${group} "${why}")
  endforeach()
  set_property(GLOBAL PROPERTY QUILLET_WINE_ROW_GROUPS ${groups})
endfunction()

# quillet_wine_kinds(GROUP OUT): the kinds GROUP runs in.
function(quillet_wine_kinds group out)
  _quillet_wine_read_matrix()
  get_property(left_out GLOBAL PROPERTY QUILLET_WINE_LEFT_OUT_${group})
  set(kinds ${QUILLET_WINE_KINDS})
  if(left_out)
    list(REMOVE_ITEM kinds ${left_out})
  endif()
  set(${out} ${kinds} PARENT_SCOPE)
endfunction()

# quillet_wine_test_name(BASE KIND OUT): BASE in the win32 prefix, BASE.KIND elsewhere.
function(quillet_wine_test_name base kind out)
  if(kind STREQUAL "win32")
    set(${out} ${base} PARENT_SCOPE)
  else()
    set(${out} ${base}.${kind} PARENT_SCOPE)
  endif()
endfunction()

# _quillet_wine_prefix(KIND): sets QUILLET_PREFIX (the shared prefix's
# folder), QUILLET_PREFIX_FIXTURE (the ctest fixture that makes it before its
# first test and removes it after its last) and QUILLET_PREFIX_LOCK (the
# resource lock of the tests that share its registry and Windows directory) in
# the caller's scope. The fixture is registered once per kind, on first use;
# ctest makes only the prefixes that the selected tests need.
function(_quillet_wine_prefix kind)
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
    set_tests_properties(${create} PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT 900
                         LABELS "kind:${kind};family:wine")
    set_tests_properties(${destroy} PROPERTIES FIXTURES_CLEANUP ${fixture} LABELS "kind:${kind};family:wine")
  endif()
  set(QUILLET_PREFIX ${prefix} PARENT_SCOPE)
  set(QUILLET_PREFIX_FIXTURE ${fixture} PARENT_SCOPE)
  set(QUILLET_PREFIX_LOCK ${lock} PARENT_SCOPE)
endfunction()

# _quillet_wine_check_kind(WHO GROUP KIND): stops the configuration when the
# matrix leaves GROUP out of KIND. Run for each test as it is registered, and
# again by quillet_wine_matrix_check for every kind a group was registered in.
function(_quillet_wine_check_kind who group kind)
  quillet_wine_kinds(${group} kinds)
  if(NOT kind IN_LIST kinds)
    get_property(why GLOBAL PROPERTY QUILLET_WINE_WHY_${group})
    message(FATAL_ERROR "${who}: the Wine matrix leaves the group ${group} out of the kind ${kind}: ${why}")
  endif()
endfunction()

# quillet_wine_test(...): see the top of this file.
function(quillet_wine_test)
  cmake_parse_arguments(ARG "OWN_PREFIX;CHECKS_KIND" "NAME;KIND;GROUP" "COMMAND;PROPERTIES" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_KIND OR NOT ARG_COMMAND OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quillet_wine_test(NAME base KIND kind COMMAND ... [GROUP group] [OWN_PREFIX|CHECKS_KIND] "
                        "[PROPERTIES ...]): got '${ARGN}'")
  endif()
  if(NOT ARG_GROUP)
    set(ARG_GROUP ${ARG_NAME})
  endif()
  _quillet_wine_check_kind(${ARG_NAME} ${ARG_GROUP} ${ARG_KIND})
  get_property(registered GLOBAL PROPERTY QUILLET_WINE_REGISTERED_${ARG_GROUP})
  list(APPEND registered ${ARG_KIND})
  list(REMOVE_DUPLICATES registered)
  set_property(GLOBAL PROPERTY QUILLET_WINE_REGISTERED_${ARG_GROUP} ${registered})
  set_property(GLOBAL APPEND PROPERTY QUILLET_WINE_GROUPS_REGISTERED ${ARG_GROUP})

  quillet_wine_test_name(${ARG_NAME} ${ARG_KIND} test)
  string(REGEX REPLACE "\\..*" "" family ${ARG_GROUP})
  set(command ${ARG_COMMAND})
  list(TRANSFORM command REPLACE "<kind>" ${ARG_KIND})
  list(TRANSFORM ARG_PROPERTIES REPLACE "<kind>" ${ARG_KIND})
  set(environment "QUILLET_TEST_KIND=${ARG_KIND}" "QUILLET_KIND_PROBE=$<TARGET_FILE:prefix_kind>")
  set(labels "kind:${ARG_KIND}" "family:${family}")
  set(fixtures)
  set(locks)
  if(ARG_OWN_PREFIX)
    list(APPEND environment "QUILLET_PREFIX_KIND=${ARG_KIND}")
  else()
    _quillet_wine_prefix(${ARG_KIND})
    list(TRANSFORM command REPLACE "<prefix>" ${QUILLET_PREFIX})
    if(NOT ARG_CHECKS_KIND)
      list(PREPEND command bash ${PROJECT_SOURCE_DIR}/tests/lib/in-kind.sh ${QUILLET_PREFIX} ${ARG_KIND})
    endif()
    list(APPEND fixtures ${QUILLET_PREFIX_FIXTURE})
    list(APPEND locks ${QUILLET_PREFIX_LOCK})
  endif()
  add_test(NAME ${test} COMMAND ${command})
  # PROPERTIES: NAME VALUE pairs; the values of a name given twice, and those
  # of LABELS, ENVIRONMENT, FIXTURES_REQUIRED and RESOURCE_LOCK, are added to
  # one list.
  set(_p_LABELS ${labels})
  set(_p_ENVIRONMENT ${environment})
  set(_p_FIXTURES_REQUIRED ${fixtures})
  set(_p_RESOURCE_LOCK ${locks})
  set(names LABELS ENVIRONMENT FIXTURES_REQUIRED RESOURCE_LOCK)
  set(rest ${ARG_PROPERTIES})
  while(rest)
    list(POP_FRONT rest name value)
    list(APPEND names ${name})
    list(APPEND _p_${name} "${value}")
  endwhile()
  list(REMOVE_DUPLICATES names)
  foreach(name IN LISTS names)
    if(DEFINED _p_${name} AND NOT "${_p_${name}}" STREQUAL "")
      set_tests_properties(${test} PROPERTIES ${name} "${_p_${name}}")
    endif()
  endforeach()
endfunction()

# quillet_wine_not_built(GROUP): GROUP is a group of this project that this
# configuration leaves out (its build is missing), so its row names a group.
function(quillet_wine_not_built group)
  set_property(GLOBAL APPEND PROPERTY QUILLET_WINE_GROUPS_NOT_BUILT ${group})
endfunction()

# quillet_wine_program_not_built(): this configuration has no Wine test
# program (no GoogleTest sources), so the rows of its groups name nothing
# registered; the check leaves alone the rows of the wine family's groups that
# were not registered.
function(quillet_wine_program_not_built)
  set_property(GLOBAL PROPERTY QUILLET_WINE_PROGRAM_NOT_BUILT TRUE)
endfunction()

# quillet_wine_matrix_check(): every row names a group registered (or declared
# not built) in this configuration, and every group was registered in exactly
# the kinds the matrix gives it. A family with no group registered at all is
# not built here: its rows are left alone, as are the wine family's when the
# Wine test program is not built. Runs when the configuration ends.
function(quillet_wine_matrix_check)
  _quillet_wine_read_matrix()
  get_property(rows GLOBAL PROPERTY QUILLET_WINE_ROW_GROUPS)
  get_property(groups GLOBAL PROPERTY QUILLET_WINE_GROUPS_REGISTERED)
  get_property(not_built GLOBAL PROPERTY QUILLET_WINE_GROUPS_NOT_BUILT)
  get_property(no_program GLOBAL PROPERTY QUILLET_WINE_PROGRAM_NOT_BUILT)
  list(REMOVE_DUPLICATES groups)
  set(families)
  foreach(group IN LISTS groups not_built)
    string(REGEX REPLACE "\\..*" "" family ${group})
    list(APPEND families ${family})
  endforeach()
  if(no_program)
    list(REMOVE_ITEM families wine)
  endif()
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "\\..*" "" family ${row})
    if(NOT row IN_LIST groups AND NOT row IN_LIST not_built AND family IN_LIST families)
      message(FATAL_ERROR "the Wine matrix (tests/wine-matrix.cmake, kits/*/kit.cmake): the row ${row} names no registered group "
                          "(registered: ${groups})")
    endif()
  endforeach()
  foreach(group IN LISTS groups)
    quillet_wine_kinds(${group} kinds)
    get_property(registered GLOBAL PROPERTY QUILLET_WINE_REGISTERED_${group})
    foreach(kind IN LISTS registered)
      _quillet_wine_check_kind("the group ${group}" ${group} ${kind})
    endforeach()
    list(REMOVE_ITEM kinds ${registered})
    if(kinds)
      message(FATAL_ERROR "the group ${group} is registered in ${registered} but not in ${kinds}, "
                          "which tests/wine-matrix.cmake gives it: register it there too, or give a row "
                          "with the reason")
    endif()
  endforeach()
endfunction()

# When the configuration ends: the check, then what was registered, for
# sources.wine-matrix.checks-can-fail (tests/sources), which shows the check
# failing on it with a row seeded in.
function(_quillet_wine_configure_done)
  quillet_wine_matrix_check()
  get_property(groups GLOBAL PROPERTY QUILLET_WINE_GROUPS_REGISTERED)
  get_property(not_built GLOBAL PROPERTY QUILLET_WINE_GROUPS_NOT_BUILT)
  list(REMOVE_DUPLICATES groups)
  set(text "# Written by tests/wine-matrix.cmake: the groups this configuration registered.\n")
  string(APPEND text "set_property(GLOBAL PROPERTY QUILLET_WINE_GROUPS_REGISTERED ${groups})\n")
  string(APPEND text "set_property(GLOBAL PROPERTY QUILLET_WINE_GROUPS_NOT_BUILT ${not_built})\n")
  get_property(no_program GLOBAL PROPERTY QUILLET_WINE_PROGRAM_NOT_BUILT)
  string(APPEND text "set_property(GLOBAL PROPERTY QUILLET_WINE_PROGRAM_NOT_BUILT ${no_program})\n")
  foreach(group IN LISTS groups)
    get_property(kinds GLOBAL PROPERTY QUILLET_WINE_REGISTERED_${group})
    string(APPEND text "set_property(GLOBAL PROPERTY QUILLET_WINE_REGISTERED_${group} ${kinds})\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wine-groups.cmake CONTENT "${text}" @ONLY)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _quillet_wine_configure_done)
endif()
