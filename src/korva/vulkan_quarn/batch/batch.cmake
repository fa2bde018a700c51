# Batches and submission: relocations, batch chains, execbuffers, queue submission, the command buffer, pipe flushes.

# Relocation tables, batch cursors and blocks, batch chains and secondary execution, execbuffer
# building and queue submission, the driver command buffer, and the pending pipe-flush bits.
zorn_add_area(LIB ozk_driver NAME ozk_batch
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ozk_batch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_batch_chain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_execbuf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_queue_submit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_cmd_buffer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_pipe_flush.cpp
  LIBS vk_runtime_generated korva_devinfo korva_qsf zorn_util)
