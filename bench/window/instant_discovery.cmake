# The program with a discovery that answers at once, to time start-up against: the
# same main.cpp and core library, machine_discovery swapped when main.cpp compiles.
# Included by bench/CMakeLists.txt and bench/window/CMakeLists.txt, which set
# quarn_root and add the program's own directory first.
add_executable(QuarnSetupInstantDiscovery ${quarn_root}/src/main.cpp ${CMAKE_CURRENT_LIST_DIR}/instant_discovery.cpp)
set_source_files_properties(${quarn_root}/src/main.cpp PROPERTIES
  COMPILE_DEFINITIONS machine_discovery=instant_machine_discovery)
target_link_libraries(QuarnSetupInstantDiscovery PRIVATE quarn_core)
quarn_warnings(QuarnSetupInstantDiscovery)
if(WIN32)
  # A GUI program with the same resources, as QuarnSetup.exe is.
  set(rc ${quarn_root}/src/platform/windows/quarn_setup.rc)
  target_sources(QuarnSetupInstantDiscovery PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES INCLUDE_DIRECTORIES
    "${quarn_root}/src/platform/windows;${quarn_root}/assets;${CMAKE_BINARY_DIR}/quarn/src/resources")
  # The program's own directory links everything statically; this one is outside it.
  target_link_options(QuarnSetupInstantDiscovery PRIVATE -mwindows -static)
endif()
