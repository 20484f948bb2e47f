# Shared build settings and small helpers for every module.

# The program runs from the build tree exactly as installed: the executable and its
# data/ folder (engine, pipe tool, plug-ins, weights) side by side.
set(SKALORA_OUTPUT_DIR ${CMAKE_BINARY_DIR}/skalora)
set(SKALORA_DATA_DIR ${SKALORA_OUTPUT_DIR}/data)
file(MAKE_DIRECTORY ${SKALORA_DATA_DIR})
set(SKALORA_INSTALL_DIR lib/skalora)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Svg Test)
pkg_check_modules(HWY REQUIRED IMPORTED_TARGET libhwy)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
# Only the tests and benchmarks need these, so the program alone builds without them.
if(NOT SKALORA_FUZZ)
  if(SKALORA_BUILD_TESTS)
    find_package(GTest REQUIRED)
  endif()
  if(SKALORA_BUILD_BENCHMARKS AND NOT SKALORA_SANITIZE)
    find_package(benchmark REQUIRED)
  endif()
endif()

add_library(skalora_warnings INTERFACE)
target_compile_options(skalora_warnings INTERFACE -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 reports std::string concatenation at -O3 as overlapping memcpy (its bug 105329).
  target_compile_options(skalora_warnings INTERFACE -Wno-restrict)
endif()
if(SKALORA_WERROR)
  target_compile_options(skalora_warnings INTERFACE -Werror)
endif()

if(SKALORA_FUZZ)
  # Libraries that fuzz targets link are instrumented for coverage and checked by ASan.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(SKALORA_SANITIZE)
  # -O1 as the sanitizers' documentation advises, and line tables only, which their reports
  # need: the sanitizer build then compiles in about half the time of -O2 -g.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=address,undefined)
endif()

include(SkaloraHardening)

# Most of a cold build goes into the tests, and much of that into parsing Qt's and GoogleTest's
# headers again for every file; the test command builds cold twice. Tests therefore precompile
# them. The -O3 library code does not: there a precompiled header changes GCC 12's inlining
# enough to raise its false string-overflow warnings. With ccache in front of the compiler
# every file is cached anyway, and a precompiled header would only make it miss.
if("${CMAKE_CXX_COMPILER_LAUNCHER}" MATCHES "ccache")
  set(skalora_pch_default OFF)
else()
  set(skalora_pch_default ON)
endif()
option(SKALORA_PRECOMPILED_HEADERS "Precompile Qt's and GoogleTest's headers"
       ${skalora_pch_default})

# The headers shared by the C++ files of a test that links `libs`: GoogleTest's and Qt's.
function(skalora_shared_headers out libs)
  set(headers)
  if("${libs}" MATCHES "GTest::")
    list(APPEND headers <gtest/gtest.h>)
  endif()
  # Qt's classes that most tests of a module use; whole module headers would cost more to
  # precompile than they save.
  if("${libs}" MATCHES "skalora_ui|skalora_job|skalora_cli|Qt6::Core")
    list(APPEND headers <QCoreApplication> <QDir> <QFile> <QObject> <QString> <QTemporaryDir>)
  endif()
  if("${libs}" MATCHES "skalora_ui|Qt6::Gui")
    list(APPEND headers <QImage>)
  endif()
  if("${libs}" MATCHES "skalora_ui|Qt6::Widgets")
    list(APPEND headers <QApplication> <QLabel> <QPushButton> <QTabWidget> <QWidget>)
  endif()
  if("${libs}" MATCHES "Qt6::Test")
    list(APPEND headers <QTest>)
  endif()
  if(NOT headers)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  # Only C++ files take them; a C file of the target would fail on them.
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

# Every compiled target of ours links this for the common warning set.
function(skalora_target target)
  target_link_libraries(${target} PRIVATE skalora_warnings)
endfunction()

# A test executable run by CTest as one test. Qt tests run on the offscreen platform, with a
# screen of a desktop's size (its default of 800 x 800 could not hold the window as designed).
function(skalora_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  skalora_target(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  # The checks need little optimising; the code under test keeps the build's level.
  if(CMAKE_BUILD_TYPE MATCHES "^Rel")
    target_compile_options(${name} PRIVATE -O1)
  endif()
  skalora_precompile_test(${name} "${ARG_LIBS}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen:configfile=${PROJECT_SOURCE_DIR}/tests/offscreen-screen.json;SKALORA_SHARED_DIR=${CMAKE_SOURCE_DIR}/../shared;SKALORA_DATA_DIR=${SKALORA_DATA_DIR};SKALORA_SOURCE_DIR=${CMAKE_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=0")
endfunction()

# Tests of one folder that link the same libraries share one precompiled header. GCC accepts it
# where a test adds definitions of its own that the headers do not use; clang does not, so
# there each test precompiles its own.
function(skalora_precompile_test name libs)
  if(NOT SKALORA_PRECOMPILED_HEADERS)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "SKALORA_PCH_${libs}" key)
  get_directory_property(owner ${key})
  skalora_shared_headers(headers "${libs}")
  if(NOT headers)
    return()
  endif()
  if(owner AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_precompile_headers(${name} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${name} PRIVATE ${headers})
    set_directory_properties(PROPERTIES ${key} ${name})
  endif()
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt, so that
# modules, tests and benchmarks plug in without editing a shared list.
function(skalora_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A libFuzzer target, built only in the fuzz build (clang, -DSKALORA_FUZZ=ON). Seeds may be
# kept in a folder fuzz/seeds/<name> beside the module.
function(skalora_add_fuzzer name)
  if(NOT SKALORA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  skalora_target(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  # The target `fuzzers` builds just these and what they link, not the window and the tools.
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()

# A man page from its scdoc source <name>.<section>.scd, built with the program and installed
# gzip-compressed as Debian's man pages are (-n leaves out the time, so packages reproduce).
function(skalora_add_man_page source)
  get_filename_component(page ${source} NAME_WLE)
  string(REGEX MATCH "[0-9]$" section ${page})
  find_program(SCDOC_EXECUTABLE scdoc)
  if(NOT SCDOC_EXECUTABLE)
    message(WARNING "scdoc not found: the man page ${page} is not built (tools/install-deps.sh installs it)")
    return()
  endif()
  set(roff ${CMAKE_CURRENT_BINARY_DIR}/${page})
  add_custom_command(
    OUTPUT ${roff} ${roff}.gz
    COMMAND sh -c "\"$0\" < \"$1\" > \"$2\" && gzip -9nkf \"$2\"" ${SCDOC_EXECUTABLE}
            ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${roff}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    COMMENT "Man page ${page}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "man_${page}" target)
  add_custom_target(${target} ALL DEPENDS ${roff} ${roff}.gz)
  install(FILES ${roff}.gz DESTINATION share/man/man${section})
endfunction()
