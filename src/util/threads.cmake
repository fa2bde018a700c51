# The threads interface, thread helpers and the job queue.
zorn_add_area(LIB zorn_util NAME util_threads SOURCES threads.cpp thread_helpers.cpp job_queue.cpp
              LIBS Threads::Threads)
