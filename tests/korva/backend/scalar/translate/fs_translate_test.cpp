// The fragment stage: the width-independent program data, the interpolation prologue, the
// sample mask with its predication and the replicated clear, the sample index, layer and
// interpolator messages, the fragment intrinsics, the alpha test and the framebuffer writes.
// Fragment shaders run in the IR interpreter and, translated behind the interpolation prologue
// and ahead of the framebuffer writes, in the scalar-IR interpreter on one fragment thread
// model (scalar_interp_fragment.h); what the model cannot decide is checked as instructions.
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/lower/nir_collect_info.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/nir_validate.h"
#include "compiler/ir/shader_enums.h"
#include "intrinsic_fixture.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_fragment.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"
#include "korva/backend/pav_vue_map.h"
#include "scalar_interp_fragment.h"

namespace {

constexpr unsigned VAR0 = VARYING_SLOT_VAR0;
// Shifts a 64-bit one because varying slots reach past 31 (VAR0 + 31 is used below); a 32-bit one
// would lose those slots. n must stay under 64.
constexpr uint64_t bit(unsigned n) { return 1ull << n; }
// Output locations: 2 x the output slot (colour target i is slot 4 + i), bit 0 the
// dual-source index.
constexpr unsigned COLOR_LOCATION(unsigned target) { return 2 * (4 + target); }
// These follow the same rule of twice the output slot: 0 is slot 0, 4 is slot 2 and 6 is slot 3,
// which is why COLOR_LOCATION(0) starts at 8.
constexpr unsigned LOCATION_DEPTH = 0, LOCATION_SAMPLE_MASK = 6, LOCATION_ALL_COLORS = 4;

// The bad file marks both an output register that was never assigned and an instruction operand
// that was left out, so the tests use this for "absent".
bool is_bad(const pav_scalar_reg &r) { return r.hw.file == PAV_BAD_FILE; }
// The type is part of the match: a signed immediate with the same bits does not count, so a change
// of operand type shows up as a failure.
bool is_imm_ud(const pav_scalar_reg &r, uint32_t value) {
  return r.hw.file == PAV_IMMEDIATE_VALUE && r.hw.type == PAV_TYPE_UD && r.hw.ud == value;
}
// Copies the bytes instead of casting the pointer, so any alignment of at works. At least four
// bytes must remain from at; nothing here checks that.
uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
  uint32_t v = 0;
  memcpy(&v, b.data() + at, 4);
  return v;
}

// A test first fills the key and program data, builds IR with the helpers, then calls
// translate_all() and compares with run_both() and the expect functions. That order matters: the
// payload and the interpolation set-up are made during translation from whatever the key and
// program data hold at that moment.
struct fs_fixture : intrinsic_fixture {
  explicit fs_fixture(const char *device = "gen80", unsigned width = 16)
      : intrinsic_fixture(device, width, ZORN_SHADER_FRAGMENT) {
    // -1 means the varying has no attribute. A test that translates an interpolated or flat input
    // therefore has to give its slot an attribute number before translating.
    for (int32_t &s : pd()->urb_setup)
      s = -1;
    // One colour target is the default; tests that store to higher targets raise this before they
    // translate.
    key()->nr_color_regions = 1;
    // The base fixture runs this hook during translate(), which is how the payload comes to exist
    // before the shader body. The closure holds this fixture's address, so a copied or moved
    // fixture would still run the prologue on the old object.
    setup = [this] { prologue(); };
  }
  pav_fs_program_key *key() { return key_as<pav_fs_program_key>(); }
  pav_fragment_program_info *pd() { return data<pav_fragment_program_info>(); }
  // Usable only once prologue(), or the test itself, has stored a fragment payload in v->payload.
  // The cast is unchecked, so a payload of another stage would be misread.
  pav_fs_thread_payload *payload() const { return static_cast<pav_fs_thread_payload *>(v->payload); }

  // ---- IR ----
  nir_intrinsic_insn *bary(uint32_t op, unsigned mode = INTERP_MODE_SMOOTH, nir_value *src = nullptr) {
    // The pixel, centroid and sample forms take no source, the at_sample and at_offset forms take
    // one; a null src therefore gives an empty source list. The result is the pair of barycentric
    // coordinates that interp() consumes.
    nir_intrinsic_insn *in = intrinsic(op, src ? std::vector<nir_value *>{src} : std::vector<nir_value *>{}, 2);
    nir_intrinsic_set_interp_mode(in, mode);
    return in;
  }
  // The second source is a constant slot offset of 0, so base alone selects the varying. component
  // is the first component read: n = 2 with component 1 reads y and z.
  nir_value *interp(nir_value *coords, unsigned slot, unsigned n = 1, unsigned component = 0) {
    nir_intrinsic_insn *in = intrinsic(nir_intrinsic_load_interpolated_input, {coords, imm(0)}, n);
    nir_intrinsic_set_base(in, slot);
    nir_intrinsic_set_component(in, component);
    return &in->def;
  }
  // Reads the input without barycentrics, again with a constant offset of 0 so that the base names
  // the slot exactly.
  nir_value *flat(unsigned slot, unsigned n = 1, unsigned component = 0) {
    nir_intrinsic_insn *in = intrinsic(nir_intrinsic_load_input, {imm(0)}, n);
    nir_intrinsic_set_base(in, slot);
    nir_intrinsic_set_component(in, component);
    return &in->def;
  }
  // Builds one two-component constant, so the translator sees a constant offset and can choose the
  // shared-offset message. Negative values are kept as two's complement bits.
  nir_value *vec2(int32_t x, int32_t y) {
    nir_load_const_insn *k = nir_load_const_alloc(nir, 2, 32);
    k->value[0].u32 = uint32_t(x);
    k->value[1].u32 = uint32_t(y);
    nir_builder_emit_instr(&nb, &k->insn);
    return &k->def;
  }
  // Writes all components of value starting at component. The mask counts from the value's first
  // component: four components give 0xf, two give 0x3, whatever the starting component is.
  nir_intrinsic_insn *store(unsigned location, nir_value *value, unsigned component = 0) {
    nir_intrinsic_insn *in = intrinsic(nir_intrinsic_store_output, {value, imm(0)}, value->num_components);
    nir_intrinsic_set_base(in, location);
    nir_intrinsic_set_component(in, component);
    nir_intrinsic_set_write_mask(in, (1u << value->num_components) - 1);
    // outputs_written has one bit per output slot, and the slot is location / 2: COLOR_LOCATION(0)
    // = 8 sets bit 4. The death test stores to location 136, slot 68, where the shift would be
    // undefined, so such slots are not recorded.
    if (location / 2 < 64)
      nir->info.outputs_written |= bit(location / 2);
    return in;
  }
  nir_value *fimm(float f) { return nir_builder_imm_float(&nb, f, 32); }

  // ---- Translation ----
  void prologue() {
    // The payload goes first because the interpolation set-up reads its register numbers. Which
    // barycentric registers it has depends on program data, so the modes must be set by now.
    v->payload = pav_fs_thread_payload_create(v);
    // Generation 6 and later receive barycentrics in the payload; older ones need deltas computed
    // from the first vertex, which the second function emits.
    if (devinfo.ver >= 6)
      pav_fs_setup_interp_gen6(v);
    else
      pav_fs_setup_interp_gen4(v);
  }
  // The stage runner's order: the shader (the entry ends it with the target of its halts), the
  // writes.
  void translate_all() {
    // The writes come last because they read the output registers that the translated stores
    // assign; emitted earlier they would find every output absent.
    translate();
    pav_fs_emit_fb_writes(v);
  }

  // ---- Runs ----
  struct runs {
    interp_result ir;
    scalar_interp_result sr;
  };
  // Runs the same shader twice: the IR through interp_run() and the translated program through
  // scalar_interp_run(). Both take their inputs from ic and t, so differing outputs point to the
  // translation. Call it only after translate_all(), since the scalar side needs the payload
  // layout and the finished program.
  runs run_both(const fragment_thread &t, interp_config ic) {
    runs r;
    r.ir = interp_run(nir, ic);
    // The order counts: scalar_config() supplies the general inputs, then fragment_scalar_config()
    // adds the thread payload at the registers this program's payload object and attribute table
    // name.
    scalar_interp_config cfg = scalar_config(ic, &mem);
    cfg.exec_mask = t.dispatch_mask;
    fragment_scalar_config(t, devinfo.verx10, *payload(), pd()->urb_setup, &cfg, &fi);
    // Discards keep the live mask in a flag half per 16 channels (the runner's first move).
    if (pd()->uses_kill) {
      // Byte offset of the live mask in the flag registers, two bytes per flag half. Byte 4 is
      // f1.0, half 2, on generation 7 and later; byte 2 is f0.1, half 1, before. These are the
      // halves SampleMaskRegisterAndPredication expects.
      const unsigned at = devinfo.ver >= 7 ? 4 : 2;
      // Spreads the 32-bit dispatch mask over four bytes, low channels first. With SIMD16 and all
      // channels live the bytes are ff ff 00 00.
      for (unsigned b = 0; b < 4; b++)
        cfg.flags[at + b] = uint8_t(t.dispatch_mask >> (8 * b));
    }
    // Uniform space is addressed in bytes, so this is sixteen zero dwords. A run-time
    // multisampling flags word read from it is 0, meaning single-sampled and not per sample; tests
    // that need other flags run the program again with their own uniforms.
    cfg.uniforms.assign(64, 0);
    r.sr = scalar_interp_run(program(), cfg);
    return r;
  }
  // Uses the thread's plain IR configuration, for shaders that read no f.input() values.
  runs run_both(const fragment_thread &t) { return run_both(t, fragment_ir_config(t)); }

  // The live lanes of the IR run: not terminated, and not in a quad demoted whole.
  static uint32_t survivors(const fragment_thread &t, const interp_result &ir) {
    // Terminated lanes are gone for good, while demoted ones may run on as helpers. For example,
    // with lanes 0, 1 and 4 to 7 of a SIMD8 demoted, quad 0 stays whole because lanes 2 and 3 are
    // real, quad 1 disappears, and the result is 0x0f.
    uint32_t live = t.dispatch_mask & ~uint32_t(ir.terminated);
    uint32_t out = 0;
    for (unsigned ch = 0; ch < t.width; ch++) {
      if (!((live >> ch) & 1))
        continue;
      // ch & ~3 is the first channel of the quad. Masking with live keeps terminated lanes from
      // holding a quad alive. This matches the translated demote, which halts a quad only when
      // none of its channels is left.
      const uint32_t quad = (0xfu << (ch & ~3u)) & live;
      if ((quad & ~uint32_t(ir.demoted)) != 0)
        out |= 1u << ch;
    }
    return out;
  }

  // Unit outputs of the live lanes.
  void expect_outputs(const runs &r, uint32_t lanes, const char *what) {
    // Walks the outputs the test registered with output(). The caller passes the lanes to look at,
    // since lanes that have halted leave their registers at whatever they held. A missing IR
    // output makes at() throw instead of passing unnoticed.
    for (const auto &[base, value] : outputs)
      for (unsigned ch = 0; ch < v->dispatch_width; ch++) {
        if (!((lanes >> ch) & 1))
          continue;
        for (unsigned k = 0; k < value->num_components; k++) {
          const uint64_t want = r.ir.unit_outputs.at(base).at(ch).at(k);
          const uint64_t got = scalar_output(r.sr, base, ch, k);
          // Keeps only the bits the value has, 0xffff for a 16-bit one, because the upper bits of
          // the slot carry no meaning. 64 bits is a case of its own since shifting by 64 is
          // undefined.
          const uint64_t mask = value->bit_size >= 64 ? ~0ull : (1ull << value->bit_size) - 1;
          if (ulps.count(base)) {
            // rcp and its kind: hardware is approximate, the interpreter rounds once.
            const int64_t d = int64_t(got & mask) - int64_t(want & mask);
            // Compares the bit patterns as integers: neighbouring floats of one sign differ by 1,
            // so the distance is the error in units in the last place.
            EXPECT_LE(d < 0 ? -d : d, int64_t(ulps.at(base))) << what << " output " << base << " lane " << ch;
          } else if (value->bit_size == 1 || boolean_outputs.count(base)) {
            // A Boolean may be 1 on one side and all ones on the other, so only zero against
            // nonzero is compared.
            EXPECT_EQ(got != 0, want != 0) << what << " output " << base << " lane " << ch;
          }
          else
            EXPECT_EQ(got & mask, want & mask) << what << " output " << base << " lane " << ch << " component " << k;
        }
      }
  }
  // The framebuffer writes of target against the IR run's output of its location: every live
  // pixel once, no other.
  void expect_color(const runs &r, unsigned target, unsigned location, uint32_t lanes, const char *what) {
    // One bit per pixel written so far. It catches a second write of a pixel during the loop and a
    // missing one in the comparison after it.
    uint32_t seen = 0;
    for (const scalar_interp_fb_pixel &px : r.sr.state.fb_writes) {
      // Writes to other targets are skipped without complaint, so a test with several targets
      // calls this once for each.
      if (px.target != target)
        continue;
      EXPECT_TRUE((lanes >> px.pixel) & 1) << what << ": pixel " << px.pixel << " is not live";
      EXPECT_FALSE((seen >> px.pixel) & 1) << what << ": pixel " << px.pixel << " written twice";
      seen |= 1u << px.pixel;
      for (unsigned k = 0; k < 4; k++) {
        // The IR interpreter's output bytes hold 16 per location, four dwords: target 0 at
        // location 8 starts at byte 128. The colours are compared as raw bits, so NaNs and integer
        // colours work too.
        EXPECT_EQ(px.color[k], le32(r.ir.outputs.at(px.pixel), location * 16 + 4 * k))
            << what << " target " << target << " pixel " << px.pixel << " component " << k;
      }
    }
    // The per-pixel checks cannot notice a pixel that was never written; equality with lanes does.
    EXPECT_EQ(seen, lanes) << what;
  }

  // Both are handed by address to the configuration builders. As members they live as long as the
  // fixture and so outlast every run.
  scalar_interp_memory mem;
  scalar_interp_fragment fi;
  // Outputs compared within so many units in the last place.
  std::map<uint32_t, unsigned> ulps;
};

// The thread of every differential test: two quads of a SIMD8 half-covered, distinct samples
// and positions, planes for three varyings.
fragment_thread thread(unsigned width) {
  // Every channel is dispatched by default; tests that want holes clear bits in dispatch_mask or
  // change layer and facing on their copy.
  fragment_thread t;
  t.width = width;
  // A shift by 32 would be undefined, so SIMD32 gets its full mask directly; width 8 gives 0xff.
  t.dispatch_mask = width == 32 ? ~0u : (1u << width) - 1;
  // One sample index per quad: 1, 0, 3, 2, 1, 0, 3, 2. Neighbouring quads differ, so a translation
  // that uses one quad's index for another is caught.
  for (unsigned s = 0; s < 8; s++)
    t.sample_id[s] = uint8_t((s * 3 + 1) % 4);
  // x depends on the sample, y also on the channel, so both the wrong sample and the wrong channel
  // change the result. Channel 0, sample 1 lies at (0.375, 0.6875). All the numbers are exact in
  // binary, which lets the tests compare results bit for bit.
  t.sample_positions.resize(width);
  for (unsigned ch = 0; ch < width; ch++)
    for (unsigned s = 0; s < 4; s++)
      t.sample_positions[ch].push_back({0.125f + 0.25f * float(s), 0.875f - 0.1875f * float((s + ch) % 4)});
  // Each triple is one component's plane a, b, c with the value a * x + b * y + c. Component 0 of
  // VAR0 at the pixel centre is 1.5 * 0.5 - 2 * 0.5 + 0.25 = 0.
  t.planes[VAR0] = {{1.5f, -2.0f, 0.25f}, {0.5f, 4.0f, -1.0f}, {3.0f, 0.0f, 2.0f}, {-1.0f, 1.0f, 8.0f}};
  t.planes[VAR0 + 1] = {{2.0f, 2.0f, 1.0f}, {0.0f, -3.0f, 5.0f}};
  t.planes[VARYING_SLOT_LAYER] = {{0.0f, 0.0f, 7.0f}};
  return t;
}

// ---- Program data ------------------------------------------------------------------------

struct prog_data_case {
  const char *name;
  const char *device;
  std::function<void(fs_fixture &)> build; // IR, info fields and key
  // The fixture is passed along because some checks rebuild the VUE map from the key and compare
  // the attribute numbers with it.
  std::function<void(fs_fixture &, const pav_fragment_program_info &)> check;
};

// Calls pav_fs_populate_fragment_prog_data() on a built shader without translating it: the data
// must be the same for all dispatch widths, so it may depend only on the device, the shader and
// the key.
TEST(FsTranslate, ProgramDataOfEveryWidth) {
  const prog_data_case cases[] = {
      {"point size and layer share the header attribute", "gen70",
       [](fs_fixture &f) { f.nir->info.inputs_read = bit(VARYING_SLOT_PSIZ) | bit(VARYING_SLOT_LAYER) | bit(VAR0) | bit(VARYING_SLOT_POS); },
       [](fs_fixture &, const pav_fragment_program_info &p) {
         // Both slots live in the header attribute and so share number 0, which pushes VAR0 to 1.
         // The position is not an attribute and stays at -1.
         EXPECT_EQ(p.urb_setup[VARYING_SLOT_PSIZ], 0);
         EXPECT_EQ(p.urb_setup[VARYING_SLOT_LAYER], 0);
         EXPECT_EQ(p.urb_setup[VAR0], 1);
         EXPECT_EQ(p.urb_setup[VARYING_SLOT_POS], -1);
         // The two counts differ on purpose: two attributes are delivered, but three slots map
         // onto them, and the slot list has an entry for each, in slot order.
         EXPECT_EQ(p.num_varying_inputs, 2u);
         EXPECT_EQ(p.urb_setup_attribs_count, 3u);
         EXPECT_EQ(p.urb_setup_attribs[0], VARYING_SLOT_PSIZ);
         EXPECT_EQ(p.urb_setup_attribs[2], VAR0);
       }},
      {"sixteen inputs are numbered in order", "gen80",
       [](fs_fixture &f) {
         // Sets the even offsets 0 to 14 first and then the odd ones 1 to 15, so the slots VAR0 to
         // VAR0 + 15 are all read. Sixteen is the largest count these cases number densely,
         // without regard to the VUE map.
         for (unsigned i = 0; i < 16; i++)
           f.nir->info.inputs_read |= bit(VAR0 + 2 * (i % 8) + i / 8);
       },
       [](fs_fixture &, const pav_fragment_program_info &p) {
         EXPECT_EQ(p.num_varying_inputs, 16u);
         EXPECT_EQ(p.urb_setup[VAR0], 0);
         EXPECT_EQ(p.urb_setup[VAR0 + 1], 1);
         EXPECT_EQ(p.urb_setup[VAR0 + 15], 15);
       }},
      {"seventeen varyings follow the previous stage's VUE map", "gen80",
       [](fs_fixture &f) {
         f.key()->input_slots_valid = bit(VARYING_SLOT_POS) | bit(VARYING_SLOT_PSIZ);
         // For i up to 14 this picks the even offsets 0 to 28; i = 15 and 16 wrap round and pick 1
         // and 3. That makes 17 distinct slots with gaps between them, so dense numbering and VUE
         // numbering give different answers.
         for (unsigned i = 0; i < 17; i++) {
           f.nir->info.inputs_read |= bit(VAR0 + 2 * i % 30 + (i >= 15));
           f.key()->input_slots_valid |= bit(VAR0 + 2 * i % 30 + (i >= 15));
         }
         f.key()->input_slots_valid |= bit(VAR0 + 5); // written, never read
       },
       [](fs_fixture &f, const pav_fragment_program_info &p) {
         pav_vue_map map;
         pav_vue_map_build(&f.devinfo, &map, f.key_as<pav_fs_program_key>()->input_slots_valid, false, 1);
         // Numbering starts at VAR0's VUE slot rounded down to an even slot.
         const int first = map.varying_slot[VAR0] & ~1;
         // Shows that there are header slots to skip; were first 0, this case could not be told
         // from the next one, which starts at the VUE's beginning.
         EXPECT_GT(first, 0);
         for (unsigned slot = VAR0; slot < 64; slot++)
           if (f.nir->info.inputs_read & bit(slot)) {
             EXPECT_EQ(p.urb_setup[slot], map.varying_slot[slot] - first) << slot;
           }
         // An unread slot gets no attribute number, yet it still takes up its place in the VUE, so
         // the total below counts it.
         EXPECT_EQ(p.urb_setup[VAR0 + 5], -1);
         EXPECT_EQ(int(p.num_varying_inputs), map.slot_count - first);
       }},
      {"seventeen varyings and the layer start at the VUE's first slot", "gen80",
       [](fs_fixture &f) {
         f.key()->input_slots_valid = bit(VARYING_SLOT_POS) | bit(VARYING_SLOT_LAYER);
         for (unsigned i = 0; i < 17; i++) {
           f.nir->info.inputs_read |= bit(VAR0 + i);
           f.key()->input_slots_valid |= bit(VAR0 + i);
         }
         // The layer sits in the VUE header, so reading it means the attributes have to start at
         // slot 0 and no leading slots can be skipped.
         f.nir->info.inputs_read |= bit(VARYING_SLOT_LAYER);
       },
       [](fs_fixture &f, const pav_fragment_program_info &p) {
         pav_vue_map map;
         pav_vue_map_build(&f.devinfo, &map, f.key_as<pav_fs_program_key>()->input_slots_valid, false, 1);
         // With the start at slot 0 the attribute number is simply the VUE slot, and the count is
         // the whole map.
         EXPECT_EQ(p.urb_setup[VAR0], map.varying_slot[VAR0]);
         EXPECT_EQ(p.urb_setup[VARYING_SLOT_LAYER], map.varying_slot[VARYING_SLOT_LAYER]);
         EXPECT_EQ(int(p.num_varying_inputs), map.slot_count);
       }},
      {"before generation 6 every valid slot takes a place", "gen50",
       [](fs_fixture &f) {
         // The point size is valid but takes no place, and the point coordinate is read without
         // being valid; both exceptions are checked below.
         f.key()->input_slots_valid = bit(VARYING_SLOT_POS) | bit(VARYING_SLOT_PSIZ) | bit(VARYING_SLOT_BFC0) | bit(VAR0) | bit(VAR0 + 3);
         f.nir->info.inputs_read = bit(VAR0 + 3) | bit(VARYING_SLOT_PNTC);
       },
       [](fs_fixture &, const pav_fragment_program_info &p) {
         // Places go in slot order: position 0, back colour 1, VAR0 2, VAR0 + 3 3. VAR0 has its
         // number although this shader does not read it, and the point coordinate follows at 4,
         // which makes five.
         EXPECT_EQ(p.urb_setup[VARYING_SLOT_POS], 0);
         EXPECT_EQ(p.urb_setup[VARYING_SLOT_PSIZ], -1);
         EXPECT_EQ(p.urb_setup[VARYING_SLOT_BFC0], -1); // counted, never read here
         EXPECT_EQ(p.urb_setup[VAR0], 2);
         EXPECT_EQ(p.urb_setup[VAR0 + 3], 3);
         EXPECT_EQ(p.urb_setup[VARYING_SLOT_PNTC], 4);
         EXPECT_EQ(p.num_varying_inputs, 5u);
       }},
      {"a centroid barycentric on generation 6 adds the pixel mode", "gen60",
       [](fs_fixture &f) { f.bary(nir_intrinsic_load_barycentric_centroid); },
       [](fs_fixture &, const pav_fragment_program_info &p) { EXPECT_EQ(p.barycentric_interp_modes, 0x3u); }},
      {"on generation 7 it does not", "gen70",
       [](fs_fixture &f) {
         // The second barycentric is an at_offset one. It counts as the pixel mode of its class,
         // here bit 3, since the offset starts from the pixel.
         f.bary(nir_intrinsic_load_barycentric_centroid);
         f.bary(nir_intrinsic_load_barycentric_at_offset, INTERP_MODE_NOPERSPECTIVE, f.vec2(1, 1));
       },
       [](fs_fixture &, const pav_fragment_program_info &p) {
         // Bits 0 to 2 are pixel, centroid and sample with perspective, bits 3 to 5 the same
         // without. So 0x2 is the perspective centroid and 0x8 the non-perspective pixel mode.
         EXPECT_EQ(p.barycentric_interp_modes, 0x2u | 0x8u);
         EXPECT_TRUE(p.uses_nonperspective_interp_modes);
       }},
      {"without per-sample dispatch only the perspective sample mode goes", "gen80",
       [](fs_fixture &f) {
         // The key asks for per-sample interpolation but the framebuffer is single-sampled, so
         // there is no per-sample dispatch.
         f.key()->persample_interp = 2;
         f.key()->multisample_fbo = 0;
         f.bary(nir_intrinsic_load_barycentric_sample);
         f.bary(nir_intrinsic_load_barycentric_at_sample, INTERP_MODE_NOPERSPECTIVE, f.imm(1));
       },
       [](fs_fixture &, const pav_fragment_program_info &p) {
         // Of the two sample modes asked for, 0x4 is dropped and 0x20 is kept, and no pixel mode
         // is added in place of the dropped one.
         EXPECT_EQ(p.persample_dispatch, 0u);
         EXPECT_EQ(p.barycentric_interp_modes, 0x20u);
       }},
      {"sample shading dispatches per sample up to the framebuffer's setting", "gen80",
       [](fs_fixture &f) {
         // The shader demands sample shading, but whether the framebuffer is multisampled is known
         // only at run time (setting 1), so the dispatch field takes that same setting and not a
         // firm yes.
         f.nir->info.fs.uses_sample_shading = 1;
         f.key()->multisample_fbo = 1;
         f.bary(nir_intrinsic_load_barycentric_sample);
         f.nir->info.system_values_read[0] |= 1u << SYSTEM_VALUE_SAMPLE_POS;
       },
       [](fs_fixture &, const pav_fragment_program_info &p) {
         EXPECT_TRUE(p.sample_shading);
         EXPECT_EQ(p.persample_dispatch, 1u);
         EXPECT_EQ(p.barycentric_interp_modes, 0x4u);
         EXPECT_TRUE(p.uses_pos_offset);
       }},
      {"flat inputs by their attribute, the vector mask always", "gen80",
       [](fs_fixture &f) {
         // These three slots become attributes 0, 1 and 2. Only VAR0 + 2 has a flat variable, so
         // only bit 1 of the flat mask is expected; VAR0 has no variable at all and counts as not
         // flat.
         f.nir->info.inputs_read = bit(VAR0) | bit(VAR0 + 2) | bit(VAR0 + 3);
         nir_variable *a = nir_shader_make_variable(f.nir, nir_var_shader_in, glsl_float_type(), "a");
         a->data.location = VAR0 + 2;
         // The interpolation mode is stored in the qualifier word from bit 6 upwards.
         a->data.qualifiers = uint16_t(INTERP_MODE_FLAT << 6);
         nir_variable *b = nir_shader_make_variable(f.nir, nir_var_shader_in, glsl_float_type(), "b");
         b->data.location = VAR0 + 3;
         b->data.qualifiers = uint16_t(INTERP_MODE_SMOOTH << 6);
       },
       [](fs_fixture &, const pav_fragment_program_info &p) {
         EXPECT_EQ(p.flat_inputs, 1u << 1);
         EXPECT_TRUE(p.uses_vector_mask);
       }},
      {"a flat input past the 32 attributes the flat mask holds", "gen80",
       [](fs_fixture &f) {
         // The layer and all 32 generic varyings are valid, and reading the layer makes the
         // numbering start at the VUE's first slot. That pushes the last varyings past attribute
         // 31.
         f.key()->input_slots_valid = bit(VARYING_SLOT_POS);
         for (unsigned i = 0; i < 32; i++)
           f.key()->input_slots_valid |= bit(VAR0 + i);
         // With the layer read the attributes count from the VUE's first slot.
         f.key()->input_slots_valid |= bit(VARYING_SLOT_LAYER);
         f.nir->info.inputs_read = bit(VARYING_SLOT_LAYER);
         for (unsigned i = 0; i < 17; i++)
           f.nir->info.inputs_read |= bit(VAR0 + 15 + i);
         // Of the 17 varyings read, the first and the last are flat: the first still fits the
         // 32-bit mask, the last does not.
         for (unsigned slot : {VAR0 + 15, VAR0 + 31}) {
           nir_variable *x = nir_shader_make_variable(f.nir, nir_var_shader_in, glsl_float_type(), "x");
           x->data.location = int32_t(slot);
           x->data.qualifiers = uint16_t(INTERP_MODE_FLAT << 6);
         }
       },
       [](fs_fixture &, const pav_fragment_program_info &p) {
         // Checked with ASSERT because the next expectation shifts by the attribute number of VAR0
         // + 15, and because the case proves nothing unless VAR0 + 31 is past the mask.
         ASSERT_GE(p.urb_setup[VAR0 + 31], 32);
         ASSERT_LT(p.urb_setup[VAR0 + 15], 32);
         // Just one bit is expected: the attribute above 31 must be left out, neither wrapping
         // round to a low bit nor marking some other input flat.
         EXPECT_EQ(p.flat_inputs, 1u << p.urb_setup[VAR0 + 15]);
       }},
      {"discard, alpha test, written depth, stencil and sample mask", "gen80",
       [](fs_fixture &f) {
         f.key()->emit_alpha_test = 1;
         f.nir->info.outputs_written = bit(FRAG_RESULT_DEPTH) | bit(FRAG_RESULT_STENCIL) | bit(FRAG_RESULT_SAMPLE_MASK);
         f.nir->info.fs.depth_layout = 2; // greater
         f.nir->info.system_values_read[0] = 1u << SYSTEM_VALUE_FRAG_COORD_Z | 1u << SYSTEM_VALUE_FRAG_COORD_W;
       },
       [](fs_fixture &, const pav_fragment_program_info &p) {
         // Expected although the shader contains no discard instruction: killing pixels can also
         // come from the key and the outputs.
         EXPECT_TRUE(p.uses_kill);
         EXPECT_TRUE(p.uses_omask);
         EXPECT_EQ(p.computed_depth_mode, 2u);
         EXPECT_TRUE(p.computed_stencil);
         EXPECT_TRUE(p.uses_src_depth);
         EXPECT_TRUE(p.uses_src_w);
       }},
      {"an ignored sample mask output and an unchanged depth", "gen80",
       [](fs_fixture &f) {
         f.key()->ignore_sample_mask_out = 1;
         f.nir->info.outputs_written = bit(FRAG_RESULT_DEPTH) | bit(FRAG_RESULT_SAMPLE_MASK);
         f.nir->info.fs.depth_layout = 4; // unchanged
       },
       [](fs_fixture &, const pav_fragment_program_info &p) {
         EXPECT_FALSE(p.uses_omask);
         EXPECT_FALSE(p.uses_kill);
         // The layout number and the depth mode are separate numberings: layout 4 becomes mode 3,
         // while layout 2 in the case above stays 2.
         EXPECT_EQ(p.computed_depth_mode, 3u);
       }},
  };
  for (const prog_data_case &c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's width plays no part in the data checked. The result goes into a zeroed
    // structure of its own instead of pd(), so the fixture's defaults, such as the -1 entries,
    // cannot stand in for work the function has to do.
    fs_fixture f(c.device, 16);
    c.build(f);
    pav_fragment_program_info p = {};
    pav_fs_populate_fragment_prog_data(&f.devinfo, f.nir, f.key(), &p);
    c.check(f, p);
  }
}

// ---- Interpolation set-up ----------------------------------------------------------------

TEST(FsTranslate, PixelCentresPerGenerationAndWidth) {
  struct row {
    const char *device;
    unsigned width;
    // Two forms are expected. With PIXEL_X and PIXEL_Y, one add computes x and y side by side and
    // is twice as wide as the pixels it serves: SIMD16 on gen80 needs a single 32-wide add.
    // Without them x and y take a 16-wide add each: SIMD32 on gen70 needs 2 * 2 = 4.
    unsigned adds, pixel_x; // instructions computing the centres
    unsigned add_width;
  };
  const row rows[] = {
      {"gen70", 8, 1, 1, 16},  {"gen70", 16, 2, 0, 16}, {"gen70", 32, 4, 0, 16},
      {"gen80", 8, 1, 1, 16},  {"gen80", 16, 1, 1, 32}, {"gen80", 32, 2, 2, 32},
      {"gen60", 16, 2, 0, 16},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.device) + " SIMD" + std::to_string(r.width));
    fs_fixture f(r.device, r.width);
    // The pixel coordinate is a pair of 16-bit integers; storing it as an output makes the
    // computed centres observable in the run.
    nir_intrinsic_insn *pc = f.intrinsic(nir_intrinsic_load_pixel_coord, {}, 2, 16);
    f.output(0, &pc->def);
    f.translate_all();
    unsigned adds = 0;
    for (const pav_scalar_insn *i : with_opcode(f, PAV_OPCODE_ADD))
      if (i->annotation && std::string(i->annotation) == "compute pixel centers") {
        adds++;
        EXPECT_EQ(i->exec_size, r.add_width);
      }
    EXPECT_EQ(adds, r.adds);
    EXPECT_EQ(with_opcode(f, PAV_OPCODE_PIXEL_X).size(), r.pixel_x);
    EXPECT_EQ(with_opcode(f, PAV_OPCODE_PIXEL_Y).size(), r.pixel_x);
    // Against the IR interpreter on the thread model (generation 6 takes no thread here).
    if (f.devinfo.ver < 7)
      continue;
    const fragment_thread t = thread(r.width);
    const auto runs = f.run_both(t);
    ASSERT_TRUE(runs.sr.ok) << runs.sr.message;
    ASSERT_EQ(runs.ir.status, interp_ok) << runs.ir.message;
    f.expect_outputs(runs, t.dispatch_mask, "pixel coordinates");
  }
}

// Interpolated inputs, flat inputs, depth, w and the sample index of every dispatch width,
// against the IR interpreter.
TEST(FsTranslate, InputsAndPayloadValuesAgreeWithTheIrInterpreter) {
  // build makes the IR and prog_data sets what the payload layout depends on. Both run before
  // translation, because the payload is created from the program data at its start.
  struct shader_case {
    const char *name;
    std::function<void(fs_fixture &)> build;
    std::function<void(fs_fixture &)> prog_data;
  };
  const shader_case cases[] = {
      {"at the pixel centre",
       [](fs_fixture &f) { f.output(0, f.interp(&f.bary(nir_intrinsic_load_barycentric_pixel)->def, VAR0, 4)); },
       [](fs_fixture &f) { f.pd()->barycentric_interp_modes = 0x1; }},
      {"at the centroid without perspective",
       [](fs_fixture &f) {
         f.output(0, f.interp(&f.bary(nir_intrinsic_load_barycentric_centroid, INTERP_MODE_NOPERSPECTIVE)->def, VAR0 + 1, 2));
       },
       [](fs_fixture &f) { f.pd()->barycentric_interp_modes = 0x10; }},
      {"at the channel's sample, from component 1",
       [](fs_fixture &f) { f.output(0, f.interp(&f.bary(nir_intrinsic_load_barycentric_sample)->def, VAR0, 2, 1)); },
       [](fs_fixture &f) { f.pd()->barycentric_interp_modes = 0x4; }},
      {"the barycentric coordinates themselves",
       [](fs_fixture &f) {
         // Using the pairs directly as outputs, with no interpolation after them, tells a wrong
         // barycentric apart from a wrong plane equation.
         f.output(0, &f.bary(nir_intrinsic_load_barycentric_sample)->def);
         f.output(1, &f.bary(nir_intrinsic_load_barycentric_pixel)->def);
       },
       [](fs_fixture &f) { f.pd()->barycentric_interp_modes = 0x5; }},
      {"flat inputs and the layer's header component",
       [](fs_fixture &f) {
         f.output(0, f.flat(VAR0 + 1, 2));
         f.output(1, f.flat(VARYING_SLOT_LAYER, 1, 0));
       },
       [](fs_fixture &f) { f.pd()->urb_setup[VARYING_SLOT_LAYER] = 0; }},
      {"depth and w",
       [](fs_fixture &f) {
         f.output(0, &f.intrinsic(nir_intrinsic_load_frag_coord_z, {})->def);
         f.output(1, &f.intrinsic(nir_intrinsic_load_frag_coord_w, {})->def);
         f.ulps[1] = 1; // the reciprocal of the payload's 1/w
       },
       [](fs_fixture &f) { f.pd()->uses_src_depth = f.pd()->uses_src_w = 1; }},
  };
  for (const char *device : {"gen70", "gen80"})
    for (unsigned width : {8u, 16u, 32u})
      for (const shader_case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " on " + device + " SIMD" + std::to_string(width));
        fs_fixture f(device, width);
        // The attribute numbers are out of slot order and not zero, so reading the wrong set-up
        // register gives visibly different planes.
        f.pd()->urb_setup[VAR0] = 3;
        f.pd()->urb_setup[VAR0 + 1] = 1;
        c.prog_data(f);
        c.build(f);
        f.translate_all();
        const fragment_thread t = thread(width);
        const auto runs = f.run_both(t);
        ASSERT_EQ(runs.ir.status, interp_ok) << runs.ir.message;
        ASSERT_TRUE(runs.sr.ok) << runs.sr.message;
        // Nothing is discarded in these shaders, so all dispatched lanes are compared.
        f.expect_outputs(runs, t.dispatch_mask, c.name);
        if (width == 32 && f.pd()->uses_src_depth) {
          // Both halves' payload registers reach the value through one assembly.
          bool assembled = false;
          // Other payload assemblies may exist in the program, so the test asks for one with
          // exactly these two sources and does not rely on its position.
          for (const pav_scalar_insn *i : with_opcode(f, PAV_OPCODE_LOAD_PAYLOAD))
            assembled |= i->sources == 2 && i->src[0].hw.nr == f.payload()->source_depth_reg[0] &&
                         i->src[1].hw.nr == f.payload()->source_depth_reg[1];
          EXPECT_TRUE(assembled);
        }
      }
}

TEST(FsTranslate, BarycentricsOfSimd32AssembleBothHalves) {
  fs_fixture f("gen80", 32);
  f.pd()->barycentric_interp_modes = 0x1;
  f.translate_all();
  // Indexed by mode and then by SIMD16 half: this is the pair of first registers for the
  // perspective pixel mode.
  const uint8_t *regs = f.payload()->barycentric_coord_reg[0];
  const auto payloads = with_opcode(f, PAV_OPCODE_LOAD_PAYLOAD);
  ASSERT_FALSE(payloads.empty());
  // The set-up runs before anything else, so its assembly is the first LOAD_PAYLOAD. The payload
  // interleaves x and y per eight channels (x0 y0 x1 y1 from regs[0]), while the rest of the code
  // wants all of x and then all of y; hence sources +0, +2 and later +1, +3.
  const pav_scalar_insn *lp = payloads[0];
  ASSERT_EQ(lp->sources, 8u);
  EXPECT_EQ(lp->exec_size, 8u);
  EXPECT_TRUE(lp->no_mask);
  // x of groups 0 to 3, then y of the same groups: half 0's registers, then half 1's.
  const unsigned want[8] = {regs[0], regs[0] + 2u, regs[1], regs[1] + 2u, regs[0] + 1u, regs[0] + 3u, regs[1] + 1u, regs[1] + 3u};
  for (unsigned i = 0; i < 8; i++) {
    EXPECT_EQ(lp->src[i].hw.nr, want[i]) << i;
  }
  // Eight sources of eight channels of four bytes, 256 bytes in all.
  EXPECT_EQ(lp->size_written, 8u * 32);
}

// With persample_interp 1 the choice is left to a flag at run time, so the prologue overwrites
// lower modes with the best one present, separately for perspective (bits 0 to 2) and
// non-perspective (bits 3 to 5).
TEST(FsTranslate, RunTimePerSampleFixUpMovesFromTheHighestModeOfTheClass) {
  struct row {
    // 0x3b has bits 0, 1, 3, 4 and 5: in the first class centroid 1 replaces pixel 0, in the
    // second sample 5 replaces both 3 and 4. With 0x4 alone there is nothing to replace.
    uint32_t modes;
    std::vector<std::pair<unsigned, unsigned>> moves; // to, from
  };
  const row rows[] = {
      {0x3, {{0, 1}}},
      {0x7, {{0, 2}, {1, 2}}},
      {0x3b, {{0, 1}, {3, 5}, {4, 5}}},
      {0x4, {}},
  };
  for (const row &r : rows)
    for (unsigned width : {8u, 16u}) {
      SCOPED_TRACE("modes " + std::to_string(r.modes) + " SIMD" + std::to_string(width));
      fs_fixture f("gen80", width);
      f.key()->persample_interp = 1;
      f.pd()->barycentric_interp_modes = r.modes;
      // Number of the uniform that holds the multisampling flags; the flag tests found below must
      // read exactly this one.
      f.pd()->msaa_flags_param = 3;
      f.translate_all();
      const pav_fs_thread_payload *p = f.payload();
      unsigned tests = 0;
      std::vector<const pav_scalar_insn *> movs;
      for (const pav_scalar_insn *i : f.program().insns) {
        // The flag test is an AND of the uniform with the per-sample bit that sets the flag when
        // the result is not zero. One is expected for each mode replaced.
        if (i->opcode == PAV_OPCODE_AND && i->cond_mod == PAV_CONDITIONAL_NZ && i->src[0].hw.file == PAV_UNIFORM) {
          tests++;
          EXPECT_EQ(i->src[0].hw.nr, 3u);
          EXPECT_TRUE(is_imm_ud(i->src[1], PAV_MSAA_FLAG_PERSAMPLE_INTERP));
        }
        // The predicate and the hardware register destination single out the moves that overwrite
        // payload barycentrics.
        if (i->opcode == PAV_OPCODE_MOV && i->predicate == 1 && i->dst.hw.file == PAV_GENERAL_REGISTER_FILE)
          movs.push_back(i);
      }
      EXPECT_EQ(tests, r.moves.size());
      // Each move covers 16 floats, the x and y of eight pixels, so a replaced mode takes one move
      // in SIMD8 and two in SIMD16.
      ASSERT_EQ(movs.size(), r.moves.size() * width / 8);
      for (size_t m = 0; m < r.moves.size(); m++)
        for (unsigned j = 0; j < width / 8; j++) {
          // The moves come mode by mode with the groups of eight inside, and each group lies two
          // registers after the one before it.
          const pav_scalar_insn *mov = movs[m * (width / 8) + j];
          EXPECT_EQ(mov->exec_size, 16u);
          EXPECT_EQ(mov->dst.hw.nr, p->barycentric_coord_reg[r.moves[m].first][0] + 2u * j);
          EXPECT_EQ(mov->src[0].hw.nr, p->barycentric_coord_reg[r.moves[m].second][0] + 2u * j);
        }
    }
}

TEST(FsTranslate, RunTimePerSampleFixUpRunsOnTheFlag) {
  for (bool per_sample : {false, true}) {
    SCOPED_TRACE(per_sample ? "per sample" : "per pixel");
    fs_fixture f("gen80", 16);
    f.key()->persample_interp = 1;
    f.pd()->barycentric_interp_modes = 0x5;
    f.pd()->msaa_flags_param = 2;
    f.output(0, f.interp(&f.bary(nir_intrinsic_load_barycentric_pixel)->def, VAR0, 1));
    f.pd()->urb_setup[VAR0] = 0;
    f.translate_all();
    const fragment_thread t = thread(16);
    interp_config ic = fragment_ir_config(t);
    // This call's scalar result is replaced: run_both() zeroes the uniforms, so the program is run
    // again below with the flag set as the case needs.
    auto runs = f.run_both(t, ic);
    // Flags word in uniform dword 2.
    scalar_interp_config cfg = f.scalar_config(ic, &f.mem);
    fragment_scalar_config(t, 80, *f.payload(), f.pd()->urb_setup, &cfg, &f.fi);
    cfg.uniforms.assign(64, 0);
    // Uniform 2 starts at byte 8, so bit 8 of that dword is bit 0 of byte 9.
    cfg.uniforms[8 + 1] = per_sample ? 1 : 0; // bit 8
    runs.sr = scalar_interp_run(f.program(), cfg);
    ASSERT_TRUE(runs.sr.ok) << runs.sr.message;
    for (unsigned ch = 0; ch < 16; ch++) {
      // The expected place is the sample of the channel's quad, or the pixel centre (0.5, 0.5)
      // when the flag is clear.
      const std::array<float, 2> pos = per_sample ? t.position(ch, t.sample_id[ch / 4]) : std::array<float, 2>{0.5f, 0.5f};
      // Plane 0 of VAR0 written out. Per pixel this is 0 for each channel; per sample, channel 0
      // uses sample 1 at (0.375, 0.6875) and gets 0.5625 - 1.375 + 0.25 = -0.5625. The values are
      // exact, so the bits can be compared.
      const float want = 1.5f * pos[0] + -2.0f * pos[1] + 0.25f;
      EXPECT_EQ(uint32_t(f.scalar_output(runs.sr, 0, ch, 0)), fbits(want)) << ch;
    }
  }
}

TEST(FsTranslate, InterpolationModesOfTheSetupSlots) {
  fs_fixture f("gen70", 8);
  pav_vue_map map;
  // The map holds the back colour although no variable for it is declared below, and VAR0 + 1 with
  // no variable at all.
  pav_vue_map_build(&f.devinfo, &map, bit(VARYING_SLOT_POS) | bit(VARYING_SLOT_COL0) | bit(VARYING_SLOT_BFC0) | bit(VAR0) | bit(VAR0 + 1), false, 1);
  auto var = [&](int location, unsigned mode, const glsl_type *type) {
    nir_variable *x = nir_shader_make_variable(f.nir, nir_var_shader_in, type, "in");
    x->data.location = location;
    x->data.qualifiers = uint16_t(mode << 6);
  };
  var(VARYING_SLOT_COL0, INTERP_MODE_FLAT, glsl_float_type());
  var(VAR0, INTERP_MODE_NOPERSPECTIVE, glsl_float_type());
  var(VAR0, INTERP_MODE_SMOOTH, glsl_float_type()); // the slot is taken
  var(VAR0 + 5, INTERP_MODE_FLAT, glsl_float_type()); // not in the map
  pav_fragment_program_info p = {};
  pav_fs_compute_interp_modes(&map, f.nir, &p);
  // Starts at zero, so slots without a variable, such as that of VAR0 + 1, are expected to keep
  // mode 0.
  uint8_t want[65] = {};
  want[map.varying_slot[VARYING_SLOT_POS]] = INTERP_MODE_NOPERSPECTIVE;
  want[map.varying_slot[VARYING_SLOT_COL0]] = INTERP_MODE_FLAT;
  // The front colour's variable decides the back colour's mode too, since either may be delivered
  // for the same input.
  want[map.varying_slot[VARYING_SLOT_BFC0]] = INTERP_MODE_FLAT;
  want[map.varying_slot[VAR0]] = INTERP_MODE_NOPERSPECTIVE;
  // The whole table is compared, so a mode written into a slot that should have been left alone
  // fails as well.
  EXPECT_EQ(std::vector<uint8_t>(p.slot_interp_modes, p.slot_interp_modes + 65), std::vector<uint8_t>(want, want + 65));
  EXPECT_TRUE(p.has_flat_inputs);
  EXPECT_TRUE(p.has_noperspective_inputs);

  // A flat variable only in a slot the map lacks changes nothing; without a map the table is
  // cleared.
  fs_fixture g("gen70", 8);
  pav_vue_map small;
  pav_vue_map_build(&g.devinfo, &small, bit(VAR0), false, 1);
  nir_variable *x = nir_shader_make_variable(g.nir, nir_var_shader_in, glsl_float_type(), "in");
  x->data.location = VAR0 + 5;
  x->data.qualifiers = uint16_t(INTERP_MODE_FLAT << 6);
  pav_fragment_program_info q = {};
  // Filled with a value no mode uses here, to prove that the function writes the entire table
  // itself and does not rely on a zeroed structure.
  memset(q.slot_interp_modes, 9, sizeof q.slot_interp_modes);
  pav_fs_compute_interp_modes(&small, g.nir, &q);
  for (unsigned slot = 0; slot < 65; slot++) {
    // The position keeps its non-perspective mode if the map gives it a slot; the remaining
    // entries must have been reset to 0.
    EXPECT_EQ(q.slot_interp_modes[slot], int(slot) == small.varying_slot[VARYING_SLOT_POS] ? 3u : 0u) << slot;
  }
  // The flat variable is not in the map, so it must not set the summary flag either.
  EXPECT_FALSE(q.has_flat_inputs);
}

TEST(FsTranslate, Generation4SetupMakesDeltasFromTheFirstVertex) {
  for (const char *device : {"gen40", "gen50"}) {
    SCOPED_TRACE(device);
    fs_fixture f(device, 16);
    // Only the prologue runs here: there is no shader body, so the adds counted next all belong to
    // the set-up.
    f.prologue();
    const auto adds = with_opcode(f, PAV_OPCODE_ADD);
    // Two centre adds, then the deltas: whole width without the plane instruction, per eight
    // channels with it.
    ASSERT_EQ(adds.size(), f.devinfo.verx10 >= 45 ? 6u : 4u);
    EXPECT_EQ(adds[2]->exec_size, f.devinfo.verx10 >= 45 ? 8u : 16u);
    // The delta is the pixel centre minus the first vertex's position, expressed as an add of the
    // negated position.
    EXPECT_TRUE(adds[2]->src[1].hw.negate);
    // Mode 0 with perspective and mode 3 without it share one register: the deltas do not depend
    // on perspective on these generations.
    EXPECT_EQ(f.v->barycentric_regs[3].hw.nr, f.v->barycentric_regs[0].hw.nr);
    EXPECT_EQ(f.v->pixel_x.hw.type, unsigned(PAV_TYPE_UW));
  }
}

TEST(FsTranslate, Generation6CentroidSelectsThePixelBarycentricOutsideCoverage) {
  fs_fixture f("gen60", 16);
  // Both modes are needed: where a channel is not covered, the selection falls back from the
  // centroid to the pixel barycentric.
  f.pd()->barycentric_interp_modes = 0x3;
  f.prologue();
  const auto sels = with_opcode(f, PAV_OPCODE_SEL);
  ASSERT_EQ(sels.size(), 4u); // x and y of two groups
  for (const pav_scalar_insn *s : sels) {
    EXPECT_EQ(s->exec_size, 8u);
    EXPECT_EQ(s->predicate, 1u);
  }
  // The selects go coordinate by coordinate, with both groups of eight inside, so the second one
  // is x of channels 8 to 15.
  EXPECT_EQ(sels[1]->group, 8u);
  unsigned flag_moves = 0;
  for (const pav_scalar_insn *i : with_opcode(f, PAV_OPCODE_MOV))
    flag_moves += i->dst.hw.file == PAV_ARCHITECTURE_REGISTER_FILE && i->exec_size == 1 && i->no_mask;
  EXPECT_EQ(flag_moves, 1u);
}

// ---- The interpolation pass --------------------------------------------------------------

// Every operand of an entry-block instruction is defined before it in that block or is no
// instruction of it.
std::string entry_block_order(nir_shader_ir *shader) {
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
    nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
    nir_bblock *top = nir_impl_entry_block(impl);
    // Instructions already passed, in block order. The current one joins only after its own
    // sources are checked, so it cannot count as its own producer.
    std::vector<const nir_insn *> seen;
    for (nir_insn *insn = nir_block_first_insn(top); insn; insn = nir_insn_next(insn)) {
      // Only intrinsics have their sources looked up, since those are what the pass moves; other
      // instructions simply join the list. An empty string means the order is right.
      if (insn->kind == nir_insn_intrinsic) {
        nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
        for (unsigned s = 0; s < nir_intrinsic_table[in->intrinsic].num_srcs; s++) {
          const nir_insn *p = nir_value_producer(in->src[s].value);
          if (p->block != top)
            return std::string(nir_intrinsic_table[in->intrinsic].name) + " reads a value of another block";
          if (std::find(seen.begin(), seen.end(), p) == seen.end())
            return std::string(nir_intrinsic_table[in->intrinsic].name) + " reads a value defined after it";
        }
      }
      seen.push_back(insn);
    }
  }
  return "";
}

// The pass may hoist a load only together with everything it reads. Each case puts the load inside
// a branch, compares the interpreter's results before and after, and checks where the load ended
// up.
TEST(FsTranslate, InterpolationMovesToTheTopOnlyWhereItsSourcesCan) {
  struct row {
    const char *name;
    unsigned bary_op;
    bool variable_offset;
    bool moves;
  };
  const row rows[] = {
      {"at the pixel centre", nir_intrinsic_load_barycentric_pixel, false, true},
      {"at the sample", nir_intrinsic_load_barycentric_sample, false, true},
      {"at an offset", nir_intrinsic_load_barycentric_at_offset, false, false},
      {"at a given sample", nir_intrinsic_load_barycentric_at_sample, false, false},
      // The offset computed inside the branch from a value of the branch cannot go to the top.
      {"at an offset the branch computes", nir_intrinsic_load_barycentric_pixel, true, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    fs_fixture f("gen80", 8);
    nir_value *cond = f.input(1);
    nir_if_node *nif = nir_builder_open_if(&f.nb, nir_builder_alu_2src(&f.nb, nir_op_ine, cond, f.imm(0)));
    nir_value *src = r.bary_op == nir_intrinsic_load_barycentric_at_offset ? f.vec2(1, -1)
                     : r.bary_op == nir_intrinsic_load_barycentric_at_sample ? f.imm(1) : nullptr;
    nir_intrinsic_insn *b = f.bary(r.bary_op, INTERP_MODE_SMOOTH, src);
    // Anding with 0 makes the variable offset 0 at run time too, so both versions read the same
    // varying; what differs is only that this offset is an instruction of the branch.
    nir_value *offset = r.variable_offset ? nir_builder_alu_2src(&f.nb, nir_op_iand, cond, f.imm(0)) : f.imm(0);
    nir_intrinsic_insn *load = f.intrinsic(nir_intrinsic_load_interpolated_input, {&b->def, offset}, 1);
    nir_intrinsic_set_base(load, VAR0);
    f.output(0, &load->def);
    nir_builder_close_if(&f.nb, nif);
    const fragment_thread t = thread(8);
    interp_config ic = fragment_ir_config(t);
    // The condition differs between channels, so the branch is entered by some and skipped by
    // others, and the hoisted load must not change either group's results.
    ic.divergent_inputs[1] = {{1}, {0}, {1}, {1}, {0}, {1}, {1}, {1}};
    const interp_result before = interp_run(f.nir, ic);
    ASSERT_EQ(before.status, interp_ok) << before.message;
    const nir_bblock *top = nir_impl_entry_block(nir_link_owner<nir_func_record>(nir_seq_list_first(&f.nir->functions))->impl);
    // The return value has to tell truthfully whether anything moved; the load's block is checked
    // separately against it.
    EXPECT_EQ(pav_nir_move_interp_to_top(f.nir), r.moves);
    EXPECT_EQ(load->insn.block == top, r.moves);
    // Moving instructions between blocks can break the IR's own rules, so the validator and the
    // order check both run before the interpreter does.
    EXPECT_EQ(nir_validate_shader(f.nir, nullptr), 0u);
    EXPECT_EQ(entry_block_order(f.nir), "");
    const interp_result after = interp_run(f.nir, ic);
    ASSERT_EQ(after.status, interp_ok) << after.message;
    EXPECT_EQ(interp_compare(before, after), "");
    // A second run finds nothing left to move, so the pass settles and can be repeated until no
    // pass reports progress.
    EXPECT_FALSE(pav_nir_move_interp_to_top(f.nir));
  }
}

// ---- Sample mask, predication, message control, replicated clear ---------------------------

TEST(FsTranslate, SampleMaskRegisterAndPredication) {
  struct row {
    const char *device;
    bool discard;
    unsigned group;
    // With discard the mask lives in a flag half and moves on by one half for channels 16 to 31:
    // f1.0 becomes f1.1 on gen70, f0.1 becomes f1.0 on gen60. Without discard it is read from the
    // payload, one register further for the second half.
    unsigned mask_file, mask_nr, mask_subnr; // pav_fs_sample_mask_reg
    unsigned flag;                           // the flag half the instruction reads
    // True where the mask is in the payload: predication reads only flags, so the mask has to be
    // copied into one first. With discard it is there already.
    bool setup_move;
  };
  const row rows[] = {
      {"gen70", true, 0, PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_FLAG + 1, 0, 2, false},
      {"gen70", true, 16, PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_FLAG + 1, 2, 2, false},
      {"gen60", true, 0, PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_FLAG, 2, 1, false},
      {"gen60", true, 16, PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_FLAG + 1, 0, 1, false},
      {"gen80", false, 0, PAV_GENERAL_REGISTER_FILE, 1, 28, 2, true},
      {"gen80", false, 16, PAV_GENERAL_REGISTER_FILE, 2, 28, 2, true},
      {"gen50", false, 8, PAV_GENERAL_REGISTER_FILE, 1, 28, 1, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.device) + " group " + std::to_string(r.group) + (r.discard ? " discard" : ""));
    fs_fixture f(r.device, 32);
    f.pd()->uses_kill = r.discard;
    const pav_scalar_builder b = f.builder(16, r.group);
    const pav_scalar_reg m = pav_fs_sample_mask_reg(&b);
    EXPECT_EQ(m.hw.file, r.mask_file);
    EXPECT_EQ(m.hw.nr, r.mask_nr);
    EXPECT_EQ(m.hw.subnr, r.mask_subnr);
    EXPECT_EQ(m.hw.type, unsigned(PAV_TYPE_UW));
    for (bool predicated : {false, true}) {
      // Emitted before the program is measured, so only what pav_fs_predicate_on_sample_mask()
      // adds is counted.
      pav_scalar_insn *insn = f.emit(PAV_OPCODE_MOV, f.vgrf(2), {hw_reg(pav_imm_ud(1))}, 16, r.group);
      if (predicated) {
        // The second round starts from an instruction that has a predicate of its own, to check
        // that this is combined with the sample mask and not overwritten.
        insn->predicate = 1;
        insn->flag_subreg = 1;
        insn->predicate_inverse = 1;
      }
      const size_t before = f.program().insns.size();
      pav_fs_predicate_on_sample_mask(&b, insn);
      const auto insns = f.program().insns;
      EXPECT_EQ(insns.size() - before, r.setup_move ? 1u : 0u);
      if (r.setup_move) {
        const pav_scalar_insn *mov = insns.back();
        EXPECT_EQ(mov->exec_size, 1u);
        EXPECT_TRUE(mov->no_mask);
        EXPECT_EQ(mov->group, r.group);
        EXPECT_EQ(mov->dst.hw.file, unsigned(PAV_ARCHITECTURE_REGISTER_FILE));
        // Flag halves are numbered through: k / 2 is the register and k % 2 the half within it.
        // gen80 with group 16 gives 2 + 1 = 3, which is f1.1, byte 2 of the second flag register.
        const unsigned k = r.flag + r.group / 16;
        EXPECT_EQ(mov->dst.hw.nr, PAV_ARF_FLAG + k / 2);
        EXPECT_EQ(mov->dst.hw.subnr, 2 * (k % 2));
      }
      if (predicated) {
        // An instruction that was already predicated keeps its own flag half and changes to the
        // ALLV control; a plain one reads the sample mask's flag directly.
        EXPECT_EQ(insn->predicate, PAV_PREDICATE_ALIGN1_ALLV);
        EXPECT_EQ(insn->flag_subreg, 1u);
      } else {
        EXPECT_EQ(insn->predicate, 1u);
        EXPECT_EQ(insn->flag_subreg, r.flag);
        EXPECT_FALSE(insn->predicate_inverse);
      }
    }
  }
  // Another stage: every sample is live.
  fs_fixture c("gen80", 8);
  intrinsic_fixture vs("gen80", 8, ZORN_SHADER_VERTEX);
  const pav_scalar_builder b = vs.builder();
  // Stages other than the fragment stage have no sample mask, so the constant with all bits set
  // makes any code that ands with it a no-op.
  EXPECT_TRUE(is_imm_ud(pav_fs_sample_mask_reg(&b), 0xffffffffu));
}

TEST(FsTranslate, FramebufferWriteMessageControl) {
  struct row {
    unsigned opcode, exec_size, group;
    bool dual;
    uint32_t want;
  };
  // The replicated opcode gives 1 even with dual-source blending. For SIMD8 dual-source writes the
  // control names the half of a SIMD16 the group is: groups 0 and 16 give 2, group 8 gives 3.
  // Without dual source the group is irrelevant, and only the width decides between 0 and 4.
  const row rows[] = {
      {PAV_OPCODE_REP_FB_WRITE, 16, 0, true, 1}, {PAV_OPCODE_FB_WRITE, 8, 0, true, 2},
      {PAV_OPCODE_FB_WRITE, 8, 8, true, 3},      {PAV_OPCODE_FB_WRITE, 8, 16, true, 2},
      {PAV_OPCODE_FB_WRITE, 16, 0, false, 0},    {PAV_OPCODE_FB_WRITE, 8, 8, false, 4},
  };
  for (const row &r : rows) {
    // A bare zeroed instruction is enough, since the control is derived from the opcode, width and
    // group and from the program data alone.
    pav_scalar_insn i = {};
    i.opcode = r.opcode;
    i.exec_size = uint8_t(r.exec_size);
    i.group = uint8_t(r.group);
    pav_fragment_program_info p = {};
    p.dual_src_blend = r.dual;
    EXPECT_EQ(pav_fb_write_msg_control(&i, &p), r.want) << r.opcode << " " << r.exec_size << " " << r.group;
  }
}

TEST(FsTranslate, ReplicatedClearProgram) {
  struct row {
    const char *device;
    unsigned regions;
  };
  for (const row &r : {row{"gen60", 1}, row{"gen60", 3}, row{"gen70", 1}, row{"gen70", 3}, row{"gen80", 2}}) {
    SCOPED_TRACE(std::string(r.device) + " " + std::to_string(r.regions) + " regions");
    fs_fixture f(r.device, 16);
    f.key()->nr_color_regions = r.regions;
    // The clear program interpolates nothing, so only the payload is created and the interpolation
    // prologue is left out.
    f.v->payload = pav_fs_thread_payload_create(f.v);
    pav_fs_emit_repclear_shader(f.v);
    EXPECT_NE(f.v->cfg, nullptr);
    // The clear program comes out finished: it has a control flow graph, and it uses fixed
    // registers only, so no registers beyond the payload's are taken.
    EXPECT_EQ(f.v->first_free_grf, f.v->payload->num_regs);
    const bool gen7 = f.devinfo.ver >= 7;
    const auto insns = f.program().insns;
    std::vector<const pav_scalar_insn *> writes, header_writes;
    unsigned header_copies = 0;
    for (const pav_scalar_insn *i : insns) {
      // Generation 7 and later expect the write already lowered to a send with its descriptor;
      // generation 6 keeps the replicated write opcode with message registers.
      if (i->opcode == (gen7 ? PAV_OPCODE_VIRTUAL_SEND : PAV_OPCODE_REP_FB_WRITE))
        writes.push_back(i);
      if (i->opcode == PAV_OPCODE_MOV && i->exec_size == 16)
        header_copies++;
      if (i->opcode == PAV_OPCODE_MOV && i->exec_size == 1)
        header_writes.push_back(i);
    }
    ASSERT_EQ(writes.size(), r.regions);
    // The first target is written without a header. Only when more targets follow is a header
    // copied, once, and then reused with a new target index each time.
    EXPECT_EQ(header_copies, r.regions > 1 ? 1u : 0u);
    ASSERT_EQ(header_writes.size(), r.regions - 1);
    for (unsigned i = 0; i + 1 < r.regions; i++) {
      EXPECT_TRUE(is_imm_ud(header_writes[i]->src[0], i + 1));
      // Byte 8 is dword 2 of the header, where the target index goes. It is the sum of both fields
      // because the position may be in either.
      EXPECT_EQ(header_writes[i]->dst.hw.subnr + header_writes[i]->dst.offset, 8u); // channel 2
    }
    // The clear colour is copied once, ahead of all writes: four channels that the replicated
    // message spreads over the pixels.
    const pav_scalar_insn *color = insns[0];
    EXPECT_EQ(color->exec_size, 4u);
    EXPECT_EQ(color->dst.hw.nr, gen7 ? 127u : 2u);
    EXPECT_EQ(color->src[0].hw.nr, 2u);
    EXPECT_EQ(color->src[0].hw.subnr, 12u);
    for (unsigned i = 0; i < r.regions; i++) {
      const pav_scalar_insn *w = writes[i];
      const bool last = i + 1 == r.regions;
      EXPECT_EQ(w->header_size, i == 0 ? 0u : 2u);
      // One register of colour for the first target; the two header registers come on top for the
      // later ones, 1 + 2 = 3.
      EXPECT_EQ(w->mlen, i == 0 ? 1u : 3u);
      // Only the last target's write may end the thread and carry the last-target mark; an earlier
      // end would lose the writes after it.
      EXPECT_EQ(bool(w->eot), last);
      EXPECT_EQ(bool(w->last_rt), last);
      if (gen7) {
        EXPECT_EQ(w->sfid, 5u);
        EXPECT_TRUE(w->check_deps);
        EXPECT_TRUE(w->has_side_effects);
        // The low bits hold the target, bit 8 the message control 1 of a replicated write, and bit
        // 12 the last-target mark. The second of two targets gives 1 | 0x100 | 0x30000 | 0x1000 =
        // 0x31101.
        EXPECT_EQ(w->desc, i | 1u << 8 | 12u << 14 | (last ? 1u << 12 : 0u));
        // With a header the message starts two registers earlier: 125 and 126 are the header and
        // 127 the colour, so the colour is never copied again.
        EXPECT_EQ(w->src[1].hw.nr, i == 0 ? 127u : 125u);
      } else {
        EXPECT_EQ(w->target, i);
        // The same layout in message registers: the header takes 0 and 1 and the colour stays in
        // 2.
        EXPECT_EQ(w->base_mrf, i == 0 ? 2 : 0);
        EXPECT_EQ(w->exec_size, 16u);
      }
    }
  }
}

// ---- Sample index, layer, interpolator messages --------------------------------------------

TEST(FsTranslate, SampleIndexAgreesWithTheIrInterpreterOnGeneration8) {
  for (unsigned width : {8u, 16u, 32u})
    for (unsigned msaa : {0u, 1u, 2u}) {
      SCOPED_TRACE("SIMD" + std::to_string(width) + " multisample_fbo " + std::to_string(msaa));
      fs_fixture f("gen80", width);
      f.key()->multisample_fbo = msaa;
      // Uniform 5 lies inside the block of zeros that run_both() supplies, so the flags word says
      // single-sampled when the key leaves the question to run time.
      f.pd()->msaa_flags_param = 5;
      f.output(0, &f.intrinsic(nir_intrinsic_load_sample_id, {})->def);
      f.translate_all();
      const auto shrs = with_opcode(f, PAV_OPCODE_SHR);
      // The indices come packed in the payload, in register 1 for channels 0 to 15 and register 2
      // for 16 to 31, so SIMD32 needs one shift for each half.
      ASSERT_EQ(shrs.size(), width == 32 ? 2u : 1u);
      for (unsigned i = 0; i < shrs.size(); i++) {
        EXPECT_EQ(shrs[i]->exec_size, width < 16 ? width : 16u);
        EXPECT_EQ(shrs[i]->group, 16u * i);
        EXPECT_EQ(shrs[i]->src[0].hw.nr, 1u + i);
      }
      // Only setting 1 leaves multisampling to run time and so needs a select between the
      // payload's index and 0.
      EXPECT_EQ(with_opcode(f, PAV_OPCODE_SEL).size(), msaa == 1 ? 1u : 0u);
      const fragment_thread t = thread(width);
      const auto runs = f.run_both(t);
      ASSERT_TRUE(runs.sr.ok) << runs.sr.message;
      if (msaa == 1) {
        // The flags word says single-sampled: every channel reads sample 0.
        for (unsigned ch = 0; ch < width; ch++) {
          EXPECT_EQ(f.scalar_output(runs.sr, 0, ch, 0), 0u) << ch;
        }
      } else {
        f.expect_outputs(runs, t.dispatch_mask, "sample id");
      }
    }
}

TEST(FsTranslate, SampleIndexOnGeneration7LimitsTheDispatchWidth) {
  for (unsigned width : {16u, 32u}) {
    fs_fixture f("gen70", width);
    nir_intrinsic_insn *sample_id = f.intrinsic(nir_intrinsic_load_sample_id, {});
    f.output(0, &sample_id->def);
    // Only translated, not run: the instructions are checked here, without framebuffer writes
    // behind them.
    f.translate();
    const auto read = f.insns_for(&sample_id->def);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0]->src[0].hw.type, unsigned(PAV_TYPE_UD));
    const auto set = with_opcode(f, PAV_OPCODE_SET_SAMPLE_ID);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0]->exec_size, width);
    const auto ands = with_opcode(f, PAV_OPCODE_AND);
    ASSERT_EQ(ands.size(), 1u);
    // The payload's sample field is picked out once for the thread, hence one channel without the
    // execution mask; SET_SAMPLE_ID then derives the index of each channel from it.
    EXPECT_EQ(ands[0]->exec_size, 1u);
    EXPECT_TRUE(ands[0]->no_mask);
    EXPECT_TRUE(is_imm_ud(ands[0]->src[1], 0xc0));
    if (width == 32) {
      // A width that cannot work is recorded in failed and does not stop the translation, which is
      // why the instructions above can still be checked for SIMD32.
      ASSERT_TRUE(f.v->failed);
      EXPECT_NE(std::string(f.v->fail_message).find("gl_SampleId is unsupported in SIMD32 on gfx7"), std::string::npos);
    } else {
      EXPECT_FALSE(f.v->failed);
      // The SIMD16 program is good, but the limit it leaves behind tells the caller not to try
      // SIMD32.
      EXPECT_EQ(f.v->max_dispatch_width, 16u);
    }
  }
}

TEST(FsTranslate, RenderTargetArrayIndex) {
  for (const char *device : {"gen50", "gen60", "gen80"}) {
    SCOPED_TRACE(device);
    fs_fixture f(device, 16);
    const pav_scalar_builder b = f.builder();
    const pav_scalar_reg idx = pav_fs_render_target_array_index(&b);
    if (f.devinfo.ver < 6) {
      // Before generation 6 the index is the constant 0, and no instruction may be emitted for it.
      EXPECT_TRUE(is_imm_ud(idx, 0));
      EXPECT_TRUE(f.program().insns.empty());
      continue;
    }
    fragment_thread t = thread(16);
    // 0x8123 has a bit above the field; its low 11 bits are 0x123, so the test fails if the
    // translation forgets to mask the rest off.
    t.layer = 0x8123; // beyond the field's 11 bits
    pav_scalar_reg dst = f.vgrf(2, PAV_TYPE_UD);
    f.emit(PAV_OPCODE_MOV, dst, {idx});
    scalar_interp_config cfg = f.config();
    // No prologue has run in this test, and the thread model needs the payload layout to place the
    // layer, so the payload is created by hand.
    f.v->payload = pav_fs_thread_payload_create(f.v);
    fragment_scalar_config(t, f.devinfo.verx10, *f.payload(), f.pd()->urb_setup, &cfg, &f.fi);
    const scalar_interp_result r = f.run(cfg);
    ASSERT_TRUE(r.ok) << r.message;
    for (unsigned ch = 0; ch < 16; ch++) {
      EXPECT_EQ(dword(r, dst.hw.nr, ch), 0x123u);
    }
  }
}

TEST(FsTranslate, InterpolatorSendsMarkTheProgramData) {
  for (unsigned mode : {unsigned(INTERP_MODE_SMOOTH), unsigned(INTERP_MODE_NOPERSPECTIVE)}) {
    // A new fixture for each mode: the program data flags are only ever switched on, so the smooth
    // case has to start without the other's mark.
    fs_fixture f("gen80", 16);
    const pav_scalar_builder b = f.builder();
    const pav_scalar_reg dst = f.vgrf(4);
    pav_scalar_insn *i = pav_fs_emit_interpolator_send(&b, PAV_OPCODE_INTERP_SAMPLE, dst, pav_bad_reg,
                                                      pav_fs_imm_ud(32), pav_bad_reg, mode);
    EXPECT_EQ(i->sources, 3u);
    // Two coordinates of four bytes for 16 channels, 128 bytes.
    EXPECT_EQ(i->size_written, 2u * 4 * 16);
    // Sending the message has a side effect on the program data: it records that the shader pulls
    // barycentrics, and for the non-perspective mode that too.
    EXPECT_TRUE(f.pd()->pulls_barycentrics);
    EXPECT_EQ(bool(i->interp_noperspective), mode == INTERP_MODE_NOPERSPECTIVE);
    EXPECT_EQ(bool(f.pd()->uses_nonperspective_interp_modes), mode == INTERP_MODE_NOPERSPECTIVE);
  }
}

// ---- Fragment intrinsics -----------------------------------------------------------------

TEST(FsTranslate, InterpolationAtSamplesAndOffsetsAgreesWithTheIrInterpreter) {
  struct shader_case {
    const char *name;
    std::function<nir_intrinsic_insn *(fs_fixture &)> bary;
    unsigned opcode;
    // Checks the operands that tell the message variants apart: src[1] holds the immediate
    // descriptor part or the sample, src[0] the offsets per channel.
    std::function<bool(const pav_scalar_insn *)> message;
  };
  // The constants are packed from bit 4 for a sample, 2 giving 32, and as two four-bit fields for
  // an offset: x = -1 is 0xf in the low one and y = 2 is 0x2 in the high one, 0x2f together. A
  // sample in a register must be reduced to one value for all channels, which shows as stride 0.
  const shader_case cases[] = {
      {"a constant sample", [](fs_fixture &f) { return f.bary(nir_intrinsic_load_barycentric_at_sample, INTERP_MODE_SMOOTH, f.imm(2)); },
       PAV_OPCODE_INTERP_SAMPLE, [](const pav_scalar_insn *i) { return is_imm_ud(i->src[1], 32); }},
      {"a sample every channel agrees on",
       [](fs_fixture &f) { return f.bary(nir_intrinsic_load_barycentric_at_sample, INTERP_MODE_SMOOTH, f.input(7)); },
       PAV_OPCODE_INTERP_SAMPLE, [](const pav_scalar_insn *i) { return i->src[1].hw.file == PAV_VGRF && i->src[1].stride == 0; }},
      {"the constant offset (-1, 2)", [](fs_fixture &f) { return f.bary(nir_intrinsic_load_barycentric_at_offset, INTERP_MODE_SMOOTH, f.vec2(-1, 2)); },
       PAV_OPCODE_INTERP_SHARED_OFFSET, [](const pav_scalar_insn *i) { return is_imm_ud(i->src[1], 0x2f) && is_bad(i->src[0]); }},
      {"an offset per channel", [](fs_fixture &f) { return f.bary(nir_intrinsic_load_barycentric_at_offset, INTERP_MODE_NOPERSPECTIVE, f.input(8, 2)); },
       PAV_OPCODE_INTERP_PER_SLOT_OFFSET,
       [](const pav_scalar_insn *i) { return is_imm_ud(i->src[1], 0) && i->src[0].hw.type == PAV_TYPE_D && i->interp_noperspective; }},
  };
  for (const char *device : {"gen70", "gen80"})
    for (unsigned width : {8u, 16u})
      for (const shader_case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " on " + device + " SIMD" + std::to_string(width));
        fs_fixture f(device, width);
        f.pd()->urb_setup[VAR0] = 2;
        nir_intrinsic_insn *b = c.bary(f);
        f.output(0, f.interp(&b->def, VAR0, 3));
        f.translate_all();
        const auto sends = with_opcode(f, c.opcode);
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_TRUE(c.message(sends[0]));
        EXPECT_TRUE(f.pd()->pulls_barycentrics);
        const fragment_thread t = thread(width);
        interp_config ic = fragment_ir_config(t);
        for (unsigned ch = 0; ch < width; ch++) {
          // Input 7 is 3 in each channel, because the second case relies on all channels agreeing.
          ic.divergent_inputs[7].push_back({3});
          // Offsets differ per channel and cover both signs: x runs from -3 to 3 and y from -4 to
          // 0. They are cut to 32 bits, so -3 is passed as 0xfffffffd.
          ic.divergent_inputs[8].push_back({uint64_t(int64_t(ch % 7) - 3) & 0xffffffffu, uint64_t(int64_t(ch % 5) - 4) & 0xffffffffu});
        }
        const auto runs = f.run_both(t, ic);
        ASSERT_EQ(runs.ir.status, interp_ok) << runs.ir.message;
        ASSERT_TRUE(runs.sr.ok) << runs.sr.message;
        f.expect_outputs(runs, t.dispatch_mask, c.name);
      }
}

TEST(FsTranslate, InterpolationAtASampleUnderRunTimeMultisampling) {
  fs_fixture f("gen80", 16);
  // Setting 1 means multisampling is known only at run time, so one program has to handle both
  // cases that are run below.
  f.key()->multisample_fbo = 1;
  f.pd()->msaa_flags_param = 4;
  f.pd()->urb_setup[VAR0] = 0;
  f.output(0, f.interp(&f.bary(nir_intrinsic_load_barycentric_at_sample, INTERP_MODE_SMOOTH, f.imm(1))->def, VAR0));
  f.translate_all();
  const auto sends = with_opcode(f, PAV_OPCODE_INTERP_SAMPLE);
  ASSERT_EQ(sends.size(), 1u);
  // The third operand, absent for a fixed setting, is now a flag: the message depends on the
  // run-time test of the flags word.
  EXPECT_EQ(sends[0]->src[2].hw.file, unsigned(PAV_ARCHITECTURE_REGISTER_FILE));
  EXPECT_EQ(sends[0]->src[2].hw.nr, unsigned(PAV_ARF_FLAG));
  const fragment_thread t = thread(16);
  for (bool multisampled : {false, true}) {
    scalar_interp_config cfg = f.scalar_config(fragment_ir_config(t), &f.mem);
    fragment_scalar_config(t, 80, *f.payload(), f.pd()->urb_setup, &cfg, &f.fi);
    cfg.uniforms.assign(64, 0);
    // Uniform 4 starts at byte 16; the value 2 sets the bit that says multisampled.
    cfg.uniforms[16] = multisampled ? 2 : 0;
    const scalar_interp_result r = scalar_interp_run(f.program(), cfg);
    ASSERT_TRUE(r.ok) << r.message;
    for (unsigned ch = 0; ch < 16; ch++) {
      // Single-sampled, the sample number must be ignored and the centre used, which gives 0.
      // Multisampled, channel 0 takes sample 1 at (0.375, 0.6875) and gets -0.5625.
      const std::array<float, 2> p = multisampled ? t.position(ch, 1) : std::array<float, 2>{0.5f, 0.5f};
      EXPECT_EQ(uint32_t(f.scalar_output(r, 0, ch, 0)), fbits(1.5f * p[0] + -2.0f * p[1] + 0.25f)) << ch;
    }
  }
}

// Discards on 2x2 quads: the helper test, outputs and framebuffer writes of the survivors.
TEST(FsTranslate, DiscardsAgreeWithTheIrInterpreterOnQuads) {
  struct shader_case {
    const char *name;
    bool demote;
    bool conditional;
  };
  const shader_case cases[] = {
      {"terminate_if", false, true},
      {"demote_if", true, true},
      {"demote", true, false},
      {"terminate", false, false},
  };
  // Channel 0 and 1 of quad 0, all of quad 1, channel 3 of quad 2 discard.
  const uint64_t discards[16] = {1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0};
  for (const char *device : {"gen70", "gen80"})
    for (unsigned width : {8u, 16u})
      for (const shader_case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " on " + device + " SIMD" + std::to_string(width));
        fs_fixture f(device, width);
        // Set before translation, as it decides that a live mask is kept in a flag and that the
        // writes are predicated on it.
        f.pd()->uses_kill = 1;
        nir_value *cond = f.input(1);
        nir_value *flag = nir_builder_alu_2src(&f.nb, nir_op_ine32, cond, f.imm(0));
        if (c.conditional)
          f.intrinsic(c.demote ? nir_intrinsic_demote_if : nir_intrinsic_terminate_if, {flag}, 0);
        else
          f.intrinsic(c.demote ? nir_intrinsic_demote : nir_intrinsic_terminate, {}, 0);
        // Placed after the discard, so it has to report the lanes just demoted.
        nir_value *helper = &f.intrinsic(nir_intrinsic_is_helper_invocation, {}, 1, 32)->def;
        f.output(0, nir_builder_alu_2src(&f.nb, nir_op_iand, f.input(2), f.imm(1)));
        f.output(1, helper);
        f.boolean_list.push_back(1);
        f.store(COLOR_LOCATION(0), f.input(3, 4));
        f.translate_all();
        // A terminate leaves at once, a demote once the whole quad is gone.
        const auto halts = with_opcode(f, PAV_OPCODE_HALT);
        ASSERT_EQ(halts.size(), 1u);
        // A terminate tests its own channel's live bit; a demote tests whether any of the quad's
        // four is live. The inverted predicate makes the halt take the channels where the answer
        // is no.
        EXPECT_EQ(halts[0]->predicate, c.demote ? PAV_PREDICATE_ALIGN1_ANY4H : 1u);
        EXPECT_TRUE(halts[0]->predicate_inverse);
        EXPECT_EQ(halts[0]->flag_subreg, 2u);
        // Unconditional forms discard every live channel: some channels are not dispatched.
        fragment_thread t = thread(width);
        // For SIMD8 the mask becomes 0xf3, for SIMD16 0xf0f3: quad 0 keeps two channels and quad 2
        // is missing altogether. Undispatched lanes must not count as live when all the others are
        // discarded.
        if (!c.conditional)
          t.dispatch_mask &= 0xf0f3f0f3u;
        interp_config ic = fragment_ir_config(t);
        for (unsigned ch = 0; ch < width; ch++) {
          ic.divergent_inputs[1].push_back({discards[ch % 16]});
          ic.divergent_inputs[2].push_back({ch % 3});
          ic.divergent_inputs[3].push_back({fbits(float(ch)), fbits(1.0f), fbits(-2.0f), fbits(0.25f * float(ch))});
        }
        const auto runs = f.run_both(t, ic);
        ASSERT_EQ(runs.ir.status, interp_ok) << runs.ir.message;
        ASSERT_TRUE(runs.sr.ok) << runs.sr.message;
        const uint32_t live = fs_fixture::survivors(t, runs.ir);
        // Helpers run with the survivors of their quad and see themselves as helpers.
        f.expect_outputs(runs, live, c.name);
        // Helpers compute outputs but must not reach the framebuffer. For demote_if in SIMD8 live
        // is 0x0f and written is 0x0c: lanes 0 and 1 run on without being written.
        const uint32_t written = live & ~uint32_t(runs.ir.demoted);
        f.expect_color(runs, 0, COLOR_LOCATION(0), written, c.name);
        if (c.demote && c.conditional) {
          // Guards the case itself: if no helper were left running, the comparison of helper
          // results above would be empty.
          EXPECT_NE(live & uint32_t(runs.ir.demoted), 0u) << "some helpers run on";
        }
        if (!c.conditional) {
          // When all lanes are gone, no pixel may be written, not even by the write that ends the
          // thread.
          EXPECT_TRUE(runs.sr.state.fb_writes.empty());
        }
      }
}

// A discard keeps the lanes where the condition is false, so the comparison can be folded into the
// live mask update by inverting it. That is right only if the inverse is also right for NaN.
TEST(FsTranslate, ConditionalDiscardReusesTheComparison) {
  struct row {
    const char *name;
    unsigned op;
    bool float_sources;
    unsigned want_cmod;     // of the comparison predicated on the live mask
    bool separate_compare;  // a cmp.z of the Boolean with 0 instead
  };
  // With a NaN, a < b is false and the lane must stay, but the inverted a >= b is false too and
  // would drop it. So flt32 is compared as a Boolean with 0. Equality inverts to not-equal, which
  // is true for NaN, and integers have no NaN.
  const row rows[] = {
      {"flt32 keeps its order and compares the Boolean", nir_op_flt32, true, PAV_CONDITIONAL_Z, true},
      {"feq32 inverts to NZ", nir_op_feq32, true, PAV_CONDITIONAL_NZ, false},
      {"ilt32 inverts to GE", nir_op_ilt32, false, PAV_CONDITIONAL_GE, false},
      {"uge32 inverts to L", nir_op_uge32, false, PAV_CONDITIONAL_L, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    fs_fixture f("gen80", 8);
    f.pd()->uses_kill = 1;
    nir_value *a = f.input(1), *b = f.input(2);
    nir_value *cond = nir_builder_alu_2src(&f.nb, r.op, a, b);
    f.intrinsic(nir_intrinsic_demote_if, {cond}, 0);
    f.store(COLOR_LOCATION(0), f.input(3, 4));
    f.translate_all();
    // Finds the comparison that both reads and updates the live mask: predicated on flag half 2
    // and with a condition. If several match, the last one is taken.
    const pav_scalar_insn *mask_cmp = nullptr;
    for (const pav_scalar_insn *i : f.program().insns)
      if (i->predicate == 1 && i->flag_subreg == 2 && i->cond_mod != PAV_CONDITIONAL_NONE)
        mask_cmp = i;
    ASSERT_NE(mask_cmp, nullptr);
    EXPECT_EQ(mask_cmp->cond_mod, r.want_cmod);
    if (r.separate_compare) {
      EXPECT_TRUE(mask_cmp->src[1].hw.file == PAV_IMMEDIATE_VALUE && mask_cmp->src[1].hw.d == 0);
    } else {
      EXPECT_NE(mask_cmp->src[1].hw.file, unsigned(PAV_IMMEDIATE_VALUE));
      // A folded comparison needs no register result, only its flag, so its destination is null.
      EXPECT_TRUE(pav_is_null_reg(mask_cmp->dst.hw));
    }
    // Run: NaNs and equal values among the pairs.
    const fragment_thread t = thread(8);
    interp_config ic = fragment_ir_config(t);
    // The pairs include less, equal and greater, a NaN on either side and 0 against -0. For flt32
    // only channels 0 and 7 are demoted, so 0x7e is written; the NaN channels 3 and 4 must be
    // among them.
    const float xs[8] = {1.0f, 2.0f, -1.0f, NAN, 3.0f, 0.0f, 5.0f, -2.0f};
    const float ys[8] = {2.0f, 2.0f, -3.0f, 1.0f, NAN, -0.0f, 4.0f, 7.0f};
    for (unsigned ch = 0; ch < 8; ch++) {
      // The integer cases reuse the same table converted to int. x == x is false only for NaN,
      // which is replaced by 9 here and by -9 in the other operand, since converting a NaN is
      // undefined.
      ic.divergent_inputs[1].push_back({r.float_sources ? fbits(xs[ch]) : uint32_t(int32_t(xs[ch] == xs[ch] ? xs[ch] : 9))});
      ic.divergent_inputs[2].push_back({r.float_sources ? fbits(ys[ch]) : uint32_t(int32_t(ys[ch] == ys[ch] ? ys[ch] : -9))});
      ic.divergent_inputs[3].push_back({ch, ch + 1, ch + 2, ch + 3});
    }
    const auto runs = f.run_both(t, ic);
    ASSERT_EQ(runs.ir.status, interp_ok) << runs.ir.message;
    ASSERT_TRUE(runs.sr.ok) << runs.sr.message;
    // Demoted lanes may run on as helpers but must not be written, so the expected set is simply
    // the lanes not demoted.
    f.expect_color(runs, 0, COLOR_LOCATION(0), t.dispatch_mask & ~uint32_t(runs.ir.demoted), r.name);
  }
}

TEST(FsTranslate, DiscardBeforeGeneration7) {
  fs_fixture f("gen60", 16);
  f.pd()->uses_kill = 1;
  f.intrinsic(nir_intrinsic_terminate, {}, 0);
  f.translate();
  const auto halts = with_opcode(f, PAV_OPCODE_HALT);
  ASSERT_EQ(halts.size(), 1u);
  // Before generation 7 the live mask is in flag half 1 instead of 2, and the discard limits the
  // program to SIMD16.
  EXPECT_EQ(halts[0]->flag_subreg, 1u);
  EXPECT_EQ(f.v->max_dispatch_width, 16u);
}

TEST(FsTranslate, OutputsShareTheirRegisters) {
  fs_fixture f("gen80", 8);
  f.key()->nr_color_regions = 3;
  nir_value *c = f.input(1, 4);
  // One store for all colours must give each of the three regions the same register, with no
  // copies; the fourth entry stays unassigned.
  f.store(LOCATION_ALL_COLORS, c);
  f.store(LOCATION_ALL_COLORS, f.input(2, 2), 2); // the second store reuses the register
  f.translate();
  ASSERT_FALSE(is_bad(f.v->output_regs[0]));
  EXPECT_EQ(f.v->output_regs[1].hw.nr, f.v->output_regs[0].hw.nr);
  EXPECT_EQ(f.v->output_regs[2].hw.nr, f.v->output_regs[0].hw.nr);
  EXPECT_TRUE(is_bad(f.v->output_regs[3]));
  const auto movs = with_opcode(f, PAV_OPCODE_MOV);
  unsigned into_output = 0;
  for (const pav_scalar_insn *m : movs)
    into_output += m->dst.hw.file == PAV_VGRF && m->dst.hw.nr == f.v->output_regs[0].hw.nr;
  // Four moves for the first store's components and two for the second's, all into one register; a
  // fresh allocation or one copy per target would change the count.
  EXPECT_EQ(into_output, 6u);

  // Dual source: index 1, and target 1 under the key's forced dual-colour blend.
  for (bool forced : {false, true}) {
    fs_fixture g("gen80", 8);
    g.key()->force_dual_color_blend = forced;
    g.store(COLOR_LOCATION(0), g.input(1, 4));
    g.store(forced ? COLOR_LOCATION(1) : COLOR_LOCATION(0) + 1, g.input(2, 4));
    g.translate_all();
    EXPECT_FALSE(is_bad(g.v->dual_source_output));
    // The second colour must not also appear as a target of its own, or a second framebuffer write
    // would follow.
    EXPECT_TRUE(is_bad(g.v->output_regs[1]));
    EXPECT_TRUE(g.pd()->dual_src_blend);
    const auto writes = with_opcode(g, PAV_OPCODE_FB_WRITE_LOGICAL);
    ASSERT_EQ(writes.size(), 1u);
    // Both colours travel in one write: the second operand carries the dual-source colour.
    EXPECT_EQ(writes[0]->src[1].hw.nr, g.v->dual_source_output.hw.nr);
  }
}

TEST(FsTranslate, FramebufferFetchSingleAndMultisampled) {
  for (unsigned msaa : {0u, 2u}) {
    SCOPED_TRACE(msaa ? "multisampled" : "single-sampled");
    fs_fixture f("gen80", 16);
    f.key()->multisample_fbo = msaa;
    // The source is an offset in targets added to the base: target 1 plus 1 is surface 2, as
    // expected below.
    nir_intrinsic_insn *in = f.intrinsic(nir_intrinsic_load_output, {f.imm(1)}, 2);
    nir_intrinsic_set_base(in, COLOR_LOCATION(1)); // target 1 + 1
    nir_intrinsic_set_component(in, 1);
    f.output(0, &in->def);
    f.translate();
    const auto tex = with_opcode(f, msaa ? PAV_OPCODE_TXF_CMS_LOGICAL : PAV_OPCODE_TXF_LOGICAL);
    ASSERT_EQ(tex.size(), 1u);
    const pav_scalar_insn *t = tex[0];
    EXPECT_TRUE(is_imm_ud(t->src[PAV_TEX_LOGICAL_SRC_SURFACE], 2));
    EXPECT_TRUE(is_imm_ud(t->src[PAV_TEX_LOGICAL_SRC_COORD_COMPONENTS], 3));
    EXPECT_TRUE(is_imm_ud(t->src[PAV_TEX_LOGICAL_SRC_LOD], 0));
    // The sample index and the MCS value are needed only for the multisampled fetch, so the
    // single-sampled one must leave both absent.
    EXPECT_EQ(is_bad(t->src[PAV_TEX_LOGICAL_SRC_MCS]), msaa == 0);
    EXPECT_EQ(is_bad(t->src[PAV_TEX_LOGICAL_SRC_SAMPLE_INDEX]), msaa == 0);
    // The fetch returns all four components whatever the shader asked for, 4 * 4 * 16 = 256 bytes;
    // the wanted ones are picked afterwards.
    EXPECT_EQ(t->size_written, 4u * 4 * 16);
    // Components 1 and 2 of the fetch reach the destination.
    const auto movs = with_opcode(f, PAV_OPCODE_MOV);
    ASSERT_GE(movs.size(), 2u);
    // A component takes 16 channels of four bytes, 64 bytes, so components 1 and 2 start 64 and
    // 128 bytes into the result.
    EXPECT_EQ(movs[movs.size() - 2]->src[0].offset, t->dst.offset + 1 * 64);
    EXPECT_EQ(movs[movs.size() - 1]->src[0].offset, t->dst.offset + 2 * 64);
  }
}

TEST(FsTranslateDeathTest, FramebufferFetchBelowTheColourOutputsIsAnInternalError) {
  fs_fixture f("gen80", 8);
  nir_intrinsic_insn *in = f.intrinsic(nir_intrinsic_load_output, {f.imm(0)}, 4);
  // Location 6 is slot 3, and colour targets start at slot 4, so the target would be -1. The
  // message names the slot, 3, not the location.
  nir_intrinsic_set_base(in, LOCATION_SAMPLE_MASK); // slot 3: target -1
  EXPECT_DEATH(f.translate(), "internal compiler error: framebuffer fetch of output location 3");
}

TEST(FsTranslateDeathTest, ColourTargetsPastTheOutputRegistersAreAnInternalError) {
  fs_fixture f("gen80", 8);
  // 2 * (4 + 64) is location 136, past the output registers. The store helper leaves it out of
  // outputs_written, so the translation is what has to catch it.
  f.store(COLOR_LOCATION(64), f.input(1, 4));
  EXPECT_DEATH(f.translate(), "internal compiler error: fragment output location 136");
}

TEST(FsTranslate, FrontFaceAndLayerFromThePayload) {
  // The facing bit is run in both states, since with one alone a constant would pass.
  for (bool back : {false, true}) {
    fs_fixture f("gen80", 8);
    f.output(0, &f.intrinsic(nir_intrinsic_load_front_face, {}, 1, 1)->def);
    f.boolean_list.push_back(0);
    f.output(1, &f.intrinsic(nir_intrinsic_load_layer_id, {})->def);
    f.translate_all();
    fragment_thread t = thread(8);
    t.back_facing = back;
    t.layer = 5;
    // The scalar program is checked against literal values here and the IR interpreter is not run,
    // so the configuration is put together by hand as run_both() does it.
    scalar_interp_config cfg = f.scalar_config(fragment_ir_config(t), &f.mem);
    fragment_scalar_config(t, 80, *f.payload(), f.pd()->urb_setup, &cfg, &f.fi);
    const scalar_interp_result r = scalar_interp_run(f.program(), cfg);
    ASSERT_TRUE(r.ok) << r.message;
    for (unsigned ch = 0; ch < 8; ch++) {
      // Front facing must be all ones and not just nonzero, because later code uses such Booleans
      // as masks.
      EXPECT_EQ(f.scalar_output(r, 0, ch, 0), back ? 0u : 0xffffffffu) << ch;
      EXPECT_EQ(f.scalar_output(r, 1, ch, 0), 5u) << ch;
    }
  }
}

// ---- Alpha test and framebuffer writes ---------------------------------------------------

TEST(FsTranslate, AlphaTestByCompareFunction) {
  const float alphas[8] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.5f, -1.0f, 0.49f};
  for (unsigned func = 0; func < 8; func++) {
    SCOPED_TRACE("function " + std::to_string(func));
    fs_fixture f("gen80", 8);
    f.key()->alpha_test_func = func;
    f.key()->alpha_test_ref = 0.5f;
    f.store(COLOR_LOCATION(0), f.input(1, 4));
    // The body is translated first so that target 0 has its output register: the alpha test reads
    // the alpha component from there.
    f.translate();
    const size_t before = f.program().insns.size();
    pav_fs_emit_alpha_test(f.v);
    const auto insns = f.program().insns;
    // Function 7 lets each pixel pass, so no instruction is emitted. Function 0 is not a matching
    // shortcut: it still emits the comparison, and that clears the lanes.
    if (func == 7) {
      EXPECT_EQ(insns.size(), before);
      continue;
    }
    ASSERT_EQ(insns.size(), before + 1);
    const pav_scalar_insn *cmp = insns.back();
    EXPECT_EQ(cmp->opcode, unsigned(PAV_OPCODE_CMP));
    // Predicated on the same flag half that it updates, so the comparison touches only lanes still
    // live and cannot bring a discarded one back.
    EXPECT_EQ(cmp->predicate, 1u);
    EXPECT_EQ(cmp->flag_subreg, 1u);
    EXPECT_STREQ(cmp->annotation, "Alpha test");
    // Run with every channel live in f0.1: the flag keeps the channels that pass.
    scalar_interp_config cfg = f.config();
    // Four components of eight channels stored one after the other: alpha is the last block,
    // elements 24 to 31.
    std::vector<float> color(32);
    for (unsigned ch = 0; ch < 8; ch++)
      color[24 + ch] = alphas[ch];
    cfg.vgrf_init[f.input_reg(1).hw.nr] = bytes_of(color);
    // Byte 2 is the low half of f0.1, flag half 1; 0xff marks the eight channels live.
    cfg.flags[2] = 0xff;
    const scalar_interp_result r = f.run(cfg);
    ASSERT_TRUE(r.ok) << r.message;
    uint8_t want = 0;
    for (unsigned ch = 0; ch < 8; ch++) {
      const float a = alphas[ch];
      // Function 7 has left the loop by now, so seven entries are enough. Function 1 passes 0,
      // 0.25, -1 and 0.49, channels 0, 1, 6 and 7, and leaves 0xc3 in the flag.
      const bool pass[7] = {false, a < 0.5f, a == 0.5f, a <= 0.5f, a > 0.5f, a != 0.5f, a >= 0.5f};
      want = uint8_t(want | (pass[func] ? 1u : 0u) << ch);
    }
    EXPECT_EQ(r.state.flags[2], want);
  }
}

// build sets key, program data and stores before translation; check then receives the logical
// framebuffer writes in program order and may still run the program.
struct fb_case {
  const char *name;
  const char *device;
  std::function<void(fs_fixture &)> build;
  std::function<void(fs_fixture &, const std::vector<const pav_scalar_insn *> &)> check;
};

TEST(FsTranslate, FramebufferWritesInTheCapture) {
  const fb_case cases[] = {
      {"targets 0 and 2: two writes, the second ending the thread", "gen80",
       [](fs_fixture &f) {
         // Three regions with stores to targets 0 and 2 only: target 1 gets no write, and the
         // marks for the end must go to the last write made and not to the last region.
         f.key()->nr_color_regions = 3;
         f.store(COLOR_LOCATION(0), f.input(1, 4));
         f.store(COLOR_LOCATION(2), f.input(2, 4));
       },
       [](fs_fixture &f, const std::vector<const pav_scalar_insn *> &w) {
         ASSERT_EQ(w.size(), 2u);
         EXPECT_EQ(w[0]->target, 0u);
         EXPECT_EQ(w[1]->target, 2u);
         EXPECT_FALSE(w[0]->eot || w[0]->last_rt);
         EXPECT_TRUE(w[1]->eot && w[1]->last_rt);
         EXPECT_STREQ(w[1]->annotation, "FB write target 2");
         const fragment_thread t = thread(16);
         const auto runs = f.run_both(t, [&] {
           interp_config ic = fragment_ir_config(t);
           for (unsigned ch = 0; ch < 16; ch++) {
             // The two targets get values that do not overlap, so colours swapped between the
             // writes are noticed.
             ic.divergent_inputs[1].push_back({ch, 2 * ch, 3 * ch, 4 * ch});
             ic.divergent_inputs[2].push_back({ch + 100, ch + 200, ch + 300, ch + 400});
           }
           return ic;
         }());
         ASSERT_TRUE(runs.sr.ok) << runs.sr.message;
         f.expect_color(runs, 0, COLOR_LOCATION(0), t.dispatch_mask, "target 0");
         f.expect_color(runs, 2, COLOR_LOCATION(2), t.dispatch_mask, "target 2");
         // Sixteen pixels for each of two targets. The count also rules out writes to a target
         // that neither of the calls above looked at.
         EXPECT_EQ(runs.sr.state.fb_writes.size(), 32u);
         EXPECT_TRUE(runs.sr.state.fb_writes.back().last);
         EXPECT_FALSE(runs.sr.state.fb_writes.front().last);
       }},
      {"replicated alpha reaches target 1 only", "gen80",
       [](fs_fixture &f) {
         f.key()->nr_color_regions = 2;
         f.key()->replicate_alpha = 1;
         f.store(COLOR_LOCATION(0), f.input(1, 4));
         f.store(COLOR_LOCATION(1), f.input(2, 4));
       },
       [](fs_fixture &f, const std::vector<const pav_scalar_insn *> &w) {
         ASSERT_EQ(w.size(), 2u);
         // src[2] is target 0's alpha. The write to target 0 has it in its own colour already, so
         // only the later target carries the extra copy.
         EXPECT_TRUE(is_bad(w[0]->src[2]));
         EXPECT_FALSE(is_bad(w[1]->src[2]));
         scalar_interp_config cfg = f.config();
         // Sixteen channels times four components; each element is distinct, so the exact channel
         // and component that arrive can be identified.
         std::vector<uint32_t> c0(64), c1(64);
         for (unsigned i = 0; i < 64; i++)
           c0[i] = 1000 + i, c1[i] = 2000 + i;
         cfg.vgrf_init[f.input_reg(1).hw.nr] = bytes_of(c0);
         cfg.vgrf_init[f.input_reg(2).hw.nr] = bytes_of(c1);
         const scalar_interp_result r = f.run(cfg);
         ASSERT_TRUE(r.ok) << r.message;
         for (const scalar_interp_fb_pixel &px : r.state.fb_writes) {
           EXPECT_EQ(px.has_src0_alpha, px.target == 1);
           if (px.target == 1) {
             // Target 0's alpha is elements 48 to 63 of the first colour: pixel 5 expects 1000 +
             // 48 + 5 = 1053, not a value from the 2000s of its own colour.
             EXPECT_EQ(px.src0_alpha, 1000u + 48 + px.pixel);
           }
         }
       }},
      {"alpha to coverage with several targets replicates without a sample mask", "gen80",
       [](fs_fixture &f) {
         f.key()->nr_color_regions = 2;
         // replicate_alpha is not set here: alpha to coverage with more than one target has to
         // bring about the replication by itself.
         f.key()->alpha_to_coverage = 1;
         f.store(COLOR_LOCATION(0), f.input(1, 4));
         f.store(COLOR_LOCATION(1), f.input(2, 4));
       },
       [](fs_fixture &, const std::vector<const pav_scalar_insn *> &w) {
         ASSERT_EQ(w.size(), 2u);
         EXPECT_FALSE(is_bad(w[1]->src[2]));
       }},
      {"no colour written: one write to target 0", "gen80",
       [](fs_fixture &f) { f.key()->nr_color_regions = 2; },
       [](fs_fixture &f, const std::vector<const pav_scalar_insn *> &w) {
         // A fragment thread has to end with a framebuffer write, so one is sent even when the
         // shader stores no colour, and it carries the end marks.
         ASSERT_EQ(w.size(), 1u);
         EXPECT_EQ(w[0]->target, 0u);
         EXPECT_TRUE(w[0]->eot && w[0]->last_rt);
         const auto lp = with_opcode(f, PAV_OPCODE_LOAD_PAYLOAD);
         ASSERT_FALSE(lp.empty());
         // The colour is four absent sources: its contents are undefined, and no instructions are
         // spent on filling it.
         EXPECT_EQ(lp.back()->sources, 4u);
         for (unsigned i = 0; i < 4; i++) {
           EXPECT_TRUE(is_bad(lp.back()->src[i]));
         }
         const scalar_interp_result r = f.run(f.config());
         ASSERT_TRUE(r.ok) << r.message;
         ASSERT_EQ(r.state.fb_writes.size(), 16u);
         EXPECT_TRUE(r.state.fb_writes.back().last);
       }},
      {"written depth wins over the payload's", "gen80",
       [](fs_fixture &f) {
         // Both sources of depth are available in this case, the payload's and the shader's own,
         // so the test shows which one is taken.
         f.pd()->uses_src_depth = 1;
         f.v->fb_write_source_depth = true;
         f.store(COLOR_LOCATION(0), f.input(1, 4));
         f.store(LOCATION_DEPTH, f.input(2));
       },
       [](fs_fixture &f, const std::vector<const pav_scalar_insn *> &w) {
         ASSERT_EQ(w.size(), 1u);
         EXPECT_EQ(w[0]->src[3].hw.nr, f.v->depth_output.hw.nr);
         EXPECT_EQ(w[0]->src[3].hw.file, unsigned(PAV_VGRF));
       }},
      {"payload depth when the shader writes none", "gen80",
       [](fs_fixture &f) {
         f.pd()->uses_src_depth = 1;
         f.store(COLOR_LOCATION(0), f.input(1, 4));
         // Replaces the fixture's hook and so has to call prologue() itself. The closure refers to
         // the fixture, which lives through the translation in the same loop pass.
         f.setup = [&f] {
           f.prologue();
           f.v->fb_write_source_depth = true;
         };
       },
       [](fs_fixture &f, const std::vector<const pav_scalar_insn *> &w) {
         ASSERT_EQ(w.size(), 1u);
         EXPECT_EQ(w[0]->src[3].hw.file, unsigned(PAV_GENERAL_REGISTER_FILE));
         // With no depth stored, the operand is the payload's own register, used directly and
         // without a copy.
         EXPECT_EQ(w[0]->src[3].hw.nr, f.payload()->source_depth_reg[0]);
       }},
      {"the sample mask with uses_omask, predicated on the live mask with discard", "gen70",
       [](fs_fixture &f) {
         // uses_omask makes the write take the mask output; uses_kill makes it run only for lanes
         // still set in the live mask, flag half 2 on this generation.
         f.pd()->uses_omask = 1;
         f.pd()->uses_kill = 1;
         f.store(COLOR_LOCATION(0), f.input(1, 4));
         f.store(LOCATION_SAMPLE_MASK, f.input(2));
       },
       [](fs_fixture &f, const std::vector<const pav_scalar_insn *> &w) {
         ASSERT_EQ(w.size(), 1u);
         EXPECT_EQ(w[0]->src[5].hw.nr, f.v->sample_mask_output.hw.nr);
         EXPECT_EQ(w[0]->predicate, 1u);
         EXPECT_EQ(w[0]->flag_subreg, 2u);
       }},
  };
  for (const fb_case &c : cases) {
    SCOPED_TRACE(c.name);
    fs_fixture f(c.device, 16);
    c.build(f);
    f.translate_all();
    // Only the logical writes are passed on, before any lowering to sends, so the checks can speak
    // of operands and targets.
    c.check(f, with_opcode(f, PAV_OPCODE_FB_WRITE_LOGICAL));
  }
}

TEST(FsTranslate, SourceDepthOnGeneration6LimitsTheWidth) {
  for (unsigned width : {8u, 16u}) {
    fs_fixture f("gen60", width);
    f.store(COLOR_LOCATION(0), f.input(1, 4));
    f.store(LOCATION_DEPTH, f.input(2));
    f.translate_all();
    // Storing a depth is enough to switch this on; the test sets neither it nor uses_src_depth.
    EXPECT_TRUE(f.v->fb_write_source_depth);
    // SIMD8 must still succeed, since it is the width left to fall back on when SIMD16 is refused.
    EXPECT_EQ(bool(f.v->failed), width == 16);
    if (width == 16) {
      EXPECT_NE(std::string(f.v->fail_message).find("Depth writes unsupported in SIMD16+ mode."), std::string::npos);
    }
  }
}

} // namespace
