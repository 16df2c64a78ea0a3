# Module sources. A module is a folder whose files, in every nested folder, make one
# library; a nested folder that is a module of its own is named in EXCLUDE. Adding a
# file needs no CMake edit, and brightfold_check_sources_built() (called once at the
# end of the top-level CMakeLists) fails the configure step for any source file under
# a module root that no target builds, so nothing is skipped silently.

set(BRIGHTFOLD_SOURCE_PATTERNS *.cpp *.h *.qrc)

# brightfold_module_sources(<out> <dir> [EXCLUDE <subdir>...])
function(brightfold_module_sources out dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  set(_globs)
  foreach(_p ${BRIGHTFOLD_SOURCE_PATTERNS})
    list(APPEND _globs ${dir}/${_p})
  endforeach()
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${_globs})
  foreach(_ex ${ARG_EXCLUDE})
    list(FILTER _files EXCLUDE REGEX "^${dir}/${_ex}/")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY BRIGHTFOLD_BUILT_SOURCES ${_files})
  set(${out} ${_files} PARENT_SCOPE)
endfunction()

# Files a target builds that no module glob collected (a tool's main.cpp, say).
function(brightfold_mark_built)
  set_property(GLOBAL APPEND PROPERTY BRIGHTFOLD_BUILT_SOURCES ${ARGN})
endfunction()

# brightfold_check_sources_built(<root>...): every source file below the roots must be
# part of some target.
function(brightfold_check_sources_built)
  get_property(_built GLOBAL PROPERTY BRIGHTFOLD_BUILT_SOURCES)
  set(_missing)
  foreach(_root ${ARGN})
    set(_globs)
    foreach(_p *.cpp *.h)
      list(APPEND _globs ${PROJECT_SOURCE_DIR}/${_root}/${_p})
    endforeach()
    file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${_globs})
    foreach(_f ${_all})
      list(FIND _built ${_f} _i)
      if(_i EQUAL -1)
        list(APPEND _missing ${_f})
      endif()
    endforeach()
  endforeach()
  if(_missing)
    string(REPLACE ";" "\n  " _list "${_missing}")
    message(FATAL_ERROR "These source files belong to no target; put them in a module folder "
                        "or add them to a target:\n  ${_list}")
  endif()
endfunction()
