# Half-float and 8-bit float conversions, against the processor's F16C conversions and an exact
# reference of the 8-bit formats.
zorn_add_tests(SUBSYSTEM util AREA float SOURCES half_float_test.cpp float8_test.cpp LIBS zorn_util)

# Every binary32 input, in its own binary under the "long" label.
add_executable(util_float_exhaustive_tests float_exhaustive_test.cpp)
target_link_libraries(util_float_exhaustive_tests PRIVATE zorn_util GTest::gtest_main)
zorn_add_script_test(NAME util_float_exhaustive_f16 LABEL long
  COMMAND util_float_exhaustive_tests --gtest_filter=FloatExhaustive.F32ToF16*)
zorn_add_script_test(NAME util_float_exhaustive_f8 LABEL long
  COMMAND util_float_exhaustive_tests --gtest_filter=FloatExhaustive.F32ToF8*)
# The oracles and the loop are optimised even in the sanitizer build; the conversions under test
# keep the build's own flags.
set_source_files_properties(float_exhaustive_test.cpp PROPERTIES COMPILE_OPTIONS -O2)
