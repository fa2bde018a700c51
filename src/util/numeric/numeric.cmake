# Numeric helpers: division by constants, half and 8-bit floats, soft float.

# Division by constants.
zorn_add_area(LIB zorn_util NAME util_divide SOURCES ${CMAKE_CURRENT_LIST_DIR}/fast_divide.cpp)

# Half-float and 8-bit float conversions.
zorn_add_area(LIB zorn_util NAME util_float SOURCES ${CMAKE_CURRENT_LIST_DIR}/half_float.cpp ${CMAKE_CURRENT_LIST_DIR}/float8.cpp)

# Soft-float arithmetic rounding toward zero.
zorn_add_area(LIB zorn_util NAME util_softfloat SOURCES ${CMAKE_CURRENT_LIST_DIR}/softfloat.cpp)
