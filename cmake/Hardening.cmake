# The hardening Debian asks of a package's programs, taken from dpkg-buildflags
# with every hardening feature on: _FORTIFY_SOURCE=2, -fstack-protector-strong,
# -Wformat -Werror=format-security, -fcf-protection where the machine has it,
# -Wl,-z,relro -Wl,-z,now; and position-independent executables. The build
# type keeps choosing optimisation and debugging information. Off without
# dpkg-buildflags, in a Debug build (fortification needs optimisation) and
# for the fuzz targets (the sanitizers check more than fortification does).
option(KESTREL_HARDENING "Build with the hardening flags of dpkg-buildflags" ON)

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

find_program(KESTREL_DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(KESTREL_DPKG_BUILDFLAGS)
if(KESTREL_HARDENING AND KESTREL_DPKG_BUILDFLAGS AND NOT KESTREL_BUILD_FUZZ
    AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  function(kestrel_buildflags kind out)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
        ${KESTREL_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      set(flags "")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    # Only the hardening: optimisation and debugging follow the build type,
    # file-prefix maps name this folder, and -Wdate-time would warn about
    # the build time that the log's header records on purpose.
    list(FILTER flags EXCLUDE REGEX "^-O|^-g|^-ffile-prefix-map=|^-fdebug-prefix-map=|^-Wdate-time$")
    set(${out} "${flags}" PARENT_SCOPE)
  endfunction()
  kestrel_buildflags(CPPFLAGS kestrel_cppflags)
  kestrel_buildflags(CXXFLAGS kestrel_cxxflags)
  kestrel_buildflags(LDFLAGS kestrel_ldflags)
  add_compile_options(${kestrel_cppflags} ${kestrel_cxxflags})
  add_link_options(${kestrel_ldflags})
endif()
