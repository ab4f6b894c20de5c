# Two builds of one commit give the same bytes, wherever the tree is checked
# out and whenever it is built:
# - the linker writes 0, not the time of the link, into the PE header and the
#   export directory;
# - the compilers write paths relative to the source folder (the build folder
#   as "build/") into anything that names a file: __FILE__ in assertions,
#   debug information.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/>")
add_link_options(-Wl,--no-insert-timestamp)
