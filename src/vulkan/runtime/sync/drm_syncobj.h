// The DRM sync-object kind, whose payload is a kernel DRM sync object (binary or timeline)
// reached through the device's sync-object provider, its payload-copy hook, and the dummy kind,
// a payload-less kind that counts as always signalled.
#pragma once

#include <cstdint>

#include "vulkan/runtime/sync/sync.h"

struct util_syncobj_provider;

struct vk_drm_syncobj {
   vk_sync_obj base; // sync_flag_timeline chooses the timeline form of every operation
   uint32_t handle;  // of the device's DRM file
};

// The kind for what the provider's kernel can do; an all-zero table (size 0, no features) when
// no sync object can be created, or when a probe call keeps failing with an error other than
// the kernel's lack of it (each call is tried a few times). The table keeps no reference to the
// provider: operations reach the kernel through the device's own provider.
vk_sync_kind vk_syncobj_kind_build(util_syncobj_provider *provider);
// The same through a provider made for the descriptor and freed again.
vk_sync_kind vk_syncobj_kind_for_fd(int drm_fd);

// The kind's operations. vk_drm_syncobj_finish is also its identity: a kind whose finish is
// this one is a DRM sync-object kind.
VkResult vk_drm_syncobj_init(vk_device_obj *device, vk_sync_obj *sync, uint64_t initial_value);
void vk_drm_syncobj_finish(vk_device_obj *device, vk_sync_obj *sync);
VkResult vk_drm_syncobj_signal(vk_device_obj *device, vk_sync_obj *sync, uint64_t value);
VkResult vk_drm_syncobj_signal_many(vk_device_obj *device, uint32_t count,
                                    const vk_sync_wait_item *items);
VkResult vk_drm_syncobj_get_value(vk_device_obj *device, vk_sync_obj *sync, uint64_t *value);
VkResult vk_drm_syncobj_reset(vk_device_obj *device, vk_sync_obj *sync);
VkResult vk_drm_syncobj_reset_many(vk_device_obj *device, uint32_t count,
                                   vk_sync_obj *const *syncs);
VkResult vk_drm_syncobj_move(vk_device_obj *device, vk_sync_obj *dst, vk_sync_obj *src);
VkResult vk_drm_syncobj_wait_many(vk_device_obj *device, uint32_t count,
                                  const vk_sync_wait_item *items, uint32_t flags,
                                  uint64_t abs_timeout_ns);
VkResult vk_drm_syncobj_import_opaque_fd(vk_device_obj *device, vk_sync_obj *sync, int fd);
VkResult vk_drm_syncobj_export_opaque_fd(vk_device_obj *device, vk_sync_obj *sync, int *fd);
VkResult vk_drm_syncobj_import_sync_file(vk_device_obj *device, vk_sync_obj *sync,
                                         int sync_file);
VkResult vk_drm_syncobj_export_sync_file(vk_device_obj *device, vk_sync_obj *sync,
                                         int *sync_file);

inline bool vk_sync_kind_is_drm_syncobj(const vk_sync_kind *kind)
{
   return kind->finish == vk_drm_syncobj_finish;
}

inline vk_drm_syncobj *vk_drm_syncobj_of(vk_sync_obj *sync)
{
   return (vk_drm_syncobj *)sync;
}

// The device's payload-copy hook: carries the payloads of the (unwrapped) waits to the signals
// without a GPU submission, by kernel transfers when the device's DRM kind has timelines, else
// by merging sync files.
VkResult vk_drm_syncobj_copy_payloads(vk_device_obj *device, uint32_t wait_count,
                                      const vk_sync_wait_item *waits, uint32_t signal_count,
                                      const vk_sync_wait_item *signals);

// Always signalled, no payload; the queue drops waits on it.
extern const vk_sync_kind vk_dummy_sync_kind;
