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
endif()
include(${GROUPS})
if(SEED STREQUAL "kind-dropped")
  set_property(GLOBAL PROPERTY QUILLET_WINE_REGISTERED_wine.qsetup.getname win32 win64 win32-cp932)
elseif(SEED STREQUAL "left-out-in")
  set_property(GLOBAL APPEND PROPERTY QUILLET_WINE_GROUPS_REGISTERED demo.install-and-remove)
  set_property(GLOBAL PROPERTY QUILLET_WINE_REGISTERED_demo.install-and-remove win32 win64 win32-cp932)
endif()
quillet_wine_matrix_check()
message(STATUS "the matrix and the registered groups agree")
