# Every target of the project compiles with these warnings; third-party headers are
# included as system headers so they do not count.
function(brightfold_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
