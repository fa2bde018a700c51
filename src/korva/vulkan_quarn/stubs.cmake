# Stand-ins for what later parts of the system supply, one per part (see each header).
zorn_add_area(LIB ozk_driver NAME ozk_stubs
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/stubs/cmd_record_stub.cpp
  LIBS vk_runtime_generated korva_devinfo zorn_util)
