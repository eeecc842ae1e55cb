# The sanitized builds of scripts/sanitize. TQ_SANITIZE names the sanitizers every file and link
# of the build gets, as -fsanitize takes them: "address,undefined" or "thread" (the two cannot be
# combined in one program). Empty, the default, is an ordinary build.
#
# The program's libraries are optimised at -O1 here, not -O2: the sanitizers' own advice, which
# keeps every stack frame a report names, and a quicker compile of an instrumented file (the tests'
# own code stays at -O0, added after). Frame pointers are kept so that a report's stacks are whole
# and cheap to take. An
# undefined-behaviour report stays recoverable at compile time, because its runtime suppresses
# only recoverable checks; scripts/sanitize makes every report that is not suppressed halt the
# program (halt_on_error), so that the test fails where the fault is.

set(TQ_SANITIZE "" CACHE STRING "sanitizers for the whole build: address,undefined or thread")
set_property(CACHE TQ_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")

if(TQ_SANITIZE)
  if(NOT TQ_SANITIZE MATCHES "^(address,undefined|address|undefined|thread)$")
    message(FATAL_ERROR "TQ_SANITIZE is '${TQ_SANITIZE}': use address,undefined or thread")
  endif()
  add_compile_options(-O1 -fsanitize=${TQ_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TQ_SANITIZE})
endif()

# A program that is none of the product's own and only stands beside it: a tool the build runs
# (the icon's renderer) or another application of a test's desktop. The sanitizers check our
# code, not theirs: a tool run in the build would fail it with Qt's own reports (suppressed only
# for the tests' runs), and an instrumented application answers the program several times
# slower than any real one, so the program's limits would be met by the stand-in's slowness.
function(tq_not_sanitized target)
  if(TQ_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
    target_link_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endfunction()
