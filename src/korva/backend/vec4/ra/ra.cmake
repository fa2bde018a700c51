# Vec4 register allocation and scheduling: live variables, the payload, allocation, scheduler.

# The live variables, the thread payload, register allocation and the scheduler of the vec4 IR.
zorn_add_area(LIB korva_backend NAME korva_backend_vec4_ra
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_live_variables.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_payload.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_reg_allocate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_schedule.cpp
  LIBS compiler_ir korva_devinfo zorn_util)
