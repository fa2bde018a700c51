# Project-wide compile settings and the helpers every folder uses.

# Warnings are errors in every build; floating point is never contracted.
add_compile_options(-Wall -Wextra -Werror -ffp-contract=off -fno-fast-math)
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
# Brace elision in aggregate initialisers is plain C++; clang alone warns about it.
add_compile_options($<$<CXX_COMPILER_ID:Clang>:-Wno-missing-braces>)
# Source paths in messages and reports read "src/...", from the top of the tree, whichever folder
# the tree was built in: the compiler cache hands the compiler sources inside the tree by their
# path relative to the build folder, which is mapped as well.
file(RELATIVE_PATH _zorn_tree_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/+$" "" _zorn_tree_from_build "${_zorn_tree_from_build}")
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
if(_zorn_tree_from_build)
  add_compile_options(-fmacro-prefix-map=${_zorn_tree_from_build}/=)
endif()
# The driver is a shared library that the Vulkan loader unloads and loads again; objects with
# GNU "unique" binding (GCC's default for inline variables) would pin it in memory forever.
add_compile_options($<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-fno-gnu-unique>)
# Everything is compiled position independent. The driver's shared library exports only the
# loader's entry points (its version script), and korva-sim's interposers stand in for libc's
# functions, never for the project's own: no call from one of the project's functions to another
# is ever bound to a definition elsewhere. Saying so lets the compiler inline such calls and bind
# them locally instead of going through the procedure linkage table.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fno-semantic-interposition ZORN_HAVE_NO_SEMANTIC_INTERPOSITION)
if(ZORN_HAVE_NO_SEMANTIC_INTERPOSITION)
  add_compile_options(-fno-semantic-interposition)
endif()

# Fuzzing needs clang's libFuzzer; the targets then run under the label "fuzz" only.
if(ZORN_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ZORN_FUZZ needs clang (libFuzzer)")
endif()
set(ZORN_FUZZ_SECONDS 30 CACHE STRING "How long ctest runs each libFuzzer program")
math(EXPR ZORN_FUZZ_TIMEOUT "${ZORN_FUZZ_SECONDS} * 2 + 120")
if(ZORN_FUZZ)
  # Coverage guidance for the whole tree: the readers under test live in the libraries.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(ZORN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang links its sanitizer runtime into executables only, so a shared library (an ICD)
    # would be left with undefined symbols: take the shared runtime, as g++ does, and find it
    # where the compiler keeps it. libFuzzer programs keep the static runtime, which must come
    # before the C++ library that libFuzzer links.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                    OUTPUT_VARIABLE _zorn_asan_rt OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(_zorn_asan_rt_dir "${_zorn_asan_rt}" DIRECTORY)
    add_link_options("$<$<NOT:$<BOOL:$<TARGET_PROPERTY:ZORN_LIBFUZZER>>>:-shared-libasan;-Wl,-rpath,${_zorn_asan_rt_dir}>")
  endif()
endif()

if(ZORN_TSAN)
  if(ZORN_SANITIZE)
    message(FATAL_ERROR "ZORN_TSAN and ZORN_SANITIZE exclude each other")
  endif()
  # g++ warns that it does not model standalone fences, and its flow analysis under the
  # sanitizer finds values "maybe uninitialized" that are not: the other builds check both.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer
                      $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan$<SEMICOLON>-Wno-maybe-uninitialized>)
  add_link_options(-fsanitize=thread)
endif()
# The test areas (<subsystem>_<area>) whose binaries hold the threaded suites that the tsan
# preset runs: queues and sync objects, the job queue, the disk cache, state heaps, submission
# and presentation, korva-sim's execbuffers, which run beside the caller, its thread groups,
# its vertex-shader threads and its pixels' screen tiles on the host threads.
set(ZORN_TSAN_AREAS runtime_sync runtime_device runtime_pipeline_cache util_threads util_cache
    driver_memory driver_batch wsi_core wsi_display korva_sim_sim korva_sim_eu_threads korva_sim_gfx_tiles
    korva_sim_gfx_threads
    CACHE STRING "The test areas a ThreadSanitizer build makes and runs")

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
include(GoogleTest)

# Test sources are grouped by area, and every area of one subsystem lands in that subsystem's
# single GoogleTest binary (<subsystem>_tests, ctest label <subsystem>). Each area also gets a
# binary of its own, <subsystem>_<area>_tests, built on request only, for quick iteration.
#
#   zorn_add_tests(SUBSYSTEM util AREA memory SOURCES a_test.cpp ... LIBS zorn_util)
function(zorn_add_tests)
  cmake_parse_arguments(T "" "SUBSYSTEM;AREA" "SOURCES;LIBS" ${ARGN})
  set(obj ${T_SUBSYSTEM}_${T_AREA}_testobj)
  add_library(${obj} OBJECT ${T_SOURCES})
  target_link_libraries(${obj} PUBLIC GTest::gtest GTest::gmock ${T_LIBS})
  add_executable(${T_SUBSYSTEM}_${T_AREA}_tests EXCLUDE_FROM_ALL)
  target_link_libraries(${T_SUBSYSTEM}_${T_AREA}_tests PRIVATE ${obj} GTest::gtest_main)
  set_property(GLOBAL APPEND PROPERTY ZORN_TEST_SUBSYSTEMS ${T_SUBSYSTEM})
  set_property(GLOBAL APPEND PROPERTY ZORN_TESTOBJ_${T_SUBSYSTEM} ${obj})
endfunction()

# Builds the per-subsystem binaries from the areas collected so far, and the target `fuzzers`
# (the libFuzzer programs and what they link, which is all the fuzz preset builds); called once,
# last.
function(zorn_finish_tests)
  if(ZORN_FUZZ)
    get_property(fuzzers GLOBAL PROPERTY ZORN_FUZZ_PROGRAMS)
    add_custom_target(fuzzers)
    if(fuzzers)
      add_dependencies(fuzzers ${fuzzers})
    endif()
  endif()
  # Each build's tests keep their scratch files in a folder of that build, so that two builds
  # (or two checkouts) testing at once never share a file name under /tmp.
  set(tmp ${CMAKE_BINARY_DIR}/test-tmp)
  file(MAKE_DIRECTORY ${tmp})
  if(ZORN_TSAN)
    # A ThreadSanitizer build makes only one binary per area with threaded suites (the target
    # `tsan_tests`), each discovered on its own under the label tsan_<subsystem>, which the tsan
    # test preset runs.
    add_custom_target(tsan_tests)
    foreach(area IN LISTS ZORN_TSAN_AREAS)
      if(NOT TARGET ${area}_testobj)
        message(FATAL_ERROR "ZORN_TSAN_AREAS names ${area}, which is no test area")
      endif()
      string(REGEX REPLACE "_.*" "" sub ${area})
      add_executable(tsan_${area}_tests EXCLUDE_FROM_ALL)
      target_link_libraries(tsan_${area}_tests PRIVATE ${area}_testobj GTest::gtest_main)
      add_dependencies(tsan_tests tsan_${area}_tests)
      gtest_discover_tests(tsan_${area}_tests
        PROPERTIES LABELS tsan_${sub} ENVIRONMENT TEST_TMPDIR=${tmp}
        DISCOVERY_TIMEOUT 120)
    endforeach()
    return()
  endif()
  get_property(subs GLOBAL PROPERTY ZORN_TEST_SUBSYSTEMS)
  if(NOT subs)
    return()
  endif()
  list(REMOVE_DUPLICATES subs)
  foreach(sub IN LISTS subs)
    get_property(objs GLOBAL PROPERTY ZORN_TESTOBJ_${sub})
    add_executable(${sub}_tests)
    target_link_libraries(${sub}_tests PRIVATE ${objs} GTest::gtest_main)
    gtest_discover_tests(${sub}_tests
      PROPERTIES LABELS ${sub} ENVIRONMENT TEST_TMPDIR=${tmp}
      DISCOVERY_TIMEOUT 120)
  endforeach()
endfunction()

# A Google Benchmark program. It is built with everything else and run by ctest once, briefly,
# under the label "bench" so that it keeps working; its numbers come from running it by hand.
#
#   zorn_add_benchmark(NAME util_hash_bench SOURCES hash_bench.cpp LIBS zorn_util)
function(zorn_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE benchmark::benchmark ${B_LIBS})
  # The helpers every benchmark may use (bench_allocations.h).
  target_include_directories(${B_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${B_NAME} COMMAND ${B_NAME} --benchmark_min_time=0.001)
  set_tests_properties(${B_NAME} PROPERTIES LABELS bench)
endfunction()

# A fuzz entry point over outside input: SOURCES define LLVMFuzzerTestOneInput. Every build
# replays the files of the CORPUS folders (or single files) through it under ctest (test <NAME>_corpus, label
# LABEL), with the sanitizers of that build; a reproducer of a mended fault goes into one of
# those folders. A clang build with ZORN_FUZZ also makes the libFuzzer program, and ctest runs it
# from the corpus for ZORN_FUZZ_SECONDS under the label "fuzz" (scripts/test.sh does so).
#
#   zorn_add_fuzzer(NAME cache_fuzz_item LABEL util SOURCES a.cpp ... LIBS zorn_util
#                   CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/cache_fuzz_item)
function(zorn_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;LABEL" "SOURCES;LIBS;CORPUS" ${ARGN})
  add_library(${F_NAME}_entry OBJECT ${F_SOURCES})
  target_link_libraries(${F_NAME}_entry PUBLIC ${F_LIBS})
  if(F_CORPUS)
    add_executable(${F_NAME}_replay ${CMAKE_SOURCE_DIR}/tests/fuzz_replay_main.cpp)
    target_link_libraries(${F_NAME}_replay PRIVATE ${F_NAME}_entry)
    add_test(NAME ${F_NAME}_corpus COMMAND ${F_NAME}_replay ${F_CORPUS})
    set_tests_properties(${F_NAME}_corpus PROPERTIES LABELS ${F_LABEL})
  endif()
  if(ZORN_FUZZ)
    add_executable(${F_NAME})
    target_link_libraries(${F_NAME} PRIVATE ${F_NAME}_entry)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY ZORN_FUZZ_PROGRAMS ${F_NAME})
    set_target_properties(${F_NAME} PROPERTIES ZORN_LIBFUZZER ON)
    # New inputs that the run finds go to a folder of the build; crashes are written beside it.
    set(work ${CMAKE_BINARY_DIR}/fuzz/${F_NAME})
    file(MAKE_DIRECTORY ${work}/found)
    # libFuzzer takes folders only: single corpus files are copied into one.
    set(corpus_dirs "")
    foreach(item IN LISTS F_CORPUS)
      if(IS_DIRECTORY ${item})
        list(APPEND corpus_dirs ${item})
      else()
        file(COPY ${item} DESTINATION ${work}/seeds)
        list(APPEND corpus_dirs ${work}/seeds)
      endif()
    endforeach()
    list(REMOVE_DUPLICATES corpus_dirs)
    add_test(NAME fuzz_${F_NAME}
      COMMAND ${F_NAME} -max_total_time=${ZORN_FUZZ_SECONDS} -timeout=20 -rss_limit_mb=2560
              -print_final_stats=1 -artifact_prefix=${work}/ ${work}/found ${corpus_dirs})
    set_tests_properties(fuzz_${F_NAME} PROPERTIES LABELS fuzz
      TIMEOUT ${ZORN_FUZZ_TIMEOUT})
  endif()
endfunction()

# A plain test program (not GoogleTest): a script or a binary whose exit status is the verdict.
#   zorn_add_script_test(NAME n LABEL l COMMAND cmd args...)
function(zorn_add_script_test)
  cmake_parse_arguments(S "" "NAME;LABEL" "COMMAND" ${ARGN})
  add_test(NAME ${S_NAME} COMMAND ${S_COMMAND})
  set_tests_properties(${S_NAME} PROPERTIES LABELS ${S_LABEL})
endfunction()

# A subsystem library is a static library made of areas: one OBJECT library per area, so that
# an area compiles on its own. Area files (<folder>/<area>.cmake) are picked up by the folder.
#
#   zorn_add_area(LIB zorn_util NAME util_memory SOURCES memctx.cpp ... LIBS zstd)
function(zorn_add_area)
  cmake_parse_arguments(A "" "LIB;NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${A_NAME} OBJECT ${A_SOURCES})
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src)
  target_link_libraries(${A_NAME} PUBLIC ${A_LIBS})
  target_sources(${A_LIB} PRIVATE $<TARGET_OBJECTS:${A_NAME}>)
  target_link_libraries(${A_LIB} PUBLIC ${A_LIBS})
endfunction()

# Includes every <area>.cmake file of the calling folder, in name order, then the areas of each
# subfolder named, which its <subfolder>/<subfolder>.cmake lists. The subfolders stay in the
# calling folder's scope: their areas are the folder's targets, their paths its paths.
#   zorn_include_areas(opt lower)
macro(zorn_include_areas)
  file(GLOB _zorn_area_files CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cmake")
  list(SORT _zorn_area_files)
  foreach(_zorn_sub IN ITEMS ${ARGN})
    list(APPEND _zorn_area_files ${CMAKE_CURRENT_SOURCE_DIR}/${_zorn_sub}/${_zorn_sub}.cmake)
  endforeach()
  foreach(_zorn_area_file IN LISTS _zorn_area_files)
    include(${_zorn_area_file})
  endforeach()
endmacro()

# Creates a subsystem's static library from the <area>.cmake files of the calling folder and of
# the SUBFOLDERS named. A folder without areas yet creates nothing.
#   zorn_subsystem_library(zorn_util LIBS Threads::Threads)
macro(zorn_subsystem_library name)
  cmake_parse_arguments(_zsl "" "" "LIBS;SUBFOLDERS" ${ARGN})
  file(GLOB _zsl_areas CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cmake")
  if(_zsl_areas OR _zsl_SUBFOLDERS)
    add_library(${name} STATIC)
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src)
    target_link_libraries(${name} PUBLIC ${_zsl_LIBS})
    zorn_include_areas(${_zsl_SUBFOLDERS})
  endif()
endmacro()

# What a test that runs a program through the real Vulkan loader needs: the sanitizer runtime
# that must be preloaded before sanitized libraries (empty in other builds), and vulkaninfo,
# which exists for x86-64 only (empty elsewhere).
#   zorn_loader_test_tools(asan_var vulkaninfo_var)
function(zorn_loader_test_tools asan_var vulkaninfo_var)
  set(asan "")
  if(ZORN_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(vulkaninfo "")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    find_program(ZORN_VULKANINFO vulkaninfo)
    if(ZORN_VULKANINFO)
      set(vulkaninfo ${ZORN_VULKANINFO})
    endif()
  endif()
  set(${asan_var} "${asan}" PARENT_SCOPE)
  set(${vulkaninfo_var} "${vulkaninfo}" PARENT_SCOPE)
endfunction()

# GLSL shaders of a test program, compiled to SPIR-V by glslang at build time and checked by
# spirv-val (a module it refuses fails the build): each SOURCE (name.vert, name.frag,
# name.comp, ...) becomes the header <name>_<stage>.spv.h, holding the words as
# `const uint32_t <name>_<stage>[]`, in a folder on the program's include path. TARGET_ENV names
# the Vulkan version the SPIR-V is for (vulkan1.0 when left out).
#   zorn_add_glsl(TARGET driver_draw_triangle SOURCES shaders/triangle.vert shaders/triangle.frag)
set(ZORN_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(zorn_add_glsl)
  # NAME with one source compiles it once more under another name (`NAME`_spv.h holding `NAME`),
  # with the preprocessor DEFINES given; VAL_OPTIONS go to spirv-val (--scalar-block-layout ...);
  # DEPENDS names the files the sources include.
  cmake_parse_arguments(G "" "TARGET;TARGET_ENV;NAME" "SOURCES;DEFINES;VAL_OPTIONS;DEPENDS" ${ARGN})
  if(NOT G_TARGET_ENV)
    set(G_TARGET_ENV vulkan1.0)
  endif()
  find_program(ZORN_GLSLANG glslangValidator REQUIRED)
  find_program(ZORN_SPIRV_VAL spirv-val REQUIRED)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${G_TARGET}_spirv)
  set(headers "")
  set(defines "")
  foreach(d IN LISTS G_DEFINES)
    list(APPEND defines -D${d})
  endforeach()
  foreach(src IN LISTS G_SOURCES)
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_LIST_DIR})
    get_filename_component(file ${src} NAME)
    string(REPLACE "." "_" var ${file})
    if(G_NAME)
      set(var ${G_NAME})
    endif()
    set(out ${dir}/${var}.spv.h)
    add_custom_command(OUTPUT ${out}
      COMMAND ${ZORN_GLSLANG} --quiet -V --target-env ${G_TARGET_ENV} ${defines} -o ${dir}/${var}.spv ${src}
      COMMAND ${ZORN_SPIRV_VAL} --target-env ${G_TARGET_ENV} ${G_VAL_OPTIONS} ${dir}/${var}.spv
      COMMAND ${ZORN_GLSLANG} --quiet -V --target-env ${G_TARGET_ENV} ${defines} --vn ${var} -o ${out} ${src}
      DEPENDS ${src} ${G_DEPENDS} VERBATIM)
    list(APPEND headers ${out})
  endforeach()
  target_sources(${G_TARGET} PRIVATE ${headers})
  target_include_directories(${G_TARGET} PRIVATE ${dir})
endfunction()

# SPIR-V assembly made into headers as zorn_add_glsl makes GLSL: each source is assembled with
# spirv-as, checked with spirv-val and written as `<file>_spvasm.spv.h` holding `<file>_spvasm`.
function(zorn_add_spvasm)
  cmake_parse_arguments(G "" "TARGET;TARGET_ENV" "SOURCES" ${ARGN})
  if(NOT G_TARGET_ENV)
    set(G_TARGET_ENV vulkan1.0)
  endif()
  find_program(ZORN_SPIRV_AS spirv-as REQUIRED)
  find_program(ZORN_SPIRV_VAL spirv-val REQUIRED)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${G_TARGET}_spirv)
  set(headers "")
  foreach(src IN LISTS G_SOURCES)
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_LIST_DIR})
    get_filename_component(file ${src} NAME)
    string(REPLACE "." "_" var ${file})
    set(out ${dir}/${var}.spv.h)
    add_custom_command(OUTPUT ${out}
      COMMAND ${ZORN_SPIRV_AS} --target-env ${G_TARGET_ENV} -o ${dir}/${var}.spv ${src}
      COMMAND ${ZORN_SPIRV_VAL} --target-env ${G_TARGET_ENV} ${dir}/${var}.spv
      COMMAND ${Python3_EXECUTABLE} ${ZORN_CMAKE_DIR}/spirv_words_header.py ${dir}/${var}.spv ${var} ${out}
      DEPENDS ${src} ${ZORN_CMAKE_DIR}/spirv_words_header.py VERBATIM)
    list(APPEND headers ${out})
  endforeach()
  target_sources(${G_TARGET} PRIVATE ${headers})
  target_include_directories(${G_TARGET} PRIVATE ${dir})
endfunction()
