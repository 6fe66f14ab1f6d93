# The delivery tests' servers and archives are made on the host by CTest fixtures,
# so that the test program finds them the same way natively and under Wine: one
# file of ports and paths, and one folder of archives.
set(delivery_servers_info ${CMAKE_CURRENT_BINARY_DIR}/delivery-servers.txt)
set(delivery_zips_dir ${CMAKE_CURRENT_BINARY_DIR}/delivery-zips)
set(delivery_signatures_dir ${CMAKE_CURRENT_BINARY_DIR}/delivery-signatures)

add_test(NAME delivery_servers_start
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/delivery/servers.py start ${delivery_servers_info})
add_test(NAME delivery_servers_stop
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/delivery/servers.py stop ${delivery_servers_info})
add_test(NAME delivery_zips
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/delivery/make_zips.py ${delivery_zips_dir})
# Signed manifests, made by minisign itself on every run.
add_test(NAME delivery_signatures
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/delivery/make_signatures.py ${delivery_signatures_dir})
set_tests_properties(delivery_servers_start PROPERTIES FIXTURES_SETUP delivery_servers)
set_tests_properties(delivery_servers_stop PROPERTIES FIXTURES_CLEANUP delivery_servers)
set_tests_properties(delivery_zips PROPERTIES FIXTURES_SETUP delivery_zips)
set_tests_properties(delivery_signatures PROPERTIES FIXTURES_SETUP delivery_signatures)
set_tests_properties(delivery PROPERTIES FIXTURES_REQUIRED "delivery_servers;delivery_zips;delivery_signatures")

target_compile_definitions(${test_target} PRIVATE
  QUARN_DELIVERY_SERVERS="${delivery_servers_info}"
  QUARN_DELIVERY_ZIPS="${delivery_zips_dir}"
  QUARN_DELIVERY_SIGNATURES="${delivery_signatures_dir}")
if(WIN32)
  # The configuration-script test makes the test root trusted in the Wine prefix.
  target_link_libraries(${test_target} PRIVATE crypt32)
endif()
if(NOT QUARN_TRUSTED_ROOTS)
  target_compile_definitions(${test_target} PRIVATE QUARN_MOZILLA_ROOTS="${QUARN_MOZILLA_ROOTS_DIR}")
endif()
