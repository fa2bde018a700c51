# Tests of threads: thread helpers, the job queue, futexes, the sync-object provider.

# The futex calls, the futex mutex and the monotonic condition variable.
zorn_add_tests(SUBSYSTEM util AREA futex SOURCES ${CMAKE_CURRENT_LIST_DIR}/futex_test.cpp LIBS zorn_util)
target_compile_definitions(util_futex_testobj PRIVATE ZORN_UTIL_PROBE="$<TARGET_FILE:util_probe>")
add_dependencies(util_futex_testobj util_probe)

# The DRM sync-object provider, over korva-sim.
zorn_add_tests(SUBSYSTEM util AREA syncobj
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/syncobj_provider_test.cpp
  LIBS zorn_util korva_sim_link)

# The threads interface, the thread helpers and the job queue.
zorn_add_tests(SUBSYSTEM util AREA threads
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/threads_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/job_queue_test.cpp
  LIBS zorn_util)
target_compile_definitions(util_threads_testobj PRIVATE ZORN_UTIL_PROBE="$<TARGET_FILE:util_probe>")
add_dependencies(util_threads_testobj util_probe)

# Job-queue throughput and finish latency against std::thread with std::condition_variable.
zorn_add_benchmark(NAME util_job_queue_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/job_queue_bench.cpp LIBS zorn_util)
