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
