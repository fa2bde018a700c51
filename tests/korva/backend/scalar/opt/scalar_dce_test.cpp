// Dead-code elimination of the scalar IR: one table of programs with what the pass leaves of each,
// checked by the interpreter against the original where the interpreter runs them; the rule of
// which destinations may be dropped, pinned to the opcode numbering; the deferred renumbering;
// and random programs.
#include <string>

#include <gtest/gtest.h>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "scalar_pass_fixture.h"

namespace {

// Feeds short textual IR programs to pav_fs_dead_code_eliminate through pass_fixture and judges
// what is left. A table row goes through up to three checks in order: the progress the pass
// returns, the program text after it, and a run of both versions in the interpreter. The later
// tests look at what the text does not show, such as the accumulator bit, the region of a null
// destination and the number of blocks, by reading the instructions and the graph directly. Since
// the pass changes its program in place, each row builds its own fixture.
struct dce_case {
  const char *name;
  const char *program;
  const char *expected;
  // What the pass must return. Swapping a destination for null already counts as progress, as in
  // the atomic rows where no instruction goes; it is false just where the expected text equals the
  // program.
  bool progress;
  // Turned off in the rows that hold surface, atomic or framebuffer messages; those are judged by
  // text and progress alone.
  bool runs = true; // the interpreter executes it: compare the results of both
  // Numbers of the vgrfs to compare after both runs. Name a register the fence reads, not one
  // whose write the pass drops: in the flag-only compare row vgrf1 loses its value, so the row
  // lists {2}.
  std::vector<uint32_t> outputs = {};
};

// Every program ends in a fence reading what counts as its output.
const dce_case dce_cases[] = {
  {"an unread add goes",
   "add(8) vgrf1:UD, vgrf0:UD, 1u\nadd(8) vgrf2:UD, vgrf0:UD, 2u\n"
   "scheduling_fence(8) null:UD, vgrf2:UD\n",
   "add(8) vgrf2:UD, vgrf0:UD, 2u\nscheduling_fence(8) null:UD, vgrf2:UD\n", true},
  {"an existing nop goes", "nop(8) null:UD\nscheduling_fence(8) null:UD, vgrf0:UD\n",
   "scheduling_fence(8) null:UD, vgrf0:UD\n", true},
  {"a chain dies within one run, last first",
   "add(8) vgrf1:UD, vgrf0:UD, 1u\nadd(8) vgrf2:UD, vgrf1:UD, 1u\nadd(8) vgrf3:UD, vgrf2:UD, 1u\n"
   "scheduling_fence(8) null:UD, vgrf0:UD\n",
   "scheduling_fence(8) null:UD, vgrf0:UD\n", true},
  {"an atomic keeps going but writes null",
   "untyped_atomic_logical(8) vgrf1:UD, vgrf0:UD, 1u, 1u, 1u, 1u, 1u\n",
   "untyped_atomic_logical(8) null:UD, vgrf0:UD, 1u, 1u, 1u, 1u, 1u\n", true, false},
  {"a typed atomic likewise",
   "typed_atomic_logical(8) vgrf1:UD, vgrf0:UD, 1u, 1u, 1u, 1u, 1u\n",
   "typed_atomic_logical(8) null:UD, vgrf0:UD, 1u, 1u, 1u, 1u, 1u\n", true, false},
  {"a message above 127 keeps its destination",
   "untyped_surface_write_logical(8) vgrf1:UD, vgrf0:UD, 1u, 1u, 1u, 1u, 1u\n",
   "untyped_surface_write_logical(8) vgrf1:UD, vgrf0:UD, 1u, 1u, 1u, 1u, 1u\n", false, false},
  {"a message with a length keeps its destination",
   "fb_write(8) (mlen: 1) vgrf1:UD, vgrf0:UD\n",
   "fb_write(8) (mlen: 1) vgrf1:UD, vgrf0:UD\n", false, false},
  {"a message without a length keeps going but writes null",
   "fb_write(8) vgrf1:UD, vgrf0:UD\n", "fb_write(8) null:UD, vgrf0:UD\n", true, false},
  {"an unread message without effects goes",
   "untyped_surface_read(8) (mlen: 1) vgrf1:UD, vgrf0:UD, 1u\n"
   "scheduling_fence(8) null:UD, vgrf0:UD\n",
   "scheduling_fence(8) null:UD, vgrf0:UD\n", true, false},
  {"a flag-only compare with a live flag loses its destination",
   "cmp.l.f0.0(8) vgrf1:UD, vgrf0:UD, 4u\n(+f0.0) mov(8) vgrf2:UD, 1u\n"
   "scheduling_fence(8) null:UD, vgrf2:UD\n",
   "cmp.l.f0.0(8) null:UD, vgrf0:UD, 4u\n(+f0.0) mov(8) vgrf2:UD, 1u\n"
   "scheduling_fence(8) null:UD, vgrf2:UD\n",
   true, true, {2}},
  {"a compare with dead flag and destination goes",
   "cmp.l.f0.0(8) vgrf1:UD, vgrf0:UD, 4u\nscheduling_fence(8) null:UD, vgrf0:UD\n",
   "scheduling_fence(8) null:UD, vgrf0:UD\n", true},
  {"a predicated flag write does not kill flag liveness",
   "cmp.l.f0.0(8) null:UD, vgrf0:UD, 4u\n(+f0.1) cmp.g.f0.0(8) null:UD, vgrf0:UD, 2u\n"
   "(+f0.0) mov(8) vgrf2:UD, 1u\nscheduling_fence(8) null:UD, vgrf2:UD\n",
   "cmp.l.f0.0(8) null:UD, vgrf0:UD, 4u\n(+f0.1) cmp.g.f0.0(8) null:UD, vgrf0:UD, 2u\n"
   "(+f0.0) mov(8) vgrf2:UD, 1u\nscheduling_fence(8) null:UD, vgrf2:UD\n",
   false, true, {2}},
  {"a 4-wide flag write does not kill flag liveness",
   "cmp.l.f0.0(8) null:UD, vgrf0:UD, 4u\ncmp.g.f0.0(4) null:UD, vgrf0:UD, 2u\n"
   "(+f0.0) mov(8) vgrf2:UD, 1u\nscheduling_fence(8) null:UD, vgrf2:UD\n",
   "cmp.l.f0.0(8) null:UD, vgrf0:UD, 4u\ncmp.g.f0.0(4) null:UD, vgrf0:UD, 2u\n"
   "(+f0.0) mov(8) vgrf2:UD, 1u\nscheduling_fence(8) null:UD, vgrf2:UD\n",
   false, true, {2}},
  {"a complete flag write kills flag liveness",
   "cmp.l.f0.0(8) null:UD, vgrf0:UD, 4u\ncmp.g.f0.0(8) null:UD, vgrf0:UD, 2u\n"
   "(+f0.0) mov(8) vgrf2:UD, 1u\nscheduling_fence(8) null:UD, vgrf2:UD\n",
   "cmp.g.f0.0(8) null:UD, vgrf0:UD, 2u\n(+f0.0) mov(8) vgrf2:UD, 1u\n"
   "scheduling_fence(8) null:UD, vgrf2:UD\n",
   true, true, {2}},
  {"a removed comparing sel leaves a live flag above it live",
   "cmp.l.f0.0(8) null:UD, vgrf0:UD, 4u\nsel.l(8) vgrf1:UD, vgrf0:UD, 2u\n"
   "(+f0.0) mov(8) vgrf2:UD, 1u\nscheduling_fence(8) null:UD, vgrf2:UD\n",
   "cmp.l.f0.0(8) null:UD, vgrf0:UD, 4u\n(+f0.0) mov(8) vgrf2:UD, 1u\n"
   "scheduling_fence(8) null:UD, vgrf2:UD\n",
   true, true, {2}},
  {"a partial write keeps the register live above it",
   "mov(8) vgrf1:UD, 7u\n(+f0.0) mov(8) vgrf1:UD, 9u\nscheduling_fence(8) null:UD, vgrf1:UD\n",
   "mov(8) vgrf1:UD, 7u\n(+f0.0) mov(8) vgrf1:UD, 9u\nscheduling_fence(8) null:UD, vgrf1:UD\n",
   false, true, {1}},
  {"a complete write kills the one above it",
   "mov(8) vgrf1:UD, 7u\nmov(8) vgrf1:UD, 9u\nscheduling_fence(8) null:UD, vgrf1:UD\n",
   "mov(8) vgrf1:UD, 9u\nscheduling_fence(8) null:UD, vgrf1:UD\n", true, true, {1}},
  {"a write of the half nobody reads goes",
   ".vgrf 1 2\nmov(8) vgrf1+0.0:UD, 1u\nmov(8) vgrf1+1.0:UD, 2u\n"
   "scheduling_fence(8) null:UD, vgrf1+1.0:UD\n",
   ".vgrf 1 2\nmov(8) vgrf1+1.0:UD, 2u\nscheduling_fence(8) null:UD, vgrf1+1.0:UD\n", true},
  {"an emptied block leaves the graph",
   "(+f0.1) if(8)\nadd(8) vgrf1:UD, vgrf0:UD, 1u\nendif(8)\nscheduling_fence(8) null:UD, vgrf0:UD\n",
   "(+f0.1) if(8)\nendif(8)\nscheduling_fence(8) null:UD, vgrf0:UD\n", true},
  {"a value read after a loop stays",
   "mov(8) vgrf1:UD, 0u\nmov(8) vgrf2:UD, 0u\ndo(8)\nadd(8) vgrf2:UD, vgrf2:UD, 1u\n"
   "cmp.ge.f0.0(8) null:UD, vgrf2:UD, 3u\n(+f0.0) break(8)\nadd(8) vgrf1:UD, vgrf1:UD, vgrf0:UD\n"
   "add(8) vgrf3:UD, vgrf1:UD, 5u\nwhile(8)\nscheduling_fence(8) null:UD, vgrf1:UD\n",
   "mov(8) vgrf1:UD, 0u\nmov(8) vgrf2:UD, 0u\ndo(8)\nadd(8) vgrf2:UD, vgrf2:UD, 1u\n"
   "cmp.ge.f0.0(8) null:UD, vgrf2:UD, 3u\n(+f0.0) break(8)\nadd(8) vgrf1:UD, vgrf1:UD, vgrf0:UD\n"
   "while(8)\nscheduling_fence(8) null:UD, vgrf1:UD\n",
   true, true, {1}},
};

TEST(ScalarDce, TableOfPrograms) {
  for (const dce_case &c : dce_cases) {
    SCOPED_TRACE(c.name);
    pass_fixture f(c.program);
    // EXPECT rather than ASSERT, so one failing row does not hide the text check or the rows after
    // it.
    EXPECT_EQ(f.run(pav_fs_dead_code_eliminate), c.progress);
    f.expect_program(c.expected);
    if (c.runs) {
      scalar_diff_spec spec;
      // The programs read vgrf0 without writing it, so it has to be supplied as an input.
      spec.input_vgrfs = {0};
      spec.output_vgrfs = c.outputs;
      // With some channels off, a full-width write reaches just part of a register, so the
      // comparison also covers channels that keep their earlier contents.
      spec.random_exec_mask = true;
      spec.runs = 8;
      const scalar_diff_result r = f.diff(spec);
      EXPECT_TRUE(r.same) << r.message;
    }
  }
}

// The accumulator bit keeps an instruction whose result is dead; its destination still goes.
TEST(ScalarDce, AccumulatorWritersStayWithANullDestination) {
  // The same shape as the table's first row, where the add is removed outright; the bit set below
  // is the one thing that makes it stay.
  pass_fixture f("add(8) vgrf1:UD, vgrf0:UD, 1u\nscheduling_fence(8) null:UD, vgrf0:UD\n");
  auto *add = static_cast<pav_scalar_insn *>(pav_bblock_first_insn(f.v()->cfg->blocks[0]));
  add->writes_accumulator = 1;
  EXPECT_TRUE(f.run(pav_fs_dead_code_eliminate));
  // Two instructions take ips 0 and 1. Had the add been removed, end_ip would be 0, and this must
  // stop the test before the checks below read through the add pointer.
  ASSERT_EQ(f.v()->cfg->blocks[0]->end_ip, 1);
  // Pointer identity: the instruction is edited in place, not replaced by a copy with a null
  // destination.
  EXPECT_EQ(pav_bblock_first_insn(f.v()->cfg->blocks[0]), add);
  EXPECT_TRUE(pav_reg_is_null_arf(add->dst.hw));
  // The null register takes over the type of the destination it replaces, here the UD of vgrf1.
  EXPECT_EQ(add->dst.hw.type, unsigned(PAV_TYPE_UD));
}

// The null destination keeps the element step of the old one: <8;8,1> scaled by the stride, the
// scalar region for stride 0.
TEST(ScalarDce, NullDestinationsKeepTheStride) {
  // The last three columns are the encoded region fields: vstride and hstride hold log2 plus one,
  // with 0 for a step of 0, and width holds log2. So <8;8,1> is 4, 3, 1; stride 2 doubles both
  // steps to <16;8,2>, which is 5, 3, 2; the scalar <0;1,0> is 0, 0, 0.
  struct row {
    const char *program;
    unsigned stride, vstride, width, hstride;
  } rows[] = {
    {"untyped_atomic_logical(8) vgrf1:UD, vgrf0:UD, 1u, 1u, 1u, 1u, 1u\n", 1, 4, 3, 1},
    {"untyped_atomic_logical(8) vgrf1<2>:UD, vgrf0:UD, 1u, 1u, 1u, 1u, 1u\n", 2, 5, 3, 2},
    {"untyped_atomic_logical(8) vgrf1<0>:UD, vgrf0:UD, 1u, 1u, 1u, 1u, 1u\n", 0, 0, 0, 0},
  };
  // Atomics serve here because the pass keeps the instruction when its result is dead, which
  // leaves a null destination to inspect.
  for (const row &r : rows) {
    SCOPED_TRACE(r.program);
    pass_fixture f(r.program);
    auto *atomic = static_cast<pav_scalar_insn *>(pav_bblock_first_insn(f.v()->cfg->blocks[0]));
    // Makes sure the parsed text really carries the row's stride; otherwise the region checks
    // would prove nothing about it.
    ASSERT_EQ(atomic->dst.stride, r.stride);
    EXPECT_TRUE(f.run(pav_fs_dead_code_eliminate));
    EXPECT_TRUE(pav_reg_is_null_arf(atomic->dst.hw));
    EXPECT_EQ(atomic->dst.hw.vstride, r.vstride);
    EXPECT_EQ(atomic->dst.hw.width, r.width);
    EXPECT_EQ(atomic->dst.hw.hstride, r.hstride);
    // The old step now lives in the hardware region alone; the IR's own stride and offset go back
    // to 1 and 0 whatever the row started with.
    EXPECT_EQ(atomic->dst.stride, 1);
    EXPECT_EQ(atomic->dst.offset, 0);
  }
}

// Which destination writes may be dropped is a column of the opcode list: every opcode up to 127
// when it carries no message, and the three atomics always. Adding an opcode among them moves
// numbers, and this test says so.
TEST(ScalarDce, DroppableDestinationsArePinnedToTheOpcodeNumbering) {
  // Walks the whole numbering, so a newly added opcode is checked without touching this loop.
  for (unsigned op = 0; op < PAV_NUM_OPCODES; op++) {
    SCOPED_TRACE(op);
    const bool atomic = op == PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL ||
                        op == PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL ||
                        op == PAV_OPCODE_TYPED_ATOMIC_LOGICAL;
    // The atomic test has to come first: 125 also lies below 127 and would otherwise be expected
    // as PAV_DST_OMIT_WITHOUT_MESSAGE. For other opcodes the number decides: 127 may lose its
    // destination when it has no message, 128 keeps it. The two fb_write rows of the table show
    // the middle rule, with mlen 1 keeping vgrf1 and no length turning it to null.
    const pav_dst_write want = atomic ? PAV_DST_OMIT
                               : op <= 127 ? PAV_DST_OMIT_WITHOUT_MESSAGE
                                           : PAV_DST_KEEP;
    EXPECT_EQ(pav_opcode_dst_write(op), want) << pav_virtual_opcode_name(op);
  }
  // These four literals hold the numbers themselves. The loop uses the atomics' names, so it would
  // follow a shifted atomic without complaint; an opcode inserted before 125 fails here.
  EXPECT_EQ(PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL, 127);
  EXPECT_EQ(PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL, 125);
  EXPECT_EQ(PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL, 139);
  EXPECT_EQ(PAV_OPCODE_TYPED_ATOMIC_LOGICAL, 140);
  // One past the last opcode: the lookup must answer with the conservative value, which keeps the
  // destination.
  EXPECT_EQ(pav_opcode_dst_write(PAV_NUM_OPCODES), PAV_DST_KEEP);
}

// Removals in several blocks: the later blocks' numbers are caught up once at the end, and every
// block's first and last ip is right (the fixture's graph check), including after a block went.
TEST(ScalarDce, DeferredRenumberingEndsRight) {
  // Six of the twelve instructions die, spread over the blocks: both leading adds, the whole first
  // then branch, one of two in the second, and one on each side of the fence. The add to vgrf7 is
  // the program's last instruction, so the last block's end has to move as well.
  const char *text = R"(
add(8) vgrf1:UD, vgrf0:UD, 1u
add(8) vgrf2:UD, vgrf0:UD, 2u
(+f0.1) if(8)
add(8) vgrf3:UD, vgrf0:UD, 3u
endif(8)
(+f0.1) if(8)
add(8) vgrf4:UD, vgrf0:UD, 4u
mov(8) vgrf5:UD, vgrf0:UD
endif(8)
add(8) vgrf6:UD, vgrf0:UD, 6u
scheduling_fence(8) null:UD, vgrf5:UD
add(8) vgrf7:UD, vgrf0:UD, 7u
)";
  pass_fixture f(text);
  // Taken before the pass, which shrinks num_blocks.
  const int blocks = f.v()->cfg->num_blocks;
  EXPECT_TRUE(f.run(pav_fs_dead_code_eliminate));
  EXPECT_EQ(f.v()->cfg->num_blocks, blocks - 1); // the first then branch is gone
  f.expect_program("(+f0.1) if(8)\nendif(8)\n(+f0.1) if(8)\nmov(8) vgrf5:UD, vgrf0:UD\nendif(8)\n"
                   "scheduling_fence(8) null:UD, vgrf5:UD\n");
}

TEST(ScalarDce, RandomProgramsComputeTheSame) {
  check_on_random_programs(pav_fs_dead_code_eliminate, 80, true);
}

} // namespace
