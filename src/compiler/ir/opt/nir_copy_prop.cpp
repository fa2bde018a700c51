// Copy propagation: the readers of a mov or of a vector constructor read the copied values
// directly, with the swizzles composed.
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/opt/nir_opt.h"

namespace {

// Vector constructors count as copies because each of their components is one component of some
// operand, which a reader can fetch itself.
bool is_copy(const nir_insn *insn)
{
   if (insn->kind != nir_insn_alu)
      return false;
   const uint32_t op = nir_insn_as_alu(insn)->op;
   return op == nir_op_mov || nir_op_is_vector_ctor(op);
}

// A use sits in the ring of the value it reads, so it is unlinked while the operand still names
// the old value and linked again only under the new one.
void redirect(nir_operand *op, nir_value *to)
{
   nir_operand_unlink_use(op);
   op->value = to;
   nir_operand_link_use(op);
}

// A reader that cannot swizzle: the copy must hand over one whole value unchanged.
bool propagate_to_whole_use(nir_alu_insn *copy, nir_operand *use)
{
   // The first operand's value is the only possible candidate: a constructor must take all its
   // components from it, in order. A constructor of v.x, v.y passes if v has two components; v.y,
   // v.x fails, and so does any two-component copy of a wider v.
   nir_value *candidate = copy->src[0].src.value;
   const unsigned n = copy->def.num_components;
   if (candidate->num_components != n)
      return false;
   for (unsigned i = 0; i < n; i++) {
      const nir_alu_operand &s = copy->op == nir_op_mov ? copy->src[0] : copy->src[i];
      const unsigned read = copy->op == nir_op_mov ? s.swizzle[i] : s.swizzle[0];
      if (s.src.value != candidate || read != i)
         return false;
   }
   redirect(use, candidate);
   return true;
}

// A vector constructor read through a mov whose components come from different values: the
// mov becomes a new constructor of the picked operands.
bool rebuild_mov_of_vector(nir_func_body *impl, nir_alu_insn *vec, nir_alu_insn *mov)
{
   // A mov rebuilt earlier stays in the constructor's use ring with no readers of its own. Without
   // this test each further run would build another constructor and report progress again.
   if (!nir_value_has_uses(&mov->def))
      return false;
   const unsigned n = mov->def.num_components;
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_instr, &mov->insn);
   nir_alu_insn *nv = nir_alu_alloc(impl->function->shader, nir_vec_op_for_width(n));
   // With a constructor of a.x, b.y, c.z read by a mov as .zx, the new constructor takes c.z and
   // a.x.
   for (unsigned c = 0; c < n; c++)
      nir_alu_src_copy_unlinked(&nv->src[c], &vec->src[mov->src[0].swizzle[c]]);
   nir_value *v = nir_builder_alu_finish(&b, nv);
   nir_value_move_all_uses(&mov->def, v);
   return true;
}

bool propagate_to_alu_use(nir_func_body *impl, nir_alu_insn *copy, nir_alu_insn *user,
                          nir_alu_operand *src, unsigned n)
{
   // Each component is composed in place: it reads only its own swizzle entry.
   if (copy->op == nir_op_mov) {
      // If the copy is a mov of v.zwx and the reader uses .yx, the reader ends up with v.wz.
      for (unsigned j = 0; j < n; j++)
         src->swizzle[j] = copy->src[0].swizzle[src->swizzle[j]];
      redirect(&src->src, copy->src[0].src.value);
      return true;
   }
   // One operand can name only one value, so all components the reader picks must come from the
   // same one. The components it does not read may come from elsewhere.
   nir_value *same = copy->src[src->swizzle[0]].src.value;
   for (unsigned j = 1; j < n; j++)
      if (copy->src[src->swizzle[j]].src.value != same)
         same = nullptr;
   if (same) {
      // Each constructor operand supplies one component, held in its swizzle[0]. A constructor of
      // p.z, q.x, p.y read as .xz becomes p.zy.
      for (unsigned j = 0; j < n; j++)
         src->swizzle[j] = copy->src[src->swizzle[j]].swizzle[0];
      redirect(&src->src, same);
      return true;
   }
   if (user->op == nir_op_mov)
      return rebuild_mov_of_vector(impl, copy, user);
   return false;
}

bool propagate_copy(nir_func_body *impl, nir_alu_insn *copy)
{
   bool changed = false;
   nir_use_ring *next;
   for (nir_use_ring *u = copy->def.uses.next; u != &copy->def.uses; u = next) {
      // Redirecting a use takes it out of this ring, so the next link is fetched first.
      next = u->next;
      nir_operand *use = nir_operand_from_use(u);
      if (nir_operand_is_if_condition(use) ||
          nir_operand_parent_insn(use)->kind != nir_insn_alu) {
         changed |= propagate_to_whole_use(copy, use);
         continue;
      }
      nir_alu_insn *user = nir_insn_as_alu(nir_operand_parent_insn(use));
      const unsigned index = (unsigned)(reinterpret_cast<nir_alu_operand *>(use) - user->src);
      // A table size of 0 means that the operand is read per component, over as many components as
      // the reader produces.
      const unsigned reads = nir_alu_op_table[user->op].input_sizes[index];
      changed |= propagate_to_alu_use(impl, copy, user, &user->src[index],
                                      reads ? reads : user->def.num_components);
   }
   // A copy that had no readers to begin with is left in place, so that progress is reported only
   // for real changes.
   if (changed && !nir_value_has_uses(&copy->def))
      nir_instr_detach(&copy->insn);
   return changed;
}

} // namespace

bool nir_impl_propagate_copies(nir_func_body *impl)
{
   if (!nir_impl_entry_block(impl))
      return false;
   bool progress = false;
   // In this order a mov of a mov is usually redirected to the first source before its own turn,
   // so chains collapse in one walk.
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
      nir_insn *next;
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
         // The copy may be detached below, so its successor is taken beforehand.
         next = nir_insn_next(insn);
         if (is_copy(insn))
            progress |= propagate_copy(impl, nir_insn_as_alu(insn));
      }
   }
   return nir_impl_settle_metadata(progress, impl, nir_md_cfg_kept);
}

bool nir_pass_propagate_copies(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *f = nir_link_owner<nir_func_record>(l);
      if (f->impl)
         progress |= nir_impl_propagate_copies(f->impl);
   }
   return progress;
}
