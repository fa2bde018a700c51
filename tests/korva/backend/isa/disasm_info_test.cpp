// Annotated disassembly: groups from annotations, error insertion and the dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compiler/ir/nir.h"
#include "compiler/ir/nir_print.h"
#include "eu_fixture.h"
#include "korva/backend/isa/pav_disasm_info.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"
#include "korva/devinfo/korva_debug.h"

namespace {

// One block B3 holding a do and two movs, reached from B1 and B2 and going on to B1.
struct one_block_graph {
  // The lists and the block array hold addresses of members of this same object, so a graph must
  // stay where it was built; a copy would still point into the original.
  pav_ir_insn insns[3] = {};
  pav_bblock b1 = {}, b2 = {}, b3 = {};
  pav_bblock_link from1 = {}, from2 = {}, to1 = {};
  // Only B3 belongs to the graph's block array. B1 and B2 exist so that the links have a block
  // number to print.
  pav_bblock *blocks[1] = {&b3};
  pav_cfg cfg = {};

  one_block_graph() {
    const uint32_t opcodes[3] = {PAV_OPCODE_DO, PAV_OPCODE_MOV, PAV_OPCODE_MOV};
    const char *const notes[3] = {"loop", "body", "tail"};
    // The lists must be initialised before the pushes below, since a zeroed list is not yet a
    // valid empty one.
    for (pav_bblock *b : {&b1, &b2, &b3}) {
      nir_seq_list_init(&b->instructions);
      nir_seq_list_init(&b->parents);
      nir_seq_list_init(&b->children);
    }
    b1.num = 1;
    b2.num = 2;
    b3.num = 3;
    for (int i = 0; i < 3; i++) {
      insns[i].opcode = opcodes[i];
      insns[i].annotation = notes[i];
      nir_seq_list_push_tail(&b3.instructions, &insns[i]);
    }
    from1.block = &b1;
    from2.block = &b2;
    to1.block = &b1;
    // The push order of the parents is the order in which the heading prints them: <-B1, then
    // <-B2.
    nir_seq_list_push_tail(&b3.parents, &from1);
    nir_seq_list_push_tail(&b3.parents, &from2);
    nir_seq_list_push_tail(&b3.children, &to1);
    cfg.blocks = blocks;
    cfg.num_blocks = 1;
  }
};

// Prints the whole program with its groups into a string. The cycles array is indexed by block
// number and may be null, in which case the heading carries no cycle count.
std::string dump(eu_program &prog, pav_disasm_info *info, const unsigned *cycles) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buf, &size);
  pav_disasm_dump_annotated(prog.p.store, 0, prog.p.next_insn_offset, info, cycles, f);
  // The stream must be closed before buf and size are used, because open_memstream brings them up
  // to date only on a flush or close. The buffer then belongs to the caller, hence the free.
  fclose(f);
  std::string s(buf, size);
  free(buf);
  return s;
}

TEST(DisasmInfo, OneStretchWithoutBlocks) {
  eu_program prog(70);
  pav_disasm_info *info = pav_disasm_info_create(&prog.isa, nullptr);
  pav_disasm_info_new_group(info, 0);
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(4, 0), pav_vec8_grf(5, 0));
  // The last group starts where the code ends and so closes the stretch before it. Without a graph
  // there are no block headings, and the two semicolons counted below are one for each mov.
  pav_disasm_info_new_group(info, prog.p.next_insn_offset);
  std::string text = dump(prog, info, nullptr);
  EXPECT_EQ(text.find("START"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), ';'), 2);
  EXPECT_EQ(text.back(), '\n');
  memctx_free(info);
}

TEST(DisasmInfo, BlocksAnnotationsAndDo) {
  // Clears the ann flag whatever the environment held, because the first half of this test expects
  // no annotation text.
  unsetenv("KORVA_DEBUG");
  korva_debug_init_once();
  korva_debug_read_env();
  eu_program prog(70);
  one_block_graph graph;
  pav_ir_insn *insns = graph.insns;
  const pav_cfg &cfg = graph.cfg;
  pav_disasm_info *info = pav_disasm_info_create(&prog.isa, &cfg);
  pav_disasm_info_annotate(info, &insns[0], 0); // DO emits nothing from generation 6
  pav_disasm_info_annotate(info, &insns[1], 0);
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
  pav_disasm_info_annotate(info, &insns[2], 16);
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
  pav_disasm_info_new_group(info, 32);
  int groups = 0;
  for (pav_disasm_group *g = info->first; g; g = g->next)
    groups++;
  // Four calls name only three distinct offsets, 0, 16 and 32: the DO and the first mov share
  // offset 0.
  EXPECT_EQ(groups, 3);
  // Indexed by block number, not by position in the graph, so B3 finds its 42 in the fourth entry
  // although it is the only block.
  const unsigned cycles[4] = {0, 0, 0, 42};
  std::string with = dump(prog, info, cycles);
  // A result of 0 from rfind with position 0 means that the text begins with this heading.
  EXPECT_EQ(with.rfind("   START B3 <-B1 <-B2 (42 cycles)\n", 0), 0u) << with;
  EXPECT_NE(with.find("   END B3 ->B1\n"), std::string::npos);
  EXPECT_EQ(with.find("loop"), std::string::npos); // annotations need the ann flag
  std::string without = dump(prog, info, nullptr);
  EXPECT_EQ(without.rfind("   START B3 <-B1 <-B2\n", 0), 0u);
  memctx_free(info);

  // The flag is turned on before the second info is built and off only after its dump, so it is in
  // force both while annotating and while printing.
  setenv("KORVA_DEBUG", "ann", 1);
  korva_debug_read_env();
  pav_disasm_info *ann = pav_disasm_info_create(&prog.isa, &cfg);
  pav_disasm_info_annotate(ann, &insns[1], 0);
  pav_disasm_info_annotate(ann, &insns[2], 16);
  pav_disasm_info_new_group(ann, 32);
  std::string annotated = dump(prog, ann, nullptr);
  unsetenv("KORVA_DEBUG");
  korva_debug_read_env();
  EXPECT_NE(annotated.find("   body\n"), std::string::npos);
  EXPECT_NE(annotated.find("   tail\n"), std::string::npos);
  memctx_free(ann);
}

// With the ann flag the IR instruction a group came from is printed before its code, once for
// consecutive groups of the same instruction.
TEST(DisasmInfo, PrintsTheIrInstruction) {
  setenv("KORVA_DEBUG", "ann", 1);
  korva_debug_read_env();
  eu_program prog(70);
  void *ctx = memctx_create(nullptr);
  static const nir_compiler_options options = {};
  nir_shader_ir *shader = nir_shader_ir_create(ctx, 0, &options);
  nir_undef_insn *undef = nir_undef_alloc(shader, 1, 32);
  char *buf = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buf, &size);
  nir_print_one_instr(&undef->insn, f);
  fclose(f);
  // The expected line comes from the IR printer itself, with the dump's indent of three spaces and
  // a newline added, so the test does not depend on how an undef is spelled.
  const std::string ir_line = "   " + std::string(buf, size) + "\n";
  free(buf);
  // Indent and newline alone make 4 characters, so a longer line proves that the printer wrote
  // something to search for.
  ASSERT_GT(ir_line.size(), 4u);

  pav_ir_insn first = {}, second = {};
  first.opcode = second.opcode = PAV_OPCODE_MOV;
  // Two separate backend instructions share one IR instruction, so a second printing can be
  // avoided only by comparing the IR pointers.
  first.annotation_ir = second.annotation_ir = &undef->insn;
  pav_disasm_info *info = pav_disasm_info_create(&prog.isa, nullptr);
  pav_disasm_info_annotate(info, &first, 0);
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
  pav_disasm_info_annotate(info, &second, 16);
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(4, 0), pav_vec8_grf(5, 0));
  pav_disasm_info_new_group(info, 32);
  std::string text = dump(prog, info, nullptr);
  // The environment is put back before the ASSERT below, which would leave the function on
  // failure.
  unsetenv("KORVA_DEBUG");
  korva_debug_read_env();
  size_t at = text.find(ir_line);
  ASSERT_EQ(at, 0u) << text;
  EXPECT_EQ(text.find(ir_line, at + 1), std::string::npos) << text;
  memctx_free(info);
  memctx_free(ctx);
}

TEST(DisasmInfo, InsertErrorSplitsAndAppends) {
  eu_program prog(70);
  pav_disasm_info *info = pav_disasm_info_create(&prog.isa, nullptr);
  pav_disasm_info_new_group(info, 0);
  pav_disasm_info_new_group(info, 64);
  // The error covers the instruction at bytes 16 to 31, so the group from 0 to 64 is split at 32
  // and the first part takes the text. The second error finds the split already made and is
  // appended. The third ends at 64, where a group already begins, so it needs no split and lands
  // in the group at 32.
  pav_disasm_insert_error(info, 16, 16, "\tERROR: a\n");
  pav_disasm_insert_error(info, 16, 16, "\tERROR: b\n");
  pav_disasm_insert_error(info, 48, 16, "\tERROR: c\n");
  std::vector<std::pair<uint32_t, std::string>> got;
  for (pav_disasm_group *g = info->first; g; g = g->next)
    got.push_back({g->offset, g->error ? g->error : ""});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], std::make_pair(0u, std::string("\tERROR: a\n\tERROR: b\n")));
  EXPECT_EQ(got[1], std::make_pair(32u, std::string("\tERROR: c\n")));
  EXPECT_EQ(got[2], std::make_pair(64u, std::string()));
  memctx_free(info);
}

} // namespace
