# Scalar register allocation and scheduling: liveness, allocation, banks, scheduler, cost model.

# The performance model of finished programs of both IRs: its cost table with the lookup, the
# walk and the scalar and vec4 issue models.
zorn_add_area(LIB korva_backend NAME korva_backend_perf
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_perf_costs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_perf.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# The live variables of the scalar IR.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_liveness
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_liveness.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# Register allocation of the scalar IR (register sets, the payload walk, colouring with spilling)
# and what runs on the allocated program: the bank-conflict pass and the query the scheduler
# shares; and the list scheduler before and after allocation.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_ra
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_reg_allocate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_bank_conflicts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_schedule.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_list_scheduler.cpp
  LIBS korva_devinfo compiler_ir zorn_util)
