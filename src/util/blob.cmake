# The byte writer and reader of every serializer.
zorn_add_area(LIB zorn_util NAME util_blob
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/blob.cpp)
