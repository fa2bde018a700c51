// A back end for the blit engine's compile hooks in tests: a compiler record with per-stage IR
// options, and a table of back-end entries that record what they are handed. Each compile entry
// keeps the IR it receives, serialized, as the "kernel" (program size: the blob's size), so that
// a test reads back what the back end would have compiled and runs it in the IR interpreter.
// A compile entry fails (returns null) while `fail_compiles` is set; while `append_param` is set
// a compile appends one parameter as the compute translation appends the subgroup id: into a
// new array in the old one's context, freeing the old one.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "compiler/ir/nir.h"
#include "compiler/ir/nir_serialize.h"
#include "blorp_fake_driver.h"
#include "korva/blit/blorp.h"
#include "util/containers/blob.h"
#include "util/mem/memctx.h"

struct blorp_fake_backend {
   // What one compile entry call saw.
   struct compile_call {
      uint32_t stage;
      pav_compile_request request; // the pointers die with the caller's memory context
      std::vector<uint8_t> key;    // a copy of the key the request carried
      std::vector<uint8_t> prog_data_at_compile; // the program data as handed in
      std::vector<uint32_t> params_at_compile;   // compute: the parameter array as handed in
      uint32_t num_uniforms;
      uint64_t inputs_read;
   };

   pav_compiler compiler;
   nir_compiler_options options[PAV_NUM_STAGES];
   blorp_pav_backend table;
   uint32_t early_lowerings = 0, compute_builtin_lowerings = 0, vue_maps = 0;
   uint64_t last_vue_map_varyings = 0;
   std::vector<compile_call> compiles;
   bool fail_compiles = false;
   bool append_param = false;

   explicit blorp_fake_backend(const korva_device_info *devinfo)
   {
      memset(&compiler, 0, sizeof(compiler));
      memset(options, 0, sizeof(options));
      compiler.devinfo = devinfo;
      for (unsigned s = 0; s < PAV_NUM_STAGES; s++)
         compiler.nir_options[s] = &options[s];
      table.pav_nir_early_lowering = early_lowering;
      table.pav_nir_lower_compute_builtins = lower_compute_builtins;
      table.pav_vue_map_build = vue_map_build;
      table.pav_compile_vertex_program = compile_vs;
      table.pav_compile_fragment_program = compile_fs;
      table.pav_compile_compute_program = compile_cs;
      current() = this;
   }
   ~blorp_fake_backend() { current() = nullptr; }
   blorp_fake_backend(const blorp_fake_backend &) = delete;
   blorp_fake_backend &operator=(const blorp_fake_backend &) = delete;

   // The shader a kernel holds, deserialized under mem_ctx with the stage's options.
   nir_shader_ir *shader_of(void *mem_ctx, const std::vector<uint8_t> &kernel, unsigned stage)
   {
      blob_cursor cursor;
      blob_cursor_init(&cursor, kernel.data(), kernel.size());
      return nir_deserialize_shader(mem_ctx, &options[stage], &cursor);
   }

 private:
   static blorp_fake_backend *&current()
   {
      static blorp_fake_backend *self = nullptr;
      return self;
   }

   static void early_lowering(const pav_compiler *, nir_shader_ir *, const pav_nir_compiler_opts *)
   {
      current()->early_lowerings++;
   }

   static bool lower_compute_builtins(nir_shader_ir *, const korva_device_info *,
                                      pav_compute_program_info *)
   {
      current()->compute_builtin_lowerings++;
      return false;
   }

   static void vue_map_build(const korva_device_info *, pav_vue_map *map, uint64_t varyings,
                             bool separate, uint32_t)
   {
      current()->vue_maps++;
      current()->last_vue_map_varyings = varyings;
      // One slot per varying, in order.
      memset(map, 0, sizeof(*map));
      memset(map->varying_slot, -1, sizeof(map->varying_slot));
      memset(map->slot_varying, PAV_VARYING_SLOT_PAD, sizeof(map->slot_varying));
      map->varying_mask = varyings;
      map->separate_layout = separate;
      map->position_slot_count = 1;
      for (int v = 0; v < 64; v++) {
         if (!(varyings >> v & 1))
            continue;
         map->varying_slot[v] = static_cast<int8_t>(map->slot_count);
         map->slot_varying[map->slot_count++] = static_cast<int8_t>(v);
      }
   }

   static const void *compile(uint32_t stage, uint32_t key_size, uint32_t prog_size,
                              pav_compile_request *req)
   {
      blorp_fake_backend *self = current();
      compile_call call;
      call.stage = stage;
      call.request = *req;
      const uint8_t *k = static_cast<const uint8_t *>(req->key);
      call.key.assign(k, k + key_size);
      const uint8_t *p = static_cast<const uint8_t *>(req->prog_data);
      call.prog_data_at_compile.assign(p, p + prog_size);
      auto *prog = static_cast<pav_program_info *>(req->prog_data);
      if (prog->params.get())
         call.params_at_compile.assign(prog->params.get(), prog->params.get() + prog->nr_params);
      call.num_uniforms = req->nir->num_uniforms;
      call.inputs_read = req->nir->info.inputs_read;
      self->compiles.push_back(call);
      if (self->append_param && prog->params.get()) {
         uint32_t *old = prog->params.get();
         auto *grown = static_cast<uint32_t *>(
            memctx_alloc_array(memctx_parent_of(old), 4, prog->nr_params + 1));
         memcpy(grown, old, 4 * prog->nr_params);
         grown[prog->nr_params++] = 0xfeed;
         memctx_free(old);
         prog->params.set(grown);
      }
      if (self->fail_compiles)
         return nullptr;

      blob_buffer blob;
      blob_buffer_init(&blob);
      nir_serialize_shader(&blob, req->nir, false);
      void *kernel = memctx_alloc(req->mem_ctx, blob.size);
      memcpy(kernel, blob.data, blob.size);
      prog->program_size = blob.size;
      free(blob.data);
      return kernel;
   }

   static const void *compile_vs(const pav_compiler *, pav_compile_request *req)
   {
      return compile(0, sizeof(pav_vs_program_key), BLORP_VS_PROG_DATA_SIZE, req);
   }
   static const void *compile_fs(const pav_compiler *, pav_compile_request *req)
   {
      return compile(4, sizeof(pav_fs_program_key), BLORP_FS_PROG_DATA_SIZE, req);
   }
   static const void *compile_cs(const pav_compiler *, pav_compile_request *req)
   {
      return compile(5, sizeof(pav_cs_program_key), BLORP_CS_PROG_DATA_SIZE, req);
   }
};

// A fake driver whose context goes through the back-end set-up with a fake back end, and a
// memory context for the test's shaders.
struct blorp_backend_fixture {
   blorp_fake_driver driver;
   blorp_fake_backend backend;
   void *mem;

   explicit blorp_backend_fixture(int ver = 8, int verx10 = 80)
      : driver(ver, verx10), backend(&driver.info), mem(memctx_create(nullptr))
   {
      driver.use_backend(&backend.compiler, &backend.table);
   }
   ~blorp_backend_fixture() { memctx_free(mem); }
   blorp_backend_fixture(const blorp_backend_fixture &) = delete;
   blorp_backend_fixture &operator=(const blorp_backend_fixture &) = delete;
};
