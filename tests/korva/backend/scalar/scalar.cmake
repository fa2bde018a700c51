# The scalar test kit here (the interpreter, fixtures and checkers) serves the tests of every
# stage folder below.
include_directories(${CMAKE_CURRENT_LIST_DIR})

# The scalar-IR interpreter of the test kit (never linked into the driver), with its assembler of
# dump text and its differential mode: the oracle of the scalar passes and of the translation.
add_library(backend_scalar_interp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../interp_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../fake_texture_unit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_alu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_diff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_urb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_mrf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_sends.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_surface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_typed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_quads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_scratch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_fragment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_float_controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_mach.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_asm.cpp)
target_include_directories(backend_scalar_interp PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
# The messages read and write the IR interpreter's memory and fake textures.
target_link_libraries(backend_scalar_interp PUBLIC korva_backend ir_interp)

zorn_add_tests(SUBSYSTEM backend AREA scalar_interp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_messages_test.cpp
  LIBS backend_scalar_interp)

# The tests of each stage, in the folder of that stage.
include(${CMAKE_CURRENT_LIST_DIR}/ir/ir.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/translate/translate.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/opt/opt.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/lower/lower.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ra/ra.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/gen/gen.cmake)

