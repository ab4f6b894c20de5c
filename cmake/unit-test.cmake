# quillet_unit_test(NAME SOURCES... LIBS lib...): a native GoogleTest program
# of the host build, its tests discovered by name. Included by the root before
# any folder that registers tests, the kits' own (kits/<kit>/tests/unit) among them.
include_guard(GLOBAL)
find_package(GTest REQUIRED)
include(GoogleTest)

function(quillet_unit_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  gtest_discover_tests(${name})
endfunction()
