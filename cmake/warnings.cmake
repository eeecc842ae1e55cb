# The warnings every file of ours is compiled with, in the main build and in the fuzz targets' own
# (tests/fuzz), which includes this file too.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# Under CI (the CI variable set, as every CI service sets it, to anything but a false value such
# as 0, false or off) a warning fails the build, so that none reaches the main line unread. A
# developer's build keeps them as warnings: a new compiler's new warning must not stop work on
# something else. Read at every configure, so one build folder follows the environment it is
# configured in.
set(tq_ci "$ENV{CI}")
if(tq_ci)
  add_compile_options(-Werror)
endif()

# GCC 12 reads the standard library's string and vector code, once inlined at -O2 and above,
# as doing what it cannot do, and warns where the code is sound. Each of these is a known fault
# of that compiler's flow analysis, mended in later ones; with them on, every string built as
# `"x" + std::to_string(n)` had to be written another way to keep the build quiet. They are off
# for GCC 12 alone, so that any other compiler still reports them.
#
#   -Wrestrict            an overlap of the source and destination of the copy inside
#                         `const char* + std::string`, which two distinct objects never have
#   -Wstringop-overflow   a copy of an impossible size (near PTRDIFF_MAX) into a string's short
#                         buffer, on a path where the length is known to be small
#   -Warray-bounds        reads past the end of a string's short buffer when a temporary is
#                         moved, or of a vector's storage in a push_back after an insert
#   -Wmaybe-uninitialized the old members of an emptied std::optional, or a temporary built
#                         inside `new`, as read before they were written, though nothing reads them
#   -Wstringop-overread   (at -O3, the Release build's level only) a read past the end of a
#                         string's short buffer in the move a vector<string>'s push_back
#                         inlines, where the length is known to fit
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict -Wno-stringop-overflow -Wno-array-bounds
                      -Wno-maybe-uninitialized $<$<CONFIG:Release>:-Wno-stringop-overread>)
endif()
