// The vec4 translation of the shared intrinsics: uniforms, uniform buffers (pushed and pulled),
// storage buffers and their atomics, outputs, barriers and the clock, run against the shader-IR
// interpreter on the same memory where the vec4-IR interpreter models the messages, and checked
// as instructions where it does not (indirect uniforms, pushed ranges, 64-bit data).
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/shader_enums.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "vec4_translate_fixture.h"

namespace {

// Builds a few lines of shader IR around the intrinsic under test, translates them to vec4 IR and
// checks what came out. A test first fills the fixture's push constants, buffers or UBO ranges,
// then emits the intrinsics, records the value it wants back as an output, and translates; the
// instruction list and prog_data are inspected after that. Memory is filled with counting dwords,
// so a wrong address shows up as a wrong number. Where the messages can be interpreted, the test
// also runs the program with separate inputs for two vertices, which catches results that mix the
// vertices up.
const char *const kDevices[] = {"gen70", "gen75"};

// Allocates the intrinsic but leaves it out of the program, so the caller can still set its
// indices before passing it to emit(). Sources are filled in the order given. The component count
// is set even when there is no destination, because stores need it; def is set up only where the
// intrinsic table reports one.
nir_intrinsic_insn *intrinsic(vec4_translate_fixture &f, uint32_t id, std::vector<nir_value *> srcs,
                              unsigned components = 1, unsigned bits = 32) {
  nir_intrinsic_insn *in = nir_intrinsic_alloc(f.nir, id);
  for (size_t i = 0; i < srcs.size(); i++)
    in->src[i].value = srcs[i];
  in->num_components = uint8_t(components);
  if (nir_intrinsic_table[id].has_dest)
    nir_value_setup(&in->insn, &in->def, components, bits);
  return in;
}
// Inserts through the builder, so the order of these calls is the order of the instructions: a
// store emitted before a load of the same row is seen by that load.
void emit(vec4_translate_fixture &f, nir_intrinsic_insn *in) { nir_builder_emit_instr(&f.nb, &in->insn); }
nir_value *imm(vec4_translate_fixture &f, uint64_t v) { return f.constant({v}); }

std::vector<uint8_t> words(std::vector<uint32_t> w) {
  std::vector<uint8_t> b(w.size() * 4);
  memcpy(b.data(), w.data(), b.size());
  return b;
}
// Dword i holds first + i, so a loaded value tells where it came from: with counting(64, 1000),
// byte 200 is dword 50 and reads 1050.
std::vector<uint8_t> counting(unsigned n, uint32_t first) {
  std::vector<uint32_t> w(n);
  for (unsigned i = 0; i < n; i++)
    w[i] = first + i;
  return words(w);
}

// The inputs of one attribute: a is vertex 0's xyzw, b is vertex 1's.
std::array<std::array<uint32_t, 4>, 2> lanes(std::array<uint32_t, 4> a, std::array<uint32_t, 4> b) {
  return {a, b};
}

// Matches keep their order in the program, which lets a test treat the first and second match as
// earlier and later. Call it after translate().
std::vector<const pav_vec4_insn *> with_opcode(vec4_translate_fixture &f, unsigned opcode) {
  std::vector<const pav_vec4_insn *> out;
  for (const pav_vec4_insn *i : f.insns())
    if (i->opcode == opcode)
      out.push_back(i);
  return out;
}

TEST(Vec4Intrinsics, LoadUniformConstantOffsets) {
  // A vec2 at byte 8 reads z and w of the first vec4; offsets 0, 4 and 20 move the window.
  struct row {
    // The base picks the register and the constant offset supplies whole vec4s in bytes; what is
    // left over becomes the swizzle. Base 16 with offset 20 is byte 36: register 1, byte offset
    // 16, and 4 bytes left, so the read starts at y. Swizzle slots past the loaded count repeat
    // the last component, giving yzww for three components.
    unsigned base, offset, n;
    unsigned nr, byte_offset, swizzle;
  } rows[] = {
    {8, 0, 2, 0, 0, pav_swizzle4(2, 3, 3, 3)},
    {8, 4, 1, 0, 0, pav_swizzle4(3, 3, 3, 3)},
    {16, 20, 3, 1, 16, pav_swizzle4(1, 2, 3, 3)},
    {0, 32, 4, 0, 32, pav_swizzle4(0, 1, 2, 3)},
  };
  for (const char *device : kDevices)
    for (const row &r : rows) {
      SCOPED_TRACE(vec4_text("%s base %u offset %u n %u", device, r.base, r.offset, r.n));
      vec4_translate_fixture f(device);
      f.push = counting(24, 100);
      nir_intrinsic_insn *in = intrinsic(f, nir_intrinsic_load_uniform, {imm(f, r.offset)}, r.n);
      nir_intrinsic_set_base(in, int32_t(r.base));
      nir_intrinsic_set_range(in, 64);
      emit(f, in);
      f.output(0, &in->def);
      f.translate();
      const pav_vec4_insn *mov = nullptr;
      // Moves that read a uniform are the load itself; filtering on the source file leaves out
      // copies made for the output.
      for (const pav_vec4_insn *i : f.insns())
        if (i->opcode == PAV_OPCODE_MOV && i->src[0].file == PAV_UNIFORM)
          mov = i;
      ASSERT_NE(mov, nullptr) << f.program_text();
      // One bit for each loaded component: three components give 0b111.
      EXPECT_EQ(mov->dst.writemask, (1u << r.n) - 1);
      EXPECT_EQ(mov->src[0].nr, r.nr);
      EXPECT_EQ(mov->src[0].offset, r.byte_offset);
      EXPECT_EQ(mov->src[0].swizzle, r.swizzle);
      EXPECT_EQ(f.compare({}), "");
    }
}

// With an offset known only at run time the access cannot be folded into a register and swizzle.
// The base still selects register 1 (16 / 16), the offset travels as an unsigned second source,
// and the declared range of 48 is the third. The write mask is the full xyzw although only a vec2
// is loaded.
TEST(Vec4Intrinsics, LoadUniformDynamicOffsetIsOneMovIndirect) {
  vec4_translate_fixture f;
  nir_value *at = nir_builder_channel_of(&f.nb, f.input(0), 0);
  nir_intrinsic_insn *in = intrinsic(f, nir_intrinsic_load_uniform, {at}, 2);
  nir_intrinsic_set_base(in, 16);
  nir_intrinsic_set_range(in, 48);
  emit(f, in);
  f.output(0, &in->def);
  f.translate();
  const auto movs = with_opcode(f, PAV_OPCODE_MOV_INDIRECT);
  ASSERT_EQ(movs.size(), 1u) << f.program_text();
  EXPECT_EQ(movs[0]->dst.writemask, unsigned(PAV_WRITEMASK_XYZW));
  EXPECT_EQ(movs[0]->src[0].file, PAV_UNIFORM);
  EXPECT_EQ(movs[0]->src[0].nr, 1u);
  EXPECT_EQ(movs[0]->src[1].type, PAV_TYPE_UD);
  EXPECT_EQ(movs[0]->src[2].file, PAV_IMMEDIATE_VALUE);
  EXPECT_EQ(movs[0]->src[2].ud, 48u);
}

// Unlike intrinsic(), this also inserts the load, so its indices are final on return. Alignment is
// declared as 4 bytes only, and the range of all ones puts no bound on the access.
nir_intrinsic_insn *load_ubo(vec4_translate_fixture &f, nir_value *block, nir_value *offset,
                             unsigned n, unsigned bits = 32) {
  nir_intrinsic_insn *in = intrinsic(f, nir_intrinsic_load_ubo, {block, offset}, n, bits);
  nir_intrinsic_set_align_mul(in, 4);
  nir_intrinsic_set_range(in, ~0);
  emit(f, in);
  return in;
}

TEST(Vec4Intrinsics, LoadUboPushedAndPulled) {
  // Block 1, offset 70, with the range {block 1, start 2, length 1}: pushed at register 65532
  // (the range's first), byte 0, swizzle moved by one. Offset 200 misses it and is pulled.
  for (const char *device : kDevices)
    for (unsigned offset : {70u, 200u}) {
      SCOPED_TRACE(vec4_text("%s offset %u", device, offset));
      vec4_translate_fixture f(device);
      auto *info = reinterpret_cast<pav_vue_program_info *>(f.prog_data);
      // The range has to be in place before translate(), which chooses between push and pull by
      // it. Ranges count in 32-byte units: start 2 is byte 64, so offset 70 rounds down to the
      // vec4 at 64, byte 0 of the range.
      info->base.ubo_ranges[0] = {1, 2, 1};
      f.ubos[1] = counting(64, 1000);
      nir_intrinsic_insn *in = load_ubo(f, imm(f, 1), imm(f, offset), 2);
      f.output(0, &in->def);
      f.translate();
      const auto pulls = with_opcode(f, PAV_OPCODE_PULL_CONSTANT_LOAD_GFX7);
      // The pushed load must leave has_ubo_pull clear as well as emit no pull; it is checked by
      // its operands and not run. The pulled one is counted and run.
      if (offset == 70) {
        EXPECT_EQ(pulls.size(), 0u) << f.program_text();
        EXPECT_EQ(info->base.has_ubo_pull, 0);
        const pav_vec4_insn *mov = nullptr;
        for (const pav_vec4_insn *i : f.insns())
          if (i->opcode == PAV_OPCODE_MOV && i->src[0].file == PAV_UNIFORM)
            mov = i;
        ASSERT_NE(mov, nullptr) << f.program_text();
        EXPECT_EQ(mov->src[0].file, PAV_UNIFORM);
        EXPECT_EQ(mov->src[0].nr, 65532u);
        EXPECT_EQ(mov->src[0].offset, 0u);
        EXPECT_EQ(mov->src[0].swizzle, pav_swizzle4(1, 2, 2, 2))
          << "the size swizzle xyyy moved by (70 mod 16) / 4";
      } else {
        ASSERT_EQ(pulls.size(), 1u) << f.program_text();
        EXPECT_EQ(info->base.has_ubo_pull, 1);
        EXPECT_EQ(f.compare({}), "");
      }
    }
}

TEST(Vec4Intrinsics, LoadUboDynamicBlockAndOffset) {
  // The block index and the offset come from the vertex: the index is made uniform, the offset
  // goes through a register; each vertex reads its own row.
  for (const char *device : kDevices) {
    SCOPED_TRACE(device);
    vec4_translate_fixture f(device);
    f.ubos[2] = counting(64, 7);
    nir_value *x = f.input(0);
    // Channel x supplies the block and channel y the byte offset.
    nir_intrinsic_insn *in = load_ubo(f, nir_builder_channel_of(&f.nb, x, 0),
                                      nir_builder_channel_of(&f.nb, x, 1), 4);
    f.output(0, &in->def);
    f.translate();
    EXPECT_EQ(with_opcode(f, PAV_OPCODE_BROADCAST).size(), 1u) << f.program_text();
    // Both vertices name block 2, since the single broadcast yields one index for the pair. Only
    // the offsets differ: byte 48 is dword 12 and reads 19 to 22, byte 160 is dword 40 and reads
    // 47 to 50.
    EXPECT_EQ(f.compare({{0, lanes({2, 48, 0, 0}, {2, 160, 0, 0})}}), "");
  }
}

// The dvec2 fills just 16 bytes, from 32 to 47, yet two pulls are expected, the second at the
// following vec4. The result is not made an output, so the checks rest on the instructions alone.
TEST(Vec4Intrinsics, LoadUbo64BitPullsTwiceAndShuffles) {
  vec4_translate_fixture f("gen75");
  nir_intrinsic_insn *in = load_ubo(f, imm(f, 3), imm(f, 32), 2, 64);
  (void)in;
  f.translate();
  const auto pulls = with_opcode(f, PAV_OPCODE_PULL_CONSTANT_LOAD_GFX7);
  ASSERT_EQ(pulls.size(), 2u) << f.program_text();
  // Each pull moves its offset into a register first: 32, then 48.
  std::vector<uint32_t> offsets;
  // Collecting the two offsets in program order checks their sequence as well as their presence.
  for (const pav_vec4_insn *i : f.insns())
    if (i->opcode == PAV_OPCODE_MOV && i->src[0].file == PAV_IMMEDIATE_VALUE &&
        i->src[0].type == PAV_TYPE_UD && (i->src[0].ud == 32 || i->src[0].ud == 48))
      offsets.push_back(i->src[0].ud);
  EXPECT_EQ(offsets, (std::vector<uint32_t>{32, 48})) << f.program_text();
  // The second pull lands 32 bytes, one register, after the first within the same allocation, so
  // the shuffle finds both halves side by side.
  EXPECT_EQ(pulls[1]->dst.offset, pulls[0]->dst.offset + 32);
  EXPECT_EQ(pulls[0]->dst.nr, pulls[1]->dst.nr);
  EXPECT_EQ(reinterpret_cast<pav_vue_program_info *>(f.prog_data)->base.has_ubo_pull, 1);
}

// Sources go in the order value, buffer index, byte offset. The component count comes from the
// value, as a store has no destination to take it from.
nir_intrinsic_insn *store_ssbo(vec4_translate_fixture &f, nir_value *value, nir_value *index,
                               nir_value *offset, unsigned mask) {
  nir_intrinsic_insn *in =
    intrinsic(f, nir_intrinsic_store_ssbo, {value, index, offset}, value->num_components);
  nir_intrinsic_set_write_mask(in, mask);
  nir_intrinsic_set_align_mul(in, 4);
  emit(f, in);
  return in;
}

TEST(Vec4Intrinsics, StorageBufferLoadsAndStores) {
  // A vec4 store with each write mask, at a constant and at a per-vertex offset, then a load of
  // the row back: the components the mask leaves out keep what the buffer held.
  for (const char *device : kDevices)
    for (unsigned mask : {0xfu, 0x5u, 0x2u, 0xbu, 0x6u})
      for (bool dynamic : {false, true}) {
        SCOPED_TRACE(vec4_text("%s mask 0x%x %s", device, mask, dynamic ? "dynamic" : "constant"));
        vec4_translate_fixture f(device);
        f.ssbos[1] = counting(32, 500);
        nir_value *x = f.input(0);
        // At the constant offset both vertices store to the row at byte 16. The per-vertex offset
        // gives them rows of their own, at bytes 0 and 64, both inside the 128-byte buffer.
        nir_value *at = dynamic ? nir_builder_channel_of(&f.nb, f.input(1), 0) : imm(f, 16);
        store_ssbo(f, x, imm(f, 1), at, mask);
        nir_intrinsic_insn *ld = intrinsic(f, nir_intrinsic_load_ssbo, {imm(f, 1), at}, 4);
        nir_intrinsic_set_align_mul(ld, 4);
        emit(f, ld);
        f.output(0, &ld->def);
        f.translate();
        // One message per contiguous run of the mask.
        const unsigned runs = mask == 0x5 ? 2 : mask == 0xb ? 2 : 1;
        EXPECT_EQ(with_opcode(f, PAV_OPCODE_UNTYPED_SURFACE_WRITE).size(), runs) << f.program_text();
        // With mask 0x5 and the dynamic offset, vertex 0 writes 1 to x and 3 to z over 500 to 503,
        // and so loads back 1, 501, 3, 503.
        lane_inputs in = {{0, lanes({1, 2, 3, 4}, {5, 6, 7, 8})}};
        if (dynamic)
          in[1] = lanes({0, 0, 0, 0}, {64, 0, 0, 0});
        EXPECT_EQ(f.compare(in), "");
      }
}

// One atomic and the message expected for it. The swap flag selects the swap intrinsic and adds a
// fourth source; code is the hardware operation expected in the message, and operands is how many
// data values are sent after the address.
struct atomic_case {
  const char *name;
  uint32_t op;
  int64_t data; // -100: from the vertex
  bool swap;
  unsigned code, operands;
};

TEST(Vec4Intrinsics, StorageBufferAtomics) {
  // Adding the constant 1 or -1 turns into an increment or decrement, which carries no operand.
  // Any other constant, or a value from the vertex, stays an add with one operand.
  const atomic_case cases[] = {
    {"add 1", nir_atomic_op_iadd, 1, false, PAV_HW_ATOMIC_INC, 0},
    {"add -1", nir_atomic_op_iadd, -1, false, PAV_HW_ATOMIC_DEC, 0},
    {"add 2", nir_atomic_op_iadd, 2, false, PAV_HW_ATOMIC_ADD, 1},
    {"add vertex", nir_atomic_op_iadd, -100, false, PAV_HW_ATOMIC_ADD, 1},
    {"umax", nir_atomic_op_umax, -100, false, PAV_HW_ATOMIC_UMAX, 1},
    {"imin", nir_atomic_op_imin, -100, false, PAV_HW_ATOMIC_IMIN, 1},
    {"xor", nir_atomic_op_ixor, -100, false, PAV_HW_ATOMIC_XOR, 1},
    {"xchg", nir_atomic_op_xchg, -100, false, PAV_HW_ATOMIC_MOV, 1},
    {"cmpxchg", nir_atomic_op_cmpxchg, 502, true, PAV_HW_ATOMIC_CMPWR, 2},
  };
  for (const char *device : kDevices)
    for (const atomic_case &c : cases) {
      SCOPED_TRACE(vec4_text("%s %s", device, c.name));
      vec4_translate_fixture f(device);
      f.ssbos[0] = counting(8, 500);
      nir_value *x = f.input(0);
      // Each vertex hits its own dword: 8 and 12 bytes.
      nir_value *at = nir_builder_channel_of(&f.nb, x, 0);
      // The casts keep a negative constant to 32 bits: -1 becomes 0xffffffff and not a 64-bit
      // pattern of ones. Since -100 marks vertex data, it cannot itself be used as a constant in
      // the table.
      nir_value *data = c.data == -100 ? nir_builder_channel_of(&f.nb, x, 1)
                                       : imm(f, uint64_t(uint32_t(int32_t(c.data))));
      std::vector<nir_value *> srcs = {imm(f, 0), at, data};
      if (c.swap)
        srcs.push_back(nir_builder_channel_of(&f.nb, x, 2));
      nir_intrinsic_insn *in =
        intrinsic(f, c.swap ? nir_intrinsic_ssbo_atomic_swap : nir_intrinsic_ssbo_atomic, srcs);
      nir_intrinsic_set_atomic_op(in, c.op);
      emit(f, in);
      f.output(0, &in->def);
      f.translate();
      const auto atomics = with_opcode(f, PAV_OPCODE_UNTYPED_ATOMIC);
      ASSERT_EQ(atomics.size(), 1u) << f.program_text();
      EXPECT_EQ(atomics[0]->src[2].ud, c.code);
      // Address plus the operands, one register each on 7, one for all on 7.5.
      const unsigned mlen = 1 + (f.devinfo.verx10 == 70 ? c.operands : c.operands ? 1 : 0);
      EXPECT_EQ(atomics[0]->mlen, mlen);
      // Vertex 0 compares equal (502 at byte 8), vertex 1 does not (503 at byte 12).
      EXPECT_EQ(f.compare({{0, lanes({8, 0xfffffff0u, 77, 0}, {12, 9, 88, 0})}}), "");
    }
}

TEST(Vec4Intrinsics, BufferSizes) {
  vec4_translate_fixture f;
  nir_intrinsic_insn *in = intrinsic(f, nir_intrinsic_get_ssbo_size, {imm(f, 5)});
  emit(f, in);
  f.output(0, &in->def);
  f.translate();
  const auto sizes = with_opcode(f, PAV_OPCODE_GET_BUFFER_SIZE);
  ASSERT_EQ(sizes.size(), 1u) << f.program_text();
  EXPECT_EQ(sizes[0]->src[1].ud, 5u);
  EXPECT_EQ(sizes[0]->base_mrf, 2);
  EXPECT_EQ(sizes[0]->mlen, 1);
  // The message is one register long and starts at message register 2, so the instruction just
  // before it has to be the one that fills that register, with level 0 in x.
  const pav_vec4_insn *level = static_cast<const pav_vec4_insn *>(nir_seq_link_prev(sizes[0]));
  EXPECT_EQ(level->dst.file, PAV_MESSAGE_REGISTER_FILE);
  EXPECT_EQ(level->dst.nr, 2u);
  EXPECT_EQ(level->dst.writemask, unsigned(PAV_WRITEMASK_X));
  EXPECT_EQ(level->src[0].d, 0);

  // A dynamic index fails the compile rather than answering another buffer's size.
  vec4_translate_fixture g;
  nir_intrinsic_insn *dyn =
    intrinsic(g, nir_intrinsic_get_ssbo_size, {nir_builder_channel_of(&g.nb, g.input(0), 0)});
  emit(g, dyn);
  g.output(0, &dyn->def);
  g.translate();
  EXPECT_TRUE(with_opcode(g, PAV_OPCODE_GET_BUFFER_SIZE).empty()) << g.program_text();
  // The failure is recorded on the visitor and translate() still returns. The pointer must be
  // known to be set before a std::string is built from it.
  ASSERT_NE(g.v->fail_message, nullptr);
  EXPECT_NE(std::string(g.v->fail_message).find("dynamic buffer index"), std::string::npos);
}

TEST(Vec4Intrinsics, OutputsBarriersAndTheClock) {
  vec4_translate_fixture f;
  nir_value *pair = f.input(0, 2);
  nir_intrinsic_insn *out = intrinsic(f, nir_intrinsic_store_output, {pair, imm(f, 2)}, 2);
  // Base 30 plus the constant offset 2 gives slot 32. The write mask counts from the value's own
  // first component, so 3 covers the whole vec2 even though it is placed at z and w.
  nir_intrinsic_set_base(out, 30);
  nir_intrinsic_set_component(out, 2);
  nir_intrinsic_set_write_mask(out, 3);
  emit(f, out);
  for (uint32_t scope : {uint32_t(SCOPE_NONE), uint32_t(SCOPE_DEVICE)}) {
    nir_intrinsic_insn *b = intrinsic(f, nir_intrinsic_barrier, {});
    nir_intrinsic_set_memory_scope(b, scope);
    emit(f, b);
  }
  f.translate();
  // The output is recorded at varying 32, component 2, with its count; nothing is emitted
  // for it beyond the vec2 itself.
  EXPECT_EQ(f.v->output_component_counts[32][2], 2u);
  EXPECT_EQ(f.v->output_regs[32][2].file, PAV_VGRF);
  // Slot 30 must stay empty; a count there would mean the constant offset was dropped.
  EXPECT_EQ(f.v->output_component_counts[30][2], 0u);
  // Scope none: no fence; device scope: one fence to the data cache over eight channels.
  const auto fences = with_opcode(f, PAV_OPCODE_MEMORY_FENCE);
  ASSERT_EQ(fences.size(), 1u) << f.program_text();
  EXPECT_EQ(fences[0]->sfid, 10);
  EXPECT_EQ(fences[0]->exec_size, 8);
  EXPECT_EQ(fences[0]->src[0].file, PAV_GENERAL_REGISTER_FILE);
}

TEST(Vec4Intrinsics, InputsReadTheirAttributeFromTheirComponent) {
  // Base 2 plus offset 1 is attribute 3; component 1 moves xyzw down to yzwx.
  const struct {
    unsigned component, swizzle;
  } rows[] = {{0, pav_swizzle4(0, 1, 2, 3)},
              {1, pav_swizzle4(1, 2, 3, 0)},
              {3, pav_swizzle4(3, 0, 0, 0)}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.component);
    vec4_translate_fixture f;
    // Fewer components are loaded as the start moves up, so the read never runs past w.
    nir_intrinsic_insn *in = intrinsic(f, nir_intrinsic_load_input, {imm(f, 1)}, 4 - r.component);
    nir_intrinsic_set_base(in, 2);
    nir_intrinsic_set_component(in, int32_t(r.component));
    emit(f, in);
    f.output(0, &in->def);
    f.translate();
    const pav_vec4_insn *mov = nullptr;
    for (const pav_vec4_insn *i : f.insns())
      if (i->src[0].file == PAV_ATTR && !mov)
        mov = i;
    ASSERT_NE(mov, nullptr) << f.program_text();
    EXPECT_EQ(mov->src[0].nr, 3u);
    EXPECT_EQ(mov->src[0].swizzle, r.swizzle);
    lane_outputs got;
    std::array<uint32_t, 4> a = {10, 11, 12, 13}, b = {20, 21, 22, 23};
    // The input is keyed by attribute 3, the sum of base and offset, and the results are checked
    // against literal values. Starting at component 1, vertex 0 should output 11, 12, 13.
    ASSERT_EQ(f.run_vec4({{3, lanes(a, b)}}, &got), "");
    for (unsigned c = 0; c < 4 - r.component; c++) {
      EXPECT_EQ(got[0][0][c], a[c + r.component]);
      EXPECT_EQ(got[0][1][c], b[c + r.component]);
    }
  }
}

TEST(Vec4Intrinsics, ShaderClockReadsTheTimestamp) {
  // The timestamp register is read into a register, then moved into the value (UD).
  vec4_translate_fixture f;
  nir_intrinsic_insn *clock = intrinsic(f, nir_intrinsic_shader_clock, {}, 2);
  emit(f, clock);
  f.output(0, &clock->def);
  f.translate();
  bool timestamp = false;
  for (const pav_vec4_insn *i : f.insns())
    timestamp |= i->src[0].file == PAV_ARCHITECTURE_REGISTER_FILE && i->src[0].nr == 0xc0;
  EXPECT_TRUE(timestamp) << f.program_text();
  lane_outputs got;
  ASSERT_EQ(f.run_vec4({}, &got), "");
  // The interpreter's timestamp is a fixed value, so the result can be matched exactly. Comparing
  // whole vectors also checks that just two components were output, the same for both vertices.
  for (unsigned h = 0; h < 2; h++)
    EXPECT_EQ(got[0][h], (std::vector<uint32_t>{0x1234, 0})) << h;
}

// Kept as a function so that the fixture is built and translated inside the death test's child
// process. There is nothing to check afterwards, because translate() is expected to abort. The
// float compare-exchange goes through the swap intrinsic and needs a fourth source.
void translate_float_atomic(uint32_t op) {
  vec4_translate_fixture f;
  const bool swap = op == nir_atomic_op_fcmpxchg;
  std::vector<nir_value *> srcs = {imm(f, 0), imm(f, 0), imm(f, 0x3f800000)};
  if (swap)
    srcs.push_back(imm(f, 0));
  nir_intrinsic_insn *in =
    intrinsic(f, swap ? nir_intrinsic_ssbo_atomic_swap : nir_intrinsic_ssbo_atomic, srcs);
  nir_intrinsic_set_atomic_op(in, op);
  emit(f, in);
  f.translate();
}

void translate_vertex_id() {
  vec4_translate_fixture f;
  emit(f, intrinsic(f, nir_intrinsic_load_vertex_id, {}));
  f.translate();
}

// GoogleTest runs suites whose names end in DeathTest ahead of the others.
TEST(Vec4IntrinsicsDeathTest, FloatAtomicsAndUnknownIntrinsicsAreInternalErrors) {
  // This style runs the test binary again for the child instead of continuing from a plain fork,
  // which is more dependable if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (uint32_t op : {uint32_t(nir_atomic_op_fadd), uint32_t(nir_atomic_op_fmin),
                      uint32_t(nir_atomic_op_fmax), uint32_t(nir_atomic_op_fcmpxchg)}) {
    SCOPED_TRACE(op);
    // The message is matched against the child's stderr, so dying for another reason fails the
    // test too.
    EXPECT_DEATH(translate_float_atomic(op),
                 "internal compiler error: a float or unknown storage-buffer atomic reached the "
                 "VS vec4 translation");
  }
  EXPECT_DEATH(translate_vertex_id(),
               "internal compiler error: load_vertex_id reached the VS vec4 translation");
}

} // namespace
