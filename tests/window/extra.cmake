# The window tests drive create_app and update_frame, which live beside the
# program's entry; the entry itself is renamed out of the way of gtest_main.
target_sources(${test_target} PRIVATE ${PROJECT_SOURCE_DIR}/src/main.cpp)
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/main.cpp PROPERTIES COMPILE_DEFINITIONS main=quarn_setup_entry)
