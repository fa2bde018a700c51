// The kernel GEM interface of the older kernel GPU driver: buffer objects, mappings, user
// memory, caching and tiling, waits, execbuffer, reset statistics, context parameters and PRIME.
// Every call issues one ioctl on the device's render node, repeated while it fails with EINTR
// or EAGAIN; none reports through Vulkan, the callers decide what a failure means.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korva/devinfo/korva_kernel_uapi.h"

struct ozk_logical_device;

// Bit 0 of ozk_gem_mmap's flags: map write-combined.
inline constexpr uint32_t OZK_GEM_MMAP_WC = 0x1;

// The new handle, 0 on failure.
uint32_t ozk_gem_create(ozk_logical_device *device, uint64_t size);
void ozk_gem_close(ozk_logical_device *device, uint32_t handle);
// The CPU pointer, or MAP_FAILED.
void *ozk_gem_mmap(ozk_logical_device *device, uint32_t handle, uint64_t offset, uint64_t size,
                   uint32_t flags);
void ozk_gem_munmap(ozk_logical_device *device, void *pointer, uint64_t size);
// The new handle, 0 on failure.
uint32_t ozk_gem_userptr(ozk_logical_device *device, void *pointer, uint64_t size);
int ozk_gem_set_caching(ozk_logical_device *device, uint32_t handle, uint32_t caching);
// The remaining time is stored back into *timeout_ns.
int ozk_gem_wait(ozk_logical_device *device, uint32_t handle, int64_t *timeout_ns);
// 0, or -1 with errno kept when the kernel refused it.
int ozk_gem_execbuffer(ozk_logical_device *device, korva_vexa_execbuffer *execbuf);
// 0 without any request when the kernel has no tiling interface.
int ozk_gem_set_tiling(ozk_logical_device *device, uint32_t handle, uint32_t stride,
                       uint32_t tiling);
bool ozk_gem_probe_context_priority(int fd, int32_t priority);
// 0, or the negated error number.
int ozk_gem_set_context_param(int fd, uint32_t context, uint32_t param, uint64_t value);
// The counts are written only on success.
int ozk_gem_get_reset_stats(int fd, uint32_t context, uint32_t *active, uint32_t *pending);
// The new descriptor, or -1.
int ozk_gem_handle_to_fd(ozk_logical_device *device, uint32_t handle);
// The handle, 0 on failure.
uint32_t ozk_gem_fd_to_handle(ozk_logical_device *device, int fd);
