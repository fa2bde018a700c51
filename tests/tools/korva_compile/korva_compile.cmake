# korva-compile: its SPIR-V reading, partner stages, rows and files (a GoogleTest area of its
# own shaders, compiled by glslang at build time), and the program itself on a few corpus
# modules of every generation.
zorn_add_tests(SUBSYSTEM tools AREA korva_compile
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shader_info_test.cpp ${CMAKE_CURRENT_LIST_DIR}/compile_rows_test.cpp
  LIBS korva_compile_kit)
zorn_add_glsl(TARGET tools_korva_compile_testobj SOURCES
  shaders/resources.comp shaders/inputs.vert shaders/outputs.frag
  shaders/lines.geom shaders/four.tesc shaders/points.tese)
zorn_add_script_test(NAME korva_compile_corpus LABEL tools
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/run_korva_compile.py
          --program $<TARGET_FILE:korva_compile> --corpus ${ZORN_SHARED_DIR}/corpus/glslang)
zorn_add_fuzzer(NAME korva_compile_fuzz_shader_info LABEL tools
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shader_info_fuzz.cpp LIBS korva_compile_kit
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/shader_info)
zorn_add_fuzzer(NAME korva_compile_fuzz_rows LABEL tools
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rows_fuzz.cpp LIBS korva_compile_kit
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/rows)
# Corpus compile time per generation against SPIRV-Tools' optimiser (-O's passes) in the
# benchmark's process, and the corpus totals. Debian has the optimiser's library for the 64-bit
# build only (its 32-bit package cannot be installed beside the 64-bit tools); elsewhere that
# baseline is skipped, saying why.
find_package(SPIRV-Tools-opt CONFIG QUIET)
zorn_add_benchmark(NAME korva_compile_corpus_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/corpus_compile_bench.cpp LIBS korva_compile_kit)
target_compile_definitions(korva_compile_corpus_bench PRIVATE
  KORVA_COMPILE_PROGRAM="$<TARGET_FILE:korva_compile>" ZORN_SHARED_DIR="${ZORN_SHARED_DIR}")
if(TARGET SPIRV-Tools-opt AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  target_link_libraries(korva_compile_corpus_bench PRIVATE SPIRV-Tools-opt)
  target_compile_definitions(korva_compile_corpus_bench PRIVATE ZORN_HAVE_SPIRV_OPTIMIZER=1)
endif()
add_dependencies(korva_compile_corpus_bench korva_compile)
# It compiles the corpus a dozen times over: a minute or more, so only the long run has it.
set_tests_properties(korva_compile_corpus_bench PROPERTIES LABELS "bench;long")
