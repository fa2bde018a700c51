# The main job's present program, run through the real Vulkan loader with korva-sim preloaded.
add_executable(korva_present_frames ${CMAKE_CURRENT_LIST_DIR}/present/korva_present_frames.cpp)
target_link_libraries(korva_present_frames PRIVATE loader_app zorn_picture)
add_dependencies(korva_present_frames vulkan_korva_quarn13 korva_sim)
zorn_add_glsl(TARGET korva_present_frames
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/present/shaders/frame_triangle.vert
          ${CMAKE_CURRENT_LIST_DIR}/present/shaders/frame_triangle.frag)
zorn_loader_test_tools(_wsi_asan _wsi_vulkaninfo)
zorn_add_script_test(NAME wsi_present_loader LABEL wsi
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/present/run_present_frames.py
          --manifest ${OZK_ICD_MANIFEST} --program $<TARGET_FILE:korva_present_frames>
          --sim $<TARGET_FILE:korva_sim> "--asan=${_wsi_asan}")
