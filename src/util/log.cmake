# The tagged logger.
zorn_add_area(LIB zorn_util NAME util_log SOURCES log.cpp)
