# A child program the process tests start; built next to the test programs, where
# test_scratch::helper_program finds it.
add_executable(quarn_test_child ${CMAKE_CURRENT_LIST_DIR}/helpers/child.cpp)
quarn_warnings(quarn_test_child)
if(WIN32)
  target_link_options(quarn_test_child PRIVATE -municode)
endif()
add_dependencies(${test_target} quarn_test_child)
