# The byte writer and reader.
zorn_add_tests(SUBSYSTEM util AREA blob
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/blob_test.cpp
  LIBS zorn_util)
