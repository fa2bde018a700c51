# The vec4 path, by stage of its pipeline; each subfolder lists its sources in <subfolder>.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/ir/ir.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/translate/translate.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/opt/opt.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/lower/lower.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ra/ra.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/gen/gen.cmake)
