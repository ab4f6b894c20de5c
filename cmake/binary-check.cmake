# quillet_binary_check(NAME DLL DEF FILE IMPORTS DLL... [MAX_SIZE BYTES]): the
# checks over a built DLL file (tests/binary/check_pe.py): its exports are
# those of its .def file, its imports those given, its hardening flags set, its
# size within the limit; binary.NAME, binary.NAME.checks-can-fail and, on the
# signed copy, binary.NAME.signed. Included by the root before the DLLs and the
# kits, which register their own (tests/binary for the product's DLLs).
include_guard(GLOBAL)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The full build signs copies of the DLLs into this folder (binary.sign).
if(NOT QUILLET_DLLS_ONLY)
  set(QUILLET_SIGNED_DIR ${CMAKE_BINARY_DIR}/signed)
endif()

function(quillet_binary_check name dll)
  cmake_parse_arguments(ARG "" "MAX_SIZE;DEF" "IMPORTS" ${ARGN})
  set(args --def ${ARG_DEF})
  foreach(i IN LISTS ARG_IMPORTS)
    list(APPEND args "--import=${i}")
  endforeach()
  if(ARG_MAX_SIZE)
    list(APPEND args --max-size ${ARG_MAX_SIZE})
  endif()
  add_test(NAME binary.${name}
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/binary/check_pe.py $<TARGET_FILE:${dll}> ${args})
  # Each hardening check fails on a copy of the DLL with its flag cleared.
  add_test(NAME binary.${name}.checks-can-fail
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/binary/check_pe_mutations.py $<TARGET_FILE:${dll}> ${args})
  if(QUILLET_SIGNED_DIR)
    add_test(NAME binary.${name}.signed
             COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/binary/check_pe.py
                     ${QUILLET_SIGNED_DIR}/$<TARGET_FILE_NAME:${dll}> ${args})
    set_tests_properties(binary.${name}.signed PROPERTIES FIXTURES_REQUIRED signed_files)
  endif()
endfunction()
