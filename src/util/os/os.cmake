# The operating system: time, files, environment, memory, CPU, digests, exit handlers.

# CPU detection and cache-line flush.
zorn_add_area(LIB zorn_util NAME util_cpu SOURCES ${CMAKE_CURRENT_LIST_DIR}/cpu_detect.cpp ${CMAKE_CURRENT_LIST_DIR}/cache_flush.cpp)

# Anonymous files and build-id lookup.
zorn_add_area(LIB zorn_util NAME util_files SOURCES ${CMAKE_CURRENT_LIST_DIR}/anon_file.cpp ${CMAKE_CURRENT_LIST_DIR}/build_id.cpp LIBS ${CMAKE_DL_LIBS})

# Time, file, environment, memory, process, digest and random helpers; exit handlers.
zorn_add_area(LIB zorn_util NAME util_os
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/os_time.cpp ${CMAKE_CURRENT_LIST_DIR}/os_file.cpp ${CMAKE_CURRENT_LIST_DIR}/env.cpp ${CMAKE_CURRENT_LIST_DIR}/os_memory.cpp ${CMAKE_CURRENT_LIST_DIR}/process_name.cpp ${CMAKE_CURRENT_LIST_DIR}/blake3_digest.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/xorshift.cpp ${CMAKE_CURRENT_LIST_DIR}/exit_handler.cpp
              LIBS blake3)
