// The opcode table's lookups per generation and the source count of encoded instructions.
#include <gtest/gtest.h>

#include <cstring>

#include "backend_devices.h"
#include "korva/backend/isa/pav_opcodes.h"

namespace {

// Checks the opcode table by looking rows up through a per-device pav_isa_info, by hardware number
// and by IR opcode, and checks how many sources an encoded instruction has. Each test makes its
// devices with backend_devinfo and calls pav_isa_info_init before the first lookup. The same
// hardware number can name different instructions on different generations, so the expected rows
// are tied to a device version, written as ten times the generation.
struct lookup_case {
  int verx10;
  unsigned hw;
  const char *hw_name; // null: no row
};

// Many numbers are tried on both sides of a change. Opcode 46, for example, is push on 4.5, fork
// on 6, has no row on 7.5 and is goto on 8.
TEST(OpcodeTable, HardwareOpcodesPerGeneration) {
  const lookup_case cases[] = {
    {75, 10, "dim"}, {80, 10, "smov"}, {70, 10, nullptr},
    {70, 35, "brc"}, {60, 35, nullptr}, {50, 35, "iff"},
    {40, 38, "do"}, {60, 38, "case"}, {70, 38, nullptr},
    {45, 46, "push"}, {60, 46, "fork"}, {75, 46, nullptr}, {80, 46, "goto"},
    {70, 126, "nop"}, {80, 126, "nop"}, {80, 96, nullptr}, {120, 96, "nop"}, {120, 126, nullptr},
    {70, 19, "f32to16"}, {80, 19, nullptr}, {70, 18, nullptr}, {80, 18, "csel"},
    {70, 93, nullptr}, {80, 93, "madm"}, {70, 43, nullptr}, {75, 43, "calla"},
    {50, 56, nullptr}, {60, 56, "math"}, {80, 89, "line"}, {110, 89, nullptr},
    {45, 125, "nenop"}, {40, 125, nullptr}, {40, 90, nullptr}, {45, 90, "pln"},
    {60, 92, "lrp"}, {50, 92, nullptr}, {60, 75, nullptr}, {70, 75, "fbh"},
  };
  for (const lookup_case &c : cases) {
    korva_device_info d = backend_devinfo(c.verx10);
    pav_isa_info isa;
    pav_isa_info_init(&isa, &d);
    const pav_opcode_row *row = pav_opcode_desc_hw(&isa, c.hw);
    if (!c.hw_name) {
      EXPECT_EQ(row, nullptr) << c.verx10 << " " << c.hw;
    } else {
      // An assertion rather than an expectation, because the next line reads through the pointer.
      ASSERT_NE(row, nullptr) << c.verx10 << " " << c.hw;
      EXPECT_STREQ(row->name, c.hw_name) << c.verx10;
    }
  }
}

TEST(OpcodeTable, IrOpcodesPerGeneration) {
  korva_device_info g75 = backend_devinfo(75), g8 = backend_devinfo(80);
  pav_isa_info isa75, isa8;
  pav_isa_info_init(&isa75, &g75);
  pav_isa_info_init(&isa8, &g8);
  EXPECT_EQ(pav_opcode_desc(&isa75, PAV_OPCODE_SMOV), nullptr);
  EXPECT_EQ(pav_opcode_desc(&isa8, PAV_OPCODE_DIM), nullptr);
  // Numbers without a row, negative ones and hardware numbers past the seven-bit field must give
  // null instead of reading outside the maps.
  EXPECT_EQ(pav_opcode_desc(&isa8, 77), nullptr);
  EXPECT_EQ(pav_opcode_desc(&isa8, -1), nullptr);
  EXPECT_EQ(pav_opcode_desc_hw(&isa8, 128), nullptr);
  EXPECT_EQ(pav_opcode_desc(&isa8, PAV_OPCODE_MOV)->hw, 1u);
  korva_device_info g12 = backend_devinfo(120);
  pav_isa_info isa12;
  pav_isa_info_init(&isa12, &g12);
  EXPECT_EQ(pav_opcode_desc(&isa12, PAV_OPCODE_MOV)->hw, 97u);
  // The source count belongs to the row and not to the IR opcode alone: send has two sources on 12
  // and one on 8.
  EXPECT_EQ(pav_opcode_desc(&isa12, PAV_OPCODE_SEND)->nsrc, 2);
  EXPECT_EQ(pav_opcode_desc(&isa8, PAV_OPCODE_SEND)->nsrc, 1);
}

// Every valid row is found both ways, and the two maps agree with each other.
TEST(OpcodeTable, BothWaysAgreeOnEveryGeneration) {
  // Adding or removing a table row means changing this count too.
  EXPECT_EQ(pav_opcode_table_rows, 98u);
  for (int verx10 : {40, 45, 50, 60, 70, 75, 80, 90, 110, 120, 125, 200, 300}) {
    korva_device_info d = backend_devinfo(verx10);
    pav_isa_info isa;
    pav_isa_info_init(&isa, &d);
    uint32_t bit = pav_gen_bit(&d);
    for (unsigned i = 0; i < pav_opcode_table_rows; i++) {
      const pav_opcode_row &row = pav_opcode_table[i];
      if (!(row.gens & bit))
        continue;
      // Addresses are compared, so the lookup must return this very row. Two rows valid on one
      // generation with the same IR opcode or hardware number would fail here, since a lookup can
      // return only one of them.
      EXPECT_EQ(pav_opcode_desc(&isa, row.ir), &row) << verx10 << " " << row.name;
      EXPECT_EQ(pav_opcode_desc_hw(&isa, row.hw), &row) << verx10 << " " << row.name;
    }
    // The other direction: whatever a hardware number finds must also be what its IR opcode finds.
    // The opcode field has seven bits, hence 128 numbers.
    for (unsigned hw = 0; hw < 128; hw++) {
      const pav_opcode_row *row = pav_opcode_desc_hw(&isa, hw);
      if (row) {
        EXPECT_EQ(pav_opcode_desc(&isa, row->ir), row);
      }
    }
  }
  korva_device_info g125 = backend_devinfo(125), g300 = backend_devinfo(300), g200 = backend_devinfo(200);
  // Fixes the bit positions that the rows' gens masks depend on: bit 11 for 12.5, bit 12 for 20
  // and bit 13 for 30.
  EXPECT_EQ(pav_gen_bit(&g125), 0x800u);
  EXPECT_EQ(pav_gen_bit(&g200), 0x1000u);
  EXPECT_EQ(pav_gen_bit(&g300), 0x2000u);
}

pav_native_insn insn_with(unsigned opcode) {
  pav_native_insn insn;
  // All other fields stay zero, so a test sees only the bits it sets itself.
  memset(&insn, 0, sizeof(insn));
  pav_insn_set_bits(&insn, 6, 0, opcode);
  return insn;
}

TEST(OpcodeTable, NumSourcesOfEncodedInstructions) {
  korva_device_info g4 = backend_devinfo(40), g5 = backend_devinfo(50), g7 = backend_devinfo(70);
  pav_isa_info isa4, isa5, isa7;
  pav_isa_info_init(&isa4, &g4);
  pav_isa_info_init(&isa5, &g5);
  pav_isa_info_init(&isa7, &g7);

  pav_native_insn math = insn_with(56);
  // For math, the function in bits 27:24 decides the count: functions 9 to 13 take two sources,
  // the other eleven take one.
  for (unsigned fn = 0; fn < 16; fn++) {
    pav_insn_set_bits(&math, 27, 24, fn);
    EXPECT_EQ(pav_insn_num_sources(&isa7, &math), fn >= 9 && fn <= 13 ? 2 : 1) << fn;
  }
  pav_native_insn add = insn_with(64), mad = insn_with(91), none = insn_with(127), send = insn_with(49);
  EXPECT_EQ(pav_insn_num_sources(&isa7, &add), 2);
  EXPECT_EQ(pav_insn_num_sources(&isa7, &mad), 3);
  // Opcode 127 has no row here and counts as zero sources.
  EXPECT_EQ(pav_insn_num_sources(&isa7, &none), 0);
  EXPECT_EQ(pav_insn_num_sources(&isa7, &send), 1);

  // Generations 4-5: a send to the math unit has two sources, other sends none.
  pav_native_insn s5 = send;
  pav_insn_set_bits(&s5, 95, 92, 1);
  // The shared function number sits in bits 95:92 on generation 5 and in 123:120 on 4. Each
  // encoding is also tried on the other generation, where the field reads 0 and the send has no
  // sources.
  EXPECT_EQ(pav_insn_num_sources(&isa5, &s5), 2);
  EXPECT_EQ(pav_insn_num_sources(&isa4, &s5), 0);
  pav_native_insn s4 = send;
  pav_insn_set_bits(&s4, 123, 120, 1);
  EXPECT_EQ(pav_insn_num_sources(&isa4, &s4), 2);
  EXPECT_EQ(pav_insn_num_sources(&isa5, &s4), 0);
  pav_insn_set_bits(&s5, 95, 92, 2);
  EXPECT_EQ(pav_insn_num_sources(&isa5, &s5), 0);
}

} // namespace
