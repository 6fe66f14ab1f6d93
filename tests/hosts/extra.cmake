# The host installers download from the delivery tests' HTTPS fixture and write
# zips with their small zip writer.
target_sources(${test_target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/delivery/delivery_support.cpp)
target_include_directories(${test_target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/delivery)
target_compile_definitions(${test_target} PRIVATE QUARN_DELIVERY_SERVERS="${delivery_servers_info}")
set_tests_properties(hosts PROPERTIES FIXTURES_REQUIRED delivery_servers)
if(WIN32)
  # Under Wine these tests write into the prefix's real AppData (tests/support/user_sandbox.h).
  set_tests_properties(hosts PROPERTIES RESOURCE_LOCK user_app_data)
endif()
