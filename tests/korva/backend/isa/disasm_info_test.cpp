// Annotated disassembly: groups from annotations, error insertion and the dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "eu_fixture.h"
#include "korva/backend/pav_backend_cfg.h"
#include "korva/backend/pav_disasm_info.h"
#include "korva/devinfo/korva_debug.h"

namespace {

std::string dump(eu_program &prog, pav_disasm_info *info, const unsigned *cycles) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buf, &size);
  pav_disasm_dump_annotated(prog.p.store, 0, prog.p.next_insn_offset, info, cycles, f);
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
  pav_disasm_info_new_group(info, prog.p.next_insn_offset);
  std::string text = dump(prog, info, nullptr);
  EXPECT_EQ(text.find("START"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), ';'), 2);
  EXPECT_EQ(text.back(), '\n');
  memctx_free(info);
}

TEST(DisasmInfo, BlocksAnnotationsAndDo) {
  unsetenv("KORVA_DEBUG");
  korva_debug_init_once();
  korva_debug_read_env();
  eu_program prog(70);
  pav_ir_insn insns[3] = {{PAV_OPCODE_DO, nullptr, "loop"}, {PAV_OPCODE_MOV, nullptr, "body"},
                          {PAV_OPCODE_MOV, nullptr, "tail"}};
  pav_bblock b1 = {1, nullptr, nullptr, nullptr, nullptr}, b2 = {2, nullptr, nullptr, nullptr, nullptr};
  pav_bblock_link from2 = {&b2, nullptr}, from1 = {&b1, &from2};
  pav_bblock_link to1 = {&b1, nullptr};
  pav_bblock b3 = {3, &insns[0], &insns[2], &from1, &to1};
  const pav_bblock *blocks[] = {&b3};
  pav_cfg cfg = {blocks, 1};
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
  EXPECT_EQ(groups, 3);
  const unsigned cycles[4] = {0, 0, 0, 42};
  std::string with = dump(prog, info, cycles);
  EXPECT_EQ(with.rfind("   START B3 <-B1 <-B2 (42 cycles)\n", 0), 0u) << with;
  EXPECT_NE(with.find("   END B3 ->B1\n"), std::string::npos);
  EXPECT_EQ(with.find("loop"), std::string::npos); // annotations need the ann flag
  std::string without = dump(prog, info, nullptr);
  EXPECT_EQ(without.rfind("   START B3 <-B1 <-B2\n", 0), 0u);
  memctx_free(info);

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

TEST(DisasmInfo, InsertErrorSplitsAndAppends) {
  eu_program prog(70);
  pav_disasm_info *info = pav_disasm_info_create(&prog.isa, nullptr);
  pav_disasm_info_new_group(info, 0);
  pav_disasm_info_new_group(info, 64);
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
