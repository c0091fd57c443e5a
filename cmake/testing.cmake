# GoogleTest, built from Debian's source package with the cross compiler.
set(KIV_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${KIV_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# kiv_add_gtest(name SOURCES ... [LIBS ...]): a test program that ctest runs under Wine
# (the toolchain's emulator). The test command starts one Wine server for the whole run.
function(kiv_add_gtest name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} gtest gtest_main)
  add_test(NAME ${name} COMMAND ${name})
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
    FIXTURES_REQUIRED "${fixtures};signed_updater")
endfunction()
