/*
 * Turns IR into text and plain numbers that a test can compare. The dump runs top down into one
 * growing string: shader, variables, functions, then a mutually recursive pair for control-flow
 * lists and nodes, and at the bottom one line per instruction. Operands are written by index or
 * name instead of address, so a body has to be renumbered before it is dumped; that is what lets
 * two separately built shaders of the same shape give the same string. The evaluator goes the
 * opposite way, from a value back through its producers to constants, and raises a gtest failure
 * for what it cannot compute.
 */
#include "nir_builder_test_util.h"

// GCC 12 at -O3 warns wrongly about overlapping copies inside std::string concatenation.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

const char *deref_kind_name(uint32_t k)
{
   // Indexed by the raw deref type, so the order here has to follow the enumerators. A value of 6
   // or more falls through to the "deref_?" text instead of reading past the table.
   static const char *names[] = {"deref_var", "deref_array", "deref_wildcard",
                                 "deref_ptr_as_array", "deref_struct", "deref_cast"};
   return k < 6 ? names[k] : "deref_?";
}

std::string name_of(nir_insn *i)
{
   switch (i->kind) {
   case nir_insn_alu: return nir_alu_op_table[nir_insn_as_alu(i)->op].name;
   case nir_insn_deref: return deref_kind_name(nir_insn_as_deref(i)->deref_type);
   case nir_insn_call: return "call";
   case nir_insn_tex: return "tex";
   case nir_insn_intrinsic:
      // The "@" keeps an intrinsic apart from an ALU opcode of the same name in the lists that
      // tests compare.
      return std::string("@") + nir_intrinsic_table[nir_insn_as_intrinsic(i)->intrinsic].name;
   case nir_insn_load_const: return "const";
   case nir_insn_jump: return "jump";
   case nir_insn_undef: return "undef";
   case nir_insn_phi: return "phi";
   // Any kind without a case above ends up with this name, so a newly added instruction kind needs
   // its own case to be told apart.
   default: return "cmat_call";
   }
}

std::string idx(const nir_value *v)
{
   // An unset operand prints as "none", so callers can pass the value pointer of a source without
   // checking it first.
   return v ? "%" + std::to_string(v->index) : "none";
}

// Appends one line: name, result as index:components x bits, then the operands of that kind. A
// 32-bit, two-component fadd might read "fadd %3:2x32 flags=0 %1.01 %2.01". Indices must be
// current, which nir_test_structure sees to.
void dump_insn(std::string &out, nir_insn *i)
{
   out += "    " + name_of(i);
   if (nir_value *r = nir_instr_result(i))
      out += " " + idx(r) + ":" + std::to_string(r->num_components) + "x" +
             std::to_string(r->bit_size);
   switch (i->kind) {
   case nir_insn_alu: {
      nir_alu_insn *a = nir_insn_as_alu(i);
      out += " flags=" + std::to_string(a->flags);
      for (unsigned s = 0; s < nir_alu_op_table[a->op].num_inputs; s++) {
         out += " " + idx(a->src[s].src.value) + ".";
         // Only the swizzle entries this source really reads are printed, so leftover values in
         // the other entries do not make two equal instructions differ.
         for (unsigned k = 0; k < nir_alu_src_component_count(a, s); k++)
            out += std::to_string(a->src[s].swizzle[k]);
      }
      break;
   }
   case nir_insn_deref: {
      nir_deref_insn *d = nir_insn_as_deref(i);
      char buf[64];
      snprintf(buf, sizeof buf, " modes=%x type=%s", d->modes, glsl_type_name(d->type));
      out += buf;
      // A variable deref is the root of its chain and names its variable; every other kind is
      // identified by the parent value it extends. The name is used because the variable's address
      // would differ between two shaders.
      if (d->deref_type == nir_deref_type_var)
         out += std::string(" var=") + (d->var->name ? d->var->name : "");
      else
         out += " parent=" + idx(d->parent.value);
      if (d->deref_type == nir_deref_type_array || d->deref_type == nir_deref_type_ptr_as_array)
         out += " index=" + idx(d->arr.index.value);
      if (d->deref_type == nir_deref_type_struct)
         out += " member=" + std::to_string(d->strct_index);
      if (d->deref_type == nir_deref_type_cast)
         out += " cast=" + std::to_string(d->cast.ptr_stride) + "/" +
                std::to_string(d->cast.align_mul) + "/" + std::to_string(d->cast.align_offset);
      break;
   }
   case nir_insn_call: {
      nir_call_insn *c = nir_insn_as_call(i);
      out += std::string(" ") + c->callee->name;
      for (unsigned p = 0; p < c->num_params; p++)
         out += " " + idx(c->params[p].value);
      break;
   }
   case nir_insn_tex: {
      nir_tex_insn *t = nir_insn_as_tex(i);
      out += " op=" + std::to_string(t->op) + " dim=" + std::to_string(t->sampler_dim);
      for (unsigned s = 0; s < t->num_srcs; s++)
         out += " " + std::to_string(t->src[s].src_type) + ":" + idx(t->src[s].src.value);
      break;
   }
   case nir_insn_intrinsic: {
      nir_intrinsic_insn *n = nir_insn_as_intrinsic(i);
      for (unsigned s = 0; s < nir_intrinsic_table[n->intrinsic].num_srcs; s++)
         out += " " + idx(n->src[s].value);
      // All index words are printed, whether or not this intrinsic gives them a meaning, so a
      // stray difference in any word shows up in a comparison.
      for (unsigned w = 0; w < NIR_INTRINSIC_INDEX_WORDS; w++)
         out += " " + std::to_string(n->const_index[w]);
      out += " n=" + std::to_string(n->num_components);
      break;
   }
   case nir_insn_load_const: {
      nir_load_const_insn *c = nir_insn_as_load_const(i);
      // The full 64-bit payload is printed without cutting it to the bit size, unlike
      // nir_test_eval_bits, so differences in the upper bits are visible too.
      for (unsigned k = 0; k < c->def.num_components; k++)
         out += " " + std::to_string(c->value[k].u64);
      break;
   }
   case nir_insn_jump: out += " " + std::to_string(nir_insn_as_jump(i)->type); break;
   case nir_insn_phi: {
      nir_phi_insn *phi = nir_insn_as_phi(i);
      // Sources appear in list order and are not sorted: two phis with the same sources in a
      // different order give different text.
      for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
         nir_phi_source *s = nir_link_owner<nir_phi_source>(l);
         out += " b" + std::to_string(s->pred->block_num) + ":" + idx(s->src.value);
      }
      break;
   }
   default: break;
   }
   out += "\n";
}

// Declared ahead because dump_node calls it for nested lists while it calls dump_node for each
// entry.
void dump_list(std::string &out, nir_seq_list *list, int depth);

void dump_node(std::string &out, nir_cf_item *node, int depth)
{
   // Only the control-flow lines are indented by depth; instruction lines have a fixed indent from
   // dump_insn.
   const std::string pad(depth * 2, ' ');
   switch (node->kind) {
   case nir_cf_block: {
      nir_bblock *b = nir_cf_as_block(node);
      out += pad + "block b" + std::to_string(b->block_num) + "\n";
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
         dump_insn(out, i);
      break;
   }
   case nir_cf_if: {
      nir_if_node *nif = nir_cf_as_if(node);
      out += pad + "if " + idx(nif->condition.value) + " ctl=" + std::to_string(nif->control) +
             "\n";
      dump_list(out, &nif->then_list, depth + 1);
      out += pad + "else\n";
      dump_list(out, &nif->else_list, depth + 1);
      break;
   }
   case nir_cf_loop: {
      nir_loop_node *loop = nir_cf_as_loop(node);
      out += pad + "loop ctl=" + std::to_string(loop->control) + "\n";
      dump_list(out, &loop->body, depth + 1);
      // The continue section is written only when the loop has one, so a loop with an added
      // continue construct never compares equal to one without.
      if (!nir_seq_list_is_empty(&loop->continue_list)) {
         out += pad + "continue\n";
         dump_list(out, &loop->continue_list, depth + 1);
      }
      break;
   }
   default: break;
   }
}

void dump_list(std::string &out, nir_seq_list *list, int depth)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l))
      dump_node(out, nir_cf_from_link(l), depth);
}

void dump_var(std::string &out, nir_variable *v)
{
   char buf[160];
   snprintf(buf, sizeof buf, "var %s %s mode=%x loc=%d drv=%u\n", v->name ? v->name : "",
            glsl_type_name(v->type), nir_var_mode(&v->data), v->data.location,
            v->data.driver_location);
   out += buf;
}

} // namespace

std::vector<std::string> nir_test_insn_names(nir_bblock *block)
{
   std::vector<std::string> out;
   for (nir_insn *i = nir_block_first_insn(block); i; i = nir_insn_next(i))
      out.push_back(name_of(i));
   return out;
}

std::vector<std::string> nir_test_body_names(nir_func_body *impl)
{
   std::vector<std::string> out;
   // The block walk also enters branches and loop bodies, so nested instructions come out in
   // program order, in one flat list without block borders.
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
         out.push_back(name_of(i));
   return out;
}

std::string nir_test_structure(nir_shader_ir *shader)
{
   std::string out = "stage " + std::to_string(shader->info.stage) + "\n";
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l))
      dump_var(out, nir_link_owner<nir_variable>(l));
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *f = nir_link_owner<nir_func_record>(l);
      out += std::string("function ") + f->name + " params=" + std::to_string(f->num_params) +
             " entry=" + std::to_string(f->is_entrypoint) + "\n";
      // A function without a body contributes just its header line.
      if (!f->impl)
         continue;
      // Both renumberings must come before the dumping below, which prints value indices and block
      // numbers. They write to the shader, so indices a test noted earlier may no longer hold
      // after this call.
      nir_impl_reindex_values(f->impl);
      nir_impl_index_blocks(f->impl);
      for (nir_seq_link *v = nir_seq_list_first(&f->impl->locals); v; v = nir_seq_link_next(v))
         dump_var(out, nir_link_owner<nir_variable>(v));
      dump_list(out, &f->impl->body, 1);
   }
   return out;
}

std::vector<uint64_t> nir_test_eval_bits(nir_value *v)
{
   nir_insn *p = nir_value_producer(v);
   // Shifting a 64-bit number by 64 is undefined in C++, so full width is handled apart. For 16
   // bits the result is 0xffff.
   auto mask = [](unsigned bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; };
   std::vector<uint64_t> out;
   if (p->kind == nir_insn_load_const) {
      nir_load_const_insn *c = nir_insn_as_load_const(p);
      for (unsigned k = 0; k < v->num_components; k++)
         out.push_back(c->value[k].u64 & mask(v->bit_size));
      return out;
   }
   // The failure is recorded but does not stop the test; zeros of the expected length let the
   // caller go on indexing the result.
   if (p->kind != nir_insn_alu) {
      ADD_FAILURE() << "not evaluable";
      return std::vector<uint64_t>(v->num_components);
   }
   nir_alu_insn *a = nir_insn_as_alu(p);
   std::vector<std::vector<uint64_t>> in;
   for (unsigned s = 0; s < nir_alu_op_table[a->op].num_inputs; s++) {
      // The whole source value is evaluated first and the swizzle applied afterwards: a source {5,
      // 7} read with swizzle 1, 0 enters the opcode as {7, 5}.
      std::vector<uint64_t> all = nir_test_eval_bits(a->src[s].src.value), sw;
      for (unsigned k = 0; k < nir_alu_src_component_count(a, s); k++)
         sw.push_back(all[a->src[s].swizzle[k]]);
      in.push_back(sw);
   }
   const std::string op = nir_alu_op_table[a->op].name;
   // Cuts x into n pieces of w bits, lowest first: 0x11223344 with w = 8 and n = 4 gives 0x44,
   // 0x33, 0x22, 0x11.
   auto split = [&](uint64_t x, unsigned w, unsigned n) {
      for (unsigned i = 0; i < n; i++)
         out.push_back((x >> (i * w)) & mask(w));
   };
   // The inverse of split: component 0 lands in the lowest bits, so {0x3344, 0x1122} with w = 16
   // gives 0x11223344. The number of pieces comes from the input, which is why one width can serve
   // several pack opcodes.
   auto join = [&](const std::vector<uint64_t> &xs, unsigned w) {
      uint64_t r = 0;
      for (unsigned i = 0; i < xs.size(); i++)
         r |= (xs[i] & mask(w)) << (i * w);
      out.push_back(r);
   };
   if (op == "mov") {
      out = in[0];
   } else if (op.rfind("vec", 0) == 0) {
      // Each source of a vecN supplies one component, already picked by its swizzle, hence element
      // 0.
      for (auto &x : in)
         out.push_back(x[0]);
   } else if (op == "unpack_32_2x16") {
      split(in[0][0], 16, 2);
   } else if (op == "unpack_32_4x8") {
      split(in[0][0], 8, 4);
   } else if (op == "unpack_64_4x16") {
      split(in[0][0], 16, 4);
   } else if (op == "unpack_64_2x32") {
      split(in[0][0], 32, 2);
   } else if (op == "pack_32_2x16" || op == "pack_64_4x16") {
      join(in[0], 16);
   } else if (op == "pack_32_4x8") {
      join(in[0], 8);
   } else if (op == "pack_64_2x32") {
      join(in[0], 32);
   } else if (op == "ushr" || op == "ishl" || op == "ior") {
      for (unsigned k = 0; k < v->num_components; k++) {
         // The shift count wraps at the bit size: a 32-bit ishl of 0x80000001 by 33 shifts by 1,
         // and the mask then drops the carried-out bit, leaving 2.
         const uint64_t x = in[0][k], y = in[1][k];
         const uint64_t r = op == "ushr" ? x >> (y % v->bit_size)
                            : op == "ishl" ? x << (y % v->bit_size)
                                           : x | y;
         out.push_back(r & mask(v->bit_size));
      }
   } else if (op.rfind("u2u", 0) == 0) {
      // Inputs are already cut to their own width, so widening fills with zeros, while narrowing
      // keeps the low bits: 0x1234 to 8 bits gives 0x34.
      for (uint64_t x : in[0])
         out.push_back(x & mask(v->bit_size));
   } else {
      ADD_FAILURE() << "no model for " << op;
      out.assign(v->num_components, 0);
   }
   return out;
}
