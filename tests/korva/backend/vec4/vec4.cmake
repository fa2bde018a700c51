# The vec4 test kit here (the interpreter, fixtures and checkers) serves the tests of every
# stage folder below.
include_directories(${CMAKE_CURRENT_LIST_DIR})

# The vec4-IR interpreter of the test kit (never linked into the driver) and its differential
# helper: the oracle of the vec4 passes and of the translation. It follows the value rules it
# shares with the scalar-IR interpreter.
add_library(backend_vec4_interp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/vec4_interp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vec4_interp_push.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vec4_interp_diff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vec4_interp_headers.cpp)
target_include_directories(backend_vec4_interp PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(backend_vec4_interp PUBLIC backend_scalar_interp korva_backend)

zorn_add_tests(SUBSYSTEM backend AREA vec4_interp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_interp_test.cpp
  LIBS backend_vec4_interp)

# The tests of each stage, in the folder of that stage.
include(${CMAKE_CURRENT_LIST_DIR}/ir/ir.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/translate/translate.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/opt/opt.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/lower/lower.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ra/ra.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/gen/gen.cmake)

