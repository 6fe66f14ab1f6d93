# The Windows program: a GUI-subsystem executable (no console window) with
# its icon, version resource and application manifest.
set(quarn_resource_dir ${PROJECT_BINARY_DIR}/src/resources)
file(CONFIGURE OUTPUT ${quarn_resource_dir}/quarn_version.h CONTENT [[
#define QUARN_VERSION_MAJOR @PROJECT_VERSION_MAJOR@
#define QUARN_VERSION_MINOR @PROJECT_VERSION_MINOR@
#define QUARN_VERSION_PATCH @PROJECT_VERSION_PATCH@
#define QUARN_VERSION_TEXT "@PROJECT_VERSION@"
]] @ONLY)

# Also called by the tests for their builds of the program with other endpoints,
# so it names its files from the project's folders, not the caller's.
function(quarn_windows_program target)
  set(windows_dir ${PROJECT_SOURCE_DIR}/src/platform/windows)
  set(resource_dir ${PROJECT_BINARY_DIR}/src/resources)
  set(rc ${windows_dir}/quarn_setup.rc)
  # No link time in the header: building the same commit again gives the same bytes.
  target_link_options(${target} PRIVATE -mwindows -Wl,--no-insert-timestamp $<$<CONFIG:Release>:-s>)
  target_sources(${target} PRIVATE ${rc})
  # windres looks for the icon and the manifest in its include directories.
  set_source_files_properties(${rc} PROPERTIES
    INCLUDE_DIRECTORIES "${windows_dir};${PROJECT_SOURCE_DIR}/assets;${resource_dir}"
    OBJECT_DEPENDS "${windows_dir}/quarn_setup.manifest;${PROJECT_SOURCE_DIR}/assets/quarn.ico;${resource_dir}/quarn_version.h")
endfunction()

quarn_windows_program(QuarnSetup)

# Authenticode: with a code-signing certificate and its key, the build signs
# QuarnSetup.exe and verifies the signature before the executable counts as
# built. Without them the executable is unsigned, and the build says so.
set(QUARN_SIGNING_CERT "" CACHE FILEPATH
  "PEM code-signing certificate (and its chain) to sign QuarnSetup.exe with; empty: unsigned")
set(QUARN_SIGNING_KEY "" CACHE FILEPATH "PEM private key of QUARN_SIGNING_CERT")
set(QUARN_SIGNING_ROOTS "" CACHE FILEPATH "PEM roots the signature must chain to; empty: the build machine's CA bundle")
set(QUARN_SIGNING_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamping server to countersign with; empty: none")
if(QUARN_SIGNING_CERT OR QUARN_SIGNING_KEY)
  if(NOT QUARN_SIGNING_CERT OR NOT QUARN_SIGNING_KEY)
    message(FATAL_ERROR "signing needs both QUARN_SIGNING_CERT and QUARN_SIGNING_KEY")
  endif()
  foreach(file IN ITEMS QUARN_SIGNING_CERT QUARN_SIGNING_KEY QUARN_SIGNING_ROOTS)
    if(${file} AND NOT EXISTS "${${file}}")
      message(FATAL_ERROR "${file}: ${${file}} does not exist")
    endif()
  endforeach()
  find_program(QUARN_OSSLSIGNCODE osslsigncode REQUIRED)
  add_custom_command(TARGET QuarnSetup POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOSSLSIGNCODE=${QUARN_OSSLSIGNCODE} -DEXE=$<TARGET_FILE:QuarnSetup>
      -DCERT=${QUARN_SIGNING_CERT} -DKEY=${QUARN_SIGNING_KEY} -DROOTS=${QUARN_SIGNING_ROOTS}
      -DTIMESTAMP_URL=${QUARN_SIGNING_TIMESTAMP_URL} -P ${PROJECT_SOURCE_DIR}/cmake/AuthenticodeSign.cmake
    VERBATIM)
  message(STATUS "QuarnSetup.exe: signed with ${QUARN_SIGNING_CERT}")
else()
  set(unsigned "QuarnSetup.exe is not signed (set QUARN_SIGNING_CERT and QUARN_SIGNING_KEY to sign it)")
  add_custom_command(TARGET QuarnSetup POST_BUILD COMMAND ${CMAKE_COMMAND} -E echo ${unsigned} VERBATIM)
  message(STATUS ${unsigned})
endif()
