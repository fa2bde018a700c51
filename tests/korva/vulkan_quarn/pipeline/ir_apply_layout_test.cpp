// The pipeline-layout pass: slot order and bind-map entries with their digests, buffer accesses
// in the index-and-offset and the 64-bit address forms run in the interpreter against the
// shader before the pass, bounded table slots, textures (planes, constant and dynamic array
// indices, bindless samplers), constant data and the base workgroup id.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "interp_test_build.h"
#include "ir_pass_counts.h"
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set_layout.h"
#include "korva/vulkan_quarn/pipeline/ozk_ir_passes.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/descriptors/ozk_sampler.h"
#include "util/os/blake3_digest.h"

inline bool operator==(const ozk_bind_map_surface_entry &a, const ozk_bind_map_surface_entry &c)
{
   return memcmp(&a, &c, sizeof(a)) == 0;
}

inline std::ostream &operator<<(std::ostream &o, const ozk_bind_map_surface_entry &e)
{
   return o << "{" << e.index << ", " << (int)e.set << ", " << (int)e.plane << ", "
            << (int)e.lowered_storage << "}";
}

namespace {

// One binding of a hand-made set layout.
struct binding_desc {
   VkDescriptorType type;
   uint32_t array_size;
   uint32_t data;
   int16_t dynamic_offset_index = -1;
   uint32_t stride = 0;
   uint32_t offset = 0;
};

constexpr uint32_t kSurface = OZK_DESC_SURFACE_STATE;
constexpr uint32_t kSampler = OZK_DESC_SAMPLER_STATE;

class ApplyLayout : public InterpTest {
 protected:
   ozk_physdev pdev = {};
   std::vector<std::vector<ozk_dset_layout_binding>> bindings;
   std::vector<std::unique_ptr<ozk_dset_layout>> set_layouts;
   ozk_pipe_layout layout = {};
   ozk_bind_map_surface_entry surfaces[OZK_MAX_BINDING_TABLE_SIZE] = {};
   ozk_bind_map_sampler_entry samplers[OZK_MAX_SAMPLER_TABLE_SIZE] = {};
   ozk_bind_map map = {};
   nir_build_ctx b;

   void SetUp() override
   {
      InterpTest::SetUp();
      shader->info.stage = ZORN_SHADER_COMPUTE;
      b = nir_builder_at(impl, nir_insert_after_block, entry());
      gen(80, true);
      map = {};
      memset(surfaces, 0, sizeof(surfaces));
      memset(samplers, 0, sizeof(samplers));
      map.surface_entries = surfaces;
      map.sampler_entries = samplers;
   }

   void gen(int verx10, bool relocations)
   {
      pdev.info.verx10 = verx10;
      pdev.info.ver = verx10 / 10;
      pdev.use_relocations = relocations;
      pdev.has_64bit_buffer_access = verx10 >= 80 && !relocations;
      // Resource indices and descriptors take the shape of the buffer address format.
      res_components = pdev.has_64bit_buffer_access ? 4 : 2;
   }
   unsigned res_components = 2;

   // Sets of bindings; each binding's descriptors follow the previous ones'.
   void sets(std::vector<std::vector<binding_desc>> descs)
   {
      bindings.assign(descs.size(), {});
      set_layouts.clear();
      uint32_t dyn = 0;
      for (size_t s = 0; s < descs.size(); s++) {
         uint32_t index = 0;
         for (const binding_desc &d : descs[s]) {
            ozk_dset_layout_binding l = {};
            l.type = d.type;
            l.data = d.data;
            l.array_size = d.array_size;
            l.descriptor_index = index;
            l.dynamic_offset_index = d.dynamic_offset_index;
            l.descriptor_stride = d.stride;
            l.descriptor_offset = d.offset;
            index += d.array_size;
            bindings[s].push_back(l);
         }
         set_layouts.push_back(std::make_unique<ozk_dset_layout>());
         set_layouts[s]->binding_count = (uint32_t)bindings[s].size();
         set_layouts[s]->bindings = bindings[s].data();
         layout.sets[s] = {set_layouts[s].get(), dyn};
         dyn += 2;
      }
      layout.num_sets = (uint32_t)descs.size();
   }

   bool run(uint32_t robust = 0)
   {
      return ozk_ir_apply_pipeline_layout(shader, &pdev, robust, &layout, &map);
   }

   // vulkan_resource_index of (set, binding, element) of a kind (0 uniform, 1 storage), in
   // the front end's form.
   nir_value *resource(uint32_t set, uint32_t binding, nir_value *element, uint32_t kind)
   {
      nir_intrinsic_insn *ri = nir_intrinsic_alloc(shader, nir_intrinsic_vulkan_resource_index);
      ri->src[0].value = element;
      nir_intrinsic_set_desc_set(ri, set);
      nir_intrinsic_set_binding(ri, binding);
      nir_intrinsic_set_desc_type(ri, kind);
      ri->num_components = (uint8_t)res_components;
      nir_value_setup(&ri->insn, &ri->def, res_components, 32);
      nir_builder_emit_instr(&b, &ri->insn);
      return &ri->def;
   }
   nir_value *reindex(nir_value *r, nir_value *delta, uint32_t kind)
   {
      nir_intrinsic_insn *re = nir_intrinsic_alloc(shader, nir_intrinsic_vulkan_resource_reindex);
      re->src[0].value = r;
      re->src[1].value = delta;
      nir_intrinsic_set_desc_type(re, kind);
      re->num_components = (uint8_t)res_components;
      nir_value_setup(&re->insn, &re->def, res_components, 32);
      nir_builder_emit_instr(&b, &re->insn);
      return &re->def;
   }
   // An array of 16 uints in a buffer of the kind, reached through the resource index.
   nir_deref_insn *block(nir_value *r, uint32_t kind)
   {
      nir_intrinsic_insn *d = nir_intrinsic_alloc(shader, nir_intrinsic_load_vulkan_descriptor);
      d->src[0].value = r;
      nir_intrinsic_set_desc_type(d, kind);
      d->num_components = (uint8_t)res_components;
      nir_value_setup(&d->insn, &d->def, res_components, 32);
      nir_builder_emit_instr(&b, &d->insn);
      const uint32_t mode = kind == 0 ? nir_var_mem_ubo : nir_var_mem_ssbo;
      return nir_build_deref_cast(&b, &d->def, mode, glsl_array_of(glsl_uint_type(), 16, 4), 0, 4, 0);
   }
   nir_value *read(nir_deref_insn *blk, nir_value *i)
   {
      return nir_build_load_deref(&b, nir_build_deref_array(&b, blk, i), 0);
   }
   nir_value *c32(uint64_t v) { return nir_builder_imm_int(&b, v, 32); }
   nir_value *lane() { return nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_local_invocation_index, 0, 1, 32); }
   void out(uint32_t base, nir_value *v)
   {
      nir_intrinsic_insn *o = nir_intrinsic_alloc(shader, nir_intrinsic_unit_test_output);
      o->src[0].value = v;
      nir_intrinsic_set_base(o, base);
      nir_builder_emit_instr(&b, &o->insn);
   }

   unsigned count(uint32_t intrinsic) { return count_intrinsics(impl, intrinsic); }

   std::vector<ozk_bind_map_surface_entry> entries() const
   {
      return std::vector<ozk_bind_map_surface_entry>(surfaces, surfaces + map.surface_count);
   }
};

interp_buffer buffer(uint32_t set, uint32_t binding, uint32_t element, size_t bytes = 64)
{
   interp_buffer buf;
   buf.set = set;
   buf.binding = binding;
   buf.element = element;
   buf.bytes.assign(bytes, 0);
   return buf;
}

// Bindings sort by uses per element (those only a table reaches first), then by set and
// binding; each gets consecutive slots after the caller's entries; digests cover the entries.
TEST_F(ApplyLayout, OrdersBindingsAndFillsTheBindMap)
{
   sets({{{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kSurface | OZK_DESC_ADDRESS_RANGE, -1, 16, 0},
          {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4, kSurface | OZK_DESC_ADDRESS_RANGE, -1, 16, 16}},
         {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2, kSurface, -1, 0, 0},
          {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kSurface, 0, 0, 0}}});
   map.surface_count = 1; // a caller's entry keeps slot 0
   surfaces[0] = {0, OZK_BIND_SET_COLOR_ATTACHMENT, 0, 0, 0};
   // Uses: set 0 binding 0 once, binding 1 twice (2 * 128 / 4 = 64), set 1 binding 0 once
   // (64, table-only) and binding 1 once (128, table-only).
   out(0, read(block(resource(0, 0, c32(0), 0), 0), c32(0)));
   out(1, read(block(resource(0, 1, c32(1), 1), 1), c32(0)));
   out(2, read(block(resource(0, 1, c32(2), 1), 1), c32(0)));
   out(3, read(block(resource(1, 0, c32(1), 1), 1), c32(0)));
   out(4, read(block(resource(1, 1, c32(0), 0), 0), c32(0)));
   ASSERT_TRUE(run());
   EXPECT_EQ("", validate());
   const std::vector<ozk_bind_map_surface_entry> expected = {
      {0, OZK_BIND_SET_COLOR_ATTACHMENT, 0, 0, 0},
      {0, OZK_BIND_SET_DESCRIPTOR_BUFFER, 0, 0, 0}, // set 0 has descriptor data
      {2, 1, 2, 0, 0},                              // set 1 binding 1: score 0x8080, dynamic
      {0, 1, 0, 0, 0}, {1, 1, 0, 0, 0},             // set 1 binding 0: 0x8040
      {0, 0, 0, 0, 0},                              // set 0 binding 0: 128
      {1, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {3, 0, 0, 0, 0}, {4, 0, 0, 0, 0}, // set 0 binding 1: 64
   };
   EXPECT_EQ(expected, entries());
   uint8_t digest[32];
   util_blake3_digest(surfaces, map.surface_count * 8, digest);
   EXPECT_EQ(0, memcmp(digest, map.surface_digest, 32));
   util_blake3_digest(samplers, 0, digest);
   EXPECT_EQ(0, memcmp(digest, map.sampler_digest, 32));
   EXPECT_EQ(0u, count(nir_intrinsic_load_vulkan_descriptor));
   EXPECT_EQ(5u, count(nir_intrinsic_load_ubo) + count(nir_intrinsic_load_ssbo));
}

// In the index-and-offset form the rewritten shader reads and writes the same buffers through
// the table as the original through set and binding, with array indices and reindexing.
TEST_F(ApplyLayout, TableAccessesReachTheSameBuffers)
{
   gen(75, true);
   sets({{{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kSurface}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 3, kSurface}}});
   nir_value *i = nir_builder_alu_2src(&b, nir_op_iand, lane(), c32(1));
   nir_value *u = read(block(resource(0, 0, c32(0), 0), 0), i);
   nir_deref_insn *s = block(reindex(resource(0, 1, i, 1), c32(1), 1), 1);
   nir_value *v = read(s, nir_builder_alu_2src(&b, nir_op_iadd, i, c32(2)));
   nir_build_store_deref(&b, nir_build_deref_array(&b, s, lane()), nir_builder_alu_2src(&b, nir_op_iadd, u, v), 1, 0);
   out(0, u);
   ASSERT_EQ("", validate());

   interp_config c;
   c.workgroup_size[0] = 4;
   c.ubos.push_back(buffer(0, 0, 0));
   for (uint32_t e = 0; e < 3; e++)
      c.ssbos.push_back(buffer(0, 1, e));
   // Slot n of the table reaches the descriptor of entry n.
   c.binding_table = {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 1, 2}};
   bool ran = false;
   const interp_differential d = interp_check_transform(
      shader, mem_ctx,
      [&](nir_shader_ir *sh) {
         ran = ozk_ir_apply_pipeline_layout(sh, &pdev, 0, &layout, &map);
         nir_pass_explicit_io(sh, nir_var_mem_ubo | nir_var_mem_ssbo, nir_addr_format_index_offset32);
      },
      c, 8, 3);
   EXPECT_TRUE(ran);
   EXPECT_EQ("", d.difference);
   EXPECT_EQ("", d.validation);
   EXPECT_EQ(8u, d.compared_runs);
   // The uniform buffer (one use for one element) sorts before the storage array (one use
   // over three elements).
   const std::vector<ozk_bind_map_surface_entry> expected = {
      {0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {3, 0, 0, 0, 0}};
   EXPECT_EQ(expected, entries());
}

// With 64-bit buffer addresses a binding without a table slot is read through the address in
// its set's descriptor buffer (plus its dynamic offset from the push constants); the result
// matches the original shader run on the buffer itself.
TEST_F(ApplyLayout, DescriptorBufferAddressesReachTheBuffer)
{
   gen(80, false);
   sets({{{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 2, OZK_DESC_ADDRESS_RANGE, 1, 16, 32}}});
   nir_value *e = nir_builder_alu_2src(&b, nir_op_iand, lane(), c32(1));
   out(0, read(block(resource(0, 0, e, 1), 1), nir_builder_alu_2src(&b, nir_op_iand, lane(), c32(7))));
   ASSERT_EQ("", validate());
   interp_config before;
   before.workgroup_size[0] = 8;
   before.ssbos = {buffer(0, 0, 0), buffer(0, 0, 1)};
   for (uint32_t k = 0; k < 2; k++)
      for (uint32_t j = 0; j < 64; j++)
         before.ssbos[k].bytes[j] = (uint8_t)(k * 100 + j);
   const interp_result r0 = interp_run(shader, before);
   ASSERT_EQ(interp_ok, r0.status) << r0.message;

   ASSERT_TRUE(run(2));
   nir_pass_explicit_io(shader, nir_var_mem_ssbo, nir_addr_format_global64_bounded);
   ASSERT_EQ("", validate());
   ASSERT_EQ(1u, map.surface_count);
   EXPECT_EQ(OZK_BIND_SET_DESCRIPTOR_BUFFER, surfaces[0].set);
   EXPECT_EQ(1u, count(nir_intrinsic_load_push_constant)) << "the dynamic offset";

   // The buffers at global addresses, 8 bytes past where the dynamic offsets point.
   interp_config after;
   after.workgroup_size[0] = 8;
   std::vector<uint8_t> desc(64, 0);
   after.push_constants.assign(256, 0);
   for (uint32_t k = 0; k < 2; k++) {
      interp_global_region g;
      g.address = 0x10000 + 0x1000 * k;
      g.bytes.assign(72, 0);
      memcpy(g.bytes.data() + 8, before.ssbos[k].bytes.data(), 64);
      after.globals.push_back(g);
      const uint64_t a = g.address;
      const uint32_t words[4] = {(uint32_t)a, (uint32_t)(a >> 32), 72, 0};
      memcpy(desc.data() + 32 + 16 * k, words, 16);
      // Set 0 starts at dynamic offset 0; the binding's index is 1.
      const uint32_t dyn = 8;
      memcpy(after.push_constants.data() + 128 + 4 * (1 + k), &dyn, 4);
   }
   interp_buffer d = buffer(31, 0, 0);
   d.bytes = desc;
   after.ubos.push_back(d);
   after.binding_table = {{31, 0, 0}};
   const interp_result r1 = interp_run(shader, after);
   ASSERT_EQ(interp_ok, r1.status) << r1.message;
   EXPECT_EQ("", interp_compare(r0, r1));
}

// Slots are bounded: entries that would reach past the table's limit go bindless when their
// descriptors can be read from descriptor data, and otherwise the stage cannot be built.
TEST_F(ApplyLayout, TableSlotsAreBounded)
{
   const struct {
      const char *name;
      int verx10;
      bool relocations;
      uint32_t data;
      uint32_t caller_entries;
      uint32_t array_size;
      bool ok;
      uint32_t count_after;
   } cases[] = {
      {"fits", 75, true, kSurface, 0, 240, true, 240},
      {"one too many", 75, true, kSurface, 1, 240, false, 0},
      {"300 elements in relocation mode", 80, true, kSurface | OZK_DESC_ADDRESS_RANGE, 0, 300, false, 0},
      {"300 elements through addresses", 80, false, kSurface | OZK_DESC_ADDRESS_RANGE, 0, 300, true, 1},
      {"after 100 entries, through addresses", 80, false, kSurface | OZK_DESC_ADDRESS_RANGE, 100, 200, true, 101},
   };
   for (const auto &k : cases) {
      SCOPED_TRACE(k.name);
      TearDown();
      SetUp();
      gen(k.verx10, k.relocations);
      const uint32_t stride = k.data & OZK_DESC_ADDRESS_RANGE ? 16 : 0;
      sets({{{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, k.array_size, k.data, -1, stride, 0}}});
      map.surface_count = k.caller_entries;
      out(0, read(block(resource(0, 0, lane(), 1), 1), c32(0)));
      EXPECT_EQ(k.ok, run());
      if (k.ok) {
         EXPECT_EQ(k.count_after, map.surface_count);
         EXPECT_EQ("", validate());
      }
      // Never past the arrays' end.
      EXPECT_LE(map.surface_count, OZK_MAX_BINDING_TABLE_SIZE);
   }
}

// A buffer the layout does not have (another set, another binding) fails the pass rather than
// being looked up past the layout's arrays.
TEST_F(ApplyLayout, AccessesOutsideTheLayoutFail)
{
   const struct {
      const char *name;
      uint32_t set, binding;
   } cases[] = {{"a set the layout lacks", 1, 0}, {"a binding the set lacks", 0, 3}};
   for (const auto &k : cases) {
      SCOPED_TRACE(k.name);
      TearDown();
      SetUp();
      gen(80, true);
      sets({{{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, kSurface, -1, 0, 0}}});
      out(0, read(block(resource(k.set, k.binding, c32(0), 1), 1), c32(0)));
      EXPECT_FALSE(run());
      EXPECT_LE(map.surface_count, OZK_MAX_BINDING_TABLE_SIZE);
   }
}

class ApplyLayoutTextures : public ApplyLayout {
 protected:
   ozk_sampler_obj two_planes = {};
   std::vector<ozk_sampler_obj *> immutable;

   nir_variable *texture_var(uint32_t set, uint32_t binding, uint32_t array_size)
   {
      const glsl_type *t = glsl_builtin_sampler_lookup(GLSL_SAMPLER_DIM_2D, false, false, 0);
      if (array_size > 1)
         t = glsl_array_of(t, array_size, 0);
      nir_variable *v = nir_shader_make_variable(shader, nir_var_uniform, t, "tex");
      v->data.descriptor_set = (int32_t)set;
      v->data.binding = binding;
      return v;
   }
   // A texture of var[index] (or var) with a plane source, and a sampler of the same
   // binding unless it is a plain image; returns the instruction.
   nir_tex_insn *sample(nir_variable *var, nir_value *index, uint32_t plane, bool sampler = true)
   {
      nir_deref_insn *d = nir_build_deref_var(&b, var);
      if (index)
         d = nir_build_deref_array(&b, d, index);
      nir_value *coord = nir_builder_const(&b, 2, 32, nullptr);
      nir_value *lod = c32(0), *p = c32(plane);
      nir_tex_insn *tex = nir_tex_alloc(shader, sampler ? 5 : 4);
      tex->op = nir_texop_txf;
      tex->sampler_dim = GLSL_SAMPLER_DIM_2D;
      tex->dest_type = nir_type_uint32;
      tex->coord_components = 2;
      const std::pair<uint32_t, nir_value *> srcs[] = {{nir_tex_src_coord, coord},
                                                       {nir_tex_src_lod, lod},
                                                       {nir_tex_src_texture_deref, &d->def},
                                                       {nir_tex_src_plane, p},
                                                       {nir_tex_src_sampler_deref, &d->def}};
      for (unsigned i = 0; i < tex->num_srcs; i++) {
         tex->src[i].src_type = srcs[i].first;
         tex->src[i].src.value = srcs[i].second;
      }
      nir_value_setup(&tex->insn, &tex->def, 4, 32);
      nir_builder_emit_instr(&b, &tex->insn);
      out(0, nir_builder_channel_of(&b, &tex->def, 0));
      return tex;
   }
   static int src(const nir_tex_insn *t, uint32_t kind)
   {
      for (unsigned i = 0; i < t->num_srcs; i++)
         if (t->src[i].src_type == kind)
            return (int)i;
      return -1;
   }
};

// Two-plane immutable samplers take one entry per element and plane; a constant index counts
// the planes of the elements before it, a dynamic one stays as an offset source.
TEST_F(ApplyLayoutTextures, PlanesAndArrayIndices)
{
   two_planes.plane_count = 2;
   immutable = {&two_planes, &two_planes};
   sets({{{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2, kSurface | kSampler}}});
   bindings[0][0].immutable_samplers = immutable.data();
   nir_variable *v = texture_var(0, 0, 2);
   nir_tex_insn *constant = sample(v, c32(1), 1);
   nir_tex_insn *dynamic = sample(v, lane(), 1);
   ASSERT_TRUE(run());
   EXPECT_EQ("", validate());
   EXPECT_EQ(4u, map.surface_count);
   EXPECT_EQ(4u, map.sampler_count);
   for (uint32_t i = 0; i < 4; i++) {
      EXPECT_EQ(i / 2, surfaces[i].index);
      EXPECT_EQ(i % 2, surfaces[i].plane);
   }
   EXPECT_EQ(0 + 1 + 2u, constant->texture_index) << "slot + plane + the planes of element 0";
   EXPECT_EQ(3u, constant->sampler_index);
   EXPECT_LT(src(constant, nir_tex_src_texture_deref), 0);
   EXPECT_LT(src(constant, nir_tex_src_plane), 0);
   EXPECT_EQ(1u, dynamic->texture_index);
   ASSERT_GE(src(dynamic, nir_tex_src_texture_offset), 0);
   ASSERT_GE(src(dynamic, nir_tex_src_sampler_offset), 0);
   // The run-time index is kept within the array, so that an index past it stays in the table.
   for (auto kind : {nir_tex_src_texture_offset, nir_tex_src_sampler_offset}) {
      nir_insn *p = nir_value_producer(dynamic->src[src(dynamic, kind)].src.value);
      EXPECT_TRUE(p->kind == nir_insn_alu && nir_insn_as_alu(p)->op == nir_op_umin) << kind;
   }
}

// A sampler array that does not fit the sampler table's 128 entries is read through the
// sampler handle in its descriptor data.
TEST_F(ApplyLayoutTextures, SamplersPastTheTableUseHandles)
{
   gen(80, false);
   sets({{{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 100,
           kSurface | kSampler | OZK_DESC_SAMPLED_IMAGE_HANDLES, -1, 8, 0}}});
   map.sampler_count = 60;
   nir_tex_insn *t = sample(texture_var(0, 0, 100), c32(3), 0);
   ASSERT_TRUE(run());
   EXPECT_EQ("", validate());
   EXPECT_EQ(60u, map.sampler_count);
   EXPECT_GE(src(t, nir_tex_src_sampler_handle), 0);
   EXPECT_LT(src(t, nir_tex_src_sampler_deref), 0);
   EXPECT_EQ(1u + 3u, t->texture_index) << "after the descriptor buffer's slot";
}

// Generation 7 applies the view's swizzle from the descriptor data; later generations do not.
TEST_F(ApplyLayoutTextures, TextureSwizzleOnGeneration7Only)
{
   for (int verx10 : {70, 75}) {
      TearDown();
      SetUp();
      gen(verx10, true);
      sets({{{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, kSurface | OZK_DESC_TEXTURE_SWIZZLE, -1, 8, 0}}});
      sample(texture_var(0, 0, 1), nullptr, 0, false);
      ASSERT_TRUE(run());
      EXPECT_EQ("", validate());
      EXPECT_EQ(verx10 == 70 ? 1u : 0u, count(nir_intrinsic_load_ubo)) << verx10;
      EXPECT_EQ(verx10 == 70 ? 4u * 7 : 0u, count_alus(impl, nir_op_bcsel)) << verx10;
   }
}

// The swizzled value takes the place of the texture's result in every use the shader made of
// it, the whole vector and single channels alike; the selects alone go on reading the result.
TEST_F(ApplyLayoutTextures, TextureSwizzleTakesEveryUseOfTheResult)
{
   gen(70, true);
   sets({{{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, kSurface | OZK_DESC_TEXTURE_SWIZZLE, -1, 8, 0}}});
   nir_tex_insn *tex = sample(texture_var(0, 0, 1), nullptr, 0, false);
   out(1, &tex->def);
   out(2, nir_builder_channel_of(&b, &tex->def, 2));
   ASSERT_TRUE(run());
   EXPECT_EQ("", validate());
   const auto users_of = [](nir_value *v) {
      std::vector<nir_insn *> users;
      for (nir_use_ring *u = v->uses.next; u != &v->uses; u = u->next)
         users.push_back(nir_operand_parent_insn(nir_operand_from_use(u)));
      return users;
   };
   unsigned outputs = 0;
   count_insns(impl, [&](nir_insn *i) {
      if (i->kind != nir_insn_intrinsic ||
          nir_insn_as_intrinsic(i)->intrinsic != nir_intrinsic_unit_test_output)
         return false;
      outputs++;
      nir_value *v = nir_insn_as_intrinsic(i)->src[0].value;
      nir_insn *p = nir_value_producer(v);
      if (p->kind == nir_insn_alu && nir_insn_as_alu(p)->op == nir_op_mov)
         v = nir_insn_as_alu(p)->src[0].src.value;
      EXPECT_NE(&tex->def, v) << "output " << nir_intrinsic_base(nir_insn_as_intrinsic(i));
      return false;
   });
   EXPECT_EQ(3u, outputs);
   for (nir_insn *channel : users_of(&tex->def)) {
      nir_value *picked = nir_instr_result(channel);
      ASSERT_NE(nullptr, picked);
      for (nir_insn *select : users_of(picked))
         EXPECT_TRUE(select->kind == nir_insn_alu && nir_insn_as_alu(select)->op == nir_op_bcsel);
   }
}

// Constant data: from its table slot in relocation mode, else from the relocated address
// with the offset clamped; the base workgroup id comes from the push constants.
TEST_F(ApplyLayout, ConstantDataAndBaseWorkgroup)
{
   for (bool relocations : {true, false}) {
      TearDown();
      SetUp();
      gen(80, relocations);
      sets({});
      shader->constant_data_size = 64;
      nir_intrinsic_insn *lc = nir_intrinsic_alloc(shader, nir_intrinsic_load_constant);
      lc->src[0].value = lane();
      nir_intrinsic_set_base(lc, 16);
      nir_intrinsic_set_range(lc, 48);
      lc->num_components = 1;
      nir_value_setup(&lc->insn, &lc->def, 1, 32);
      nir_builder_emit_instr(&b, &lc->insn);
      out(0, &lc->def);
      out(1, nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_base_workgroup_id, 0, 3, 32));
      ASSERT_TRUE(run());
      EXPECT_EQ("", validate());
      EXPECT_EQ(relocations ? 1u : 0u, map.surface_count);
      EXPECT_EQ(relocations ? 1u : 0u, count(nir_intrinsic_load_ubo));
      EXPECT_EQ(relocations ? 0u : 2u, count(nir_intrinsic_load_reloc_const_korva));
      EXPECT_EQ(relocations ? 0u : 1u, count_alus(impl, nir_op_umin));
      EXPECT_EQ(1u, count(nir_intrinsic_load_push_constant));
      if (relocations) {
         EXPECT_EQ(OZK_BIND_SET_SHADER_CONSTANTS, surfaces[0].set);
         count_insns(impl, [](nir_insn *i) {
            if (i->kind == nir_insn_intrinsic &&
                nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_load_ubo) {
               EXPECT_EQ(16u, nir_intrinsic_range_base(nir_insn_as_intrinsic(i)));
            }
            return false;
         });
      }
   }
}

} // namespace
