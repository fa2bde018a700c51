# Division by constants: exhaustive over 8 bits, every 16-bit divisor at each quotient step,
# random samples for 32 and 64 bits.
zorn_add_tests(SUBSYSTEM util AREA divide SOURCES fast_divide_test.cpp LIBS zorn_util)

# Every 16-bit numerator one by one, in its own binary under the "long" label.
add_executable(util_divide_exhaustive_tests fast_divide_exhaustive_test.cpp)
target_link_libraries(util_divide_exhaustive_tests PRIVATE zorn_util GTest::gtest_main)
set_source_files_properties(fast_divide_exhaustive_test.cpp PROPERTIES COMPILE_OPTIONS -O2)
zorn_add_script_test(NAME util_divide_exhaustive LABEL long COMMAND util_divide_exhaustive_tests)
