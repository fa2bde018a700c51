// The compiler binding: set-up of the hooks block, what the compile hooks hand the back end
// (keys, requests, program data, the uniform and built-in lowerings), the layer-offset vertex
// shader run in the interpreter, the strips-and-fans program of generation 5, the bounds test,
// and kernels the back end fails to compile.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "blorp_fake_backend.h"
#include "blorp_fake_driver.h"
#include "compiler/ir/glsl_types.h"
#include "compiler/ir/lower/nir_collect_info.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_print.h"
#include "compiler/ir/nir_validate.h"
#include "interp.h"
#include "ir_lane_shader.h"

namespace {

// Inherits the base's constructors, so a test picks the generation with arguments such as (5, 50)
// or takes the defaults. The hooks are reached through the driver's context, the same way an
// operation finds them.
struct hooks_fixture : blorp_backend_fixture {
   using blorp_backend_fixture::blorp_backend_fixture;
   const blorp_compiler_hooks &hooks() const { return *driver.ctx.compiler; }
};

unsigned count_intrinsics(nir_shader_ir *shader, uint32_t id)
{
   // Counts over all functions, skipping those without a body. The lookup gives null for any other
   // instruction, so the comparison adds 1 for a match and 0 otherwise.
   unsigned n = 0;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      // The cast from link to record holds only while the link is the record's first member. The
      // other list walks below depend on the same layout.
      nir_func_record *f = reinterpret_cast<nir_func_record *>(l);
      if (f->impl)
         nir_impl_walk_insns(f->impl, [&](nir_bblock *, nir_insn *i) {
            n += nir_insn_as_intrinsic_of(i, id) != nullptr;
         });
   }
   return n;
}

nir_func_body *entry_body(nir_shader_ir *shader)
{
   // Stays null when no function is marked as the entry point; if several were, the last would
   // win.
   nir_func_body *entry = nullptr;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *fn = reinterpret_cast<nir_func_record *>(l);
      if (fn->is_entrypoint)
         entry = fn->impl;
   }
   return entry;
}

void expect_valid(nir_shader_ir *shader)
{
   // The validator leaves the pointer null when it finds nothing wrong, so null is the passing
   // result and anything else is printed with the failure.
   char *messages = nullptr;
   nir_validate_shader(shader, &messages);
   EXPECT_EQ(messages, nullptr) << (messages ? messages : "");
}

std::vector<nir_variable *> vars_of_mode(nir_shader_ir *shader, uint32_t mode)
{
   std::vector<nir_variable *> out;
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *v = reinterpret_cast<nir_variable *>(l);
      // The mode occupies the low 26 bits of the word. The bits above are masked off, so a
      // variable still matches when they are set. Matches keep the order of the variable list,
      // which the layer-offset test compares location by location.
      if ((v->data.mode_word & 0x3ffffff) == mode)
         out.push_back(v);
   }
   return out;
}

TEST(BlorpPavHooks, SetupFillsSlotsTwoToEightAndTheGetterGivesTheStageOptions)
{
   hooks_fixture f;
   const blorp_compiler_hooks &h = f.hooks();
   EXPECT_EQ(h.reserved, nullptr);
   EXPECT_EQ(h.compiler, &f.backend.compiler);
   EXPECT_EQ(h.get_nir_options, blorp_pav_get_nir_options);
   EXPECT_EQ(h.compile_fs, blorp_pav_compile_fs);
   EXPECT_EQ(h.compile_vs, blorp_pav_compile_vs);
   EXPECT_EQ(h.compile_cs, blorp_pav_compile_cs);
   EXPECT_EQ(h.ensure_sf_program, blorp_pav_ensure_sf_program);
   EXPECT_EQ(h.build_layer_offset_vs, blorp_build_layer_offset_vs);
   EXPECT_EQ(f.driver.ctx.backend, &f.backend.table);
   // These are the three stages the hooks compile: 0 for vertex, 4 for fragment and 5 for compute.
   // The addresses are compared, so the getter has to return the back end's own table and not a
   // copy.
   for (uint32_t stage : {0u, 4u, 5u})
      EXPECT_EQ(h.get_nir_options(&f.driver.ctx, stage), &f.backend.options[stage]) << stage;
}

// A fragment shader writing a constant colour, with an input nothing reads.
nir_shader_ir *constant_color_fs(hooks_fixture &f)
{
   nir_build_ctx b = nir_builder_simple_shader(4, &f.backend.options[4], "fs");
   // Hands the shader to the fixture's memory context, so its lifetime follows the fixture and no
   // test frees it.
   memctx_reparent(f.mem, b.shader);
   nir_variable *unused = nir_shader_make_variable(b.shader, nir_var_shader_in,
                                                   glsl_float_vector_of_size(4), "unused");
   unused->data.location = VARYING_SLOT_VAR0;
   nir_variable *out = nir_shader_make_variable(b.shader, nir_var_shader_out,
                                                glsl_float_vector_of_size(4), "gl_FragColor");
   out->data.location = FRAG_RESULT_COLOR;
   // Stores a single component with write mask 1, so only x of the four-component output is
   // written.
   nir_build_store_deref(&b, nir_build_deref_var(&b, out), nir_builder_imm_float(&b, 1.0, 32), 1,
                         0);
   return b.shader;
}

// Of the three flags only the multisampled one reaches the key, as mode 2. Replicated data travels
// in the request instead, and a fast clear on its own must leave the key untouched, or equal
// programs would get different keys.
TEST(BlorpPavHooks, TheFragmentKeyHasOneColourRegionAndTheMultisampledModeOnly)
{
   struct row {
      bool multisampled, fast_clear, replicated;
      uint32_t fbo_mode;
   };
   const row rows[] = {
      {false, false, false, 0},
      {true, false, false, 2},
      {false, true, true, 0},
      {true, true, true, 2},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.multisampled << r.fast_clear << r.replicated);
      // A new fixture for each row keeps the recorded compiles and lowering counts at exactly one.
      hooks_fixture f;
      nir_shader_ir *shader = constant_color_fs(f);
      const blorp_program prog = f.hooks().compile_fs(&f.driver.ctx, f.mem, shader,
                                                      r.multisampled, r.fast_clear, r.replicated,
                                                      "k", 1);
      ASSERT_EQ(f.backend.compiles.size(), 1u);
      const auto &call = f.backend.compiles[0];
      pav_fs_program_key want;
      // The key is compared as raw bytes, so the expected one is cleared with memset to settle its
      // padding too. The size is asserted first, because the comparison reads that many bytes from
      // the recorded key.
      memset(&want, 0, sizeof(want));
      want.nr_color_regions = 1;
      want.multisample_fbo = r.fbo_mode;
      ASSERT_EQ(call.key.size(), sizeof(want));
      EXPECT_EQ(memcmp(call.key.data(), &want, sizeof(want)), 0);
      EXPECT_EQ(call.request.use_rep_send, r.replicated);
      EXPECT_FALSE(call.request.allow_spilling);
      EXPECT_EQ(call.request.debug_flag, 1ull << 13);
      EXPECT_EQ(call.request.log_data, &f.driver);
      EXPECT_EQ(call.request.mem_ctx, f.mem);
      EXPECT_EQ(f.backend.early_lowerings, 1u);
      EXPECT_EQ(prog.prog_data_size, 560u);
      EXPECT_NE(prog.kernel, nullptr);
      // The kernel size is not a separate result of the compile; it has to equal the size noted in
      // the program data.
      EXPECT_EQ(prog.kernel_size,
                static_cast<const pav_program_info *>(prog.prog_data)->program_size);
      // The unread input is gone before the back end sees the shader.
      EXPECT_TRUE(vars_of_mode(shader, nir_var_shader_in).empty());
      expect_valid(shader);
   }
}

TEST(BlorpPavHooks, AGeneration5FragmentKeyCarriesTheKillLookupAndTheValidInputs)
{
   hooks_fixture f(5, 50);
   nir_build_ctx b = nir_builder_simple_shader(4, &f.backend.options[4], "fs");
   memctx_reparent(f.mem, b.shader);
   nir_variable *in = nir_shader_make_variable(b.shader, nir_var_shader_in,
                                               glsl_float_vector_of_size(4), "in");
   in->data.location = VARYING_SLOT_VAR0 + 1;
   nir_variable *out = nir_shader_make_variable(b.shader, nir_var_shader_out,
                                                glsl_float_vector_of_size(4), "gl_FragColor");
   out->data.location = FRAG_RESULT_COLOR;
   // The input is read and stored to the output, so it survives the removal of unread inputs and
   // its slot reaches the key.
   nir_value *v = nir_build_load_deref(&b, nir_build_deref_var(&b, in), 0);
   // The terminate alone turns on the lookup bit in the key. It needs no condition, since the
   // shader is compiled but never run.
   nir_intrinsic_insn *kill = nir_intrinsic_alloc(b.shader, nir_intrinsic_terminate);
   nir_builder_emit_instr(&b, &kill->insn);
   nir_build_store_deref(&b, nir_build_deref_var(&b, out), v, 0xf, 0);
   f.hooks().compile_fs(&f.driver.ctx, f.mem, b.shader, false, false, false, "k", 1);
   ASSERT_EQ(f.backend.compiles.size(), 1u);
   pav_fs_program_key key;
   memcpy(&key, f.backend.compiles[0].key.data(), sizeof(key));
   EXPECT_EQ(key.iz_lookup, 1u);
   // Slot 0 is marked valid although the shader never reads it. The input contributes its own
   // location: with VARYING_SLOT_VAR0 at 32, bits 33 and 0 are set.
   EXPECT_EQ(key.input_slots_valid, (1ull << (VARYING_SLOT_VAR0 + 1)) | 1ull);
}

// A compute shader that writes the base workgroup id as unit-test output 0, and optionally
// reads a uniform into output 1.
nir_shader_ir *base_id_cs(hooks_fixture &f, bool with_base_id, bool with_uniform)
{
   nir_build_ctx b = nir_builder_simple_shader(5, &f.backend.options[5], "cs");
   memctx_reparent(f.mem, b.shader);
   // Each value goes to a numbered test output that keeps its own component count, which lets the
   // interpreter show results without any buffer or image.
   auto output = [&](int base, nir_value *v) {
      nir_intrinsic_insn *out = nir_intrinsic_alloc(b.shader, nir_intrinsic_unit_test_output);
      nir_intrinsic_set_base(out, base);
      out->src[0].value = v;
      out->num_components = v->num_components;
      nir_builder_emit_instr(&b, &out->insn);
   };
   // Output 0 is written in both variants, with the constant 5 when the id is left out, so the
   // shader without the id still has something to print and compare.
   if (with_base_id)
      output(0, nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_base_workgroup_id, 0, 3,
                                                 32));
   else
      output(0, nir_builder_imm_int(&b, 5, 32));
   if (with_uniform) {
      nir_variable *u = nir_shader_make_variable(b.shader, nir_var_uniform,
                                                 glsl_float_vector_of_size(4), "clear.color");
      u->data.location = 16;
      u->data.driver_location = 16;
      output(1, nir_build_load_deref(&b, nir_build_deref_var(&b, u), 0));
   }
   return b.shader;
}

TEST(BlorpPavHooks, AComputeCompileSees88UniformBytesAnd22ParametersThenFreesThem)
{
   hooks_fixture f;
   nir_shader_ir *shader = base_id_cs(f, true, true);
   const blorp_program prog =
      f.hooks().compile_cs(&f.driver.ctx, f.mem, shader, "k", 1);
   ASSERT_EQ(f.backend.compiles.size(), 1u);
   const auto &call = f.backend.compiles[0];
   // 88 bytes are 22 parameters of 4 bytes. The array must exist, filled with zeroes, while the
   // back end compiles, and be gone from the program data afterwards.
   EXPECT_EQ(call.num_uniforms, 88u);
   EXPECT_EQ(call.params_at_compile, std::vector<uint32_t>(22, 0));
   pav_cs_program_key want;
   memset(&want, 0, sizeof(want));
   ASSERT_EQ(call.key.size(), sizeof(want));
   EXPECT_EQ(memcmp(call.key.data(), &want, sizeof(want)), 0);
   EXPECT_EQ(call.request.debug_flag, 1ull << 13);
   EXPECT_EQ(f.backend.compute_builtin_lowerings, 1u);
   EXPECT_EQ(prog.prog_data_size, 156u);
   const auto *cs = static_cast<const pav_compute_program_info *>(prog.prog_data);
   // The count outlives the array: after the compile it still says 22 while the pointer is null,
   // so it must not be used to index the parameters.
   EXPECT_EQ(cs->base.nr_params, 22u);
   EXPECT_EQ(cs->base.params.get(), nullptr); // freed and cleared after the compile

   // The uniform became a load intrinsic; the base workgroup id the constant (0, 0, 0).
   EXPECT_EQ(count_intrinsics(shader, nir_intrinsic_load_deref), 0u);
   // One load remains because the shader reads its uniform once. The variable access has been
   // replaced rather than duplicated, as the count of zero for load_deref shows.
   EXPECT_EQ(count_intrinsics(shader, nir_intrinsic_load_uniform), 1u);
   EXPECT_EQ(count_intrinsics(shader, nir_intrinsic_load_base_workgroup_id), 0u);
   expect_valid(shader);
}

// The compute entry may replace the parameter array (it appends the subgroup id): the hook frees
// the array the program data holds after the compile, not the one it handed in, which is gone
// by then (freeing it again is a use after free, and the new one would leak).
TEST(BlorpPavHooks, AParameterArrayTheCompileReplacedIsTheOneFreed)
{
   hooks_fixture f;
   f.backend.append_param = true;
   nir_shader_ir *shader = base_id_cs(f, true, true);
   const blorp_program prog = f.hooks().compile_cs(&f.driver.ctx, f.mem, shader, "k", 1);
   ASSERT_EQ(f.backend.compiles.size(), 1u);
   const auto *cs = static_cast<const pav_compute_program_info *>(prog.prog_data);
   // The back end's extra parameter raises the count from 22 to 23, so the program data describes
   // the replacement array. The null pointer shows that the hook looked the array up again after
   // the compile.
   EXPECT_EQ(cs->base.nr_params, 23u);
   EXPECT_EQ(cs->base.params.get(), nullptr);
}

TEST(BlorpPavHooks, TheBaseWorkgroupIdRunsAsZeroAndAShaderWithoutItIsUnchanged)
{
   hooks_fixture f;
   nir_shader_ir *shader = base_id_cs(f, true, false);
   f.hooks().compile_cs(&f.driver.ctx, f.mem, shader, "k", 1);
   interp_config config;
   // The compile hook rewrites the shader in place, so the same shader can be run afterwards. The
   // id has three components, and each must read as zero.
   const interp_result r = interp_run(shader, config);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(r.unit_outputs.at(0).at(0), (std::vector<uint64_t>{0, 0, 0}));

   nir_shader_ir *plain = base_id_cs(f, false, false);
   // The copy has to be taken before the compile, which changes its shader. Collected info and the
   // uniform size are the two changes made to any compute shader, so they are applied to the copy
   // by hand; any further difference in the printed text is an unwanted one.
   nir_shader_ir *want = nir_shader_clone(f.mem, plain);
   nir_shader_collect_info(want, entry_body(want));
   want->num_uniforms = 88;
   f.hooks().compile_cs(&f.driver.ctx, f.mem, plain, "k", 1);
   EXPECT_EQ(std::string(nir_shader_print_to_string(plain, f.mem)),
             std::string(nir_shader_print_to_string(want, f.mem)));
}

// An operation whose fragment program has n varying inputs (none: no program data).
struct layer_op {
   pav_fragment_program_info fs;
   blorp_params params;
   // A negative count stands for an operation without fragment program data, which is not the same
   // as data that lists zero varyings. The parameters point at this object's own fs member, so a
   // copied layer_op would still refer to the original's data.
   explicit layer_op(int varyings)
   {
      memset(&fs, 0, sizeof(fs));
      fs.num_varying_inputs = varyings < 0 ? 0 : static_cast<uint32_t>(varyings);
      blorp_params_reset(&params);
      params.wm_prog_data = varyings < 0 ? nullptr : &fs;
   }
};

TEST(BlorpPavHooks, TheLayerOffsetShaderPassesEachVaryingAndWritesHeaderYPlusX)
{
   struct row {
      int varyings; // -1: no fragment program data
      uint32_t num_varyings;
   };
   // Missing program data and zero varyings must lead to the same shader and the same key, both
   // with a count of 0.
   for (const row r : {row{-1, 0}, row{0, 0}, row{3, 3}}) {
      SCOPED_TRACE(r.varyings);
      hooks_fixture f;
      layer_op op(r.varyings);
      blorp_batch batch = f.driver.open_batch();
      ASSERT_TRUE(f.hooks().build_layer_offset_vs(&batch, &op.params));
      ASSERT_EQ(f.driver.uploads, 1u);

      blorp_layer_offset_vs_key want;
      // The driver finds kernels by the bytes of their key, so padding and the unused end of the
      // name must be zero or the lookup below would miss.
      memset(&want, 0, sizeof(want));
      memcpy(want.head.name, "blorp", 5);
      want.head.shader_type = BLORP_SHADER_TYPE_LAYER_OFFSET_VS;
      want.num_varyings = r.num_varyings;
      const blorp_fake_driver::kernel *k = f.driver.find(&want, sizeof(want));
      ASSERT_NE(k, nullptr);
      EXPECT_EQ(k->stage, 0u);
      EXPECT_EQ(k->prog_data.size(), 400u);
      // The operation receives the offset of the stored kernel and a pointer to the driver's copy
      // of the program data, not to memory that belongs to the compile.
      EXPECT_EQ(op.params.vs_prog_kernel, k->offset);
      EXPECT_EQ(op.params.vs_prog_data, k->prog_data.data());

      // The back end saw the inputs read and built the VUE map from the outputs written.
      ASSERT_EQ(f.backend.compiles.size(), 1u);
      // Two inputs are always read, the header at generic attribute 0 and the position at 1, and
      // varyings follow from attribute 2. With three varyings, bits 15 to 19 make the input mask
      // 0xf8000, and the outputs are bits 0, 22 and 32 to 34.
      uint64_t inputs = 3ull << VERT_ATTRIB_GENERIC0, outputs = 1ull | 1ull << VARYING_SLOT_LAYER;
      for (uint32_t i = 0; i < r.num_varyings; i++) {
         inputs |= 1ull << (VERT_ATTRIB_GENERIC0 + 2 + i);
         outputs |= 1ull << (VARYING_SLOT_VAR0 + i);
      }
      EXPECT_EQ(f.backend.compiles[0].inputs_read, inputs);
      pav_vs_program_info vs;
      memcpy(&vs, k->prog_data.data(), sizeof(vs));
      EXPECT_EQ(vs.inputs_read, inputs);
      EXPECT_EQ(f.backend.last_vue_map_varyings, outputs);
      EXPECT_EQ(vs.base.vue_map.varying_mask, outputs);

      nir_shader_ir *shader = f.backend.shader_of(f.mem, k->code, 0);
      ASSERT_NE(shader, nullptr);
      expect_valid(shader);
      EXPECT_STREQ(shader->info.name, "BLORP-layer-offset-vs");
      std::vector<int32_t> in_locs, out_locs;
      for (nir_variable *v : vars_of_mode(shader, nir_var_shader_in)) {
         in_locs.push_back(v->data.location);
         // Driver locations are set equal to the locations, so a variable's location is also its
         // slot in the interpreter's blocks. The numbers given to put and word below are therefore
         // plain locations.
         v->data.driver_location = v->data.location;
      }
      for (nir_variable *v : vars_of_mode(shader, nir_var_shader_out)) {
         out_locs.push_back(v->data.location);
         v->data.driver_location = v->data.location;
      }
      // The lists follow declaration order, and the layer output at 22 is declared before the
      // position at 0. Reordering the declarations in the shader would fail this check even if the
      // result stayed correct.
      std::vector<int32_t> want_in = {15, 16}, want_out = {22, 0};
      for (uint32_t i = 0; i < r.num_varyings; i++) {
         want_in.push_back(17 + i);
         want_out.push_back(32 + i);
      }
      EXPECT_EQ(in_locs, want_in);
      EXPECT_EQ(out_locs, want_out);

      // header (5, 2, 0, 0) writes layer 7; each varying arrives unchanged.
      interp_config config;
      std::vector<uint8_t> block(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES, 0);
      auto put = [&](uint32_t slot, std::initializer_list<uint32_t> words) {
         memcpy(block.data() + slot * 16, std::data(words), words.size() * 4);
      };
      // The layer is the sum of the header's first two components, 5 + 2 = 7. Two different
      // non-zero values show that neither is ignored.
      put(15, {5, 2, 0, 0});
      put(16, {fbits(1.5f), fbits(-2), 0, fbits(1)});
      // Each varying and each component carries its own value, so one that arrives from the wrong
      // slot is noticed. Varying 2 holds 302 in its third component.
      for (uint32_t i = 0; i < r.num_varyings; i++)
         put(17 + i, {100 + i, 200 + i, 300 + i, 400 + i});
      config.inputs.assign(1, block);
      const interp_result run = interp_run(shader, config);
      ASSERT_EQ(run.status, interp_ok) << run.message;
      auto word = [&](uint32_t slot, uint32_t c) {
         uint32_t w;
         memcpy(&w, run.outputs.at(0).data() + slot * 16 + c * 4, 4);
         return w;
      };
      EXPECT_EQ(word(22, 0), 7u);
      EXPECT_EQ(word(0, 0), fbits(1.5f));
      EXPECT_EQ(word(0, 3), fbits(1));
      for (uint32_t i = 0; i < r.num_varyings; i++)
         EXPECT_EQ(word(32 + i, 2), 300 + i);

      // A second operation with the same key finds the kernel.
      layer_op again(r.varyings);
      ASSERT_TRUE(f.hooks().build_layer_offset_vs(&batch, &again.params));
      EXPECT_EQ(f.driver.uploads, 1u);
      EXPECT_EQ(f.driver.hits, 1u);
      EXPECT_EQ(again.params.vs_prog_kernel, k->offset);
   }
}

TEST(BlorpPavHooks, AKernelTheBackEndCannotCompileIsNotUploaded)
{
   hooks_fixture f;
   f.backend.fail_compiles = true;
   layer_op op(2);
   blorp_batch batch = f.driver.open_batch();
   EXPECT_FALSE(f.hooks().build_layer_offset_vs(&batch, &op.params));
   // The compile was attempted exactly once, and the failure stops the hook before anything is
   // stored. The caller learns of it through the false result.
   EXPECT_EQ(f.backend.compiles.size(), 1u);
   EXPECT_EQ(f.driver.uploads, 0u);
   EXPECT_TRUE(f.driver.kernels.empty());
}

TEST(BlorpPavHooks, TheLayerOffsetShaderIsDroppedWhenTheDriverCannotStoreIt)
{
   hooks_fixture f;
   // The compile itself succeeds and only the upload is refused, which has to surface as the same
   // false result as a failed compile.
   f.driver.upload_result = false;
   layer_op op(-1);
   blorp_batch batch = f.driver.open_batch();
   EXPECT_FALSE(f.hooks().build_layer_offset_vs(&batch, &op.params));
}

TEST(BlorpPavHooks, GenerationsSevenAndEightNeedNoStripsAndFansProgram)
{
   for (int verx10 : {70, 75, 80}) {
      SCOPED_TRACE(verx10);
      hooks_fixture f(verx10 / 10, verx10);
      layer_op op(3);
      // Returning true means that nothing stands in the way of the operation, not that a program
      // exists. The parameters must stay equal byte for byte, and neither the kernel cache nor the
      // VUE map code may be touched.
      blorp_params before = op.params;
      blorp_batch batch = f.driver.open_batch();
      EXPECT_TRUE(f.hooks().ensure_sf_program(&batch, &op.params));
      EXPECT_EQ(memcmp(&before, &op.params, sizeof(before)), 0);
      EXPECT_EQ(f.driver.lookups, 0u);
      EXPECT_EQ(f.backend.vue_maps, 0u);
   }
}

TEST(BlorpPavHooks, GenerationFiveBuildsTheStripsAndFansKeyAndUploadsWithoutAStage)
{
   blorp_fake_driver driver(5, 50);
   // The platform has to be set before the compiler is created, because the compiler is built from
   // this device info. That is why the test puts the parts together by hand instead of using the
   // fixture.
   driver.info.platform = KORVA_PLATFORM_GFX5;
   blorp_fake_backend backend(&driver.info);
   pav_compiler *compiler = pav_compiler_create(nullptr, &driver.info);
   ASSERT_NE(compiler, nullptr);
   driver.use_backend(compiler, &backend.table);

   // 40 varyings are more than the 32 slots above bit 32 can hold, so the attribute mask has to
   // stop at all ones and not shift past the end of 64 bits.
   layer_op op(40);
   op.fs.has_flat_inputs = 1;
   for (uint32_t i = 0; i < 65; i++)
      op.fs.slot_interp_modes[i] = static_cast<uint8_t>(i % 4);
   blorp_batch batch = driver.open_batch();
   EXPECT_TRUE(driver.ctx.compiler->ensure_sf_program(&batch, &op.params));
   ASSERT_EQ(driver.uploads, 1u);
   const auto &entry = *driver.kernels.begin();
   // The upload names no shader stage, which the fake driver records as the largest 32-bit value.
   EXPECT_EQ(entry.second.stage, UINT32_MAX);
   EXPECT_EQ(entry.second.prog_data.size(), 12u);
   EXPECT_FALSE(entry.second.code.empty());
   const std::string &raw = entry.first;
   // The stored key has 4 bytes in front of the 96-byte key proper. Those 96 are a 16-byte head of
   // name, type and pipeline, then 80 bytes for this program.
   ASSERT_EQ(raw.size(), 4u + 96u);
   uint8_t key[96];
   memcpy(key, raw.data() + 4, 96);
   EXPECT_EQ(memcmp(key, "blorp\0\0\0", 8), 0);
   uint32_t type, pipeline;
   memcpy(&type, key + 8, 4);
   memcpy(&pipeline, key + 12, 4);
   EXPECT_EQ(type, BLORP_SHADER_TYPE_GFX4_SF);
   EXPECT_EQ(pipeline, BLORP_SHADER_PIPELINE_RENDER);
   uint64_t attrs;
   memcpy(&attrs, key + 16, 8);
   EXPECT_EQ(attrs, 0xffffffff00000001ull); // 40 varyings set all 32 upper bits
   // From byte 16 the mask takes 8 bytes, the flat-input flag 1 and the modes 65, which ends at 8
   // + 1 + 65 = 74. One zero byte, the primitive and four more zero bytes complete the 80.
   EXPECT_EQ(key[16 + 8], 1u);
   for (uint32_t i = 0; i < 65; i++)
      EXPECT_EQ(key[16 + 9 + i], i % 4) << i;
   EXPECT_EQ(key[16 + 74], 0u);
   EXPECT_EQ(key[16 + 75], 2u); // triangles
   EXPECT_EQ(memcmp(key + 16 + 76, "\0\0\0\0", 4), 0);
   EXPECT_EQ(backend.last_vue_map_varyings, attrs);
   EXPECT_EQ(op.params.sf_prog_kernel, entry.second.offset);

   layer_op again(40);
   // A fresh layer_op has all modes zero and would produce another key. Copying the fragment data
   // makes the keys equal, and the parameters see the change because they already point at
   // again.fs.
   again.fs = op.fs;
   EXPECT_TRUE(driver.ctx.compiler->ensure_sf_program(&batch, &again.params));
   EXPECT_EQ(driver.uploads, 1u);
   EXPECT_EQ(driver.hits, 1u);
   // The compiler was created with a null first argument and not through the fixture, so the test
   // releases it itself once the last call that uses it is done.
   memctx_free(compiler);
}

TEST(BlorpPavHooks, TheBoundsTestIsFourUnsignedComparisons)
{
   struct row {
      uint32_t x, y;
      bool inside;
   };
   // The lower bounds are inclusive and the upper ones exclusive. A coordinate that went below
   // zero shows up as a huge unsigned value, so 0xffffffff fails against the upper bound of 16
   // just as 16 itself does.
   const row rows[] = {
      {15, 7, true}, {0, 0, true}, {16, 7, false}, {15, 8, false},
      {0xffffffffu, 3, false}, {4, 0xfffffff0u, false},
   };
   lane_shader s(2, 32);
   // The rectangle is ordered as both x bounds and then both y bounds: 0 to 16 across and 0 to 8
   // down. The two ranges differ, so comparing y with the x bounds would let (15, 8) pass.
   const nir_const_slot rect[4] = {nir_const_slot_of_uint(0, 32), nir_const_slot_of_uint(16, 32),
                                   nir_const_slot_of_uint(0, 32), nir_const_slot_of_uint(8, 32)};
   nir_value *in = blorp_nir_inside_bounds(&s.b, nir_builder_const(&s.b, 4, 32, rect), s.input);
   EXPECT_EQ(in->bit_size, 1u);
   std::vector<lane_values> lanes, want;
   for (const row &r : rows) {
      lanes.push_back({r.x, r.y});
      want.push_back({r.inside ? 1u : 0u});
   }
   // The test yields a 1-bit value, which is widened to a 32-bit 0 or 1 to be compared with the
   // expected lanes.
   expect_lanes(s, nir_builder_alu_1src(&s.b, nir_op_b2i32, in), lanes, want);
}

// The library takes a reference on the printf-format registry when it is loaded; the handler
// that drops it is bound to the library, so it runs at unload while the code is still there,
// and the process exits cleanly after loading and unloading the library several times.
TEST(BlorpPavHooks, TheDriverLibraryLoadsAndUnloadsRepeatedlyAndTheProcessExitsCleanly)
{
   // The loading happens in a child process, so a crash at unload or at exit becomes a status the
   // test can report and does not end the whole test run.
   const pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      for (int i = 0; i < 4; i++) {
         void *lib = dlopen(BLORP_DRIVER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
         if (!lib)
            _exit(2);
         // Each failure has its own exit code, 2 to 4, and leaves through _exit, so no exit
         // handler runs and replaces the code with a crash.
         if (dlclose(lib) != 0)
            _exit(3);
         // Really gone: the next round maps it afresh.
         if (dlopen(BLORP_DRIVER_LIBRARY, RTLD_NOW | RTLD_NOLOAD))
            _exit(4);
      }
      // Uses exit and not _exit because exit runs the registered handlers. One that still pointed
      // into the unloaded library would crash at this point.
      exit(0);
   }
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   // A child killed by a signal has no exit code, so this comes first and prints the signal
   // number. Only after a normal exit is the code itself compared with zero.
   ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
   EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
