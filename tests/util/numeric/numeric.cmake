# Tests of numeric helpers: division by constants, half and 8-bit floats, soft float.

# Division by constants: exhaustive over 8 bits, every 16-bit divisor at each quotient step,
# random samples for 32 and 64 bits.
zorn_add_tests(SUBSYSTEM util AREA divide SOURCES ${CMAKE_CURRENT_LIST_DIR}/fast_divide_test.cpp LIBS zorn_util)

# Every 16-bit numerator one by one, in its own binary under the "long" label.
add_executable(util_divide_exhaustive_tests ${CMAKE_CURRENT_LIST_DIR}/fast_divide_exhaustive_test.cpp)
target_link_libraries(util_divide_exhaustive_tests PRIVATE zorn_util GTest::gtest_main)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/fast_divide_exhaustive_test.cpp PROPERTIES COMPILE_OPTIONS -O2)
zorn_add_script_test(NAME util_divide_exhaustive LABEL long COMMAND util_divide_exhaustive_tests)

# Half-float and 8-bit float conversions, against the processor's F16C conversions and an exact
# reference of the 8-bit formats.
zorn_add_tests(SUBSYSTEM util AREA float SOURCES ${CMAKE_CURRENT_LIST_DIR}/half_float_test.cpp ${CMAKE_CURRENT_LIST_DIR}/float8_test.cpp LIBS zorn_util)

# Every binary32 input, in its own binary under the "long" label.
add_executable(util_float_exhaustive_tests ${CMAKE_CURRENT_LIST_DIR}/float_exhaustive_test.cpp)
target_link_libraries(util_float_exhaustive_tests PRIVATE zorn_util GTest::gtest_main)
zorn_add_script_test(NAME util_float_exhaustive_f16 LABEL long
  COMMAND util_float_exhaustive_tests --gtest_filter=FloatExhaustive.F32ToF16*)
zorn_add_script_test(NAME util_float_exhaustive_f8 LABEL long
  COMMAND util_float_exhaustive_tests --gtest_filter=FloatExhaustive.F32ToF8*)
# The oracles and the loop are optimised even in the sanitizer build; the conversions under test
# keep the build's own flags.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/float_exhaustive_test.cpp PROPERTIES COMPILE_OPTIONS -O2)

# Soft-float arithmetic, against the host FPU in the same rounding direction.
zorn_add_tests(SUBSYSTEM util AREA softfloat SOURCES ${CMAKE_CURRENT_LIST_DIR}/softfloat_test.cpp LIBS zorn_util)
# The oracle changes the rounding mode: nothing may be folded or moved across those changes.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/softfloat_test.cpp PROPERTIES COMPILE_OPTIONS -frounding-math)
