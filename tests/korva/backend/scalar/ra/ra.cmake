# Tests of scalar register allocation and scheduling: liveness, allocation, banks, scheduler, cost model.

# The live variables against a naive analysis.
zorn_add_tests(SUBSYSTEM backend AREA scalar_liveness
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scalar_liveness_test.cpp
  LIBS backend_scalar_interp)

# Register allocation and the passes on allocated programs: allocated programs checked by the
# overlap checker and run by the interpreter against the program before allocation, the
# bank-conflict pass against an independent conflict count and its saturating lane sums against
# a plain scalar loop, and the scheduler's orders checked by the hazard checker and the
# interpreter.
zorn_add_tests(SUBSYSTEM backend AREA scalar_ra
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scalar_ra_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bank_conflicts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scheduler_test.cpp
  LIBS backend_scalar_interp)

# The bank-conflict pass's saturating lane sums against the plain scalar loop.
zorn_add_benchmark(NAME backend_bank_conflicts_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bank_conflicts_bench.cpp
  LIBS korva_backend)

# The performance model: hand-worked estimates of both issue models, the cost and send tables as
# goldens, the stops on what the table lacks, and its allocations.
zorn_add_tests(SUBSYSTEM backend AREA perf
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/perf_model_test.cpp
  LIBS korva_backend)
target_compile_definitions(backend_perf_testobj PRIVATE
  SCALAR_PERF_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")

# An estimate of a program of tens of thousands of instructions against one walk over them,
# with the estimate's allocations counted.
zorn_add_benchmark(NAME backend_perf_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/perf_bench.cpp
  LIBS korva_backend vk_api_header)
target_include_directories(backend_perf_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
