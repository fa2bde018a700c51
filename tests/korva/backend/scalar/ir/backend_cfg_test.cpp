// The control-flow graph: construction for each kind of flow control with its edge kinds,
// random structured programs under random insertion, removal and merging against a checker of
// the graph's invariants, and dominators against a set-based computation.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cfg_checker.h"
#include "eu_fixture.h"
#include "korva/backend/isa/pav_disasm_info.h"
#include "scalar_fixture.h"

namespace {

// Appends a program written as words: mov, if, else, endif, do, while, break, cont; a leading
// '+' predicates the instruction.
void emit_program(scalar_fixture &f, const std::string &text) {
  std::istringstream in(text);
  std::string w;
  while (in >> w) {
    const bool predicated = w[0] == '+';
    if (predicated)
      w = w.substr(1);
    unsigned op = PAV_OPCODE_MOV;
    if (w == "if") op = PAV_OPCODE_IF;
    else if (w == "else") op = PAV_OPCODE_ELSE;
    else if (w == "endif") op = PAV_OPCODE_ENDIF;
    else if (w == "do") op = PAV_OPCODE_DO;
    else if (w == "while") op = PAV_OPCODE_WHILE;
    else if (w == "break") op = PAV_OPCODE_BREAK;
    else if (w == "cont") op = PAV_OPCODE_CONTINUE;
    else if (w != "mov") ADD_FAILURE() << w;
    f.append(op, predicated);
  }
}

pav_cfg *build(scalar_fixture &f, const std::string &text) {
  emit_program(f, text);
  pav_backend_shader_ensure_cfg(&f.shader);
  return f.shader.cfg;
}

// Each block's opcode names, "|" between blocks.
std::string blocks_text(scalar_fixture &f) {
  std::string s;
  for (pav_bblock *b : cfg_block_list(f.shader.cfg)) {
    if (!s.empty())
      s += " | ";
    std::string words;
    for (pav_ir_insn *i : block_insns(b)) {
      if (!words.empty())
        words += " ";
      words += pav_opcode_name(&f.compiler->isa, i->opcode);
    }
    s += words;
  }
  return s;
}

// Every edge as "from->to L" or "from->to P", sorted.
std::string edges_text(pav_cfg *cfg) {
  std::vector<std::string> edges;
  for (pav_bblock *b : cfg_block_list(cfg))
    for (auto [to, kind] : link_ends(&b->children))
      edges.push_back(std::to_string(b->num) + "->" + std::to_string(to) + (kind ? " P" : " L"));
  std::sort(edges.begin(), edges.end());
  std::string s;
  for (const std::string &e : edges)
    s += (s.empty() ? "" : ", ") + e;
  return s;
}

TEST(BackendCfg, Construction) {
  struct {
    const char *what, *program, *blocks, *edges;
  } cases[] = {
    {"straight line", "mov mov", "mov mov", ""},
    {"empty program", "", "", ""},
    {"if without else", "mov if mov endif mov", "mov if | mov | endif mov", "0->1 L, 0->2 L, 1->2 L"},
    {"if with else", "if mov else mov endif", "if | mov else | mov | endif",
     "0->1 L, 0->2 L, 1->2 P, 1->3 L, 2->3 L"},
    {"endif right after else", "if mov else endif", "if | mov else | endif", "0->1 L, 0->2 L, 1->2 L, 1->2 P"},
    {"do first", "do mov while mov", "do | mov while | mov", "0->1 L, 0->2 P, 1->1 L"},
    {"do after a block boundary", "if do mov +while endif", "if | do | mov while | endif",
     "0->1 L, 0->3 L, 1->2 L, 1->3 P, 2->1 L"},
    {"do after an instruction", "mov do mov +while", "mov | do | mov while | ", "0->1 L, 1->2 L, 1->3 P, 2->1 L"},
    {"predicated and plain break", "do +break mov break mov while", "do | break | mov break | mov while | ",
     "0->1 L, 0->4 P, 1->0 P, 1->2 L, 1->4 L, 2->0 P, 2->3 P, 2->4 L, 3->1 L"},
    {"predicated and plain cont", "do mov +cont mov cont while", "do | mov cont | mov cont | while | ",
     "0->1 L, 0->4 P, 1->1 L, 1->2 L, 2->1 L, 2->3 P, 3->1 L"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    scalar_fixture f;
    pav_cfg *cfg = build(f, c.program);
    EXPECT_EQ(cfg_check(cfg), "");
    EXPECT_EQ(blocks_text(f), c.blocks);
    EXPECT_EQ(edges_text(cfg), c.edges);
  }
}

TEST(BackendCfg, EmptyProgramHasOneEmptyBlock) {
  scalar_fixture f;
  pav_cfg *cfg = build(f, "");
  ASSERT_EQ(cfg->num_blocks, 1);
  EXPECT_EQ(cfg->blocks[0]->start_ip, 0);
  EXPECT_EQ(cfg->blocks[0]->end_ip, -1);
}

using BackendCfgDeathTest = testing::Test;

TEST(BackendCfgDeathTest, UnnestedFlowControlIsAnInternalError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char *program : {"else", "endif", "mov endif", "while", "break", "cont",
                              "if mov endif else", "do mov while while"}) {
    EXPECT_DEATH(
      {
        scalar_fixture f;
        build(f, program);
      },
      "internal compiler error") << program;
  }
}

// Removing the only instruction of a block removes the block; its parents reach its children,
// a path that was physical on either side staying physical, an edge already there keeping the
// more logical kind.
TEST(BackendCfg, RemovingABlockConnectsAround) {
  scalar_fixture f;
  pav_cfg *cfg = build(f, "if mov else mov endif mov");
  // B0 if | B1 mov else | B2 mov | B3 endif mov
  pav_ir_insn *only = block_insns(cfg->blocks[2])[0];
  pav_insn_unlink(only, cfg->blocks[2], false);
  EXPECT_EQ(cfg_check(cfg), "");
  EXPECT_EQ(blocks_text(f), "if | mov else | endif mov");
  // 1->2 was physical: 1->3 (now 1->2) was already logical and stays so; 0->2 and 0->3 merge.
  EXPECT_EQ(edges_text(cfg), "0->1 L, 0->2 L, 1->2 L");
  EXPECT_EQ(only->next, nullptr);
}

TEST(BackendCfg, RemovalKeepsThePhysicalKind) {
  scalar_fixture f;
  pav_cfg *cfg = build(f, "do mov break mov while");
  // B0 do | B1 mov break | B2 mov while | B3; 1->2 is physical (a plain break).
  pav_insn_unlink(block_insns(cfg->blocks[2])[0], cfg->blocks[2], false);
  EXPECT_EQ(cfg_check(cfg), "");
  pav_ir_insn *w = block_insns(cfg->blocks[2])[0];
  EXPECT_EQ(w->opcode, unsigned(PAV_OPCODE_WHILE));
  pav_insn_unlink(w, cfg->blocks[2], false);
  EXPECT_EQ(cfg_check(cfg), "");
  EXPECT_EQ(blocks_text(f), "do | mov break | ");
  // The break block reached the while block physically and the while went back to B1
  // logically: the new self edge is physical; 1->3 (now 1->2) was logical already.
  EXPECT_EQ(edges_text(cfg), "0->1 L, 0->2 P, 1->0 P, 1->1 P, 1->2 L");
}

TEST(BackendCfg, DeferredRemovalsSettleOnce) {
  scalar_fixture f;
  pav_cfg *cfg = build(f, "mov mov if mov mov endif mov if mov endif mov mov");
  // B0 mov mov if | B1 mov mov | B2 endif mov if | B3 mov | B4 endif mov mov
  pav_insn_unlink(block_insns(cfg->blocks[0])[0], cfg->blocks[0], true);
  pav_insn_unlink(block_insns(cfg->blocks[1])[1], cfg->blocks[1], true);
  EXPECT_EQ(cfg->blocks[2]->start_ip, 5); // stale until the deltas are applied
  // Emptying B3 applies its own pending delta before it goes.
  pav_insn_unlink(block_insns(cfg->blocks[3])[0], cfg->blocks[3], true);
  EXPECT_EQ(cfg->num_blocks, 4);
  pav_insn_unlink(block_insns(cfg->blocks[3])[2], cfg->blocks[3], true);
  EXPECT_NE(cfg_check(cfg), "");
  pav_cfg_apply_ip_deltas(cfg);
  EXPECT_EQ(cfg_check(cfg), "");
  EXPECT_EQ(blocks_text(f), "mov if | mov | endif mov if | endif mov");
  EXPECT_EQ(cfg->blocks[3]->start_ip, 6);
  EXPECT_EQ(cfg->blocks[3]->end_ip, 7);
}

TEST(BackendCfg, MergeAndCombine) {
  scalar_fixture f;
  pav_cfg *cfg = build(f, "mov if mov else mov endif mov do mov while");
  // B0 mov if | B1 mov else | B2 mov | B3 endif mov | B4 do | B5 mov while | B6
  EXPECT_FALSE(pav_bblock_can_combine_with(cfg->blocks[0], cfg->blocks[1])); // ends with if
  EXPECT_FALSE(pav_bblock_can_combine_with(cfg->blocks[1], cfg->blocks[2])); // ends with else
  EXPECT_FALSE(pav_bblock_can_combine_with(cfg->blocks[2], cfg->blocks[3])); // endif begins
  EXPECT_FALSE(pav_bblock_can_combine_with(cfg->blocks[3], cfg->blocks[4])); // do begins
  EXPECT_FALSE(pav_bblock_can_combine_with(cfg->blocks[4], cfg->blocks[5])); // ends with do
  EXPECT_FALSE(pav_bblock_can_combine_with(cfg->blocks[0], cfg->blocks[2])); // not adjacent

  // Without the endif the two blocks may combine: the endif goes with deferral.
  pav_insn_unlink(block_insns(cfg->blocks[3])[0], cfg->blocks[3], false);
  ASSERT_TRUE(pav_bblock_can_combine_with(cfg->blocks[2], cfg->blocks[3]));
  const int end = cfg->blocks[3]->end_ip;
  pav_cfg_merge_blocks(cfg->blocks[2], cfg->blocks[3]);
  EXPECT_EQ(cfg->blocks[2]->end_ip, end);
  EXPECT_EQ(cfg_check(cfg), "");
  EXPECT_EQ(blocks_text(f), "mov if | mov else | mov mov | do | mov while | ");
}

TEST(BackendCfg, UnlinkListDropsBothEnds) {
  scalar_fixture f;
  pav_cfg *cfg = build(f, "if mov else mov endif");
  pav_bblock_unlink_list(cfg->blocks[0], &cfg->blocks[0]->children);
  EXPECT_EQ(cfg_check(cfg), "");
  EXPECT_EQ(edges_text(cfg), "1->2 P, 1->3 L, 2->3 L");
  pav_bblock_unlink_list(cfg->blocks[3], &cfg->blocks[3]->parents);
  EXPECT_EQ(cfg_check(cfg), "");
  EXPECT_EQ(edges_text(cfg), "1->2 P");
}

TEST(BackendCfg, BuilderInsertsInsideBlocks) {
  scalar_fixture f;
  pav_cfg *cfg = build(f, "mov if mov endif mov");
  pav_bblock *then_block = cfg->blocks[1];
  pav_scalar_builder b = f.builder();
  b.block = then_block;
  b.cursor = block_insns(then_block)[0];
  pav_scalar_builder_mov(&b, vgrf(0), vgrf(1));
  b.cursor = &then_block->instructions.tail;
  pav_scalar_builder_mov(&b, vgrf(2), vgrf(3));
  EXPECT_EQ(cfg_check(cfg), "");
  EXPECT_EQ(blocks_text(f), "mov if | mov mov mov | endif mov");
  EXPECT_EQ(cfg->blocks[2]->start_ip, 5);
  pav_scalar_insn tmp;
  pav_scalar_insn_init_1src(&tmp, PAV_OPCODE_MOV, 8, vgrf(4), vgrf(5));
  pav_scalar_insn *copy = pav_scalar_builder_emit(&b, &tmp);
  pav_insn_unlink(copy, then_block, false);
  pav_insn_insert_after(block_insns(cfg->blocks[0])[0], cfg->blocks[0], copy);
  pav_scalar_insn_free_srcs(&tmp);
  EXPECT_EQ(cfg_check(cfg), "");
  EXPECT_EQ(blocks_text(f), "mov mov if | mov mov mov | endif mov");
}

// An insertion moves its own block's last ip at once and leaves the later blocks to catch up when
// their ips are read, in one walk for many changes; a merge after such a change counts the ips
// of the merged block from the block it joins.
TEST(BackendCfg, LaterIpsCatchUpWhenRead) {
  scalar_fixture f;
  pav_cfg *cfg = build(f, "mov if mov endif mov if mov endif mov");
  // B0 mov if | B1 mov | B2 endif mov if | B3 mov | B4 endif mov
  pav_scalar_builder b = f.builder();
  b.block = cfg->blocks[1];
  b.cursor = &cfg->blocks[1]->instructions.tail;
  pav_scalar_builder_mov(&b, vgrf(0), vgrf(1));
  b.block = cfg->blocks[3];
  b.cursor = block_insns(cfg->blocks[3])[0];
  pav_scalar_builder_mov(&b, vgrf(2), vgrf(3));
  EXPECT_EQ(cfg->blocks[1]->end_ip, 3);
  EXPECT_EQ(cfg->blocks[2]->start_ip, 3); // behind until read through the settling call
  pav_cfg_settle_ips(cfg);
  const int expected[][2] = {{0, 1}, {2, 3}, {4, 6}, {7, 8}, {9, 10}};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(cfg->blocks[i]->start_ip, expected[i][0]) << i;
    EXPECT_EQ(cfg->blocks[i]->end_ip, expected[i][1]) << i;
  }
  // B3 mov mov gets one more, then B4's endif goes: B3 and B4 combine while both lag.
  b.block = cfg->blocks[3];
  b.cursor = &cfg->blocks[3]->instructions.tail;
  pav_scalar_builder_mov(&b, vgrf(4), vgrf(5));
  pav_insn_unlink(block_insns(cfg->blocks[4])[0], cfg->blocks[4], false);
  ASSERT_TRUE(pav_bblock_can_combine_with(cfg->blocks[3], cfg->blocks[4]));
  pav_cfg_merge_blocks(cfg->blocks[3], cfg->blocks[4]);
  EXPECT_EQ(cfg->blocks[3]->end_ip, 10);
  EXPECT_EQ(cfg_check(cfg), "");
  EXPECT_EQ(blocks_text(f), "mov if | mov mov | endif mov if | mov mov mov mov");
}

// ---- Random structured programs ------------------------------------------------------------

// A random program of nested ifs (with or without else) and loops (with breaks and continues,
// predicated or not), plain instructions between.
void random_program(std::mt19937 &rng, std::string &out, int depth, bool in_loop) {
  const int items = 1 + int(rng() % 4);
  for (int k = 0; k < items; k++) {
    const unsigned pick = rng() % (depth < 4 ? 10 : 5);
    if (pick < 3 || (pick < 5 && !in_loop)) {
      out += "mov ";
    } else if (pick == 3) {
      out += rng() % 2 ? "+break " : "break ";
    } else if (pick == 4) {
      out += rng() % 2 ? "+cont " : "cont ";
    } else if (pick < 7) {
      out += "if ";
      random_program(rng, out, depth + 1, in_loop);
      if (rng() % 2) {
        out += "else ";
        random_program(rng, out, depth + 1, in_loop);
      }
      out += "endif ";
    } else {
      out += "do ";
      random_program(rng, out, depth + 1, true);
      out += rng() % 2 ? "+while " : "while ";
    }
  }
}

pav_ir_insn *new_mov(scalar_fixture &f) {
  pav_scalar_insn tmp;
  pav_scalar_insn_init_1src(&tmp, PAV_OPCODE_MOV, 8, vgrf(0), vgrf(1));
  pav_scalar_insn *insn = (pav_scalar_insn *)memctx_alloc(f.mem_ctx, sizeof(pav_scalar_insn));
  pav_scalar_insn_copy(insn, &tmp);
  memctx_set_destructor(insn, [](void *p) { pav_scalar_insn_free_srcs(static_cast<pav_scalar_insn *>(p)); });
  pav_scalar_insn_free_srcs(&tmp);
  return insn;
}

// The non-flow-control instructions with their blocks.
std::vector<std::pair<pav_ir_insn *, pav_bblock *>> plain_insns(pav_cfg *cfg) {
  std::vector<std::pair<pav_ir_insn *, pav_bblock *>> out;
  for (pav_bblock *b : cfg_block_list(cfg))
    for (pav_ir_insn *i : block_insns(b))
      if (!pav_insn_is_flow_control(i))
        out.push_back({i, b});
  return out;
}

TEST(BackendCfg, RandomEditsKeepTheGraphSound) {
  std::mt19937 rng(404);
  for (int round = 0; round < 300; round++) {
    std::string program;
    random_program(rng, program, 0, false);
    SCOPED_TRACE(program);
    scalar_fixture f;
    pav_cfg *cfg = build(f, program);
    ASSERT_EQ(cfg_check(cfg), "");
    for (int step = 0; step < 30; step++) {
      const unsigned what = rng() % 5;
      if (what == 0) {
        // Insert a mov before or after a random instruction, or at a block's end.
        pav_bblock *b = cfg->blocks[rng() % cfg->num_blocks];
        std::vector<pav_ir_insn *> insns = block_insns(b);
        if (insns.empty() || rng() % 3 == 0)
          pav_insn_insert_before(&b->instructions.tail, b, new_mov(f));
        else if (rng() % 2)
          pav_insn_insert_before(insns[rng() % insns.size()], b, new_mov(f));
        else
          pav_insn_insert_after(insns[rng() % insns.size()], b, new_mov(f));
      } else if (what <= 2) {
        // Remove one instruction now, or a sweep of them with the renumbering deferred.
        const bool defer = what == 2;
        const int count = defer ? 1 + int(rng() % 4) : 1;
        for (int k = 0; k < count; k++) {
          auto plain = plain_insns(cfg);
          if (plain.empty())
            break;
          auto [insn, block] = plain[rng() % plain.size()];
          pav_insn_unlink(insn, block, defer);
        }
        if (defer)
          pav_cfg_apply_ip_deltas(cfg);
      } else {
        // Merge the first pair of blocks that may combine, from a random start.
        const int start = int(rng() % cfg->num_blocks);
        for (int k = start; k + 1 < cfg->num_blocks; k++) {
          pav_bblock *a = cfg->blocks[k], *b = cfg->blocks[k + 1];
          if (!nir_seq_list_is_empty(&a->instructions) && !nir_seq_list_is_empty(&b->instructions) &&
              pav_bblock_can_combine_with(a, b)) {
            pav_cfg_merge_blocks(a, b);
            break;
          }
        }
      }
      ASSERT_EQ(cfg_check(cfg), "") << "step " << step << " kind " << what;
      if (cfg->num_blocks == 0)
        break;
    }
  }
}

TEST(BackendCfg, DominatorsEqualTheSetBasedOnes) {
  std::mt19937 rng(505);
  for (int round = 0; round < 400; round++) {
    std::string program;
    random_program(rng, program, 0, false);
    SCOPED_TRACE(program);
    scalar_fixture f;
    pav_cfg *cfg = build(f, program);
    const pav_idom_tree *tree = pav_backend_shader_idom(&f.shader);
    ASSERT_EQ(int(tree->num_parents), cfg->num_blocks);
    const std::vector<int> expected = set_based_idoms(cfg);
    for (int b = 0; b < cfg->num_blocks; b++) {
      const pav_bblock *got = tree->parents[b];
      ASSERT_EQ(got ? got->num : -1, expected[b]) << "block " << b;
    }
  }
}

TEST(BackendCfg, Intersect) {
  scalar_fixture f;
  pav_cfg *cfg = build(f, "mov if mov else do mov +while endif mov");
  // B0 mov if | B1 mov else | B2 do | B3 mov while | B4 endif mov
  const pav_idom_tree *tree = pav_backend_shader_idom(&f.shader);
  pav_bblock **b = cfg->blocks;
  EXPECT_EQ(pav_idom_tree_intersect(tree, b[1], b[3]), b[0]);
  EXPECT_EQ(pav_idom_tree_intersect(tree, b[3], b[2]), b[2]);
  EXPECT_EQ(pav_idom_tree_intersect(tree, b[4], b[4]), b[4]);
  EXPECT_EQ(pav_idom_tree_intersect(tree, b[0], b[4]), b[0]);
  EXPECT_EQ(tree->parents[0], b[0]);
  EXPECT_EQ(tree->parents[4], b[0]);
}

// The annotated disassembly reads a built graph: each block's first instruction opens it with
// its predecessors, its last closes it with its successors.
TEST(BackendCfg, AnnotatedDisassemblyPrintsRealGraphs) {
  scalar_fixture f("gen70");
  pav_cfg *cfg = build(f, "mov if mov endif mov");
  eu_program prog(70);
  pav_disasm_info *info = pav_disasm_info_create(&prog.isa, cfg);
  // One native mov stands for each instruction of the program.
  for (pav_bblock *b : cfg_block_list(cfg))
    for (pav_ir_insn *insn : block_insns(b)) {
      pav_disasm_info_annotate(info, insn, prog.p.next_insn_offset);
      pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
    }
  pav_disasm_info_new_group(info, prog.p.next_insn_offset);
  char *buf = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buf, &size);
  pav_disasm_dump_annotated(prog.p.store, 0, prog.p.next_insn_offset, info, nullptr, out);
  fclose(out);
  std::string text(buf, size);
  free(buf);
  std::string frame;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.find("START") != std::string::npos || line.find("END") != std::string::npos)
      frame += line + "\n";
  EXPECT_EQ(frame, "   START B0\n   END B0 ->B1 ->B2\n   START B1 <-B0\n   END B1 ->B2\n"
                   "   START B2 <-B1 <-B0\n   END B2\n") << text;
  memctx_free(info);
}

} // namespace
