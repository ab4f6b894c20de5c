# quillet_pure_logic(TARGET DIR): the static library TARGET of every source
# and header in DIR, the logic of a DLL that includes no Windows header, so
# that the native unit tests and fuzzers build it too. The folder is the list:
# a file put there is built, tested natively and held to the rule below.
#
# In the native builds each header is also compiled on its own: a header that
# includes a Windows header (or leans on one included before it) fails there.
function(quillet_pure_logic target dir)
  file(GLOB _sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB _headers CONFIGURE_DEPENDS ${dir}/*.h)
  add_library(${target} STATIC ${_sources} ${_headers})
  target_include_directories(${target} PUBLIC ${dir})
  # The facts every side shares (common/): constants, and constexpr functions
  # that each side compiles into itself (the journal's record and trust rule).
  target_link_libraries(${target} PUBLIC quillet_common)
  if(QUILLET_HOST_TESTS OR QUILLET_FUZZ)
    set(_alone)
    foreach(_header IN LISTS _headers)
      get_filename_component(_name ${_header} NAME_WE)
      set(_unit ${CMAKE_CURRENT_BINARY_DIR}/alone/${_name}.cpp)
      file(CONFIGURE OUTPUT ${_unit} CONTENT "#include \"${_header}\"\n")
      list(APPEND _alone ${_unit})
    endforeach()
    add_library(${target}_headers_alone OBJECT ${_alone})
    target_link_libraries(${target}_headers_alone PRIVATE quillet_common)
  endif()
endfunction()
