// GEM buffer objects backed by memfd memory: create, close, map by offset and the legacy map,
// user pointers, caching, tiling, wait, and PRIME export and import as real descriptors that
// map the same memory (a new open of the memfd, so each export has its own file description).
#include <errno.h>
#include <fcntl.h>
#include <linux/dma-buf.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>

#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/sim/kernel/sim_internal.h"

namespace ksim {

// Backs each buffer handle with a shared object whose storage is a memfd, or a caller's address
// for user pointers. gem_ioctl answers the generic requests and passes the rest to vexa_gem_ioctl
// on devices of that kind; both return 0 or a positive errno and write results into the argument
// struct. A memfd's device and inode pair identifies its object, so an exported descriptor leads
// back to it through bo_from_fd. Offsets handed out by the map-offset request stay in the render
// file until map_render_node resolves them. That function takes the state lock itself, while
// gem_wait is given it already held.
static const char bo_memfd_name[] = "korva-sim-bo";
static const uint64_t page_size = 4096;

// Opening through /proc gives the copy its own access mode and file position, which dup would
// share. A read-only export can thus come from a read-write memfd. On failure it returns -1 with
// errno set.
static int open_memfd_copy(int memfd, int flags)
{
   char path[48];
   snprintf(path, sizeof(path), "/proc/self/fd/%d", memfd);
   return real().open(path, flags);
}

static void register_bo(const bo_ref &b)
{
   // The table holds weak references, so an entry does not keep its object alive. Assignment also
   // replaces an expired entry when bo_from_fd revives the same inode.
   st().bos_by_inode[{b->dev, b->ino}] = b;
}

static bo_ref new_bo(uint64_t size, bool local)
{
   int fd = memfd_create(bo_memfd_name, MFD_CLOEXEC);
   if (fd < 0)
      return nullptr;
   auto b = std::make_shared<bo>();
   b->memfd = fd;
   b->size = size;
   b->local = local;
   if (ftruncate(fd, off_t(size)) != 0 || !file_identity(fd, &b->dev, &b->ino))
      return nullptr;
   register_bo(b);
   return b;
}

bo_ref bo_from_fd(int fd)
{
   state &s = st();
   // Null means the descriptor is not one of these objects. An empty table settles that without
   // looking up the file's identity.
   if (s.bos_by_inode.empty() || fd < 0)
      return nullptr;
   uint64_t dev, ino;
   if (!file_identity(fd, &dev, &ino))
      return nullptr;
   auto it = s.bos_by_inode.find({dev, ino});
   if (it == s.bos_by_inode.end())
      return nullptr;
   if (bo_ref b = it->second.lock())
      return b;
   // Every handle of the object is gone but the exported descriptor lives on: take the memory
   // back as a new object.
   auto b = std::make_shared<bo>();
   b->memfd = open_memfd_copy(fd, O_RDWR | O_CLOEXEC);
   if (b->memfd < 0)
      return nullptr;
   // Seeking moves only the position of the description opened just above, not that of the
   // caller's descriptor. A failed seek leaves the size at 0.
   off_t end = lseek(b->memfd, 0, SEEK_END);
   b->size = end < 0 ? 0 : uint64_t(end);
   b->dev = dev;
   b->ino = ino;
   b->exported = true;
   register_bo(b);
   return b;
}

static uint32_t add_handle(render_file *f, const bo_ref &b)
{
   uint32_t h = f->next_handle++;
   f->bos[h] = b;
   return h;
}

static bo_ref handle_bo(render_file *f, uint32_t handle)
{
   auto it = f->bos.find(handle);
   return it == f->bos.end() ? nullptr : it->second;
}

// mincore fails if any page in the range is unmapped, so only its result matters and the residency
// bytes are ignored. It needs one byte per page: 8192 bytes give (8192 + 4095) / 4096 = 2. The
// address must be page aligned, which the caller has checked.
static bool range_is_mapped(uint64_t addr, uint64_t size)
{
   std::vector<unsigned char> vec((size + page_size - 1) / page_size);
   return mincore(reinterpret_cast<void *>(uintptr_t(addr)), size_t(size), vec.data()) == 0;
}

static int wait_bo(const bo_ref &b, int64_t *timeout_ns, std::unique_lock<std::mutex> *held)
{
   using clock = std::chrono::steady_clock;
   const auto start = clock::now();
   // A negative timeout waits forever, and so does one too long for the clock to add (INT64_MAX
   // is the usual way of saying "no limit").
   const bool forever = *timeout_ns < 0 || *timeout_ns > (int64_t(1) << 62);
   // A zero timeout puts the deadline at the start, so a busy object gives ETIME at once, which
   // makes it a poll. For an endless wait the deadline is never read.
   const auto deadline = start + std::chrono::nanoseconds(forever ? 0 : *timeout_ns);
   // Sleeping releases the lock so other threads can signal fences. The condition is tested again
   // after each wakeup, because a wakeup alone does not prove that this object is idle.
   while (!b->busy.signalled()) {
      if (!forever && clock::now() >= deadline) {
         *timeout_ns = 0;
         return ETIME;
      }
      if (forever)
         st().changed.wait(*held);
      else
         st().changed.wait_until(*held, deadline);
   }
   b->busy.fences.clear();
   if (!forever) {
      // The fences may finish just after the deadline, making the difference negative. It is
      // clamped to 0 because a negative timeout passed back in would mean waiting forever.
      int64_t left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - clock::now()).count();
      *timeout_ns = left > 0 ? left : 0;
   }
   return 0;
}

// The bit-6 swizzle the device applies to a tiling mode.
static uint32_t swizzle_of(const device_config &d, uint32_t tiling)
{
   return tiling == KORVA_VEXA_TILING_X   ? d.swizzle_x
          : tiling == KORVA_VEXA_TILING_Y ? d.swizzle_y
                                          : 0;
}

static int vexa_gem_ioctl(render_file *f, unsigned long request, void *arg, bool *handled)
{
   const device_config &d = dev_of(f);
   *handled = true;
   switch (request) {
   case KORVA_VEXA_IOCTL_GEM_CREATE: {
      auto *a = static_cast<korva_vexa_gem_create *>(arg);
      // The upper limit of 1 TiB also keeps the rounding below from overflowing. Rounding turns 1
      // into 4096, keeps 4096 and turns 4097 into 8192, and the caller gets the rounded size back.
      if (a->size == 0 || a->size > (1ull << 40))
         return EINVAL;
      uint64_t size = (a->size + page_size - 1) & ~(page_size - 1);
      bo_ref b = new_bo(size, d.has_vram);
      if (!b)
         return ENOMEM;
      st().allocated[b->local] += size;
      b->accounted = size;
      a->size = size;
      a->handle = add_handle(f, b);
      return 0;
   }
   case KORVA_VEXA_IOCTL_USERPTR: {
      auto *a = static_cast<korva_vexa_userptr *>(arg);
      if (a->flags & ~(1u | KORVA_VEXA_USERPTR_PROBE))
         return EINVAL;
      // Combining both values tests their alignment at once: address 0x1000 with size 0x1800
      // leaves 0x800 and is refused.
      if (a->user_size == 0 || (a->user_ptr | a->user_size) & (page_size - 1))
         return EINVAL;
      if (uint64_t(uintptr_t(a->user_ptr)) != a->user_ptr)
         return EFAULT;
      if ((a->flags & KORVA_VEXA_USERPTR_PROBE) && !range_is_mapped(a->user_ptr, a->user_size))
         return EFAULT;
      // No memfd is opened and nothing is entered in the inode table. The memfd < 0 tests in the
      // mapping and export requests turn such objects away.
      auto b = std::make_shared<bo>();
      b->size = a->user_size;
      b->user_ptr = reinterpret_cast<void *>(uintptr_t(a->user_ptr));
      a->handle = add_handle(f, b);
      return 0;
   }
   case KORVA_VEXA_IOCTL_MMAP_OFFSET: {
      auto *a = static_cast<korva_vexa_mmap_offset *>(arg);
      if (a->extensions || a->pad)
         return EINVAL;
      if (d.mmap_gtt_version < 4)
         return ENOTTY;
      // Devices with VRAM must ask for the fixed mode, and devices without it must not.
      if (a->flags > KORVA_VEXA_MMAP_OFFSET_FIXED ||
          (d.has_vram != (a->flags == KORVA_VEXA_MMAP_OFFSET_FIXED)))
         return EINVAL;
      bo_ref b = handle_bo(f, a->handle);
      if (!b)
         return ENOENT;
      if (b->memfd < 0)
         return ENODEV;
      // Asking again for the same object returns its existing offset instead of using up more of
      // the offset space.
      for (auto &m : f->map_offsets) {
         if (m.second.first == b) {
            a->offset = m.first;
            return 0;
         }
      }
      a->offset = f->next_map_offset;
      f->map_offsets[a->offset] = {b, b->size};
      // Advancing by whole pages keeps the ranges apart and aligned: an object of 5000 bytes moves
      // the next offset on by 8192.
      f->next_map_offset += (b->size + page_size - 1) & ~(page_size - 1);
      return 0;
   }
   case KORVA_VEXA_IOCTL_GEM_MMAP: {
      auto *a = static_cast<korva_vexa_mmap *>(arg);
      if (a->flags & ~uint64_t(1) || a->pad)
         return EINVAL;
      bo_ref b = handle_bo(f, a->handle);
      if (!b)
         return ENOENT;
      if (b->memfd < 0)
         return ENODEV;
      // Subtracting instead of adding offset and size avoids overflow. With an object of 8192
      // bytes and offset 4096, a size of 8192 exceeds the 4096 left and is refused.
      if (a->size == 0 || a->offset > b->size || a->size > b->size - a->offset)
         return EINVAL;
      if (uint64_t(size_t(a->size)) != a->size)
         return ENOMEM;
      void *p = real().mmap64(nullptr, size_t(a->size), PROT_READ | PROT_WRITE, MAP_SHARED,
                              b->memfd, off64_t(a->offset));
      if (p == MAP_FAILED)
         return errno;
      a->addr_ptr = uint64_t(uintptr_t(p));
      return 0;
   }
   case KORVA_VEXA_IOCTL_SET_CACHING: {
      auto *a = static_cast<korva_vexa_set_caching *>(arg);
      bo_ref b = handle_bo(f, a->handle);
      if (!b)
         return ENOENT;
      if (a->caching > 2)
         return EINVAL;
      b->caching = a->caching;
      return 0;
   }
   case KORVA_VEXA_IOCTL_SET_TILING: {
      auto *a = static_cast<korva_vexa_set_tiling *>(arg);
      if (!d.tiling)
         return EOPNOTSUPP;
      bo_ref b = handle_bo(f, a->handle);
      if (!b)
         return ENOENT;
      if (a->tiling_mode > KORVA_VEXA_TILING_Y)
         return EINVAL;
      if (a->tiling_mode != KORVA_VEXA_TILING_NONE) {
         // The stride must be a multiple of the unit for its mode: 640 passes for Y (5 * 128) but
         // fails for X.
         uint32_t unit = a->tiling_mode == KORVA_VEXA_TILING_X ? 512 : 128;
         if (a->stride == 0 || a->stride % unit || a->stride > 128 * 1024)
            return EINVAL;
      }
      b->tiling = a->tiling_mode;
      b->stride = a->tiling_mode ? a->stride : 0;
      a->stride = b->stride;
      a->swizzle_mode = swizzle_of(d, b->tiling);
      return 0;
   }
   case KORVA_VEXA_IOCTL_GET_TILING: {
      auto *a = static_cast<korva_vexa_get_tiling *>(arg);
      if (!d.tiling)
         return EOPNOTSUPP;
      bo_ref b = handle_bo(f, a->handle);
      if (!b)
         return ENOENT;
      a->tiling_mode = b->tiling;
      a->swizzle_mode = swizzle_of(d, b->tiling);
      a->phys_swizzle_mode = a->swizzle_mode;
      return 0;
   }
   default:
      *handled = false;
      return 0;
   }
}

int gem_ioctl(render_file *f, unsigned long request, void *arg, bool *handled)
{
   *handled = true;
   switch (request) {
   case DRM_IOCTL_GEM_CLOSE: {
      auto *a = static_cast<drm_gem_close *>(arg);
      if (a->pad)
         return EINVAL;
      auto it = f->bos.find(a->handle);
      if (it == f->bos.end())
         return EINVAL;
      // This reference keeps the object valid for the comparison below after its handle entry is
      // erased. The map offsets must go too, since they hold references and would leave the memory
      // mappable after the close.
      bo_ref b = it->second;
      f->bos.erase(it);
      vm_unbind(f, a->handle);
      for (auto m = f->map_offsets.begin(); m != f->map_offsets.end();) {
         if (m->second.first == b)
            m = f->map_offsets.erase(m);
         else
            ++m;
      }
      return 0;
   }
   case DRM_IOCTL_PRIME_HANDLE_TO_FD: {
      auto *a = static_cast<drm_prime_handle *>(arg);
      if (a->flags & ~uint32_t(DRM_CLOEXEC | DRM_RDWR))
         return EINVAL;
      bo_ref b = handle_bo(f, a->handle);
      if (!b)
         return ENOENT;
      if (b->memfd < 0)
         return EINVAL;
      int flags = (a->flags & DRM_RDWR) ? O_RDWR : O_RDONLY;
      if (a->flags & DRM_CLOEXEC)
         flags |= O_CLOEXEC;
      int fd = open_memfd_copy(b->memfd, flags);
      if (fd < 0)
         return errno;
      b->exported = true;
      a->fd = fd;
      return 0;
   }
   case DRM_IOCTL_PRIME_FD_TO_HANDLE: {
      auto *a = static_cast<drm_prime_handle *>(arg);
      bo_ref b = bo_from_fd(a->fd);
      if (!b)
         return EINVAL;
      // Reusing an existing handle keeps one handle per object in a file, which lets GEM_CLOSE
      // drop map offsets by object.
      for (auto &h : f->bos) {
         if (h.second == b) {
            a->handle = h.first;
            return 0;
         }
      }
      a->handle = add_handle(f, b);
      return 0;
   }
   default:
      break;
   }
   if (dev_of(f).kmd != kmd_kind::vexa) {
      *handled = false;
      return 0;
   }
   return vexa_gem_ioctl(f, request, arg, handled);
}

// GEM wait blocks, so it is answered here with the lock it may release.
int gem_wait(render_file *f, korva_vexa_wait *a, std::unique_lock<std::mutex> &held)
{
   if (a->flags)
      return EINVAL;
   // The local reference keeps the object alive if another thread closes the handle while the wait
   // has released the lock.
   bo_ref b = handle_bo(f, a->bo_handle);
   if (!b)
      return ENOENT;
   return wait_bo(b, &a->timeout_ns, &held);
}

int dmabuf_ioctl(const bo_ref &b, unsigned long request, void *arg)
{
   switch (request) {
   case DMA_BUF_IOCTL_SYNC: {
      auto *a = static_cast<dma_buf_sync *>(arg);
      // At least one of the read and write bits is required, so an end flag alone is refused. A
      // valid request needs no further work on memfd memory.
      if (a->flags & ~uint64_t(DMA_BUF_SYNC_VALID_FLAGS_MASK) || !(a->flags & DMA_BUF_SYNC_RW))
         return EINVAL;
      return 0;
   }
   case DMA_BUF_IOCTL_EXPORT_SYNC_FILE: {
      auto *a = static_cast<dma_buf_export_sync_file *>(arg);
      if (a->flags & ~uint32_t(DMA_BUF_SYNC_RW) || !(a->flags & DMA_BUF_SYNC_RW))
         return EINVAL;
      int fd = new_sync_file(b->busy.pending());
      if (fd < 0)
         return errno;
      a->fd = fd;
      return 0;
   }
   case DMA_BUF_IOCTL_IMPORT_SYNC_FILE: {
      auto *a = static_cast<dma_buf_import_sync_file *>(arg);
      if (a->flags & ~uint32_t(DMA_BUF_SYNC_RW) || !(a->flags & DMA_BUF_SYNC_RW))
         return EINVAL;
      // The kind must be checked before the cast below. Fences already done are skipped, and the
      // others join what wait_bo waits for.
      object *o = find_object(a->fd);
      if (!o || o->kind != obj_kind::sync_file)
         return EINVAL;
      for (const fence_ref &f : static_cast<sync_file *>(o)->fences.fences)
         if (!fence_done(*f))
            busy_add(*b, f);
      return 0;
   }
   default:
      return ENOTTY;
   }
}

// An mmap of a render node at a fake offset maps the object's memory.
bool map_render_node(void *addr, size_t len, int prot, int flags, int fd, off64_t offset,
                     void **out)
{
   // False means the descriptor is not a render node and leaves the output untouched; true means
   // the call was answered, with MAP_FAILED and errno on failure. The lock is held across the real
   // mmap so the entry cannot vanish meanwhile.
   state &s = st();
   std::lock_guard<std::mutex> held(s.lock);
   render_file *f = find_render(fd);
   if (!f)
      return false;
   *out = MAP_FAILED;
   uint64_t off = uint64_t(offset);
   // This finds the first entry beyond the offset, so the one before it is the only candidate.
   // With entries at 0x10000 and 0x12000, offset 0x11000 steps back to 0x10000 and starts 0x1000
   // into that object.
   auto it = f->map_offsets.upper_bound(off);
   if (it == f->map_offsets.begin()) {
      errno = EINVAL;
      return true;
   }
   --it;
   uint64_t start = off - it->first;
   const bo_ref &b = it->second.first;
   if (start >= b->size || len > b->size - start) {
      errno = EINVAL;
      return true;
   }
   *out = real().mmap64(addr, len, prot, flags, b->memfd, off64_t(start));
   return true;
}

} // namespace ksim
