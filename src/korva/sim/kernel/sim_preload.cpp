// The interposed entry points: the libc calls that reach simulated render nodes (open, close,
// ioctl, mmap, the stat family) and the libdrm calls the driver makes. Everything that is not
// simulated goes on to the real function.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <dirent.h>
#include <unistd.h>

#include <xf86drm.h>

#include <atomic>

#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/sim/kernel/sim_internal.h"
#include "korva/sim/kms/sim_kms.h"

namespace ksim {

// Together these give a render node its device number: the simulated device with index 2 is
// renderD130 and shows as 226:130.
static const unsigned render_major = 226;
static const unsigned render_minor_base = 128;
static const char render_prefix[] = "/dev/dri/renderD";

// Card nodes count from zero with no offset, so the device with index 1 is both card1 and
// renderD129.
static const char primary_prefix[] = "/dev/dri/card";

// The device index of a node path, or -1: render nodes renderD<128+n>, and card<n> for devices
// with a mode-setting device.
static int node_index(const char *path, bool *primary)
{
   // A null path counts as not simulated and falls through to the real call. Callers may read
   // *primary only when the returned index is not negative.
   if (!path)
      return -1;
   // sizeof counts the closing NUL of the array, hence the minus one: only the visible characters
   // are compared. This holds only while the prefixes stay arrays; on a pointer, sizeof would give
   // the pointer's size.
   const bool render = strncmp(path, render_prefix, sizeof(render_prefix) - 1) == 0;
   *primary = !render && strncmp(path, primary_prefix, sizeof(primary_prefix) - 1) == 0;
   if (!render && !*primary)
      return -1;
   // Steps over the matched prefix, again without its NUL, so "/dev/dri/renderD129" leaves "129".
   const char *num = path + (render ? sizeof(render_prefix) : sizeof(primary_prefix)) - 1;
   char *end;
   long minor = strtol(num, &end, 10);
   const long base = render ? long(render_minor_base) : 0;
   // Rejects a path with no digits, with text after the number, or with a number below the base:
   // renderD129 goes on with 129 - 128 = 1, while renderD5 and card0x are not simulated nodes.
   if (end == num || *end || minor < base)
      return -1;
   int index = int(minor - base);
   // The bound comes from the loaded device list, so callers run ensure_loaded and hold the state
   // lock before they get here.
   if (index >= int(st().scn.devices.size()))
      return -1;
   // The card path of a device without mode setting is left to the real system, although its
   // render node is simulated.
   if (*primary && !st().scn.devices[size_t(index)].kms.enabled)
      return -1;
   return index;
}

// The minor number a node path shows, or -1.
static int node_minor(const char *path)
{
   bool primary;
   const int index = node_index(path, &primary);
   // The inverse of the parsing above: for index 1, card1 gives 1 and renderD129 gives 129.
   return index < 0 ? -1 : primary ? index : int(render_minor_base) + index;
}

// Builds the record and the descriptor for one open of a node. The caller holds the state lock and
// has checked the index against the device list. Returns the descriptor, or -1 with nothing
// registered.
static int open_render(int index, int flags, bool primary)
{
   auto f = std::make_unique<render_file>();
   f->device = index;
   // Each open takes a fresh number, so two opens of the same node remain distinguishable.
   f->serial = ++st().files_opened;
   f->primary = primary;
   // Context 0 exists from the moment the file is opened, without a request to create it.
   f->contexts[0] = new_context(st().scn.devices[size_t(index)]);
   // A primary node's kernel events are read one whole event at a time.
   int fd = make_socket_object(f.get(), primary ? SOCK_SEQPACKET : SOCK_STREAM);
   // The record is still owned by the local pointer here, so a failed socket frees it on return.
   if (fd < 0)
      return -1;
   // Setting the descriptor flags to zero clears close-on-exec, so the descriptor survives an exec
   // unless the caller passed O_CLOEXEC.
   if (!(flags & O_CLOEXEC))
      fcntl(fd, F_SETFD, 0);
   // Taken before the move, which leaves f null. The record itself stays at the same address, now
   // owned by the object list.
   render_file *opened = f.get();
   st().objects.push_back(std::move(f));
   // Called after the file has joined the object list, and only for card nodes.
   if (primary)
      kms_file_opened(opened);
   return fd;
}

// Opens a simulated render node; returns -2 when the path is not one.
static int try_open(const char *path, int flags)
{
   state &s = st();
   std::unique_lock<std::mutex> held(s.lock);
   ensure_loaded(held);
   bool primary;
   int index = node_index(path, &primary);
   // -2 is kept apart from -1 so that the open wrappers can tell a path to pass on from a
   // simulated open that failed.
   if (index < 0)
      return -2;
   // The sweep runs on opening as well as after a close, before the new file is added to the list.
   sweep_closed();
   return open_render(index, flags, primary);
}

// The minor number of a simulated node behind a descriptor or a path, or -1.
static int render_node_stat_index(int fd)
{
   state &s = st();
   std::unique_lock<std::mutex> held(s.lock);
   ensure_loaded(held);
   // The minor is rebuilt from the open file's record with the same numbering node_minor uses for
   // paths, so fstat on an open renderD129 agrees with stat on its path.
   render_file *f = find_render(fd);
   return !f ? -1 : f->primary ? f->device : int(render_minor_base) + f->device;
}

// Loading comes first because node_index reads the device list; a stat may be the first call that
// reaches the simulator.
static int render_path_stat_index(const char *path)
{
   state &s = st();
   std::unique_lock<std::mutex> held(s.lock);
   ensure_loaded(held);
   return node_minor(path);
}

// The character device a render node shows to stat and fstat alike.
template <typename S> static void fill_stat(S *sb, int minor)
{
   // Whatever is not set below reads as zero, including owner, size and times.
   memset(sb, 0, sizeof(*sb));
   // statx reports the same values through its own fields, so a change to the numbers here has to
   // be made there too.
   sb->st_dev = makedev(0, 5);
   // Offsetting by the minor gives the two nodes of one device different inodes: card1 has 1001
   // and renderD129 has 1129.
   sb->st_ino = 1000 + unsigned(minor);
   sb->st_mode = S_IFCHR | 0666;
   sb->st_nlink = 1;
   sb->st_rdev = makedev(render_major, unsigned(minor));
   sb->st_blksize = 4096;
}

// Runs after the real close has succeeded, so the sweep finds the descriptor already gone.
static void close_object()
{
   state &s = st();
   std::lock_guard<std::mutex> held(s.lock);
   // With no simulated objects there is nothing to sweep, which keeps ordinary closes cheap.
   if (s.objects.empty())
      return;
   sweep_closed();
}

// Null is not an empty path. Only a real "" combined with AT_EMPTY_PATH means that the descriptor
// itself is the file.
static bool empty_path(const char *path)
{
   return path && !*path;
}

// RTLD_NEXT searches the libraries after this one, so it finds the definition the wrapper hides. A
// plain lookup by name could return the wrapper itself and recurse.
template <typename F> static F next(const char *name)
{
   return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

namespace {

// Constant-initialized, so it already reads false for calls that arrive before any constructor has
// run.
std::atomic<bool> g_ready{false};

// Runs with the static constructors of the library (or of the program it is linked into), after
// the C library and any sanitizer runtime are up.
__attribute__((constructor)) void mark_ready()
{
   // Pairs with the acquire load in ready(): a thread that sees true also sees everything written
   // before this store.
   g_ready.store(true, std::memory_order_release);
}

} // namespace

bool ready()
{
   return g_ready.load(std::memory_order_acquire);
}

// Whether a C library call goes straight to the system: before the simulator is ready, and from
// the simulator's own work (see inside_simulator).
static bool passthrough()
{
   // The order matters: in_simulator() is not consulted until the constructors have reached
   // mark_ready.
   return !ready() || in_simulator();
}

// The system calls behind the interposed libc calls, for the calls that come before the
// simulator is ready (see ready()).
static int raw_openat(int dirfd, const char *path, int flags, int mode)
{
   // openat serves the plain open calls too, with AT_FDCWD, since some architectures have no
   // separate open system call.
   return int(syscall(SYS_openat, dirfd, path, flags, mode));
}

static void *raw_mmap64(void *addr, size_t len, int prot, int flags, int fd, off64_t offset)
{
#ifdef SYS_mmap2
   // mmap2 takes its offset in units of 4096 bytes. An unaligned offset would lose its low bits in
   // the shift below, so it is refused as mmap would refuse it.
   if (offset & 4095) {
      errno = EINVAL;
      return MAP_FAILED;
   }
   // Offset 8192 becomes page 2. Counting pages also lets offsets beyond 4 GiB fit a 32-bit long.
   const long pages = long(offset >> 12);
   return reinterpret_cast<void *>(syscall(SYS_mmap2, addr, len, prot, flags, fd, pages));
#else
   return reinterpret_cast<void *>(syscall(SYS_mmap, addr, len, prot, flags, fd, offset));
#endif
}

} // namespace ksim

using namespace ksim;

// C linkage keeps the plain symbol name and default visibility exports it even from a build that
// hides symbols; the dynamic linker needs both to bind the program's calls here.
#define KSIM_EXPORT extern "C" __attribute__((visibility("default")))

// The mode argument exists only when a file may be created, and reading an absent one is
// undefined. O_TMPFILE contains the O_DIRECTORY bit, so the whole value is compared; testing for
// any shared bit would match a plain O_DIRECTORY open.
static int open_mode(int flags, va_list ap)
{
   return ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? va_arg(ap, int) : 0;
}

// The pattern for all four open wrappers: straight to the system call when passing through, then
// the simulated nodes, then the real function with the path run through perf_map_path.
KSIM_EXPORT int open(const char *path, int flags, ...)
{
   va_list ap;
   va_start(ap, flags);
   int mode = open_mode(flags, ap);
   va_end(ap);
   if (passthrough())
      return raw_openat(AT_FDCWD, path, flags, mode);
   int fd = try_open(path, flags);
   // A -1 is returned as well: the path was a simulated node and its open failed, so the real open
   // must not be tried.
   if (fd != -2)
      return fd;
   // Declared in this scope so that the storage behind a rewritten path lasts until the real open
   // has returned.
   std::string mapped;
   path = perf_map_path(path, &mapped);
   return real().open(path, flags, mode);
}

KSIM_EXPORT int open64(const char *path, int flags, ...)
{
   va_list ap;
   va_start(ap, flags);
   int mode = open_mode(flags, ap);
   va_end(ap);
   // O_LARGEFILE is what sets the 64-bit form apart, so it is added both here and on the real call
   // below, which goes through plain open.
   if (passthrough())
      return raw_openat(AT_FDCWD, path, flags | O_LARGEFILE, mode);
   int fd = try_open(path, flags);
   if (fd != -2)
      return fd;
   std::string mapped;
   path = perf_map_path(path, &mapped);
   return real().open(path, flags | O_LARGEFILE, mode);
}

KSIM_EXPORT int openat(int dirfd, const char *path, int flags, ...)
{
   va_list ap;
   va_start(ap, flags);
   int mode = open_mode(flags, ap);
   va_end(ap);
   if (passthrough())
      return raw_openat(dirfd, path, flags, mode);
   // dirfd plays no part in the match: simulated nodes are recognized by absolute path, and openat
   // ignores dirfd for those.
   int fd = try_open(path, flags);
   if (fd != -2)
      return fd;
   std::string mapped;
   path = perf_map_path(path, &mapped);
   return real().openat(dirfd, path, flags, mode);
}

KSIM_EXPORT int openat64(int dirfd, const char *path, int flags, ...)
{
   va_list ap;
   va_start(ap, flags);
   int mode = open_mode(flags, ap);
   va_end(ap);
   if (passthrough())
      return raw_openat(dirfd, path, flags | O_LARGEFILE, mode);
   // Simulated nodes get the flags as passed; O_LARGEFILE matters only to the real file system.
   int fd = try_open(path, flags);
   if (fd != -2)
      return fd;
   std::string mapped;
   path = perf_map_path(path, &mapped);
   return real().openat(dirfd, path, flags | O_LARGEFILE, mode);
}

// The fortified C library headers turn some opens without a mode argument into this call and its
// siblings. Forwarding to the wrappers keeps simulated nodes recognized in programs built that
// way.
KSIM_EXPORT int __open_2(const char *path, int flags)
{
   return open(path, flags);
}

KSIM_EXPORT int __open64_2(const char *path, int flags)
{
   return open64(path, flags);
}

KSIM_EXPORT int __openat_2(int dirfd, const char *path, int flags)
{
   return openat(dirfd, path, flags);
}

KSIM_EXPORT int close(int fd)
{
   if (passthrough())
      return int(syscall(SYS_close, fd));
   // The real close comes first, and a failed one leaves the simulated objects alone.
   int ret = real().close(fd);
   // The sweep may change errno, so the value left by close is kept and put back for the caller.
   int saved = errno;
   if (ret == 0)
      close_object();
   errno = saved;
   return ret;
}

KSIM_EXPORT int ioctl(int fd, unsigned long request, ...)
{
   va_list ap;
   va_start(ap, request);
   void *arg = va_arg(ap, void *);
   va_end(ap);
   // Only the not-ready case needs the raw system call. Requests from the simulator's own work
   // skip the block below and use the real ioctl.
   if (!ready())
      return int(syscall(SYS_ioctl, fd, request, arg));
   // The type byte of the request number is a cheap first filter: a terminal request, for
   // instance, never reaches the simulator.
   const unsigned type = _IOC_TYPE(request);
   if (!in_simulator() && (type == DRM_IOCTL_BASE || type == 'b' || type == '>' || type == 'i')) {
      // Marks the work as the simulator's own, so libc calls made while answering pass straight
      // through instead of being simulated again. The mark ends with this block, before the real
      // ioctl below.
      inside_simulator inside;
      int ret = korva_sim_ioctl(fd, request, arg);
      // -2 means the request is not for a simulated object. Any other result, including -1 with
      // errno set, is the final answer.
      if (ret != -2)
         return ret;
   }
   return real().ioctl(fd, request, arg);
}

KSIM_EXPORT void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off64_t offset)
{
   void *out;
   if (passthrough())
      return raw_mmap64(addr, len, prot, flags, fd, offset);
   // An anonymous mapping has no file behind it, whatever descriptor was passed, so it skips the
   // lookup. out is read only when map_render_node reports that it took the mapping.
   if (fd >= 0 && !(flags & MAP_ANONYMOUS) && map_render_node(addr, len, prot, flags, fd, offset, &out))
      return out;
   return real().mmap64(addr, len, prot, flags, fd, offset);
}

// Widens the offset and shares mmap64, so both names recognize the same simulated descriptors.
KSIM_EXPORT void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset)
{
   return mmap64(addr, len, prot, flags, fd, off64_t(offset));
}

// Directory listings of the simulated sysfs.
KSIM_EXPORT DIR *opendir(const char *path)
{
   // Looked up once, on the first call; the initialization of a local static is thread-safe.
   static auto fn = next<DIR *(*)(const char *)>("opendir");
   std::string mapped;
   return fn(perf_map_path(path, &mapped));
}

// ---- the stat family ------------------------------------------------------------------------

#define KSIM_FSTAT(name, type)                                                                \
   KSIM_EXPORT int name(int fd, struct type *sb)                                              \
   {                                                                                          \
      int index = in_simulator() ? -1 : render_node_stat_index(fd);                           \
      if (index >= 0) {                                                                       \
         fill_stat(sb, index);                                                                \
         return 0;                                                                            \
      }                                                                                       \
      static auto fn = next<int (*)(int, struct type *)>(#name);                              \
      return fn(fd, sb);                                                                      \
   }

// #name turns the wrapper's own name into the lookup string, so each instance forwards to the
// function it hides. lstat can share this body with stat because a simulated node is a device, not
// a link.
#define KSIM_STAT(name, type)                                                                 \
   KSIM_EXPORT int name(const char *path, struct type *sb)                                    \
   {                                                                                          \
      int index = in_simulator() ? -1 : render_path_stat_index(path);                         \
      if (index >= 0) {                                                                       \
         fill_stat(sb, index);                                                                \
         return 0;                                                                            \
      }                                                                                       \
      static auto fn = next<int (*)(const char *, struct type *)>(#name);                     \
      return fn(path, sb);                                                                    \
   }

// With AT_EMPTY_PATH and an empty path, dirfd is itself the file asked about, so fstatat(fd, "",
// sb, AT_EMPTY_PATH) answers as fstat(fd, sb) does. Otherwise the path decides and dirfd is used
// only by the real call.
#define KSIM_FSTATAT(name, type)                                                              \
   KSIM_EXPORT int name(int dirfd, const char *path, struct type *sb, int flags)              \
   {                                                                                          \
      int index = in_simulator()                                 ? -1                          \
                  : (flags & AT_EMPTY_PATH) && empty_path(path) ? render_node_stat_index(dirfd)   \
                                                                : render_path_stat_index(path);   \
      if (index >= 0) {                                                                       \
         fill_stat(sb, index);                                                                \
         return 0;                                                                            \
      }                                                                                       \
      static auto fn = next<int (*)(int, const char *, struct type *, int)>(#name);           \
      return fn(dirfd, path, sb, flags);                                                      \
   }

// stat names both a function and a type, which is why the macros write "struct type" for the
// buffer.
KSIM_FSTAT(fstat, stat)
KSIM_FSTAT(fstat64, stat64)
KSIM_STAT(stat, stat)
KSIM_STAT(stat64, stat64)
KSIM_STAT(lstat, stat)
KSIM_STAT(lstat64, stat64)
KSIM_FSTATAT(fstatat, stat)
KSIM_FSTATAT(fstatat64, stat64)

KSIM_EXPORT int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *sx)
{
   // The same choice between descriptor and path as in the fstatat wrappers.
   int index = in_simulator()                                 ? -1
               : (flags & AT_EMPTY_PATH) && empty_path(path) ? render_node_stat_index(dirfd)
                                                             : render_path_stat_index(path);
   if (index >= 0) {
      // struct statx has its own field names and splits device numbers into major and minor, so
      // fill_stat cannot serve it. The values have to stay equal to the ones set there.
      memset(sx, 0, sizeof(*sx));
      // Tells the caller that all the basic fields are valid, whatever mask was requested; those
      // not set here are reported as zero.
      sx->stx_mask = STATX_BASIC_STATS;
      sx->stx_mode = S_IFCHR | 0666;
      sx->stx_nlink = 1;
      sx->stx_ino = 1000 + unsigned(index);
      sx->stx_blksize = 4096;
      sx->stx_rdev_major = render_major;
      sx->stx_rdev_minor = unsigned(index);
      sx->stx_dev_major = 0;
      sx->stx_dev_minor = 5;
      return 0;
   }
   static auto fn = next<int (*)(int, const char *, int, unsigned, struct statx *)>("statx");
   return fn(dirfd, path, flags, mask, sx);
}

KSIM_EXPORT int access(const char *path, int mode)
{
   // Follows the 0666 mode that stat shows: existence, read and write checks succeed, and any mode
   // that includes X_OK fails with EACCES.
   if (!in_simulator() && render_path_stat_index(path) >= 0)
      return (mode & X_OK) ? (errno = EACCES, -1) : 0;
   static auto fn = next<int (*)(const char *, int)>("access");
   return fn(path, mode);
}

// ---- libdrm ---------------------------------------------------------------------------------

static int drm_result(int ret)
{
   return ret;
}

KSIM_EXPORT int drmIoctl(int fd, unsigned long request, void *arg)
{
   int ret;
   // Restarts interrupted requests as libdrm does, so callers never see EINTR or EAGAIN. Going
   // through the ioctl wrapper above lets it serve simulated and real descriptors alike.
   do {
      ret = ioctl(fd, request, arg);
   } while (ret == -1 && (errno == EINTR || errno == EAGAIN));
   return drm_result(ret);
}

static drmDevicePtr make_device(int index)
{
   // A reference into the shared state, so callers hold the lock, and the index must be within the
   // device list.
   const device_config &d = st().scn.devices[size_t(index)];
   // One block, freed by drmFreeDevice with a single free, as libdrm does.
   struct block {
      // Has to stay the first member: the caller gets the address of dev, and free needs the
      // address calloc returned.
      drmDevice dev;
      char *nodes[DRM_NODE_MAX];
      drmPciBusInfo bus;
      drmPciDeviceInfo info;
      char render[32];
      char primary[32];
   };
   // Zeroed memory leaves the node slots that are not filled below null.
   auto *b = static_cast<block *>(calloc(1, sizeof(block)));
   if (!b)
      return nullptr;
   // Index 1 gives "/dev/dri/renderD129", the same name node_index accepts.
   snprintf(b->render, sizeof(b->render), "%s%u", render_prefix, render_minor_base + unsigned(index));
   b->nodes[DRM_NODE_RENDER] = b->render;
   b->dev.nodes = b->nodes;
   // A bit mask by node type: the render node alone gives 4, and with the primary node added below
   // it is 5.
   b->dev.available_nodes = 1 << DRM_NODE_RENDER;
   if (d.kms.enabled) {
      snprintf(b->primary, sizeof(b->primary), "%s%d", primary_prefix, index);
      b->nodes[DRM_NODE_PRIMARY] = b->primary;
      b->dev.available_nodes |= 1 << DRM_NODE_PRIMARY;
   }
   b->dev.bustype = DRM_BUS_PCI;
   b->bus.domain = d.pci_domain;
   b->bus.bus = d.pci_bus;
   b->bus.dev = d.pci_dev;
   b->bus.func = d.pci_func;
   b->info.vendor_id = d.vendor_id;
   b->info.device_id = uint16_t(d.pci_id);
   b->info.subvendor_id = d.vendor_id;
   b->info.subdevice_id = 0;
   b->info.revision_id = d.pci_revision;
   // These point into the same block, so they are valid until drmFreeDevice and a plain copy of
   // the block would still refer to this one.
   b->dev.businfo.pci = &b->bus;
   b->dev.deviceinfo.pci = &b->info;
   return &b->dev;
}

KSIM_EXPORT int drmGetDevices2(uint32_t, drmDevicePtr devices[], int max_devices)
{
   state &s = st();
   std::unique_lock<std::mutex> held(s.lock);
   ensure_loaded(held);
   // A matching fault rule replaces the answer: its value is returned negated, so 12 gives -12.
   // The device argument is -1 because the call names no single device.
   if (const fault_rule *r = match_fault(0, "drmGetDevices2", -1, -1))
      return -r->value;
   int n = int(s.scn.devices.size());
   // Without an array the call only counts, which lets a caller size the array before asking
   // again.
   if (!devices)
      return n;
   int count = 0;
   // Stops at the caller's limit: three devices with room for two fill and return two.
   for (int i = 0; i < n && count < max_devices; i++) {
      drmDevicePtr d = make_device(i);
      // When memory runs out, the list ends early and the entries already made are still handed
      // over.
      if (!d)
         break;
      devices[count++] = d;
   }
   return count;
}

KSIM_EXPORT int drmGetDevices(drmDevicePtr devices[], int max_devices)
{
   return drmGetDevices2(0, devices, max_devices);
}

KSIM_EXPORT int drmGetDevice2(int fd, uint32_t, drmDevicePtr *device)
{
   state &s = st();
   std::unique_lock<std::mutex> held(s.lock);
   ensure_loaded(held);
   render_file *f = find_render(fd);
   // Only descriptors of simulated nodes are answered here; others get -ENODEV and are not passed
   // to the real libdrm.
   if (!f)
      return -ENODEV;
   // The file's device goes into the match, so a rule can single out one device. It is checked
   // before the output pointer, so an injected fault wins over -EINVAL.
   if (const fault_rule *r = match_fault(0, "drmGetDevice2", f->device, -1))
      return -r->value;
   if (!device)
      return -EINVAL;
   *device = make_device(f->device);
   return *device ? 0 : -ENOMEM;
}

// The flag has no effect here, since the revision is filled in for every device.
KSIM_EXPORT int drmGetDevice(int fd, drmDevicePtr *device)
{
   return drmGetDevice2(fd, DRM_DEVICE_GET_PCI_REVISION, device);
}

KSIM_EXPORT void drmFreeDevice(drmDevicePtr *device)
{
   if (!device)
      return;
   // Releases the node names and PCI records too, as they share the block. Clearing the pointer
   // afterwards makes a second call harmless.
   free(*device);
   *device = nullptr;
}

KSIM_EXPORT void drmFreeDevices(drmDevicePtr devices[], int count)
{
   if (!devices)
      return;
   // Slots that are already null are fine, because freeing null does nothing.
   for (int i = 0; i < count; i++)
      drmFreeDevice(&devices[i]);
}

KSIM_EXPORT drmVersionPtr drmGetVersion(int fd)
{
   // With zero lengths and null buffers, the first request only reports how long the three strings
   // are. The second one, below, fills them.
   drm_version v = {};
   if (drmIoctl(fd, DRM_IOCTL_VERSION, &v))
      return nullptr;
   auto *out = static_cast<drmVersionPtr>(calloc(1, sizeof(drmVersion)));
   if (!out)
      return nullptr;
   // The extra zeroed byte terminates the string, since the request copies only the characters: a
   // length of 5 gets 6 bytes.
   out->name = static_cast<char *>(calloc(1, v.name_len + 1));
   out->date = static_cast<char *>(calloc(1, v.date_len + 1));
   out->desc = static_cast<char *>(calloc(1, v.desc_len + 1));
   // The lengths from the first answer stay in v and now tell the second request how large the
   // buffers are.
   v.name = out->name;
   v.date = out->date;
   v.desc = out->desc;
   // One cleanup covers every failure: out was zeroed, and a buffer that could not be allocated is
   // null, which free accepts.
   if (!out->name || !out->date || !out->desc || drmIoctl(fd, DRM_IOCTL_VERSION, &v)) {
      free(out->name);
      free(out->date);
      free(out->desc);
      free(out);
      return nullptr;
   }
   out->version_major = v.version_major;
   out->version_minor = v.version_minor;
   out->version_patchlevel = v.version_patchlevel;
   out->name_len = int(v.name_len);
   out->date_len = int(v.date_len);
   out->desc_len = int(v.desc_len);
   return out;
}

KSIM_EXPORT void drmFreeVersion(drmVersionPtr v)
{
   if (!v)
      return;
   // The strings are separate allocations, so they go before the record that points to them.
   free(v->name);
   free(v->date);
   free(v->desc);
   free(v);
}

// The libdrm calls that hand back one value: the request's result, and the value from the
// answered record when it succeeded.
template <typename Rec, typename Field, typename Out>
static int request_value(int fd, unsigned long request, Rec rec, Field Rec::*field, Out *out)
{
   // rec is this function's own copy, and the request writes its answer into it. The member
   // pointer then picks the one field to return.
   int ret = drmIoctl(fd, request, &rec);
   // On failure *out keeps whatever the caller had in it.
   if (ret)
      return ret;
   *out = rec.*field;
   return 0;
}

KSIM_EXPORT int drmGetCap(int fd, uint64_t capability, uint64_t *value)
{
   return request_value(fd, DRM_IOCTL_GET_CAP, drm_get_cap{capability, 0}, &drm_get_cap::value, value);
}

KSIM_EXPORT int drmPrimeHandleToFD(int fd, uint32_t handle, uint32_t flags, int *prime_fd)
{
   return request_value(fd, DRM_IOCTL_PRIME_HANDLE_TO_FD, drm_prime_handle{handle, flags, -1},
                        &drm_prime_handle::fd, prime_fd);
}

KSIM_EXPORT int drmPrimeFDToHandle(int fd, int prime_fd, uint32_t *handle)
{
   // The reverse of drmPrimeHandleToFD: the descriptor goes in and the handle comes out of the
   // same record type.
   return request_value(fd, DRM_IOCTL_PRIME_FD_TO_HANDLE, drm_prime_handle{0, 0, prime_fd},
                        &drm_prime_handle::handle, handle);
}

// The sync-object calls return what libdrm's return: -1 with errno for most, the negated errno
// for the two waits.
KSIM_EXPORT int drmSyncobjCreate(int fd, uint32_t flags, uint32_t *handle)
{
   return request_value(fd, DRM_IOCTL_SYNCOBJ_CREATE, drm_syncobj_create{0, flags},
                        &drm_syncobj_create::handle, handle);
}

KSIM_EXPORT int drmSyncobjDestroy(int fd, uint32_t handle)
{
   // The second field is padding, which the kernel requires to be zero.
   drm_syncobj_destroy a = {handle, 0};
   return drmIoctl(fd, DRM_IOCTL_SYNCOBJ_DESTROY, &a);
}

KSIM_EXPORT int drmSyncobjHandleToFD(int fd, uint32_t handle, int *obj_fd)
{
   // Zero flags ask for a descriptor of the sync object itself, not of its current fence as in
   // drmSyncobjExportSyncFile.
   return request_value(fd, DRM_IOCTL_SYNCOBJ_HANDLE_TO_FD, drm_syncobj_handle{handle, 0, -1, 0},
                        &drm_syncobj_handle::fd, obj_fd);
}

KSIM_EXPORT int drmSyncobjFDToHandle(int fd, int obj_fd, uint32_t *handle)
{
   return request_value(fd, DRM_IOCTL_SYNCOBJ_FD_TO_HANDLE, drm_syncobj_handle{0, 0, obj_fd, 0},
                        &drm_syncobj_handle::handle, handle);
}

KSIM_EXPORT int drmSyncobjImportSyncFile(int fd, uint32_t handle, int sync_file_fd)
{
   // The handle is an input here: the fence of the sync file is put into an existing sync object,
   // so there is no value to hand back.
   drm_syncobj_handle a = {handle, DRM_SYNCOBJ_FD_TO_HANDLE_FLAGS_IMPORT_SYNC_FILE, sync_file_fd, 0};
   return drmIoctl(fd, DRM_IOCTL_SYNCOBJ_FD_TO_HANDLE, &a);
}

KSIM_EXPORT int drmSyncobjExportSyncFile(int fd, uint32_t handle, int *sync_file_fd)
{
   // The flag exports the fence the object holds now as a sync file; later changes to the object
   // do not affect it.
   drm_syncobj_handle a = {handle, DRM_SYNCOBJ_HANDLE_TO_FD_FLAGS_EXPORT_SYNC_FILE, -1, 0};
   return request_value(fd, DRM_IOCTL_SYNCOBJ_HANDLE_TO_FD, a, &drm_syncobj_handle::fd, sync_file_fd);
}

KSIM_EXPORT int drmSyncobjWait(int fd, uint32_t *handles, unsigned num_handles, int64_t timeout_nsec,
                               unsigned flags, uint32_t *first_signaled)
{
   drm_syncobj_wait a = {};
   // User pointers travel as 64-bit integers, which keeps the record's layout the same for 32-bit
   // and 64-bit programs.
   a.handles = uint64_t(uintptr_t(handles));
   // An absolute time on the monotonic clock, not a duration, so a restart in drmIoctl does not
   // lengthen the wait.
   a.timeout_nsec = timeout_nsec;
   a.count_handles = num_handles;
   a.flags = flags;
   // errno is read at once, before another call can change it. A wait that runs out returns
   // -ETIME.
   if (drmIoctl(fd, DRM_IOCTL_SYNCOBJ_WAIT, &a) < 0)
      return -errno;
   // Optional output, written only after a successful wait.
   if (first_signaled)
      *first_signaled = a.first_signaled;
   return 0;
}

KSIM_EXPORT int drmSyncobjReset(int fd, const uint32_t *handles, uint32_t handle_count)
{
   drm_syncobj_array a = {uint64_t(uintptr_t(handles)), handle_count, 0};
   return drmIoctl(fd, DRM_IOCTL_SYNCOBJ_RESET, &a);
}

KSIM_EXPORT int drmSyncobjSignal(int fd, const uint32_t *handles, uint32_t handle_count)
{
   drm_syncobj_array a = {uint64_t(uintptr_t(handles)), handle_count, 0};
   return drmIoctl(fd, DRM_IOCTL_SYNCOBJ_SIGNAL, &a);
}

KSIM_EXPORT int drmSyncobjTimelineSignal(int fd, const uint32_t *handles, uint64_t *points,
                                         uint32_t handle_count)
{
   // The arrays run in parallel: points[i] belongs to handles[i], and both need handle_count
   // entries.
   drm_syncobj_timeline_array a = {uint64_t(uintptr_t(handles)), uint64_t(uintptr_t(points)),
                                   handle_count, 0};
   return drmIoctl(fd, DRM_IOCTL_SYNCOBJ_TIMELINE_SIGNAL, &a);
}

KSIM_EXPORT int drmSyncobjTimelineWait(int fd, uint32_t *handles, uint64_t *points, unsigned num_handles,
                                       int64_t timeout_nsec, unsigned flags, uint32_t *first_signaled)
{
   drm_syncobj_timeline_wait a = {};
   a.handles = uint64_t(uintptr_t(handles));
   // The one input drmSyncobjWait lacks: the timeline point to wait for on each handle.
   a.points = uint64_t(uintptr_t(points));
   a.timeout_nsec = timeout_nsec;
   a.count_handles = num_handles;
   a.flags = flags;
   if (drmIoctl(fd, DRM_IOCTL_SYNCOBJ_TIMELINE_WAIT, &a) < 0)
      return -errno;
   if (first_signaled)
      *first_signaled = a.first_signaled;
   return 0;
}

KSIM_EXPORT int drmSyncobjQuery2(int fd, uint32_t *handles, uint64_t *points, uint32_t handle_count,
                                 uint32_t flags)
{
   // The answers are written straight into the caller's points array through the pointer in the
   // record, so nothing is copied back.
   drm_syncobj_timeline_array a = {uint64_t(uintptr_t(handles)), uint64_t(uintptr_t(points)),
                                   handle_count, flags};
   return drmIoctl(fd, DRM_IOCTL_SYNCOBJ_QUERY, &a);
}

KSIM_EXPORT int drmSyncobjQuery(int fd, uint32_t *handles, uint64_t *points, uint32_t handle_count)
{
   return drmSyncobjQuery2(fd, handles, points, handle_count, 0);
}

KSIM_EXPORT int drmSyncobjTransfer(int fd, uint32_t dst_handle, uint64_t dst_point, uint32_t src_handle,
                                   uint64_t src_point, uint32_t flags)
{
   // The record puts the source before the destination, the opposite of the parameter order:
   // destination 7 at point 0 and source 5 at point 12 become {5, 7, 12, 0, flags, 0}.
   drm_syncobj_transfer a = {src_handle, dst_handle, src_point, dst_point, flags, 0};
   return drmIoctl(fd, DRM_IOCTL_SYNCOBJ_TRANSFER, &a);
}
