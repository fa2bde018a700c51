# The futex calls, the futex mutex and the monotonic condition variable.
zorn_add_tests(SUBSYSTEM util AREA futex SOURCES ${CMAKE_CURRENT_LIST_DIR}/futex_test.cpp LIBS zorn_util)
target_compile_definitions(util_futex_testobj PRIVATE ZORN_UTIL_PROBE="$<TARGET_FILE:util_probe>")
add_dependencies(util_futex_testobj util_probe)
