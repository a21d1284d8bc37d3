# Helpers shared by every folder: one static library per source folder, one
# test program per test folder.

# quorvane_library(<target> [DEPS ...] [PRIVATE_DEPS ...] [PCH <header>])
# Builds every .cc file of the calling folder (not its sub-folders) into one
# static library. Files are globbed so that adding a source needs no edit here.
# PCH: a header of the calling folder's heavy includes (Qt), precompiled once
# for the library.
function(quorvane_library target)
  cmake_parse_arguments(ARG "" "PCH" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  file(GLOB hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT srcs)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${srcs} ${hdrs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_PCH)
    quorvane_precompile(${target} ${ARG_PCH})
  endif()
endfunction()

# Precompiles <header> for <target>. Without the headers' times in it, a
# precompiled header that a compiler cache hands to another clone still
# matches.
function(quorvane_precompile target header)
  target_precompile_headers(${target} PRIVATE ${header})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

# quorvane_tests(<folder relative to tests/> LIBS ... [PCH <group> [<header>]])
# Every <name>_test.cc of the folder goes into one unit-test program, every
# <name>_itest.cc into one integration program (tests that start real
# servers), every <name>_stest.cc into one slow program. Each test case is
# registered with CTest under the matching label.
# The headers every test file parses (gtest, the standard library; Qt for the
# window tests) are precompiled once per PCH group: the group's first
# program compiles <header> (default tests/support/precompiled/tests.h), the
# others reuse it. A compiler refuses a header precompiled with other macros,
# so one group's programs must link the same Qt modules (default group:
# those that link none). PCH NONE: no precompiled header.
function(quorvane_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS;PCH" ${ARGN})
  list(LENGTH ARG_PCH pch_args)
  set(pch_group tests)
  set(pch_header ${PROJECT_SOURCE_DIR}/tests/support/precompiled/tests.h)
  if(pch_args GREATER 0)
    list(GET ARG_PCH 0 pch_group)
  endif()
  if(pch_args GREATER 1)
    list(GET ARG_PCH 1 pch_header)
    set(pch_header ${PROJECT_SOURCE_DIR}/${pch_header})
  endif()
  string(REPLACE "/" "_" stem ${folder})
  set(dir ${PROJECT_SOURCE_DIR}/tests/${folder})
  foreach(kind unit integration slow)
    # COST orders a run that has no timings of an earlier one yet (a fresh
    # clone): the long kinds start first, so that a slow case does not start
    # last and keep one job busy after all others are done.
    if(kind STREQUAL "unit")
      set(pattern "*_test.cc")
      set(suffix "unit_tests")
      set(cost 1)
    elseif(kind STREQUAL "integration")
      set(pattern "*_itest.cc")
      set(suffix "integration_tests")
      set(cost 10)
    else()
      set(pattern "*_stest.cc")
      set(suffix "slow_tests")
      set(cost 100)
    endif()
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/${pattern})
    if(NOT srcs)
      continue()
    endif()
    set(exe ${stem}_${suffix})
    add_executable(${exe} ${srcs})
    # The files of one program compile eight at a time as one: what they all
    # instantiate (gtest's, the standard library's, our headers' inline code)
    # is compiled once per eight, which takes a third or more off the tests'
    # build. Names at file scope must then differ between a program's files.
    if(QUORVANE_UNITY_TESTS)
      set_target_properties(${exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      # gcc takes a test fixture of a file's own (its type in the file's
      # anonymous namespace) for one defined in a header once the file is
      # included into a batch, and warns of what only a header would risk.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${exe} PRIVATE -Wno-subobject-linkage)
      endif()
    endif()
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} quorvane_test_support GTest::gmock GTest::gtest_main)
    # No test asks a name server beyond this machine (tests/support/guard),
    # nor does any process it starts: they have the guard preloaded.
    target_sources(${exe} PRIVATE $<TARGET_OBJECTS:quorvane_resolver_guard>
                                  $<TARGET_OBJECTS:quorvane_resolver_guard_listener>)
    add_dependencies(${exe} quorvane_resolver_guard_preload)
    if(NOT pch_group STREQUAL "NONE")
      get_property(pch_owner GLOBAL PROPERTY QUORVANE_PCH_${pch_group})
      if(pch_owner)
        target_precompile_headers(${exe} REUSE_FROM ${pch_owner})
      else()
        quorvane_precompile(${exe} ${pch_header})
        set_property(GLOBAL PROPERTY QUORVANE_PCH_${pch_group} ${exe})
      endif()
    endif()
    # The tests' watchdog (kHangBound in tests/support/deadline.h) names a
    # hung scenario a minute before TIMEOUT ends the case: keep them apart.
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${kind} TIMEOUT 300 COST ${cost}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  endforeach()
endfunction()
