# Configuration: the driconf option files and debug-option lists.

# Driver-configuration files (drirc): option declarations, XML parsing and matching.
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)

zorn_add_area(LIB zorn_util NAME util_driconf
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/driconf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/driconf_parse.cpp
  LIBS PkgConfig::EXPAT)

# Debug options and flag lists.
zorn_add_area(LIB zorn_util NAME util_options SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_options.cpp)
