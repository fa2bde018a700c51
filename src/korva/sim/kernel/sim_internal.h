// Internal state of korva-sim, the simulated kernel GPU driver. One process-wide state guarded
// by one mutex; every simulated descriptor is a real descriptor of the process (a socket end for
// render nodes, sync files and sync-object descriptors, a memfd for buffer objects) and is found
// again through its inode, so dup, fork-inherited copies and descriptors passed around all work.
#pragma once

#include <stdint.h>
#include <string.h>
#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korva/sim/eu/eu_exec_mode.h"
#include "korva/sim/korva_sim.h"
#include "korva/sim/kms/sim_kms_config.h"

struct korva_vexa_wait;
struct korva_vexa_context_param;

namespace ksim {

struct kms_device;

// ---- scenario -------------------------------------------------------------------------------

enum class kmd_kind { vexa, zq, other };

// A kernel answer that the scenario replaces: an error number, or raw reply bytes.
struct reply_override {
   int error = 0;              // when non-zero: the request (or query item) fails with it
   std::vector<uint8_t> bytes; // otherwise: the reply
};

struct engine_desc {
   uint16_t engine_class;
   uint16_t engine_instance;
};

// The kernel's performance interface of one device, as the scenario sets it up.
struct perf_device {
   int revision = 5;          // get-parameter 54; -1: the parameter is unknown
   int paranoid = 1;          // the procfs setting; -1: no such file
   bool config_loading = true; // configurations can be added and removed
   bool sysfs = true;         // the device has its sysfs card directory
   uint64_t min_freq_mhz = 300, max_freq_mhz = 1000;
   std::vector<std::pair<std::string, uint64_t>> metrics; // configurations the kernel starts with
};

// The command-parser version of a simulated generation 7 or 7.5 kernel that the scenario does
// not set: a kernel whose parser allows everything a Vulkan driver writes there (the L3 atomic
// registers from version 4, the dispatch-dimension registers from version 5).
constexpr int sim_cmd_parser_version_gen7 = 9;
constexpr int cmd_parser_version_unset = -2;

struct device_config {
   uint32_t pci_id = 0;
   uint16_t vendor_id = 0;
   uint16_t pci_domain = 0;
   uint8_t pci_bus = 0, pci_dev = 2, pci_func = 0;
   uint8_t pci_revision = 0;
   std::string kmd_name = "vexa";
   kmd_kind kmd = kmd_kind::vexa;
   int kmd_version[3] = {1, 6, 0};

   // From the description of the PCI id, or set by the scenario.
   int ver = 0, verx10 = 0;
   std::string description;
   int revision = 0;
   uint64_t timestamp_frequency = 0;
   // Ticks the timestamp counter runs ahead of the host's uptime (korva_sim_set_timestamp).
   uint64_t timestamp_offset = 0;
   int max_slices = 0, max_subslices = 0, max_eus = 0;
   uint8_t slice_mask = 0;
   std::vector<uint8_t> subslice_masks;  // one byte per slice
   std::vector<uint64_t> eu_masks;       // one mask per (slice, subslice), slice-major
   int l3_banks = 0;

   // Memory.
   uint64_t sysmem_size = 8ull << 30, sysmem_free = 512ull << 20;
   bool has_vram = false;
   uint64_t vram_size = 0, vram_free = 0, vram_cpu_visible = 0, vram_cpu_visible_free = 0;
   uint64_t aperture_size = 256ull << 20, aperture_available = 256ull << 20;
   uint64_t gtt_size = 0;

   // Kernel features.
   int mmap_gtt_version = 5;
   int context_isolation = 1;
   int userptr_probe = 1;
   // -1: parameter unknown to the kernel. Left unset by the scenario, a generation-7 or 7.5
   // kernel reports the version of its command parser (sim_cmd_parser_version_gen7), any other
   // kernel does not know the parameter.
   int cmd_parser_version = cmd_parser_version_unset;
   bool tiling = true;
   uint32_t swizzle_x = 0, swizzle_y = 0;
   bool syncobj = true;
   bool timeline_syncobj = true;
   bool topology_query = true;
   std::vector<engine_desc> engines;
   uint32_t reset_count = 0, reset_active = 0, reset_pending = 0;
   std::map<int32_t, reply_override> params;       // get-parameter answers
   std::map<uint64_t, reply_override> queries;     // `vexa` query items
   std::map<uint32_t, reply_override> zq_queries;  // `zq` device queries
   std::vector<uint32_t> hwconfig;                 // hardware-configuration blob, in words
   uint32_t exec_delay_ms = 0; // execbuffer fences signal this long after the batch ran
   uint64_t hang_exec = 0;     // this execbuffer of the device (from 1) hangs the GPU; 0: none
   // A batch waiting on a semaphore this long, or a host thread of its run this long of
   // processor time without progress, hangs the GPU.
   uint32_t hang_check_ms = 10000;
   bool execute = true;            // walkers run their kernels on the execution units
   // Instructions one dispatch or draw may run: none but the hang check's by default.
   uint64_t execute_cycles = INT64_MAX;
   uint64_t max_commands = KORVA_SIM_CS_MAX_PACKETS; // commands one batch may run
   // How the execution units run threads, for the whole process once the scenario loads
   // (eu_exec_mode.h); the environment's without one.
   bool has_eu_exec = false;
   ksim_eu_exec_mode eu_exec = ksim_eu_exec_mode::translate;
   // Registers that hold a scripted value whenever a batch starts (a counter the hardware
   // keeps, such as the video engine's bitstream byte count): byte offset -> value.
   std::map<uint32_t, uint32_t> scripted_registers;
   uint64_t zq_config_flags = 0, zq_min_alignment = 4096, zq_va_bits = 48;
   perf_device perf;
   kms_config kms; // the primary node and its mode-setting device
};

// One injected fault. It matches a request (and, for parameters and queries, a number), lets
// `skip` matching calls pass, then acts `count` times (-1: for ever).
enum class fault_action { error, reply_short, reply_oversize, reply_length };

struct fault_rule {
   unsigned long request = 0;
   std::string pseudo;   // libdrm-level call that has no request code ("drmGetDevice2", ...)
   int device = -1;      // -1: any device
   int64_t selector = -1; // parameter or query id; -1: any
   int skip = 0;
   int count = 1;
   fault_action action = fault_action::error;
   int value = 0;        // errno, or byte count of the reply change
};

struct scenario {
   std::vector<device_config> devices;
   std::vector<fault_rule> faults;
};

bool parse_scenario(const std::string &text, scenario *out, std::string *error);

// ---- fences ---------------------------------------------------------------------------------

using fence_ref = std::shared_ptr<korva_sim_fence>;

// Whether the fence has signalled (a timeline point's fence: whether it and every point before
// it have). With the simulator's lock held.
bool fence_done(korva_sim_fence &f);

// A set of fences that is signalled when all of them are. An empty set is signalled.
struct fence_set {
   std::vector<fence_ref> fences;
   bool signalled() const;
   void add(const fence_set &other);
};

// A point of a timeline: its value and the one fence that stands for it and every point before.
struct timeline_point {
   uint64_t value;
   fence_ref fence;
};

// A DRM sync object: a binary payload (`chain` empty) or a timeline of points.
struct syncobj {
   bool has_fence = false;
   fence_set fence;
   std::deque<timeline_point> chain;
};
using syncobj_ref = std::shared_ptr<syncobj>;

// ---- buffer objects -------------------------------------------------------------------------

// An object's implicit fence: the fences of the batches that use it and of the sync files
// imported into it. It grows by blocks, so that adding to a long list never moves the list.
struct implicit_fence {
   std::deque<fence_ref> fences;
   size_t cursor = 0; // where busy_add looks next for signalled fences to drop
   bool signalled() const;
   fence_set pending() const;
};

struct bo {
   int memfd = -1;        // -1 for user-pointer objects
   uint64_t dev = 0, ino = 0;
   uint64_t size = 0;
   void *user_ptr = nullptr;
   uint32_t tiling = 0, stride = 0;
   uint32_t caching = 1;
   bool local = false;
   implicit_fence busy;   // the object is busy until it signals
   uint64_t accounted = 0; // bytes counted in the device's allocated memory
   void *gpu_view = nullptr; // the command streamer's mapping of memfd, made on first use
   // A descriptor of its memory was handed out (exported, or the object taken back from one):
   // its entry in bos_by_inode outlives it, for an import of such a descriptor.
   bool exported = false;
   ~bo();
};
using bo_ref = std::shared_ptr<bo>;

// Adds f to the object's implicit fence. Each call also looks at the next three of the fences
// already there, in turn, and drops those that have signalled: the list stays within about twice
// the fences pending, and no call walks the whole of it however many batches are pending.
void busy_add(bo &obj, fence_ref f);

struct batch_run;

struct context {
   uint64_t priority = 0;
   bool recoverable = true;
   uint64_t vm = 0;
   std::vector<engine_desc> engines;
   bool protected_content = false;
   uint32_t reset_count = 0, reset_active = 0, reset_pending = 0;
   std::shared_ptr<korva_sim_cs_machine> machine; // the command streamer's registers, on first use
   std::weak_ptr<batch_run> last_run; // the context's latest batch; a later one runs after it
};

// ---- simulated descriptors ------------------------------------------------------------------

enum class obj_kind { render_node, sync_file, syncobj_fd, perf_stream };

struct object {
   obj_kind kind;
   uint64_t dev = 0, ino = 0;
   int peer = -1; // our end of the socket pair; the peer hangs up when every copy is closed
   explicit object(obj_kind k) : kind(k) {}
   virtual ~object();
};

struct render_file : object {
   int device = 0;
   // Never the same for two files of the process: a batch finds its file again by it, never by
   // the record's address, which a file opened after this one closed may take.
   uint64_t serial = 0;
   uint32_t next_handle = 1;
   std::map<uint32_t, bo_ref> bos;
   std::map<uint32_t, syncobj_ref> syncobjs;
   uint32_t next_syncobj = 1;
   std::map<uint32_t, context> contexts;
   uint32_t next_context = 1;
   std::map<uint64_t, std::pair<bo_ref, uint64_t>> map_offsets; // fake offset -> object, size
   uint64_t next_map_offset = 1ull << 20;
   // The GPU virtual address space of the file: where each object is bound (48-bit addresses),
   // by handle and by address {size, handle}. Closing a handle unbinds it.
   std::map<uint32_t, uint64_t> vm_by_handle;
   std::map<uint64_t, std::pair<uint64_t, uint32_t>> vm_ranges;
   // A primary node (/dev/dri/card<n>): mode setting, with the client capabilities it set;
   // a lessee sees only the objects of its lease.
   bool primary = false;
   bool atomic = false, universal_planes = false;
   bool lessee = false;
   std::vector<uint32_t> lease_objects;
   render_file() : object(obj_kind::render_node) {}
   ~render_file() override;
};

// An open OA stream: the properties it was opened with and the configuration in force.
struct perf_stream : object {
   int device = 0;
   korva_sim_perf_stream_info info;
   perf_stream() : object(obj_kind::perf_stream) {}
};

struct sync_file : object {
   fence_set fences;
   bool notified = false;
   sync_file() : object(obj_kind::sync_file) {}
};

struct syncobj_file : object {
   syncobj_ref obj;
   syncobj_file() : object(obj_kind::syncobj_fd) {}
};

// ---- the process-wide state -----------------------------------------------------------------

struct state {
   std::mutex lock;
   std::condition_variable changed; // any fence or sync object changed
   bool loaded = false;
   scenario scn;
   std::vector<std::unique_ptr<object>> objects;
   // The objects by the inode of their memory; an object never exported leaves it as it ends.
   std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<bo>> bos_by_inode;
   const fault_rule *reply_fault = nullptr; // the reply fault of the request being answered
   int trace_fd = -1;
   std::map<unsigned long, uint64_t> counts;
   std::vector<int> fault_hits; // per rule: matching calls so far
   korva_sim_submit_ops submit{};
   uint64_t allocated[2] = {0, 0}; // bytes of live objects, per device-local flag
   std::map<int, uint64_t> exec_counts;      // execbuffers per device
   uint64_t files_opened = 0; // the serial of the latest render file
   std::deque<korva_sim_exec_record> exec_log; // the latest ones, oldest first
   int signallers = 0;  // threads that signal delayed or waiting submissions
   uint64_t epoch = 0;  // a new scenario: signallers signal at once and end
   std::map<int, std::shared_ptr<kms_device>> kms; // by device index
   std::condition_variable kms_changed; // new vblank work for the vblank thread
   bool kms_thread = false;
};

state &st();

// Marks the running thread as doing the simulator's own work for its lifetime: a simulated call
// (which holds, or waits on, the lock above) or one of the simulator's threads. The C library
// calls such a thread makes go straight to the system, since they are never the program's calls
// on a simulated node: a sanitizer report raised inside a simulated call symbolises by opening
// and reading files, which would otherwise wait for ever on the lock its own thread holds.
struct inside_simulator {
   inside_simulator();
   ~inside_simulator();
   inside_simulator(const inside_simulator &) = delete;
   inside_simulator &operator=(const inside_simulator &) = delete;
};
bool in_simulator();

// Loads the scenario named by KORVA_SIM_SCENARIO (or the default GPU without one) the first time
// the simulator is used.
void ensure_loaded(std::unique_lock<std::mutex> &held);

// The object behind a descriptor, or null; held lock required.
object *find_object(int fd);
render_file *find_render(int fd);
void drop_object(object *obj);
void sweep_closed();

// A fresh socket pair: returns the caller's end and stores ours and the inode in obj.
// type: SOCK_STREAM, or SOCK_SEQPACKET where each kernel event must be read whole.
int make_socket_object(object *obj, int type = 1);
int new_sync_file(const fence_set &fences);
void notify_sync_files();

// Faults: returns true when a rule fires for this call, with the rule.
const fault_rule *match_fault(unsigned long request, const char *pseudo, int device,
                              int64_t selector);

// Requests, with the lock held. Each returns 0 or a positive errno.
int gem_ioctl(render_file *f, unsigned long request, void *arg, bool *handled);
int sync_ioctl(render_file *f, unsigned long request, void *arg, bool *handled,
               std::unique_lock<std::mutex> &held);
int vexa_ioctl(render_file *f, unsigned long request, void *arg, bool *handled);
int zq_ioctl(render_file *f, unsigned long request, void *arg, bool *handled);
int sync_file_ioctl(sync_file *s, unsigned long request, void *arg);
int dmabuf_ioctl(const bo_ref &b, unsigned long request, void *arg);
bo_ref bo_from_fd(int fd);
int gem_wait(render_file *f, korva_vexa_wait *a, std::unique_lock<std::mutex> &held);
bool map_render_node(void *addr, size_t len, int prot, int flags, int fd, off64_t offset,
                     void **out);
// Size-query replies: capacity 0 asks for the size; applies the reply fault in force.
int size_reply(const std::vector<uint8_t> &reply, int64_t capacity, void *dst, int64_t *reported);
uint64_t sysmem_free(const device_config &d);
uint64_t vram_free(const device_config &d);
int eu_total(const device_config &d);
bool engine_exists(const device_config &d, uint16_t cls, uint16_t inst);
// A fresh context with the device's reset statistics.
context new_context(const device_config &d);

// Appends a kernel record's bytes to a reply.
template <typename T> void append(std::vector<uint8_t> &v, const T &rec)
{
   const size_t at = v.size();
   v.resize(at + sizeof(T));
   memcpy(v.data() + at, &rec, sizeof(T));
}
int zq_signal_syncs(render_file *f, const korva_zq_exec *a);

// Sync objects (held lock): the fences of a point (false when it is not available), a new point
// (0 replaces the payload), and waking every waiter after a change.
bool syncobj_fences_at(const syncobj &o, uint64_t point, fence_set *out);
void syncobj_add_point(syncobj &o, uint64_t point, const fence_set &fences);
void syncobjs_changed();
// Whether a batch whose request waits for `in_fences` may start: as a kernel orders them, a batch
// starts only once every fence it waits for has signalled, whichever file, device or process
// the fence's work came from (a payload imported from another device's export among them).
bool batch_may_start(const fence_set &in_fences);
// Unbinds a closed handle from the file's address space.
void vm_unbind(render_file *f, uint32_t handle);

// The `vexa` execbuffer (sim_exec.cpp): checks, binding, relocation, the command streamer's run
// and the fences. 0 or a positive errno.
int vexa_execbuffer(render_file *f, korva_vexa_execbuffer *a, std::unique_lock<std::mutex> &held);
// Waits (held lock) until no submission is still to be signalled; with `abandon` they signal at
// once.
void wait_signallers(std::unique_lock<std::mutex> &held, bool abandon);

// The kernel's performance interface (sim_perf.cpp). Requests return 0 or a positive errno and
// leave the request's positive result (a descriptor, a configuration id) in *value.
bool perf_request(unsigned long request);
int perf_render_ioctl(render_file *f, unsigned long request, void *arg, int *value);
int perf_stream_ioctl(perf_stream *s, unsigned long request, void *arg, int *value);
int perf_context_sseu(const device_config &d, korva_vexa_context_param *p);
bool set_perf_device_key(device_config *d, const std::string &key, const std::string &val,
                         std::string *error, bool *matched);
// Rebuilds the simulated sysfs and procfs files for the loaded scenario.
void perf_scenario_loaded();
// A path under the simulated sysfs or procfs, or the path itself.
const char *perf_map_path(const char *path, std::string *storage);
int stub_gpu_request(void *arg);

const device_config &dev_of(const render_file *f);
uint64_t gpu_timestamp(const device_config &d);

// Real libc entry points, bypassing the interposed ones.
struct real_fns {
   int (*open)(const char *, int, ...);
   int (*openat)(int, const char *, int, ...);
   int (*close)(int);
   int (*ioctl)(int, unsigned long, ...);
   void *(*mmap64)(void *, size_t, int, int, int, off64_t);
};
const real_fns &real();

// Whether the simulator's own start-up has run. Before it, the interposed libc calls go straight
// to the kernel: a sanitizer's start-up makes them (an mmap first) before malloc, dlsym and
// static objects can be used.
bool ready();
// The identity of the file behind a descriptor, read with the raw statx system call.
bool file_identity(int fd, uint64_t *dev, uint64_t *ino);

} // namespace ksim
