// Texture LOD and gradient lowerings: gradient lookups made explicit-LOD lookups (generic and
// cube-map), explicit LODs for biased shadow lookups with a minimum LOD and for stages without
// implicit derivatives, the sampler's own LOD bias, gradient lookups whose gradients are the
// coarse derivatives of their coordinate turned back into implicit lookups, and LOD queries
// over a coordinate that does not change across the quad.
#include <cfloat>

#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"
#include "compiler/ir/lower/nir_tex_lowering.h"

namespace {

nir_value *alu1(nir_build_ctx *b, uint32_t op, nir_value *x)
{
   return nir_builder_alu_1src(b, op, x);
}

nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, op, x, y);
}

// The result copies the component count and bit size of the source, so this fits intrinsics whose
// output has the shape of their input, as the derivatives do.
nir_value *intrinsic1(nir_build_ctx *b, uint32_t id, nir_value *src)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, id);
   in->num_components = src->num_components;
   in->src[0].value = src;
   nir_value_setup(&in->insn, &in->def, src->num_components, src->bit_size);
   nir_builder_emit_instr(b, &in->insn);
   return &in->def;
}

nir_value *to_f32(nir_build_ctx *b, nir_value *v)
{
   return v->bit_size == 32 ? v : alu1(b, nir_op_f2f32, v);
}

// A three-component mov reading v through the picks.
nir_value *swizzle3(nir_build_ctx *b, nir_value *v, uint8_t x, uint8_t y, uint8_t z)
{
   nir_alu_operand src = {};
   src.src.value = v;
   const uint8_t picks[3] = {x, y, z};
   // Swizzle entries past the third repeat the last pick, so the unused tail still names a
   // component that was asked for.
   for (unsigned k = 0; k < 16; k++)
      src.swizzle[k] = picks[k < 3 ? k : 2];
   return nir_builder_operand_value(b, &src, 3);
}

// The vector of the face-major ordering: v itself on a z face, (x, z, y) on a y face and
// (y, z, x) on an x face.
nir_value *face_order(nir_build_ctx *b, nir_value *cz, nir_value *cy, nir_value *v)
{
   // The selects put the major axis in the third component, which the caller divides by. For (0.2,
   // -0.9, 0.3) the y face is chosen and the result is (0.2, 0.3, -0.9). Testing cz first settles
   // a tie in favour of z, because cy can be true at the same time. The coordinate and both
   // gradients must go through the same cz and cy, or their components would no longer match.
   return nir_builder_alu_3src(
      b, nir_op_bcsel, cz, v,
      nir_builder_alu_3src(b, nir_op_bcsel, cy, swizzle3(b, v, 0, 2, 1), swizzle3(b, v, 1, 2, 0)));
}

// The plain derivative is accepted only when plain_coarse says that it is computed as a coarse
// one; otherwise the explicitly coarse opcode is required.
bool is_coarse(const nir_intrinsic_insn *in, bool x, bool plain_coarse)
{
   const uint32_t coarse = x ? nir_intrinsic_ddx_coarse : nir_intrinsic_ddy_coarse;
   const uint32_t plain = x ? nir_intrinsic_ddx : nir_intrinsic_ddy;
   return in->intrinsic == coarse || (plain_coarse && in->intrinsic == plain);
}

nir_cf_item *cf_prev(nir_cf_item *node)
{
   // The list's head sentinel has no predecessor, so a predecessor without one of its own is the
   // sentinel and not a node. The cast relies on the link being at the start of the item.
   nir_seq_link *prev = node->link.prev;
   return prev && prev->prev ? reinterpret_cast<nir_cf_item *>(prev) : nullptr;
}

bool list_has_block_jump(nir_seq_list *list)
{
   // The tail sentinel is the link without a successor, so the walk stops there before casting it
   // to a node.
   for (nir_seq_link *l = list->head.next; l && l->next; l = l->next)
      if (nir_cf_node_has_block_jump(reinterpret_cast<nir_cf_item *>(l)))
         return true;
   return false;
}

// No node between the derivative's block and the texture's block (both exclusive) ends one of
// its blocks with a jump; false also when the derivative's block is not before the texture's.
bool no_jump_between(nir_bblock *from, nir_bblock *to)
{
   // The walk goes backwards over siblings, so both blocks must be in the same control flow list.
   // The derivative's block is recognised before its own contents are looked at, which is what
   // leaves it out of the test.
   for (nir_cf_item *node = cf_prev(&to->cf); node; node = cf_prev(node)) {
      if (node == &from->cf)
         return true;
      if (node->kind == nir_cf_if) {
         nir_if_node *nif = nir_cf_as_if(node);
         if (list_has_block_jump(&nif->then_list) || list_has_block_jump(&nif->else_list))
            return false;
      } else if (node->kind == nir_cf_block && nir_cf_node_has_block_jump(node)) {
         return false;
      }
   }
   return false;
}

} // namespace

nir_value *nir_build_derivative(nir_build_ctx *b, nir_value *v, uint32_t intrinsic)
{
   const nir_compiler_options *so = b->shader->options;
   // With scalar derivatives a vec3 becomes three one-component derivatives gathered into a vector
   // again. Matching code must therefore look through the vector to find the intrinsics.
   if (!so || !so->scalar_derivatives || v->num_components == 1)
      return intrinsic1(b, intrinsic, v);
   nir_scalar_pick picks[16];
   for (unsigned i = 0; i < v->num_components; i++)
      picks[i] = {intrinsic1(b, intrinsic, nir_build_channel(b, v, i)), 0};
   return nir_builder_vec_from_scalars(b, picks, v->num_components);
}

void nir_tex_grad_to_lod(nir_build_ctx *b, nir_value *lod, nir_tex_insn *tex)
{
   nir_tex_take_src(tex, nir_tex_src_ddx);
   nir_tex_take_src(tex, nir_tex_src_ddy);
   if (nir_value *min_lod = nir_tex_take_src(tex, nir_tex_src_min_lod))
      lod = alu2(b, nir_op_fmax, lod, min_lod);
   nir_tex_push_src(tex, nir_tex_src_lod, lod);
   tex->op = nir_texop_txl;
}

// The size mask must leave as many size components as the gradients have. On a 2D array, 0x3 keeps
// width and height and drops the layer count. Scaling by the size turns gradients into texel
// steps: a step of 1/64 on a 256 texel wide texture covers 4 texels, which gives LOD 2.
void nir_tex_grad_generic_to_lod(nir_build_ctx *b, nir_tex_insn *tex, uint32_t size_mask)
{
   nir_value *size =
      nir_build_channels(b, alu1(b, nir_op_i2f32, nir_tex_build_size_query(b, tex)), size_mask);
   nir_value *ddx = tex->src[nir_tex_find_src(tex, nir_tex_src_ddx)].src.value;
   nir_value *ddy = tex->src[nir_tex_find_src(tex, nir_tex_src_ddy)].src.value;
   nir_value *dpdx = alu2(b, nir_op_fmul, ddx, size);
   nir_value *dpdy = alu2(b, nir_op_fmul, ddy, size);
   nir_value *rho;
   // For a single component the length is just the absolute value, which saves the dot product and
   // square root. The larger of the two footprints decides the LOD.
   if (dpdx->num_components == 1)
      rho = alu2(b, nir_op_fmax, alu1(b, nir_op_fabs, dpdx), alu1(b, nir_op_fabs, dpdy));
   else
      rho = alu2(b, nir_op_fmax, alu1(b, nir_op_fsqrt, nir_build_dot(b, dpdx, dpdx)),
                 alu1(b, nir_op_fsqrt, nir_build_dot(b, dpdy, dpdy)));
   nir_tex_grad_to_lod(b, alu1(b, nir_op_flog2, rho), tex);
}

// The gradients are those of the 3D direction, so they can't be scaled by the face size directly.
// The direction is first reordered by its major axis, then projected onto the face together with
// its gradients. The sign of the major axis and the orientation of the face are ignored, because
// only squared lengths reach the LOD.
void nir_tex_grad_cube_to_lod(nir_build_ctx *b, nir_tex_insn *tex)
{
   nir_value *size = alu1(b, nir_op_i2f32, nir_tex_build_size_query(b, tex));
   nir_value *p = tex->src[nir_tex_find_src(tex, nir_tex_src_coord)].src.value;
   nir_value *dpdx = tex->src[nir_tex_find_src(tex, nir_tex_src_ddx)].src.value;
   nir_value *dpdy = tex->src[nir_tex_find_src(tex, nir_tex_src_ddy)].src.value;
   nir_value *a = alu1(b, nir_op_fabs, p);
   nir_value *ax = nir_build_channel(b, a, 0), *ay = nir_build_channel(b, a, 1);
   nir_value *az = nir_build_channel(b, a, 2);
   // Ties: z wins over y, y over x.
   nir_value *cz = alu2(b, nir_op_fge, az, alu2(b, nir_op_fmax, ax, ay));
   nir_value *cy = alu2(b, nir_op_fge, ay, alu2(b, nir_op_fmax, ax, az));
   nir_value *q = face_order(b, cz, cy, p);
   nir_value *dqdx = face_order(b, cz, cy, dpdx);
   nir_value *dqdy = face_order(b, cz, cy, dpdy);
   // The face coordinates are q.xy / q.z; their derivatives by the quotient rule.
   nir_value *r = alu1(b, nir_op_frcp, nir_build_channel(b, q, 2));
   nir_value *t = alu2(b, nir_op_fmul, nir_build_channels(b, q, 0x3), r);
   // For q = (0.5, 0, 1) and dq = (0.1, 0, 0.2), t.x is 0.5 and the derivative is 0.1 - 0.5 * 0.2
   // = 0. That is right, as q + dq = (0.6, 0, 1.2) still projects to 0.5.
   auto face_derivative = [&](nir_value *dq) {
      return alu2(b, nir_op_fmul, r,
                  alu2(b, nir_op_fsub, nir_build_channels(b, dq, 0x3),
                       alu2(b, nir_op_fmul, t, nir_build_channel(b, dq, 2))));
   };
   nir_value *dx = face_derivative(dqdx), *dy = face_derivative(dqdy);
   // The lengths stay squared here. The square root is taken later as the factor 0.5 on the
   // logarithm, so no fsqrt is needed.
   nir_value *m = alu2(b, nir_op_fmax, nir_build_dot(b, dx, dx), nir_build_dot(b, dy, dy));
   // Cube faces are square, so the width alone is enough. With L = 256 and sqrt(m) = 1/64, L * L *
   // m is 16, half its log2 is 2, and subtracting 1 gives LOD 1, the same as log2(128 / 64).
   nir_value *l = nir_build_channel(b, size, 0);
   // Face coordinates span 2 over L texels: lod = log2(L / 2 * sqrt(m)).
   nir_value *lod = alu2(
      b, nir_op_fadd,
      alu2(b, nir_op_fmul, alu1(b, nir_op_flog2, alu2(b, nir_op_fmul, l, alu2(b, nir_op_fmul, l, m))),
           nir_builder_imm_float(b, 0.5, 32)),
      nir_builder_imm_float(b, -1.0, 32));
   nir_tex_grad_to_lod(b, lod, tex);
}

// The bias is added before the minimum is applied, so a negative bias can't push the result below
// the minimum: LOD 1 with bias -2 and minimum 0.5 gives 0.5. The bias is converted to the width of
// lod because both operands of the addition need the same size.
void nir_tex_to_explicit_lod(nir_build_ctx *b, nir_tex_insn *tex, nir_value *lod)
{
   if (nir_value *bias = nir_tex_take_src(tex, nir_tex_src_bias))
      lod = alu2(b, nir_op_fadd, lod,
                 nir_builder_type_conversion(b, bias, nir_type_float,
                                             (nir_alu_type_code)(nir_type_float | lod->bit_size), 0));
   if (nir_value *min_lod = nir_tex_take_src(tex, nir_tex_src_min_lod))
      lod = alu2(b, nir_op_fmax, lod, min_lod);
   nir_tex_push_src(tex, nir_tex_src_lod, lod);
   tex->op = nir_texop_txl;
}

void nir_tex_biased_shadow_min_lod(nir_build_ctx *b, nir_tex_insn *tex)
{
   // The query is built from the instruction while its sources are still complete; the next call
   // takes the bias and minimum LOD away and folds them into the queried value.
   nir_value *lod = nir_tex_build_lod_query(b, tex);
   nir_tex_to_explicit_lod(b, tex, lod);
}

void nir_tex_zero_lod(nir_build_ctx *b, nir_tex_insn *tex)
{
   nir_builder_set_cursor(b, nir_insert_before_instr, &tex->insn);
   // A LOD query has no lookup to rewrite, so both of its components become zero. Readers are
   // moved to the constant before the instruction is detached.
   if (tex->op == nir_texop_lod) {
      const nir_const_slot zero[2] = {};
      nir_value_move_all_uses(&tex->def, nir_builder_const(b, 2, 32, zero));
      nir_instr_detach(&tex->insn);
      return;
   }
   if (tex->op == nir_texop_tg4) {
      // A gather that asked for the implicit LOD gathers at LOD 0 (plus its bias) instead;
      // it stays a gather.
      nir_value *lod = nir_build_imm32(b, 0);
      if (nir_value *bias = nir_tex_take_src(tex, nir_tex_src_bias))
         lod = alu2(b, nir_op_fadd, lod,
                    nir_builder_type_conversion(b, bias, nir_type_float, nir_type_float32, 0));
      nir_tex_push_src(tex, nir_tex_src_lod, lod);
      // The LOD is now a source of its own, so the request for an implicit one has to go.
      tex->tex_flags &= (uint8_t)~NIR_TEX_GATHER_IMPLICIT_LOD;
      return;
   }
   // The remaining lookups end up at LOD 0 plus their bias, raised to their minimum LOD if they
   // have one.
   nir_tex_to_explicit_lod(b, tex, nir_build_imm32(b, 0));
}

void nir_tex_apply_sampler_lod_bias(nir_build_ctx *b, nir_tex_insn *tex)
{
   nir_builder_set_cursor(b, nir_insert_before_instr, &tex->insn);
   nir_value *bias =
      nir_tex_build_query_like(b, tex, nir_texop_lod_bias, 1, nir_type_float16, false, false);
   // A gradient lookup has no LOD to add to, so the bias goes into the gradients. The LOD is the
   // log2 of their length, hence scaling both by 2^bias adds the bias: a bias of 1 doubles them
   // and raises the LOD by one. The products are formed at 32 bits.
   if (tex->op == nir_texop_txd) {
      nir_value *ddx = to_f32(b, nir_tex_take_src(tex, nir_tex_src_ddx));
      nir_value *ddy = to_f32(b, nir_tex_take_src(tex, nir_tex_src_ddy));
      nir_value *scale = alu1(b, nir_op_fexp2, to_f32(b, bias));
      nir_tex_push_src(tex, nir_tex_src_ddx, alu2(b, nir_op_fmul, ddx, scale));
      nir_tex_push_src(tex, nir_tex_src_ddy, alu2(b, nir_op_fmul, ddy, scale));
      return;
   }
   // A plain lookup carries no bias source, so it must become the biased opcode for the new source
   // to be valid.
   if (tex->op == nir_texop_tex) {
      tex->op = nir_texop_txb;
      nir_tex_push_src(tex, nir_tex_src_bias, bias);
      return;
   }
   // An explicit LOD and an existing bias are both shifted by simple addition. The old source is
   // taken out first so that the instruction doesn't end up with two of the same kind, and the sum
   // is 16 bits wide like the queried bias.
   const uint32_t kind = tex->op == nir_texop_txl ? nir_tex_src_lod : nir_tex_src_bias;
   if (nir_value *v = nir_tex_take_src(tex, kind))
      bias = alu2(b, nir_op_fadd, bias, v->bit_size == 16 ? v : alu1(b, nir_op_f2f16, v));
   nir_tex_push_src(tex, kind, bias);
}

// Returns the number of matched gradient components, or 0 on any mismatch. The derivatives are
// stored in pairs, x at 2k and y at 2k + 1, so derivs needs room for two per component. After a
// return of 0 its contents may be partly written and mustn't be used.
unsigned nir_tex_grad_match_coarse_derivs(nir_shader_ir *shader, nir_tex_insn *tex,
                                          nir_intrinsic_insn **derivs)
{
   if (tex->op != nir_texop_txd || tex->texture_non_uniform || tex->sampler_non_uniform)
      return 0;
   const int ci = nir_tex_find_src(tex, nir_tex_src_coord);
   const int xi = nir_tex_find_src(tex, nir_tex_src_ddx);
   const int yi = nir_tex_find_src(tex, nir_tex_src_ddy);
   if (ci < 0 || xi < 0 || yi < 0)
      return 0;
   const bool plain_coarse = shader->options && shader->options->plain_derivatives_are_coarse;
   nir_value *coord = tex->src[ci].src.value;
   nir_value *grads[2] = {tex->src[xi].src.value, tex->src[yi].src.value};
   // The gradients may have fewer components than the coordinate, as on an array texture, where
   // the layer has no gradient.
   const unsigned n = grads[0]->num_components;
   if (n == 0 || n > coord->num_components)
      return 0;
   for (unsigned k = 0; k < n; k++) {
      const nir_scalar_ref c = nir_scalar_follow_copies(coord, k);
      for (unsigned j = 0; j < 2; j++) {
         if (k >= grads[j]->num_components)
            return 0;
         const nir_scalar_ref g = nir_scalar_follow_copies(grads[j], k);
         nir_insn *producer = nir_value_producer(g.value);
         if (producer->kind != nir_insn_intrinsic)
            return 0;
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(producer);
         if (!is_coarse(in, j == 0, plain_coarse))
            return 0;
         derivs[2 * k + j] = in;
         // A derivative works per component, so component g.component of its result comes from the
         // same component of its source. Following copies on both sides lets a coordinate rebuilt
         // through a vector or swizzle still match, as long as both end at the same value and
         // component.
         const nir_scalar_ref s = nir_scalar_follow_copies(in->src[0].value, g.component);
         if (s.value != c.value || s.component != c.component)
            return 0;
      }
   }
   return n;
}

// An implicit lookup takes its derivatives where it stands, so they must equal those computed
// earlier. Each derivative has to be in the same control flow list, numbered no lower than
// last_stop, with no jump found in between. The instruction numbers must be current when this is
// called. Nothing is changed until all checks have passed, so false leaves the lookup as it was.
bool nir_tex_grad_to_implicit(nir_shader_ir *shader, nir_tex_insn *tex, uint32_t last_stop)
{
   nir_intrinsic_insn *derivs[32];
   const unsigned n = nir_tex_grad_match_coarse_derivs(shader, tex, derivs);
   if (!n)
      return false;
   nir_bblock *block = tex->insn.block;
   for (unsigned i = 0; i < 2 * n; i++) {
      nir_bblock *from = derivs[i]->insn.block;
      if (from->cf.parent != block->cf.parent || derivs[i]->insn.instr_num < last_stop)
         return false;
      if (from != block && !no_jump_between(from, block))
         return false;
   }
   tex->op = nir_texop_tex;
   nir_tex_take_src(tex, nir_tex_src_ddx);
   nir_tex_take_src(tex, nir_tex_src_ddy);
   return true;
}

bool nir_cf_node_has_block_jump(nir_cf_item *node)
{
   switch (node->kind) {
   case nir_cf_block: {
      nir_bblock *block = nir_cf_as_block(node);
      // A jump can only be the last instruction of a block, so looking at that one is enough.
      nir_insn *last = nir_block_last_insn(block);
      return last && last->kind == nir_insn_jump;
   }
   case nir_cf_if: {
      nir_if_node *nif = nir_cf_as_if(node);
      return list_has_block_jump(&nif->then_list) || list_has_block_jump(&nif->else_list);
   }
   default: return false;
   }
}

void nir_tex_lod_query_zero_width(nir_build_ctx *b, nir_tex_insn *tex)
{
   const int ci = nir_tex_find_src(tex, nir_tex_src_coord);
   if (ci < 0)
      return;
   // Everything built here reads the query's result or is combined with it, so it goes after the
   // query.
   nir_builder_set_cursor(b, nir_insert_after_instr, &tex->insn);
   nir_value *coord = tex->src[ci].src.value;
   nir_value *still = nir_builder_imm_int(b, 1, 1);
   for (unsigned i = 0; i < tex->coord_components; i++) {
      nir_value *c = nir_build_channel(b, coord, i);
      // The sum of the two absolute values is zero only if both derivatives are zero, so one
      // comparison covers both directions.
      nir_value *w = alu2(b, nir_op_fadd, alu1(b, nir_op_fabs, nir_build_derivative(b, c, nir_intrinsic_ddx)),
                          alu1(b, nir_op_fabs, nir_build_derivative(b, c, nir_intrinsic_ddy)));
      still = alu2(b, nir_op_iand, still,
                   alu2(b, nir_op_feq, w, nir_builder_imm_float(b, 0.0, w->bit_size)));
   }
   // Component 1 becomes the lowest finite float when no coordinate component changes; otherwise
   // it passes through. Component 0 is kept in both cases.
   nir_value *raw = nir_builder_alu_3src(b, nir_op_bcsel, still,
                                         nir_builder_imm_float(b, -FLT_MAX, 32),
                                         nir_build_channel(b, &tex->def, 1));
   const nir_scalar_pick picks[2] = {{&tex->def, 0}, {raw, 0}};
   nir_value *v = nir_builder_vec_from_scalars(b, picks, 2);
   // Only readers after the new vector are moved. The select and the vector read the query's own
   // result and would otherwise end up reading themselves.
   nir_value_move_uses_following(&tex->def, v, nir_value_producer(v));
}
