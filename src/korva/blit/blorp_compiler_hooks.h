// The blit engine's binding to the back-end compiler: the block of eight pointer slots that the
// context's set-up allocates zero-filled and the back-end set-up fills, and the compile result
// the compile hooks return. The engine reaches the back end through nothing else.
#pragma once

#include <cstdint>

#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/isa/pav_compile_sf.h"
#include "korva/backend/pav_program_info.h"
#include "korva/blit/blorp_context.h"
#include "korva/blit/blorp_key.h"

struct blorp_batch;
struct blorp_blit_vars;
struct blorp_context;
struct blorp_params;
struct glsl_type;
struct nir_build_ctx;
struct nir_compiler_options;
struct nir_shader_ir;
struct nir_value;
struct pav_compiler;

// A compiled kernel, owned by the memory context the compile hook was given.
struct blorp_program {
   const void *kernel;     // native instruction words
   uint32_t kernel_size;   // bytes
   const void *prog_data;  // the program data record
   uint32_t prog_data_size;
};

typedef const nir_compiler_options *(*blorp_get_nir_options_fn)(const blorp_context *ctx,
                                                                uint32_t stage);
typedef blorp_program (*blorp_compile_fs_fn)(const blorp_context *ctx, void *mem_ctx,
                                             nir_shader_ir *shader, bool multisampled,
                                             bool fast_clear, bool replicated_data,
                                             const void *key, uint32_t key_size);
typedef blorp_program (*blorp_compile_vs_fn)(const blorp_context *ctx, void *mem_ctx,
                                             nir_shader_ir *shader, const void *key,
                                             uint32_t key_size);
typedef blorp_program (*blorp_compile_cs_fn)(const blorp_context *ctx, void *mem_ctx,
                                             nir_shader_ir *shader, const void *key,
                                             uint32_t key_size);
typedef bool (*blorp_ensure_sf_program_fn)(blorp_batch *batch, blorp_params *params);
typedef bool (*blorp_build_layer_offset_vs_fn)(blorp_batch *batch, blorp_params *params);

struct blorp_compiler_hooks {
   const void *reserved; // left null
   const pav_compiler *compiler;
   blorp_get_nir_options_fn get_nir_options;
   blorp_compile_fs_fn compile_fs;
   blorp_compile_vs_fn compile_vs;
   blorp_compile_cs_fn compile_cs;
   blorp_ensure_sf_program_fn ensure_sf_program;
   blorp_build_layer_offset_vs_fn build_layer_offset_vs;
};
static_assert(sizeof(blorp_compiler_hooks) == 8 * sizeof(void *),
              "the hooks block is eight pointer slots");
static_assert(sizeof(void *) != 4 || sizeof(blorp_compiler_hooks) == 32,
              "the 32-bit build's hooks block is 32 bytes");

// The back-end functions the compile hooks call, one entry per function and named after it. The
// driver hands the table over at set-up, beside the compiler, filled with what its own pipelines
// use; tests install entries of their own. Every entry must be set.
struct blorp_pav_backend {
   void (*pav_nir_early_lowering)(const pav_compiler *compiler, nir_shader_ir *shader,
                                  const pav_nir_compiler_opts *opts);
   // Compute built-ins as the scalar back end has them; true when the shader changed.
   bool (*pav_nir_lower_compute_builtins)(nir_shader_ir *shader, const korva_device_info *devinfo,
                                          pav_compute_program_info *prog_data);
   void (*pav_vue_map_build)(const korva_device_info *devinfo, pav_vue_map *map,
                             uint64_t varyings, bool separate, uint32_t position_slots);
   // The compile entries: the native code (in the request's memory context), or null when the
   // compile failed.
   const void *(*pav_compile_vertex_program)(const pav_compiler *compiler,
                                             pav_compile_request *request);
   const void *(*pav_compile_fragment_program)(const pav_compiler *compiler,
                                               pav_compile_request *request);
   const void *(*pav_compile_compute_program)(const pav_compiler *compiler,
                                              pav_compile_request *request);
};

// Program data sizes of the three compile hooks.
inline constexpr uint32_t BLORP_VS_PROG_DATA_SIZE = 400;
inline constexpr uint32_t BLORP_FS_PROG_DATA_SIZE = 560;
inline constexpr uint32_t BLORP_CS_PROG_DATA_SIZE = 156;
// The compute hook lowers the uniforms to this many bytes (22 parameters of 4 bytes).
inline constexpr uint32_t BLORP_CS_UNIFORM_BYTES = 88;
inline constexpr uint32_t BLORP_CS_PARAM_COUNT = 22;
// The KORVA_DEBUG bit every blit-engine compile is requested under ("blorp").
inline constexpr uint64_t BLORP_DEBUG_FLAG = 1ull << 13;

// The key of the layer-offset vertex shader.
struct blorp_layer_offset_vs_key {
   blorp_key_head head; // "blorp", BLORP_SHADER_TYPE_LAYER_OFFSET_VS, render
   uint32_t num_varyings;
};
static_assert(sizeof(blorp_layer_offset_vs_key) == 20, "the layer-offset key is 20 bytes");

// The key of the generation 4/5 strips-and-fans program.
// The back end's key takes 80 bytes, its last four zero, in every build (76 of them are fields;
// the 32-bit build does not pad the record itself).
struct blorp_sf_key {
   blorp_key_head head; // "blorp", BLORP_SHADER_TYPE_GFX4_SF, render
   union {
      pav_sf_program_key key;
      uint8_t key_bytes[80];
   };
};
static_assert(sizeof(blorp_sf_key) == 96, "the strips-and-fans key is 96 bytes");

// Runs the engine's set-up, then stores the compiler and the six hooks in slots 2 to 8 of the
// hooks block, and the back-end table in the context. False when the set-up fails.
bool blorp_context_setup_pav(blorp_context *ctx, void *driver, const qsf_device *qsf_dev,
                             const pav_compiler *compiler, const blorp_pav_backend *backend,
                             const blorp_config *config, void *mem_ctx = nullptr);

// The hooks themselves (what set-up stores).
const nir_compiler_options *blorp_pav_get_nir_options(const blorp_context *ctx, uint32_t stage);
blorp_program blorp_pav_compile_fs(const blorp_context *ctx, void *mem_ctx, nir_shader_ir *shader,
                                   bool multisampled, bool fast_clear, bool replicated_data,
                                   const void *key, uint32_t key_size);
blorp_program blorp_pav_compile_vs(const blorp_context *ctx, void *mem_ctx, nir_shader_ir *shader,
                                   const void *key, uint32_t key_size);
blorp_program blorp_pav_compile_cs(const blorp_context *ctx, void *mem_ctx, nir_shader_ir *shader,
                                   const void *key, uint32_t key_size);
// True when the operation has the strips-and-fans program it needs: at once on generation 6 and
// later; on 4 and 5 found or built and uploaded into sf_prog_kernel and sf_prog_data.
bool blorp_pav_ensure_sf_program(blorp_batch *batch, blorp_params *params);
// Finds or builds the vertex shader that writes each vertex's layer (header components 1 plus
// 0) and passes the fragment program's varyings through, into vs_prog_kernel and vs_prog_data.
// False, with nothing uploaded, when the shader cannot be compiled or stored.
bool blorp_build_layer_offset_vs(blorp_batch *batch, blorp_params *params);

// Builds a compute kernel's body at the builder's cursor (the entry point of a shader whose
// workgroup size is set); data is the caller's.
typedef void (*blorp_cs_body_fn)(nir_build_ctx *b, const void *data);
// Finds the compute kernel of the key, or builds a shader of that name and workgroup size with
// body, compiles and stores it under the key; into the operation's cs_prog_kernel and
// cs_prog_data, its pipeline set to compute. False when it cannot be compiled or stored (the
// operation is dropped).
bool blorp_find_or_build_compute_kernel(blorp_batch *batch, blorp_params *params, const void *key,
                                        uint32_t key_size, const char *name,
                                        const uint16_t local_size[3], blorp_cs_body_fn body,
                                        const void *data);

// A 1-bit value: x0 <= x < x1 and y0 <= y < y1, unsigned, for the rectangle (x0, x1, y0, y1)
// and the position (x, y).
nir_value *blorp_nir_inside_bounds(nir_build_ctx *b, nir_value *rect, nir_value *pos);
// The uniform lowering's type size: the type's scalar component slots times 4.
uint32_t blorp_pav_uniform_type_size_bytes(const glsl_type *type, bool bindless);
