# CPU detection and cache-line flush.
zorn_add_area(LIB zorn_util NAME util_cpu SOURCES cpu_detect.cpp cache_flush.cpp)
