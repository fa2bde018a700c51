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
