// A table of operations on the kernel DRM sync objects of one DRM file descriptor. Callers reach
// sync objects only through it, so that a device can swap or wrap the operations; the table made
// here calls the libdrm function of the same purpose on the provider's descriptor. Every
// operation returns libdrm's result unchanged (0 on success, negative on failure).
#pragma once

#include <stdint.h>

struct util_syncobj_provider {
  int (*create)(util_syncobj_provider *p, uint32_t flags, uint32_t *handle);
  int (*destroy)(util_syncobj_provider *p, uint32_t handle);
  int (*handle_to_fd)(util_syncobj_provider *p, uint32_t handle, int *fd);
  int (*fd_to_handle)(util_syncobj_provider *p, int fd, uint32_t *handle);
  int (*import_sync_file)(util_syncobj_provider *p, uint32_t handle, int sync_file_fd);
  int (*export_sync_file)(util_syncobj_provider *p, uint32_t handle, int *sync_file_fd);
  int (*wait)(util_syncobj_provider *p, uint32_t *handles, uint32_t count, int64_t abs_timeout_ns,
              uint32_t flags, uint32_t *first_signaled);
  int (*reset)(util_syncobj_provider *p, const uint32_t *handles, uint32_t count);
  int (*signal)(util_syncobj_provider *p, const uint32_t *handles, uint32_t count);
  // Null when the kernel has no timeline sync objects.
  int (*timeline_signal)(util_syncobj_provider *p, const uint32_t *handles, uint64_t *points,
                         uint32_t count);
  // Null when the kernel has no timeline sync objects.
  int (*timeline_wait)(util_syncobj_provider *p, uint32_t *handles, uint64_t *points, uint32_t count,
                       int64_t abs_timeout_ns, uint32_t flags, uint32_t *first_signaled);
  int (*query)(util_syncobj_provider *p, uint32_t *handles, uint64_t *points, uint32_t count,
               uint32_t flags);
  int (*transfer)(util_syncobj_provider *p, uint32_t dst_handle, uint64_t dst_point,
                  uint32_t src_handle, uint64_t src_point, uint32_t flags);
  // Frees the record; the descriptor stays open (it belongs to the caller).
  void (*finalize)(util_syncobj_provider *p);
  util_syncobj_provider *(*clone)(util_syncobj_provider *p);
  int fd;
};

// A provider for the descriptor, with the timeline operations only when the kernel reports
// timeline sync objects. Null when the record cannot be allocated.
util_syncobj_provider *util_syncobj_provider_create(int fd);
// The same provider in the caller's record, which lives as long as the caller keeps it (its
// finalize leaves the record alone); nothing is allocated.
void util_syncobj_provider_init(util_syncobj_provider *p, int fd);

// A new provider made as by util_syncobj_provider_create for the same descriptor.
util_syncobj_provider *util_syncobj_provider_clone(util_syncobj_provider *p);
