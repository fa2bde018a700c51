// What the driver does to a corpus shader before a compile entry sees it, for the corpus's
// single-set layouts. The steps that need no device are the driver's own (ozk_stage_prep.h):
// what follows the front end (outputs through temporaries, system values as inputs, access
// qualifiers, the back end's early lowering) and, for compute, shared memory and the compute
// built-ins. The pipeline-layout pass is stood in for: each buffer's descriptor becomes its
// binding number (plus a constant array element) for binding-table index at offset 0 (both
// interpreters read a plain index as the binding of set 0), then storage buffers get explicit
// I/O. Given a width, the compute entry's per-width lowering of the thread's width is done too;
// width 0 leaves it to the entry.
#pragma once

#include <map>

#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/lower/nir_addr_format.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/lower/nir_collect_info.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "corpus_spirv.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/vulkan_quarn/pipeline/ozk_stage_prep.h"

inline void corpus_bind_buffers_by_binding(nir_shader_ir *shader, unsigned width) {
  nir_func_body *impl = pav_nir_entry_body(shader);
  nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, nir_impl_entry_block(impl));
  for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
    for (nir_insn *i = nir_block_first_insn(block); i;) {
      nir_insn *next = nir_insn_next(i);
      if (i->kind == nir_insn_intrinsic) {
        nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
        if (in->intrinsic == nir_intrinsic_vulkan_resource_index) {
          nir_builder_set_cursor(&b, nir_insert_before_instr, i);
          nir_insn *index = nir_value_producer(in->src[0].value);
          const uint32_t element =
              index->kind == nir_insn_load_const ? nir_insn_as_load_const(index)->value[0].u32 : 0;
          nir_const_slot slots[2] = {};
          slots[0].u32 = nir_intrinsic_binding(in) + element;
          nir_value_move_all_uses(&in->def, nir_builder_const(&b, 2, 32, slots));
          nir_instr_remove_and_free(i);
        } else if (width && in->intrinsic == nir_intrinsic_load_simd_width_korva) {
          nir_builder_set_cursor(&b, nir_insert_before_instr, i);
          nir_value_move_all_uses(&in->def, nir_builder_imm_int(&b, width, 32));
          nir_instr_remove_and_free(i);
        } else if (in->intrinsic == nir_intrinsic_load_vulkan_descriptor) {
          nir_value_move_all_uses(&in->def, in->src[0].value);
          nir_instr_remove_and_free(i);
        }
      }
      i = next;
    }
  }
}

inline nir_shader_ir *corpus_driver_prepared(const uint32_t *words, size_t bytes, unsigned stage,
                                             const pav_compiler *compiler, unsigned width) {
  nir_shader_ir *ir = corpus_spirv_to_nir(words, bytes, stage, compiler);
  if (!ir)
    return nullptr;
  ozk_stage_ir_after_front_end(compiler, ir);
  nir_shader_collect_info(ir, pav_nir_entry_body(ir));
  corpus_bind_buffers_by_binding(ir, width);
  nir_pass_explicit_io(ir, nir_var_mem_ssbo, nir_addr_format_index_offset32);
  ozk_stage_ir_lower_compute_memory(ir);
  if (stage == ZORN_SHADER_COMPUTE && width) // the built-ins' lowering asks for the thread's width
    corpus_bind_buffers_by_binding(ir, width);
  nir_shader_collect_info(ir, pav_nir_entry_body(ir));
  return ir;
}

// By output slot, the components the prepared shader stores.
inline std::map<unsigned, unsigned> stored_output_components(nir_shader_ir *shader) {
  std::map<unsigned, unsigned> written;
  nir_func_body *impl = pav_nir_entry_body(shader);
  for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
    for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
      if (i->kind == nir_insn_intrinsic &&
          nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_store_output) {
        const nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
        written[nir_intrinsic_base(in)] |= nir_intrinsic_write_mask(in)
                                           << nir_intrinsic_component(in);
      }
  return written;
}
