// korva-sim: a simulated kernel GPU driver. Preloaded (LD_PRELOAD=libkorva_sim.so) it presents
// simulated render nodes to an unmodified program; linked into a test it does the same for the
// test's own process. This header is the simulator's own interface: scenarios, fences for tests
// and for the command-streamer model, and the seam through which submission is carried out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

struct korva_vexa_execbuffer;
struct korva_zq_exec;

// A GPU fence of the simulator. Sync objects, sync files and buffer objects hold references to
// fences; whoever runs the GPU work signals them.
//
// A timeline point's fence (`point`, made by the simulator) is signalled by nobody: it has
// signalled once the fences the point was given (`own`) and the previous point's fence have, as a
// kernel's fence chain, and takes that state when someone asks (the simulator's `fence_done`).
// So a point costs one fence however many points are pending before it.
struct korva_sim_fence {
   bool signalled = false;
   bool point = false;
   std::vector<std::shared_ptr<korva_sim_fence>> own;
   std::shared_ptr<korva_sim_fence> previous;
   korva_sim_fence() = default;
   korva_sim_fence(const korva_sim_fence &) = delete;
   korva_sim_fence &operator=(const korva_sim_fence &) = delete;
   ~korva_sim_fence();
};

// Replaces the whole simulated system (devices, faults, every simulated descriptor's state) by
// the scenario in `text` (the format of README.md). On a parse error nothing changes and
// `error` tells why. Descriptors opened before keep working as plain descriptors only.
bool korva_sim_load_scenario(const std::string &text, std::string *error);
bool korva_sim_load_scenario_file(const char *path, std::string *error);

int korva_sim_device_count();

// Number of requests issued so far with this request code (on any simulated descriptor, whether
// answered or failed by an injected fault), and the total of all requests.
uint64_t korva_sim_request_count(unsigned long request);
uint64_t korva_sim_request_total();

// Fences. A new fence is unsignalled; signalling wakes every waiter and every sync file that
// waits for it. Sync files and sync-object points made from it hold their own reference.
korva_sim_fence *korva_sim_fence_create();
void korva_sim_fence_signal(korva_sim_fence *fence);
void korva_sim_fence_unref(korva_sim_fence *fence);
// A new sync-file descriptor that signals with the fence.
int korva_sim_sync_file_for_fence(korva_sim_fence *fence);
// Attaches the fence to a sync object of a render-node descriptor: as its payload (point 0) or
// as a new timeline point. Returns 0 or a positive errno.
int korva_sim_syncobj_attach(int drm_fd, uint32_t handle, uint64_t point, korva_sim_fence *fence);
// Makes a buffer object busy until the fence signals (its implicit fence). 0 or a positive errno.
int korva_sim_bo_attach(int drm_fd, uint32_t handle, korva_sim_fence *fence);

// The engine list of a context as the kernel holds it (up to max entries): the count, or -1 when
// the descriptor or context is unknown.
int korva_sim_context_engines(int drm_fd, uint32_t ctx_id, uint16_t *classes, uint16_t *instances,
                              int max);

// Sets the reset statistics of one context (a GPU hang as the kernel reports it).
int korva_sim_set_reset_stats(int drm_fd, uint32_t ctx_id, uint32_t resets, uint32_t active,
                              uint32_t pending);

// The submission seam. The command-streamer model registers these; without them both requests
// fail with ENODEV, except a `zq` execution without batch buffers, which only signals its syncs.
// A handler runs with the simulator's lock released and returns 0 or a positive errno.
struct korva_sim_submit_ops {
   int (*vexa_execbuffer)(int drm_fd, korva_vexa_execbuffer *args, void *user);
   int (*zq_exec)(int drm_fd, korva_zq_exec *args, void *user);
   void *user;
};
void korva_sim_set_submit_ops(const korva_sim_submit_ops *ops);

// The simulator's own view of a request on one of its descriptors; what the interposed ioctl
// calls. Returns the ioctl result (0, or -1 with errno), or -2 when fd is not simulated.
int korva_sim_ioctl(int fd, unsigned long request, void *arg);

// ---- command streamer ------------------------------------------------------------------------
// Packets are recognised and measured from the hardware descriptions of src/korva/genxml (a
// table generated from them): the same documents the driver's packers and the batch decoder use.

// The commands a batch may run before the command streamer calls it a batch that does not end
// (the scenario's `max_commands`): far above what a valid command buffer emits (a command a
// query of the largest pools, a command buffer's millions of draws), so that only a batch that
// loops for ever meets it.
inline constexpr uint64_t KORVA_SIM_CS_MAX_PACKETS = 1ull << 32;
// The commands of a walk its record keeps (every command is counted).
inline constexpr uint32_t KORVA_SIM_CS_LOGGED_PACKETS = 1u << 16;

// The length in dwords of the packet whose first dword is `header` on a device of generation
// verx10 (70, 75, 80) and engine class `engine` (0 render, 1 copy, 2 video, 3 video enhancement,
// 4 compute), with the command's name; 0 with *error when no described command matches or the
// header's length is not one the command's description allows.
uint32_t korva_sim_cs_packet_length(int verx10, uint32_t engine, uint32_t header, const char **name,
                                    std::string *error);

struct korva_sim_cs_packet {
   uint64_t address; // GPU address of the packet's first dword
   const char *name; // the command's name in the description
   uint32_t dwords;
   uint32_t header; // the first dword, as read
   std::vector<uint32_t> data; // every dword of the packet, as read
};

// Reads `count` dwords of GPU memory at `address`; false when no buffer holds all of them.
typedef bool (*korva_sim_cs_read_fn)(void *user, uint64_t address, uint32_t *out, uint32_t count);

struct korva_sim_cs_walk {
   // In the order the command streamer reads them: the first KORVA_SIM_CS_LOGGED_PACKETS.
   std::vector<korva_sim_cs_packet> packets;
   uint64_t commands = 0; // every command read
   std::string error;                       // why the walk stopped early; empty when it ended
};

// Walks the batch at `start` as the command streamer does: packet by packet, following
// MI_BATCH_BUFFER_START (a first-level start jumps, a second-level start is returned from by
// the MI_BATCH_BUFFER_END of its batch) until the MI_BATCH_BUFFER_END of the first level. False
// with out->error on an unknown command, a length the description does not allow, memory that
// no buffer holds, or a batch that does not end.
bool korva_sim_cs_walk_batch(int verx10, uint32_t engine, korva_sim_cs_read_fn read, void *user,
                             uint64_t start, korva_sim_cs_walk *out,
                             uint64_t max_commands = KORVA_SIM_CS_MAX_PACKETS);

// Writes `count` dwords of GPU memory at `address`; false when no buffer holds all of them.
typedef bool (*korva_sim_cs_write_fn)(void *user, uint64_t address, const uint32_t *data,
                                      uint32_t count);

// The host memory behind a run's GPU memory, for the simulator's own accesses to copy straight
// from and into: the buffers the run reaches, in ascending order of GPU address, each holding
// [address, end) at host (null when the host cannot reach it). It is the memory the run's read
// and write functions reach, and does not change while the run lasts; it only spares their
// calls.
struct korva_sim_cs_span {
   uint64_t address, end;
   uint8_t *host;
};
struct korva_sim_cs_memory_map {
   const korva_sim_cs_span *spans = nullptr;
   uint32_t count = 0;
};
// The host address of the GPU memory [address, address + bytes) when one buffer of the map
// holds all of it, else null (and for a null map). Safe on any number of threads:
// each keeps its own guess of the buffer it reached last.
uint8_t *korva_sim_cs_map(const korva_sim_cs_memory_map *map, uint64_t address, uint64_t bytes);

// The 3D state the command streamer keeps: the latest instance of every 3DSTATE_ command (and
// of STATE_BASE_ADDRESS and PIPELINE_SELECT) by the command's name, the commands that set one
// slot of a set by that slot (vertex buffers, stream-output buffers, vertex-fetch instancing of
// generation 8), and the surface-state base binding-table pointers are relative to. (The
// simulator's records of it are copied field by field, in cs_gfx_state.cpp: a new field is
// copied there too.)
struct korva_sim_gfx_state {
   std::map<std::string, std::vector<uint32_t>, std::less<>> packets; // found by name without a copy of it
   std::map<uint32_t, std::vector<uint32_t>> vertex_buffers; // slot: its VERTEX_BUFFER_STATE
   std::map<uint32_t, std::vector<uint32_t>> so_buffers;     // index: its 3DSTATE_SO_BUFFER
   std::map<uint32_t, std::vector<uint32_t>> vf_instancing;  // element: 3DSTATE_VF_INSTANCING
   bool has_surface_base = false;
   uint64_t surface_base = 0;
};

// One binding-table entry a draw reads: its value (the surface state's offset from the
// surface-state base), the surface state there (empty when no buffer holds it) and the surface
// address it holds.
struct korva_sim_surface {
   uint32_t offset = 0;
   std::vector<uint32_t> state;
   uint64_t address = 0;
};

// What a draw reads through the pointers in force, per stage (0 VS, 1 HS, 2 DS, 3 GS, 4 PS):
// the binding table's entries (as many as the stage's Binding Table Entry Count) and the
// sampler states (four per unit of its Sampler Count), and the viewport arrays (one element per
// viewport up to 3DSTATE_CLIP's Maximum VP Index).
struct korva_sim_draw_tables {
   std::vector<korva_sim_surface> binding_tables[5];
   std::vector<uint32_t> samplers[5];
   std::vector<uint32_t> sf_clip_viewports, cc_viewports, scissors;
};

// A draw or dispatch the command streamer reached, with the parameters in force.
// One vertex of a draw: its index in the vertex buffers (an indexed draw's index plus its base
// vertex, or a sequential draw's start vertex plus the vertex's place), its vertex id (the index,
// or the place from 0) and instance id (from 0), and its VUE, dword by dword: slot 0 the vertex
// header, slot 1 the position, the varyings after them as the shader wrote them. The VUE's
// dwords are the draw's: `vue_count` of them from `vue_offset` in its `vertex_vues`
// (korva_sim_vue reads them), so that recording a vertex allocates nothing of its own.
struct korva_sim_vertex {
   uint32_t index = 0, vertex_id = 0, instance_id = 0;
   uint32_t vue_count = 0;
   size_t vue_offset = 0;
};
constexpr size_t KORVA_SIM_MAX_RECORDED_VERTICES = 65536;

// The allocator of a draw's record of vertices: the elements a record grows by are left as they
// are, not cleared (the draw writes every vertex it keeps before it ends), so that a record sized
// for a draw's vertices up front is written once, by the host threads that shade them, rather
// than cleared first by the pipeline's thread and then fetched from its cache by the others.
// Elements copied in are copied as with std::allocator.
template <class T> struct korva_sim_record_allocator : std::allocator<T> {
   korva_sim_record_allocator() = default;
   template <class U> korva_sim_record_allocator(const korva_sim_record_allocator<U> &) noexcept {}
   template <class U> void construct(U *) noexcept
   {
      static_assert(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>);
   }
   template <class U, class... A> void construct(U *p, A &&...a)
   {
      ::new ((void *)p) U(std::forward<A>(a)...);
   }
};
template <class T> using korva_sim_record = std::vector<T, korva_sim_record_allocator<T>>;

struct korva_sim_cs_draw {
   const char *name; // 3DPRIMITIVE or GPGPU_WALKER
   uint64_t address;
   bool executed; // false when its predicate skipped it
   bool indirect; // parameters taken from the draw or dispatch registers
   uint32_t topology;
   bool indexed; // random vertex access
   uint32_t vertex_count, start_vertex, instance_count, start_instance;
   int32_t base_vertex;
   uint32_t groups[3]; // GPGPU_WALKER thread-group counts
   // GPGPU_WALKER: its SIMD width, threads per group and last thread's channel mask, and the
   // compute state in force: the pipeline selection, the last MEDIA_VFE_STATE, and the interface
   // descriptor and CURBE data the last loads read from dynamic state (empty when none was
   // loaded or no dynamic-state base was set).
   uint32_t simd_size, threads, right_mask;
   uint32_t pipeline_select;
   std::vector<uint32_t> vfe, interface_descriptor, curbe;
   // GPGPU_WALKER on the execution units: whether its kernel ran and the instructions its
   // threads executed.
   bool ran = false;
   uint64_t cycles = 0;
   // MI_REPORT_PERF_COUNT: the reports written so far.
   uint32_t oa_reports = 0;
   // The encoder's bitstream: the PAK-BSE object base of the last MFX_IND_OBJ_BASE_ADDR_STATE,
   // and where the next inserted byte goes, set by the first MFX_AVC_SLICE_STATE after that
   // base (pak_open) and advanced by every MFX_PAK_INSERT_OBJECT. A byte count the scenario
   // scripts (byte_count_scripted) keeps its value; otherwise the inserts count their bytes.
   uint64_t pak_base = 0, pak_write = 0;
   bool pak_open = false;
   bool byte_count_scripted = false;
   // 3DPRIMITIVE of rectangles or triangles on the execution units: whether they were drawn, and the
   // pixel-shader invocations and instructions their pixels took.
   bool rasterized = false;
   uint64_t ps_invocations = 0;
   // The samples of the rectangles that passed the depth and stencil tests (every covered sample
   // without tests): what PS_DEPTH_COUNT advances by, with 3DSTATE_WM's Statistics Enable.
   uint64_t samples_passed = 0;
   // The primitives the clipper put out for the rasteriser (rectangles, the triangles of
   // clipped polygons).
   uint64_t cl_primitives = 0;
   // 3DPRIMITIVE: the 3D state in force (one record shared by the draws between which no state
   // command came; never null) and what its pointers lead to.
   std::shared_ptr<const korva_sim_gfx_state> gfx;
   korva_sim_draw_tables tables;
   // 3DPRIMITIVE through the vertex stage (with `execute` on): whether its vertices ran, the
   // input assembler's vertices and primitives, the vertex shader's invocations and the
   // instructions they took, and every vertex's VUE as the last geometry stage wrote it (the
   // first KORVA_SIM_MAX_RECORDED_VERTICES; vertices_unrecorded counts the rest).
   bool vertices_fetched = false;
   uint64_t ia_vertices = 0, ia_primitives = 0, vs_invocations = 0, vs_cycles = 0;
   // The geometry shader's invocations (its objects and instances), the primitives its
   // vertices make and the instructions its threads took. With a geometry shader the record's
   // vertices are the ones it emitted: index the input primitive, vertex_id the vertex's number
   // among its invocation's, instance_id the draw's instance.
   uint64_t gs_invocations = 0, gs_primitives = 0, gs_cycles = 0;
   // Those of its primitives that reach the clipper: the rendered stream's.
   uint64_t gs_rendered_primitives = 0;
   // The hull shader's patches, the domain shader's invocations (one per domain point), the
   // primitives the tessellator made and the instructions both stages took. With tessellation
   // and no geometry shader the record's vertices are the domain shader's, primitive by
   // primitive: index the domain point, vertex_id the patch, instance_id the draw's instance.
   uint64_t hs_invocations = 0, ds_invocations = 0, tess_primitives = 0, tess_cycles = 0;
   korva_sim_record<korva_sim_vertex> vertices;
   korva_sim_record<uint32_t> vertex_vues; // the recorded vertices' VUEs, one after another
   uint64_t vertices_unrecorded = 0;
};

// A recorded vertex's VUE, dword by dword.
inline std::span<const uint32_t> korva_sim_vue(const korva_sim_cs_draw &d, const korva_sim_vertex &v)
{
   return {d.vertex_vues.data() + v.vue_offset, v.vue_count};
}

// The state the command streamer keeps between commands and batches: MMIO registers by byte
// offset (general-purpose registers at 0x2600 + 8 n, low word first; the MI predicate is bit 0
// of MI_PREDICATE_RESULT, 0x2418), the timestamp counter, and the draws and dispatches seen.
// The render engine's timestamp counter: the host's monotonic clock in ticks of `frequency` Hz
// plus `offset` ticks, kept to the counter's width (it wraps at 2^36, as the hardware's does).
constexpr unsigned korva_sim_timestamp_bits = 36;
uint64_t korva_sim_gpu_clock(uint64_t frequency, uint64_t offset);
// Sets one device's counter to `ticks` now (a test that runs it across its wrap); false for an
// unknown device.
bool korva_sim_set_timestamp(int device, uint64_t ticks);

struct korva_sim_cs_machine {
   std::map<uint32_t, uint32_t> regs;
   // The TIMESTAMP counter, as wide as the hardware's (korva_sim_timestamp_bits) and wrapping
   // there. With a frequency (the device's, which the kernel sets) every read of its low word
   // samples korva_sim_gpu_clock, the clock the kernel's register read gives too; without one
   // (a machine a test made) each such read advances it by 16. `timestamp` is the last value.
   uint64_t timestamp = 0;
   uint64_t timestamp_frequency = 0, timestamp_offset = 0;
   std::vector<korva_sim_cs_draw> draws;
   // The compute state: PIPELINE_SELECT's selection (all ones before one), STATE_BASE_ADDRESS's
   // dynamic-state base, and what the media state commands set or loaded.
   uint32_t pipeline_select = UINT32_MAX;
   bool has_dynamic_base = false;
   uint64_t dynamic_base = 0;
   std::vector<uint32_t> vfe, interface_descriptor, curbe;
   // STATE_BASE_ADDRESS's general-state and instruction bases (kernels and scratch).
   uint64_t general_base = 0, instruction_base = 0;
   // Walkers run their kernels on the execution units (the scenario's `execute`), each
   // dispatch at most cycle_limit instructions (`execute_cycles`); a draw's rectangles and its
   // stream-output primitives are bounded by the same limit.
   bool execute = true;
   uint64_t cycle_limit = 1ull << 26;
   // The commands a batch may run (the scenario's `max_commands`).
   uint64_t command_limit = KORVA_SIM_CS_MAX_PACKETS;
   // The bit-6 swizzle the device's memory applies to X- and Y-tiled surfaces (the scenario's
   // swizzle_x and swizzle_y, as the kernel reports them).
   uint32_t swizzle_x = 0, swizzle_y = 0;
   // MI_REPORT_PERF_COUNT: the reports written so far.
   uint32_t oa_reports = 0;
   // The encoder's bitstream: the PAK-BSE object base of the last MFX_IND_OBJ_BASE_ADDR_STATE,
   // and where the next inserted byte goes, set by the first MFX_AVC_SLICE_STATE after that
   // base (pak_open) and advanced by every MFX_PAK_INSERT_OBJECT. A byte count the scenario
   // scripts (byte_count_scripted) keeps its value; otherwise the inserts count their bytes.
   uint64_t pak_base = 0, pak_write = 0;
   bool pak_open = false;
   bool byte_count_scripted = false;
   korva_sim_gfx_state gfx;
   // gfx as the draws since the last state command record it (null until a draw needs it).
   std::shared_ptr<const korva_sim_gfx_state> gfx_recorded;
   // What gfx.packets holds, by the command's id in the simulator's command table (an empty
   // vector for a command not seen), so that a draw reads its state without a name.
   std::vector<std::vector<uint32_t>> state_by_command;
   // A run stopped at an MI_SEMAPHORE_WAIT whose condition does not hold: where it resumes.
   bool waiting = false;
   uint64_t resume_address = 0, resume_return = 0;
   bool resume_second_level = false;
};

// Runs the batch at `start` on the machine: the walk of korva_sim_cs_walk_batch, carrying out
// the commands that move values (register loads and stores of every kind, store-data-immediate,
// memory copies, MI_MATH, MI_PREDICATE, PIPE_CONTROL and MI_FLUSH_DW post-sync writes, the
// encoder's bitstream inserts) and recording draws and dispatches. A predicated batch-buffer
// start is followed when the predicate holds. An unsatisfied semaphore wait stops the run with
// m->waiting set (false, out->error says where); korva_sim_cs_resume continues it once memory
// has changed.
// With a map (the memory read and write reach), the run's shaders and fixed functions copy
// through it, so that most of their accesses take no call.
bool korva_sim_cs_run_batch(int verx10, uint32_t engine, korva_sim_cs_read_fn read,
                            korva_sim_cs_write_fn write, void *user, korva_sim_cs_machine *m,
                            uint64_t start, korva_sim_cs_walk *out,
                            const korva_sim_cs_memory_map *map = nullptr);
bool korva_sim_cs_resume(int verx10, uint32_t engine, korva_sim_cs_read_fn read,
                         korva_sim_cs_write_fn write, void *user, korva_sim_cs_machine *m,
                         korva_sim_cs_walk *out, const korva_sim_cs_memory_map *map = nullptr);

// ---- execbuffer -----------------------------------------------------------------------------
// A `vexa` execbuffer that the simulator accepted: where its objects were bound, how many
// relocation entries the simulator patched, the command streamer's run of its batch (every
// packet read, in order) and whether the GPU hung on it (a run that could not finish, or the
// scenario's `hang_exec`).
struct korva_sim_exec_record {
   int device = 0;
   uint32_t context = 0;
   uint64_t flags = 0;
   uint32_t engine_class = 0;
   uint64_t batch_address = 0; // GPU address of the first command
   std::vector<std::pair<uint32_t, uint64_t>> objects; // {handle, GPU address}, in list order
   uint32_t kernel_relocations = 0;
   korva_sim_cs_walk walk;
   bool hung = false;
   // What the command streamer's run left: the draws and dispatches it reached (whether their
   // predicate let them run, their parameters), and the context's registers after the run.
   std::vector<korva_sim_cs_draw> draws;
   std::map<uint32_t, uint32_t> regs;
   // Where the execbuffer's objects were bound, for korva_sim_exec_memory (opaque).
   std::shared_ptr<const void> memory;
};

// The latest accepted execbuffers (at most 64), oldest first; a new scenario empties the list.
std::vector<korva_sim_exec_record> korva_sim_exec_log();
// The GPU memory at `address` as the objects the record's execbuffer listed hold it now, with
// the number of bytes from there to the end of that object in *size; null (and *size 0) when
// no listed object holds the address or the object has been freed since. The memory stays
// valid while the object lives.
const void *korva_sim_exec_memory(const korva_sim_exec_record &rec, uint64_t address,
                                  uint64_t *size);
void korva_sim_exec_log_clear();
// Waits until every accepted execbuffer has signalled its fences.
void korva_sim_wait_idle();

// ---- the performance interface --------------------------------------------------------------

// How an OA stream was opened: the open request's flags and {property, value} pairs (for the
// newer driver, the property chain in order), the configuration in force and the slice
// configuration handed over (empty when none).
struct korva_sim_perf_stream_info {
   uint32_t flags = 0;
   std::vector<std::pair<uint64_t, uint64_t>> properties;
   uint64_t config_id = 0;
   std::vector<uint8_t> sseu;
   std::vector<uint32_t> syncs; // the synchronisation records' handles, in order
};
bool korva_sim_perf_stream(int stream_fd, korva_sim_perf_stream_info *out);

// A configuration the kernel holds for the device: its id and the register lists as received
// (the newer driver's single list in `mux`).
struct korva_sim_perf_config {
   uint64_t id = 0;
   std::vector<uint32_t> mux, boolean, flex; // {register, value} pairs flattened
};
bool korva_sim_perf_config_get(int device, const std::string &guid, korva_sim_perf_config *out);
int korva_sim_perf_config_count(int device);

// The folder that holds the simulated sys/ and proc/ trees (empty without a scenario). Tests may
// change files there; a new scenario rebuilds it.
std::string korva_sim_sysfs_root();
// Opens of simulated sysfs and procfs paths so far.
uint64_t korva_sim_perf_path_opens();
