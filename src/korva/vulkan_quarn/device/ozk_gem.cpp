// The kernel GEM interface; see ozk_gem.h.

#include "korva/vulkan_quarn/device/ozk_gem.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "korva/devinfo/korva_gem.h"
#include "korva/vulkan_quarn/device/ozk_device.h"

// The records are the kernel's: their sizes and request codes are the contract. Records that
// hold only fixed-width fields are the same in every build.
static_assert(sizeof(korva_vexa_gem_create) == 16 && KORVA_VEXA_IOCTL_GEM_CREATE == 0xC010645Bu);
static_assert(sizeof(drm_gem_close) == 8 && KORVA_DRM_IOCTL_GEM_CLOSE == 0x40086409u);
static_assert(sizeof(korva_vexa_mmap_offset) == 32 && KORVA_VEXA_IOCTL_MMAP_OFFSET == 0xC0206464u);
static_assert(sizeof(korva_vexa_mmap) == 40 && KORVA_VEXA_IOCTL_GEM_MMAP == 0xC028645Eu);
static_assert(sizeof(korva_vexa_userptr) == 24 && KORVA_VEXA_IOCTL_USERPTR == 0xC0186473u);
static_assert(sizeof(korva_vexa_set_caching) == 8 && KORVA_VEXA_IOCTL_SET_CACHING == 0x4008646Fu);
static_assert(sizeof(korva_vexa_wait) == 16 && KORVA_VEXA_IOCTL_GEM_WAIT == 0xC010646Cu);
// Two request codes exist for the one 64-byte record. They differ in the top bit alone, which in
// Linux request codes says that the kernel also writes the record back; ozk_gem_execbuffer chooses
// between them.
static_assert(sizeof(korva_vexa_execbuffer) == 64 && KORVA_VEXA_IOCTL_EXECBUFFER == 0x40406469u &&
              KORVA_VEXA_IOCTL_EXECBUFFER_WR == 0xC0406469u);
static_assert(sizeof(korva_vexa_exec_object) == 56);
static_assert(sizeof(korva_vexa_relocation_entry) == 32);
static_assert(sizeof(korva_vexa_exec_fence) == 8);
static_assert(sizeof(korva_vexa_timeline_fences_ext) == 56);
static_assert(sizeof(korva_vexa_reset_stats) == 24 && KORVA_VEXA_IOCTL_RESET_STATS == 0xC0186472u);
static_assert(sizeof(drm_prime_handle) == 12 && KORVA_DRM_IOCTL_PRIME_HANDLE_TO_FD == 0xC00C642Du &&
              KORVA_DRM_IOCTL_PRIME_FD_TO_HANDLE == 0xC00C642Eu);
static_assert(sizeof(korva_vexa_set_tiling) == 16 && KORVA_VEXA_IOCTL_SET_TILING == 0xC0106461u);

uint32_t ozk_gem_create(ozk_logical_device *device, uint64_t size)
{
   korva_vexa_gem_create create = {};
   create.size = size;
   // Zero can stand for failure because the kernel never hands out 0 as a GEM handle.
   if (korva_ioctl(device->fd, KORVA_VEXA_IOCTL_GEM_CREATE, &create) != 0)
      return 0;
   return create.handle;
}

void ozk_gem_close(ozk_logical_device *device, uint32_t handle)
{
   drm_gem_close close = {};
   close.handle = handle;
   korva_ioctl(device->fd, KORVA_DRM_IOCTL_GEM_CLOSE, &close);
}

// Maps through one of two kernel interfaces, chosen by what the device reports: either the kernel
// names a file offset that is then mapped here, or it makes the mapping itself and returns the
// address. Both fail with MAP_FAILED, not null, so callers have to compare against that.
void *ozk_gem_mmap(ozk_logical_device *device, uint32_t handle, uint64_t offset, uint64_t size,
                   uint32_t flags)
{
   if (device->info->mmap_offset) {
      korva_vexa_mmap_offset map = {};
      map.handle = handle;
      // With local memory the caller's flags are ignored and the fixed mode is used; otherwise the
      // write-combined bit picks between write-combined and write-back.
      map.flags = device->info->has_local_mem ? KORVA_VEXA_MMAP_OFFSET_FIXED
                  : (flags & OZK_GEM_MMAP_WC) ? KORVA_VEXA_MMAP_OFFSET_WC
                                              : KORVA_VEXA_MMAP_OFFSET_WB;
      if (korva_ioctl(device->fd, KORVA_VEXA_IOCTL_MMAP_OFFSET, &map) != 0)
         return MAP_FAILED;
      // The object's range of the fake offsets starts at map.offset: a page-aligned offset into
      // the object maps only the pages asked for. The fake offsets grow with every object: a
      // 32-bit off_t would fail past 2 GiB.
      return mmap64(nullptr, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, device->fd,
                    (off64_t)(map.offset + offset));
   }
   korva_vexa_mmap map = {};
   map.handle = handle;
   map.offset = offset;
   map.size = size;
   // This interface gets the caller's flags unchanged, so the value of OZK_GEM_MMAP_WC has to stay
   // equal to the kernel's own bit.
   map.flags = flags;
   if (korva_ioctl(device->fd, KORVA_VEXA_IOCTL_GEM_MMAP, &map) != 0)
      return MAP_FAILED;
   // The whole address the kernel gave, as wide as a pointer is.
   return (void *)(uintptr_t)map.addr_ptr;
}

void ozk_gem_munmap(ozk_logical_device *, void *pointer, uint64_t size)
{
   // A plain munmap serves both ways of mapping, since each ends in an ordinary mapping of this
   // process. The size has to be the one that was mapped, or part of it stays behind.
   munmap(pointer, (size_t)size);
}

uint32_t ozk_gem_userptr(ozk_logical_device *device, void *pointer, uint64_t size)
{
   korva_vexa_userptr userptr = {};
   userptr.user_ptr = (uint64_t)(uintptr_t)pointer;
   userptr.user_size = size;
   // The probe flag is set just where the device reports it.
   userptr.flags = device->info->userptr_probe ? KORVA_VEXA_USERPTR_PROBE : 0;
   if (korva_ioctl(device->fd, KORVA_VEXA_IOCTL_USERPTR, &userptr) != 0)
      return 0;
   return userptr.handle;
}

int ozk_gem_set_caching(ozk_logical_device *device, uint32_t handle, uint32_t caching)
{
   korva_vexa_set_caching c = {};
   c.handle = handle;
   c.caching = caching;
   return korva_ioctl(device->fd, KORVA_VEXA_IOCTL_SET_CACHING, &c);
}

int ozk_gem_wait(ozk_logical_device *device, uint32_t handle, int64_t *timeout_ns)
{
   // The record carries the time left back from the kernel, and it is copied out whether or not
   // the wait succeeded, so a caller can go on waiting with the same variable.
   korva_vexa_wait wait = {};
   wait.bo_handle = handle;
   wait.timeout_ns = *timeout_ns;
   const int ret = korva_ioctl(device->fd, KORVA_VEXA_IOCTL_GEM_WAIT, &wait);
   *timeout_ns = wait.timeout_ns;
   return ret;
}

int ozk_gem_execbuffer(ozk_logical_device *device, korva_vexa_execbuffer *execbuf)
{
   // An out fence is returned inside the record, so that case needs the request code that copies
   // the record back. With the other code the kernel would create the fence but the caller would
   // never see its descriptor.
   const unsigned long request = (execbuf->flags & KORVA_VEXA_EXEC_FENCE_OUT)
                                    ? KORVA_VEXA_IOCTL_EXECBUFFER_WR
                                    : KORVA_VEXA_IOCTL_EXECBUFFER;
   return korva_ioctl(device->fd, request, execbuf) == 0 ? 0 : -1;
}

int ozk_gem_set_tiling(ozk_logical_device *device, uint32_t handle, uint32_t stride,
                       uint32_t tiling)
{
   // A result of 0 therefore doesn't prove that the kernel knows the tiling; it may just have no
   // interface for it.
   if (!device->info->tiling_uapi)
      return 0;
   korva_vexa_set_tiling t = {};
   t.handle = handle;
   t.tiling_mode = tiling;
   t.stride = stride;
   return korva_ioctl(device->fd, KORVA_VEXA_IOCTL_SET_TILING, &t);
}

bool ozk_gem_probe_context_priority(int fd, int32_t priority)
{
   errno = 0;
   // The probe really sets the priority on context 0 of fd and does not restore the former one.
   // The cast through int64_t keeps the sign: -1 becomes 64 one bits, not 0xFFFFFFFF.
   const int ret = ozk_gem_set_context_param(fd, 0, KORVA_VEXA_CONTEXT_PARAM_PRIORITY,
                                             (uint64_t)(int64_t)priority);
   return ret == 0 || errno == 0;
}

int ozk_gem_set_context_param(int fd, uint32_t context, uint32_t param, uint64_t value)
{
   if (korva_gem_set_context_param(fd, context, param, value))
      return 0;
   return -errno;
}

int ozk_gem_get_reset_stats(int fd, uint32_t context, uint32_t *active, uint32_t *pending)
{
   korva_vexa_reset_stats stats = {};
   stats.ctx_id = context;
   const int ret = korva_ioctl(fd, KORVA_VEXA_IOCTL_RESET_STATS, &stats);
   if (ret == 0) {
      *active = stats.batch_active;
      *pending = stats.batch_pending;
   }
   return ret;
}

int ozk_gem_handle_to_fd(ozk_logical_device *device, uint32_t handle)
{
   // The descriptor is a new reference to the buffer, so it stays usable after the GEM handle is
   // closed and has to be closed separately.
   drm_prime_handle prime = {};
   prime.handle = handle;
   prime.flags = KORVA_PRIME_FLAGS;
   if (korva_ioctl(device->fd, KORVA_DRM_IOCTL_PRIME_HANDLE_TO_FD, &prime) != 0)
      return -1;
   return prime.fd;
}

// Importing a buffer that this device file already holds gives back the existing handle, not a
// second one. A single ozk_gem_close then ends it for every user of that handle, so callers need
// to track sharing themselves. The descriptor itself is left open.
uint32_t ozk_gem_fd_to_handle(ozk_logical_device *device, int fd)
{
   drm_prime_handle prime = {};
   prime.fd = fd;
   if (korva_ioctl(device->fd, KORVA_DRM_IOCTL_PRIME_FD_TO_HANDLE, &prime) != 0)
      return 0;
   return prime.handle;
}
