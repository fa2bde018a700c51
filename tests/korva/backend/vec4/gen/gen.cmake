# Tests of vec4 code generation: the pass driver and the generator with its message and URB sequences.

# The vec4 code generator: golden listings per opcode family on every generation, the emission
# rules, headers, statistics, dumps and the internal errors; the message, URB and thread-control
# sequences, the payload helpers run on korva-sim's execution unit.
zorn_add_tests(SUBSYSTEM backend AREA vec4_gen
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_gen_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_gen_messages_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_gen_urb_test.cpp
  LIBS korva_backend korva_sim_eu)
target_compile_definitions(backend_vec4_gen_testobj PRIVATE
  VEC4_GEN_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")

# Emitting a long vec4 program through the generator against a plain emission loop.
zorn_add_benchmark(NAME backend_vec4_gen_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/vec4_gen_bench.cpp
  LIBS korva_backend)
target_include_directories(backend_vec4_gen_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)

# The vec4 pass driver: push budget, scratch size, the bounded optimisation loop and the
# optimizer dumps.
zorn_add_tests(SUBSYSTEM backend AREA vec4_driver
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_pass_driver_test.cpp
  LIBS backend_vec4_interp)
target_include_directories(backend_vec4_driver_testobj PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
