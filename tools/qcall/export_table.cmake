# cmake -P export_table.cmake OUTPUT DEF_FILE...
#
# Writes qcall's table of exports from the .def files, which are the one list
# of what the DLLs export: a row for each line after EXPORTS, in their order,
# with the DLL its LIBRARY line names, the exported name, and the call form
# that the comment line above it gives it:
#     ; call form: setup-rewrite
#     GetName = GetName@12
# (a comment of its own line: the linkers read no comment behind a statement).
# An export without a call form stops the build; a form that qcall does not
# know stops the compilation of forms.cpp at its row.
if(CMAKE_ARGC LESS 5)
  message(FATAL_ERROR "usage: cmake -P export_table.cmake OUTPUT DEF_FILE...")
endif()
math(EXPR _last "${CMAKE_ARGC} - 1")
set(_output ${CMAKE_ARGV3})

# A ; in a CMake string separates list items: comments are found by this
# stand-in instead.
string(ASCII 1 _semicolon)
set(_rows "")
set(_sources "")
foreach(_i RANGE 4 ${_last})
  set(_def ${CMAKE_ARGV${_i}})
  get_filename_component(_name ${_def} NAME)
  list(APPEND _sources ${_name})
  file(READ ${_def} _text)
  string(REPLACE ";" "${_semicolon}" _text "${_text}")
  string(REPLACE "\n" ";" _lines "${_text}")
  set(_dll "")
  set(_inside FALSE)
  set(_form "")
  set(_number 0)
  foreach(_line IN LISTS _lines)
    math(EXPR _number "${_number} + 1")
    string(STRIP "${_line}" _line)
    if(_inside AND _line MATCHES "^${_semicolon}[ \t]*call form:[ \t]*([-a-z]+)[ \t]*$")
      if(NOT _form STREQUAL "")
        message(FATAL_ERROR "${_def}:${_number}: a second call form before one export")
      endif()
      set(_form ${CMAKE_MATCH_1})
    elseif(_line STREQUAL "" OR _line MATCHES "^${_semicolon}")
      continue()
    elseif(_line MATCHES "^LIBRARY[ \t]+\"?([^\" \t]+)")
      set(_dll ${CMAKE_MATCH_1})
    elseif(_line STREQUAL "EXPORTS")
      set(_inside TRUE)
    elseif(_inside)
      if(_form STREQUAL "" OR NOT _line MATCHES "^\"?([^\" \t=]+)")
        message(FATAL_ERROR "${_def}:${_number}: an export has the call form by which qcall calls it "
                            "on the line above (\"; call form: NAME\", the names of tools/qcall/forms.cpp)")
      endif()
      if(_dll STREQUAL "")
        message(FATAL_ERROR "${_def}: no LIBRARY line before the exports names the DLL")
      endif()
      string(APPEND _rows "{\"${_dll}\", \"${CMAKE_MATCH_1}\", FormNamed(\"${_form}\")},\n")
      set(_form "")
    endif()
  endforeach()
  if(NOT _form STREQUAL "")
    message(FATAL_ERROR "${_def}: a call form after the last export")
  endif()
endforeach()

list(JOIN _sources " and " _sources)
file(WRITE ${_output}.new
  "// qcall's table of exports, made by tools/qcall/export_table.cmake from\n"
  "// ${_sources}: edit those.\n"
  "${_rows}")
file(COPY_FILE ${_output}.new ${_output} ONLY_IF_DIFFERENT)
file(REMOVE ${_output}.new)
