# The division of compile time among its phases (KORVA_COMPILE_PHASES).
zorn_add_area(LIB korva_backend NAME korva_backend_compile_phases
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pav_compile_phases.cpp)
