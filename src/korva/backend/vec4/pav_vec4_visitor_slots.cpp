// The visitor's virtual operations that the stage translation fills in. Until a translation
// exists for a slot, reaching it stops the compile with an internal error naming the slot; the
// geometry slots stay so for every other stage, which never calls them.
#include <cstdio>
#include <cstdlib>

#include "korva/backend/vec4/pav_vec4_visitor.h"

namespace {

[[noreturn]] void unreachable_slot(const pav::vec4_visitor *v, const char *slot) {
  fprintf(stderr, "internal compiler error: the %s vec4 visitor reached %s\n",
          glsl_stage_short_name(v->stage), slot);
  abort();
}

} // namespace

namespace pav {

void vec4_visitor::translate_shader() { unreachable_slot(this, "translate_shader"); }
void vec4_visitor::count_uniforms() { unreachable_slot(this, "count_uniforms"); }
void vec4_visitor::translate_function(nir_func_body *) { unreachable_slot(this, "translate_function"); }
void vec4_visitor::translate_cf_list(nir_seq_list *) { unreachable_slot(this, "translate_cf_list"); }
void vec4_visitor::translate_if(nir_if_node *) { unreachable_slot(this, "translate_if"); }
void vec4_visitor::translate_loop(nir_loop_node *) { unreachable_slot(this, "translate_loop"); }
void vec4_visitor::translate_block(nir_bblock *) { unreachable_slot(this, "translate_block"); }
void vec4_visitor::translate_insn(nir_insn *) { unreachable_slot(this, "translate_insn"); }
void vec4_visitor::translate_load_const(nir_load_const_insn *) {
  unreachable_slot(this, "translate_load_const");
}
void vec4_visitor::translate_intrinsic(nir_intrinsic_insn *) {
  unreachable_slot(this, "translate_intrinsic");
}
void vec4_visitor::translate_alu(nir_alu_insn *) { unreachable_slot(this, "translate_alu"); }
void vec4_visitor::translate_jump(nir_jump_insn *) { unreachable_slot(this, "translate_jump"); }
void vec4_visitor::translate_texture(nir_tex_insn *) { unreachable_slot(this, "translate_texture"); }
void vec4_visitor::translate_undef(nir_undef_insn *) { unreachable_slot(this, "translate_undef"); }
void vec4_visitor::translate_ssbo_atomic(int, nir_intrinsic_insn *) {
  unreachable_slot(this, "translate_ssbo_atomic");
}
void vec4_visitor::gs_output_vertex(unsigned) { unreachable_slot(this, "gs_output_vertex"); }
void vec4_visitor::gs_finish_primitive(unsigned) { unreachable_slot(this, "gs_finish_primitive"); }

} // namespace pav
