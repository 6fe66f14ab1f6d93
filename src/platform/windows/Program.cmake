# The Windows program: a GUI-subsystem executable (no console window) with
# its icon, version resource and application manifest.
target_link_options(QuarnSetup PRIVATE -mwindows $<$<CONFIG:Release>:-s>)

set(quarn_resource_dir ${CMAKE_CURRENT_BINARY_DIR}/resources)
file(CONFIGURE OUTPUT ${quarn_resource_dir}/quarn_version.h CONTENT [[
#define QUARN_VERSION_MAJOR @PROJECT_VERSION_MAJOR@
#define QUARN_VERSION_MINOR @PROJECT_VERSION_MINOR@
#define QUARN_VERSION_PATCH @PROJECT_VERSION_PATCH@
#define QUARN_VERSION_TEXT "@PROJECT_VERSION@"
]] @ONLY)

set(quarn_rc ${CMAKE_CURRENT_LIST_DIR}/quarn_setup.rc)
target_sources(QuarnSetup PRIVATE ${quarn_rc})
# windres looks for the icon and the manifest in its include directories.
set_source_files_properties(${quarn_rc} PROPERTIES
  INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR};${PROJECT_SOURCE_DIR}/assets;${quarn_resource_dir}"
  OBJECT_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/quarn_setup.manifest;${PROJECT_SOURCE_DIR}/assets/quarn.ico;${quarn_resource_dir}/quarn_version.h")
