# The metric catalogues: set counts, value sizes, mask-dependent counters and lists, the complete
# test-set lists, and the load of a catalogue on the simulated kernel; independent checkers that
# re-derive every set from the design documents and compare it with what the library registers;
# every counter of a loaded catalogue against the equation oracle; the extraction of the counter
# rows; and the relocations of the catalogue tables.
zorn_add_tests(SUBSYSTEM korva_metrics AREA catalogues
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/perf_catalogue_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/perf_catalogue_later_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/perf_catalogue_platform23_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/perf_catalogue_platform24_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/perf_catalogue_platform25_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/perf_catalogue_platform28_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/perf_catalogue_platform30_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/perf_catalogue_pec_test.cpp
  LIBS korva_metrics korva_sim_link)

add_executable(korva_perf_catalogue_dump ${CMAKE_CURRENT_LIST_DIR}/catalogue_dump.cpp)
target_link_libraries(korva_perf_catalogue_dump PRIVATE korva_metrics korva_sim_link)
zorn_add_script_test(NAME korva_metrics_catalogue_oracle LABEL korva_metrics
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/catalogue_oracle.py
          --data ${CMAKE_SOURCE_DIR}/src/korva/metrics/korva_perf_equations.tsv
          --tool $<TARGET_FILE:korva_perf_catalogue_dump>)
# The same without a kernel, for every report layout (32-bit A counters, 40-bit A counters, the
# split 40-bit form, PEC reports) and other topologies.
foreach(_snap "p8;verx10=75" "p9;verx10=80;slices=0x1;stride=2;subslices=ff:0f" "p15_t3;verx10=125;stride=8"
        "p9;verx10=200;slices=0x3;subslices=1:2:4:8" "p16;verx10=110;slices=0x1;subslices=ff"
        "p17;verx10=75;slices=0x1;subslices=09" "p18_t1;verx10=110;subslices=03"
        "p18_t2;verx10=110;slices=0x1;subslices=3f" "p19;verx10=110" "p20;verx10=120;subslices=07"
        "p21_22;verx10=120" "p23;verx10=125" "p23;verx10=125;slices=0x5;stride=2;subslices=9:0:0:0:6"
        "p23;verx10=125;eus=0;threads=0"
        "p24;verx10=125" "p24;verx10=125;slices=0xc;stride=2;subslices=0:0:0:0:f:0:5"
        "p25;verx10=125;slices=0x3c;stride=2;subslices=0:0:0:0:1"
        "p28_29_small;verx10=125;slices=0x1;subslices=f" "p28_29_large;verx10=125;slices=0x3;stride=2;subslices=5:0:a"
        "p30_31_small;verx10=125;slices=0x1;subslices=b" "p30_31_large;verx10=125;slices=0x3;stride=2;subslices=6:0:9"
        "p30_31_large;verx10=125;slices=0x3;stride=8;subslices=ff"
        "p32;verx10=200" "p33;verx10=200;slices=0x3;subslices=3:0:c" "p34;verx10=300;stride=16"
        "p34;verx10=300;stride=2;subslices=1:0:2")
  list(GET _snap 0 _snap_cat)
  list(SUBLIST _snap 1 -1 _snap_device)
  string(MAKE_C_IDENTIFIER "${_snap}" _snap_name)
  zorn_add_script_test(NAME korva_metrics_catalogue_oracle_${_snap_name} LABEL korva_metrics
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/catalogue_oracle.py
            --data ${CMAKE_SOURCE_DIR}/src/korva/metrics/korva_perf_equations.tsv
            --tool $<TARGET_FILE:korva_perf_catalogue_dump> --catalogue ${_snap_cat} ${_snap_device})
endforeach()
if(EXISTS ${ZORN_SHARED_DIR}/spec)
  zorn_add_script_test(NAME korva_metrics_catalogue_checker LABEL korva_metrics
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_catalogues.py
            --documents ${ZORN_SHARED_DIR}/spec --tool $<TARGET_FILE:korva_perf_catalogue_dump>)
  zorn_add_script_test(NAME korva_metrics_later_catalogue_checker LABEL korva_metrics
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_later_catalogues.py
            --documents ${ZORN_SHARED_DIR}/spec --tool $<TARGET_FILE:korva_perf_catalogue_dump>
            --equations ${CMAKE_SOURCE_DIR}/src/korva/metrics/korva_perf_equations.tsv)
  zorn_add_script_test(NAME korva_metrics_platform25_catalogue_checker LABEL korva_metrics
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_platform25_catalogue.py
            --documents ${ZORN_SHARED_DIR}/spec --tool $<TARGET_FILE:korva_perf_catalogue_dump>
            --names ${CMAKE_SOURCE_DIR}/src/korva/metrics/equation_names/platform_25.tsv)
  zorn_add_script_test(NAME korva_metrics_platform23_catalogue_checker LABEL korva_metrics
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_platform23_catalogue.py
            --documents ${ZORN_SHARED_DIR}/spec --tool $<TARGET_FILE:korva_perf_catalogue_dump>
            --cells ${CMAKE_SOURCE_DIR}/src/korva/metrics/equation_names/formula_cells.tsv
            --equations ${CMAKE_SOURCE_DIR}/src/korva/metrics/korva_perf_equations.tsv)
  zorn_add_script_test(NAME korva_metrics_platform24_catalogue_checker LABEL korva_metrics
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_platform24_catalogue.py
            --documents ${ZORN_SHARED_DIR}/spec --tool $<TARGET_FILE:korva_perf_catalogue_dump>)
  zorn_add_script_test(NAME korva_metrics_platform28_catalogue_checker LABEL korva_metrics
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_platform28_catalogue.py
            --documents ${ZORN_SHARED_DIR}/spec --tool $<TARGET_FILE:korva_perf_catalogue_dump>
            --names ${CMAKE_SOURCE_DIR}/src/korva/metrics/equation_names/platforms_28_to_31.tsv
            --equations ${CMAKE_SOURCE_DIR}/src/korva/metrics/korva_perf_equations.tsv)
  zorn_add_script_test(NAME korva_metrics_platform30_catalogue_checker LABEL korva_metrics
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_platform30_catalogue.py
            --documents ${ZORN_SHARED_DIR}/spec --tool $<TARGET_FILE:korva_perf_catalogue_dump>
            --names ${CMAKE_SOURCE_DIR}/src/korva/metrics/equation_names/platforms_28_to_31.tsv)
  zorn_add_script_test(NAME korva_metrics_catalogue_extraction LABEL korva_metrics
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/metrics/extract_catalogue_counters.py
            ${ZORN_SHARED_DIR}/spec ${CMAKE_SOURCE_DIR}/src/korva/metrics/catalogues/counters.tsv --check)
  zorn_add_script_test(NAME korva_metrics_catalogue_later_extraction LABEL korva_metrics
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/metrics/extract_later_catalogues.py
            ${ZORN_SHARED_DIR}/spec ${CMAKE_SOURCE_DIR}/src/korva/metrics/catalogues/later.tsv --check)
  zorn_add_script_test(NAME korva_metrics_catalogue_member_extraction LABEL korva_metrics
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/metrics/extract_member_tables.py
            ${ZORN_SHARED_DIR}/spec ${CMAKE_SOURCE_DIR}/src/korva/metrics/catalogues/members.tsv --check)
  zorn_add_script_test(NAME korva_metrics_catalogue_member_row_extraction LABEL korva_metrics
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/metrics/extract_member_rows.py
            ${ZORN_SHARED_DIR}/spec ${CMAKE_SOURCE_DIR}/src/korva/metrics/catalogues/member_rows.tsv --check)
  zorn_add_script_test(NAME korva_metrics_catalogue_set_extraction LABEL korva_metrics
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/metrics/extract_catalogue_sets.py
            ${ZORN_SHARED_DIR}/spec ${CMAKE_SOURCE_DIR}/src/korva/metrics/catalogues/sets.tsv --check)
endif()

# The catalogue tables alone in a shared object, to count the relocations they need.
add_library(korva_perf_catalogue_probe SHARED $<TARGET_OBJECTS:korva_metrics_catalogues>)
zorn_add_script_test(NAME korva_metrics_catalogue_relocations LABEL korva_metrics
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/count_relocations.py
          $<TARGET_FILE:korva_perf_catalogue_probe>)

# The generic registration over tables generated from a small catalogue of every later form, in
# a program of its own: the product's objects but the catalogue tables.
set(_kforms_gen ${CMAKE_CURRENT_BINARY_DIR}/forms_catalogue)
add_custom_command(
  OUTPUT ${_kforms_gen}/korva_perf_catalogue_tables.inc ${_kforms_gen}/korva/metrics/korva_perf_catalogue_ops.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_kforms_gen}/korva/metrics
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/metrics/gen_catalogues.py
          --counters ${CMAKE_CURRENT_LIST_DIR}/forms/counters.tsv
          --equations ${CMAKE_SOURCE_DIR}/src/korva/metrics/korva_perf_equations.tsv
          --out-tables ${_kforms_gen}/korva_perf_catalogue_tables.inc
          --out-header ${_kforms_gen}/korva/metrics/korva_perf_catalogue_ops.h
          ${CMAKE_CURRENT_LIST_DIR}/forms/forms_catalogue.txt
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/metrics/gen_catalogues.py ${CMAKE_CURRENT_LIST_DIR}/forms/counters.tsv
          ${CMAKE_CURRENT_LIST_DIR}/forms/forms_catalogue.txt
          ${CMAKE_SOURCE_DIR}/src/korva/metrics/korva_perf_equations.tsv
  COMMENT "Generating the forms catalogue")
add_executable(korva_perf_catalogue_forms_tests
  ${CMAKE_CURRENT_LIST_DIR}/perf_catalogue_forms_test.cpp
  ${CMAKE_SOURCE_DIR}/src/korva/metrics/korva_perf_catalogue.cpp
  ${_kforms_gen}/korva_perf_catalogue_tables.inc ${_kforms_gen}/korva/metrics/korva_perf_catalogue_ops.h
  $<TARGET_OBJECTS:korva_metrics_core> $<TARGET_OBJECTS:korva_metrics_equations>
  $<TARGET_OBJECTS:korva_metrics_kernel>)
target_include_directories(korva_perf_catalogue_forms_tests BEFORE PRIVATE ${_kforms_gen})
target_link_libraries(korva_perf_catalogue_forms_tests PRIVATE korva_devinfo zorn_util GTest::gtest_main)
add_dependencies(korva_perf_catalogue_forms_tests korva_perf_equation_names)
gtest_discover_tests(korva_perf_catalogue_forms_tests PROPERTIES LABELS korva_metrics DISCOVERY_TIMEOUT 120)

# The catalogue generator on small description files: the guard forms and its failures.
zorn_add_script_test(NAME korva_metrics_catalogue_generator LABEL korva_metrics
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/catalogue_generator_test.py
          --tools ${CMAKE_SOURCE_DIR}/tools/metrics
          --equations ${CMAKE_SOURCE_DIR}/src/korva/metrics/korva_perf_equations.tsv)

# The extractors' readers on small texts: GUIDs, hexadecimal numbers, table headers, set lines.
zorn_add_script_test(NAME korva_metrics_catalogue_readers LABEL korva_metrics
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/catalogue_readers_test.py
          --tools ${CMAKE_SOURCE_DIR}/tools/metrics)

# Registration time per catalogue against plain records in std containers.
zorn_add_benchmark(NAME korva_metrics_catalogue_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/perf_catalogue_bench.cpp LIBS korva_metrics)
