# Time, file, environment, memory, process, digest and random helpers; exit handlers.
zorn_add_area(LIB zorn_util NAME util_os
              SOURCES os_time.cpp os_file.cpp env.cpp os_memory.cpp process_name.cpp blake3_digest.cpp
                      xorshift.cpp exit_handler.cpp
              LIBS blake3)
