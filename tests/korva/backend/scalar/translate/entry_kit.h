// A vertex shader built in the IR and translated by the translation entry, for the tests of
// the translation families: its inputs are attribute loads (each value a slot of its own, read
// at its own bit size from the attribute registers) and its results output stores (one slot
// each, component 0), so that every value the test gives or reads crosses the program through
// the stage's own inputs and outputs. The scalar-IR interpreter runs the translated program
// with the attributes of each channel; the results are read from the visitor's output
// registers.
#pragma once

#include <cstring>
#include <vector>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "korva/backend/scalar/translate/pav_fs_translate_nir.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"
#include "scalar_interp_fixture.h"

struct entry_kit : interp_fixture {
  nir_build_ctx nb;

  explicit entry_kit(const char *device = "gen80", unsigned width = 8)
      : interp_fixture(device, width, ZORN_SHADER_VERTEX) {
    nir_func_body *impl = pav_fs_entry_body(nir);
    nb = nir_builder_at(impl, nir_insert_after_block,
                        nir_cf_as_block(nir_cf_from_link(nir_seq_list_last(&impl->body))));
    nb.fold_constants = false; // the tests need the ALU instructions they build
  }

  // A value of bits read from an attribute slot of its own (one component); *id numbers it
  // for set_attribute. A slot's element 4 x slot lies at a byte offset that grows with the
  // value's size, so each value takes the first slot whose channels lie past every earlier
  // value's.
  nir_value *attribute(unsigned bits, unsigned *id) {
    const unsigned w = v->dispatch_width, bytes = bits / 8;
    unsigned s = 0;
    while (size_t(4 * s) * w * bytes < attribute_end)
      s++;
    attribute_end = (size_t(4 * s) + 1) * w * bytes;
    nir_intrinsic_insn *in = nir_intrinsic_alloc(nir, nir_intrinsic_load_input);
    in->num_components = 1;
    nir_value_setup(&in->insn, &in->def, 1, bits);
    in->src[0].value = nir_builder_imm_int(&nb, 0, 32);
    nir_intrinsic_set_base(in, int32_t(s));
    nir_intrinsic_set_component(in, 0);
    nir_builder_emit_instr(&nb, &in->insn);
    *id = unsigned(attributes.size());
    attributes.push_back({s, bits});
    return &in->def;
  }

  // Stores value (one component) to output slot `slot`, declaring the slot's output.
  void output(unsigned slot, nir_value *value) {
    nir_variable *var = nir_shader_make_variable(
        nir, nir_var_shader_out, glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT, 4, 1), "out");
    var->data.location = int(VARYING_SLOT_VAR0 + slot);
    var->data.driver_location = slot;
    nir_intrinsic_insn *out = nir_intrinsic_alloc(nir, nir_intrinsic_store_output);
    out->num_components = 1;
    out->src[0].value = value;
    out->src[1].value = nir_builder_imm_int(&nb, 0, 32);
    nir_intrinsic_set_base(out, int32_t(slot));
    nir_intrinsic_set_component(out, 0);
    nir_intrinsic_set_write_mask(out, 1);
    nir_builder_emit_instr(&nb, &out->insn);
    output_bits.resize(std::max<size_t>(output_bits.size(), slot + 1), 0);
    output_bits[slot] = value->bit_size;
  }

  // The entry over the whole shader, with the stage's payload.
  void translate() {
    v->payload = pav_vs_thread_payload_create(v);
    pav_fs_translate_nir(v);
  }

  // The run's configuration with room for every attribute.
  scalar_interp_config config_for_run(uint32_t mask = ~0u) const {
    scalar_interp_config c = config(mask);
    c.attrs.assign(attribute_end, 0);
    return c;
  }

  // Channel ch of attribute id: element 4 x its slot of the attribute registers at the value's
  // size.
  void set_attribute(scalar_interp_config *c, unsigned id, unsigned ch, uint64_t value) const {
    const unsigned bytes = attributes.at(id).bits / 8;
    const size_t at = (size_t(4 * attributes.at(id).slot) * v->dispatch_width + ch) * bytes;
    memcpy(c->attrs.data() + at, &value, bytes);
  }

  // Channel ch of output slot `slot` after a run (component 0 at the value's size).
  uint64_t output_value(const scalar_interp_result &r, unsigned slot, unsigned ch) const {
    const pav_scalar_reg reg = v->output_regs[slot];
    const unsigned bytes = output_bits.at(slot) / 8;
    uint64_t x = 0;
    memcpy(&x, r.state.vgrf.at(reg.hw.nr).data() + reg.offset + size_t(ch) * bytes, bytes);
    return x;
  }

  // The instructions emitted for the shader's ALU instructions, in order (the entry's prologue,
  // the constants, the attribute loads, the output stores and the end stand around them).
  std::vector<const pav_scalar_insn *> alu_insns() const {
    std::vector<const pav_scalar_insn *> out;
    for (const pav_scalar_insn *i : program().insns)
      if (i->annotation_ir && i->annotation_ir->kind == nir_insn_alu)
        out.push_back(i);
    return out;
  }

  // The instructions emitted for the producer of value, in order.
  std::vector<const pav_scalar_insn *> insns_for(const nir_value *value) const {
    std::vector<const pav_scalar_insn *> out;
    for (const pav_scalar_insn *i : program().insns)
      if (i->annotation_ir == nir_value_producer(value))
        out.push_back(i);
    return out;
  }

  // The register the producer of value wrote last: an attribute load's copy, an ALU result.
  pav_scalar_reg dst_of(const nir_value *value) const {
    const std::vector<const pav_scalar_insn *> insns = insns_for(value);
    return insns.empty() ? pav_bad_reg : insns.back()->dst;
  }

  struct attribute_at {
    unsigned slot, bits;
  };
  std::vector<attribute_at> attributes;
  size_t attribute_end = 0; // bytes of the attribute registers the values take
  std::vector<unsigned> output_bits;    // by slot
};
