# quillet_fuzz_target(NAME SOURCE CORPUS LIBS...): a libFuzzer target and its
# test fuzz.NAME, run for a bounded time from the seed corpus corpus/CORPUS
# beside the calling CMakeLists.txt. Included by the root before any folder
# that registers targets, the kits' own (kits/<kit>/tests/fuzz) among them.
include_guard(GLOBAL)
set(QUILLET_FUZZ_SECONDS 10 CACHE STRING "How long ctest runs each fuzz target")

function(quillet_fuzz_target name source corpus)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
  add_test(NAME fuzz.${name}
           COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                   sh -c "mkdir -p '${work}' && exec \"$0\" -max_total_time=${QUILLET_FUZZ_SECONDS} -max_len=4096 -print_final_stats=0 '${work}' '${CMAKE_CURRENT_SOURCE_DIR}/corpus/${corpus}'"
                   $<TARGET_FILE:${name}>)
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 120)
endfunction()
