# Whole-program tests of the desktop window. They run the executable itself, so
# they are never part of the sanitizer runs.
add_test(NAME nalvo_desktop_no_display
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/no_display_test.sh $<TARGET_FILE:nalvo>)
add_test(NAME nalvo_desktop_window
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_test.sh $<TARGET_FILE:nalvo>)
set_tests_properties(nalvo_desktop_no_display nalvo_desktop_window PROPERTIES
                     LABELS "nalvo_desktop;nosanitize" TIMEOUT 300)
