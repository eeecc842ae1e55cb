# A sample's images must depend on that sample alone: each sample named in CHECKED is drawn alone,
# then all of them again after AFTER (samples that set the theme's slots, the language and the
# simulated world for themselves), and the two sets of PNGs must be byte for byte the same.
#   cmake -DGALLERY=... -DOUT=... -DCHECKED=a;b -DAFTER=c;d -P order_test.cmake
foreach(var GALLERY OUT CHECKED AFTER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "order_test: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT})

function(draw dir)
  set(args)
  foreach(name ${ARGN})
    list(APPEND args --only ${name})
  endforeach()
  execute_process(COMMAND ${GALLERY} --out ${dir} ${args} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "order_test: ${GALLERY} ${args} failed (${rc}):\n${out}${err}")
  endif()
endfunction()

foreach(name ${CHECKED})
  draw(${OUT}/alone ${name})
endforeach()
draw(${OUT}/after ${AFTER} ${CHECKED})

set(failures 0)
set(compared 0)
foreach(name ${CHECKED})
  file(GLOB images RELATIVE ${OUT}/alone ${OUT}/alone/${name}-*.png)
  if(NOT images)
    message(SEND_ERROR "order_test: ${name} drew no image")
    math(EXPR failures "${failures} + 1")
  endif()
  foreach(image ${images})
    math(EXPR compared "${compared} + 1")
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/alone/${image}
                            ${OUT}/after/${image} RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
      message(SEND_ERROR "order_test: ${image} differs when drawn after ${AFTER}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "order_test: ${failures} of ${compared} images depend on the order")
endif()
message(STATUS "order_test: ${compared} images the same alone and after the others")
