# The back end's shared headers: each one compiles alone (one generated translation unit per
# header, built with everything else) and all of them together in the names test, which holds
# their layouts; and the check that retired spellings of back-end names stay gone.
file(GLOB _pav_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/korva/backend/*.h
     ${CMAKE_SOURCE_DIR}/src/korva/backend/*/*.h)
set(_pav_alone_sources "")
foreach(_h IN LISTS _pav_headers)
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR}/src ${_h})
  string(MAKE_C_IDENTIFIER ${_rel} _id)
  set(_tu ${CMAKE_CURRENT_BINARY_DIR}/header_alone/${_id}.cpp)
  file(CONFIGURE OUTPUT ${_tu} CONTENT "#include \"${_rel}\"\n")
  list(APPEND _pav_alone_sources ${_tu})
endforeach()
add_library(backend_headers_alone OBJECT ${_pav_alone_sources})
target_link_libraries(backend_headers_alone PRIVATE korva_backend)

zorn_add_tests(SUBSYSTEM backend AREA names
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/names_test.cpp
  LIBS korva_backend)

zorn_add_script_test(NAME backend_retired_names LABEL backend
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/retired_names_check.py
          --data ${CMAKE_CURRENT_LIST_DIR}/retired_names.txt --root ${CMAKE_SOURCE_DIR})
zorn_add_script_test(NAME backend_retired_names_check LABEL backend
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/retired_names_check.py --self-test)
