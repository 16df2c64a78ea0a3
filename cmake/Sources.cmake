# Collects the sources of one module directory (not its subdirectories that are
# modules of their own), so adding a file needs no CMake edit.
function(brightfold_sources out dir)
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS
    ${dir}/*.cpp ${dir}/*.h ${dir}/*.qrc ${dir}/*.glsl)
  set(${out} ${_files} PARENT_SCOPE)
endfunction()
