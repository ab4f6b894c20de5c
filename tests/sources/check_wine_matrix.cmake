cmake_minimum_required(VERSION 3.25)
# cmake -DMATRIX=tests/wine-matrix.cmake -DGROUPS=build/win32/wine-groups.cmake
#       [-DSEED=case] -P check_wine_matrix.cmake
# The configuration's check of the Wine matrix (quillet_wine_matrix_check),
# run on the groups the build registered, with one fault seeded into the
# matrix or the registration (SEED):
#   no-group     a row naming a group nobody registered
#   no-reason    a row without its reason
#   bad-kind     a row leaving out a kind that does not exist
#   kind-dropped a group registered in one kind less than the matrix gives it
#   two-rows     a second row for a group that has one
#   left-out-in  a group registered in a kind its row leaves out
#   no-kind      a row that leaves out no kind
#   no-program   no fault: the configuration without the Wine test program,
#                whose groups are then not registered, must pass
# Without SEED the check must pass; check_wine_matrix.sh runs every case.
include(${MATRIX})
if(SEED STREQUAL "no-group")
  list(APPEND QUILLET_WINE_MATRIX "wine.qsetup.no-such-group | win64 | seeded")
elseif(SEED STREQUAL "no-reason")
  list(APPEND QUILLET_WINE_MATRIX "wine.qsetup.getname | win64 | ")
elseif(SEED STREQUAL "bad-kind")
  list(APPEND QUILLET_WINE_MATRIX "wine.qsetup.getname | win64-cp1252 | seeded")
elseif(SEED STREQUAL "two-rows")
  list(APPEND QUILLET_WINE_MATRIX "demo.install-and-remove | win64 | seeded")
elseif(SEED STREQUAL "no-kind")
  list(APPEND QUILLET_WINE_MATRIX "wine.qsetup.getname |  | seeded")
endif()
include(${GROUPS})
if(SEED STREQUAL "kind-dropped")
  set_property(GLOBAL PROPERTY QUILLET_WINE_REGISTERED_wine.qsetup.getname win32 win64 win32-cp932)
elseif(SEED STREQUAL "left-out-in")
  set_property(GLOBAL APPEND PROPERTY QUILLET_WINE_GROUPS_REGISTERED demo.install-and-remove)
  set_property(GLOBAL PROPERTY QUILLET_WINE_REGISTERED_demo.install-and-remove win32 win64 win32-cp932)
elseif(SEED STREQUAL "no-program")
  # What CMakeLists.txt declares without GoogleTest's sources: every group of
  # the Wine test program (all of the wine family but the prefix-kind check,
  # which tests/lib registers) goes unregistered.
  quillet_wine_program_not_built()
  get_property(registered GLOBAL PROPERTY QUILLET_WINE_GROUPS_REGISTERED)
  list(FILTER registered EXCLUDE REGEX "^wine\\.")
  list(APPEND registered wine.prefix-kind.checks-can-fail)
  set_property(GLOBAL PROPERTY QUILLET_WINE_GROUPS_REGISTERED ${registered})
endif()
quillet_wine_matrix_check()
message(STATUS "the matrix and the registered groups agree")
