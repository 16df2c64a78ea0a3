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
  # The list is also written to a file that changes only when the list does; a target
  # made from it hands that file to brightfold_autogen_follows_sources(), so that moc
  # runs again on an incremental build when a file is added or removed.
  string(MD5 _key "${dir};${ARG_EXCLUDE}")
  set(_listFile ${CMAKE_BINARY_DIR}/module-sources/${_key}.txt)
  string(REPLACE ";" "\n" _content "${_files}")
  file(CONFIGURE OUTPUT ${_listFile} CONTENT "${_content}\n" @ONLY)
  set(${out} ${_files} PARENT_SCOPE)
  set(${out}_LIST_FILE ${_listFile} PARENT_SCOPE)
endfunction()

# brightfold_autogen_follows_sources(<target> <list file>): Qt's moc step of the target
# reruns on the next build whenever the module's source list has changed since the last
# configure (a new header with Q_OBJECT would otherwise link without its meta-object
# code until a clean build: the step's own dependencies list only the files it saw).
function(brightfold_autogen_follows_sources target listFile)
  set(_seen ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen.sources)
  file(READ ${listFile} _now)
  set(_before "")
  if(EXISTS ${_seen})
    file(READ ${_seen} _before)
  endif()
  if(NOT _now STREQUAL _before)
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    file(WRITE ${_seen} "${_now}")
  endif()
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
