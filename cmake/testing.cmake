# GoogleTest, built from Debian's source package with the cross compiler.
set(KIV_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${KIV_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# The entry of the GoogleTest programs (tests/test_main.cpp): it ends with KIV_GTEST_SKIPPED when
# a case skipped and none failed. Every test that runs such a program sets SKIP_RETURN_CODE to it,
# so that ctest reports the program as skipped rather than passed.
set(KIV_GTEST_SKIPPED 77)
add_library(kiv_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/test_main.cpp)
target_link_libraries(kiv_test_main PUBLIC gtest)
target_compile_definitions(kiv_test_main PRIVATE KIV_TEST_SKIPPED_EXIT_CODE=${KIV_GTEST_SKIPPED})

# kiv_add_gtest(name SOURCES ... [LIBS ...]): a test program that ctest runs under Wine
# (the toolchain's emulator). The test command starts one Wine server for the whole run.
function(kiv_add_gtest name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} kiv_test_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${KIV_GTEST_SKIPPED})
endfunction()

# The label of the tests that the test command runs under Wine 10 as well (tools/test.sh): the
# programs that run under Wine and the scripts that they need around them, never a build step.
set(KIV_BOTH_WINES wine10)
# The label of those among them that run an updater that a release test made (the signed one,
# the real releases' ones): the Wine 10 run takes them from the Wine 8 run.
set(KIV_RELEASE_MADE release_made)

# The updater signed at test time with a throwaway certificate (tests/release).
set(KIV_SIGNED_UPDATER ${CMAKE_BINARY_DIR}/signed/updater.exe)

# kiv_also_signed(test): registers test_signed, the same test program run once more against the
# signed updater. Call it in the directory that defined `test`, after its properties are set.
function(kiv_also_signed test)
  get_test_property(${test} ENVIRONMENT environment)
  string(REPLACE "$<TARGET_FILE:updater>" "${KIV_SIGNED_UPDATER}" environment "${environment}")
  get_test_property(${test} FIXTURES_REQUIRED fixtures)
  if(NOT fixtures)
    set(fixtures "")
  endif()
  get_test_property(${test} TIMEOUT timeout)
  if(NOT timeout)
    set(timeout 1500)
  endif()
  get_test_property(${test} LABELS labels)
  if(NOT labels)
    set(labels "")
  endif()
  list(APPEND labels ${KIV_RELEASE_MADE})
  add_test(NAME ${test}_signed COMMAND ${test})
  set_tests_properties(${test}_signed PROPERTIES
    ENVIRONMENT "${environment}" RUN_SERIAL TRUE TIMEOUT ${timeout} LABELS "${labels}"
    SKIP_RETURN_CODE ${KIV_GTEST_SKIPPED}
    FIXTURES_REQUIRED "${fixtures};signed_updater")
endfunction()
