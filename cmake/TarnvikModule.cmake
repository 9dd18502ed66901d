# Helpers that keep every module, test and benchmark declared the same way.

# -Wold-style-cast and -Wnon-virtual-dtor mean nothing to C; given to a C file, the compiler
# warns about the flag itself.
set(TARNVIK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast> $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
    -Wno-unused-parameter -Wno-missing-field-initializers)
if(TARNVIK_WERROR)
  list(APPEND TARNVIK_WARNINGS -Werror)
endif()

# g++ 12 reports false maybe-uninitialized warnings inside std::variant once sanitizers
# change the inlining; the plain build keeps the warning.
if(TARNVIK_SANITIZE)
  list(APPEND TARNVIK_WARNINGS -Wno-maybe-uninitialized)
endif()

# The fuzz build (`make fuzz`, clang): every library instrumented for libFuzzer's coverage
# and checked by ASan and UBSan; the harnesses of tests/fuzz add libFuzzer's own main.
if(TARNVIK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TARNVIK_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
elseif(TARNVIK_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Test and benchmark programs are linked without debug info: the variants of the message
# types give each program about 140 MB of debug strings, a build held 6 GB of them, and a
# failing test reports its file and line through GoogleTest, not the debugger. Sanitizer
# and fuzz builds keep it for their reports; TARNVIK_TEST_DEBUG_INFO=ON keeps it for gdb.
option(TARNVIK_TEST_DEBUG_INFO "Keep debug info in test and benchmark programs" OFF)
#
# The test cases' own files are compiled at -O1 without debug info: two thirds of the build's
# compile time is in them (GoogleTest's assertion templates), -O1 -g0 takes about a third
# of it off, and what they test, the modules, keeps the application's -O2 -g1. Debug info
# would be stripped at the link anyway.
set(TARNVIK_TEST_LINK_OPTIONS)
set(TARNVIK_TEST_COMPILE_OPTIONS)
if(NOT TARNVIK_TEST_DEBUG_INFO AND NOT TARNVIK_SANITIZE AND NOT TARNVIK_FUZZ)
  set(TARNVIK_TEST_LINK_OPTIONS -Wl,--strip-debug)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    set(TARNVIK_TEST_COMPILE_OPTIONS -O1 -g0)
  endif()
endif()

# tarnvik_module(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One folder = one library `tarnvik_<name>`, with the source root as include root, so code
# includes "db/pool.hpp", "runtime/channel.hpp" and so on.
function(tarnvik_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(M_SOURCES)
    add_library(tarnvik_${name} STATIC ${M_SOURCES})
    target_include_directories(tarnvik_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/native)
    target_compile_options(tarnvik_${name} PRIVATE ${TARNVIK_WARNINGS})
    target_link_libraries(tarnvik_${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  else()
    add_library(tarnvik_${name} INTERFACE)
    target_include_directories(tarnvik_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/native)
    target_link_libraries(tarnvik_${name} INTERFACE ${M_DEPS})
  endif()
  add_library(tarnvik::${name} ALIAS tarnvik_${name})
  set_property(GLOBAL APPEND PROPERTY TARNVIK_MODULE_TARGETS tarnvik_${name})
endfunction()

# tarnvik_test(<name> LABEL unit|integration|gui [TIMEOUT s] [LOCK resource] SOURCES ... DEPS ...)
# One GoogleTest executable per behaviour group; each test case is its own CTest test.
function(tarnvik_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT;LOCK" "SOURCES;DEPS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(test_${name} ${T_SOURCES})
  target_compile_options(test_${name} PRIVATE ${TARNVIK_WARNINGS} ${TARNVIK_TEST_COMPILE_OPTIONS})
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} tarnvik::test_support GTest::gtest GTest::gmock)
  target_link_options(test_${name} PRIVATE ${TARNVIK_TEST_LINK_OPTIONS})
  # Paths come from compile definitions of the test support library and the offscreen
  # platform from the test main, so nothing rides on CTest's ENVIRONMENT property.
  # LOCK names a shared resource (a CTest resource lock): tests that hold the same one never
  # run at the same time, for instance those that read or write the program's own entries
  # in the one test keyring.
  set(_locks)
  if(T_LOCK)
    set(_locks RESOURCE_LOCK ${T_LOCK})
  endif()
  gtest_discover_tests(test_${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${_locks})
endfunction()

# tarnvik_bench(<name> SOURCES ... DEPS ...) -> build/bin/bench_<name>
function(tarnvik_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${B_SOURCES})
  target_compile_options(bench_${name} PRIVATE ${TARNVIK_WARNINGS})
  target_link_libraries(bench_${name} PRIVATE ${B_DEPS})
  target_link_options(bench_${name} PRIVATE ${TARNVIK_TEST_LINK_OPTIONS})
  add_dependencies(tarnvik_benches bench_${name})
endfunction()
if(NOT TARGET tarnvik_benches)
  add_custom_target(tarnvik_benches)
endif()

# tarnvik_write_target_manifest(<file>)
# One line per target of the build: name, type, whether tarnvik_module declared it, folder,
# sources, direct links and usage links (tab-separated, lists ;-separated). Read by
# scripts/check_modules.py, which checks includes, layers (cmake/layers.txt) and cycles.
function(tarnvik_write_target_manifest file)
  get_property(_modules GLOBAL PROPERTY TARNVIK_MODULE_TARGETS)
  _tarnvik_targets_below(${CMAKE_SOURCE_DIR} _targets)
  set(_out "")
  foreach(t IN LISTS _targets)
    get_target_property(_type ${t} TYPE)
    if(NOT _type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    set(_module 0)
    if(t IN_LIST _modules)
      set(_module 1)
    endif()
    get_target_property(_dir ${t} SOURCE_DIR)
    set(_props SOURCES INTERFACE_LINK_LIBRARIES)
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND _props LINK_LIBRARIES)
    endif()
    foreach(p IN ITEMS SOURCES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      set(_${p} "")
      if(p IN_LIST _props)
        get_target_property(_${p} ${t} ${p})
        if(NOT _${p})
          set(_${p} "")
        endif()
      endif()
    endforeach()
    string(APPEND _out "${t}\t${_type}\t${_module}\t${_dir}\t${_SOURCES}\t${_LINK_LIBRARIES}\t${_INTERFACE_LINK_LIBRARIES}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${_out}" @ONLY)
endfunction()

function(_tarnvik_targets_below dir out)
  get_property(_here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS _subs)
    _tarnvik_targets_below(${sub} _below)
    list(APPEND _here ${_below})
  endforeach()
  set(${out} ${_here} PARENT_SCOPE)
endfunction()
