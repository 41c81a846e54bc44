# Run by cpack once the package's files are staged (CPACK_PRE_BUILD_SCRIPTS):
# the programs go without their debugging information, symbol tables and the
# compiler's .comment and .note sections, as Debian's own packages do.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(NOT file MATCHES "/bin/[^/]+$")
    continue()
  endif()
  execute_process(
    COMMAND "${CPACK_KESTREL_STRIP}" --remove-section=.comment --remove-section=.note "${file}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not strip ${file}")
  endif()
endforeach()
