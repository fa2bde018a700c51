# The test ICD (the runtime records with the driver's part stubbed) and the program that drives
# it through the real Vulkan loader with korva-sim preloaded; vulkaninfo too, where it exists.
set(_ticd_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(vk_test_icd SHARED ${_ticd_dir}/test_icd.cpp)
target_link_libraries(vk_test_icd PRIVATE vk_runtime korva_devinfo zorn_util PkgConfig::LIBDRM)
target_link_options(vk_test_icd PRIVATE -Wl,--version-script=${_ticd_dir}/test_icd.map)
set_target_properties(vk_test_icd PROPERTIES LINK_DEPENDS ${_ticd_dir}/test_icd.map)

add_executable(vk_loader_test ${_ticd_dir}/loader_test.cpp)
target_link_libraries(vk_loader_test PRIVATE GTest::gtest_main vk_api_header ${CMAKE_DL_LIBS})

zorn_loader_test_tools(_ticd_asan _ticd_vulkaninfo)
zorn_add_script_test(NAME runtime_loader_icd LABEL runtime
  COMMAND ${Python3_EXECUTABLE} ${_ticd_dir}/run_loader_tests.py
          --icd $<TARGET_FILE:vk_test_icd> --program $<TARGET_FILE:vk_loader_test>
          --sim $<TARGET_FILE:korva_sim>
          --pci-ids ${CMAKE_SOURCE_DIR}/src/korva/devinfo/korva_pci_ids.json
          "--asan=${_ticd_asan}" "--vulkaninfo=${_ticd_vulkaninfo}")
