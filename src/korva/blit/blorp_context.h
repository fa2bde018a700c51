// The blit engine's context, its batches and the driver's callbacks.
//
// The engine knows nothing of command buffers, memory objects or shader caches: the driver
// installs four callbacks in one context per device, and every operation of the engine reaches
// the driver through them (kernels are looked up and uploaded through the driver, and each
// prepared operation goes to `exec`). The context is read-only after set-up and shared by every
// thread; a batch lives on the caller's stack for the duration of one driver command.
#pragma once

#include <cstdint>

struct qsf_device;
struct blorp_address;
struct blorp_batch;
struct blorp_compiler_hooks;
struct blorp_pav_backend;
struct blorp_params;

// The operation an operation record describes. Values 2 and 3 exist but have no name and no
// measurement snapshot type.
enum blorp_op : uint32_t {
   BLORP_OP_BLIT = 0,
   BLORP_OP_COPY = 1,
   BLORP_OP_CCS_AMBIGUATE = 4,
   BLORP_OP_CCS_COLOR_CLEAR = 5,
   BLORP_OP_CCS_PARTIAL_RESOLVE = 6,
   BLORP_OP_CCS_RESOLVE = 7,
   BLORP_OP_FAST_STENCIL_CLEAR = 8,
   BLORP_OP_HIZ_AMBIGUATE = 9,
   BLORP_OP_HIZ_CLEAR = 10,
   BLORP_OP_HIZ_STENCIL_CLEAR = 11,
   BLORP_OP_HIZ_RESOLVE = 12,
   BLORP_OP_HIZ_PARTIAL_RESOLVE = 13,
   BLORP_OP_MCS_AMBIGUATE = 14,
   BLORP_OP_MCS_COLOR_CLEAR = 15,
   BLORP_OP_MCS_PARTIAL_RESOLVE = 16,
   BLORP_OP_LINEAR_SURFACE_CLEAR = 17,
   BLORP_OP_SLOW_COLOR_CLEAR = 18,
   BLORP_OP_SLOW_STENCIL_CLEAR = 19,
   BLORP_OP_SLOW_DEPTH_STENCIL_CLEAR = 20,
   BLORP_OP_SLOW_DEPTH_CLEAR = 21,
};
inline constexpr uint32_t BLORP_OP_COUNT = 22;

// The shader type every kernel key carries in its head; it also names the render kernels.
enum blorp_shader_type : uint32_t {
   BLORP_SHADER_TYPE_COPY = 0,
   BLORP_SHADER_TYPE_BLIT = 1,
   BLORP_SHADER_TYPE_CLEAR = 2,
   BLORP_SHADER_TYPE_MCS_PARTIAL_RESOLVE = 3,
   BLORP_SHADER_TYPE_LAYER_OFFSET_VS = 4,
   BLORP_SHADER_TYPE_GFX4_SF = 5,
};
inline constexpr uint32_t BLORP_SHADER_TYPE_COUNT = 6;

enum blorp_shader_pipeline : uint32_t {
   BLORP_SHADER_PIPELINE_RENDER = 0,  // a rectangle draw with a fragment kernel
   BLORP_SHADER_PIPELINE_COMPUTE = 1, // a compute dispatch
};
inline constexpr uint32_t BLORP_SHADER_PIPELINE_COUNT = 2;

// Batch flags the engine reads. Every other bit is the driver's: the engine hands it to `exec`
// untouched.
// Blits, copies and clears run as compute kernels; destinations are bound as storage.
inline constexpr uint32_t BLORP_BATCH_USE_COMPUTE = 0x4;
// Texel copies skip kernels and reach `exec` as a plain rectangle.
inline constexpr uint32_t BLORP_BATCH_USE_COPY_ENGINE = 0x8;
// Record the byte range of every source surface (only when the surface-layout device enables
// source-range tracking).
inline constexpr uint32_t BLORP_BATCH_TRACK_SOURCE_RANGE = 0x80;

// Finds a compiled kernel by its raw key bytes. On a hit writes the kernel's offset in the
// driver's instruction heap and a pointer to its program data (a `const void *` written through
// prog_data_out) and returns true; on a miss writes nothing and returns false.
typedef bool (*blorp_lookup_kernel_fn)(blorp_batch *batch, const void *key, uint32_t key_size,
                                       uint32_t *kernel_out, void *prog_data_out);
// Stores a freshly compiled kernel (stage: 0 vertex, 4 fragment, 5 compute, -1 none). The
// kernel and program data belong to the engine and die right after the call: the driver copies
// both, makes the kernel findable by the same key and writes its offset and a pointer to its own
// copy of the program data. False drops the operation.
typedef bool (*blorp_upload_kernel_fn)(blorp_batch *batch, uint32_t stage, const void *key,
                                       uint32_t key_size, const void *kernel, uint32_t kernel_size,
                                       const void *prog_data, uint32_t prog_data_size,
                                       uint32_t *kernel_out, void *prog_data_out);
// The 64-bit GPU address of an engine address; only source-range tracking asks.
typedef uint64_t (*blorp_resolve_address_fn)(blorp_batch *batch, blorp_address address);
// Records one prepared operation into the batch's command buffer.
typedef void (*blorp_exec_fn)(blorp_batch *batch, const blorp_params *params);

// Three bytes of configuration that set-up copies when the driver hands them over.
struct blorp_config {
   // Depth clears may write any float: the depth viewport spans -FLT_MAX to FLT_MAX, not 0 to 1.
   uint8_t unrestricted_depth;
   uint8_t reserved[2]; // copied, read by nothing
};
static_assert(sizeof(blorp_config) == 3, "the configuration is three bytes");

// One per device, embedded in the driver's device record.
struct blorp_context {
   void *driver; // the driver's device; never dereferenced, handed back through the batch
   // The GPU's surface-layout device; its device description gives every generation test.
   const struct qsf_device *qsf_device;
   blorp_compiler_hooks *compiler; // the compiler binding, allocated by set-up
   // The back-end functions the compile hooks call; the driver's, handed over at set-up.
   const blorp_pav_backend *backend;
   blorp_lookup_kernel_fn lookup_kernel;
   blorp_upload_kernel_fn upload_kernel;
   blorp_resolve_address_fn resolve_address;
   blorp_exec_fn exec;
   blorp_config config;
};

// One driver command's worth of engine calls on one command buffer.
struct blorp_batch {
   blorp_context *context;
   void *driver_batch; // the driver's command buffer
   uint32_t flags;
};

// Stores the driver and the surface-layout device, clears the callbacks, copies the
// configuration when one is given (zero otherwise) and allocates a zero-filled compiler-hooks
// block (under mem_ctx, a memory context of the driver's; a root of the process heap without
// one). False, with the context left empty, when the block cannot be allocated.
bool blorp_context_setup(blorp_context *ctx, void *driver, const qsf_device *qsf_dev,
                         const blorp_config *config = nullptr, void *mem_ctx = nullptr);
// Frees the compiler-hooks block and clears `driver`.
void blorp_context_teardown(blorp_context *ctx);

// Fills the three batch words; nothing is allocated.
void blorp_batch_open(blorp_context *ctx, blorp_batch *batch, void *driver_batch, uint32_t flags);
// Clears the batch's context.
void blorp_batch_close(blorp_batch *batch);

// The printable name of an operation ("BLIT", ...); null for 2 and 3.
const char *blorp_op_name(uint32_t op);
// The measurement snapshot type of an operation (korva_measure_snapshot_type); 0 for 2 and 3.
uint32_t blorp_op_to_snapshot_type(uint32_t op);
// "BLORP-copy", "BLORP-blit", ...
const char *blorp_shader_type_name(uint32_t type);
// "render" or "compute".
const char *blorp_shader_pipeline_name(uint32_t pipeline);
