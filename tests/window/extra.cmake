# The window tests drive create_app and update_frame, which live beside the
# program's entry; the entry itself is renamed out of the way of gtest_main.
target_sources(${test_target} PRIVATE ${PROJECT_SOURCE_DIR}/src/main.cpp)
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/main.cpp PROPERTIES COMPILE_DEFINITIONS main=quarn_setup_entry)

# The real window under Xvfb: Linux lane only (the Windows lane's program runs
# its own smoke check under Wine).
if(NOT WIN32)
  # The program's window with a run that reports in every script.
  add_executable(quarn_window_showcase ${CMAKE_CURRENT_LIST_DIR}/helpers/showcase.cpp ${PROJECT_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(quarn_window_showcase PRIVATE quarn_core)
  quarn_warnings(quarn_window_showcase)

  add_test(NAME window_under_xvfb
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/window/window_test.sh $<TARGET_FILE:QuarnSetup>
      $<TARGET_FILE:quarn_window_showcase> ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(window_under_xvfb PROPERTIES TIMEOUT 300)
endif()

if(WIN32)
  # The plugin rows' test fills the Wine prefix's real AppData (tests/support/user_sandbox.h).
  set_tests_properties(window PROPERTIES RESOURCE_LOCK user_app_data)
endif()

if(WIN32)
  # A screen reader's part through MSAA, driving the real QuarnSetup.exe under
  # Wine (the screen reader check at the end of scripts/windows-lane.sh).
  add_executable(quarn_screen_reader_client ${CMAKE_CURRENT_LIST_DIR}/helpers/screen_reader_client.cpp)
  # uuid before oleacc, as for the program.
  target_link_libraries(quarn_screen_reader_client PRIVATE uuid oleacc ole32 oleaut32)
  quarn_warnings(quarn_screen_reader_client)
endif()
