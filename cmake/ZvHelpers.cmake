# zv_add_test(NAME SOURCES src... [LIBS lib...] [LABELS label...] [TIMEOUT s])
#   A GoogleTest executable registered with CTest, one CTest entry per case.
function(zv_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ZV_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
                        Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # Test programs live in the build's tests/ (ZV_TEST_OUTPUT_DIR), away from
  # the installed programs in bin/. The test environment travels as the test's
  # launcher (env VAR=... binary), so discovery and every run see the same
  # four paths: installed programs (bin/), installed libraries (lib/), test
  # programs and test libraries (tests/), the sources.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZV_TEST_OUTPUT_DIR})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "env;ZV_TEST_BIN_DIR=${PROJECT_BINARY_DIR}/bin;ZV_TEST_LIB_DIR=${PROJECT_BINARY_DIR}/lib;ZV_TEST_HELPER_DIR=${ZV_TEST_OUTPUT_DIR};ZV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS ${ARG_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# zv_add_fuzzer(NAME SOURCES src... [LIBS lib...])
#   A libFuzzer target, built only with ZV_BUILD_FUZZERS (clang). Its seed
#   corpus is tests/fuzz/corpus/NAME; .ci/run runs every fuzzer for a bounded time.
function(zv_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ZV_BUILD_FUZZERS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY ZV_FUZZERS ${name})
endfunction()

# zv_add_bench(NAME SOURCES src... [LIBS lib...])
#   A benchmark program in bench/ (Google Benchmark when it is found).
function(zv_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
  if(TARGET benchmark::benchmark)
    target_link_libraries(${name} PRIVATE benchmark::benchmark)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

include(GoogleTest)

# zv_glob_sources(VAR DIR): the .cc files of one directory (not recursive).
function(zv_glob_sources var dir)
  file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cc)
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# zv_add_subdirectories(DIR): add_subdirectory for every child of DIR that has
# a CMakeLists.txt, so each subsystem owns its own test, tool and bench lists.
function(zv_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# zv_add_internal_library(NAME DIR [LIBS ...]): a static, position-independent
# library of one subsystem's sources, linked whole into libkadzv32.so and
# directly into that subsystem's tests. Empty directories give an INTERFACE
# target so that dependants still configure.
function(zv_add_internal_library name dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  zv_glob_sources(sources ${dir})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# zv_glob_sources_or_placeholder(VAR DIR): as zv_glob_sources, but never empty,
# so a shared library's target exists while its directory is still being filled.
function(zv_glob_sources_or_placeholder var dir)
  zv_glob_sources(found ${dir})
  if(NOT found)
    get_filename_component(leaf ${dir} NAME)
    set(found ${CMAKE_CURRENT_BINARY_DIR}/${leaf}_placeholder.cc)
    file(WRITE ${found} "// no sources yet\n")
  endif()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# zv_runtime_path(TARGET KIND): the run-time search path of an installed
# binary, the same in the build tree (lib/, bin/) and in the installed tree.
#   LIBRARY   a library of the project: the others lie beside it ($ORIGIN).
#   PROGRAM   a program that links a library of the project: ../<libdir>
#             (and ../lib, the build tree's, when the two differ).
#   LOADER    a program that links none and loads libkadzv32.so by path
#             (tools/common/transport_library.h): no search path at all, so
#             the loader goes straight to the system's libraries.
function(zv_runtime_path target kind)
  if(kind STREQUAL "LIBRARY")
    set(path "$ORIGIN")
  elseif(kind STREQUAL "PROGRAM")
    set(path "$ORIGIN/../lib")
    if(NOT CMAKE_INSTALL_LIBDIR STREQUAL "lib")
      string(APPEND path ":$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    endif()
  elseif(kind STREQUAL "LOADER")
    set(path "")
  else()
    message(FATAL_ERROR "zv_runtime_path: unknown kind ${kind}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${path}" BUILD_WITH_INSTALL_RPATH ON)
endfunction()

# zv_shared_library_options(TARGET): how the project's shared libraries are
# linked, for a short start of the processes that load them: the GNU hash
# table only, optimised string tables, no library recorded as needed that
# nothing uses. -fno-semantic-interposition lets calls within the library
# go straight to its own functions (nothing interposes them).
function(zv_shared_library_options target)
  target_compile_options(${target} PRIVATE -fno-semantic-interposition)
  target_link_options(${target} PRIVATE -Wl,-O1 -Wl,--as-needed -Wl,--hash-style=gnu)
  zv_runtime_path(${target} LIBRARY)
endfunction()
