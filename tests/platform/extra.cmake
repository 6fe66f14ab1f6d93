# A child program the process tests start; built next to the test programs, where
# test_scratch::helper_program finds it.
add_executable(quarn_test_child ${CMAKE_CURRENT_LIST_DIR}/helpers/child.cpp)
quarn_warnings(quarn_test_child)
if(WIN32)
  target_link_options(quarn_test_child PRIVATE -municode)
endif()
add_dependencies(${test_target} quarn_test_child)

# A program that ends as the setup does while another thread is mid-work.
add_executable(quarn_test_ending ${CMAKE_CURRENT_LIST_DIR}/helpers/ending.cpp)
target_link_libraries(quarn_test_ending PRIVATE quarn_core)
quarn_warnings(quarn_test_ending)
add_dependencies(${test_target} quarn_test_ending)

if(WIN32)
  # The planted-DLL test: a DLL that writes down where it was loaded from, planted
  # beside a program under the names of the DLLs the programs delay-load, and a
  # program linked as the setup is that calls into each of them.
  add_library(quarn_test_planted SHARED ${CMAKE_CURRENT_LIST_DIR}/helpers/planted_dll.cpp)
  set_target_properties(quarn_test_planted PROPERTIES PREFIX "")
  add_executable(quarn_test_dll_user ${CMAKE_CURRENT_LIST_DIR}/helpers/dll_user.cpp)
  target_link_libraries(quarn_test_dll_user PRIVATE quarn_core)
  quarn_warnings(quarn_test_dll_user)
  add_dependencies(${test_target} quarn_test_planted quarn_test_dll_user)
  list(JOIN quarn_delay_loaded "," delay_loaded)
  target_compile_definitions(${test_target} PRIVATE QUARN_DELAY_LOADED="${delay_loaded}")
endif()

# A second copy of the setup, as far as the one-copy claim goes.
add_executable(quarn_test_only_copy ${CMAKE_CURRENT_LIST_DIR}/helpers/only_copy.cpp)
target_link_libraries(quarn_test_only_copy PRIVATE quarn_core)
quarn_warnings(quarn_test_only_copy)
add_dependencies(${test_target} quarn_test_only_copy)

if(WIN32)
  # Another program's hold on a file or folder, for the end-to-end tests under Wine.
  add_executable(quarn_test_hold ${CMAKE_CURRENT_LIST_DIR}/helpers/hold_path.cpp)
  target_link_options(quarn_test_hold PRIVATE -municode)
  quarn_warnings(quarn_test_hold)
endif()
