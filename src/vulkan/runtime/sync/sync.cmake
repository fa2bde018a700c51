# Synchronisation: sync objects and kinds, fences, semaphores, emulated timelines.

# Sync objects and kinds: the generic operations, the DRM sync-object and dummy kinds, emulated
# timelines and payload unwrapping, fences and semaphores.
if(NOT TARGET PkgConfig::LIBDRM)
  pkg_check_modules(LIBDRM REQUIRED IMPORTED_TARGET GLOBAL libdrm)
endif()
zorn_add_area(LIB vk_runtime NAME vk_runtime_sync
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sync.cpp
    ${CMAKE_CURRENT_LIST_DIR}/drm_syncobj.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sync_timeline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fence.cpp
    ${CMAKE_CURRENT_LIST_DIR}/semaphore.cpp
  LIBS zorn_util vk_runtime_generated PkgConfig::LIBDRM)
