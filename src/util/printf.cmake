# Printf helpers and the process-wide printf-format registry.
zorn_add_area(LIB zorn_util NAME util_printf
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/printf_format.cpp
    ${CMAKE_CURRENT_LIST_DIR}/printf_registry.cpp)
