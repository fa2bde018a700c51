# Soft-float arithmetic, against the host FPU in the same rounding direction.
zorn_add_tests(SUBSYSTEM util AREA softfloat SOURCES softfloat_test.cpp LIBS zorn_util)
# The oracle changes the rounding mode: nothing may be folded or moved across those changes.
set_source_files_properties(softfloat_test.cpp PROPERTIES COMPILE_OPTIONS -frounding-math)
