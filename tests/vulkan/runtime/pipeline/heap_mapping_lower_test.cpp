// Descriptor-heap mapping lowering: the IR before and after. Heap offsets of textures and
// samplers are evaluated in the IR interpreter (push data and memory laid out by the test);
// embedded samplers, texel fetches, buffer accesses through addresses and read-only data, and
// the mapping search with its empty and overflowing ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_builder_tex.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/nir_print.h"
#include "compiler/ir/nir_validate.h"
#include "../../../compiler/spirv/spirv_test_util.h"
#include "interp.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/pipeline/heap_mapping_lower.h"

namespace {

// Runs the descriptor-heap lowering on small shaders and checks the mapping search by itself. The
// tests describe mappings in a mapping_info, build a shader, run the pass, and then either inspect
// the changed instructions or let eval_tex_srcs compute the new heap offsets for comparison with
// numbers worked out by hand. The reference that add() returns is invalid once a further add()
// grows the vector, so its source data must be filled in first. For the same reason get() comes
// after the last add(), since it hands out the vector's current storage.
struct mapping_info {
   std::vector<VkDescriptorSetAndBindingMappingEXT> mappings;
   VkShaderDescriptorSetAndBindingMappingInfoEXT info = {
      VK_STRUCTURE_TYPE_SHADER_DESCRIPTOR_SET_AND_BINDING_MAPPING_INFO_EXT};
   VkDescriptorSetAndBindingMappingEXT &add(uint32_t set, uint32_t first, uint32_t count,
                                            uint32_t mask, VkDescriptorMappingSourceEXT source)
   {
      VkDescriptorSetAndBindingMappingEXT m = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_AND_BINDING_MAPPING_EXT};
      m.descriptorSet = set;
      m.firstBinding = first;
      m.bindingCount = count;
      m.resourceMask = mask;
      m.source = source;
      mappings.push_back(m);
      return mappings.back();
   }
   const VkShaderDescriptorSetAndBindingMappingInfoEXT *get()
   {
      info.mappingCount = (uint32_t)mappings.size();
      info.pMappings = mappings.data();
      return &info;
   }
};

// A fragment shader under construction with its builder.
struct heap_shader {
   // The builder is given a pointer to these options, so they live beside the shader and must be
   // set before it is created.
   nir_compiler_options options = {};
   nir_build_ctx b;
   // With keep_multiplications the options forbid turning a multiplication by a power of two into
   // a shift, so a test can check both forms of the address arithmetic.
   explicit heap_shader(bool keep_multiplications = false)
   {
      options.no_shift_multiply = keep_multiplications;
      b = nir_builder_simple_shader(ZORN_SHADER_FRAGMENT, &options, "heap");
   }
   ~heap_shader() { memctx_free(b.shader); }
   // Set and binding are what the pass compares with the mappings. The variables all share one
   // name, so a test tells them apart by these two numbers.
   nir_variable *var(uint32_t mode, const glsl_type *type, uint32_t set, uint32_t binding)
   {
      nir_variable *v = nir_shader_make_variable(b.shader, mode, type, "res");
      v->data.descriptor_set = (int32_t)set;
      v->data.binding = binding;
      return v;
   }
   // A texture deref of the variable, of an element when index is given.
   nir_deref_insn *deref(nir_variable *v, nir_value *index = nullptr)
   {
      nir_deref_insn *d = nir_build_deref_var(&b, v);
      return index ? nir_build_deref_array(&b, d, index) : d;
   }
   // Builds a 1D texture instruction. A texel fetch takes an integer coordinate and an explicit
   // level, the other operations a float coordinate.
   nir_tex_insn *tex(uint32_t op, nir_deref_insn *texture, nir_deref_insn *sampler)
   {
      nir_tex_build_record r = {};
      r.op = op;
      r.coord = op == nir_texop_txf ? nir_builder_imm_int(&b, 0, 32) : nir_builder_imm_float(&b, 0.5, 32);
      if (op == nir_texop_txf)
         r.lod = nir_builder_imm_int(&b, 0, 32);
      r.texture_deref = texture;
      r.sampler_deref = sampler;
      r.dim = GLSL_SAMPLER_DIM_1D;
      r.dest_type = nir_type_float32;
      nir_value *v = nir_builder_tex_from_record(&b, r);
      // The builder returns the result value, so the instruction is found through its producer.
      // Tests keep this pointer across the pass, which works because the pass edits the
      // instruction in place.
      return nir_insn_as_tex(nir_value_producer(v));
   }
   std::string print() const
   {
      char *buf = nullptr;
      size_t size = 0;
      FILE *f = open_memstream(&buf, &size);
      nir_shader_print_to_file(b.shader, f);
      // The memory stream's buffer and size are final only after the close, so the string is made
      // afterwards. The buffer comes from malloc and is released with free.
      fclose(f);
      std::string s(buf, size);
      free(buf);
      return s;
   }
};

// Gives the position of the first source of this type, or -1, so callers can test for absence as
// well as read the value.
int src_of(const nir_tex_insn *tex, uint32_t type)
{
   for (unsigned s = 0; s < tex->num_srcs; s++)
      if (tex->src[s].src_type == type)
         return (int)s;
   return -1;
}

// The value of the given texture source, computed by the interpreter: the source is written to
// an output and every texture instruction is taken out first (the fake texture unit knows no
// heaps).
std::vector<uint64_t> eval_tex_srcs(heap_shader &s, std::vector<std::pair<nir_tex_insn *, uint32_t>> srcs,
                                    const interp_config &config)
{
   // Numbers the outputs in request order, so entry n of the result belongs to request n.
   uint32_t base = 0;
   for (auto &[tex, type] : srcs) {
      const int k = src_of(tex, type);
      EXPECT_GE(k, 0);
      // A function that returns a value cannot use ASSERT, so a missing source ends in an empty
      // vector, and the size check in the calling test then fails.
      if (k < 0)
         return {};
      nir_intrinsic_insn *o = nir_intrinsic_alloc(s.b.shader, nir_intrinsic_unit_test_output);
      o->src[0].value = tex->src[k].src.value;
      nir_intrinsic_set_base(o, base++);
      // The output goes directly before its texture instruction, a place where the source value is
      // already computed.
      nir_builder_set_cursor(&s.b, nir_insert_before_instr, &tex->insn);
      nir_builder_emit_instr(&s.b, &o->insn);
   }
   // The instructions are gathered first and detached afterwards, so the list is not changed while
   // it is being walked. Nothing in these tests reads a texture result, so no use is left behind.
   std::vector<nir_insn *> texs;
   nir_impl_walk_insns(s.b.impl, [&](nir_bblock *, nir_insn *i) {
      if (i->kind == nir_insn_tex)
         texs.push_back(i);
   });
   for (nir_insn *i : texs)
      nir_instr_detach(i);
   char *messages = nullptr;
   // The shader was edited by hand above, so it is validated again before it is interpreted.
   EXPECT_EQ(nir_validate_shader(s.b.shader, &messages), 0u) << (messages ? messages : "") << s.print();
   memctx_free(messages);
   const interp_result r = interp_run(s.b.shader, config);
   EXPECT_EQ(r.status, interp_ok) << r.message;
   std::vector<uint64_t> out;
   // An output that was never written gives all ones, which matches none of the expected offsets.
   for (uint32_t i = 0; i < base; i++)
      out.push_back(r.unit_outputs.count(i) ? r.unit_outputs.at(i).at(0).at(0) : ~0ull);
   return out;
}

const glsl_type *texture_array(uint32_t n)
{
   // The last argument, 0, gives the array no stride of its own, so the distance between elements
   // has to come from the mapping. The heap variable in a later test passes 48 there instead.
   return glsl_array_of(glsl_builtin_texture_lookup(GLSL_SAMPLER_DIM_1D, false, GLSL_TYPE_FLOAT), n, 0);
}
const glsl_type *combined_type()
{
   return glsl_builtin_sampler_lookup(GLSL_SAMPLER_DIM_1D, false, false, GLSL_TYPE_FLOAT);
}

uint32_t count_alu(nir_shader_ir *shader, uint32_t op)
{
   uint32_t n = 0;
   // Walks the first function of the shader, the one that holds the code in these tests.
   nir_impl_walk_insns(nir_link_owner<nir_func_record>(nir_seq_list_first(&shader->functions))->impl,
                       [&](nir_bblock *, nir_insn *i) {
                          n += i->kind == nir_insn_alu && nir_insn_as_alu(i)->op == op;
                       });
   return n;
}

// The mapping covers bindings 4 to 7 of set 0. A descriptor's index is its distance from binding 4
// plus its array element, times the stride 32, plus 256. For element 1 of binding 6 that is (2 +
// 1) x 32 + 256 = 352.
TEST(HeapMappingLower, ConstantOffsetSource)
{
   for (bool keep : {false, true}) {
      SCOPED_TRACE(keep ? "multiplications kept" : "shifts");
      mapping_info mi;
      auto &m = mi.add(0, 4, 4, VK_SPIRV_RESOURCE_TYPE_SAMPLED_IMAGE_BIT_EXT,
                       VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_CONSTANT_OFFSET_EXT);
      m.sourceData.constantOffset.heapOffset = 256;
      m.sourceData.constantOffset.heapArrayStride = 32;
      heap_shader s(keep);
      nir_variable *at6 = s.var(nir_var_uniform, texture_array(2), 0, 6);
      nir_variable *at4 = s.var(nir_var_uniform, texture_array(1), 0, 4);
      // Has the same binding number as at4 but lies in set 1, so it shows that the set is compared
      // too.
      nir_variable *other_set = s.var(nir_var_uniform, texture_array(1), 1, 4);
      // A lane-dependent index, so that nothing folds.
      nir_intrinsic_insn *lane = nir_intrinsic_alloc(s.b.shader, nir_intrinsic_load_local_invocation_index);
      nir_value *i = nullptr;
      {
         lane->num_components = 1;
         nir_value_setup(&lane->insn, &lane->def, 1, 32);
         nir_builder_emit_instr(&s.b, &lane->insn);
         // The interpreter's first lane has index 0, which makes i equal to 1 there.
         i = nir_builder_alu_2src(&s.b, nir_op_iadd, &lane->def, nir_builder_imm_int(&s.b, 1, 32));
      }
      nir_tex_insn *t6 = s.tex(nir_texop_tex, s.deref(at6, i), nullptr);
      nir_tex_insn *t4 = s.tex(nir_texop_tex, s.deref(at4, nir_builder_imm_int(&s.b, 0, 32)), nullptr);
      nir_tex_insn *untouched = s.tex(nir_texop_tex, s.deref(other_set, nir_builder_imm_int(&s.b, 0, 32)), nullptr);
      const std::string before = s.print();
      vk_embedded_sampler_list list;
      ASSERT_TRUE(vk_lower_descriptor_heap_mappings(s.b.shader, mi.get(), nullptr, &list));
      // Without embedded samplers the list stays empty and its pointer null, so there is nothing
      // to free.
      EXPECT_EQ(list.count, 0u);
      EXPECT_EQ(list.samplers, nullptr);
      EXPECT_NE(before, s.print());
      EXPECT_EQ(src_of(untouched, nir_tex_src_texture_deref), 0) << "no mapping: left alone";
      // The stride 32 is a power of two, so it becomes a shift unless the options keep
      // multiplications. Exactly one of the two forms must appear in each round.
      EXPECT_EQ(count_alu(s.b.shader, nir_op_ishl) > 0, !keep);
      EXPECT_EQ(count_alu(s.b.shader, nir_op_imul) > 0, keep);
      const std::vector<uint64_t> v = eval_tex_srcs(
         s, {{t6, nir_tex_src_texture_heap_offset}, {t4, nir_tex_src_texture_heap_offset}}, {});
      ASSERT_EQ(v.size(), 2u);
      EXPECT_EQ(v[0], (1u + 2u) * 32u + 256u) << "(i + 2) x 32 + 256 with i = 1";
      EXPECT_EQ(v[1], 256u);
   }
}

// One push word at byte 16 holds both indices: the texture's in the low 20 bits and the sampler's
// in the 12 bits above. With 0x12345 and 5 the offsets are 74565 x 64 + 1000 = 4773160 and 5 x 16
// + 8 = 88.
TEST(HeapMappingLower, CombinedIndexFromPushData)
{
   mapping_info mi;
   auto &m = mi.add(0, 0, 1, VK_SPIRV_RESOURCE_TYPE_COMBINED_SAMPLED_IMAGE_BIT_EXT,
                    VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_PUSH_INDEX_EXT);
   auto &p = m.sourceData.pushIndex;
   p.heapOffset = 1000;
   p.pushOffset = 16;
   p.heapIndexStride = 64;
   p.useCombinedImageSamplerIndex = VK_TRUE;
   p.samplerHeapOffset = 8;
   p.samplerPushOffset = 40; // not read: the combined index serves both halves
   p.samplerHeapIndexStride = 16;
   heap_shader s;
   nir_variable *v = s.var(nir_var_uniform, combined_type(), 0, 0);
   nir_deref_insn *d = s.deref(v);
   // A combined descriptor is one variable, so the same deref serves as texture and as sampler.
   nir_tex_insn *t = s.tex(nir_texop_tex, d, d);
   vk_embedded_sampler_list list;
   ASSERT_TRUE(vk_lower_descriptor_heap_mappings(s.b.shader, mi.get(), nullptr, &list));
   interp_config c;
   c.push_constants.resize(64);
   const uint32_t word = (5u << 20) | 0x12345u;
   // The other push bytes stay zero. Reading the sampler index at byte 40 would therefore give
   // offset 8 instead of 88.
   memcpy(&c.push_constants[16], &word, 4);
   const std::vector<uint64_t> r = eval_tex_srcs(
      s, {{t, nir_tex_src_texture_heap_offset}, {t, nir_tex_src_sampler_heap_offset}}, c);
   ASSERT_EQ(r.size(), 2u);
   EXPECT_EQ(r[0], 0x12345u * 64 + 1000);
   EXPECT_EQ(r[1], 5u * 16 + 8);
}

// The push data holds the address of a table of 32-bit indices. Element 5 is read at 0x10000 + 12
// + 5 x 4, which is byte 32 of the region, and the value 77 found there gives the heap offset 77 x
// 4 + 3 = 311.
TEST(HeapMappingLower, IndexArrayInMemory)
{
   mapping_info mi;
   auto &m = mi.add(0, 0, 8, VK_SPIRV_RESOURCE_TYPE_SAMPLED_IMAGE_BIT_EXT,
                    VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_INDIRECT_INDEX_ARRAY_EXT);
   auto &a = m.sourceData.indirectIndexArray;
   a.pushOffset = 8;
   a.addressOffset = 12;
   a.heapIndexStride = 4;
   a.heapOffset = 3;
   heap_shader s;
   nir_variable *v = s.var(nir_var_uniform, texture_array(8), 0, 0);
   nir_tex_insn *t = s.tex(nir_texop_tex, s.deref(v, nir_builder_imm_int(&s.b, 5, 32)), nullptr);
   vk_embedded_sampler_list list;
   ASSERT_TRUE(vk_lower_descriptor_heap_mappings(s.b.shader, mi.get(), nullptr, &list));
   interp_config c;
   c.push_constants.resize(16);
   const uint64_t table = 0x10000;
   // The table's address takes eight bytes of push data, starting at pushOffset.
   memcpy(&c.push_constants[8], &table, 8);
   interp_global_region g;
   g.address = table;
   g.bytes.resize(64);
   const uint32_t index = 77; // the word at table + 5 x 4 + 12
   memcpy(&g.bytes[32], &index, 4);
   c.globals.push_back(g);
   const std::vector<uint64_t> r = eval_tex_srcs(s, {{t, nir_tex_src_texture_heap_offset}}, c);
   ASSERT_EQ(r.size(), 1u);
   EXPECT_EQ(r[0], 77u * 4 + 3) << "the element picks the index entry; no array stride";
}

VkSamplerCreateInfo sampler_info(VkFilter filter)
{
   // The remaining fields stay zero, so two infos with different filters differ in nothing else.
   VkSamplerCreateInfo info = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
   info.magFilter = info.minFilter = filter;
   return info;
}

// Bindings 0 and 1 share the linear sampler through one mapping and binding 2 has the nearest one.
// Three textures therefore need just two list entries, and their sampler indices are 0, 0 and 1.
TEST(HeapMappingLower, EmbeddedSamplersAreGatheredInOrderOfFirstUse)
{
   // The mappings hold pointers to these two infos, so they must stay alive until the pass has
   // run.
   const VkSamplerCreateInfo linear = sampler_info(VK_FILTER_LINEAR);
   const VkSamplerCreateInfo nearest = sampler_info(VK_FILTER_NEAREST);
   mapping_info mi;
   auto &m0 = mi.add(0, 0, 2, VK_SPIRV_RESOURCE_TYPE_COMBINED_SAMPLED_IMAGE_BIT_EXT,
                     VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_CONSTANT_OFFSET_EXT);
   m0.sourceData.constantOffset.pEmbeddedSampler = &linear;
   auto &m1 = mi.add(0, 2, 1, VK_SPIRV_RESOURCE_TYPE_COMBINED_SAMPLED_IMAGE_BIT_EXT,
                     VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_CONSTANT_OFFSET_EXT);
   m1.sourceData.constantOffset.pEmbeddedSampler = &nearest;
   heap_shader s;
   nir_variable *a = s.var(nir_var_uniform, combined_type(), 0, 0);
   nir_variable *b = s.var(nir_var_uniform, combined_type(), 0, 1);
   nir_variable *c = s.var(nir_var_uniform, combined_type(), 0, 2);
   // A binding no mapping covers: its sampler stays (the API forbids it; nothing breaks).
   nir_variable *unmapped = s.var(nir_var_uniform, combined_type(), 3, 0);
   nir_tex_insn *ta = s.tex(nir_texop_tex, s.deref(a), s.deref(a));
   // Has no sampler deref, yet it must receive the embedded sampler that belongs to its texture's
   // mapping.
   nir_tex_insn *tb = s.tex(nir_texop_tex, s.deref(b), nullptr);
   nir_tex_insn *tc = s.tex(nir_texop_tex, s.deref(c), s.deref(c));
   nir_tex_insn *tu = s.tex(nir_texop_tex, s.deref(unmapped), s.deref(unmapped));
   vk_embedded_sampler_list list;
   ASSERT_TRUE(vk_lower_descriptor_heap_mappings(s.b.shader, mi.get(), nullptr, &list));
   ASSERT_EQ(list.count, 2u);
   vk_sampler_state want;
   vk_sampler_state_from_info(&want, &linear);
   // The comparison covers the whole struct byte by byte, so the expected state is made by the
   // runtime's own conversion rather than filled in by hand.
   EXPECT_EQ(memcmp(&list.samplers[0], &want, sizeof(want)), 0);
   vk_sampler_state_from_info(&want, &nearest);
   EXPECT_EQ(memcmp(&list.samplers[1], &want, sizeof(want)), 0);
   // The caller owns the array that the pass allocated and releases it with free.
   free(list.samplers);
   for (nir_tex_insn *t : {ta, tb, tc}) {
      EXPECT_TRUE(t->tex_flags & NIR_TEX_EMBEDDED_SAMPLER);
      // The sampler is now named by sampler_index, so its deref must be gone, while the texture
      // half still gets a heap offset.
      EXPECT_EQ(src_of(t, nir_tex_src_sampler_deref), -1);
      EXPECT_GE(src_of(t, nir_tex_src_texture_heap_offset), 0);
   }
   EXPECT_EQ(ta->sampler_index, 0u);
   EXPECT_EQ(tb->sampler_index, 0u);
   EXPECT_EQ(tc->sampler_index, 1u);
   EXPECT_FALSE(tu->tex_flags & NIR_TEX_EMBEDDED_SAMPLER);
   EXPECT_GE(src_of(tu, nir_tex_src_sampler_deref), 0);
   EXPECT_TRUE(s.b.shader->info.uses_embedded_samplers);
   EXPECT_EQ(nir_validate_shader(s.b.shader, nullptr), 0u);
}

// A texel fetch does no filtering and needs no sampler. The sampler here sits in set 5, which no
// mapping covers, and its source must be removed all the same.
TEST(HeapMappingLower, TexelFetchesLoseTheirSampler)
{
   mapping_info mi;
   mi.add(0, 0, 1, VK_SPIRV_RESOURCE_TYPE_SAMPLED_IMAGE_BIT_EXT,
          VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_CONSTANT_OFFSET_EXT);
   heap_shader s;
   nir_variable *v = s.var(nir_var_uniform, texture_array(1), 0, 0);
   nir_variable *smp = s.var(nir_var_uniform, glsl_plain_sampler_type(), 5, 0);
   nir_tex_insn *t = s.tex(nir_texop_txf, s.deref(v, nir_builder_imm_int(&s.b, 0, 32)), s.deref(smp));
   vk_embedded_sampler_list list;
   ASSERT_TRUE(vk_lower_descriptor_heap_mappings(s.b.shader, mi.get(), nullptr, &list));
   EXPECT_GE(src_of(t, nir_tex_src_texture_heap_offset), 0);
   EXPECT_EQ(src_of(t, nir_tex_src_sampler_deref), -1);
   EXPECT_EQ(nir_validate_shader(s.b.shader, nullptr), 0u);
}

// Heap variables carry their own layout, so they are lowered even when the mapping info is null.
// Element 3 with a stride of 48 bytes lies at offset 144. An ordinary binding keeps its deref.
TEST(HeapMappingLower, WithoutMappingsOnlyHeapVariablesChange)
{
   heap_shader s;
   nir_variable *heap = s.var(nir_var_resource_heap,
                              glsl_array_of(glsl_builtin_texture_lookup(GLSL_SAMPLER_DIM_1D, false, GLSL_TYPE_FLOAT), 100, 48),
                              0, 0);
   nir_variable *plain = s.var(nir_var_uniform, texture_array(1), 0, 0);
   nir_tex_insn *from_heap =
      s.tex(nir_texop_tex, s.deref(heap, nir_builder_imm_int(&s.b, 3, 32)), nullptr);
   nir_tex_insn *bound = s.tex(nir_texop_tex, s.deref(plain, nir_builder_imm_int(&s.b, 0, 32)), nullptr);
   vk_embedded_sampler_list list;
   ASSERT_TRUE(vk_lower_descriptor_heap_mappings(s.b.shader, nullptr, nullptr, &list));
   // Checked before eval_tex_srcs, which takes the texture instructions out of the shader.
   EXPECT_EQ(src_of(bound, nir_tex_src_texture_deref), 0);
   const std::vector<uint64_t> r = eval_tex_srcs(s, {{from_heap, nir_tex_src_texture_heap_offset}}, {});
   ASSERT_EQ(r.size(), 1u);
   EXPECT_EQ(r[0], 3u * 48) << "the element's byte offset in the heap";

   // With neither mappings nor heap variables there is nothing to lower, and the pass reports this
   // by returning false.
   heap_shader none;
   none.tex(nir_texop_tex, none.deref(none.var(nir_var_uniform, texture_array(1), 0, 0),
                                      nir_builder_imm_int(&none.b, 0, 32)),
            nullptr);
   EXPECT_FALSE(vk_lower_descriptor_heap_mappings(none.b.shader, nullptr, nullptr, &list));
}

// The value of a constant, or of an iadd of constants.
uint64_t const_of(nir_value *v)
{
   uint64_t c = ~0ull;
   if (nir_value_const_u64(v, &c))
      return c;
   nir_insn *p = nir_value_producer(v);
   // Sums may be nested or left unfolded. A block offset of 32 plus a member offset of 4 is found
   // as 36 either way.
   if (p->kind == nir_insn_alu && nir_insn_as_alu(p)->op == nir_op_iadd)
      return const_of(nir_insn_as_alu(p)->src[0].src.value) + const_of(nir_insn_as_alu(p)->src[1].src.value);
   return ~0ull;
}

uint32_t count_intrinsics(nir_shader_ir *shader, uint32_t id)
{
   uint32_t n = 0;
   nir_impl_walk_insns(nir_link_owner<nir_func_record>(nir_seq_list_first(&shader->functions))->impl,
                       [&](nir_bblock *, nir_insn *i) {
                          n += i->kind == nir_insn_intrinsic && nir_insn_as_intrinsic(i)->intrinsic == id;
                       });
   return n;
}

// Buffers as the SPIR-V front end emits them: an address in push data, read-only push data,
// and a write into read-only data, which stays a write.
TEST(HeapMappingLower, BufferAccesses)
{
   // The members addressed.b and pushed.y both lie at byte 4 of their blocks, so an offset that
   // forgets the member would be noticed.
   const std::vector<uint32_t> code = spv_compile_glsl(R"(#version 450
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Addressed { uint a; uint b; } addressed;
layout(set = 0, binding = 1) uniform Pushed { uint x; uint y; } pushed;
layout(set = 0, binding = 2) buffer ReadOnly { uint z; } read_only;
void main() { addressed.b = addressed.a + pushed.y; read_only.z = 5u; })",
                                                       "comp", "vulkan1.1");
   ASSERT_FALSE(code.empty());
   spv_run run;
   run.use_buffer_formats();
   nir_shader_ir *shader = run.translate_shader(code, ZORN_SHADER_COMPUTE);
   ASSERT_NE(shader, nullptr) << run.all_text();

   mapping_info mi;
   // The eight bytes at push offset 8 hold the buffer's address, so accesses to this block become
   // global loads and stores.
   mi.add(0, 0, 1, VK_SPIRV_RESOURCE_TYPE_READ_WRITE_STORAGE_BUFFER_BIT_EXT,
          VK_DESCRIPTOR_MAPPING_SOURCE_PUSH_ADDRESS_EXT).sourceData.pushAddressOffset = 8;
   mi.add(0, 1, 1, VK_SPIRV_RESOURCE_TYPE_UNIFORM_BUFFER_BIT_EXT,
          VK_DESCRIPTOR_MAPPING_SOURCE_PUSH_DATA_EXT).sourceData.pushDataOffset = 32;
   // This storage buffer is mapped onto push data, which a shader can read but not write.
   mi.add(0, 2, 1, VK_SPIRV_RESOURCE_TYPE_READ_WRITE_STORAGE_BUFFER_BIT_EXT,
          VK_DESCRIPTOR_MAPPING_SOURCE_PUSH_DATA_EXT).sourceData.pushDataOffset = 48;
   const uint32_t stores_before = count_intrinsics(shader, nir_intrinsic_store_deref);
   // The two stores are those to addressed.b and read_only.z. Afterwards the first must be a
   // global store and the second must still be a deref store.
   ASSERT_EQ(stores_before, 2u);
   vk_embedded_sampler_list list;
   ASSERT_TRUE(vk_lower_descriptor_heap_mappings(shader, mi.get(), nullptr, &list));
   EXPECT_EQ(nir_validate_shader(shader, nullptr), 0u);
   EXPECT_EQ(count_intrinsics(shader, nir_intrinsic_load_global), 1u) << "addressed.a";
   EXPECT_EQ(count_intrinsics(shader, nir_intrinsic_store_global), 1u) << "addressed.b";
   EXPECT_EQ(count_intrinsics(shader, nir_intrinsic_store_deref), 1u)
      << "the write into read-only data is kept, not turned into a load";
   // pushed.y: a push-data load at 32 + 4; the address of the buffer: the push word at 8.
   uint32_t push_loads = 0;
   bool saw_y = false, saw_address = false;
   nir_impl_walk_insns(nir_link_owner<nir_func_record>(nir_seq_list_first(&shader->functions))->impl,
                       [&](nir_bblock *, nir_insn *i) {
                          if (i->kind != nir_insn_intrinsic)
                             return;
                          nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
                          if (in->intrinsic != nir_intrinsic_load_push_constant)
                             return;
                          push_loads++;
                          const uint64_t offset = const_of(in->src[0].value);
                          // The offset is the block's 32 plus the member's 4, and the range of 40
                          // takes in the four bytes read there.
                          saw_y |= offset == 36 && in->def.bit_size == 32 && nir_intrinsic_range(in) == 40;
                          saw_address |= offset == 8 && in->def.bit_size == 64;
                       });
   EXPECT_TRUE(saw_y);
   EXPECT_TRUE(saw_address);
   // This is a lower bound because the address may be loaded once for each access to the buffer.
   EXPECT_GE(push_loads, 2u);
   // The translated shader belongs to the test, not to the run object.
   memctx_free(shader);
}

TEST(HeapMappingLower, FindMappingRanges)
{
   mapping_info mi;
   // This empty range comes first and accepts every type, so a search that counted it as holding
   // binding 0 would return it.
   mi.add(0, 0, 0, ~0u, VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_CONSTANT_OFFSET_EXT);          // 0: no bindings
   // The sum of first binding and count wraps to 0x10 in 32 bits, so the end cannot be compared
   // directly. The distance works: 0xFFFFFFFF lies 0xF above the first binding, which is below
   // 0x20.
   mi.add(0, 0xFFFFFFF0u, 0x20, 0x2, VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_CONSTANT_OFFSET_EXT); // 1: to the top
   mi.add(1, 2, 3, 0x2, VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_CONSTANT_OFFSET_EXT);         // 2
   // Covers the same bindings as the entry before it, which wins for type 0x2. Type 0x4 is missing
   // from that entry's mask, so the search goes on to this one.
   mi.add(1, 2, 3, 0x6, VK_DESCRIPTOR_MAPPING_SOURCE_PUSH_DATA_EXT);                          // 3: shadowed
   const auto *info = mi.get();
   struct row {
      uint32_t set, binding, type;
      int want;
   } rows[] = {
      {0, 0, 0x2, -1}, {0, 5, 0x2, -1},            // an empty range holds no binding
      {0, 0xFFFFFFF0u, 0x2, 1}, {0, 0xFFFFFFFFu, 0x2, 1}, {0, 0xFFFFFFEFu, 0x2, -1},
      {0, 0xFFFFFFFFu, 0x4, -1},                   // the type must share a bit
      {1, 2, 0x2, 2}, {1, 4, 0x2, 2}, {1, 5, 0x2, -1}, {1, 1, 0x2, -1},
      {1, 3, 0x4, 3},                               // the first that matches wins
      {2, 2, 0x2, -1},
   };
   for (const row &r : rows) {
      const VkDescriptorSetAndBindingMappingEXT *m = vk_heap_find_mapping(info, r.set, r.binding, r.type);
      // The pointer's distance from the start of the array is the index of the mapping found, and
      // -1 stands for none.
      EXPECT_EQ(m ? (int)(m - info->pMappings) : -1, r.want) << r.set << " " << r.binding << " " << r.type;
   }
   EXPECT_EQ(vk_heap_find_mapping(nullptr, 0, 0, 1), nullptr);
}

} // namespace
