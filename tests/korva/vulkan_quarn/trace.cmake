# The GPU trace glue (flushes at submission, timestamps and copies on korva-sim) and the batch
# decoders of KORVA_DEBUG.
zorn_add_tests(SUBSYSTEM driver AREA trace
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trace_test.cpp ${CMAKE_CURRENT_LIST_DIR}/decoder_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
