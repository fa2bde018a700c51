// The rebuild of a resource index as scalar instructions at the resource_korva intrinsic.
#include "korva/backend/scalar/translate/pav_fs_memory.h"

#include "compiler/ir/nir_intrinsic_indices.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"

namespace {

bool mark(pav_fs_rebuild_list *list, const nir_value *v) {
  if (v->index >= list->marked.size())
    list->marked.resize(size_t(v->index) + 1, 0);
  if (list->marked[v->index])
    return false;
  list->marked[v->index] = 1;
  return true;
}

// The values read by an instruction's sources, in source order.
void source_values(const nir_insn *insn, std::vector<const nir_value *> *out) {
  out->clear();
  nir_foreach_operand(const_cast<nir_insn *>(insn),
                      [&](nir_operand *op) { out->push_back(op->value); });
}

// Appends v after everything it depends on. The walk keeps its own stack, so that a long chain
// of values cannot exhaust the thread's stack; each value is marked on entry.
void add_value(const nir_value *v, pav_fs_rebuild_list *list) {
  if (!mark(list, v))
    return;
  struct frame {
    const nir_value *value;
    std::vector<const nir_value *> sources;
    size_t next;
  };
  std::vector<frame> stack;
  stack.push_back({v, {}, 0});
  source_values(nir_value_producer(v), &stack.back().sources);
  while (!stack.empty()) {
    frame &top = stack.back();
    if (top.next == top.sources.size()) {
      list->values.push_back(top.value);
      stack.pop_back();
      continue;
    }
    const nir_value *next = top.sources[top.next++];
    if (!mark(list, next))
      continue;
    stack.push_back({next, {}, 0});
    source_values(nir_value_producer(next), &stack.back().sources);
  }
}

// The instruction that rebuilds v from the values before it in the list, or null.
pav_scalar_insn *rebuild_value(pav_fs_translation_state *s, const pav_scalar_builder *b,
                               const nir_value *v) {
  pav_scalar_insn *const *recorded = s->resource_insns;
  const nir_insn *p = nir_value_producer(v);
  auto fresh = [&] { return pav_scalar_builder_vgrf_ud(s->visitor, 8, 1); };
  switch (p->kind) {
  case nir_insn_load_const:
    return pav_scalar_builder_mov(b, fresh(),
                                  pav_fs_imm_ud(uint32_t(pav_nir_const_uint(nir_insn_as_load_const(p)))));
  case nir_insn_alu: {
    const nir_alu_insn *alu = nir_insn_as_alu(p);
    unsigned opcode;
    switch (alu->op) {
    case nir_op_iadd: opcode = PAV_OPCODE_ADD; break;
    case nir_op_ishl: opcode = PAV_OPCODE_SHL; break;
    case nir_op_ushr: opcode = PAV_OPCODE_SHR; break;
    default: return nullptr;
    }
    if (alu->src[0].swizzle[0] != 0 || alu->src[1].swizzle[0] != 0)
      return nullptr;
    const pav_scalar_insn *a = recorded[alu->src[0].src.value->index];
    const pav_scalar_insn *c = recorded[alu->src[1].src.value->index];
    if (!a || !c) // an input inside a loop's cycle, listed after this value
      return nullptr;
    return pav_scalar_builder_emit_2src(b, opcode, fresh(), a->dst, c->dst);
  }
  case nir_insn_intrinsic: {
    const nir_intrinsic_insn *in = nir_insn_as_intrinsic(p);
    if (in->intrinsic == nir_intrinsic_resource_korva)
      return recorded[in->src[1].value->index];
    if (in->intrinsic != nir_intrinsic_load_uniform)
      return nullptr;
    const nir_load_const_insn *offset = pav_fs_const_producer(in->src[0].value);
    if (!offset)
      return nullptr;
    const uint32_t base = uint32_t(nir_intrinsic_base(in));
    pav_scalar_reg u;
    pav_scalar_reg_init(&u, PAV_UNIFORM, base / 4, PAV_TYPE_UD);
    u = pav_scalar_reg_byte_offset(u, base % 4 + uint32_t(pav_nir_const_uint(offset)));
    return pav_scalar_builder_mov(b, fresh(), u);
  }
  default: return nullptr;
  }
}

} // namespace

bool pav_fs_add_rebuild_source(const nir_operand *src, pav_fs_rebuild_list *list) {
  add_value(src->value, list);
  return true;
}

bool pav_fs_collect_value_sources(const nir_insn *insn, pav_fs_rebuild_list *list) {
  std::vector<const nir_value *> values;
  source_values(insn, &values);
  for (const nir_value *v : values)
    add_value(v, list);
  return true;
}

pav_scalar_reg pav_fs_rebuild_resource_index(pav_fs_translation_state *s,
                                             const pav_scalar_builder *b, const nir_value *index) {
  const pav_scalar_builder all = pav_scalar_builder_exec_all(b);
  const pav_scalar_builder ubld = pav_scalar_builder_group(&all, 8, 0);
  pav_fs_rebuild_list list;
  add_value(index, &list);
  if (list.values.size() == 1) {
    // A value of its own: a constant is an immediate; anything else (an intrinsic without
    // sources) is left to the surface helpers, which make the index uniform themselves.
    if (const nir_load_const_insn *konst = pav_fs_const_producer(index)) {
      return pav_fs_imm_ud(uint32_t(pav_nir_const_uint(konst)));
    }
    return pav_bad_reg;
  }
  // Only what this rebuild emits may be read: an entry left by an earlier index is cleared.
  for (const nir_value *v : list.values) {
    if (v->index >= s->value_count)
      return pav_bad_reg;
    s->resource_insns[v->index] = nullptr;
  }
  for (const nir_value *v : list.values) {
    pav_scalar_insn *insn = rebuild_value(s, &ubld, v);
    if (!insn)
      return pav_bad_reg;
    s->resource_insns[v->index] = insn;
  }
  return pav_scalar_reg_component(s->resource_insns[index->index]->dst, 0);
}
