/*
 * Builds texture instructions with their constants and coordinates, and compares what a shader
 * outputs in the interpreter before and after texture lowering. The builders append to the block
 * that where() returns, so operands must be built before the instruction that reads them.
 * same_samples() lowers a clone and keeps the fixture's shader as the reference, while lower()
 * changes that shader itself; a test that needs both should therefore compare first. The search
 * functions at the end then pick out instructions and sources of the lowered shader.
 */
#include "tex_lowering_test_util.h"

#include <cstring>

#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_validate.h"
#include "util/mem/memctx.h"

void TexLoweringTest::SetUp()
{
   InterpTest::SetUp();
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   place = nullptr;
}

nir_tex_insn *TexLoweringTest::tex(uint32_t op, uint32_t dim, std::initializer_list<tex_src> srcs,
                                   unsigned components, nir_alu_type_code type, bool array)
{
   nir_tex_insn *t = nir_tex_alloc(shader, (unsigned)srcs.size());
   t->op = op;
   t->sampler_dim = dim;
   t->dest_type = type;
   t->is_array = array;
   unsigned i = 0;
   for (const tex_src &s : srcs) {
      t->src[i].src_type = s.kind;
      t->src[i].src.value = s.value;
      // The count covers the whole coordinate vector, so for an array texture it includes the
      // layer if the vector carries one.
      if (s.kind == nir_tex_src_coord)
         t->coord_components = s.value->num_components;
      if (s.kind == nir_tex_src_comparator)
         t->shadow_compare = 1;
      i++;
   }
   // A type without a size of its own gives 0 here, and the result is then 32 bits.
   nir_value_setup(&t->insn, &t->def, components, nir_alu_type_bit_size(type) ? nir_alu_type_bit_size(type) : 32);
   nir_instr_place_at_cursor(nir_insert_after_block, where(), &t->insn);
   return t;
}

nir_value *TexLoweringTest::f32(float v)
{
   uint32_t bits;
   memcpy(&bits, &v, 4);
   return imm(where(), bits);
}

nir_value *TexLoweringTest::vecf(std::initializer_list<float> v)
{
   nir_load_const_insn *k = nir_load_const_alloc(shader, (unsigned)v.size(), 32);
   unsigned i = 0;
   for (float x : v) {
      // Writing f32 sets only four bytes of the constant, so the rest is cleared first.
      k->value[i].u64 = 0;
      k->value[i++].f32 = x;
   }
   nir_instr_place_at_cursor(nir_insert_after_block, where(), &k->insn);
   return &k->def;
}

nir_value *TexLoweringTest::veci(std::initializer_list<int32_t> v, unsigned bit_size)
{
   nir_load_const_insn *k = nir_load_const_alloc(shader, (unsigned)v.size(), bit_size);
   unsigned i = 0;
   // Negative values are cut to the constant's width: -1 at 16 bits is stored as 0xffff. 64 bits
   // is a case apart because shifting a 64-bit one by 64 is undefined.
   for (int32_t x : v)
      k->value[i++].u64 = (uint64_t)(int64_t)x & (bit_size == 64 ? ~0ull : (1ull << bit_size) - 1);
   nir_instr_place_at_cursor(nir_insert_after_block, where(), &k->insn);
   return &k->def;
}

// Lanes are taken in quads: x is bit 0 of the lane, y is bit 1 and q is the number of the quad.
// Each component is base + x * dx + y * dy + q * dq, so dx and dy set the differences within a
// quad. With base 0.5, dx 0.25 and dq 1, lane 5 has x = 1, y = 0, q = 1 and gets 1.75. A step that
// is absent or 0 adds no instructions. base must have 1 to 4 entries.
nir_value *TexLoweringTest::lane_coord(std::vector<float> base, std::vector<float> dx,
                                       std::vector<float> dy, std::vector<float> dq)
{
   nir_bblock *b = where();
   nir_value *lane = lane_index(b);
   nir_value *x = op(b, nir_op_u2f32, {op(b, nir_op_iand, {lane, imm(b, 1)})});
   nir_value *y = op(b, nir_op_u2f32, {op(b, nir_op_iand, {op(b, nir_op_ushr, {lane, imm(b, 1)}), imm(b, 1)})});
   nir_value *q = op(b, nir_op_u2f32, {op(b, nir_op_ushr, {lane, imm(b, 2)})});
   nir_value *comps[4];
   for (unsigned c = 0; c < base.size(); c++) {
      nir_value *v = f32(base[c]);
      if (c < dx.size() && dx[c] != 0)
         v = op(b, nir_op_fadd, {v, op(b, nir_op_fmul, {x, f32(dx[c])})});
      if (c < dy.size() && dy[c] != 0)
         v = op(b, nir_op_fadd, {v, op(b, nir_op_fmul, {y, f32(dy[c])})});
      if (c < dq.size() && dq[c] != 0)
         v = op(b, nir_op_fadd, {v, op(b, nir_op_fmul, {q, f32(dq[c])})});
      comps[c] = v;
   }
   switch (base.size()) {
   case 1: return comps[0];
   case 2: return op(b, nir_op_vec2, {comps[0], comps[1]});
   case 3: return op(b, nir_op_vec3, {comps[0], comps[1], comps[2]});
   default: return op(b, nir_op_vec4, {comps[0], comps[1], comps[2], comps[3]});
   }
}

// Each component is base + lane * step in wrapping 32-bit arithmetic, so negative steps work: base
// 10 and step -1 give 7 in lane 3. Unlike in lane_coord(), step must be at least as long as base.
nir_value *TexLoweringTest::lane_icoord(std::vector<int32_t> base, std::vector<int32_t> step)
{
   nir_bblock *b = where();
   nir_value *lane = lane_index(b);
   nir_value *comps[4];
   for (unsigned c = 0; c < base.size(); c++)
      comps[c] = op(b, nir_op_iadd, {imm(b, (uint32_t)base[c]),
                                     op(b, nir_op_imul, {lane, imm(b, (uint32_t)step[c])})});
   switch (base.size()) {
   case 1: return comps[0];
   case 2: return op(b, nir_op_vec2, {comps[0], comps[1]});
   case 3: return op(b, nir_op_vec3, {comps[0], comps[1], comps[2]});
   default: return op(b, nir_op_vec4, {comps[0], comps[1], comps[2], comps[3]});
   }
}

// Each channel's value tells where it was read: binding 1, level 2, layer 3, y 4, x 5, z 0,
// channel 1 holds 12345.125. Values can repeat once x, y or layer reaches 10 or z reaches 2. Depth
// shrinks with the level, but the number of layers does not.
interp_texture TexLoweringTest::texture(uint32_t binding, uint32_t w, uint32_t h, uint32_t layers,
                                        uint32_t levels, uint32_t depth)
{
   interp_texture t;
   t.binding = binding;
   t.width = w, t.height = h, t.layers = layers, t.levels = levels, t.depth = depth;
   for (uint32_t level = 0; level < levels; level++) {
      const uint32_t lw = std::max(1u, w >> level), lh = std::max(1u, h >> level);
      const uint32_t ld = std::max(1u, depth >> level);
      for (uint32_t layer = 0; layer < layers; layer++)
         for (uint32_t z = 0; z < ld; z++)
            for (uint32_t y = 0; y < lh; y++)
               for (uint32_t x = 0; x < lw; x++)
                  for (uint32_t k = 0; k < 4; k++) {
                     const float v = (float)(10000.0 * binding + level * 1000 + layer * 100 +
                                             y * 10 + x + z * 0.5 + k / 8.0);
                     uint32_t bits;
                     memcpy(&bits, &v, 4);
                     t.texels.push_back(bits);
                  }
   }
   return t;
}

interp_config TexLoweringTest::config(unsigned lanes, std::vector<interp_texture> textures)
{
   interp_config c;
   c.workgroup_size[0] = lanes;
   c.textures = std::move(textures);
   return c;
}

// The reference run comes first, so a shader that cannot run is reported as such and not blamed on
// the lowering. The clone is validated before it is run.
std::string TexLoweringTest::same_samples(const nir_tex_lowering_options &o, const interp_config &c)
{
   const interp_result before = interp_run(shader, c);
   if (before.status != interp_ok)
      return "the original stops: " + before.message;
   nir_shader_ir *copy = nir_shader_clone(mem_ctx, shader);
   nir_pass_texture_ops_lower(copy, &o);
   char *messages = nullptr;
   nir_validate_shader(copy, &messages);
   if (messages) {
      // The text is copied because messages is freed before the return.
      std::string m = messages;
      memctx_free(messages);
      return "invalid: " + m;
   }
   const interp_result after = interp_run(copy, c);
   if (after.status != interp_ok)
      return "the lowered shader stops: " + after.message;
   return interp_compare(before, after);
}

bool TexLoweringTest::lower(const nir_tex_lowering_options &o)
{
   const bool progress = nir_pass_texture_ops_lower(shader, &o);
   EXPECT_EQ(validate(), "");
   return progress;
}

std::vector<nir_tex_insn *> TexLoweringTest::texes()
{
   std::vector<nir_tex_insn *> r;
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
         if (i->kind == nir_insn_tex)
            r.push_back(nir_insn_as_tex(i));
   return r;
}

std::vector<std::vector<uint64_t>> TexLoweringTest::run_outputs(const interp_config &c, uint32_t base)
{
   const interp_result r = interp_run(shader, c);
   EXPECT_EQ(r.message, "");
   auto it = r.unit_outputs.find(base);
   // An output that was never written gives an empty vector, where at() would throw.
   return it == r.unit_outputs.end() ? std::vector<std::vector<uint64_t>>{} : it->second;
}

nir_value *tex_src_value(const nir_tex_insn *t, uint32_t kind)
{
   for (unsigned i = 0; i < t->num_srcs; i++)
      if (t->src[i].src_type == kind)
         return t->src[i].src.value;
   return nullptr;
}

nir_alu_insn *alu_of(nir_value *v)
{
   nir_insn *i = nir_value_producer(v);
   return i->kind == nir_insn_alu ? nir_insn_as_alu(i) : nullptr;
}

float bits_float(uint64_t bits)
{
   // Results are held in 64-bit words, and the float is in the low half: 0x3f800000 gives 1.0.
   const uint32_t w = (uint32_t)bits;
   float f;
   memcpy(&f, &w, 4);
   return f;
}
