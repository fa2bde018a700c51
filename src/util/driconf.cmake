# Driver-configuration files (drirc): option declarations, XML parsing and matching.
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)

zorn_add_area(LIB zorn_util NAME util_driconf
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/driconf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/driconf_parse.cpp
  LIBS PkgConfig::EXPAT)
