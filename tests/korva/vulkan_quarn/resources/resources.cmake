# Tests of resources and formats: buffers, events, images and views, the format table and format queries.

# The format table, format features and image-format properties, images and views.
zorn_add_tests(SUBSYSTEM driver AREA resources
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resources_test.cpp ${CMAKE_CURRENT_LIST_DIR}/image_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
