# Tests of the desktop window that need a display: the whole program, and the
# window with its web view in-process. Their scripts start a virtual X display
# with a window manager (one at a time: xvfb-run's display choice is not safe
# against a parallel start). The sanitizer builds never run them.
add_test(NAME nalvo_desktop_no_display
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/no_display_test.sh $<TARGET_FILE:nalvo>)
add_test(NAME nalvo_desktop_window
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_test.sh $<TARGET_FILE:nalvo>)
add_test(NAME nalvo_desktop_window_recovery
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_recovery_test.sh $<TARGET_FILE:nalvo>)
# The web interface's build, for the catalogue window test's fake site.
if(NALVO_WEB_DIST)
  set(window_web_dist ${NALVO_WEB_DIST})
else()
  set(window_web_dist ${CMAKE_BINARY_DIR}/web-dist)
endif()
add_test(NAME nalvo_desktop_window_view
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_view_test.sh
                 $<TARGET_FILE:nalvo_desktop_window_tests> ${window_web_dist}
                 ${CMAKE_BINARY_DIR}/test-artifacts)

set_tests_properties(nalvo_desktop_no_display nalvo_desktop_window nalvo_desktop_window_recovery
                     nalvo_desktop_window_view PROPERTIES LABELS "nalvo_desktop;nosanitize" TIMEOUT 300)
set_tests_properties(nalvo_desktop_window nalvo_desktop_window_recovery nalvo_desktop_window_view PROPERTIES
                     RESOURCE_LOCK virtual_display)
# The player window plays through the real engine: the stream site starts this testbed.
if(TARGET nalvo_testbed)
  set_tests_properties(nalvo_desktop_window_view PROPERTIES ENVIRONMENT NALVO_TESTBED=$<TARGET_FILE:nalvo_testbed>)
endif()
# The start-up settings on the executable (log filter, colour, data folder,
# upstream permits). Each run takes a port of the range for a moment.
add_test(NAME nalvo_desktop_settings
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/settings_test.sh $<TARGET_FILE:nalvo>)
set_tests_properties(nalvo_desktop_settings PROPERTIES LABELS "nalvo_desktop;nosanitize" RUN_SERIAL TRUE
                     TIMEOUT 120)
