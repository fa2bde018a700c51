// URB writes and thread ends of the vertex-pipeline and compute stages, the geometry
// control-data bits with emit-vertex and the geometry thread end, and the varying pull load, run
// in the scalar-IR interpreter: the URB entries it writes are compared with a VUE layout model
// and a control-header packer written here from what the hardware reads, apart from the code.
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/ir/vars/nir_registers.h"
#include "korva/backend/scalar/translate/pav_fs_urb.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"
#include "korva/backend/pav_vue_map.h"
#include "scalar_interp_messages.h"
#include "translation_state_fixture.h"

namespace {

// The shift is on 64 bits, so v must be below 64. Callers that get a varying from a slot table
// check the range before they call this.
constexpr uint64_t bit(unsigned v) { return 1ull << v; }
constexpr unsigned VAR0 = VARYING_SLOT_VAR0;

// A 32-bit unsigned immediate wrapped as a scalar register, the form in which the emitters take
// constants such as component counts and masks.
pav_scalar_reg ud(uint32_t value) { return hw_reg(pav_imm_ud(value)); }

bool is_imm_ud(const pav_scalar_reg &r, uint32_t value) {
  return r.hw.file == PAV_IMMEDIATE_VALUE && r.hw.ud == value;
}
bool is_bad(const pav_scalar_reg &r) { return r.hw.file == PAV_BAD_FILE; }

// Steps of 3 from 0x40 give eight distinct handles, 0x40, 0x43 up to 0x55, so a write that lands
// in another channel's entry shows. All fit in 16 bits, which lets run_config() put other bits
// above them for geometry threads.
uint32_t handle_of(unsigned channel) { return 0x40 + 3 * channel; }

// These outputs are integers of one component; output() cuts the component count to 1 for them and
// gives the register type UD. The point size is not among them and takes the float path, although
// it shares the header slot.
bool integer_output(unsigned varying) {
  return varying == VARYING_SLOT_LAYER || varying == VARYING_SLOT_VIEWPORT ||
         varying == VARYING_SLOT_PRIMITIVE_SHADING_RATE;
}
bool colour(unsigned varying) {
  return varying == VARYING_SLOT_COL0 || varying == VARYING_SLOT_COL1 ||
         varying == VARYING_SLOT_BFC0 || varying == VARYING_SLOT_BFC1;
}

// The value of component c of an output in a channel: colours straddle [0, 1], so that a clamp
// shows.
uint32_t output_bits(unsigned varying, unsigned c, unsigned ch) {
  // The channel sits in the low byte and the varying above it, so a header field swapped with
  // another, or taken from the wrong channel, gives a different number.
  if (integer_output(varying))
    return varying * 0x100 + ch;
  // Over 8 channels, component 0 runs from -1.0 to -0.5625 and component 3 from 1.25 to 1.6875, so
  // both clamp. Component 2 runs from 0.5 to 0.9375 and must come through a clamp unchanged.
  if (colour(varying))
    return fbits(-1.0f + 0.75f * float(c) + 0.0625f * float(ch));
  // With 8 channels the channel part reaches at most 0.875, below the step of 1 between
  // components. The factor 16 leaves room for the 4 to 7 that a second view's position uses as
  // component numbers without reaching the next varying's values.
  return fbits(float(varying * 16 + c) + 0.125f * float(ch));
}

// Takes and returns the bits of a float, since the model and the URB entries are compared as
// dwords. The copy through memcpy reads the bits without breaking the aliasing rules.
uint32_t saturated(uint32_t bits) {
  float f;
  memcpy(&f, &bits, 4);
  return fbits(f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f);
}

// ---- The VUE layout model ------------------------------------------------------------------

// The dwords of one vertex in its URB entry as the next stage reads them: slot s holds dwords
// 4s to 4s + 3; the header slot holds shading rate, layer, viewport and point size (0 where not
// valid); a position slot the components of its view; an unwritten slot nothing.
std::map<unsigned, uint32_t> vue_model(const pav_vue_map &map, uint64_t written, unsigned ch,
                                       bool clamp_colours) {
  // A key that is missing and a key with value 0 mean different things: the first demands that the
  // dword stays untouched, the second that zero is written there. expect_entry() checks both.
  std::map<unsigned, uint32_t> e;
  auto valid = [&](unsigned v) { return (map.varying_mask & bit(v)) != 0; };
  for (int s = 0; s < map.slot_count; s++) {
    const int var = map.slot_varying[s];
    // The header slot gets all four dwords whatever the shader wrote, so it is modelled before the
    // test for unwritten slots. A field needs to be both in the map and in the written set; a
    // shading rate that is valid but not written reads 0.
    if (var == VARYING_SLOT_PSIZ) {
      const unsigned header[4] = {VARYING_SLOT_PRIMITIVE_SHADING_RATE, VARYING_SLOT_LAYER,
                                  VARYING_SLOT_VIEWPORT, VARYING_SLOT_PSIZ};
      for (unsigned c = 0; c < 4; c++)
        e[4 * s + c] = valid(header[c]) && (written & bit(header[c]))
                           ? output_bits(header[c], 0, ch)
                           : 0;
      continue;
    }
    // The range test must come first: the table can hold values that are no varying, such as a pad
    // slot's, and bit() may only shift by 0 to 63. Such slots add no keys, so the entry must stay
    // untouched there.
    if (var < 0 || var >= 64 || !(written & bit(unsigned(var))))
      continue;
    // Each view's position has its own slot, counted from the first position slot. With two views
    // in slots 1 and 2, slot 2 is view 1 and takes components 4 to 7 of the position output.
    const unsigned view = var == VARYING_SLOT_POS ? unsigned(s - map.varying_slot[0]) : 0;
    for (unsigned c = 0; c < 4; c++) {
      uint32_t bits = output_bits(unsigned(var), 4 * view + c, ch);
      // The clamp is applied to the expected value here, while the output registers keep the
      // values outside [0, 1]. A missing clamp in the emitted code therefore shows as a mismatch.
      if (clamp_colours && colour(unsigned(var)))
        bits = saturated(bits);
      e[4 * s + c] = bits;
    }
  }
  return e;
}

// The entry of a handle equals the model moved by base dwords: every modelled dword written
// with its value, nothing else written below limit.
void expect_entry(const scalar_interp_state &st, uint32_t handle,
                  const std::map<unsigned, uint32_t> &model, unsigned base, unsigned limit) {
  // The range runs from base up to but not including limit, so d - base cannot wrap. Dwords
  // outside the range are not looked at, which lets a geometry test check one vertex in an entry
  // that holds several.
  for (unsigned d = base; d < limit; d++) {
    const auto it = model.find(d - base);
    if (it == model.end()) {
      EXPECT_FALSE(scalar_interp_urb_written(st, handle, d)) << "handle " << handle << " dword "
                                                             << d;
      continue;
    }
    EXPECT_TRUE(scalar_interp_urb_written(st, handle, d)) << "handle " << handle << " dword " << d;
    EXPECT_EQ(scalar_interp_urb_dword(st, handle, d), it->second)
        << "handle " << handle << " dword " << d;
  }
}

// ---- The geometry control-header packer ----------------------------------------------------

// The control-data header: vertex i's value in bits i x n to i x n + n - 1 of the header, the
// header read as 32-bit words.
std::vector<uint32_t> pack_control_header(const std::vector<uint32_t> &per_vertex, unsigned n) {
  // The word count is rounded up: 30 vertices of 2 bits are 60 bits and take 2 words, and 70
  // vertices take 5. Bits behind the last vertex stay 0.
  std::vector<uint32_t> words((per_vertex.size() * n + 31) / 32, 0);
  // Vertex 17 with n = 2 starts at bit 34, which is bit 2 of word 1. The tests use n of 1 or 2,
  // which divide 32, so no value straddles two words and one OR per vertex is enough.
  for (size_t i = 0; i < per_vertex.size(); i++)
    words[i * n / 32] |= (per_vertex[i] & ((1u << n) - 1)) << (i * n % 32);
  return words;
}

// ---- Fixture -------------------------------------------------------------------------------

struct urb_fixture : translation_state_fixture {
  // Contents of virtual registers by register number, as bytes. run_config() copies the map, so
  // whatever a test fills in after that call does not reach the run.
  std::map<uint32_t, std::vector<uint8_t>> init;

  explicit urb_fixture(zorn_shader_stage stage, const char *device = "gen80", unsigned width = 8)
      : translation_state_fixture(device, width, stage) {}

  pav_vue_program_info *vue() { return data<pav_vue_program_info>(); }
  pav_gs_program_info *gs() { return data<pav_gs_program_info>(); }
  pav_gs_compile_params *params() { return key_as<pav_gs_compile_params>(); }

  // Builds the map that the emitters read and that vue_model() is given, so it has to come before
  // both. positions has to agree with the number given to outputs(), which sizes the position
  // register at four components a view.
  void map(uint64_t varyings, unsigned positions = 1) {
    pav_vue_map_build(&devinfo, &vue()->vue_map, varyings, false, positions);
  }

  // Replaces the visitor's payload with the one of its stage. Tests that take a URB handle from
  // v->payload must call this first; for the fragment and compute stages it changes nothing.
  void payload() {
    switch (v->stage) {
    case ZORN_SHADER_VERTEX: v->payload = pav_vs_thread_payload_create(v); break;
    case ZORN_SHADER_TESS_CTRL: v->payload = pav_tcs_thread_payload_create(v); break;
    case ZORN_SHADER_TESS_EVAL: v->payload = pav_tes_thread_payload_create(v); break;
    case ZORN_SHADER_GEOMETRY: v->payload = pav_gs_thread_payload_create(v); break;
    default: break;
    }
  }

  // A register of known contents.
  pav_scalar_reg filled(unsigned type, unsigned components, const std::vector<uint32_t> &dwords) {
    // The dwords are laid out component after component, with all channels of one component
    // together. The contents take effect only in a run; no instruction is emitted for them, so
    // instruction counts are not disturbed.
    const pav_scalar_reg r = pav_scalar_builder_vgrf_typed(v, v->dispatch_width, type, components);
    init[r.hw.nr] = bytes_of(dwords);
    return r;
  }
  pav_scalar_reg per_channel(const std::vector<uint32_t> &values) {
    return filled(PAV_TYPE_UD, 1, values);
  }

  // Gives varying an output register holding its values.
  void output(unsigned varying, unsigned components = 4) {
    const bool integer = integer_output(varying);
    // An integer output occupies one header dword, so a larger count from the caller is ignored.
    if (integer)
      components = 1;
    // Component c of channel ch goes to dword c x width + ch, so with 8 channels component 2 of
    // channel 3 is dword 19. This is the order filled() expects.
    std::vector<uint32_t> dwords(components * v->dispatch_width);
    for (unsigned c = 0; c < components; c++)
      for (unsigned ch = 0; ch < v->dispatch_width; ch++)
        dwords[c * v->dispatch_width + ch] = output_bits(varying, c, ch);
    v->output_regs[varying] = filled(integer ? PAV_TYPE_UD : PAV_TYPE_F, components, dwords);
  }
  // A varying left out of written keeps whatever output register the visitor had, even if map()
  // declared it valid. That is how a test makes a slot that exists in the layout but has no data.
  void outputs(uint64_t written, unsigned positions = 1) {
    for (unsigned var = 0; var < 64; var++)
      if (written & bit(var))
        output(var, var == VARYING_SLOT_POS ? 4 * positions : 4);
  }

  // The payload's handles: g1 for vertex and geometry threads (the geometry thread's low 16 bits
  // of g1), g4 for evaluation threads; g0 a recognisable header.
  scalar_interp_config run_config() {
    // Called after the last filled() and after the last change to init. Tests that need other
    // payload bits or a smaller URB entry change the returned copy before they pass it to run().
    scalar_interp_config c = config();
    c.vgrf_init = init;
    // Eight registers of 32 bytes, g0 to g7, zeroed first so that a read of the wrong payload
    // register gives handle 0 and not one of the expected handles.
    c.grf_init.assign(8 * 32, 0);
    auto put = [&](unsigned reg, unsigned dw, uint32_t value) {
      memcpy(c.grf_init.data() + reg * 32 + dw * 4, &value, 4);
    };
    // Dword n of g0 is 0xa0 + n; the compute thread end test looks for 0xa2 in dword 2 of the
    // copied header.
    for (unsigned dw = 0; dw < 8; dw++)
      put(0, dw, 0xa0 + dw);
    for (unsigned ch = 0; ch < 8; ch++) {
      // For geometry threads the 0x70000 is noise above the handle: channel 1 reads 0x70043 and
      // must use 0x43. Code that kept the upper bits would write to another handle, and the
      // expected entry would stay empty.
      put(1, ch, (v->stage == ZORN_SHADER_GEOMETRY ? 0x70000u : 0u) | handle_of(ch));
      put(4, ch, handle_of(ch));
    }
    // Must hold the largest geometry case: 300 vertices behind a 512-bit header and a count, whose
    // last vertex starts at dword 4 x (4 + 2 + 299 x 4) = 4808.
    c.urb_entry_dwords = 8192;
    return c;
  }

  // Program order is kept, so the last element is the last write. The pointers refer to the
  // visitor's own instructions, which lets a test check that a later thread end changed this very
  // write.
  std::vector<const pav_scalar_insn *> writes() const {
    std::vector<const pav_scalar_insn *> out;
    for (const pav_scalar_insn *i : program().insns)
      if (i->opcode == PAV_OPCODE_URB_WRITE_LOGICAL)
        out.push_back(i);
    return out;
  }
};

// (offset, components, end of thread) of each URB write.
using write_shape = std::tuple<uint32_t, uint32_t, bool>;
// Offsets count slots of four dwords: {2, 4, true} is a write of dwords 8 to 11 that ends the
// thread. The component count is read as an immediate, and each write must carry the full set of
// URB sources.
std::vector<write_shape> shapes(const urb_fixture &f) {
  std::vector<write_shape> out;
  for (const pav_scalar_insn *w : f.writes()) {
    EXPECT_EQ(w->sources, PAV_URB_LOGICAL_NUM_SRCS);
    out.emplace_back(w->offset, w->src[PAV_URB_LOGICAL_SRC_COMPONENTS].hw.ud, bool(w->eot));
  }
  return out;
}

// ---- URB writes ----------------------------------------------------------------------------

TEST(UrbWrites, EntriesFollowTheVueMap) {
  // In these maps slot 0 is the header, slot 1 the position and the varyings follow. Slots 0 and 1
  // thus make the first write of 8 components and VAR0 in slot 2 a second one of 4.
  const uint64_t pos = bit(VARYING_SLOT_POS);
  const uint64_t colours = bit(VARYING_SLOT_COL0) | bit(VARYING_SLOT_COL1) |
                           bit(VARYING_SLOT_BFC0) | bit(VARYING_SLOT_BFC1);
  const uint64_t header = bit(VARYING_SLOT_PSIZ) | bit(VARYING_SLOT_LAYER) |
                          bit(VARYING_SLOT_VIEWPORT) | bit(VARYING_SLOT_PRIMITIVE_SHADING_RATE);
  // valid builds the map and written chooses the outputs that get registers, so their difference
  // is the set of unwritten slots. A write covers consecutive slots: with slot 3 unwritten, slots
  // 2 and 4 need a write each. The last write must carry the end of thread even when unwritten
  // slots follow it.
  const struct {
    const char *name;
    const char *device;
    zorn_shader_stage stage;
    uint64_t valid, written;
    unsigned positions;
    bool clamp;
    std::vector<write_shape> want;
  } cases[] = {
      {"position and one varying", "gen80", ZORN_SHADER_VERTEX, pos | bit(VAR0),
       pos | bit(VAR0), 1, false, {{0, 8, false}, {2, 4, true}}},
      {"the same on generation 7", "gen70", ZORN_SHADER_VERTEX, pos | bit(VAR0),
       pos | bit(VAR0), 1, false, {{0, 8, false}, {2, 4, true}}},
      {"an unwritten slot splits the writes", "gen80", ZORN_SHADER_VERTEX,
       pos | bit(VAR0) | bit(VAR0 + 1) | bit(VAR0 + 2), pos | bit(VAR0) | bit(VAR0 + 2), 1,
       false, {{0, 8, false}, {2, 4, false}, {4, 4, true}}},
      {"unwritten slots at the end", "gen80", ZORN_SHADER_VERTEX,
       pos | bit(VAR0) | bit(VAR0 + 1), pos | bit(VAR0), 1, false,
       {{0, 8, false}, {2, 4, true}}},
      {"unwritten position", "gen80", ZORN_SHADER_VERTEX, pos | bit(VAR0), bit(VAR0), 1, false,
       {{0, 4, false}, {2, 4, true}}},
      {"at most eight components a write", "gen80", ZORN_SHADER_VERTEX,
       pos | bit(VAR0) | bit(VAR0 + 1) | bit(VAR0 + 2), pos | bit(VAR0) | bit(VAR0 + 1) |
       bit(VAR0 + 2), 1, false, {{0, 8, false}, {2, 8, false}, {4, 4, true}}},
      {"header fields", "gen80", ZORN_SHADER_VERTEX, pos | header, pos | header, 1, false,
       {{0, 8, true}}},
      {"header fields valid but not written by the stage", "gen75", ZORN_SHADER_TESS_EVAL,
       pos | bit(VARYING_SLOT_PRIMITIVE_SHADING_RATE), pos, 1, false, {{0, 8, true}}},
      {"vertex colours clamped", "gen80", ZORN_SHADER_VERTEX, pos | colours | bit(VAR0),
       pos | colours | bit(VAR0), 1, true,
       {{0, 8, false}, {2, 8, false}, {4, 8, false}, {6, 4, true}}},
      {"evaluation colours not clamped", "gen80", ZORN_SHADER_TESS_EVAL,
       pos | colours | bit(VAR0), pos | colours | bit(VAR0), 1, true,
       {{0, 8, false}, {2, 8, false}, {4, 8, false}, {6, 4, true}}},
      {"two views' positions, the pad slot behind them skipped", "gen80", ZORN_SHADER_VERTEX,
       pos | bit(VAR0), pos | bit(VAR0), 2, false, {{0, 8, false}, {2, 4, false}, {4, 4, true}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    urb_fixture f(c.stage, c.device);
    // The flag is set for evaluation shaders too. Their case expects the values unclamped, which
    // shows that the stage decides and not the flag alone.
    f.key_as<pav_vs_program_key>()->clamp_vertex_colors = c.clamp;
    f.map(c.valid, c.positions);
    f.payload();
    f.outputs(c.written, c.positions);
    pav_fs_emit_urb_writes(f.v, pav_bad_reg);
    EXPECT_EQ(shapes(f), c.want);
    // Outside geometry shaders the position in the entry is known when the code is built, so
    // neither offsets per channel nor a mask may appear.
    for (const pav_scalar_insn *w : f.writes()) {
      EXPECT_TRUE(is_bad(w->src[PAV_URB_LOGICAL_SRC_PER_SLOT_OFFSETS]));
      EXPECT_TRUE(is_bad(w->src[PAV_URB_LOGICAL_SRC_CHANNEL_MASK]));
      EXPECT_STREQ(w->annotation, "URB write");
    }
    const scalar_interp_result r = f.run(f.run_config());
    ASSERT_TRUE(r.ok) << r.message;
    // The index of the instruction that ended the thread must be the last one of the program;
    // anything behind it would never run.
    EXPECT_EQ(r.state.eot_index, int64_t(f.insn_count()) - 1);
    // The model clamps under the same two conditions that the emitted code must follow: the key's
    // flag and the vertex stage.
    const bool clamped = c.clamp && c.stage == ZORN_SHADER_VERTEX;
    // The largest map here has seven slots, or 28 dwords, so checking 64 dwords also catches
    // writes behind the last slot.
    for (unsigned ch = 0; ch < 8; ch++)
      expect_entry(r.state, handle_of(ch), vue_model(f.vue()->vue_map, c.written, ch, clamped), 0,
                   64);
  }
}

TEST(UrbWrites, AShaderWithoutOutputsEndsWithOneComponentAtOffsetOne) {
  for (zorn_shader_stage stage : {ZORN_SHADER_VERTEX, ZORN_SHADER_TESS_EVAL}) {
    SCOPED_TRACE(stage);
    urb_fixture f(stage);
    // An empty map with no output registers leaves nothing to write, yet these stages must still
    // end the thread, and the end travels on a URB write.
    f.map(0);
    f.payload();
    pav_fs_emit_urb_writes(f.v, pav_bad_reg);
    ASSERT_EQ(shapes(f), (std::vector<write_shape>{{1, 1, true}}));
    const pav_scalar_insn *w = f.writes()[0];
    EXPECT_TRUE(is_bad(w->src[PAV_URB_LOGICAL_SRC_PER_SLOT_OFFSETS]));
    EXPECT_TRUE(is_bad(w->src[PAV_URB_LOGICAL_SRC_CHANNEL_MASK]));
    // The handle goes through a register copied with all channels enabled.
    const pav_scalar_insn *copy = f.program().insns[0];
    EXPECT_EQ(copy->opcode, PAV_OPCODE_MOV);
    EXPECT_TRUE(copy->no_mask);
    EXPECT_TRUE(pav_scalar_reg_equal(copy->dst, w->src[PAV_URB_LOGICAL_SRC_HANDLE]));
    const scalar_interp_result r = f.run(f.run_config());
    ASSERT_TRUE(r.ok) << r.message;
    // Offset 1 is in slots, so the one component lands in dword 4 and the header slot stays
    // untouched.
    for (unsigned ch = 0; ch < 8; ch++) {
      EXPECT_TRUE(scalar_interp_urb_written(r.state, handle_of(ch), 4));
      EXPECT_FALSE(scalar_interp_urb_written(r.state, handle_of(ch), 0));
    }
  }
  // A geometry shader without outputs writes nothing for a vertex.
  urb_fixture g(ZORN_SHADER_GEOMETRY);
  g.map(0);
  g.payload();
  // The count is compared exactly, so even the arithmetic for a vertex offset would fail here:
  // with nothing to write, none of it may be emitted.
  const unsigned before = g.insn_count();
  pav_fs_emit_urb_writes(g.v, ud(3));
  EXPECT_EQ(g.insn_count(), before);
}

TEST(UrbWrites, GeometryVerticesGoBehindTheControlDataAndNeverEndTheThread) {
  const uint64_t varyings = bit(VARYING_SLOT_POS) | bit(VAR0);
  for (const bool dynamic : {false, true}) {
    for (const bool immediate : {false, true}) {
      SCOPED_TRACE(std::string(dynamic ? "dynamic" : "static") +
                   (immediate ? " immediate" : " register"));
      urb_fixture f(ZORN_SHADER_GEOMETRY);
      // An hword is 32 bytes, or two slots. The control data takes 2 slots and each vertex 4, and
      // a static_vertex_count of -1 marks a count known only at run time, which takes 2 more slots
      // in front.
      f.gs()->control_data_header_size_hwords = 1;
      f.gs()->output_vertex_size_hwords = 2;
      f.gs()->static_vertex_count = dynamic ? -1 : 4;
      f.map(varyings);
      f.payload();
      f.outputs(varyings);
      // The register case gives channels different vertex numbers, 0 to 3 and again 0 to 3. An
      // offset computed once for all channels would therefore place most vertices wrongly.
      std::vector<uint32_t> counts(8);
      for (unsigned ch = 0; ch < 8; ch++)
        counts[ch] = immediate ? 3 : ch % 4;
      const pav_scalar_reg count = immediate ? ud(3) : f.per_channel(counts);
      pav_fs_emit_urb_writes(f.v, count);
      const auto w = f.writes();
      ASSERT_EQ(w.size(), 2u);
      // The fixed part of the offset is the same in every channel, 2 or 4 slots, and goes into the
      // instruction. The part that depends on the vertex goes through the per-slot offsets.
      const uint32_t start = 2 + (dynamic ? 2 : 0);
      EXPECT_EQ(shapes(f),
                (std::vector<write_shape>{{start, 8, false}, {start + 2, 4, false}}));
      const pav_scalar_reg offsets = w[0]->src[PAV_URB_LOGICAL_SRC_PER_SLOT_OFFSETS];
      // A constant vertex number must be folded into an immediate, 3 vertices x 4 slots = 12. A
      // register needs a multiplication by 4, whose result has to be the very register the write
      // uses.
      if (immediate) {
        EXPECT_TRUE(is_imm_ud(offsets, 3 * 4));
      } else {
        const pav_scalar_insn *mul = nullptr;
        for (const pav_scalar_insn *i : f.program().insns)
          if (i->opcode == PAV_OPCODE_MUL)
            mul = i;
        ASSERT_NE(mul, nullptr);
        EXPECT_TRUE(pav_scalar_reg_equal(mul->dst, offsets));
        EXPECT_TRUE(is_imm_ud(mul->src[1], 4));
      }
      const scalar_interp_result r = f.run(f.run_config());
      ASSERT_TRUE(r.ok) << r.message;
      // -1 means that no instruction ended the thread. More vertices may follow, so ending it is
      // left to pav_fs_emit_gs_thread_end().
      EXPECT_EQ(r.state.eot_index, -1);
      // Channel 3 with a static count starts at slot 2 + 3 x 4 = 14, dword 56. The range ends
      // after three slots because the map has only the header, the position and VAR0; the vertex's
      // fourth slot is not compared.
      for (unsigned ch = 0; ch < 8; ch++)
        expect_entry(r.state, handle_of(ch), vue_model(f.vue()->vue_map, varyings, ch, false),
                     4 * (start + counts[ch] * 4), 4 * (start + counts[ch] * 4 + 3));
    }
  }
}

TEST(UrbWrites, TessControlInvocationIds) {
  // With several patches in a thread all channels share the instance number. With a single patch
  // the id is 8 x instance + channel, so instance 2 gives 16 to 23.
  const struct {
    const char *name;
    uint32_t dispatch_mode, instances, instance;
    uint32_t want[8];
  } cases[] = {
      {"multi-patch: the instance", 2, 4, 3, {3, 3, 3, 3, 3, 3, 3, 3}},
      {"single patch, one instance", 0, 1, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"single patch, third of four instances", 0, 4, 2, {16, 17, 18, 19, 20, 21, 22, 23}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    urb_fixture f(ZORN_SHADER_TESS_CTRL);
    auto *tcs = f.data<pav_tcs_program_info>();
    tcs->base.dispatch_mode = c.dispatch_mode;
    tcs->instances = c.instances;
    f.payload();
    // Needs the dispatch mode and the instance count set before it, as they select the formula.
    // The result is left in v->tcs_invocation_id, which the test reads back by its register
    // number.
    pav_fs_setup_tcs_invocation_id(f.v);
    ASSERT_EQ(f.v->tcs_invocation_id.hw.file, PAV_VGRF);
    scalar_interp_config cfg = f.run_config();
    // Bits 17 to 23 of g0.2 hold the instance; the bits around them are noise.
    const uint32_t g0_2 = c.instance << 17 | 0xff01ffffu;
    // Byte 8 of the register file is dword 2 of g0, where the recognisable 0xa2 is replaced.
    // Instance 3 makes the value 0xff07ffff, so the id comes out right only if the bits on both
    // sides of the field are dropped.
    memcpy(cfg.grf_init.data() + 8, &g0_2, 4);
    const scalar_interp_result r = f.run(cfg);
    ASSERT_TRUE(r.ok) << r.message;
    for (unsigned ch = 0; ch < 8; ch++)
      EXPECT_EQ(dword(r, f.v->tcs_invocation_id.hw.nr, ch), c.want[ch]) << ch;
  }
}

TEST(UrbWrites, TessControlThreadEnd) {
  // What stands between the last URB write and the thread end. Moves into an unused register can
  // be dropped, while a fence has an effect of its own and may neither be dropped nor come after
  // the end.
  enum trailing { MOVES, FENCE, NOTHING };
  const struct {
    const char *name;
    const char *device;
    trailing after;
    bool folded;
  } cases[] = {
      {"generation 8 always writes the end", "gen80", MOVES, false},
      {"generation 7 folds into the last write past moves", "gen70", MOVES, true},
      {"generation 7.5 folds into the last write", "gen75", NOTHING, true},
      {"a fence after the last write keeps it open", "gen70", FENCE, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    urb_fixture f(ZORN_SHADER_TESS_CTRL, c.device);
    f.data<pav_tcs_program_info>()->base.dispatch_mode = 2;
    f.payload();
    const pav_scalar_reg handle =
        static_cast<pav_tcs_thread_payload *>(f.v->payload)->patch_urb_output;
    const pav_scalar_reg data = f.filled(PAV_TYPE_UD, 4, std::vector<uint32_t>(32, 0x5a));
    // Offset 3 puts the patch data in dwords 12 to 15, away from the dword 0 that a separate
    // thread end writes. The last check can then tell that the data survived.
    f.emit(PAV_OPCODE_URB_WRITE_LOGICAL, pav_bad_reg, {handle, pav_bad_reg, pav_bad_reg, data,
                                                       ud(4)})->offset = 3;
    const pav_scalar_reg scratch = f.vgrf(1, PAV_TYPE_UD);
    if (c.after == MOVES) {
      f.emit(PAV_OPCODE_MOV, scratch, {ud(1)});
      f.emit(PAV_OPCODE_MOV, scratch, {ud(2)});
    } else if (c.after == FENCE) {
      f.emit(PAV_OPCODE_MEMORY_FENCE, scratch, {ud(0), ud(0)});
    }
    // Counted with the trailing instructions included, so that the folded case can show that
    // exactly the two moves were removed.
    const unsigned before = f.insn_count();
    pav_fs_emit_tcs_thread_end(f.v);
    const auto w = f.writes();
    // Folding sets the end of thread on the existing write. Since that must be the last
    // instruction, the moves behind it have to go, and no second write may appear.
    if (c.folded) {
      ASSERT_EQ(w.size(), 1u);
      EXPECT_TRUE(w[0]->eot);
      EXPECT_EQ(f.program().insns.back(), w[0]); // the moves went
      EXPECT_EQ(f.insn_count(), before - (c.after == MOVES ? 2 : 0));
      continue;
    }
    ASSERT_EQ(w.size(), 2u);
    EXPECT_FALSE(w[0]->eot);
    const pav_scalar_insn *end = w[1];
    EXPECT_EQ(f.program().insns.back(), end);
    EXPECT_TRUE(end->eot);
    EXPECT_EQ(end->offset, 0u);
    EXPECT_TRUE(pav_scalar_reg_equal(end->src[PAV_URB_LOGICAL_SRC_HANDLE], handle));
    EXPECT_TRUE(is_bad(end->src[PAV_URB_LOGICAL_SRC_PER_SLOT_OFFSETS]));
    // The mask sits in the upper 16 bits, one bit for each dword of the slot: 0x10000 selects
    // dword 0 alone.
    EXPECT_TRUE(is_imm_ud(end->src[PAV_URB_LOGICAL_SRC_CHANNEL_MASK], 0x10000));
    EXPECT_TRUE(is_imm_ud(end->src[PAV_URB_LOGICAL_SRC_DATA], 0));
    EXPECT_TRUE(is_imm_ud(end->src[PAV_URB_LOGICAL_SRC_COMPONENTS], 1));
    if (c.after == MOVES) {
      // Only the first dword of the patch entry changes.
      const scalar_interp_result r = f.run(f.run_config());
      ASSERT_TRUE(r.ok) << r.message;
      for (unsigned ch = 0; ch < 8; ch++) {
        EXPECT_TRUE(scalar_interp_urb_written(r.state, handle_of(ch), 0));
        EXPECT_EQ(scalar_interp_urb_dword(r.state, handle_of(ch), 0), 0u);
        EXPECT_FALSE(scalar_interp_urb_written(r.state, handle_of(ch), 1));
        EXPECT_EQ(scalar_interp_urb_dword(r.state, handle_of(ch), 12), 0x5au);
      }
    }
  }
}

TEST(UrbWrites, ComputeTerminateSendsTheThreadHeader) {
  // Sixteen channels make the two widths differ: the header copy stays 8 wide, as g0 holds eight
  // dwords, while the terminate message runs at the full 16.
  urb_fixture f(ZORN_SHADER_COMPUTE, "gen80", 16);
  pav_fs_emit_cs_terminate(f.v);
  const auto insns = f.program().insns;
  ASSERT_EQ(insns.size(), 2u);
  const pav_scalar_insn *copy = insns[0], *end = insns[1];
  EXPECT_EQ(copy->opcode, PAV_OPCODE_MOV);
  EXPECT_EQ(copy->exec_size, 8);
  EXPECT_EQ(copy->group, 0);
  // The header belongs to the thread and not to its channels, so it must be copied whole whichever
  // channels are enabled.
  EXPECT_TRUE(copy->no_mask);
  EXPECT_EQ(copy->src[0].hw.file, PAV_GENERAL_REGISTER_FILE);
  EXPECT_EQ(copy->src[0].hw.nr, 0u);
  EXPECT_EQ(copy->src[0].hw.type, PAV_TYPE_UD);
  EXPECT_EQ(f.v->alloc.sizes[copy->dst.hw.nr], 1u);
  EXPECT_EQ(end->opcode, PAV_OPCODE_CS_TERMINATE);
  EXPECT_EQ(end->exec_size, 16);
  EXPECT_TRUE(end->no_mask);
  EXPECT_TRUE(end->eot);
  EXPECT_TRUE(is_bad(end->dst));
  EXPECT_TRUE(pav_scalar_reg_equal(end->src[0], copy->dst));
  const scalar_interp_result r = f.run(f.run_config());
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.state.eot_index, 1);
  EXPECT_EQ(dword(r, copy->dst.hw.nr, 2), 0xa2u);
}

// The test kit's URB model refuses what no thread may do, so that the tests above catch it.
TEST(UrbWrites, TheUrbModelRefusesWritesNoThreadMayMake) {
  // Each case breaks one rule and names a piece of the message it must cause. Offset 64 is in
  // slots and starts at dword 256, the first one behind an entry of 256 dwords.
  const struct {
    const char *name;
    uint32_t components, offset;
    bool second_write;
    const char *message;
  } cases[] = {
      {"nine components", 9, 0, false, "at most 8"},
      {"beyond the entry", 4, 64, false, "beyond its 256 dwords"},
      {"a message after the end of the thread", 4, 0, true, "after the end of the thread"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    urb_fixture f(ZORN_SHADER_VERTEX);
    f.payload();
    const pav_scalar_reg handle = static_cast<pav_vs_thread_payload *>(f.v->payload)->urb_handles;
    const pav_scalar_reg data = f.filled(PAV_TYPE_UD, 9, std::vector<uint32_t>(72, 1));
    // Each write ends the thread, so in the third case the second write is the one refused. The
    // data register has nine components, so the nine-component case reads only contents that were
    // filled in.
    for (unsigned i = 0; i < (c.second_write ? 2u : 1u); i++) {
      pav_scalar_insn *w = f.emit(PAV_OPCODE_URB_WRITE_LOGICAL, pav_bad_reg,
                                  {handle, pav_bad_reg, pav_bad_reg, data, ud(c.components)});
      w->offset = c.offset;
      w->eot = 1;
    }
    scalar_interp_config cfg = f.run_config();
    cfg.urb_entry_dwords = 256;
    const scalar_interp_result r = f.run(cfg);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
  }
}

// ---- Geometry control data -----------------------------------------------------------------

struct gs_fixture : urb_fixture {
  nir_value *count_load = nullptr;
  pav_scalar_reg count;
  static constexpr uint64_t varyings = bit(VARYING_SLOT_POS) | bit(VAR0);

  gs_fixture(uint32_t header_bits, uint32_t bits_per_vertex, bool dynamic, uint32_t format = 1)
      : urb_fixture(ZORN_SHADER_GEOMETRY) {
    // The header size in bits is what the emitters choose their path by, and the size in hwords
    // places the vertices. It is rounded up: 32 and 256 bits give 1, 512 bits give 2 and 0 bits
    // give 0.
    params()->control_data_header_size_bits = header_bits;
    params()->control_data_bits_per_vertex = bits_per_vertex;
    gs()->control_data_format = format;
    gs()->control_data_header_size_hwords = (header_bits + 255) / 256;
    gs()->output_vertex_size_hwords = 2;
    gs()->static_vertex_count = dynamic ? -1 : 200;
    // The IR register and its load must exist before start(), which sets up the state from the
    // finished IR. Only after it can the register's entry in value_regs be pointed at count.
    nir_value *reg = nir_build_decl_reg(&nb, 1, 32, 0, false);
    count_load = nir_build_load_reg(&nb, reg);
    start();
    count = pav_scalar_builder_vgrf_ud(v, 8, 1);
    ts.value_regs[reg->index] = count;
    map(varyings);
    payload();
    outputs(varyings);
    // The accumulator of control bits. The constructor allocates it without contents; a test
    // either clears it through emit_vertices() or gives it contents through init.
    v->gs_control_bits = pav_scalar_builder_vgrf_ud(v, 8, 1);
    v->gs_vertex_count = count;
  }

  // The first dword of vertex i: control data, then 2 slots for a dynamic count, then 4 slots a
  // vertex. With a 64-bit header and a dynamic count, vertex 1 starts at 4 x (2 + 2 + 4) = 32.
  uint32_t vertex_base(uint32_t i) {
    return 4 * (2 * gs()->control_data_header_size_hwords +
                (gs()->static_vertex_count == -1 ? 2 : 0) + i * 4);
  }
  // A dynamic count occupies the first hword of the entry and so moves the control data to dword
  // 8.
  uint32_t header_base() { return gs()->static_vertex_count == -1 ? 8 : 0; }

  // The shader's body: the accumulator cleared, then vertex i emitted on streams[i].
  void emit_vertices(const std::vector<uint32_t> &streams) {
    const pav_scalar_builder b = builder();
    // The accumulator is cleared in all channels, also in disabled ones, since later vertices OR
    // their bits into it.
    pav_scalar_builder all = pav_scalar_builder_exec_all(&b);
    pav_scalar_builder_mov(&all, v->gs_control_bits, ud(0));
    nir_operand src = {};
    src.value = count_load;
    for (size_t i = 0; i < streams.size(); i++) {
      // The count must be set before each call, as it holds the number of vertices emitted so far
      // and so the index of this one. The move behind the loop leaves the total, which the thread
      // end uses to find the last dword of control data.
      pav_scalar_builder_mov(&b, count, ud(uint32_t(i)));
      pav_fs_gs_emit_vertex(&ts, &src, streams[i]);
    }
    pav_scalar_builder_mov(&b, count, ud(uint32_t(streams.size())));
  }

  unsigned annotated(const char *text) const {
    unsigned n = 0;
    // An instruction may have no annotation; the null test comes first and keeps std::string from
    // being built on a null pointer.
    for (const pav_scalar_insn *i : program().insns)
      n += i->annotation && std::string(i->annotation) == text;
    return n;
  }
};

TEST(GsControlData, HeadersMatchThePacker) {
  const struct {
    const char *name;
    uint32_t header_bits, bits_per_vertex, format;
    bool dynamic;
    unsigned vertices;
  } cases[] = {
      {"one dword of stream ids", 32, 2, 1, false, 16},
      {"two dwords, count written", 64, 2, 1, true, 30},
      {"a dword just filled", 64, 2, 1, false, 32},
      {"eight dwords of stream ids", 256, 2, 1, false, 128},
      {"per-slot offsets with a dynamic count", 256, 2, 1, true, 70},
      {"cut bits", 64, 1, 0, false, 40},
      {"cut bits over several slots", 512, 1, 0, true, 300},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    gs_fixture f(c.header_bits, c.bits_per_vertex, c.dynamic, c.format);
    // Without transform feedback, vertices on streams other than 0 are dropped, and the headers
    // would not hold the ids the packer expects.
    f.nir->info.has_transform_feedback_varyings = 1;
    // The ids repeat as 1, 0, 3, 2, so four vertices pack to the byte 0xb1 and a full dword is
    // 0xb1b1b1b1. Neighbours differ, which makes a shift by one vertex show. With cut bits the
    // values are 0, and the words must still be written.
    std::vector<uint32_t> streams(c.vertices);
    for (unsigned i = 0; i < c.vertices; i++)
      streams[i] = c.format == 1 ? (i * 7 + 1) % 4 : 0;
    f.emit_vertices(streams);
    // Only headers wider than a dword are written before the thread end.
    if (c.header_bits <= 32) {
      EXPECT_EQ(f.annotated("emit control data bits"), 0u);
    }
    pav_fs_emit_gs_thread_end(f.v);
    const pav_scalar_insn *last = f.program().insns.back();
    EXPECT_EQ(last->opcode, PAV_OPCODE_URB_WRITE_LOGICAL);
    EXPECT_TRUE(last->eot);

    scalar_interp_config cfg = f.run_config();
    // The code is unrolled, one run of instructions for each vertex, so 300 vertices need a higher
    // step limit.
    cfg.max_steps = 1000000;
    const scalar_interp_result r = f.run(cfg);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.state.eot_index, int64_t(f.insn_count()) - 1);
    const std::vector<uint32_t> words = pack_control_header(streams, c.bits_per_vertex);
    for (unsigned ch = 0; ch < 8; ch++) {
      const uint32_t h = handle_of(ch);
      // Seventy vertices of 2 bits need five words, so the fifth lies in the header's second slot
      // and is reached only if the offset per channel is right.
      for (size_t w = 0; w < words.size(); w++) {
        EXPECT_TRUE(scalar_interp_urb_written(r.state, h, f.header_base() + unsigned(w))) << w;
        EXPECT_EQ(scalar_interp_urb_dword(r.state, h, f.header_base() + unsigned(w)), words[w])
            << "dword " << w;
      }
      if (c.dynamic) {
        EXPECT_EQ(scalar_interp_urb_dword(r.state, h, 0), c.vertices);
      }
      // The first, middle and last vertex are compared. The first lies directly behind the header,
      // so control data written too far would show there.
      for (unsigned i : {0u, c.vertices / 2, c.vertices - 1})
        expect_entry(r.state, h, vue_model(f.vue()->vue_map, f.varyings, ch, false),
                     f.vertex_base(i), f.vertex_base(i) + 12);
    }
  }
}

TEST(GsControlData, TheDwordOfTheLastVertex) {
  // The dword is (count - 1) x bits / 32. For 65 vertices of 2 bits that is 128 / 32 = 4: slot 1,
  // dword 0, hence offset 1 and mask 0x10000. For 64 it is 126 / 32 = 3: slot 0 and mask 0x80000.
  // A 64-bit header fits in one slot and needs no offsets.
  const struct {
    const char *name;
    uint32_t header_bits, bits_per_vertex, vertex_count;
    bool dynamic;
    bool offsets;
    uint32_t per_slot, mask, offset;
  } cases[] = {
      {"64 bits, 33rd vertex", 64, 1, 32, false, false, 0, 0x10000, 0},
      {"64 bits, 34th vertex", 64, 1, 33, false, false, 0, 0x20000, 0},
      {"256 bits, two a vertex, 64", 256, 2, 64, false, true, 0, 0x80000, 0},
      {"256 bits, two a vertex, 65", 256, 2, 65, false, true, 1, 0x10000, 0},
      {"a dynamic count moves the header", 256, 2, 64, true, true, 0, 0x80000, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    gs_fixture f(c.header_bits, c.bits_per_vertex, c.dynamic);
    const pav_scalar_reg count = f.per_channel(std::vector<uint32_t>(8, c.vertex_count));
    f.init[f.v->gs_control_bits.hw.nr] = bytes_of(std::vector<uint32_t>(8, 0xc0ffee));
    const unsigned before = f.insn_count();
    pav_fs_gs_emit_control_data_bits(f.v, count);
    const auto w = f.writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0]->offset, c.offset);
    // The write offers the same bits to all four dwords of the slot, and the mask lets one
    // through. The dword can differ between channels, so it cannot be part of the instruction's
    // offset.
    EXPECT_EQ(w[0]->src[PAV_URB_LOGICAL_SRC_COMPONENTS].hw.ud, 4u);
    EXPECT_EQ(is_bad(w[0]->src[PAV_URB_LOGICAL_SRC_PER_SLOT_OFFSETS]), !c.offsets);
    // The channel arithmetic runs in every channel.
    const auto insns = f.program().insns;
    for (size_t i = before; i < insns.size(); i++) {
      if (insns[i]->opcode == PAV_OPCODE_AND || insns[i]->opcode == PAV_OPCODE_SHL) {
        EXPECT_TRUE(insns[i]->no_mask) << i;
      }
    }
    const scalar_interp_result r = f.run(f.run_config());
    ASSERT_TRUE(r.ok) << r.message;
    const pav_scalar_reg mask = w[0]->src[PAV_URB_LOGICAL_SRC_CHANNEL_MASK];
    // Turns the expected mask back into a dword number: 0x80000 >> 16 is 8, whose lowest set bit
    // is bit 3.
    const unsigned dword_in_slot = __builtin_ctz(c.mask >> 16);
    for (unsigned ch = 0; ch < 8; ch++) {
      EXPECT_EQ(dword(r, mask.hw.nr, ch), c.mask);
      if (c.offsets) {
        EXPECT_EQ(dword(r, w[0]->src[PAV_URB_LOGICAL_SRC_PER_SLOT_OFFSETS].hw.nr, ch),
                  c.per_slot);
      }
      // With the dynamic count this is 4 x (2 + 0) + 3 = 11. The loop then demands that it is the
      // only dword written among the first 64, so a mask with too many bits fails.
      const unsigned d = 4 * (c.offset + c.per_slot) + dword_in_slot;
      for (unsigned k = 0; k < 64; k++)
        EXPECT_EQ(scalar_interp_urb_written(r.state, handle_of(ch), k), k == d) << k;
      EXPECT_EQ(scalar_interp_urb_dword(r.state, handle_of(ch), d), 0xc0ffeeu);
    }
  }
  // A header of one dword: the payload alone and a one-component write without mask.
  gs_fixture f(32, 1, false);
  const unsigned before = f.insn_count();
  pav_fs_gs_emit_control_data_bits(f.v, f.count);
  // With one dword there is nothing to choose, so none of the index arithmetic may be emitted. The
  // 32 bytes written are one dword for each of 8 channels.
  ASSERT_EQ(f.insn_count(), before + 2);
  const pav_scalar_insn *load = f.program().insns[before], *w = f.program().insns[before + 1];
  EXPECT_EQ(load->opcode, PAV_OPCODE_LOAD_PAYLOAD);
  EXPECT_EQ(load->sources, 1);
  EXPECT_EQ(load->size_written, 32u);
  EXPECT_EQ(shapes(f), (std::vector<write_shape>{{0, 1, false}}));
  EXPECT_TRUE(is_bad(w->src[PAV_URB_LOGICAL_SRC_PER_SLOT_OFFSETS]));
  EXPECT_TRUE(is_bad(w->src[PAV_URB_LOGICAL_SRC_CHANNEL_MASK]));
  EXPECT_STREQ(w->annotation, "emit control data bits");
}

TEST(GsControlData, EmitVertexOnStreams) {
  // Three conditions have to meet before stream bits are set: the vertex is emitted at all, its
  // stream is not 0, as the cleared accumulator already says 0, and there is a header to hold the
  // bits.
  const struct {
    const char *name;
    bool feedback;
    unsigned stream;
    uint32_t header_bits;
    bool emits;
    bool stream_bits;
  } cases[] = {
      {"stream 2 without transform feedback", false, 2, 64, false, false},
      {"stream 2 with transform feedback", true, 2, 64, true, true},
      {"stream 0 sets no bits", true, 0, 64, true, false},
      {"stream 1 without a header sets no bits", true, 1, 0, true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    gs_fixture f(c.header_bits, 2, false);
    f.nir->info.has_transform_feedback_varyings = c.feedback;
    const unsigned before = f.insn_count();
    nir_operand src = {};
    src.value = f.count_load;
    pav_fs_gs_emit_vertex(&f.ts, &src, c.stream);
    if (!c.emits) {
      EXPECT_EQ(f.insn_count(), before);
      continue;
    }
    // A vertex takes two writes, header slot with position and then VAR0. The third is the flush
    // of control data, which happens during the emission only if the header is wider than one
    // dword.
    EXPECT_EQ(f.writes().size(), 2u + (c.header_bits > 32 ? 1u : 0u));
    EXPECT_EQ(f.annotated("set stream control data bits"), c.stream_bits ? 4u : 0u);
    EXPECT_EQ(f.annotated("emit vertex: emit control data bits") > 0, c.header_bits > 32);
  }
}

TEST(GsControlData, ThreadEnd) {
  // A static count: the last vertex write ends the thread when only moves follow it.
  {
    gs_fixture f(0, 1, false);
    pav_fs_emit_urb_writes(f.v, ud(0));
    // Kept as a pointer so that the test can show that this same instruction became the end, and
    // not a new one like it.
    const pav_scalar_insn *last_write = f.writes().back();
    const pav_scalar_reg scratch = f.vgrf(1, PAV_TYPE_UD);
    f.emit(PAV_OPCODE_MOV, scratch, {ud(1)});
    f.emit(PAV_OPCODE_MOV, scratch, {ud(2)});
    pav_fs_emit_gs_thread_end(f.v);
    EXPECT_EQ(f.program().insns.back(), last_write);
    EXPECT_TRUE(last_write->eot);
    EXPECT_EQ(f.writes().size(), 2u);
    const scalar_interp_result r = f.run(f.run_config());
    ASSERT_TRUE(r.ok) << r.message;
  }
  // Something with visible effects after it: an empty write ends the thread.
  {
    // The fence may not be removed, so the vertex write cannot be last. The end then needs a third
    // write, which has no data and no components and leaves the entry unchanged.
    gs_fixture f(0, 1, false);
    pav_fs_emit_urb_writes(f.v, ud(0));
    f.emit(PAV_OPCODE_MEMORY_FENCE, f.vgrf(1, PAV_TYPE_UD), {ud(0), ud(0)});
    pav_fs_emit_gs_thread_end(f.v);
    const pav_scalar_insn *end = f.program().insns.back();
    ASSERT_EQ(end->opcode, PAV_OPCODE_URB_WRITE_LOGICAL);
    EXPECT_EQ(shapes(f).back(), (write_shape{0, 0, true}));
    EXPECT_TRUE(is_bad(end->src[PAV_URB_LOGICAL_SRC_DATA]));
    EXPECT_STREQ(end->annotation, "thread end");
    EXPECT_EQ(f.writes().size(), 3u);
  }
  // A dynamic count: the thread ends on a write of the count, even right after a vertex.
  {
    gs_fixture f(0, 1, true);
    // A different count in each channel; dword 0 of each entry must then equal the channel number.
    // The register has to be filled before run_config() copies init.
    f.init[f.count.hw.nr] = bytes_of(std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7});
    pav_fs_emit_urb_writes(f.v, ud(0));
    pav_fs_emit_gs_thread_end(f.v);
    const pav_scalar_insn *end = f.program().insns.back();
    // The count is written to offset 0, in front of the control data. As this write is needed
    // anyway, it carries the end and the vertex write before it is left alone.
    EXPECT_EQ(shapes(f).back(), (write_shape{0, 1, true}));
    EXPECT_EQ(f.writes().size(), 3u);
    EXPECT_TRUE(pav_scalar_reg_equal(end->src[PAV_URB_LOGICAL_SRC_DATA], f.count));
    const scalar_interp_result r = f.run(f.run_config());
    ASSERT_TRUE(r.ok) << r.message;
    for (unsigned ch = 0; ch < 8; ch++)
      EXPECT_EQ(scalar_interp_urb_dword(r.state, handle_of(ch), 0), ch);
  }
}

// A thread whose channels emitted no vertex still writes its (empty) control bits inside its
// entry: the dword of "the vertex before the first" lies far beyond it.
TEST(GsControlData, AChannelWithoutVerticesWritesInsideItsEntry) {
  // For a count of 0, count - 1 wraps to 0xffffffff, and even divided by 32 that is far outside
  // the entry. The expected place for such a channel is dword 0.
  for (const uint32_t bits_per_vertex : {1u, 2u}) {
    SCOPED_TRACE(bits_per_vertex);
    gs_fixture f(256, bits_per_vertex, false);
    // No vertices are emitted here; the counts are given as register contents, zeros mixed with
    // others, so that both kinds of channel run in the same thread.
    f.init[f.count.hw.nr] = bytes_of(std::vector<uint32_t>{0, 5, 0, 100, 1, 0, 64, 33});
    f.init[f.v->gs_control_bits.hw.nr] = bytes_of(std::vector<uint32_t>(8, 0x77));
    pav_fs_emit_gs_thread_end(f.v);
    const scalar_interp_result r = f.run(f.run_config());
    ASSERT_TRUE(r.ok) << r.message;
    for (unsigned ch : {0u, 2u, 5u}) {
      EXPECT_TRUE(scalar_interp_urb_written(r.state, handle_of(ch), 0));
      EXPECT_EQ(scalar_interp_urb_dword(r.state, handle_of(ch), 0), 0x77u);
    }
    // The others write the dword of their last vertex.
    const unsigned per_dword = 32 / bits_per_vertex;
    // Channel 3 has 100 vertices, the last with index 99: dword 3 at 1 bit a vertex and dword 6 at
    // 2 bits, both within the header's eight dwords.
    EXPECT_TRUE(scalar_interp_urb_written(r.state, handle_of(3), 99 / per_dword));
  }
}

// ---- Varying pull loads --------------------------------------------------------------------

TEST(VaryingPullLoad, ElementsOfEverySizeThroughTheShuffle) {
  // Element sizes from 1 to 8 bytes, and no case needs more than the 16 bytes a load brings for
  // each channel.
  const struct {
    unsigned type, count;
  } cases[] = {{PAV_TYPE_UB, 16}, {PAV_TYPE_W, 3}, {PAV_TYPE_UW, 8}, {PAV_TYPE_D, 4},
               {PAV_TYPE_F, 2}, {PAV_TYPE_UQ, 2}, {PAV_TYPE_DF, 1}};
  // The fixed seed gives the same buffer in each run, so a failure can be repeated.
  std::mt19937 rng(119);
  std::vector<uint8_t> buffer(512);
  for (uint8_t &b : buffer)
    b = uint8_t(rng());
  for (const unsigned width : {8u, 16u}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(width) + " channels, type " + std::to_string(c.type));
      urb_fixture f(ZORN_SHADER_FRAGMENT, "gen80", width);
      // The offsets are multiples of 4 but unevenly spaced, so a wrong channel order shows. The
      // furthest read is channel 15's: 300 + 36 + 16 = 352 bytes, inside the buffer of 512.
      std::vector<uint32_t> offsets(width);
      for (unsigned ch = 0; ch < width; ch++)
        offsets[ch] = 20 * ch + 4 * (ch % 3);
      const pav_scalar_reg varying_offset = f.per_channel(offsets);
      const pav_scalar_reg dst = pav_scalar_builder_vgrf_typed(f.v, width, c.type, c.count);
      const pav_scalar_builder b = f.builder();
      pav_fs_emit_varying_pull_load(f.v, &b, dst, ud(5), pav_bad_reg, varying_offset, 36, 4,
                                    c.count);
      const auto insns = f.program().insns;
      // At least the addition of the constant offset, the load and one instruction that moves the
      // loaded dwords into elements of the wanted type.
      ASSERT_GE(insns.size(), 3u);
      EXPECT_EQ(insns[0]->opcode, PAV_OPCODE_ADD);
      EXPECT_TRUE(is_imm_ud(insns[0]->src[1], 36));
      const pav_scalar_insn *load = insns[1];
      EXPECT_EQ(load->opcode, PAV_OPCODE_VARYING_PULL_CONST_LOGICAL);
      ASSERT_EQ(load->sources, 4);
      EXPECT_TRUE(is_imm_ud(load->src[0], 5));
      EXPECT_TRUE(is_bad(load->src[1]));
      EXPECT_TRUE(pav_scalar_reg_equal(load->src[2], insns[0]->dst));
      EXPECT_TRUE(is_imm_ud(load->src[3], 4));
      // The load fetches 16 bytes a channel however few elements are asked for: 128 bytes in 4
      // registers for 8 channels, 256 bytes in 8 registers for 16.
      EXPECT_EQ(load->size_written, width * 16);
      EXPECT_EQ(f.v->alloc.sizes[load->dst.hw.nr], width / 2);

      scalar_interp_config cfg = f.run_config();
      scalar_interp_memory memory;
      memory.ubos.push_back({0, 5, 0, buffer});
      // The config keeps a pointer to memory, so memory must live until the run is over.
      cfg.memory = &memory;
      const scalar_interp_result r = f.run(cfg);
      ASSERT_TRUE(r.ok) << r.message;
      const unsigned size = pav_reg_type_byte_size(c.type);
      for (unsigned ch = 0; ch < width; ch++)
        for (unsigned i = 0; i < c.count; i++) {
          // Cleared first because only size bytes are copied in; for elements shorter than 8 bytes
          // the upper bytes must compare as 0.
          uint64_t want = 0;
          memcpy(&want, buffer.data() + offsets[ch] + 36 + i * size, size);
          EXPECT_EQ(scalar_interp_vgrf_element(r.state, dst.hw.nr, size, i * width + ch), want)
              << "channel " << ch << " element " << i;
        }
    }
  }
  // A read past the buffer's end stops the interpreter's model.
  urb_fixture f(ZORN_SHADER_FRAGMENT);
  // Four floats from byte 500 end at 516, four bytes past the buffer. The check on the message
  // makes sure that the run stopped for this reason and not another.
  const pav_scalar_reg dst = pav_scalar_builder_vgrf_typed(f.v, 8, PAV_TYPE_F, 4);
  const pav_scalar_builder b = f.builder();
  pav_fs_emit_varying_pull_load(f.v, &b, dst, ud(5), pav_bad_reg,
                                f.per_channel(std::vector<uint32_t>(8, 500)), 0, 4, 4);
  scalar_interp_config cfg = f.run_config();
  scalar_interp_memory memory;
  memory.ubos.push_back({0, 5, 0, buffer});
  cfg.memory = &memory;
  const scalar_interp_result r = f.run(cfg);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("which holds 512"), std::string::npos) << r.message;
}

} // namespace
