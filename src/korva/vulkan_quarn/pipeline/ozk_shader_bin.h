// ozk_kernel_bin: a compiled shader as a pipeline-cache object. Its native code lives in the
// device's instruction pool with its relocations applied for where it landed; its program data,
// statistics, transform-feedback layout and bind map live in one allocation behind the record.
// Binaries are found and added by key, shared by every pipeline that uses the key, and written
// into and read back from pipeline-cache data.
//
// Serialized form (every u32 aligned to 4 from the start of the entry's data; byte arrays are
// not aligned): u32 stage; u32 kernel size and the kernel; u32 program-data size and the program
// data; the program data's relocation entries (16 bytes each); u32 statistics count and the
// records (40 bytes each); u32 transform-feedback size and its bytes; the bind map: three
// 32-byte digests, u32 surface count, u32 sampler count, the entries (8 bytes each) and the four
// push ranges. Cache data comes from applications and from disk, so the reader checks every
// field against what the rest of the driver will do with it and refuses the entry otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/ir/nir.h"
#include "korva/backend/pav_program_info.h"
#include "korva/vulkan_quarn/pipeline/ozk_bind_map.h"
#include "korva/vulkan_quarn/device/ozk_state_heap.h"
#include "util/containers/blob.h"
#include "vulkan/runtime/pipeline/pipeline_cache.h"

struct korva_device_info;
struct ozk_logical_device;

// The fixed GPU address of the instruction pool.
inline constexpr uint64_t OZK_INSTRUCTION_POOL_ADDRESS = 0x180000000ull;

// Relocation ids the driver fills in when a kernel lands in the instruction pool.
enum : uint32_t {
   OZK_SHADER_RELOC_CONST_DATA_ADDR_LOW = 0,
   OZK_SHADER_RELOC_CONST_DATA_ADDR_HIGH = 1,
   OZK_SHADER_RELOC_SHADER_START_OFFSET = 2,
};

inline constexpr uint32_t OZK_MAX_SHADER_STATS = 3;
// The stages a binary can belong to (vertex 0 to compute 5).
inline constexpr uint32_t OZK_SHADER_STAGE_COUNT = 6;
// Push parameters a program can have: the whole push-constant space of these GPUs in dwords.
inline constexpr uint32_t OZK_MAX_PUSH_PARAMS = 32 * 1024 / 4;

struct ozk_kernel_bin {
   vk_cache_entry base;
   uint32_t stage;
   ozk_state_slice kernel; // in the device's instruction pool
   uint32_t kernel_size;
   const pav_program_info *prog_data;
   uint32_t prog_data_size;
   pav_compile_stats stats[OZK_MAX_SHADER_STATS];
   uint32_t num_stats;
   const nir_xfb_info *xfb_info; // null without transform feedback
   ozk_bind_map bind_map;
};

extern const vk_cache_entry_ops ozk_kernel_bin_ops;

// What creation copies: the compile's results or a checked serialized entry.
struct ozk_kernel_bin_source {
   uint32_t stage;
   const void *kernel;
   uint32_t kernel_size;
   const void *prog_data; // prog_data_size bytes of a pav_program_info of the stage
   uint32_t prog_data_size;
   const void *relocs; // the program data's relocation entries (num_relocs x 16 bytes)
   const void *stats;  // num_stats records
   uint32_t num_stats;
   const void *xfb_info; // xfb_size bytes, or null
   uint32_t xfb_size;
   const ozk_bind_map *bind_map; // its entry pointers may be unaligned
};

// Whether creation accepts the source: kernel size, statistics, program data and bind map within
// what the device and the stage allow. Creation fails (null) on a source that does not fit and
// when memory runs out; a caller that must tell the two apart asks this first.
bool ozk_kernel_bin_source_fits(const ozk_logical_device *device,
                                const ozk_kernel_bin_source *source);
ozk_kernel_bin *ozk_kernel_bin_create(ozk_logical_device *device, const void *key, size_t key_size,
                                      const ozk_kernel_bin_source *source);
bool ozk_kernel_bin_serialize(vk_cache_entry *object, blob_buffer *blob);
vk_cache_entry *ozk_kernel_bin_deserialize(vk_pipeline_cache_obj *cache, const void *key,
                                           size_t key_size, blob_cursor *cursor);
void ozk_kernel_bin_destroy(vk_device_obj *device, vk_cache_entry *object);

// Reads one serialized binary and checks it; the views point into the cursor's data. False for
// an entry that is short, has bytes left over, or holds any field the driver could not use
// safely (see the source for the list).
struct ozk_kernel_bin_view {
   ozk_kernel_bin_source source;
   ozk_bind_map bind_map; // entry pointers into the data
};
bool ozk_kernel_bin_parse(blob_cursor *cursor, ozk_kernel_bin_view *out);

// The checks the reader applies to a program data record and its relocations, shared with
// creation from the compiler's results.
bool ozk_prog_data_is_valid(uint32_t stage, const void *prog_data, uint32_t prog_data_size,
                            const void *relocs, uint32_t kernel_size);

// What the hardware-state packers can encode, and so the most a program may ask for: per-thread
// scratch, shared memory of a workgroup, and push registers of a stage; and the granule of a
// kernel start pointer (the interface descriptor keeps bits 31:6 of it).
inline constexpr uint32_t OZK_MAX_SCRATCH_PER_THREAD = 2u * 1024 * 1024;
inline constexpr uint32_t OZK_MAX_SHARED_MEMORY = 64u * 1024;
inline constexpr uint32_t OZK_MAX_PUSH_REGS = 64;
inline constexpr uint32_t OZK_KERNEL_START_ALIGNMENT = 64;

// The checks of the values that the packers turn into hardware fields, against what the device
// and the stage allow: scratch and shared sizes, workgroup size and its dispatch, where each
// compiled compute width starts, push layout, URB entry sizes and read lengths, dispatch GRF
// starts, fragment inputs, the geometry and tessellation controls, and the bind map's push
// ranges. Creation refuses a binary that fails
// them, whether it comes from the compiler, a pipeline cache or the disk cache.
bool ozk_prog_data_fits_device(const korva_device_info *info, uint32_t stage, const void *prog_data,
                               const ozk_bind_map *map);

// What every key of the device's shader records covers: the generation (verx10, u32), the PCI
// device id (u32) and the pipeline-cache UUID (which names the driver build). A record made for
// another generation, device or build then never answers a lookup, whatever cache-data header
// it came under.
inline constexpr uint32_t OZK_CACHE_IDENTITY_SIZE = 24;
void ozk_device_cache_identity(const ozk_logical_device *device,
                               uint8_t out[OZK_CACHE_IDENTITY_SIZE]);

// A pipeline's kernel key: the stage (u32) and the 32-byte hash of what was compiled (with the
// device's identity).
inline constexpr uint32_t OZK_PIPELINE_KERNEL_KEY_SIZE = 36;

// Whether a binary of the stage may be stored under the key: a pipeline's kernel key names its
// stage, a blit kernel's key its pipeline (compute, or a draw of vertex and fragment kernels).
// A key of neither form claims nothing. The reader refuses a binary under a key that claims
// another stage, so that one stage's entry is never run as another's.
bool ozk_kernel_key_admits_stage(const void *key, size_t key_size, uint32_t stage);

// Lookups and stores in a pipeline cache; a null cache is the device's default one.
// application_cache_hit (may be null) is true only when the binary came from a cache of the
// application's.
ozk_kernel_bin *ozk_device_find_kernel(ozk_logical_device *device, vk_pipeline_cache_obj *cache,
                                       const void *key, size_t key_size,
                                       bool *application_cache_hit);
// The binary the cache holds for the key afterwards (the new one, or an equal one found
// there), or null.
ozk_kernel_bin *ozk_device_store_kernel(ozk_logical_device *device, vk_pipeline_cache_obj *cache,
                                        const void *key, size_t key_size,
                                        const ozk_kernel_bin_source *source);
// The IR is kept under its stage hash taken with the device's identity.
nir_shader_ir *ozk_device_find_ir(ozk_logical_device *device, vk_pipeline_cache_obj *cache,
                                  const nir_compiler_options *options, const uint8_t key[32],
                                  void *mem_ctx);
void ozk_device_store_ir(ozk_logical_device *device, vk_pipeline_cache_obj *cache,
                         const nir_shader_ir *shader, const uint8_t key[32]);
// Takes the IR stored under the key out of the cache (its user found it unfit).
void ozk_device_forget_ir(ozk_logical_device *device, vk_pipeline_cache_obj *cache,
                          const uint8_t key[32]);

// The device's default and internal pipeline caches.
VkResult ozk_device_init_pipeline_caches(ozk_logical_device *device);
void ozk_device_finish_pipeline_caches(ozk_logical_device *device);

// The GPU offset of a binary's code in the instruction pool.
inline uint32_t ozk_kernel_bin_offset(const ozk_kernel_bin *bin)
{
   return (uint32_t)bin->kernel.offset;
}
