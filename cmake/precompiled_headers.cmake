# Precompiled headers. Most of a translation unit's time went into the same few outside headers
# (the standard library, Qt, GoogleTest), so each kind of target reuses one precompiled set,
# compiled once by a small carrier library of its own:
#
#   base     the standard library: the libraries and tools without Qt
#   qt       base and Qt's core, gui and widgets headers: the libraries that draw
#   test     base, GoogleTest and GoogleMock: the test suites, test libraries and benchmarks
#   test_qt  test and Qt: the suites that open windows
#
# GCC takes a precompiled header only where the compile options match the ones it was made with
# (-fPIC among them), which is why the top CMakeLists.txt compiles programs as PIC too, and only
# where the macros it was made with are defined alike: QtTest is left out of it, carrier and all,
# because Qt defines QT_TESTCASE_BUILDDIR for each target that links QtTest.
# -DTQ_PRECOMPILED_HEADERS=OFF builds without them, to check that every file includes what it
# uses (with -DTQ_UNITY_BUILD=OFF, since a batch of files hides it too).
#
# nlohmann-json is left out on purpose: a precompiled header saves its parsing, but GCC still
# instantiates and describes json's templates at the end of every translation unit that has it.
# An empty file took as long with json in its precompiled header as with json included
# (about 5 s of CPU, against 2.5 s with the standard library's headers alone). Our headers
# declare json through <nlohmann/json_fwd.hpp>; the dozen files that read or write it include
# <nlohmann/json.hpp> and pay for it alone.

option(TQ_PRECOMPILED_HEADERS "reuse precompiled outside headers" ON)

set(tq_pch_base
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint>
  <cstdlib> <cstring> <deque> <filesystem> <functional> <limits> <map> <memory> <mutex>
  <optional> <set> <span> <string> <string_view> <system_error> <thread> <utility> <variant>
  <vector>)
set(tq_pch_qt <QApplication> <QEvent> <QImage> <QPainter> <QPointer> <QScreen> <QString>
              <QTimer> <QWidget>)
set(tq_pch_gtest <gtest/gtest.h> <gmock/gmock.h>)

set(tq_pch_kinds base qt test test_qt)
set(tq_pch_base_headers ${tq_pch_base})
set(tq_pch_base_libs)
set(tq_pch_qt_headers ${tq_pch_base} ${tq_pch_qt})
set(tq_pch_qt_libs Qt6::Widgets)
set(tq_pch_test_headers ${tq_pch_base} ${tq_pch_gtest})
set(tq_pch_test_libs GTest::gtest GTest::gmock)
set(tq_pch_test_qt_headers ${tq_pch_base} ${tq_pch_gtest} ${tq_pch_qt})
set(tq_pch_test_qt_libs GTest::gtest GTest::gmock Qt6::Widgets)

if(TQ_PRECOMPILED_HEADERS)
  foreach(kind ${tq_pch_kinds})
    set(carrier tq_pch_${kind})
    # Written only when it differs, so that configuring again does not recompile the carriers.
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/pch/${kind}.cpp
         CONTENT "// carries the ${kind} precompiled headers\n")
    add_library(${carrier} STATIC ${PROJECT_BINARY_DIR}/pch/${kind}.cpp)
    target_link_libraries(${carrier} PRIVATE ${tq_pch_${kind}_libs})
    target_precompile_headers(${carrier} PRIVATE ${tq_pch_${kind}_headers})
    if(kind MATCHES "^test")
      target_compile_options(${carrier} PRIVATE ${tq_test_code_options})
    endif()
  endforeach()
endif()

# Gives `target` the precompiled headers of `kind`. The target must link what they come from.
function(tq_precompiled_headers target kind)
  if(NOT kind IN_LIST tq_pch_kinds)
    message(FATAL_ERROR "no precompiled headers of kind '${kind}' (${tq_pch_kinds})")
  endif()
  if(TQ_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM tq_pch_${kind})
  endif()
endfunction()
