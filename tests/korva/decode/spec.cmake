# The hardware descriptions, their loader and the packers generated from them.
set(_rt_dir ${CMAKE_CURRENT_BINARY_DIR}/roundtrip)
set(_rt_sources)
foreach(row IN LISTS KORVA_GENXML_GENERATIONS)
  string(REPLACE ":" ";" row "${row}")
  list(GET row 1 doc)
  list(GET row 2 prefix)
  add_custom_command(
    OUTPUT ${_rt_dir}/${prefix}_roundtrip.cpp
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/genxml/gen_pack.py --tests
            --xml ${KORVA_GENXML_DIR}/${doc} --prefix ${prefix} --output ${_rt_dir}/${prefix}_roundtrip.cpp
    DEPENDS ${KORVA_GENXML_DIR}/${doc} ${CMAKE_SOURCE_DIR}/tools/genxml/gen_pack.py
            ${CMAKE_SOURCE_DIR}/tools/genxml/genxml_model.py
    COMMENT "Generating the ${prefix} round-trip cases")
  list(APPEND _rt_sources ${_rt_dir}/${prefix}_roundtrip.cpp)
endforeach()

zorn_add_tests(SUBSYSTEM decode AREA spec
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/korva_spec_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/genxml_pack_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/genxml_video_pack_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/genxml_roundtrip_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spec_fuzz_target.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spec_fuzz_test.cpp
    ${_rt_sources}
  LIBS korva_decode korva_genxml)
target_include_directories(decode_spec_testobj PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(decode_spec_testobj PRIVATE KORVA_GENXML_DIR="${KORVA_GENXML_DIR}")

# The delivered descriptions follow the schema the loader reads.
zorn_add_script_test(NAME genxml_relaxng LABEL decode
  COMMAND xmllint --noout --relaxng ${KORVA_GENXML_DIR}/genxml.rng ${KORVA_GENXML_DOCS})

# libFuzzer program over the same target.
korva_decode_fuzzer(spec_fuzz ${CMAKE_CURRENT_LIST_DIR}/spec_fuzz_main.cpp ${CMAKE_CURRENT_LIST_DIR}/spec_fuzz_target.cpp
  CORPUS ${CMAKE_SOURCE_DIR}/src/korva/genxml/gen7.xml ${CMAKE_SOURCE_DIR}/src/korva/genxml/gen75.xml
         ${CMAKE_SOURCE_DIR}/src/korva/genxml/gen8.xml)
