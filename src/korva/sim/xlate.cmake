# korva-sim's translator (xlate/): kernels decoded by the execution units translated into host
# code through xbyak (header-only, Debian's libxbyak-dev), built into the execution units'
# library, whose runs call it and whose decoded kernels it reads.
find_path(XBYAK_INCLUDE_DIR xbyak/xbyak.h REQUIRED)
target_sources(korva_sim_eu PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/xlate/xlate_translate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlate/xlate_emit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlate/xlate_cache.cpp)
target_include_directories(korva_sim_eu SYSTEM PRIVATE ${XBYAK_INCLUDE_DIR})
