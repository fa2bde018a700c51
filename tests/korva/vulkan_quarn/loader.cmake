# The driver through the real Vulkan loader with korva-sim preloaded: a report program the run
# script checks for a set of scenarios, and vulkaninfo's JSON against goldens where vulkaninfo
# exists (x86-64).
set(_ozk_loader_dir ${CMAKE_CURRENT_LIST_DIR}/loader)
add_executable(driver_loader_report ${_ozk_loader_dir}/driver_loader_report.cpp)
target_link_libraries(driver_loader_report PRIVATE loader_app)
add_dependencies(driver_loader_report vulkan_korva_quarn13 korva_sim)
# The first submission: a device, memory, an empty command buffer, vkQueueSubmit2 and a fence.
add_executable(driver_first_submit ${_ozk_loader_dir}/driver_first_submit.cpp)
target_link_libraries(driver_first_submit PRIVATE loader_app)
add_dependencies(driver_first_submit vulkan_korva_quarn13 korva_sim)

zorn_loader_test_tools(_ozk_asan _ozk_vulkaninfo)
zorn_add_script_test(NAME driver_loader LABEL driver
  COMMAND ${Python3_EXECUTABLE} ${_ozk_loader_dir}/run_driver_loader_tests.py
          --library $<TARGET_FILE:vulkan_korva_quarn13> --manifest ${OZK_ICD_MANIFEST}
          --program $<TARGET_FILE:driver_loader_report> --sim $<TARGET_FILE:korva_sim>
          --submit-program $<TARGET_FILE:driver_first_submit>
          --registry ${ZORN_REGISTRY_DIR} --golden ${_ozk_loader_dir}/golden
          "--asan=${_ozk_asan}" "--vulkaninfo=${_ozk_vulkaninfo}"
          --build-dir ${CMAKE_BINARY_DIR} --cmake ${CMAKE_COMMAND})
