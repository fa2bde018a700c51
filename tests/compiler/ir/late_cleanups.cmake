# Late clean-ups of the back end's preparation (bitfield-insert chains, comparison
# rematerialisation, store shrinking...), each checked in the interpreter, and the memory sweep
# over the printer's corpus.
zorn_add_tests(SUBSYSTEM ir AREA late_cleanups
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_late_cleanups_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_sweep_memory_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_shrink_array_vars_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_merge_io_vars_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)
