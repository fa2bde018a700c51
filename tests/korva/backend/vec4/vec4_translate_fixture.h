// The differential harness of the vec4 translation: a shader built with the IR builder runs in
// the shader-IR interpreter (two lanes) and, translated by the vec4 visitor, in the vec4-IR
// interpreter (the two vertices of SIMD4x2), on the same inputs; results are compared per
// vertex.
//
// The mapping: unit_test_divergent_input of base b (up to four 32-bit components, one value per
// lane) is attribute register b (vertex h's components at dwords 4h..4h+3); unit_test_output of
// base b is a virtual register the stand-in intrinsic translation copies the value into. The
// register intrinsics are translated by the same stand-in: a declaration gets a virtual register,
// a load emits nothing (its readers reach the register), a store moves the value unless its
// producer already wrote the register.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdio>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "interp.h"
#include "vec4_fixture.h"
#include "vec4_interp.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "compiler/ir/vars/nir_registers.h"
#include "korva/backend/vec4/translate/pav_vec4_translate.h"

// printf into a string (GCC's -O3 string-concatenation warnings stay away from it).
__attribute__((format(printf, 1, 2))) inline std::string vec4_text(const char *fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  return buf;
}

// The test intrinsics and the register rules the tests build on (stores of values with other
// uses copy them); every other intrinsic takes the visitor's own translation.
class vec4_translate_visitor : public test_vec4_visitor {
public:
  struct output {
    uint32_t vgrf;
    unsigned components;
  };
  std::map<uint32_t, output> outputs;

  void translate_intrinsic(nir_intrinsic_insn *in) override {
    switch (in->intrinsic) {
    case nir_intrinsic_decl_reg: {
      const unsigned bits = unsigned(nir_intrinsic_bit_size(in));
      const unsigned elems = unsigned(nir_intrinsic_num_array_elems(in));
      const unsigned size = (bits == 64 ? 2 : 1) * (elems ? elems : 1);
      pav_vec4_dst d = pav_vec4_dst_from_reg_type(PAV_VGRF, pav_vgrf_alloc_new(&alloc, size),
                                                  bits == 64 ? PAV_TYPE_DF : PAV_TYPE_UD, 15);
      ssa_regs[in->def.index] = d;
      break;
    }
    case nir_intrinsic_load_reg:
    case nir_intrinsic_load_reg_indirect:
      break;
    case nir_intrinsic_store_reg_indirect:
      // Only values produced straight into the register (relative addressing is the
      // translation's; the interpreter does not model it).
      if (nir_value_producer(in->src[0].value)->kind != nir_insn_alu)
        ADD_FAILURE() << "the harness stores only ALU results indirectly";
      break;
    case nir_intrinsic_store_reg: {
      nir_value *value = in->src[0].value;
      nir_insn *producer = nir_value_producer(value);
      // An ALU result whose only use is this store was produced straight into the register.
      if (producer->kind == nir_insn_alu && nir_value_use_count(value) == 1)
        break;
      pav_vec4_dst reg = ssa_regs[in->src[1].value->index];
      reg.offset = uint16_t(reg.offset + 32 * nir_intrinsic_base(in));
      reg.writemask = unsigned(nir_intrinsic_write_mask(in)) & 15;
      reg.type = PAV_TYPE_UD;
      pav_vec4_visitor_emit_op1(this, PAV_OPCODE_MOV, reg,
                                pav_vec4_visitor_get_src(this, &in->src[0], PAV_TYPE_UD,
                                                         value->num_components));
      break;
    }
    case nir_intrinsic_unit_test_divergent_input: {
      pav_vec4_dst d = pav_vec4_visitor_get_dst(this, &in->def);
      d.type = PAV_TYPE_UD;
      d.writemask &= (1u << in->def.num_components) - 1;
      pav_vec4_src attr = typed_src(PAV_ATTR, uint32_t(nir_intrinsic_base(in)), PAV_TYPE_UD);
      pav_vec4_visitor_emit_op1(this, PAV_OPCODE_MOV, d, attr);
      break;
    }
    case nir_intrinsic_unit_test_output: {
      const unsigned n = in->num_components;
      pav_vec4_dst d = pav_vec4_dst_from_reg_type(PAV_VGRF, pav_vgrf_alloc_new(&alloc, 1),
                                                  PAV_TYPE_UD, (1u << n) - 1);
      pav_vec4_visitor_emit_op1(this, PAV_OPCODE_MOV, d,
                                pav_vec4_visitor_get_src(this, &in->src[0], PAV_TYPE_UD, n));
      outputs[uint32_t(nir_intrinsic_base(in))] = {d.nr, n};
      break;
    }
    default:
      vec4_visitor::translate_intrinsic(in);
      break;
    }
  }
};

// Lane values of each input base: inputs[base][lane][component].
using lane_inputs = std::map<uint32_t, std::array<std::array<uint32_t, 4>, 2>>;
// Per output base and lane, the components.
using lane_outputs = std::map<uint32_t, std::array<std::vector<uint32_t>, 2>>;

struct vec4_translate_fixture {
  korva_device_info devinfo;
  void *mem_ctx;
  pav_compiler *compiler;
  nir_shader_ir *nir;
  nir_build_ctx nb;
  pav_compile_request request = {};
  alignas(8) unsigned char prog_data[PAV_MAX_PROGRAM_INFO_SIZE] = {};
  pav_sampler_prog_key sampler_key = {};
  vec4_translate_visitor *v = nullptr;
  bool translated = false;
  // The memory both interpreters see: storage and uniform buffers by binding index (the vec4
  // surfaces and pull-constant surfaces of the same numbers) and the push constants.
  std::map<uint32_t, std::vector<uint8_t>> ssbos, ubos;
  std::vector<uint8_t> push;
  // Textures by texture index (set 0, binding the index; the vec4 surface of that number): with
  // any, both interpreters' texture units read these texels.
  std::map<uint32_t, interp_texture> textures;
  // The storage buffers after the last run of each interpreter.
  std::map<uint32_t, std::vector<uint8_t>> ir_ssbos_after, vec4_ssbos_after;

  explicit vec4_translate_fixture(const char *device = "gen70")
      : devinfo(backend_device_named(device)) {
    mem_ctx = memctx_create(nullptr);
    compiler = pav_compiler_create(mem_ctx, &devinfo);
    static const nir_compiler_options options = {};
    nb = nir_builder_simple_shader(ZORN_SHADER_VERTEX, &options, "vec4");
    nb.fold_constants = false; // the tests need the instructions they build
    nir = nb.shader;
    memctx_reparent(mem_ctx, nir);
    request.mem_ctx = mem_ctx;
    request.nir = nir;
    v = new vec4_translate_visitor;
    pav_vec4_visitor_init(v, compiler, &request, &sampler_key,
                          reinterpret_cast<pav_vue_program_info *>(prog_data), nir, false, false);
  }
  ~vec4_translate_fixture() {
    delete v;
    memctx_free(mem_ctx);
  }
  vec4_translate_fixture(const vec4_translate_fixture &) = delete;
  vec4_translate_fixture &operator=(const vec4_translate_fixture &) = delete;

  // ---- Building ----
  nir_value *input(uint32_t base, unsigned n = 4) {
    return nir_builder_intrinsic_with_index(&nb, nir_intrinsic_unit_test_divergent_input,
                                            int32_t(base), n, 32);
  }
  void output(uint32_t base, nir_value *value) {
    nir_intrinsic_insn *in = nir_intrinsic_alloc(nir, nir_intrinsic_unit_test_output);
    in->num_components = value->num_components;
    in->src[0].value = value;
    nir_intrinsic_set_base(in, int32_t(base));
    nir_builder_emit_instr(&nb, &in->insn);
  }
  nir_value *alu(uint32_t op, nir_value *a, nir_value *b = nullptr, nir_value *c = nullptr) {
    nir_value *srcs[4] = {a, b, c, nullptr};
    return nir_builder_alu_src_array(&nb, op, srcs);
  }
  nir_value *constant(std::vector<uint64_t> components, unsigned bits = 32) {
    std::vector<nir_const_slot> slots(components.size());
    for (size_t i = 0; i < components.size(); i++)
      slots[i].u64 = components[i];
    return nir_builder_const(&nb, unsigned(components.size()), bits, slots.data());
  }

  // ---- Translating and running ----
  void translate() {
    v->translate_shader();
    v->current_ir = nullptr;
    translated = true;
  }
  std::vector<pav_vec4_insn *> insns() {
    std::vector<pav_vec4_insn *> out;
    for (nir_seq_link *n = nir_seq_list_first(&v->instructions); n; n = nir_seq_link_next(n))
      out.push_back(static_cast<pav_vec4_insn *>(n));
    return out;
  }
  // The opcodes in order, by name.
  std::string opcodes() {
    std::string s;
    for (const pav_vec4_insn *i : insns())
      s += std::string(s.empty() ? "" : " ") + pav_opcode_name(&compiler->isa, i->opcode);
    return s;
  }

  // The translated program, one instruction a line.
  std::string program_text() {
    std::string text;
    for (const pav_vec4_insn *i : insns())
      text += stream_text([&](FILE *f) { pav_vec4_dump_insn(v, i, f); }) + "\n";
    return text;
  }

  // The IR interpreter's results on two lanes.
  std::string run_ir(const lane_inputs &in, lane_outputs *out) {
    interp_config c;
    c.workgroup_size[0] = 2;
    for (const auto &[base, lanes] : in) {
      std::vector<std::vector<uint64_t>> per_lane(2);
      for (unsigned l = 0; l < 2; l++)
        for (uint32_t x : lanes[l])
          per_lane[l].push_back(x);
      c.divergent_inputs[base] = per_lane;
    }
    for (const auto &[binding, bytes] : ssbos) {
      interp_buffer b;
      b.binding = binding;
      b.bytes = bytes;
      c.ssbos.push_back(b);
    }
    for (const auto &[binding, bytes] : ubos) {
      interp_buffer b;
      b.binding = binding;
      b.bytes = bytes;
      c.ubos.push_back(b);
    }
    c.push_constants = push;
    for (const auto &[index, t] : textures) {
      c.textures.push_back(t);
      c.textures.back().set = 0;
      c.textures.back().binding = index;
    }
    const interp_result r = interp_run(nir, c);
    if (r.status != interp_ok)
      return vec4_text("the IR interpreter stopped: %s", r.message.c_str());
    ir_ssbos_after.clear();
    for (const interp_buffer &b : r.ssbos)
      ir_ssbos_after[b.binding] = b.bytes;
    out->clear();
    for (const auto &[base, lanes] : r.unit_outputs)
      for (unsigned l = 0; l < 2 && l < lanes.size(); l++)
        for (uint64_t x : lanes[l])
          (*out)[base][l].push_back(uint32_t(x));
    return "";
  }

  // The vec4 interpreter's results for the two vertices.
  std::string run_vec4(const lane_inputs &in, lane_outputs *out, vec4_interp_result *keep = nullptr) {
    vec4_interp_config c;
    c.verx10 = unsigned(devinfo.verx10);
    uint32_t top = 0;
    for (const auto &[base, lanes] : in)
      top = std::max(top, base + 1);
    c.attrs.assign(size_t(top) * 32, 0);
    for (const auto &[base, lanes] : in)
      for (unsigned h = 0; h < 2; h++)
        memcpy(&c.attrs[base * 32 + 16 * h], lanes[h].data(), 16);
    c.surfaces = ssbos;
    c.scratch_bytes = std::max(1024u, 32 * v->scratch_regs_used);
    c.pull_constants = ubos;
    c.uniforms = push;
    c.textures = textures;
    vec4_interp_result r = vec4_interp_run(vec4_program_of(v), c);
    if (keep)
      *keep = r;
    if (!r.ok)
      return vec4_text("the vec4 interpreter stopped: %s", r.message.c_str());
    vec4_ssbos_after = r.state().surfaces;
    out->clear();
    for (const auto &[base, o] : v->outputs)
      for (unsigned h = 0; h < 2; h++)
        for (unsigned k = 0; k < o.components; k++)
          (*out)[base][h].push_back(uint32_t(vec4_interp_vgrf_element(r.state(), o.vgrf, 4, 4 * h + k)));
    return "";
  }

  // Runs both and compares every output component of both vertices; the message names the
  // first difference. equal decides whether two values agree (bit equality by default).
  std::string compare(const lane_inputs &in,
                      const std::function<bool(uint32_t base, uint32_t got, uint32_t want)> &equal =
                        nullptr) {
    if (!translated)
      translate();
    lane_outputs want, got;
    std::string e = run_ir(in, &want);
    if (!e.empty())
      return e;
    e = run_vec4(in, &got);
    if (!e.empty())
      return e.append("\n").append(program_text());
    for (const auto &[base, lanes] : want)
      for (unsigned h = 0; h < 2; h++) {
        const std::vector<uint32_t> &w = lanes[h];
        const std::vector<uint32_t> &g = got[base][h];
        if (g.size() != w.size())
          return vec4_text("output %u vertex %u: %zu components against %zu", base, h, g.size(),
                           w.size());
        for (size_t k = 0; k < w.size(); k++)
          if (equal ? !equal(base, g[k], w[k]) : g[k] != w[k]) {
            char buf[160];
            snprintf(buf, sizeof(buf), "output %u vertex %u component %zu: 0x%08x, the IR gives 0x%08x",
                     base, h, k, g[k], w[k]);
            return std::string(buf).append("\n").append(program_text());
          }
      }
    for (const auto &[binding, bytes] : ir_ssbos_after)
      if (vec4_ssbos_after[binding] != bytes)
        return vec4_text("storage buffer %u differs after the run\n", binding)
          .append(program_text());
    return "";
  }
};
