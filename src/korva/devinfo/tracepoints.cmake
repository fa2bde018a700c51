# GPU tracepoints, generated from korva_tracepoints.json, and the GPU trace data source.
set(_korva_tp_json ${CMAKE_CURRENT_LIST_DIR}/korva_tracepoints.json)
set(_korva_tp_gen ${CMAKE_SOURCE_DIR}/tools/tracepoints/gen_tracepoints.py)
set(_korva_tp_out ${CMAKE_BINARY_DIR}/src/korva/devinfo)
add_custom_command(
  OUTPUT ${_korva_tp_out}/korva_tracepoints_table.h ${_korva_tp_out}/korva_tracepoints_table.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_korva_tp_out}
  COMMAND ${Python3_EXECUTABLE} ${_korva_tp_gen} --input ${_korva_tp_json}
          --header ${_korva_tp_out}/korva_tracepoints_table.h --source ${_korva_tp_out}/korva_tracepoints_table.cpp
  DEPENDS ${_korva_tp_json} ${_korva_tp_gen}
  COMMENT "Generating the GPU tracepoint table")
add_custom_target(korva_tracepoints_table DEPENDS ${_korva_tp_out}/korva_tracepoints_table.h)

zorn_add_area(LIB korva_devinfo NAME korva_devinfo_tracepoints
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/korva_tracepoints.cpp
    ${CMAKE_CURRENT_LIST_DIR}/korva_tracepoints_ds.cpp
    ${_korva_tp_out}/korva_tracepoints_table.cpp
    ${_korva_tp_out}/korva_tracepoints_table.h
  LIBS zorn_util)
add_dependencies(korva_devinfo_tracepoints korva_tracepoints_table)
