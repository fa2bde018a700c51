# The metric catalogues: tables generated at build time from the extracted counter and set rows
# and the set descriptions, registered by one generic routine.
set(_kcat_gen ${CMAKE_BINARY_DIR}/src/korva/metrics)
set(_kcat_data ${CMAKE_CURRENT_LIST_DIR}/catalogues)
set(KORVA_PERF_CATALOGUE_DESCRIPTIONS ${_kcat_data}/generation_8.txt ${_kcat_data}/generation_9.txt
    ${_kcat_data}/platforms_16_17.txt ${_kcat_data}/platforms_18_19.txt ${_kcat_data}/platforms_20_22.txt
    ${_kcat_data}/platform_23.txt ${_kcat_data}/platform_24.txt ${_kcat_data}/platform_25.txt
    ${_kcat_data}/platforms_28_29.txt ${_kcat_data}/platforms_30_31.txt
    ${_kcat_data}/platforms_32_34.txt
    CACHE INTERNAL "The metric-catalogue description files")
# The alias files of the named read and max routines, which descriptions may name.
file(GLOB _kcat_aliases CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/equation_names/*.tsv)
list(FILTER _kcat_aliases EXCLUDE REGEX "formula_cells[.]tsv$")
set(_kcat_names)
foreach(_alias ${_kcat_aliases})
  list(APPEND _kcat_names --names=${_alias})
endforeach()
add_custom_command(
  OUTPUT ${_kcat_gen}/korva_perf_catalogue_tables.inc ${_kcat_gen}/korva_perf_catalogue_ops.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_kcat_gen}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/metrics/gen_catalogues.py
          --counters ${_kcat_data}/counters.tsv
          --equations ${CMAKE_CURRENT_LIST_DIR}/korva_perf_equations.tsv
          --sets ${_kcat_data}/sets.tsv --later ${_kcat_data}/later.tsv --members ${_kcat_data}/members.tsv
          --member-rows ${_kcat_data}/member_rows.tsv
          --cells ${CMAKE_CURRENT_LIST_DIR}/equation_names/formula_cells.tsv
          ${_kcat_names}
          --out-tables ${_kcat_gen}/korva_perf_catalogue_tables.inc
          --out-header ${_kcat_gen}/korva_perf_catalogue_ops.h
          ${KORVA_PERF_CATALOGUE_DESCRIPTIONS}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/metrics/gen_catalogues.py ${CMAKE_SOURCE_DIR}/tools/metrics/gen_equation_names.py
          ${CMAKE_SOURCE_DIR}/tools/metrics/equation_forms.py ${_kcat_aliases} ${_kcat_data}/counters.tsv
          ${_kcat_data}/sets.tsv ${_kcat_data}/later.tsv ${_kcat_data}/members.tsv ${_kcat_data}/member_rows.tsv
          ${CMAKE_CURRENT_LIST_DIR}/korva_perf_equations.tsv ${CMAKE_CURRENT_LIST_DIR}/equation_names/formula_cells.tsv ${KORVA_PERF_CATALOGUE_DESCRIPTIONS}
  COMMENT "Generating the metric catalogues")
zorn_add_area(LIB korva_metrics NAME korva_metrics_catalogues
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/korva_perf_catalogue.cpp
          ${_kcat_gen}/korva_perf_catalogue_tables.inc
          ${_kcat_gen}/korva_perf_catalogue_ops.h
  LIBS korva_devinfo zorn_util)
target_include_directories(korva_metrics_catalogues PRIVATE ${_kcat_gen})
