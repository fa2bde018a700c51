# Futex system calls, the futex mutex and the monotonic condition variable.
zorn_add_area(LIB zorn_util NAME util_futex SOURCES futex.cpp mono_cond.cpp)
