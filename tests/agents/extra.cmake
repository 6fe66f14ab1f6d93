# The agent tests' stand-ins for installers and agent tools, built next to the test
# programs (test_scratch::helper_program finds them), and the delivery tests'
# HTTPS server, which serves Cursor-style install scripts and packages as well.
add_executable(quarn_fake_tool ${CMAKE_CURRENT_LIST_DIR}/helpers/fake_tool.cpp)
quarn_warnings(quarn_fake_tool)
if(WIN32)
  target_link_options(quarn_fake_tool PRIVATE -municode)
endif()
add_dependencies(${test_target} quarn_fake_tool quarn_test_child)

target_sources(${test_target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/delivery/delivery_support.cpp)
target_compile_definitions(${test_target} PRIVATE QUARN_DELIVERY_SERVERS="${delivery_servers_info}")
set_tests_properties(agents PROPERTIES FIXTURES_REQUIRED delivery_servers)
if(WIN32)
  # Under Wine these tests write into the prefix's real AppData and profile.
  set_tests_properties(agents PROPERTIES RESOURCE_LOCK user_app_data)
endif()
