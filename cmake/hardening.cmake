# The shipped program is built as Debian builds its packages: with the flags dpkg-buildflags
# gives for every hardening feature (stack protector, fortified C library calls, full RELRO with
# immediate binding; PIE is the compiler's default), so that a stack overflow, a bad format
# string or a rewritten relocation stops the program instead of running an attacker's code.
# On by default in Release builds (the package's and the benchmarks', which then measure what
# ships); the development and test builds, the sanitized and the fuzz builds leave it off.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  set(tq_hardening_default ON)
else()
  set(tq_hardening_default OFF)
endif()
option(TQ_HARDENING "build with Debian's hardening flags" ${tq_hardening_default})
if(NOT TQ_HARDENING)
  return()
endif()

# Debian's own answer where its tool is there; the same set where it is not. The optimisation
# and debug-information flags are the build type's, not the tool's.
find_program(TQ_DPKG_BUILDFLAGS dpkg-buildflags)
set(tq_hardening_compile -fstack-protector-strong -Wformat -Werror=format-security
                         -D_FORTIFY_SOURCE=2)
set(tq_hardening_link -Wl,-z,relro -Wl,-z,now)
if(TQ_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${TQ_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE tq_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE tq_status)
    if(NOT tq_status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(tq_flags UNIX_COMMAND "${tq_flags}")
    list(FILTER tq_flags EXCLUDE REGEX "^-(g|O).*")
    set(tq_${kind} ${tq_flags})
  endforeach()
  set(tq_hardening_compile ${tq_CPPFLAGS} ${tq_CXXFLAGS})
  set(tq_hardening_link ${tq_LDFLAGS})
endif()
message(STATUS "Hardening: ${tq_hardening_compile} ${tq_hardening_link}")
add_compile_options(${tq_hardening_compile})
add_link_options(${tq_hardening_link})
