// The blit engine's binding to the back-end compiler: the block of eight pointer slots that the
// context's set-up allocates zero-filled and the back-end set-up fills, and the compile result
// the compile hooks return. The engine reaches the back end through nothing else.
#pragma once

#include <cstdint>

struct blorp_batch;
struct blorp_context;
struct blorp_params;
struct nir_compiler_options;
struct nir_shader_ir;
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
