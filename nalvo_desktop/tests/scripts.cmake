# Tests of the desktop window that need a display: the whole program, and the
# window with its web view in-process. They run under a virtual X display (one at
# a time: xvfb-run's display choice is not safe against a parallel start) and are
# never part of the sanitizer runs.
set(virtual_display xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp")

add_test(NAME nalvo_desktop_no_display
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/no_display_test.sh $<TARGET_FILE:nalvo>)
add_test(NAME nalvo_desktop_window
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_test.sh $<TARGET_FILE:nalvo>)
add_test(NAME nalvo_desktop_window_view
         COMMAND ${virtual_display} env NALVO_WINDOW_TESTS=1 $<TARGET_FILE:nalvo_desktop_window_tests>)

set_tests_properties(nalvo_desktop_no_display nalvo_desktop_window nalvo_desktop_window_view PROPERTIES
                     LABELS "nalvo_desktop;nosanitize" TIMEOUT 300)
set_tests_properties(nalvo_desktop_window nalvo_desktop_window_view PROPERTIES RESOURCE_LOCK virtual_display)
