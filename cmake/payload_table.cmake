# The payload table, resources/payload.tsv: every blob the updater carries, in the order the
# update uses it. Read at configure time (an edit of the table configures again), checked, and
# turned into the lists the build works from, in the table's order:
#
#   KIV_TOOL_BLOB, KIV_TOOL_NAME   the delta tool's id (the first) and workspace name
#   KIV_LAST_BLOB                  the last row's id
#   KIV_PATCH_BLOBS, KIV_PATCH_NAMES, KIV_PATCH_LIBRARIES, KIV_PATCH_DIGESTS
#                                  the patches, one element each
#   KIV_FILE_BLOBS, KIV_FILE_PATHS the files installed unchanged; the paths are relative to the
#                                  installation, with "/" between folder names
#   KIV_INSTALLED_FILES            everything the update installs: the libraries, then the files
#
# and into ${KIV_GENERATED_DIR}/payload_table.h for the C++ code (target kiv_payload_table).
# kiv_write_release_layout() writes release_layout.sh once the release trees are known.

set(KIV_PAYLOAD_TABLE ${CMAKE_SOURCE_DIR}/resources/payload.tsv)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KIV_PAYLOAD_TABLE})

# Writes `text` to `path` unless the file holds it already, so that nothing depending on the
# file is rebuilt after a configure run that changed nothing.
function(kiv_write_if_changed path text)
  file(WRITE ${path}.tmp "${text}")
  file(COPY_FILE ${path}.tmp ${path} ONLY_IF_DIFFERENT)
  file(REMOVE ${path}.tmp)
endfunction()

# The characters no Windows file name may hold, and the list separator CMake would split at.
set(kiv_bare_name "^[^<>:\"/\\\\|?*;]+$")

function(kiv_read_payload_table)
  file(STRINGS ${KIV_PAYLOAD_TABLE} lines ENCODING UTF-8)
  set(kinds tool patch file)
  set(last_kind 0)
  set(next_id "")
  set(tool_blob "")
  set(workspace_names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "\r$" "" line "${line}")
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    set(where "${KIV_PAYLOAD_TABLE}: row \"${line}\"")
    string(REPLACE "\t" ";" fields "${line}")
    list(LENGTH fields count)
    if(line MATCHES ";" OR NOT count EQUAL 6)
      message(FATAL_ERROR "${where}: six fields separated by tabs expected")
    endif()
    list(POP_FRONT fields id kind name subfolder library digest)

    if(NOT id MATCHES "^[1-9][0-9]*$" OR id GREATER 65535)
      message(FATAL_ERROR "${where}: the id is no resource id (1 to 65535)")
    endif()
    if(next_id AND NOT id EQUAL next_id)
      message(FATAL_ERROR "${where}: the ids are consecutive in the table's order; ${next_id} expected")
    endif()
    math(EXPR next_id "${id} + 1")
    list(FIND kinds "${kind}" kind_index)
    if(kind_index LESS 0)
      message(FATAL_ERROR "${where}: the kind is tool, patch or file")
    endif()
    if(kind_index LESS last_kind OR (kind STREQUAL "tool" AND tool_blob))
      message(FATAL_ERROR "${where}: one tool, then the patches, then the files expected")
    endif()
    set(last_kind ${kind_index})
    if(NOT name MATCHES "${kiv_bare_name}")
      message(FATAL_ERROR "${where}: the name is no bare file name")
    endif()

    if(kind STREQUAL "tool" AND "${subfolder}${library}${digest}" STREQUAL "---")
      set(tool_blob ${id})
      set(tool_name ${name})
      list(APPEND workspace_names ${name})
    elseif(kind STREQUAL "patch" AND subfolder STREQUAL "-" AND library MATCHES "${kiv_bare_name}"
           AND digest MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      list(APPEND patch_blobs ${id})
      list(APPEND patch_names ${name})
      list(APPEND patch_libraries ${library})
      list(APPEND patch_digests ${digest})
      list(APPEND workspace_names ${name} ${library})
    elseif(kind STREQUAL "file" AND "${library}${digest}" STREQUAL "--")
      if(subfolder STREQUAL "-")
        list(APPEND file_paths ${name})
      elseif(subfolder MATCHES "^[^<>:\"\\\\|?*;/]+(/[^<>:\"\\\\|?*;/]+)*$")
        list(APPEND file_paths ${subfolder}/${name})
      else()
        message(FATAL_ERROR "${where}: the subfolder is no relative folder without a \"/\" at the end")
      endif()
      list(APPEND file_blobs ${id})
      list(APPEND workspace_names ${name})
    else()
      message(FATAL_ERROR "${where}: a tool has only a name; a patch a name, the library it rebuilds "
                          "and its digest's constant; a file a name and a subfolder")
    endif()
  endforeach()
  if(NOT tool_blob OR NOT patch_blobs)
    message(FATAL_ERROR "${KIV_PAYLOAD_TABLE}: the delta tool and at least one patch expected")
  endif()
  # Every name lies in the workspace at the same time; Windows compares names case-blind.
  string(TOLOWER "${workspace_names}" lower_names)
  set(distinct_names ${lower_names})
  list(REMOVE_DUPLICATES distinct_names)
  if(NOT lower_names STREQUAL distinct_names)
    message(FATAL_ERROR "${KIV_PAYLOAD_TABLE}: the workspace names are not distinct: ${workspace_names}")
  endif()

  math(EXPR last_blob "${next_id} - 1")
  set(KIV_LAST_BLOB ${last_blob} PARENT_SCOPE)
  set(KIV_TOOL_BLOB ${tool_blob} PARENT_SCOPE)
  set(KIV_TOOL_NAME ${tool_name} PARENT_SCOPE)
  set(KIV_PATCH_BLOBS ${patch_blobs} PARENT_SCOPE)
  set(KIV_PATCH_NAMES ${patch_names} PARENT_SCOPE)
  set(KIV_PATCH_LIBRARIES ${patch_libraries} PARENT_SCOPE)
  set(KIV_PATCH_DIGESTS ${patch_digests} PARENT_SCOPE)
  set(KIV_FILE_BLOBS ${file_blobs} PARENT_SCOPE)
  set(KIV_FILE_PATHS ${file_paths} PARENT_SCOPE)
  set(KIV_INSTALLED_FILES ${patch_libraries} ${file_paths} PARENT_SCOPE)
endfunction()

# The C++ side: the counts and ids, the files' names, and the update manifest's rows as the
# initialisers of app/update_manifest.cpp.
function(kiv_write_payload_header path)
  list(LENGTH KIV_PATCH_BLOBS patch_count)
  list(LENGTH KIV_FILE_BLOBS file_count)
  set(patch_rows "")
  foreach(id name library digest IN ZIP_LISTS KIV_PATCH_BLOBS KIV_PATCH_NAMES KIV_PATCH_LIBRARIES KIV_PATCH_DIGESTS)
    string(APPEND patch_rows " \\\n    {${id}, L\"${name}\", L\"${library}\", ${digest}},")
  endforeach()
  set(file_rows "")
  set(file_names "")
  foreach(id file IN ZIP_LISTS KIV_FILE_BLOBS KIV_FILE_PATHS)
    get_filename_component(name ${file} NAME)
    get_filename_component(subfolder ${file} DIRECTORY)
    if(subfolder)
      string(REPLACE "/" "\\\\" subfolder "${subfolder}\\\\")
    endif()
    string(APPEND file_rows " \\\n    {${id}, L\"${name}\", L\"${subfolder}\"},")
    list(APPEND file_names "L\"${name}\"")
  endforeach()
  list(JOIN file_names ", " file_names)
  kiv_write_if_changed(${path} "// Generated by cmake/payload_table.cmake from resources/payload.tsv. Do not edit.
// The payload the updater carries, in the order the update uses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv::payload_table {

// The ids are consecutive: the delta tool's is the first.
constexpr std::uint16_t toolBlobId = ${KIV_TOOL_BLOB};
constexpr std::uint16_t lastBlobId = ${KIV_LAST_BLOB};
constexpr std::size_t patchCount = ${patch_count};
constexpr std::size_t fileCount = ${file_count};

// The files installed unchanged, by the names under which the workspace receives them.
constexpr const wchar_t* fileNames[fileCount] = {${file_names}};

}  // namespace kiv::payload_table

// The update manifest's rows: the delta tool's name, and the initialisers of its PatchEntry
// {blobId, patchName, targetName, expectedDigest} and FileEntry {blobId, fileName, subfolder}.
#define KIV_TOOL_FILE_NAME L\"${KIV_TOOL_NAME}\"
#define KIV_PATCH_ENTRIES${patch_rows}
#define KIV_FILE_ENTRIES${file_rows}
")
endfunction()

# A word of the shell that stands for `text`: as it is if it holds nothing the shell reads
# otherwise, or else in single quotes.
function(kiv_shell_word out text)
  if(NOT text MATCHES "^[A-Za-z0-9_./+-]+$")
    string(REPLACE "'" "'\\''" text "${text}")
    set(text "'${text}'")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# release_layout.sh, for the scripts and tests that look at a release tree or an installation:
# the two release folders and the installed files' paths relative to the installation.
function(kiv_write_release_layout path)
  set(words "")
  foreach(file IN LISTS KIV_INSTALLED_FILES)
    kiv_shell_word(word "${file}")
    list(APPEND words "${word}")
  endforeach()
  list(JOIN words " " files)
  foreach(release 10 11)
    string(REPLACE "'" "'\\''" folder_${release} "${KIV_RELEASE_${release}}")
  endforeach()
  kiv_write_if_changed(${path} "# Generated by cmake/payload_table.cmake from resources/payload.tsv. Do not edit.
kiv_release_10='${folder_10}'
kiv_release_11='${folder_11}'
kiv_installed_files=(${files})
")
endfunction()

kiv_read_payload_table()
kiv_write_payload_header(${KIV_GENERATED_DIR}/payload_table.h)
add_library(kiv_payload_table INTERFACE)
target_include_directories(kiv_payload_table INTERFACE ${KIV_GENERATED_DIR})
