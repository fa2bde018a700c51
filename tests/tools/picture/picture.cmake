# PNG pictures: the written file read back, alpha composed over black, files that are not
# pictures refused; the loose check of vkcube pictures on a table of small drawn fixtures; and
# the reading and checking of any file as a fuzz entry point.
zorn_add_tests(SUBSYSTEM tools AREA picture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/picture_test.cpp
  LIBS zorn_picture)
zorn_add_fuzzer(NAME tools_fuzz_picture_png LABEL tools
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/picture_png_fuzz.cpp LIBS zorn_picture
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/picture_png)
