# Division by constants.
zorn_add_area(LIB zorn_util NAME util_divide SOURCES fast_divide.cpp)
