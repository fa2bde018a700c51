// The vertex compile entry on generations 7 and 7.5 (vec4) and 8 (scalar) over glslang-made
// shaders through the SPIR-V front end: no failure, every program validator-clean and fully
// disassembled, the program data it fills (attribute slots, URB read length and entry size,
// clip and cull masks, dispatch mode), the debug output map, and the outputs the allocated
// program writes into the URB against the shader-IR interpreter's on the same attributes: the
// vec4 path's on the vec4-IR interpreter, the scalar path's on the scalar-IR interpreter.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "backend_devices.h"
#include "corpus_driver_prep.h"
#include "emitted_program_check.h"
#include "interp.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/vec4/translate/pav_vec4_vs_visitor.h"
#include "vec4_interp.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/scalar/gen/pav_compile_entries.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/pav_vue_map.h"
#include "korva/devinfo/korva_debug.h"
#include "korva/backend/isa/pav_eu_send.h"
#include "korva/sim/eu/eu.h"
#include "scalar/dump_dir_kit.h"
#include "scalar_interp.h"
#include "scalar_interp_messages.h"
#include "util/mem/memctx.h"
#include "vue_compile_kit.h"

#include "alu_float_vert.spv.h"
#include "alu_int_vert.spv.h"
#include "alu_pack_vert.spv.h"
#include "alu_wide_vert.spv.h"
#include "arith_vert.spv.h"
#include "basic_vert.spv.h"
#include "clip_vert.spv.h"
#include "draw_vert.spv.h"
#include "instance_draw_vert.spv.h"
#include "mixed_outputs_vert.spv.h"
#include "none_vert.spv.h"
#include "vertex_index_vert.spv.h"

namespace {

using corpus_vs = corpus_glsl;

const corpus_vs corpus[] = {
  {"basic.vert", basic_vert, sizeof(basic_vert)},
  {"clip.vert", clip_vert, sizeof(clip_vert)},
  {"draw.vert", draw_vert, sizeof(draw_vert)},
  {"instance_draw.vert", instance_draw_vert, sizeof(instance_draw_vert)},
  {"none.vert", none_vert, sizeof(none_vert)},
  {"arith.vert", arith_vert, sizeof(arith_vert)},
  {"vertex_index.vert", vertex_index_vert, sizeof(vertex_index_vert)},
  // One family of core operations each, which the algebraic rules must expand before either
  // translation meets them.
  {"alu_float.vert", alu_float_vert, sizeof(alu_float_vert)},
  {"alu_int.vert", alu_int_vert, sizeof(alu_int_vert)},
  {"alu_pack.vert", alu_pack_vert, sizeof(alu_pack_vert)},
  {"alu_wide.vert", alu_wide_vert, sizeof(alu_wide_vert)},
  // Constant and repeated output components, and a product of two integer variables.
  {"mixed_outputs.vert", mixed_outputs_vert, sizeof(mixed_outputs_vert)},
};

const unsigned generations[] = {70, 75, 80};

// A vertex compile as the driver makes it (the kit's), with the entry's preparation alone for a
// run of one path stopped before code generation.
struct vs_compile : vue_compile<pav_vs_program_key, pav_vs_program_info> {
  vs_compile(unsigned verx10, const corpus_vs &s) : vue_compile(verx10, s, ZORN_SHADER_VERTEX) {}
  bool run() { return vue_compile::run(pav_compile_vertex_program); }
  // False unless the preparation chose that path and the shader stores something; then what it
  // stores (by varying) and how many attributes it reads.
  std::map<unsigned, unsigned> written;
  unsigned attrs = 0;
  bool prepare_for(bool scalar) {
    if (!request.nir || pav_vs_prepare(compiler, &request, false) != scalar)
      return false;
    written = stored_output_components(request.nir);
    attrs = unsigned(std::popcount(request.nir->info.inputs_read));
    return !written.empty();
  }
};

} // namespace

TEST(CompileVertex, CorpusCompilesOnEveryGeneration) {
  for (unsigned verx10 : generations)
    for (const corpus_vs &s : corpus) {
      SCOPED_TRACE(testing::Message() << s.name << " on " << verx10);
      vs_compile c(verx10, s);
      ASSERT_TRUE(c.request.nir);
      ASSERT_TRUE(c.run()) << c.error();
      EXPECT_EQ(c.prog.base.dispatch_mode, verx10 >= 80 ? 3u : 2u);
      EXPECT_EQ(c.prog.base.base.stage, unsigned(ZORN_SHADER_VERTEX));
      EXPECT_GT(c.prog.base.base.program_size, 0u);
      EXPECT_TRUE(emitted_program_is_sound(&c.compiler->isa, c.program, 0, c.code_end()));
      const uint32_t slots = std::max<uint32_t>(c.prog.nr_attribute_slots,
                                                uint32_t(c.prog.base.vue_map.slot_count));
      EXPECT_EQ(c.prog.base.urb_entry_size, (slots + 3) / 4);
    }
}

TEST(CompileVertex, AttributeSlotsAndReadLength) {
  const struct {
    const char *shader;
    uint32_t slots;
    uint32_t read_vec4, read_scalar;
    bool instance, draw, vertex;
  } cases[] = {
    {"none.vert", 0, 1, 0, false, false, false},
    {"draw.vert", 1, 1, 1, false, true, false},
    {"instance_draw.vert", 3, 2, 2, true, true, false}, // one attribute, then the two value slots
    {"basic.vert", 2, 1, 1, false, false, false},
    {"clip.vert", 2, 1, 1, false, false, false},
    // The vertex index reads the zero-based id and the first vertex, which share a slot.
    {"vertex_index.vert", 2, 1, 1, false, false, true},
  };
  for (const auto &k : cases) {
    const corpus_vs *s = nullptr;
    for (const corpus_vs &x : corpus)
      if (std::string(x.name) == k.shader)
        s = &x;
    ASSERT_TRUE(s);
    for (unsigned verx10 : generations) {
      SCOPED_TRACE(testing::Message() << k.shader << " on " << verx10);
      vs_compile c(verx10, *s);
      ASSERT_TRUE(c.run()) << c.error();
      EXPECT_EQ(c.prog.nr_attribute_slots, k.slots);
      EXPECT_EQ(c.prog.base.urb_read_length, verx10 >= 80 ? k.read_scalar : k.read_vec4);
      EXPECT_EQ(bool(c.prog.uses_instanceid), k.instance);
      EXPECT_EQ(bool(c.prog.uses_drawid), k.draw);
      EXPECT_EQ(bool(c.prog.uses_vertexid), k.vertex);
      EXPECT_EQ(bool(c.prog.uses_firstvertex), k.vertex);
    }
  }
}

TEST(CompileVertex, ClipAndCullMasks) {
  for (unsigned verx10 : generations) {
    SCOPED_TRACE(verx10);
    vs_compile with(verx10, corpus[1]), without(verx10, corpus[0]);
    ASSERT_TRUE(with.run()) << with.error();
    ASSERT_TRUE(without.run()) << without.error();
    EXPECT_EQ(with.prog.base.clip_distance_mask, 0x3u);
    EXPECT_EQ(with.prog.base.cull_distance_mask, 0x4u);
    EXPECT_EQ(without.prog.base.clip_distance_mask, 0u);
    EXPECT_EQ(without.prog.base.cull_distance_mask, 0u);
  }
}

TEST(CompileVertex, DebugPrintsTheOutputMap) {
  for (unsigned verx10 : generations) {
    SCOPED_TRACE(verx10);
    dump_env env("vs", nullptr);
    vs_compile c(verx10, corpus[0]);
    c.request.nir->info.internal = 0;
    testing::internal::CaptureStderr();
    const bool ok = c.run();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << c.error();
    EXPECT_NE(err.find("VS Output "), std::string::npos) << err.substr(0, 400);
  }
}

namespace {

// One run's inputs for both interpreters: basic.vert's storage buffer at binding 1 and small
// random floats in every attribute the shader reads, for each vertex of the thread. place(a,
// vertex, component, value) puts attribute a where the back end's thread finds it.
interp_config random_vs_inputs(std::mt19937 &rng, unsigned vertices, unsigned attrs,
                               const std::function<void(unsigned, unsigned, unsigned, float)> &place) {
  interp_config ic;
  ic.workgroup_size[0] = vertices;
  ic.inputs.assign(vertices, std::vector<uint8_t>(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES));
  interp_buffer buf;
  buf.binding = 1;
  buf.bytes.resize(64); // four words used; whole vec4 reads may run past them
  for (size_t i = 0; i < buf.bytes.size(); i += 4) {
    const uint32_t word = rng() % 200;
    memcpy(buf.bytes.data() + i, &word, 4);
  }
  ic.ssbos = {buf};
  for (unsigned a = 0; a < attrs; a++)
    for (unsigned lane = 0; lane < vertices; lane++)
      for (unsigned comp = 0; comp < 4; comp++) {
        const float f = float(int(rng() % 64) - 32) / 4.0f;
        memcpy(&ic.inputs[lane][a * INTERP_IO_SLOT_BYTES + comp * 4], &f, 4);
        place(a, lane, comp, f);
      }
  return ic;
}

// Every component the shader writes, in every vertex's URB entry (dword 4 x slot + component,
// as urb_dword reads it), against the IR interpreter's outputs; the number compared.
unsigned expect_urb_outputs(const std::map<unsigned, unsigned> &written, const pav_vue_map &map,
                            const interp_result &want, unsigned vertices,
                            const std::function<uint32_t(unsigned, unsigned)> &urb_dword) {
  unsigned compared = 0;
  for (const auto &[varying, components] : written) {
    // The header slot packs the point size and layer its own way.
    if (varying == VARYING_SLOT_PSIZ || varying == VARYING_SLOT_LAYER ||
        varying == VARYING_SLOT_VIEWPORT)
      continue;
    const int slot = map.varying_slot[varying];
    EXPECT_GE(slot, 0) << "varying " << varying;
    if (slot < 0)
      continue;
    for (unsigned lane = 0; lane < vertices; lane++)
      for (unsigned comp = 0; comp < 4; comp++) {
        if (!((components >> comp) & 1))
          continue;
        compared++;
        EXPECT_EQ(urb_dword(lane, 4 * unsigned(slot) + comp),
                  le32_at(want.outputs.at(lane), varying * 16 + comp * 4))
            << "varying " << varying << " component " << comp << " vertex " << lane;
      }
  }
  return compared;
}

} // namespace

// The vec4 pipeline as the entry runs it, stopped after allocation: the allocated program on
// the vec4-IR interpreter (two vertices a thread, attributes in the payload after the push
// constants) writes the URB entries the shader-IR interpreter's outputs predict.
TEST(CompileVertex, Vec4OutputsAgreeWithTheIrInterpreter) {
  constexpr uint32_t kHandle0 = 0x40, kHandle1 = 0x80; // URB handles of the thread's two vertices
  // basic, clip, none, arith and the float and integer core operations (the packs differ from
  // the IR interpreter's results by one unit in the last place of the normalised unpacks here)
  const corpus_vs *shaders[] = {&corpus[0], &corpus[1], &corpus[4], &corpus[5],
                                &corpus[7], &corpus[8]};
  for (unsigned verx10 : {70u, 75u})
    for (const corpus_vs *s : shaders) {
      SCOPED_TRACE(testing::Message() << s->name << " on " << verx10);
      vs_compile c(verx10, *s);
      ASSERT_TRUE(c.prepare_for(false));
      nir_shader_ir *ir = c.request.nir;
      const unsigned attrs = c.attrs;

      pav::vec4_vs_visitor v;
      pav_vec4_vs_visitor_init(&v, c.compiler, &c.request, &c.key, &c.prog, ir, false);
      ASSERT_TRUE(pav_vec4_run_passes(&v)) << v.fail_message;
      const int attr_base = v.first_free_grf - int(c.prog.nr_attribute_slots);
      ASSERT_GE(attr_base, 1);

      for (unsigned seed = 1; seed <= 3; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed + 700);
        vec4_interp_config vc;
        vc.verx10 = verx10;
        vc.grf_init.assign(size_t(attr_base + attrs) * 32, 0);
        memcpy(vc.grf_init.data(), &kHandle0, 4);
        memcpy(vc.grf_init.data() + 4, &kHandle1, 4);
        const interp_config ic =
            random_vs_inputs(rng, 2, attrs, [&](unsigned a, unsigned lane, unsigned comp, float f) {
              memcpy(&vc.grf_init[size_t(attr_base + a) * 32 + lane * 16 + comp * 4], &f, 4);
            });
        vc.surfaces[1] = ic.ssbos.at(0).bytes;
        const interp_result want = interp_run(ir, ic);
        ASSERT_EQ(want.status, interp_ok) << want.message;
        vec4_interp_result got = vec4_interp_run(vec4_program_of(&v, true), vc);
        ASSERT_TRUE(got.ok) << got.message;
        ASSERT_TRUE(got.state().ended);
        EXPECT_EQ(got.state().surfaces.at(1), want.ssbos.at(0).bytes);
        const unsigned compared = expect_urb_outputs(
            c.written, c.prog.base.vue_map, want, 2, [&](unsigned lane, unsigned d) {
              return le32_at(got.state().urb.at(lane ? kHandle1 : kHandle0), size_t(d) * 4);
            });
        EXPECT_GE(compared, 8u); // the position of both vertices at least
      }
    }
}

// The scalar pipeline of generation 8 as the entry runs it (the stage runner: translation, URB
// writes, optimisation, pushed constants, attribute registers, allocation), stopped before the
// code generator: the allocated program, its URB writes lowered to sends, on the scalar-IR
// interpreter (eight vertices a thread, their URB handles in g1, the attributes in the
// registers after the payload and the pushed constants) writes the URB entries the shader-IR
// interpreter's outputs predict, and the same storage buffer.
TEST(CompileVertex, ScalarOutputsAfterAllocationAgreeWithTheIrInterpreter) {
  auto handle = [](unsigned lane) { return uint32_t(0x40 + 8 * lane); };
  // basic, clip, none, arith and the core operations of 32 bits
  const corpus_vs *shaders[] = {&corpus[0], &corpus[1], &corpus[4], &corpus[5],
                                &corpus[7], &corpus[8], &corpus[9]};
  for (const corpus_vs *s : shaders) {
    SCOPED_TRACE(s->name);
    vs_compile c(80, *s);
    ASSERT_TRUE(c.prepare_for(true));
    nir_shader_ir *ir = c.request.nir;
    const unsigned attrs = c.attrs;

    c.prog.base.dispatch_mode = 3; // SIMD8
    const std::unique_ptr<pav_fs_visitor, void (*)(pav_fs_visitor *)> owner(new pav_fs_visitor,
                                                                            pav_fs_visitor_delete);
    pav_fs_visitor *v = owner.get();
    pav_fs_visitor_init(v, c.compiler, &c.request, &c.key.base, &c.prog.base.base, ir, 8, false,
                        false);
    ASSERT_TRUE(pav_fs_run_vertex(v)) << v->fail_message;
    scalar_allocated_program hw;
    scalar_program_allocated(v, 8, &hw);
    const unsigned attr_reg = v->payload->num_regs + c.prog.base.base.push_read_length;

    for (unsigned seed = 1; seed <= 3; seed++) {
      SCOPED_TRACE(seed);
      std::mt19937 rng(seed + 800);
      scalar_interp_config sc;
      sc.verx10 = 80;
      sc.exec_mask = 0xff;
      sc.grf_init.assign(size_t(attr_reg + 4 * attrs) * 32, 0);
      for (unsigned lane = 0; lane < 8; lane++) {
        const uint32_t h = handle(lane);
        memcpy(&sc.grf_init[32 + lane * 4], &h, 4);
      }
      // Component c of attribute a: register 4 a + c of the attribute area, a dword per vertex.
      const interp_config ic =
          random_vs_inputs(rng, 8, attrs, [&](unsigned a, unsigned lane, unsigned comp, float f) {
            memcpy(&sc.grf_init[size_t(attr_reg + 4 * a + comp) * 32 + lane * 4], &f, 4);
          });
      scalar_interp_memory memory;
      memory.ssbos = ic.ssbos;
      sc.memory = &memory;
      const interp_result want = interp_run(ir, ic);
      ASSERT_EQ(want.status, interp_ok) << want.message;
      const scalar_interp_result got = scalar_interp_run(hw.program, sc);
      ASSERT_TRUE(got.ok) << got.message;
      EXPECT_GE(got.state.eot_index, 0);
      EXPECT_EQ(memory.ssbos.at(0).bytes, want.ssbos.at(0).bytes);
      const unsigned compared = expect_urb_outputs(
          c.written, c.prog.base.vue_map, want, 8, [&](unsigned lane, unsigned d) {
            EXPECT_TRUE(scalar_interp_urb_written(got.state, handle(lane), d))
                << "dword " << d << " of vertex " << lane;
            return scalar_interp_urb_dword(got.state, handle(lane), d);
          });
      EXPECT_GE(compared, 32u); // the position of every vertex at least
    }
  }
}

namespace {

// What a vec4 vertex thread's messages leave: the URB entries its interleaved HWord writes fill
// (by handle, the entry's dwords: the header's dwords 0 and 1 hold the two vertices' handles,
// the descriptor's global offset in bits 13:3 places the first data register in 32-byte units,
// each data register holding one 16-byte slot of each vertex in dwords 0-3 and 4-7), and the
// thread's scratch space, which spills write and fills read with OWord dual block messages (the
// two halves' offsets in 16-byte units in dwords 0 and 4 of the register after the header).
struct thread_messages {
  std::map<uint32_t, std::vector<uint32_t>> entries;
  std::map<uint64_t, uint32_t> scratch; // by byte address
};

bool urb_write(thread_messages *w, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc,
               std::string *error) {
  const unsigned mlen = (desc >> 25) & 0xf, opcode = desc & 7, offset = (desc >> 3) & 0x7ff;
  if (opcode != 0 || !((desc >> 14) & 1) || mlen < 1 || insn.src[0].nr + mlen > 128) {
    *error = "a URB message other than an interleaved HWord write";
    return false;
  }
  const uint8_t *header = t->grf + insn.src[0].nr * 32;
  for (unsigned half = 0; half < 2; half++) {
    uint32_t handle;
    memcpy(&handle, header + 4 * half, 4);
    std::vector<uint32_t> &entry = w->entries[handle];
    for (unsigned r = 1; r < mlen; r++) {
      const size_t slot = 2 * size_t(offset) + (r - 1);
      if (entry.size() < 4 * (slot + 1))
        entry.resize(4 * (slot + 1), 0xdeadbeef);
      memcpy(&entry[4 * slot], t->grf + (insn.src[0].nr + r) * 32 + 16 * half, 16);
    }
  }
  return true;
}

bool scratch_dual_block(thread_messages *w, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc,
                        uint32_t mask, std::string *error) {
  const unsigned type = (desc >> 14) & 0xf, src = insn.src[0].nr, mlen = (desc >> 25) & 0xf;
  if ((type != 2 && type != 10) || mlen != (type == 10 ? 3u : 2u) || src + mlen > 128 ||
      (type == 2 && insn.dst.nr >= 128)) {
    *error = "a data-port message other than an OWord dual block read or write: sfid " +
             std::to_string(insn.sfid) + " descriptor " + std::to_string(desc);
    return false;
  }
  uint32_t offsets[2];
  memcpy(&offsets[0], t->grf + (src + 1) * 32, 4);
  memcpy(&offsets[1], t->grf + (src + 1) * 32 + 16, 4);
  for (unsigned e = 0; e < 8; e++) {
    const uint64_t at = 16ull * offsets[e / 4] + 4 * (e % 4);
    if (type == 10) {
      if (mask >> e & 1)
        memcpy(&w->scratch[at], t->grf + (src + 2) * 32 + 4 * e, 4);
    } else {
      const auto found = w->scratch.find(at);
      const uint32_t v = found == w->scratch.end() ? 0xdeadbeef : found->second;
      memcpy(t->grf + insn.dst.nr * 32 + 4 * e, &v, 4);
    }
  }
  return true;
}

bool take_message(void *user, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc, uint32_t mask,
                  std::string *error) {
  auto *w = static_cast<thread_messages *>(user);
  if (insn.sfid == PAV_SFID_URB)
    return urb_write(w, t, insn, desc, error);
  if (insn.sfid == PAV_SFID_DATAPORT_DATA || insn.sfid == PAV_SFID_DATAPORT_WRITE ||
      insn.sfid == PAV_SFID_DATAPORT_READ)
    return scratch_dual_block(w, t, insn, desc, mask, error);
  *error = "a message to shared function " + std::to_string(insn.sfid);
  return false;
}

} // namespace

// The native vec4 program as the entry generates it, run on korva-sim's execution units (two
// vertices a thread, their URB handles in g0, the attributes after the payload), writes the URB
// entries the shader-IR interpreter's outputs predict: what the IR-level comparison above cannot
// see, the encoding of every instruction (its execution size among them) and its execution.
TEST(CompileVertex, Vec4ProgramOnTheExecutionUnitsAgreesWithTheIrInterpreter) {
  constexpr uint32_t kHandle0 = 0x40, kHandle1 = 0x80;
  // arith, the integer core operations (carry and borrow read the accumulator), and the
  // constant and repeated components with the product of two variables: shaders that read no
  // memory. (The float family's tangent, through the sine and cosine of the math unit, may
  // differ from the host's by a unit in the last place.)
  // Each also with every register spilled, so that the spills and fills run too.
  const corpus_vs *shaders[] = {&corpus[5], &corpus[8], &corpus[11]};
  for (const char *debug : {(const char *)nullptr, "spill_vec4"})
  for (unsigned verx10 : {70u, 75u})
    for (const corpus_vs *s : shaders) {
      SCOPED_TRACE(testing::Message() << s->name << " on " << verx10 << (debug ? " spilling" : ""));
      dump_env env(debug, nullptr);
      // The prepared shader (what the interpreter runs and the outputs it stores), and the
      // whole compile of another copy (the program).
      vs_compile prepared(verx10, *s), c(verx10, *s);
      ASSERT_TRUE(prepared.prepare_for(false));
      nir_shader_ir *ir = prepared.request.nir;
      const unsigned attrs = prepared.attrs;
      ASSERT_TRUE(c.run()) << c.error();
      ASSERT_EQ(c.prog.base.base.push_read_length, 0u);
      EXPECT_EQ(c.prog.base.base.total_scratch > 0, debug != nullptr);
      const unsigned attr_base = c.prog.base.base.dispatch_grf_start_reg;

      ksim_eu_device dev;
      ksim_eu_device_init(&dev, int(verx10));
      std::vector<uint8_t> code((const uint8_t *)c.program, (const uint8_t *)c.program + c.code_end());
      ksim_eu_program prog;
      prog.user = &code;
      prog.fetch = [](void *user, uint32_t offset, void *out, uint32_t bytes) {
        const auto &bytes_of = *static_cast<const std::vector<uint8_t> *>(user);
        if (uint64_t(offset) + bytes > bytes_of.size())
          return false;
        memcpy(out, bytes_of.data() + offset, bytes);
        return true;
      };
      for (unsigned seed = 1; seed <= 3; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed + 900);
        ksim_eu_thread t;
        ksim_eu_thread_init(&t, 8, 0xff);
        memcpy(t.grf, &kHandle0, 4);
        memcpy(t.grf + 4, &kHandle1, 4);
        const interp_config ic =
            random_vs_inputs(rng, 2, attrs, [&](unsigned a, unsigned lane, unsigned comp, float f) {
              memcpy(&t.grf[size_t(attr_base + a) * 32 + lane * 16 + comp * 4], &f, 4);
            });
        const interp_result want = interp_run(ir, ic);
        ASSERT_EQ(want.status, interp_ok) << want.message;
        thread_messages got;
        const ksim_eu_message_ops ops = {take_message, &got};
        uint64_t budget = 100000;
        std::string error;
        ASSERT_EQ(ksim_eu_run(dev, &prog, &t, ops, &budget, &error), ksim_eu_result::ended) << error;
        const unsigned compared = expect_urb_outputs(
            prepared.written, c.prog.base.vue_map, want, 2, [&](unsigned lane, unsigned d) {
              const std::vector<uint32_t> &entry = got.entries[lane ? kHandle1 : kHandle0];
              return d < entry.size() ? entry[d] : 0xdeadbeefu;
            });
        EXPECT_GE(compared, 8u);
      }
    }
}
