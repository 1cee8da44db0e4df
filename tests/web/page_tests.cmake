# The page's tests, included from tests/CMakeLists.txt. Its figures need node and Python 3; the page
# itself is tested in Chromium when it is built (the web target) and Chromium and the test driver
# (`npm ci` in tests/web) are there.
find_program(ZUB_NODE node)
find_program(ZUB_CHROMIUM NAMES chromium chromium-browser)
find_program(ZUB_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(zub_page_tests_dir ${CMAKE_CURRENT_LIST_DIR})
if(ZUB_NODE AND ZUB_PYTHON3)
  add_test(NAME web_page_figures COMMAND ${ZUB_NODE} ${zub_page_tests_dir}/picture_test.mjs)
  set_tests_properties(web_page_figures PROPERTIES ENVIRONMENT PYTHON3=${ZUB_PYTHON3})
endif()
if(TARGET web AND ZUB_NODE AND ZUB_CHROMIUM AND EXISTS ${zub_page_tests_dir}/node_modules/playwright-core/package.json)
  add_test(NAME web_page_chromium
           COMMAND ${ZUB_NODE} ${zub_page_tests_dir}/page_test.mjs ${PROJECT_BINARY_DIR}/web
                   $<TARGET_FILE:zub> $<TARGET_FILE:unzub> $<TARGET_FILE:make_sample>)
  set_tests_properties(web_page_chromium PROPERTIES ENVIRONMENT CHROMIUM=${ZUB_CHROMIUM} TIMEOUT 600)
endif()
