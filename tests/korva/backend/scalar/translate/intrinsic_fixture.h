// The kit of the intrinsic, fragment, memory and texture translation tests: small IR shaders of
// any stage, of per-lane inputs (unit-test inputs), intrinsics, texture and ALU instructions,
// optionally inside an if that only the "active" lanes enter, with unit-test outputs; run in the
// IR interpreter and, translated by the translation entry (its prologue, the walk of the entry
// body and the routing of every instruction to the translator of its kind and stage), in the
// scalar-IR interpreter with the execution mask of the active lanes. The results are compared
// per lane; the instructions emitted for one IR instruction are found by the IR instruction they
// were emitted for.
//
// The unit-test inputs and outputs belong to the IR interpreter alone. For the translation each
// input stands aside for a move out of a register the shader declares and nothing writes (the
// run fills it with the lane values), and each output for a move of its value that nothing
// reads (the run's result is read from the move's destination); the stand-ins go once the
// translation is done, so the IR is the test's own again.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/vars/nir_registers.h"
#include "korva/backend/scalar/translate/pav_fs_alu.h"
#include "korva/backend/scalar/translate/pav_fs_fragment.h"
#include "korva/backend/scalar/translate/pav_fs_intrinsics.h"
#include "korva/backend/scalar/translate/pav_fs_translate_nir.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "interp.h"
#include "scalar_interp_fixture.h"
#include "scalar_interp_messages.h"

inline constexpr uint32_t ACTIVE_INPUT = 99;

struct intrinsic_fixture : interp_fixture {
  nir_build_ctx nb;

  explicit intrinsic_fixture(const char *device = "gen80", unsigned width = 8,
                             zorn_shader_stage stage = ZORN_SHADER_FRAGMENT)
      : interp_fixture(device, width, stage) {
    nir_func_body *impl = entry();
    nb = nir_builder_at(impl, nir_insert_after_block,
                        nir_cf_as_block(nir_cf_from_link(nir_seq_list_last(&impl->body))));
    nb.fold_constants = false; // the tests need the ALU instructions they build
  }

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

  // A texture instruction of the given sources (kind, value); the coordinate's components are
  // the coordinate value's.
  using tex_src = std::pair<uint32_t, nir_value *>;
  nir_tex_insn *tex(uint32_t op, std::vector<tex_src> srcs, uint32_t dim = GLSL_SAMPLER_DIM_2D,
                    nir_alu_type_code dest_type = nir_type_float32, bool sparse = false) {
    nir_tex_insn *t = nir_tex_alloc(nir, unsigned(srcs.size()));
    t->op = op;
    t->sampler_dim = dim;
    t->dest_type = dest_type;
    t->sparse_residency = sparse;
    for (size_t i = 0; i < srcs.size(); i++) {
      t->src[i].src_type = srcs[i].first;
      t->src[i].src.value = srcs[i].second;
      if (srcs[i].first == nir_tex_src_coord)
        t->coord_components = srcs[i].second->num_components;
    }
    nir_value_setup(&t->insn, &t->def, nir_tex_instr_result_size(t) + (sparse ? 1 : 0),
                    nir_alu_type_bit_size(dest_type));
    nir_builder_emit_instr(&nb, &t->insn);
    return t;
  }

  // The translation entry over the whole shader, the inputs and outputs by their stand-ins.
  void translate() {
    stand_aside();
    if (setup)
      setup();
    pav_fs_translate_nir(v);
    if (getenv("KIT_DUMP")) // KIT_DUMP=1 prints the translated program, for a failing test
      pav_fs_dump_insns(v, stderr);
    for (stand_in &st : stand_ins) {
      std::vector<const pav_scalar_insn *> moves;
      for (const pav_scalar_insn *i : insns_for(st.move))
        if (i->opcode == PAV_OPCODE_MOV)
          moves.push_back(i);
      EXPECT_FALSE(moves.empty()) << "stand-in of " << st.base;
      if (moves.empty())
        continue;
      const pav_scalar_insn *first = moves.front();
      for (const pav_scalar_insn *m : moves)
        if (m->dst.offset < first->dst.offset)
          first = m;
      if (st.input) {
        input_regs[st.base] = first->src[0];
        input_regs[st.base].offset = 0;
        input_value_regs[st.base] = first->dst;
      } else {
        output_regs[st.base] = first->dst;
        output_value_regs[st.base] = first->src[0];
      }
    }
    restore();
  }
  // Runs before the translation entry: the stage runner's set-up (payload, interpolation).
  std::function<void()> setup;

  // The instructions the translation emitted for the shader, in order: the system values the
  // shader reads are set up at the start, but the subgroup invocation every program starts with
  // and the inputs' and outputs' stand-ins stand aside.
  std::vector<const pav_scalar_insn *> emitted() const {
    std::vector<const pav_scalar_insn *> out;
    for (const pav_scalar_insn *i : program().insns) {
      if (i->annotation_ir ? is_stand_in(i->annotation_ir)
                           : i->annotation && strcmp(i->annotation, "gl_SubgroupInvocation") == 0)
        continue;
      out.push_back(i);
    }
    return out;
  }
  // The instructions emitted for the producer of value, in order, without the undef that marks
  // its register.
  std::vector<const pav_scalar_insn *> insns_for(const nir_value *value) const {
    return insns_of(nir_value_producer(value));
  }
  // The instructions emitted for an IR instruction, in order, without undefs.
  std::vector<const pav_scalar_insn *> insns_of(const nir_insn *insn) const {
    std::vector<const pav_scalar_insn *> out;
    for (const pav_scalar_insn *i : program().insns)
      if (i->annotation_ir == insn && i->opcode != PAV_OPCODE_UNDEF)
        out.push_back(i);
    return out;
  }
  // The register of a unit-test input in the translated program (after translate()).
  const pav_scalar_reg &input_reg(uint32_t base) const { return input_regs.at(base); }
  // The register the shader's instructions read a unit-test input from.
  const pav_scalar_reg &input_value_reg(uint32_t base) const { return input_value_regs.at(base); }
  // The register the translation gave the value of a unit-test output (component 0).
  const pav_scalar_reg &output_value_reg(uint32_t base) const { return output_value_regs.at(base); }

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
    for (const auto &[base, value] : inputs) {
      const unsigned bytes = value->bit_size / 8;
      std::vector<uint8_t> init(size_t(value->num_components) * w * bytes);
      for (unsigned k = 0; k < value->num_components; k++)
        for (unsigned ch = 0; ch < w; ch++) {
          const uint64_t x = lane_value(ic, base, first_lane + ch, k, value->num_components);
          memcpy(init.data() + (size_t(k) * w + ch) * bytes, &x, bytes);
        }
      cfg.vgrf_init[input_regs.at(base).hw.nr] = init;
    }
    return cfg;
  }

  // Component k of output base in channel ch of a scalar run.
  uint64_t scalar_output(const scalar_interp_result &r, uint32_t base, unsigned ch,
                         unsigned k) const {
    const nir_value *value = outputs.at(base);
    const pav_scalar_reg reg = output_regs.at(base);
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

private:
  // A unit-test input or output and the move that stands for it in the translation.
  struct stand_in {
    bool input;
    uint32_t base;
    nir_intrinsic_insn *unit;
    nir_value *move;
  };

  bool is_stand_in(const nir_insn *insn) const {
    return std::find(stand_in_insns.begin(), stand_in_insns.end(), insn) != stand_in_insns.end();
  }

  void stand_aside() {
    std::vector<nir_intrinsic_insn *> units;
    for_each_intrinsic([&](nir_intrinsic_insn *in) {
      if (in->intrinsic == nir_intrinsic_unit_test_divergent_input ||
          in->intrinsic == nir_intrinsic_unit_test_output)
        units.push_back(in);
    });
    for (nir_intrinsic_insn *in : units) {
      const bool is_input = in->intrinsic == nir_intrinsic_unit_test_divergent_input;
      nir_build_ctx b = nb;
      nir_builder_set_cursor(&b, is_input ? nir_insert_after_instr : nir_insert_before_instr,
                             &in->insn);
      nir_value *move;
      if (is_input) {
        nir_value *reg = nir_build_decl_reg(&b, in->def.num_components, in->def.bit_size, 0, true);
        nir_builder_set_cursor(&b, nir_insert_after_instr, &in->insn);
        nir_value *load = nir_build_load_reg(&b, reg);
        move = nir_builder_alu_1src(&b, nir_op_mov, load);
        nir_value_move_all_uses(&in->def, move);
      } else if (in->src[0].value->bit_size == 1) {
        // A Boolean's move would be of a 1-bit type, which only these stand-ins would make (the
        // preparation leaves 32-bit Booleans): 0 or -1 as a 32-bit integer instead.
        nir_value *one = nir_builder_alu_1src(&b, nir_op_b2i32, in->src[0].value);
        stand_in_insns.push_back(nir_value_producer(one));
        move = nir_builder_alu_1src(&b, nir_op_ineg, one);
      } else {
        move = nir_builder_alu_1src(&b, nir_op_mov, in->src[0].value);
      }
      stand_ins.push_back({is_input, uint32_t(nir_intrinsic_base(in)), in, move});
      stand_in_insns.push_back(nir_value_producer(move));
      in->intrinsic = nir_intrinsic_nop;
    }
  }

  void restore() {
    for (stand_in &st : stand_ins) {
      st.unit->intrinsic =
          st.input ? nir_intrinsic_unit_test_divergent_input : nir_intrinsic_unit_test_output;
      if (st.input)
        nir_value_move_all_uses(st.move, &st.unit->def);
      nir_instr_remove_with_dead_producers(nir_value_producer(st.move));
    }
    stand_ins.clear();
  }

  std::vector<stand_in> stand_ins;
  // The moves that stood in, compared by address only once they are gone.
  std::vector<const nir_insn *> stand_in_insns;
  std::map<uint32_t, pav_scalar_reg> input_regs, input_value_regs, output_regs, output_value_regs;

  nir_func_body *entry() const { return pav_fs_entry_body(nir); }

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

// The instructions of one opcode the translation emitted for the fixture's shader, in order.
inline std::vector<const pav_scalar_insn *> with_opcode(const intrinsic_fixture &f, unsigned opcode) {
  std::vector<const pav_scalar_insn *> out;
  for (const pav_scalar_insn *i : f.emitted())
    if (i->opcode == opcode)
      out.push_back(i);
  return out;
}
