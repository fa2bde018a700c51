# The byte writer and reader.
zorn_add_tests(SUBSYSTEM util AREA blob
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/blob_test.cpp
  LIBS zorn_util)

zorn_add_benchmark(NAME util_blob_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/blob_bench.cpp LIBS zorn_util)
