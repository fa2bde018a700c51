# Tests of vec4 register allocation and scheduling: live variables, the payload, allocation, scheduler.

# Vec4 live variables, register allocation and spilling, the thread payload and hardware
# registers, and the vec4 scheduler, checked by the path-walking liveness oracle, the register
# overlap checker, the hazard checker and the vec4-IR interpreter.
zorn_add_tests(SUBSYSTEM backend AREA vec4_ra
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_liveness_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_ra_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_payload_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vec4_schedule_test.cpp
  LIBS backend_vec4_interp)

# The vec4 live variables of a large program against the same dataflow over std::vector<bool>
# sets, with the allocations after construction counted.
zorn_add_benchmark(NAME backend_vec4_liveness_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/vec4_liveness_bench.cpp
  LIBS korva_backend vk_api_header)
target_include_directories(backend_vec4_liveness_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../.. ${CMAKE_CURRENT_LIST_DIR}/..)
