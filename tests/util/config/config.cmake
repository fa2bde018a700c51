# Tests of configuration: the driconf option files and debug-option lists.

# Driver-configuration files: value parsers, declarations, matching and the search order.
zorn_add_tests(SUBSYSTEM util AREA driconf
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/driconf_parse_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/driconf_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/driconf_fuzz_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/driconf_fuzz_target.cpp
  LIBS zorn_util)
target_compile_definitions(util_driconf_testobj PRIVATE
  DRICONF_FIXTURES_DIR="${CMAKE_CURRENT_LIST_DIR}/driconf_fixtures")

# The fixture files are valid against the format's DTD; the syntax-error fixture is not even
# well-formed.
set(_driconf_fixtures ${CMAKE_CURRENT_LIST_DIR}/driconf_fixtures)
file(GLOB _driconf_valid ${_driconf_fixtures}/match/*.conf ${_driconf_fixtures}/order/*.conf)
list(APPEND _driconf_valid ${_driconf_fixtures}/match/.conf ${_driconf_fixtures}/home/.drirc)
zorn_add_script_test(NAME util_driconf_fixtures_valid LABEL util
  COMMAND xmllint --noout --dtdvalid ${_driconf_fixtures}/driconf.dtd ${_driconf_valid})
zorn_add_script_test(NAME util_driconf_fixture_malformed LABEL util
  COMMAND xmllint --noout ${_driconf_fixtures}/malformed/10-syntax.conf)
set_tests_properties(util_driconf_fixture_malformed PROPERTIES WILL_FAIL TRUE)

# The files read and their order, watched with strace from outside the process.
add_executable(driconf_probe ${CMAKE_CURRENT_LIST_DIR}/driconf_probe.cpp)
target_link_libraries(driconf_probe PRIVATE zorn_util)
zorn_add_script_test(NAME util_driconf_search_order LABEL util
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/driconf_search_order.py
          --probe $<TARGET_FILE:driconf_probe>)

# Fuzz entry point over the same target; the fixture files are its corpus.
zorn_add_fuzzer(NAME driconf_fuzz_xml LABEL util
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/driconf_fuzz_xml.cpp
          ${CMAKE_CURRENT_LIST_DIR}/driconf_fuzz_target.cpp
  LIBS zorn_util
  CORPUS ${_driconf_fixtures}/match ${_driconf_fixtures}/malformed ${_driconf_fixtures}/order)

# Debug options and flag lists.
zorn_add_tests(SUBSYSTEM util AREA options SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_options_test.cpp LIBS zorn_util)
