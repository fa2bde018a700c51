// The simulator's process-wide state, its descriptors and the request dispatch.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/metrics/korva_perf_uapi.h"
#include "korva/sim/kernel/sim_internal.h"
#include "korva/sim/kms/sim_kms.h"

namespace ksim {

namespace {
// A depth rather than a flag, so that nested inside_simulator scopes on one thread keep
// in_simulator() true until the outermost one ends (1, 2, 1, 0). With the initial-exec model,
// reading it needs no call into the dynamic linker, which could allocate in the middle of an
// interposed call.
__attribute__((tls_model("initial-exec"))) thread_local int inside_depth = 0;
} // namespace

inside_simulator::inside_simulator()
{
   inside_depth++;
}

inside_simulator::~inside_simulator()
{
   inside_depth--;
}

bool in_simulator()
{
   return inside_depth > 0;
}

namespace {

// A child of fork() has only the thread that forked, so a lock another thread held at the fork
// would stay held in it for ever, and the first descriptor call the child makes (a close before
// exec, say) would wait on it. The forking thread takes the lock first and both processes give
// it back after.
void lock_before_fork()
{
   st().lock.lock();
}

void unlock_after_fork()
{
   st().lock.unlock();
}

state *new_state()
{
   state *s = new state;
   // Runs once, from the initialiser of the static in st(). Registering the handlers a second time
   // would make the forking thread lock the same mutex twice and hang.
   pthread_atfork(lock_before_fork, unlock_after_fork, unlock_after_fork);
   return s;
}

} // namespace

state &st()
{
   // Never destroyed: interposed calls may arrive while the process runs its exit handlers.
   static state *s = new_state();
   return *s;
}

static real_fns resolve_real()
{
   real_fns r;
   // RTLD_NEXT searches only the libraries after this one, so these pointers do not lead back to
   // the simulator's own interposed functions.
   r.open = reinterpret_cast<decltype(r.open)>(dlsym(RTLD_NEXT, "open"));
   r.openat = reinterpret_cast<decltype(r.openat)>(dlsym(RTLD_NEXT, "openat"));
   r.close = reinterpret_cast<decltype(r.close)>(dlsym(RTLD_NEXT, "close"));
   r.ioctl = reinterpret_cast<decltype(r.ioctl)>(dlsym(RTLD_NEXT, "ioctl"));
   r.mmap64 = reinterpret_cast<decltype(r.mmap64)>(dlsym(RTLD_NEXT, "mmap64"));
   return r;
}

const real_fns &real()
{
   static const real_fns r = resolve_real();
   return r;
}

// The real functions are found as the library loads rather than at the first interposed call:
// that call may come from inside a sanitizer's report (its symbolizer opening the program),
// where dlsym must not run.
__attribute__((constructor)) static void resolve_real_at_load()
{
   (void)real();
}

// Names the open file behind a descriptor, so that duplicates of one descriptor give the same pair
// and find_object() takes them for one object. The device number has its major half in the upper
// 32 bits: major 8, minor 1 gives 0x800000001. On failure the outputs are left untouched.
bool file_identity(int fd, uint64_t *dev, uint64_t *ino)
{
   struct statx sx;
   memset(&sx, 0, sizeof(sx));
   if (syscall(SYS_statx, fd, "", AT_EMPTY_PATH, STATX_INO, &sx) != 0)
      return false;
   *dev = (uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
   *ino = sx.stx_ino;
   return true;
}

object::~object()
{
   if (peer >= 0)
      real().close(peer);
}

bo::~bo()
{
   state &s = st();
   // Gives back exactly what was charged for this object, so load_locked() must let its objects go
   // before it zeroes the totals.
   s.allocated[local] -= accounted;
   // No descriptor but its own holds the memory of an object never exported: nothing can
   // import it once it ends (and every new object has an entry of its own).
   if (!exported && memfd >= 0)
      if (auto it = s.bos_by_inode.find({dev, ino}); it != s.bos_by_inode.end() && it->second.expired())
         s.bos_by_inode.erase(it);
   if (gpu_view)
      munmap(gpu_view, size_t(size));
   if (memfd >= 0)
      real().close(memfd);
}

// Replaces the whole simulated machine; the caller holds the lock. Batches still in flight have to
// be ended first, as korva_sim_load_scenario() does through wait_signallers().
static void load_locked(scenario &&scn)
{
   // The execution units' mode is the process's: the last device that names one sets it.
   for (const device_config &d : scn.devices)
      if (d.has_eu_exec)
         ksim_eu_set_exec_mode(d.eu_exec);
   state &s = st();
   // Objects go first: destroying a render file drops its buffer references, and ~bo() still looks
   // into bos_by_inode and subtracts from allocated.
   s.objects.clear();
   s.bos_by_inode.clear();
   s.scn = std::move(scn);
   // One counter for each rule, since match_fault() uses the same index for both. The size comes
   // from s.scn because scn has been moved from by now.
   s.fault_hits.assign(s.scn.faults.size(), 0);
   s.allocated[0] = s.allocated[1] = 0;
   s.loaded = true;
   perf_scenario_loaded();
   kms_scenario_loaded();
}

// The unnamed lock argument is not used; it makes callers show that they hold the simulator's
// lock.
void ensure_loaded(std::unique_lock<std::mutex> &)
{
   state &s = st();
   if (s.loaded)
      return;
   // Set before anything can fail, so an unreadable or malformed scenario is reported once and not
   // tried again at each call. The device list then stays as it was.
   s.loaded = true;
   if (const char *trace = getenv("KORVA_SIM_TRACE"))
      s.trace_fd = real().open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
   // Without a scenario the simulated machine has its default GPU, so that any program run with
   // korva-sim preloaded finds one.
   static const char default_scenario[] = "[device]\ndescription = vmr_gt2\nkmd = vexa\n";
   const char *path = getenv("KORVA_SIM_SCENARIO");
   std::string text = default_scenario;
   if (path && *path) {
      std::ifstream in(path);
      std::stringstream read;
      read << in.rdbuf();
      // Only a failed open is caught here. An empty file puts the failure on the string stream
      // instead, so its empty text goes on to the parser.
      if (!in) {
         fprintf(stderr, "korva-sim: scenario %s cannot be read: no GPU is offered\n", path);
         return;
      }
      text = read.str();
   }
   scenario scn;
   std::string error;
   if (!parse_scenario(text, &scn, &error)) {
      fprintf(stderr, "korva-sim: scenario %s: %s: no GPU is offered\n",
              path && *path ? path : "(default)", error.c_str());
      return;
   }
   load_locked(std::move(scn));
}

// ---- descriptors ----------------------------------------------------------------------------

object *find_object(int fd)
{
   state &s = st();
   // With no objects, a call on a foreign descriptor costs no system call. Negative numbers are
   // turned away because AT_FDCWD with an empty path would identify the current directory.
   if (s.objects.empty() || fd < 0)
      return nullptr;
   uint64_t dev, ino;
   if (!file_identity(fd, &dev, &ino))
      return nullptr;
   for (auto &o : s.objects)
      if (o->dev == dev && o->ino == ino)
         return o.get();
   return nullptr;
}

render_file *find_render(int fd)
{
   object *o = find_object(fd);
   return o && o->kind == obj_kind::render_node ? static_cast<render_file *>(o) : nullptr;
}

void drop_object(object *obj)
{
   auto &v = st().objects;
   for (auto it = v.begin(); it != v.end(); ++it) {
      if (it->get() == obj) {
         v.erase(it);
         return;
      }
   }
}

// Frees every object whose descriptors have all been closed: its socket peer has hung up.
void sweep_closed()
{
   auto &v = st().objects;
   // The index stays put after an erase, since the next object has moved into slot i. The zero
   // timeout keeps poll from blocking while the lock is held.
   for (size_t i = 0; i < v.size();) {
      struct pollfd p = {v[i]->peer, POLLIN, 0};
      if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)))
         v.erase(v.begin() + i);
      else
         ++i;
   }
}

// Makes the descriptor the program will hold and records its identity in obj; the simulator keeps
// the other end as peer, whose hang-up sweep_closed() looks for. The object cannot be found by
// descriptor until it is in st().objects. On failure both ends are closed and -1 is returned.
int make_socket_object(object *obj, int type)
{
   int sv[2];
   if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, sv) != 0)
      return -1;
   if (!file_identity(sv[0], &obj->dev, &obj->ino)) {
      real().close(sv[0]);
      real().close(sv[1]);
      return -1;
   }
   obj->peer = sv[1];
   return sv[0];
}

const device_config &dev_of(const render_file *f)
{
   // The reference points into the loaded scenario, so it must not be kept across a load.
   return st().scn.devices[f->device];
}

// ---- faults ---------------------------------------------------------------------------------

const fault_rule *match_fault(unsigned long request, const char *pseudo, int device,
                              int64_t selector)
{
   // Returns the first rule that fires. A negative device or selector in a rule matches any value,
   // and a rule with a pseudo name is never matched by a real request number.
   state &s = st();
   for (size_t i = 0; i < s.scn.faults.size(); i++) {
      const fault_rule &r = s.scn.faults[i];
      if (pseudo ? r.pseudo != pseudo : (!r.pseudo.empty() || r.request != request))
         continue;
      if (r.device >= 0 && r.device != device)
         continue;
      if (r.selector >= 0 && r.selector != selector)
         continue;
      // Hits are counted even while the rule is still skipping. With skip 2 and count 1, hits 0
      // and 1 pass, hit 2 fires and later ones pass again; a negative count has no end. A rule
      // that fires returns at once, so the rules after it do not count that request.
      int hit = s.fault_hits[i]++;
      if (hit < r.skip)
         continue;
      if (r.count >= 0 && hit >= r.skip + r.count)
         continue;
      return &r;
   }
   return nullptr;
}

// Picks the value a fault rule's selector is compared with; -1 means the request has none, and
// then only rules without a selector can match. The caller makes sure arg is not null.
static int64_t request_selector(unsigned long request, void *arg)
{
   if (request == KORVA_VEXA_IOCTL_GETPARAM)
      return static_cast<korva_vexa_getparam *>(arg)->param;
   if (request == KORVA_VEXA_IOCTL_QUERY) {
      auto *q = static_cast<korva_vexa_query *>(arg);
      if (q->num_items == 0 || !q->items_ptr)
         return -1;
      // A query may list several items, but only the first one is used for matching and tracing.
      return int64_t(reinterpret_cast<korva_vexa_query_item *>(uintptr_t(q->items_ptr))->query_id);
   }
   if (request == KORVA_ZQ_IOCTL_DEVICE_QUERY)
      return static_cast<korva_zq_device_query_args *>(arg)->query;
   if (request == KORVA_VEXA_IOCTL_CONTEXT_GETPARAM || request == KORVA_VEXA_IOCTL_CONTEXT_SETPARAM)
      return int64_t(static_cast<korva_vexa_context_param *>(arg)->param);
   if (request == KORVA_ZQ_IOCTL_OBSERVATION)
      return int64_t(static_cast<korva_zq_observation_param *>(arg)->observation_op);
   return -1;
}

static void trace_request(int device, unsigned long request, int64_t selector)
{
   state &s = st();
   // Counted before the trace check, so the request counters work with tracing off.
   s.counts[request]++;
   if (s.trace_fd < 0)
      return;
   // The longest possible line, two decimal numbers and a 16-digit request, is well under 96
   // bytes, so n never exceeds what the buffer holds.
   char line[96];
   int n = snprintf(line, sizeof(line), "%d 0x%08lx %lld\n", device, request, (long long)selector);
   if (write(s.trace_fd, line, size_t(n)) < 0) {
      // Tracing is best effort.
   }
}

// ---- common DRM requests --------------------------------------------------------------------

static int copy_out_string(const std::string &text, size_t *len, char *buf)
{
   // The full length is reported whatever was copied, so a caller can ask for the size first and
   // fetch the text next. With "vexa" and a length of 2, "ve" is copied and the length becomes 4.
   // No terminating null is written.
   size_t n = text.size();
   if (buf && *len)
      memcpy(buf, text.data(), n < *len ? n : *len);
   *len = n;
   return 0;
}

static int drm_core_ioctl(render_file *f, unsigned long request, void *arg, bool *handled)
{
   const device_config &d = dev_of(f);
   *handled = true;
   if (request == DRM_IOCTL_VERSION) {
      auto *v = static_cast<drm_version *>(arg);
      v->version_major = d.kmd_version[0];
      v->version_minor = d.kmd_version[1];
      v->version_patchlevel = d.kmd_version[2];
      copy_out_string(d.kmd_name, &v->name_len, v->name);
      copy_out_string("20240101", &v->date_len, v->date);
      copy_out_string("korva-sim " + d.kmd_name, &v->desc_len, v->desc);
      return 0;
   }
   if (request == DRM_IOCTL_GET_CAP) {
      auto *c = static_cast<drm_get_cap *>(arg);
      switch (c->capability) {
      case DRM_CAP_SYNCOBJ: c->value = d.syncobj; return 0;
      case DRM_CAP_SYNCOBJ_TIMELINE: c->value = d.syncobj && d.timeline_syncobj; return 0;
      case DRM_CAP_PRIME: c->value = DRM_PRIME_CAP_IMPORT | DRM_PRIME_CAP_EXPORT; return 0;
      default: {
         uint64_t v = 0;
         // Capabilities not answered above are left to the display side, and the caller's value is
         // written only when it knows them.
         if (!kms_get_cap(f, c->capability, &v))
            return EINVAL;
         c->value = v;
         return 0;
      }
      }
   }
   *handled = false;
   return 0;
}

static int render_ioctl(render_file *f, unsigned long request, void *arg,
                        std::unique_lock<std::mutex> &held)
{
   // Each group of handlers is tried in turn and sets handled when the request is its own; only
   // then does its error count. A request nobody claims ends as EINVAL.
   bool handled = false;
   int err = drm_core_ioctl(f, request, arg, &handled);
   if (handled)
      return err;
   err = gem_ioctl(f, request, arg, &handled);
   if (handled)
      return err;
   err = sync_ioctl(f, request, arg, &handled, held);
   if (handled)
      return err;
   if (request == KORVA_IOCTL_STUB_GPU)
      return stub_gpu_request(arg);
   if (request == KORVA_VEXA_IOCTL_GEM_WAIT && dev_of(f).kmd == kmd_kind::vexa)
      return gem_wait(f, static_cast<korva_vexa_wait *>(arg), held);
   switch (dev_of(f).kmd) {
   case kmd_kind::vexa: err = vexa_ioctl(f, request, arg, &handled); break;
   case kmd_kind::zq: err = zq_ioctl(f, request, arg, &handled); break;
   case kmd_kind::other: break;
   }
   if (handled)
      return err;
   return EINVAL;
}

// Submission goes through the seam with the lock released: the command-streamer model may take
// as long as it needs and call back into the simulator.
static int submit_or_render_ioctl(int fd, render_file *f, unsigned long request, void *arg,
                                  std::unique_lock<std::mutex> &held)
{
   const kmd_kind kmd = dev_of(f).kmd;
   // Copied while the lock is held, so korva_sim_set_submit_ops() on another thread cannot change
   // the function or its user pointer during the call.
   const korva_sim_submit_ops ops = st().submit;
   if (kmd == kmd_kind::vexa &&
       (request == KORVA_VEXA_IOCTL_EXECBUFFER || request == KORVA_VEXA_IOCTL_EXECBUFFER_WR)) {
      if (!ops.vexa_execbuffer)
         return vexa_execbuffer(f, static_cast<korva_vexa_execbuffer *>(arg), held);
      // Another thread may close the file or load a scenario while the lock is released, so the
      // hook gets the descriptor and nothing after the relock touches f.
      held.unlock();
      int err = ops.vexa_execbuffer(fd, static_cast<korva_vexa_execbuffer *>(arg), ops.user);
      held.lock();
      return err;
   }
   if (kmd == kmd_kind::zq && request == KORVA_ZQ_IOCTL_EXEC) {
      auto *a = static_cast<korva_zq_exec *>(arg);
      // Without batches there is nothing to run, only syncs to signal, so this works even when no
      // zq_exec hook is installed.
      if (a->num_batch_buffer == 0)
         return zq_signal_syncs(f, a);
      if (!ops.zq_exec)
         return ENODEV;
      held.unlock();
      int err = ops.zq_exec(fd, a, ops.user);
      held.lock();
      return err;
   }
   return render_ioctl(f, request, arg, held);
}

} // namespace ksim

using namespace ksim;

// Returns -2, with errno left alone, when the descriptor is not one of the simulator's; otherwise
// it behaves like ioctl, with -1 and errno on failure.
int korva_sim_ioctl(int fd, unsigned long request, void *arg)
{
   state &s = st();
   std::unique_lock<std::mutex> held(s.lock);
   ensure_loaded(held);
   object *obj = find_object(fd);
   bo_ref dmabuf;
   if (!obj) {
      dmabuf = bo_from_fd(fd);
      if (!dmabuf)
         return -2;
   }
   const bool stream = obj && obj->kind == obj_kind::perf_stream;
   // Sync files and dma-bufs belong to no device here; their -1 matches only fault rules that name
   // no device.
   int device = obj && obj->kind == obj_kind::render_node ? static_cast<render_file *>(obj)->device
                : stream                                   ? static_cast<perf_stream *>(obj)->device
                                                           : -1;
   // A stream's requests carry plain values, not records.
   int64_t selector = arg && !stream ? request_selector(request, arg) : -1;
   trace_request(device, request, selector);

   s.reply_fault = nullptr;
   const fault_rule *fault = match_fault(request, nullptr, device, selector);
   if (fault && fault->action == fault_action::error) {
      errno = fault->value;
      return -1;
   }
   // An error fault has already ended the request. Any other kind is left here for the code that
   // builds the reply, and is cleared below so that it cannot reach the next request.
   s.reply_fault = fault;

   int err, value = 0;
   // The order matters: stream and display requests come before the null check and so may arrive
   // without an argument, while the handlers after it can rely on one. Past the dmabuf test obj is
   // not null, as one of the two was found above.
   if (stream)
      err = perf_stream_ioctl(static_cast<perf_stream *>(obj), request, arg, &value);
   else if (obj && obj->kind == obj_kind::render_node && kms_request(request))
      err = kms_ioctl(static_cast<render_file *>(obj), request, arg);
   else if (!arg)
      err = EFAULT;
   else if (obj && obj->kind == obj_kind::render_node && perf_request(request))
      err = perf_render_ioctl(static_cast<render_file *>(obj), request, arg, &value);
   else if (dmabuf)
      err = dmabuf_ioctl(dmabuf, request, arg);
   else if (obj->kind == obj_kind::sync_file)
      err = sync_file_ioctl(static_cast<sync_file *>(obj), request, arg);
   else if (obj->kind == obj_kind::render_node)
      err = submit_or_render_ioctl(fd, static_cast<render_file *>(obj), request, arg, held);
   else
      err = ENOTTY;
   s.reply_fault = nullptr;
   // Handlers return a positive errno value or 0. Only the perf handlers can fill value, so other
   // successful requests return 0.
   if (err) {
      errno = err;
      return -1;
   }
   return value;
}

bool korva_sim_load_scenario(const std::string &text, std::string *error)
{
   scenario scn;
   std::string dummy;
   // Parsed before anything is touched, so a bad text leaves the running scenario as it is.
   if (!parse_scenario(text, &scn, error ? error : &dummy))
      return false;
   state &s = st();
   std::unique_lock<std::mutex> held(s.lock);
   // Also opens the trace file; load_locked() alone would mark the state loaded and the trace
   // would never be opened.
   ensure_loaded(held);
   // Ends the old scenario's batches as hangs and waits until their fences have signalled,
   // releasing the lock meanwhile. The log is cleared only afterwards, because those batches still
   // add records to it.
   wait_signallers(held, true);
   load_locked(std::move(scn));
   s.counts.clear();
   s.exec_counts.clear();
   s.exec_log.clear();
   return true;
}

bool korva_sim_load_scenario_file(const char *path, std::string *error)
{
   std::ifstream in(path);
   if (!in) {
      if (error)
         *error = std::string("cannot read ") + path;
      return false;
   }
   std::stringstream text;
   text << in.rdbuf();
   return korva_sim_load_scenario(text.str(), error);
}

int korva_sim_device_count()
{
   state &s = st();
   std::unique_lock<std::mutex> held(s.lock);
   ensure_loaded(held);
   return int(s.scn.devices.size());
}

// Includes requests that a fault rule refused, since they are counted before the rules are
// consulted.
uint64_t korva_sim_request_count(unsigned long request)
{
   state &s = st();
   std::lock_guard<std::mutex> held(s.lock);
   auto it = s.counts.find(request);
   return it == s.counts.end() ? 0 : it->second;
}

uint64_t korva_sim_request_total()
{
   state &s = st();
   std::lock_guard<std::mutex> held(s.lock);
   uint64_t total = 0;
   for (auto &c : s.counts)
      total += c.second;
   return total;
}

void korva_sim_set_submit_ops(const korva_sim_submit_ops *ops)
{
   state &s = st();
   std::lock_guard<std::mutex> held(s.lock);
   // A null argument removes the hooks: vexa submissions go back to the built-in
   // vexa_execbuffer(), and zq submissions with batches get ENODEV.
   s.submit = ops ? *ops : korva_sim_submit_ops{};
}

// Returns the error number itself and does not set errno. The values replace the context's
// counters, and later hangs are added on top of them.
int korva_sim_set_reset_stats(int drm_fd, uint32_t ctx_id, uint32_t resets, uint32_t active,
                              uint32_t pending)
{
   state &s = st();
   std::lock_guard<std::mutex> held(s.lock);
   render_file *f = find_render(drm_fd);
   if (!f)
      return EBADF;
   auto it = f->contexts.find(ctx_id);
   if (it == f->contexts.end())
      return ENOENT;
   it->second.reset_count = resets;
   it->second.reset_active = active;
   it->second.reset_pending = pending;
   return 0;
}

int korva_sim_context_engines(int drm_fd, uint32_t ctx_id, uint16_t *classes, uint16_t *instances,
                              int max)
{
   state &s = st();
   std::lock_guard<std::mutex> held(s.lock);
   render_file *f = find_render(drm_fd);
   if (!f)
      return -1;
   auto it = f->contexts.find(ctx_id);
   if (it == f->contexts.end())
      return -1;
   const auto &e = it->second.engines;
   for (int i = 0; i < max && i < int(e.size()); i++) {
      classes[i] = e[size_t(i)].engine_class;
      instances[i] = e[size_t(i)].engine_instance;
   }
   // The full count, even when max cut the copy short: 5 engines with max 2 fill two entries and
   // return 5. A context without an engine list gives 0.
   return int(e.size());
}
