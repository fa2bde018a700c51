// The generation 4-5 setup program: register counts, masks, flat shading and goldens of the
// instruction words for a set of keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "backend_devices.h"
#include "golden_text.h"
#include "korva/backend/isa/pav_compile_sf.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/devinfo/korva_debug.h"
#include "util/mem/memctx.h"

#ifndef BACKEND_TEST_DATA_DIR
#error "BACKEND_TEST_DATA_DIR names the folder of the goldens"
#endif

namespace {

// A VUE map of the given varyings, one per slot, from slot 0 on.
pav_vue_map vue_map_of(const std::vector<int> &varyings) {
  // Fills both directions of the map, varying to slot and slot to varying, together with the mask.
  // For seven_slots the last entry, VARYING_SLOT_VAR0, gets slot 6.
  pav_vue_map m;
  memset(&m, 0, sizeof(m));
  // Varyings that are not listed keep slot -1, and unused slots keep the pad value.
  memset(m.varying_slot, -1, sizeof(m.varying_slot));
  memset(m.slot_varying, PAV_VARYING_SLOT_PAD, sizeof(m.slot_varying));
  for (int v : varyings) {
    m.varying_slot[v] = int8_t(m.slot_count);
    // The count before the increment is the slot just given out, so the order of the list fixes
    // the slot numbers.
    m.slot_varying[m.slot_count++] = int8_t(v);
    m.varying_mask |= 1ull << v;
  }
  return m;
}

// Compiles one setup program on construction and keeps what the checks read. The compiler is given
// the address of the devinfo member, so that member has to outlive it. Both memory contexts are
// roots freed by the destructor, so an object must not be copied, and its code should be read only
// while it lives.
struct sf_run {
  korva_device_info devinfo;
  pav_compiler *compiler;
  void *ctx;
  pav_sf_program_info info = {};
  const pav_native_insn *code = nullptr;
  uint32_t size = 0;

  sf_run(int verx10, const pav_sf_program_key &key, const pav_vue_map &map) : devinfo(backend_devinfo(verx10)) {
    compiler = pav_compiler_create(nullptr, &devinfo);
    ctx = memctx_create(nullptr);
    code = (const pav_native_insn *)pav_compile_sf(compiler, ctx, &key, &info, &map, &size);
  }
  ~sf_run() {
    memctx_free(ctx);
    memctx_free(compiler);
  }
  // Counts full 16-byte instructions; the size is in bytes.
  unsigned count() const { return size / 16; }
  unsigned op(unsigned i) const { return pav_insn_bits(&code[i], 6, 0); }
  unsigned count_op(unsigned hw) const {
    unsigned n = 0;
    for (unsigned i = 0; i < count(); i++)
      n += op(i) == hw;
    return n;
  }
  // Gives one line per instruction, its four words in hexadecimal from dw[0] to dw[3]: the form in
  // which the goldens are stored.
  std::string words() const {
    std::ostringstream out;
    char line[64];
    for (unsigned i = 0; i < count(); i++) {
      snprintf(line, sizeof(line), "%08x %08x %08x %08x\n", code[i].dw[0], code[i].dw[1], code[i].dw[2], code[i].dw[3]);
      out << line;
    }
    return out.str();
  }
};

// Hardware opcode numbers as they stand in bits 0-6 of an instruction, for comparison with op().
constexpr unsigned OP_MOV = 1, OP_MUL = 65, OP_MAC = 72, OP_ADD = 64, OP_SEND = 49, OP_JMPI = 32, OP_IFF = 35;

// Starts from an all-zero key, so fields a test does not set are defined. The primitive is
// assigned to flags, so further flags have to be ORed in after this call. Slots of the map get the
// same interpolation mode, and tests then override single slots.
pav_sf_program_key key_of(unsigned prim, const pav_vue_map &map, unsigned interp) {
  pav_sf_program_key key;
  memset(&key, 0, sizeof(key));
  key.attrs = map.varying_mask;
  key.flags = uint8_t(prim);
  for (int s = 0; s < map.slot_count && s < 65; s++)
    key.interp_mode[s] = uint8_t(interp);
  return key;
}

// The tests address these by position: slot 2 is the front colour, 3 the back colour, 4 and 5
// texture coordinates, 6 a generic varying. Reordering the list breaks the slot numbers below and
// the goldens.
const std::vector<int> seven_slots = {VARYING_SLOT_PSIZ, VARYING_SLOT_POS, VARYING_SLOT_COL0, VARYING_SLOT_BFC0,
                                      VARYING_SLOT_TEX0, VARYING_SLOT_TEX0 + 1, VARYING_SLOT_VAR0};

// A register holds two slots, and slots 2 to 6 need three registers per vertex, the last one half
// filled. Three vertices therefore take 3 * 3 of the 16 registers counted in total.
TEST(CompileSf, RegisterCounts) {
  pav_vue_map map = vue_map_of(seven_slots);
  pav_sf_program_key key = key_of(PAV_SF_PRIM_TRIANGLES, map, INTERP_MODE_SMOOTH);
  sf_run tri(50, key, map);
  EXPECT_EQ(tri.info.urb_read_length, 3u);
  EXPECT_EQ(tri.info.urb_entry_size, 6u);
  EXPECT_EQ(tri.info.total_grf, 3u + 3 * 3 + 4);
  EXPECT_EQ(tri.count_op(OP_SEND), 3u + 1); // inverse determinant, three URB writes
  // For triangles the point-coordinate flag must leave both sizes as they were.
  key.flags |= PAV_SF_FLAG_POINT_COORD;
  sf_run with_coord(50, key, map);
  EXPECT_EQ(with_coord.info.urb_read_length, 3u);
  EXPECT_EQ(with_coord.info.urb_entry_size, 6u);
  // The last URB write ends the thread, the others do not.
  unsigned eots = 0, last_send = 0;
  for (unsigned i = 0; i < tri.count(); i++) {
    if (tri.op(i) == OP_SEND) {
      eots += pav_insn_bits(&tri.code[i], 127, 127);
      last_send = i;
    }
  }
  // One end-of-thread bit in the whole program, found on the last send, rules out an early end.
  EXPECT_EQ(eots, 1u);
  EXPECT_EQ(pav_insn_bits(&tri.code[last_send], 127, 127), 1u);
  EXPECT_EQ(pav_insn_bits(&tri.code[last_send], 95, 92), 6u); // urb
}

// Two varyings are flat, in slots 4 and 6. The expected numbers fit three blocks of four copies,
// the first two closed by a jump: a block of five instructions is 10 half-instruction units, the
// first jump skips 5 + 4 = 9 instructions, or 18 units, and the second skips 4, or 8 units.
TEST(CompileSf, FlatTrianglesOnGeneration5) {
  pav_vue_map map = vue_map_of(seven_slots);
  pav_sf_program_key key = key_of(PAV_SF_PRIM_TRIANGLES, map, INTERP_MODE_SMOOTH);
  key.contains_flat_varying = 1;
  key.interp_mode[4] = INTERP_MODE_FLAT;
  key.interp_mode[6] = INTERP_MODE_FLAT;
  sf_run run(50, key, map);
  unsigned first_mul = 0;
  while (first_mul < run.count() && run.op(first_mul) != OP_MUL)
    first_mul++;
  ASSERT_LT(first_mul, run.count());
  EXPECT_EQ(run.code[first_mul].dw[3], 10u);
  std::vector<int32_t> jumps;
  // Collects jumps with an immediate distance, which sits in the last word; a jump that takes its
  // distance from a register is left out.
  for (unsigned i = 0; i < run.count(); i++)
    if (run.op(i) == OP_JMPI && pav_insn_bits(&run.code[i], 43, 42) == PAV_IMMEDIATE_VALUE)
      jumps.push_back(int32_t(run.code[i].dw[3]));
  EXPECT_EQ(jumps, (std::vector<int32_t>{18, 8}));
  // Generation 4 counts whole instructions.
  sf_run g4(40, key, map);
  jumps.clear();
  for (unsigned i = 0; i < g4.count(); i++)
    if (g4.op(i) == OP_JMPI && pav_insn_bits(&g4.code[i], 43, 42) == PAV_IMMEDIATE_VALUE)
      jumps.push_back(int32_t(g4.code[i].dw[3]));
  EXPECT_EQ(jumps, (std::vector<int32_t>{9, 4}));
}

// Slots 2 to 4 need two setup registers, and the second has its upper half empty, so a mask for
// the lower four channels must be loaded into the flag register.
TEST(CompileSf, EmptySecondSlotPredicatesTheFirstHalfOnly) {
  // Six slots: setup registers over slots 2-3 and 4-5; a seventh slot would be the second half
  // of a third register. Five slots leave slot 5 empty.
  pav_vue_map map = vue_map_of({VARYING_SLOT_PSIZ, VARYING_SLOT_POS, VARYING_SLOT_COL0, VARYING_SLOT_TEX0,
                                VARYING_SLOT_TEX0 + 1});
  pav_sf_program_key key = key_of(PAV_SF_PRIM_POINTS, map, INTERP_MODE_FLAT);
  sf_run run(50, key, map);
  ASSERT_EQ(run.info.urb_read_length, 2u);
  bool loaded_0f = false, loaded_ff = false;
  for (unsigned i = 0; i < run.count(); i++) {
    if (run.op(i) == OP_MOV && pav_insn_bits(&run.code[i], 60, 53) == PAV_ARF_FLAG) {
      loaded_0f |= run.code[i].dw[3] == 0x000f000fu;
      loaded_ff |= run.code[i].dw[3] == 0x00ff00ffu;
    }
  }
  EXPECT_TRUE(loaded_0f);
  EXPECT_FALSE(loaded_ff); // the full mask predicates nothing
}

// Values that are constant along a line need no arithmetic, so multiplies, adds and
// multiply-accumulates must be absent.
TEST(CompileSf, FlatLinesHaveNoGradients) {
  pav_vue_map map = vue_map_of(seven_slots);
  pav_sf_program_key key = key_of(PAV_SF_PRIM_LINES, map, INTERP_MODE_FLAT);
  sf_run run(50, key, map);
  EXPECT_EQ(run.count_op(OP_MAC), 0u);
  EXPECT_EQ(run.count_op(OP_ADD), 0u);
  EXPECT_EQ(run.count_op(OP_MUL), 0u);
  EXPECT_EQ(run.count_op(OP_SEND), 1u + 3); // inverse determinant and the URB writes
  // Counts moves into message register 3, expected once for each of the three setup registers.
  unsigned m3_moves = 0;
  for (unsigned i = 0; i < run.count(); i++)
    m3_moves += run.op(i) == OP_MOV && pav_insn_bits(&run.code[i], 33, 32) == PAV_MESSAGE_REGISTER_FILE &&
                pav_insn_bits(&run.code[i], 60, 53) == 3;
  EXPECT_EQ(m3_moves, 3u);
}

// Checks the sequence compare, IFF, three moves, endif. The compare sits directly before the IFF
// and uses "greater" for counter-clockwise front faces.
TEST(CompileSf, TwoSidedColour) {
  pav_vue_map map = vue_map_of(seven_slots);
  pav_sf_program_key key = key_of(PAV_SF_PRIM_TRIANGLES, map, INTERP_MODE_SMOOTH);
  key.flags |= PAV_SF_FLAG_TWO_SIDED_COLOR | PAV_SF_FLAG_FRONTFACE_CCW;
  sf_run run(45, key, map);
  ASSERT_EQ(run.count_op(OP_IFF), 1u);
  unsigned i = 0;
  // The assertion above guarantees an IFF, so this search ends inside the program.
  while (run.op(i) != OP_IFF)
    i++;
  EXPECT_EQ(pav_insn_bits(&run.code[i - 1], 27, 24), unsigned(PAV_CONDITIONAL_G));
  EXPECT_EQ(pav_insn_bits(&run.code[i], 23, 21), 2u);
  // Three copies of the back colour (slot 3) over the front colour (slot 2), vertices 2, 1, 0.
  for (unsigned v = 0; v < 3; v++) {
    const pav_native_insn &mov = run.code[i + 1 + v];
    EXPECT_EQ(pav_insn_bits(&mov, 6, 0), OP_MOV);
    // Vertex data starts at register 3 with three registers per vertex, so the destinations are
    // registers 9, 6 and 3. Slot 2 is at byte 0 of its register and slot 3 at byte 16.
    EXPECT_EQ(pav_insn_bits(&mov, 60, 53), 3u + (2 - v) * 3);
    EXPECT_EQ(pav_insn_bits(&mov, 52, 48), 0u);
    EXPECT_EQ(pav_insn_bits(&mov, 68, 64), 16u);
  }
  EXPECT_EQ(pav_insn_bits(&run.code[i + 4], 6, 0), 37u); // endif
}

// The compile happens in the constructor, so capturing has to begin before the object is declared.
// The flag is cleared again before the checks, which keeps later tests free of the dump.
TEST(CompileSf, NothingPrintedWithoutTheSfFlag) {
  unsetenv("KORVA_DEBUG");
  korva_debug_init_once();
  korva_debug_read_env();
  pav_vue_map map = vue_map_of(seven_slots);
  testing::internal::CaptureStderr();
  sf_run run(50, key_of(PAV_SF_PRIM_TRIANGLES, map, INTERP_MODE_SMOOTH), map);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  setenv("KORVA_DEBUG", "sf", 1);
  korva_debug_read_env();
  testing::internal::CaptureStderr();
  sf_run printed(50, key_of(PAV_SF_PRIM_TRIANGLES, map, INTERP_MODE_SMOOTH), map);
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("KORVA_DEBUG");
  korva_debug_read_env();
  // Searching backwards from position 0 matches a prefix only.
  EXPECT_EQ(err.rfind("sf:\n", 0), 0u);
  EXPECT_EQ(err.substr(err.size() - 2), "\n\n");
}

// Goldens: each key's program as instruction words, recorded in sf_programs.txt.
struct golden_case {
  // Written as the heading line of the case in the golden text, so renaming or reordering cases
  // changes the golden too.
  const char *name;
  int verx10;
  unsigned prim;
  unsigned interp;
  uint8_t extra_flags;
  // Makes slot 5 flat while the other slots keep the mode in interp.
  bool flat;
};

const golden_case golden_cases[] = {
  {"gen50 triangles smooth", 50, PAV_SF_PRIM_TRIANGLES, INTERP_MODE_SMOOTH, 0, false},
  {"gen40 triangles two-sided flat", 40, PAV_SF_PRIM_TRIANGLES, INTERP_MODE_SMOOTH, PAV_SF_FLAG_TWO_SIDED_COLOR, true},
  {"gen45 lines noperspective", 45, PAV_SF_PRIM_LINES, INTERP_MODE_NOPERSPECTIVE, 0, false},
  {"gen50 points", 50, PAV_SF_PRIM_POINTS, INTERP_MODE_SMOOTH, 0, false},
  {"gen50 point sprites lower-left", 50, PAV_SF_PRIM_POINTS, INTERP_MODE_SMOOTH,
   PAV_SF_FLAG_POINT_SPRITE | PAV_SF_FLAG_POINT_COORD | PAV_SF_FLAG_SPRITE_ORIGIN_LOWER_LEFT, false},
  {"gen40 unfilled triangles", 40, PAV_SF_PRIM_UNFILLED_TRIS, INTERP_MODE_SMOOTH, 0, false},
};

// Compiles the cases in table order into one text. The coordinate replacement mask is set for
// every case, also for those without the sprite flags.
std::string all_programs() {
  std::ostringstream out;
  for (const golden_case &g : golden_cases) {
    pav_vue_map map = vue_map_of(seven_slots);
    pav_sf_program_key key = key_of(g.prim, map, g.interp);
    key.flags |= g.extra_flags;
    key.point_sprite_coord_replace = 0x2;
    if (g.flat) {
      key.contains_flat_varying = 1;
      key.interp_mode[5] = INTERP_MODE_FLAT;
    }
    sf_run run(g.verx10, key, map);
    out << "# " << g.name << "\n" << run.words();
  }
  return out.str();
}

TEST(CompileSf, GoldenInstructionWords) {
  expect_golden_text(std::string(BACKEND_TEST_DATA_DIR) + "/sf_programs.txt", all_programs());
}

} // namespace
