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
