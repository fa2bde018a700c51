// Kernel GEM, context, engine and parameter helpers.
#include "korva/devinfo/korva_gem.h"

#include <errno.h>
#include <linux/dma-buf.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "korva/devinfo/korva_kernel_uapi.h"

// Wraps the requests made to the two kernel drivers, with every request going through one retrying
// ioctl helper. Replies of unknown size are fetched in two steps, first the length and then the
// data, and the engine query turns either driver's reply into one common list. That list then
// feeds context creation, which picks engines from it by class. The remaining helpers cover
// timestamps, liveness checks, a dma-buf probe, sync-object submission and a locked counter of
// bind points.
int korva_ioctl(int fd, unsigned long request, void *arg)
{
  int ret;
  // errno is meaningful only after a result of -1, so both are tested. Any other error leaves the
  // loop with errno intact, which korva_zq_submit_with_syncobj relies on.
  do {
    ret = ioctl(fd, request, arg);
  } while (ret == -1 && (errno == EINTR || errno == EAGAIN));
  return ret;
}

void *korva_vexa_query_alloc(int fd, uint64_t query_id, uint32_t item_flags, int32_t *length)
{
  korva_vexa_query_item item = {};
  item.query_id = query_id;
  item.flags = item_flags;
  korva_vexa_query q = {};
  q.num_items = 1;
  q.items_ptr = uint64_t(uintptr_t(&item));
  // With a null data pointer this first call only asks for the length. The request can succeed
  // while the item itself has no usable length, so both are tested.
  if (korva_ioctl(fd, KORVA_VEXA_IOCTL_QUERY, &q) != 0 || item.length <= 0)
    return nullptr;
  // The second call writes to the same item, so the allocated size is kept apart for comparison
  // with the new length.
  const int32_t size = item.length;
  void *data = calloc(1, size_t(size));
  if (!data)
    return nullptr;
  item.data_ptr = uint64_t(uintptr_t(data));
  // The kernel may not claim more than the buffer it was given.
  if (korva_ioctl(fd, KORVA_VEXA_IOCTL_QUERY, &q) != 0 || item.length <= 0 || item.length > size) {
    free(data);
    return nullptr;
  }
  if (length)
    *length = item.length;
  return data;
}

// Works like korva_vexa_query_alloc, except that the size lives in the request itself and is
// unsigned, so zero is the only empty value. The caller frees the reply.
void *korva_zq_device_query(int fd, uint32_t query_id, uint32_t *size_out)
{
  korva_zq_device_query_args q = {};
  q.query = query_id;
  if (korva_ioctl(fd, KORVA_ZQ_IOCTL_DEVICE_QUERY, &q) != 0 || q.size == 0)
    return nullptr;
  const uint32_t size = q.size;
  void *data = calloc(1, size);
  if (!data)
    return nullptr;
  q.data = uint64_t(uintptr_t(data));
  if (korva_ioctl(fd, KORVA_ZQ_IOCTL_DEVICE_QUERY, &q) != 0 || q.size == 0 || q.size > size) {
    free(data);
    return nullptr;
  }
  if (size_out)
    *size_out = q.size;
  return data;
}

bool korva_gem_get_param(int fd, int32_t param, int32_t *value)
{
  // The kernel writes through the pointer into this local, so the caller's value stays untouched
  // on failure.
  int32_t v = 0;
  korva_vexa_getparam gp = {param, &v};
  if (korva_ioctl(fd, KORVA_VEXA_IOCTL_GETPARAM, &gp) != 0)
    return false;
  *value = v;
  return true;
}

bool korva_gem_create_context(int fd, uint32_t *ctx_id)
{
  korva_vexa_context_create c = {};
  if (korva_ioctl(fd, KORVA_VEXA_IOCTL_CONTEXT_CREATE, &c) != 0)
    return false;
  *ctx_id = c.ctx_id;
  return true;
}

bool korva_gem_destroy_context(int fd, uint32_t ctx_id)
{
  korva_vexa_context_destroy d = {ctx_id, 0};
  return korva_ioctl(fd, KORVA_VEXA_IOCTL_CONTEXT_DESTROY, &d) == 0;
}

bool korva_gem_set_context_param(int fd, uint32_t ctx_id, uint32_t param, uint64_t value)
{
  korva_vexa_context_param p = {};
  p.ctx_id = ctx_id;
  p.param = param;
  p.value = value;
  return korva_ioctl(fd, KORVA_VEXA_IOCTL_CONTEXT_SETPARAM, &p) == 0;
}

static korva_vexa_context_create_ext_setparam make_setparam(uint64_t param, uint32_t size,
                                                              uint64_t value)
{
  // The link to the next extension stays zero, which ends the chain; the caller joins the entries
  // once it knows how many there are.
  korva_vexa_context_create_ext_setparam ext = {};
  ext.param.param = param;
  ext.param.size = size;
  ext.param.value = value;
  return ext;
}

bool korva_gem_create_context_with_engines(int fd, uint32_t flags, const korva_engine_info *info,
                                           int num_engines, const uint32_t *engine_classes,
                                           uint32_t vm_id, uint32_t *ctx_id)
{
  // Zero engines is accepted and gives a list made of the header alone.
  if (!info || num_engines < 0)
    return false;
  // Engines per class; video enhancement is never handed out.
  int counts[KORVA_ENGINE_CLASS_INVALID] = {};
  // Classes not listed here keep a count of zero, which is what makes the loop below refuse them.
  for (uint32_t c : {KORVA_ENGINE_CLASS_RENDER, KORVA_ENGINE_CLASS_COPY, KORVA_ENGINE_CLASS_VIDEO,
                     KORVA_ENGINE_CLASS_COMPUTE})
    counts[c] = korva_engines_count_class(info, c);
  int cursor[KORVA_ENGINE_CLASS_INVALID];
  // Starting at -1 makes the first search for a class begin at index 0.
  for (int &c : cursor)
    c = -1;

  // The buffer is zero-filled, so the header in front of the engine records is all zero.
  std::vector<uint8_t> list(sizeof(korva_vexa_context_engines) +
                            size_t(num_engines) * sizeof(korva_vexa_engine_class_instance));
  auto *engines = reinterpret_cast<korva_vexa_engine_class_instance *>(
    list.data() + sizeof(korva_vexa_context_engines));
  const int n = int(info->num_engines);
  for (int i = 0; i < num_engines; i++) {
    const uint32_t cls = engine_classes[i];
    // The range test must come first, as the class is then used as an index into the counts. An
    // empty engine list is refused before the modulo by n.
    if (cls >= KORVA_ENGINE_CLASS_INVALID || counts[cls] < 1 || n == 0)
      return false;
    int found = -1;
    // The search starts after the engine last taken for this class and ends on that engine, so a
    // class with one engine hands it out again. With render, copy, render in the list, three
    // render requests take indexes 0, 2 and 0.
    for (int k = 1; k <= n; k++) {
      int idx = ((cursor[cls] + k) % n + n) % n;
      if (info->engines[idx].engine_class == cls) {
        found = idx;
        break;
      }
    }
    if (found < 0)
      return false;
    cursor[cls] = found;
    engines[i].engine_class = uint16_t(cls <= KORVA_ENGINE_CLASS_COMPUTE ? cls : KORVA_VEXA_ENGINE_CLASS_INVALID);
    engines[i].engine_instance = info->engines[found].engine_instance;
  }

  // Two entries are unconditional and three optional, so five is the most that can be used. A
  // further parameter needs a larger array.
  korva_vexa_context_create_ext_setparam exts[5];
  int count = 0;
  // No engine count is stored anywhere, so the byte size is what conveys the length of the list.
  exts[count++] = make_setparam(KORVA_VEXA_CONTEXT_PARAM_ENGINES, uint32_t(list.size()),
                                uint64_t(uintptr_t(list.data())));
  // Sent even when the flag is clear, so that the setting is explicit and not left to the kernel's
  // default.
  exts[count++] = make_setparam(KORVA_VEXA_CONTEXT_PARAM_RECOVERABLE, 0,
                                flags & KORVA_GEM_CREATE_CONTEXT_RECOVERABLE ? 1 : 0);
  if (vm_id)
    exts[count++] = make_setparam(KORVA_VEXA_CONTEXT_PARAM_VM, 0, vm_id);
  if (flags & KORVA_GEM_CREATE_CONTEXT_PROTECTED)
    exts[count++] = make_setparam(KORVA_VEXA_CONTEXT_PARAM_PROTECTED_CONTENT, 0, 2);
  if (flags & KORVA_GEM_CREATE_CONTEXT_LOW_LATENCY)
    exts[count++] = make_setparam(KORVA_VEXA_CONTEXT_PARAM_LOW_LATENCY, 0, 4);
  // With three entries, 0 points to 1 and 1 to 2, while the last keeps its zero link. The kernel
  // follows these addresses, so the array and the engine list must live until the create request
  // returns.
  for (int i = 0; i + 1 < count; i++)
    exts[i].next_extension = uint64_t(uintptr_t(&exts[i + 1]));

  korva_vexa_context_create_ext create = {};
  create.flags = KORVA_VEXA_CONTEXT_CREATE_USE_EXTENSIONS;
  create.extensions = uint64_t(uintptr_t(&exts[0]));
  // Only EINTR and EAGAIN are retried: an EIO (protected content not available) is final, as
  // repeating it could wait for ever.
  if (korva_ioctl(fd, KORVA_VEXA_IOCTL_CONTEXT_CREATE_EXT, &create) != 0)
    return false;
  *ctx_id = create.ctx_id;
  return true;
}

bool korva_gpu_read_timestamp(int fd, korva_kmd_type kmd, uint64_t *timestamp)
{
  if (kmd == KORVA_KMD_TYPE_VEXA) {
    korva_vexa_reg_read r = {};
    r.offset = KORVA_VEXA_TIMESTAMP_REGISTER | KORVA_VEXA_REG_READ_8B_WA;
    if (korva_ioctl(fd, KORVA_VEXA_IOCTL_REG_READ, &r) != 0)
      return false;
    *timestamp = r.val;
    return true;
  }
  // Every driver type other than vexa takes this path. The reply has a fixed size, so one request
  // is enough, and the same structure carries the engine and clock in and the cycle count out.
  korva_zq_engine_cycles cycles = {};
  cycles.engine_class = KORVA_ENGINE_CLASS_RENDER;
  cycles.clockid = CLOCK_MONOTONIC;
  korva_zq_device_query_args q = {};
  q.query = KORVA_ZQ_QUERY_ENGINE_CYCLES;
  q.size = sizeof(cycles);
  q.data = uint64_t(uintptr_t(&cycles));
  if (korva_ioctl(fd, KORVA_ZQ_IOCTL_DEVICE_QUERY, &q) != 0)
    return false;
  *timestamp = cycles.engine_cycles;
  return true;
}

bool korva_kmd_responds(int fd, korva_kmd_type kmd)
{
  if (kmd == KORVA_KMD_TYPE_VEXA) {
    int32_t v = 0;
    return korva_gem_get_param(fd, KORVA_VEXA_PARAM_DEVICE_ID, &v) && v > 0;
  }
  // A zeroed request with no buffer is enough here, since only the success of the call matters.
  korva_zq_device_query_args q = {};
  return korva_ioctl(fd, KORVA_ZQ_IOCTL_DEVICE_QUERY, &q) == 0;
}

static korva_engine_info *new_engine_info(uint32_t count)
{
  // Header and entries share one zeroed block, so a single free() releases both.
  auto *info = static_cast<korva_engine_info *>(
    calloc(1, sizeof(korva_engine_info) + size_t(count) * sizeof(korva_engine_info_entry)));
  if (info)
    info->num_engines = count;
  return info;
}

static uint32_t clamp_class(uint32_t cls)
{
  // Class 7 becomes 5, while 0 to 5 stay as they are.
  return cls > KORVA_ENGINE_CLASS_INVALID ? uint32_t(KORVA_ENGINE_CLASS_INVALID) : cls;
}

korva_engine_info *korva_query_engine_info(int fd, korva_kmd_type kmd)
{
  korva_engine_info *info = nullptr;
  if (kmd == KORVA_KMD_TYPE_VEXA) {
    int32_t length = 0;
    auto *reply = static_cast<uint8_t *>(
      korva_vexa_query_alloc(fd, KORVA_VEXA_QUERY_ENGINE_INFO, 0, &length));
    if (!reply)
      return nullptr;
    korva_vexa_engine_info_list head;
    if (korva_reply_list<korva_vexa_engine_info>(reply, size_t(length), &head,
                                                 &korva_vexa_engine_info_list::num_engines))
      info = new_engine_info(head.num_engines);
    // The list is null both when the reply was too short for its count and when allocation failed,
    // and head is read only when it is not. A valid reply with no engines gives a non-null list of
    // length zero.
    for (uint32_t i = 0; info && i < info->num_engines; i++) {
      const auto e = korva_reply_entry<korva_vexa_engine_info>(reply, head, i);
      info->engines[i] = {clamp_class(e.engine_class), e.engine_instance, 0};
    }
    free(reply);
    return info;
  }
  uint32_t size = 0;
  auto *reply = static_cast<uint8_t *>(korva_zq_device_query(fd, KORVA_ZQ_QUERY_ENGINES, &size));
  if (!reply)
    return nullptr;
  korva_zq_engine_list head;
  if (korva_reply_list<korva_zq_engine>(reply, size, &head, &korva_zq_engine_list::num_engines))
    info = new_engine_info(head.num_engines);
  for (uint32_t i = 0; info && i < info->num_engines; i++) {
    const auto e = korva_reply_entry<korva_zq_engine>(reply, head, i);
    info->engines[i] = {clamp_class(e.engine_class), e.engine_instance, e.gt_id};
  }
  free(reply);
  return info;
}

int korva_engines_count_class(const korva_engine_info *info, uint32_t engine_class)
{
  if (!info)
    return 0;
  int n = 0;
  for (uint32_t i = 0; i < info->num_engines; i++)
    n += info->engines[i].engine_class == engine_class;
  return n;
}

const char *korva_engine_class_name(uint32_t engine_class)
{
  switch (engine_class) {
  case KORVA_ENGINE_CLASS_RENDER: return "render";
  case KORVA_ENGINE_CLASS_COPY: return "copy";
  case KORVA_ENGINE_CLASS_VIDEO: return "video";
  case KORVA_ENGINE_CLASS_VIDEO_ENHANCE: return "video-enh";
  case KORVA_ENGINE_CLASS_COMPUTE: return "compute";
  default: return "unknown";
  }
}

bool korva_vexa_probe_dmabuf_sync_file(int fd)
{
  // Tries the whole round trip on a small scratch buffer: share it as a dma-buf, export a sync
  // file and import that again. Success needs every step.
  korva_vexa_gem_create create = {};
  create.size = 65536;
  if (korva_ioctl(fd, KORVA_VEXA_IOCTL_GEM_CREATE, &create) != 0)
    return false;
  bool ok = false;
  drm_prime_handle prime = {create.handle, KORVA_PRIME_FLAGS, -1};
  if (korva_ioctl(fd, KORVA_DRM_IOCTL_PRIME_HANDLE_TO_FD, &prime) == 0) {
    dma_buf_export_sync_file exp = {DMA_BUF_SYNC_RW, -1};
    if (korva_ioctl(prime.fd, DMA_BUF_IOCTL_EXPORT_SYNC_FILE, &exp) == 0) {
      dma_buf_import_sync_file imp = {DMA_BUF_SYNC_RW, exp.fd};
      ok = korva_ioctl(prime.fd, DMA_BUF_IOCTL_IMPORT_SYNC_FILE, &imp) == 0;
      close(exp.fd);
    }
    close(prime.fd);
  }
  // Reached on every path after the buffer was created, so the handle is released whether or not
  // the probe succeeded.
  drm_gem_close gc = {create.handle, 0};
  korva_ioctl(fd, KORVA_DRM_IOCTL_GEM_CLOSE, &gc);
  return ok;
}

int korva_zq_submit_with_syncobj(int fd, uint32_t exec_queue_id, uint32_t *syncobj)
{
  drm_syncobj_create create = {0, 0};
  if (korva_ioctl(fd, KORVA_DRM_IOCTL_SYNCOBJ_CREATE, &create) != 0)
    return -errno;
  korva_zq_sync sync = {};
  sync.type = KORVA_ZQ_SYNC_TYPE_SYNCOBJ;
  sync.flags = KORVA_ZQ_SYNC_FLAG_SIGNAL;
  sync.handle = create.handle;
  // The execution names no commands and carries just the one signalling sync. On success the sync
  // object belongs to the caller.
  korva_zq_exec exec = {};
  exec.exec_queue_id = exec_queue_id;
  exec.num_syncs = 1;
  exec.syncs = uint64_t(uintptr_t(&sync));
  if (korva_ioctl(fd, KORVA_ZQ_IOCTL_EXEC, &exec) != 0) {
    // errno is saved first because the destroy request may overwrite it.
    int err = errno;
    drm_syncobj_destroy destroy = {create.handle, 0};
    korva_ioctl(fd, KORVA_DRM_IOCTL_SYNCOBJ_DESTROY, &destroy);
    return -err;
  }
  *syncobj = create.handle;
  return 0;
}

uint32_t korva_bind_timeline_get_syncobj(korva_bind_timeline *tl)
{
  // Takes no lock, so it may be called between begin and end.
  return tl->syncobj;
}

uint64_t korva_bind_timeline_begin_point(korva_bind_timeline *tl)
{
  util_futex_mutex_lock(&tl->lock);
  // The counter is raised before it is returned, so a timeline at 0 hands out 1 first. Holding the
  // lock until the end call keeps other threads from taking a later point in the meantime.
  return ++tl->point;
}

void korva_bind_timeline_end_point(korva_bind_timeline *tl)
{
  util_futex_mutex_unlock(&tl->lock);
}

uint64_t korva_bind_timeline_last_point(korva_bind_timeline *tl)
{
  // Waits while another thread is between begin and end, so the point returned is one whose end
  // call has been made.
  util_futex_mutex_lock(&tl->lock);
  uint64_t point = tl->point;
  util_futex_mutex_unlock(&tl->lock);
  return point;
}
