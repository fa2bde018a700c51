# The batch decoder: the walk over batches, command decoders and state memory decoders.
zorn_add_area(LIB korva_decode NAME korva_decode_decoder
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/korva_decode_batch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/korva_decode_group.cpp
    ${CMAKE_CURRENT_LIST_DIR}/korva_decode_tables.cpp
    ${CMAKE_CURRENT_LIST_DIR}/korva_decode_state.cpp
  LIBS zorn_util)
