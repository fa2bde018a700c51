# The YCbCr-to-RGB builder: its IR shape, and its values against the equations in numpy.
zorn_add_tests(SUBSYSTEM runtime AREA ycbcr_build
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ycbcr_to_rgb_test.cpp
  LIBS vk_runtime compiler_ir)
add_executable(vk_ycbcr_to_rgb_dump ${CMAKE_CURRENT_LIST_DIR}/ycbcr_to_rgb_dump.cpp)
target_link_libraries(vk_ycbcr_to_rgb_dump PRIVATE vk_runtime ir_interp)
# numpy comes from the system's packages (python3-numpy), so the system's interpreter runs it.
find_program(ZORN_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
zorn_add_script_test(NAME runtime_ycbcr_to_rgb_check LABEL runtime
  COMMAND ${ZORN_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/ycbcr_to_rgb_check.py
          --dump $<TARGET_FILE:vk_ycbcr_to_rgb_dump>)
