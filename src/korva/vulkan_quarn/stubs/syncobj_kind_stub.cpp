// STAND-IN for the runtime's DRM sync-object kind; see syncobj_kind_stub.h.

#include "korva/vulkan_quarn/stubs/syncobj_kind_stub.h"

#include <cstdint>

#include "util/syncobj_provider.h"

// A kernel DRM sync object's record: the header and its handle.
struct vk_drm_syncobj_stub {
   vk_sync_obj base;
   uint32_t handle;
};

vk_sync_kind vk_syncobj_kind_for_fd(int fd)
{
   vk_sync_kind kind = {};
   util_syncobj_provider *p = util_syncobj_provider_create(fd);
   if (!p)
      return kind;
   uint32_t handle = 0;
   if (p->create(p, 0x1 /* signalled */, &handle) == 0) {
      kind.size = sizeof(vk_drm_syncobj_stub);
      kind.features = VK_SYNC_FEATURE_BINARY | VK_SYNC_FEATURE_GPU_WAIT |
                      VK_SYNC_FEATURE_GPU_MULTI_WAIT | VK_SYNC_FEATURE_CPU_RESET |
                      VK_SYNC_FEATURE_CPU_SIGNAL | VK_SYNC_FEATURE_WAIT_PENDING;
      if (p->wait(p, &handle, 1, 0, 0x1 /* wait all */, nullptr) == 0)
         kind.features |= VK_SYNC_FEATURE_CPU_WAIT | VK_SYNC_FEATURE_WAIT_ANY;
      if (p->timeline_wait)
         kind.features |= VK_SYNC_FEATURE_TIMELINE;
      p->destroy(p, handle);
   }
   p->finalize(p);
   return kind;
}
