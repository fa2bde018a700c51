# Threads: thread helpers, the job queue, futexes, the sync-object provider.

# Futex system calls, the futex mutex and the monotonic condition variable.
zorn_add_area(LIB zorn_util NAME util_futex SOURCES ${CMAKE_CURRENT_LIST_DIR}/futex.cpp ${CMAKE_CURRENT_LIST_DIR}/mono_cond.cpp)

# The DRM sync-object provider over libdrm.
if(NOT TARGET PkgConfig::LIBDRM)
  pkg_check_modules(LIBDRM REQUIRED IMPORTED_TARGET GLOBAL libdrm)
endif()
zorn_add_area(LIB zorn_util NAME util_syncobj
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/syncobj_provider.cpp
  LIBS PkgConfig::LIBDRM)

# The threads interface, thread helpers and the job queue.
zorn_add_area(LIB zorn_util NAME util_threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/threads.cpp ${CMAKE_CURRENT_LIST_DIR}/thread_helpers.cpp ${CMAKE_CURRENT_LIST_DIR}/job_queue.cpp
              LIBS Threads::Threads)
