// The fixture of the intrinsic translation tests: small IR shaders of per-lane inputs
// (unit-test inputs), intrinsics and ALU instructions, optionally inside an if that only the
// "active" lanes enter, with unit-test outputs; run in the IR interpreter and, translated by the
// translation's walk of the entry body (its control flow, constants and the routing of every
// instruction to the translator of its kind and stage), in the scalar-IR interpreter with the
// execution mask of the active lanes. The results are compared per lane.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "korva/backend/scalar/pav_fs_alu.h"
#include "korva/backend/scalar/pav_fs_fragment.h"
#include "korva/backend/scalar/pav_fs_intrinsics.h"
#include "korva/backend/scalar/pav_fs_translate_nir.h"
#include "korva/backend/scalar/pav_scalar_emitters.h"
#include "korva/backend/scalar/pav_scalar_reg_views.h"
#include "interp.h"
#include "scalar_interp_messages.h"
#include "translate_fixture.h"

inline constexpr uint32_t ACTIVE_INPUT = 99;

struct intrinsic_fixture : translate_fixture {
  explicit intrinsic_fixture(const char *device = "gen80", unsigned width = 8,
                             zorn_shader_stage stage = ZORN_SHADER_FRAGMENT)
      : translate_fixture(device, width, stage) {}

  // A per-lane input of n components of bits each.
  nir_value *input(uint32_t base, unsigned n = 1, unsigned bits = 32) {
    nir_intrinsic_insn *in = nir_intrinsic_alloc(nir, nir_intrinsic_unit_test_divergent_input);
    in->num_components = uint8_t(n);
    nir_value_setup(&in->insn, &in->def, n, bits);
    nir_intrinsic_set_base(in, int32_t(base));
    nir_builder_emit_instr(&nb, &in->insn);
    inputs[base] = &in->def;
    return &in->def;
  }
  void output(uint32_t base, nir_value *value) {
    nir_intrinsic_insn *out = nir_intrinsic_alloc(nir, nir_intrinsic_unit_test_output);
    out->src[0].value = value;
    out->num_components = uint8_t(value->num_components);
    nir_intrinsic_set_base(out, int32_t(base));
    nir_builder_emit_instr(&nb, &out->insn);
    outputs[base] = value;
  }
  // What follows runs in the lanes whose ACTIVE_INPUT is not 0, until close_active().
  void open_active() {
    nir_value *active = input(ACTIVE_INPUT);
    active_if = nir_builder_open_if(
        &nb, nir_builder_alu_2src(&nb, nir_op_ine32, active, nir_builder_imm_int(&nb, 0, 32)));
  }
  void close_active() { nir_builder_close_if(&nb, active_if); }

  nir_intrinsic_insn *intrinsic(uint32_t id, std::vector<nir_value *> srcs,
                                unsigned components = 1, unsigned bit_size = 32) {
    nir_intrinsic_insn *in = nir_intrinsic_alloc(nir, id);
    for (size_t i = 0; i < srcs.size(); i++)
      in->src[i].value = srcs[i];
    in->num_components = uint8_t(components);
    if (nir_intrinsic_table[id].has_dest)
      nir_value_setup(&in->insn, &in->def, components, bit_size);
    nir_builder_emit_instr(&nb, &in->insn);
    return in;
  }
  nir_value *imm(uint64_t v, unsigned bits = 32) { return nir_builder_imm_int(&nb, v, bits); }

  // The translation of the whole entry body, in order.
  void translate() {
    start();
    const unsigned w = v->dispatch_width;
    const pav_scalar_reg chan = pav_scalar_builder_vgrf_typed(v, w, PAV_TYPE_UW, 1);
    invocation_reg = chan;
    ts.system_value_regs[SYSTEM_VALUE_SUBGROUP_INVOCATION] = chan;
    for (const auto &[base, value] : inputs) {
      const unsigned type = value->bit_size == 64 ? PAV_TYPE_UQ
                            : value->bit_size == 16 ? PAV_TYPE_UW
                            : value->bit_size == 8  ? PAV_TYPE_UB
                                                    : PAV_TYPE_UD;
      ts.value_regs[value->index] = pav_scalar_builder_vgrf_typed(v, w, type, value->num_components);
    }
    if (setup)
      setup();
    // The translation's own walk of the control flow and its instruction switch; the unit-test
    // inputs (their registers given above) and outputs are not the translation's and stand
    // aside as nops while it runs.
    std::vector<nir_intrinsic_insn *> aside;
    for_each_intrinsic([&](nir_intrinsic_insn *in) {
      if (in->intrinsic == nir_intrinsic_unit_test_divergent_input ||
          in->intrinsic == nir_intrinsic_unit_test_output)
        aside.push_back(in);
    });
    std::vector<uint32_t> kinds;
    for (nir_intrinsic_insn *in : aside) {
      kinds.push_back(in->intrinsic);
      in->intrinsic = nir_intrinsic_nop;
    }
    pav_fs_nir_emit_cf_list(&ts, &entry()->body);
    for (size_t i = 0; i < aside.size(); i++)
      aside[i]->intrinsic = kinds[i];
  }
  // Runs once the translation state exists, before the first instruction is translated.
  std::function<void()> setup;

  // The scalar run's configuration: the inputs of each lane (ic.divergent_inputs, the active
  // lanes by ACTIVE_INPUT) in their registers, the subgroup invocations, the memory.
  scalar_interp_config scalar_config(const interp_config &ic, scalar_interp_memory *mem,
                                     unsigned first_lane = 0) const {
    const unsigned w = v->dispatch_width;
    uint32_t mask = 0;
    for (unsigned ch = 0; ch < w; ch++)
      if (lane_value(ic, ACTIVE_INPUT, first_lane + ch, 0, 1) != 0 || !inputs.count(ACTIVE_INPUT))
        mask |= 1u << ch;
    scalar_interp_config cfg = config(mask ? mask : 1u);
    cfg.memory = mem;
    cfg.wild_shuffle_reads_garbage = true;
    std::vector<uint16_t> chans(w);
    for (unsigned ch = 0; ch < w; ch++)
      chans[ch] = uint16_t(ch);
    cfg.vgrf_init[invocation_reg.hw.nr] = bytes_of(chans);
    for (const auto &[base, value] : inputs) {
      const unsigned bytes = value->bit_size / 8;
      std::vector<uint8_t> init(size_t(value->num_components) * w * bytes);
      for (unsigned k = 0; k < value->num_components; k++)
        for (unsigned ch = 0; ch < w; ch++) {
          const uint64_t x = lane_value(ic, base, first_lane + ch, k, value->num_components);
          memcpy(init.data() + (size_t(k) * w + ch) * bytes, &x, bytes);
        }
      cfg.vgrf_init[ts.value_regs[value->index].hw.nr] = init;
    }
    return cfg;
  }

  // Component k of output base in channel ch of a scalar run.
  uint64_t scalar_output(const scalar_interp_result &r, uint32_t base, unsigned ch,
                         unsigned k) const {
    const nir_value *value = outputs.at(base);
    const pav_scalar_reg reg = ts.value_regs[value->index];
    const unsigned bytes = value->bit_size == 1 ? 4 : value->bit_size / 8;
    const unsigned w = v->dispatch_width;
    uint64_t x = 0;
    const auto &bytes_of_reg = r.state.vgrf.at(reg.hw.nr);
    memcpy(&x, bytes_of_reg.data() + reg.offset + (size_t(k) * w + ch) * bytes, bytes);
    return x;
  }

  // Compares every output of the lanes the scalar run enabled (lanes first_lane on).
  void expect_same_outputs(const interp_result &ir, const scalar_interp_result &sr,
                           const scalar_interp_config &cfg, unsigned first_lane = 0) const {
    for (const auto &[base, value] : outputs) {
      const uint64_t mask = value->bit_size >= 64 ? ~0ull : (1ull << value->bit_size) - 1;
      for (unsigned ch = 0; ch < v->dispatch_width; ch++) {
        if (!((cfg.exec_mask >> ch) & 1))
          continue;
        const auto &lanes = ir.unit_outputs.at(base);
        ASSERT_LT(first_lane + ch, lanes.size());
        for (unsigned k = 0; k < value->num_components; k++) {
          const uint64_t want = lanes[first_lane + ch].at(k);
          const uint64_t got = scalar_output(sr, base, ch, k);
          if (value->bit_size == 1 || boolean_outputs.count(base))
            EXPECT_EQ(got != 0, want != 0) << "output " << base << " lane " << ch;
          else
            EXPECT_EQ(got & mask, want & mask)
                << "output " << base << " lane " << first_lane + ch << " component " << k;
        }
      }
    }
  }

  std::map<uint32_t, nir_value *> inputs;
  std::map<uint32_t, nir_value *> outputs;
  // Outputs compared as booleans (zero or not).
  std::vector<uint32_t> boolean_list;
  struct {
    const std::vector<uint32_t> *list;
    size_t count(uint32_t base) const {
      return size_t(std::count(list->begin(), list->end(), base));
    }
  } boolean_outputs{&boolean_list};
  nir_if_node *active_if = nullptr;
  pav_scalar_reg invocation_reg = pav_bad_reg;

private:
  nir_func_body *entry() const {
    for (nir_seq_link *l = nir_seq_list_first(&nir->functions); l; l = nir_seq_link_next(l))
      if (nir_link_owner<nir_func_record>(l)->is_entrypoint)
        return nir_link_owner<nir_func_record>(l)->impl;
    return nullptr;
  }

  static uint64_t lane_value(const interp_config &ic, uint32_t base, unsigned lane, unsigned k,
                             unsigned n) {
    const auto it = ic.divergent_inputs.find(base);
    if (it == ic.divergent_inputs.end() || lane >= it->second.size())
      return 0;
    (void)n;
    return k < it->second[lane].size() ? it->second[lane][k] : 0;
  }

  template <typename Fn> void for_each_intrinsic(Fn &&fn) {
    for (nir_bblock *b = nir_impl_entry_block(entry()); b; b = nir_block_walk_next(b))
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
        if (i->kind == nir_insn_intrinsic)
          fn(nir_insn_as_intrinsic(i));
  }
};
