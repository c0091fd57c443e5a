# Where the two release trees come from, and the digests generated from them. A maker's tree
# must hold every file the update installs (KIV_INSTALLED_FILES, from the payload table).
include(${CMAKE_CURRENT_LIST_DIR}/payload_table.cmake)

if(KIV_RELEASES_DIR)
  set(KIV_RELEASES ${KIV_RELEASES_DIR})
  foreach(release 1.0 1.1)
    foreach(f ${KIV_INSTALLED_FILES})
      if(NOT EXISTS ${KIV_RELEASES}/kiv-${release}/${f})
        message(FATAL_ERROR "KIV_RELEASES_DIR: ${KIV_RELEASES}/kiv-${release}/${f} is missing")
      endif()
    endforeach()
  endforeach()
  # A new library that no patch of the updater's form can rebuild stops the build here, before
  # anything is built. The check prints its own message, one line for each such library.
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/payload/make_patches.py
            --check-sizes ${KIV_RELEASES}/kiv-1.1
    RESULT_VARIABLE too_large)
  if(too_large)
    message(FATAL_ERROR "KIV_RELEASES_DIR: no updater can be made for these release files (above)")
  endif()
  add_custom_target(release_trees)
else()
  # The sample product lays its trees out at ${CMAKE_BINARY_DIR}/sample/kiv-1.0 and kiv-1.1.
  set(KIV_RELEASES ${CMAKE_BINARY_DIR}/sample)
  add_subdirectory(tools/sample_kiv)
  add_custom_target(release_trees DEPENDS sample_product)
endif()

set(KIV_RELEASE_10 ${KIV_RELEASES}/kiv-1.0)
set(KIV_RELEASE_11 ${KIV_RELEASES}/kiv-1.1)
kiv_write_release_layout(${KIV_GENERATED_DIR}/release_layout.sh)

# The expected digests are computed from the release files themselves, never typed in.
add_custom_command(
  OUTPUT ${KIV_GENERATED_DIR}/release_digests.cpp
  # The same digests as "name = digest" lines, which the release command prints.
  BYPRODUCTS ${KIV_GENERATED_DIR}/release_digests.txt
  COMMAND ${CMAKE_COMMAND}
          -DRELEASE_10=${KIV_RELEASE_10} -DRELEASE_11=${KIV_RELEASE_11}
          -DOUT=${KIV_GENERATED_DIR}/release_digests.cpp
          -P ${CMAKE_SOURCE_DIR}/tools/release_digests.cmake
  DEPENDS ${KIV_RELEASE_10}/kiv_lib.dll ${KIV_RELEASE_11}/kiv_lib.dll ${KIV_RELEASE_11}/TuvoLib.dll
          ${CMAKE_SOURCE_DIR}/tools/release_digests.cmake
  COMMENT "Computing the release digests")
add_custom_target(release_digests DEPENDS ${KIV_GENERATED_DIR}/release_digests.cpp)
add_dependencies(release_digests release_trees)
