# Device features: the generated table, the fill, the gates, the check and the set.
zorn_add_tests(SUBSYSTEM runtime AREA features
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/features_test.cpp
  LIBS vk_runtime)
