// The MI command emitter of every generation, run on korva-sim's command streamer: moves between
// immediates, memory and registers, the ALU operations gathered into MI_MATH, shifts, multiplies
// and inverted operands, with every register the emitter handed out given back.

#include "genx_fixture.h"

namespace {

using MiEmitter = genx_fixture;

TEST_P(MiEmitter, MovesValues)
{
   set_qword(0x100, 0x1122334455667788ull);
   // Immediates into memory, of both widths.
   ops.store(&e, korva_mi_mem32(at(0x000)), korva_mi_imm(0xdeadbeefcafef00dull));
   ops.store(&e, korva_mi_mem64(at(0x008)), korva_mi_imm(0xaaaabbbbccccddddull));
   // Memory into memory: a dword, a qword, and a dword widened to a qword.
   ops.store(&e, korva_mi_mem32(at(0x010)), korva_mi_mem32(at(0x104)));
   ops.store(&e, korva_mi_mem64(at(0x018)), korva_mi_mem64(at(0x100)));
   words()[0x028 / 4 + 1] = 0x77777777;
   ops.store(&e, korva_mi_mem64(at(0x028)), korva_mi_mem32(at(0x100)));
   // Into registers and back out: an immediate qword, a memory qword.
   ops.store(&e, korva_mi_reg64(0x2440), korva_mi_imm(0x0102030405060708ull)); // two registers
   ops.store(&e, korva_mi_mem64(at(0x030)), korva_mi_reg64(0x2440));
   ops.store(&e, korva_mi_reg32(0x2430), korva_mi_mem32(at(0x100)));
   ops.store(&e, korva_mi_mem32(at(0x038)), korva_mi_reg32(0x2430));
   if (alu()) {
      // A 32-bit register into a 64-bit one gets a zero high word; onto itself, nothing.
      ops.store(&e, korva_mi_reg64(0x2610), korva_mi_imm(~0ull));
      ops.store(&e, korva_mi_reg64(0x2610), korva_mi_reg32(0x2430));
      ops.store(&e, korva_mi_reg32(0x2610), korva_mi_reg32(0x2610));
   }
   const korva_sim_exec_record r = run();
   EXPECT_EQ(words()[0], 0xcafef00du);
   EXPECT_EQ(qword(0x008), 0xaaaabbbbccccddddull);
   EXPECT_EQ(words()[0x010 / 4], 0x11223344u);
   EXPECT_EQ(qword(0x018), 0x1122334455667788ull);
   EXPECT_EQ(qword(0x028), 0x55667788ull);
   EXPECT_EQ(qword(0x030), 0x0102030405060708ull);
   EXPECT_EQ(words()[0x038 / 4], 0x55667788u);
   EXPECT_EQ(words()[0x03c / 4], 0u) << "a dword store writes one dword";
   if (alu()) {
      EXPECT_EQ(reg64(r, 0x2610), 0x55667788ull);
   }
   EXPECT_EQ(e.allocated, 0u);
   // How immediates reach memory: dword stores, and from generation 8 one qword store for a
   // 64-bit immediate; the register-onto-itself move writes nothing.
   std::vector<uint32_t> sdi;
   size_t lrr = 0;
   for (const korva_sim_cs_packet &p : r.walk.packets) {
      if (strcmp(p.name, "MI_STORE_DATA_IMM") == 0)
         sdi.push_back(p.dwords);
      lrr += strcmp(p.name, "MI_LOAD_REGISTER_REG") == 0;
   }
   const std::vector<uint32_t> want_sdi =
      verx10 >= 80 ? std::vector<uint32_t>{4, 5, 4} : std::vector<uint32_t>{4, 4, 4, 4};
   EXPECT_EQ(sdi, want_sdi);
   EXPECT_EQ(lrr, alu() ? 1u : 0u);
}

// 64-bit values the ALU programs below start from, in memory at 0x100 and 0x108.
constexpr uint64_t kA = 0x00000001fffffff0ull, kB = 0x0000000000000020ull;

TEST_P(MiEmitter, AluOperationsAndInvertedOperands)
{
   if (!alu())
      GTEST_SKIP() << "no MI_MATH on generation 7";
   set_qword(0x100, kA);
   set_qword(0x108, kB);
   const korva_mi_operand a = korva_mi_mem64(at(0x100)), b = korva_mi_mem64(at(0x108));
   const struct {
      uint32_t op, store, operand;
      korva_mi_operand x, y;
      uint64_t want;
   } rows[] = {
      {KORVA_MI_ALU_ADD, KORVA_MI_ALU_STORE, KORVA_MI_ALU_ACCU, a, b, kA + kB},
      {KORVA_MI_ALU_SUB, KORVA_MI_ALU_STORE, KORVA_MI_ALU_ACCU, a, b, kA - kB},
      {KORVA_MI_ALU_SUB, KORVA_MI_ALU_STORE, KORVA_MI_ALU_CF, b, a, ~0ull}, // b below a
      {KORVA_MI_ALU_SUB, KORVA_MI_ALU_STOREINV, KORVA_MI_ALU_CF, b, a, 0},
      {KORVA_MI_ALU_SUB, KORVA_MI_ALU_STORE, KORVA_MI_ALU_CF, a, b, 0},
      {KORVA_MI_ALU_AND, KORVA_MI_ALU_STORE, KORVA_MI_ALU_ACCU, a, korva_mi_inv(b), kA & ~kB},
      {KORVA_MI_ALU_OR, KORVA_MI_ALU_STORE, KORVA_MI_ALU_ACCU, korva_mi_mem32(at(0x100)), b,
       (kA & 0xffffffffu) | kB},
      {KORVA_MI_ALU_XOR, KORVA_MI_ALU_STORE, KORVA_MI_ALU_ACCU, a, korva_mi_imm(~0ull), ~kA},
      {KORVA_MI_ALU_ADD, KORVA_MI_ALU_STORE, KORVA_MI_ALU_ACCU, korva_mi_inv(korva_mi_imm(0)),
       korva_mi_imm(0x1234), 0x1233},
      {KORVA_MI_ALU_ADD, KORVA_MI_ALU_STORE, KORVA_MI_ALU_ACCU, korva_mi_imm(5),
       korva_mi_inv(korva_mi_imm(5)), ~0ull},
      {KORVA_MI_ALU_SUB, KORVA_MI_ALU_STORE, KORVA_MI_ALU_ZF, a, a, ~0ull},
   };
   uint32_t out = 0x200;
   for (const auto &row : rows) {
      const korva_mi_operand res = ops.binop(&e, row.op, row.x, row.y, row.store, row.operand);
      ops.store_release(&e, korva_mi_mem64(at(out)), res);
      out += 8;
   }
   // Stores of inverted values: a register, memory, the immediates 0 and 5.
   ops.store_release(&e, korva_mi_mem64(at(0x300)), korva_mi_inv(a));
   ops.store_release(&e, korva_mi_mem32(at(0x308)), korva_mi_inv(korva_mi_imm(0)));
   ops.store_release(&e, korva_mi_mem64(at(0x310)), korva_mi_inv(korva_mi_imm(5)));
   korva_mi_operand r5 = korva_mi_new_reg(&e);
   ops.store(&e, r5, b);
   ops.store_release(&e, korva_mi_mem64(at(0x318)), korva_mi_inv(r5));
   run();
   out = 0x200;
   for (const auto &row : rows) {
      EXPECT_EQ(qword(out), row.want) << "row " << (out - 0x200) / 8;
      out += 8;
   }
   EXPECT_EQ(qword(0x300), ~kA);
   EXPECT_EQ(words()[0x308 / 4], ~0u);
   EXPECT_EQ(qword(0x310), ~5ull);
   EXPECT_EQ(qword(0x318), ~kB);
   EXPECT_EQ(e.allocated, 0u) << "every register given back";
}

TEST_P(MiEmitter, ShiftsAndMultiplies)
{
   if (!alu())
      GTEST_SKIP() << "no MI_MATH on generation 7";
   const uint64_t v = 0x89abcdef12345678ull;
   set_qword(0x100, v);
   const uint32_t shifts[] = {0, 1, 5, 31, 32, 33, 40, 63};
   uint32_t out = 0x200;
   for (uint32_t n : shifts) {
      const korva_mi_operand s = ops.shr(&e, korva_mi_mem64(at(0x100)), n);
      ops.store_release(&e, korva_mi_mem64(at(out)), n == 0 ? korva_mi_mem64(at(0x100)) : s);
      out += 8;
   }
   // Shifting by 64 or more, or an immediate, costs no command.
   const uint32_t before = (uint32_t)(cmd->batch.next - cmd->batch.start);
   EXPECT_EQ(ops.shr(&e, korva_mi_mem64(at(0x100)), 64).imm, 0u);
   EXPECT_EQ(ops.shr(&e, korva_mi_imm(v), 36).imm, (v >> 36) & 0xffffffffu);
   EXPECT_EQ((uint32_t)(cmd->batch.next - cmd->batch.start), before);
   // Multiplies by 0 to 9 of a register value.
   set_qword(0x108, 0x123456789ull);
   for (uint32_t n = 0; n < 10; n++) {
      const korva_mi_operand x = korva_mi_new_reg(&e);
      ops.store(&e, x, korva_mi_mem64(at(0x108)));
      ops.store_release(&e, korva_mi_mem64(at(0x300 + 8 * n)), ops.multiply(&e, x, n));
   }
   run();
   out = 0x200;
   for (uint32_t n : shifts) {
      EXPECT_EQ(qword(out), n == 0 ? v : (v >> n) & 0xffffffffu) << "shift " << n;
      out += 8;
   }
   for (uint32_t n = 0; n < 10; n++)
      EXPECT_EQ(qword(0x300 + 8 * n), 0x123456789ull * n) << "times " << n;
   EXPECT_EQ(e.allocated, 0u);
}

TEST_P(MiEmitter, AluOperationsShareMiMath)
{
   if (!alu())
      GTEST_SKIP() << "no MI_MATH on generation 7";
   // Seventeen operations on registers: one MI_MATH of 64 instructions, then one of 4 at the
   // next move.
   korva_mi_operand x = korva_mi_new_reg(&e);
   ops.store(&e, x, korva_mi_imm(1));
   for (int i = 0; i < 17; i++) {
      korva_mi_ref(&e, x);
      x = ops.binop(&e, KORVA_MI_ALU_ADD, x, x, KORVA_MI_ALU_STORE, KORVA_MI_ALU_ACCU);
   }
   ops.store_release(&e, korva_mi_mem64(at(0)), x);
   // An inverted immediate 0 into memory: [LOAD1, LOAD0, ADD, STORE] and a register store.
   ops.store_release(&e, korva_mi_mem32(at(8)), korva_mi_inv(korva_mi_imm(0)));
   const korva_sim_exec_record r = run();
   EXPECT_EQ(qword(0), 1ull << 17);
   EXPECT_EQ(words()[2], ~0u);
   std::vector<uint32_t> maths;
   std::vector<std::string> after_second_math;
   for (const korva_sim_cs_packet &p : r.walk.packets) {
      if (strcmp(p.name, "MI_MATH") == 0)
         maths.push_back(p.dwords - 1);
      else if (maths.size() == 3)
         after_second_math.push_back(p.name);
   }
   EXPECT_EQ(maths, (std::vector<uint32_t>{64, 4, 4}));
   ASSERT_FALSE(after_second_math.empty());
   EXPECT_EQ(after_second_math[0], "MI_STORE_REGISTER_MEM");
   EXPECT_EQ(e.allocated, 0u);
}

TEST_P(MiEmitter, BinopTakesTheResultRegisterFirst)
{
   if (!alu())
      GTEST_SKIP() << "no MI_MATH on generation 7";
   const korva_mi_operand held = korva_mi_new_reg(&e); // REG0
   const korva_mi_operand r = ops.binop(&e, KORVA_MI_ALU_ADD, held, korva_mi_mem32(at(0)),
                                        KORVA_MI_ALU_STORE, KORVA_MI_ALU_ACCU);
   EXPECT_EQ(r.reg, KORVA_MI_GPR_BASE + 8) << "REG1: the result before the temporary (REG2)";
   EXPECT_EQ(e.allocated, 0x2u) << "REG0 consumed, the temporary given back";
   EXPECT_EQ(e.alu_count, 4u);
   EXPECT_EQ(e.alu[1], korva_mi_alu(KORVA_MI_ALU_LOAD, KORVA_MI_ALU_SRCB, 2));
   korva_mi_release(&e, r);
   ops.flush(&e);
   run();
}

// The headers of the commands among dwords (MI commands have their length in bits 5:0).
std::vector<uint32_t> headers_of(const uint32_t *from, const uint32_t *to)
{
   std::vector<uint32_t> out;
   while (from < to) {
      out.push_back(*from);
      from += (*from >> 23) == 0 ? 1 : (*from & 0x3f) + 2;
   }
   return out;
}

// Each row of the copy table: the commands the copy is made of, by generation, and the value it
// leaves where it stores.
TEST_P(MiEmitter, CopyTableRowsGiveTheirCommands)
{
   const bool g8 = verx10 >= 80;
   const uint32_t sdi32 = 0x10000002, lrm = g8 ? 0x14800002 : 0x14800001;
   const uint32_t srm = g8 ? 0x12000002 : 0x12000001, lri1 = 0x11000001, lri2 = 0x11000003;
   const uint32_t cmm = 0x17000003, lrr = 0x15000001;
   // A memory dword into another: generation 8 copies it, 7.5 through a zero-extended temporary,
   // 7 through its scratch register.
   const std::vector<uint32_t> mem_mem = g8 ? std::vector<uint32_t>{cmm}
                                         : alu() ? std::vector<uint32_t>{lrm, lri1, srm}
                                                 : std::vector<uint32_t>{lrm, srm};
   auto twice = [](std::vector<uint32_t> v) {
      std::vector<uint32_t> out = v;
      out.insert(out.end(), v.begin(), v.end());
      return out;
   };
   auto then = [](std::vector<uint32_t> a, std::vector<uint32_t> b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
   };
   set_qword(0x100, 0x1122334455667788ull);
   ops.store(&e, korva_mi_reg64(0x2400), korva_mi_imm(0x99aabbccddeeff00ull));
   // (Generation 7 moves memory through 0x2440, so the register sources are elsewhere.)
   struct row {
      const char *name;
      korva_mi_operand dst, src;
      std::vector<uint32_t> commands;
      bool alu_only;
   } rows[] = {
      {"mem64 <- imm", korva_mi_mem64(at(0x200)), korva_mi_imm(0xa1a2a3a4b1b2b3b4ull),
       g8 ? std::vector<uint32_t>{0x10200003} : std::vector<uint32_t>{sdi32, sdi32}, false},
      {"mem64 <- mem64", korva_mi_mem64(at(0x208)), korva_mi_mem64(at(0x100)), twice(mem_mem),
       false},
      {"mem64 <- reg64", korva_mi_mem64(at(0x210)), korva_mi_reg64(0x2400), {srm, srm}, false},
      {"mem64 <- mem32", korva_mi_mem64(at(0x218)), korva_mi_mem32(at(0x104)),
       then(mem_mem, {sdi32}), false},
      {"reg64 <- imm", korva_mi_reg64(0x2430), korva_mi_imm(0x0102030405060708ull), {lri2}, false},
      {"mem32 <- imm", korva_mi_mem32(at(0x220)), korva_mi_imm(0xc0c1c2c3ull), {sdi32}, false},
      {"mem32 <- reg32", korva_mi_mem32(at(0x224)), korva_mi_reg32(0x2404), {srm}, false},
      {"mem32 <- mem64", korva_mi_mem32(at(0x228)), korva_mi_mem64(at(0x100)), mem_mem, false},
      {"reg32 <- imm", korva_mi_reg32(0x243c), korva_mi_imm(0x77), {lri1}, false},
      {"reg32 <- mem32", korva_mi_reg32(0x2438), korva_mi_mem32(at(0x100)), {lrm}, false},
      {"reg32 <- reg32", korva_mi_reg32(0x2618), korva_mi_reg32(0x2404), {lrr}, true},
      {"reg32 <- itself", korva_mi_reg32(0x2618), korva_mi_reg32(0x2618), {}, true},
   };
   for (const row &r : rows) {
      if (r.alu_only && !alu())
         continue;
      const uint32_t *mark = (const uint32_t *)cmd->batch.next;
      ops.store(&e, r.dst, r.src);
      EXPECT_EQ(headers_of(mark, (const uint32_t *)cmd->batch.next), r.commands) << r.name;
   }
   const korva_sim_exec_record rec = run();
   EXPECT_EQ(qword(0x200), 0xa1a2a3a4b1b2b3b4ull);
   EXPECT_EQ(qword(0x208), 0x1122334455667788ull);
   EXPECT_EQ(qword(0x210), 0x99aabbccddeeff00ull);
   EXPECT_EQ(qword(0x218), 0x11223344ull);
   EXPECT_EQ(reg64(rec, 0x2430), 0x0102030405060708ull);
   EXPECT_EQ(words()[0x220 / 4], 0xc0c1c2c3u);
   EXPECT_EQ(words()[0x224 / 4], 0x99aabbccu);
   EXPECT_EQ(words()[0x228 / 4], 0x55667788u);
   EXPECT_EQ(words()[0x22c / 4], 0u) << "a dword copy writes one dword";
   EXPECT_EQ(reg64(rec, 0x2438) & 0xffffffffu, 0x55667788u);
   EXPECT_EQ(reg64(rec, 0x2438) >> 32, 0x77u);
   if (alu()) {
      EXPECT_EQ(reg64(rec, 0x2618) & 0xffffffffu, 0x99aabbccu);
   }
}

// A run of 64-bit register stores writes the dwords of one copy per register, into objects with
// relocations and pinned ones alike, and on generation 8 also where a pinned object's addresses
// cross a 4 GiB line within the run; a small immediate into a qword writes the copy's dwords too.
TEST_P(MiEmitter, StoreRunsWriteWhatCopiesWrite)
{
   const uint32_t regs[] = {0x2440, 0x2310, 0x2448, 0x2328};
   const uint32_t stride = 24;
   auto recorded = [&](auto &&emit) {
      const uint32_t *from = (const uint32_t *)cmd->batch.next;
      emit();
      return std::vector<uint32_t>(from, (const uint32_t *)cmd->batch.next);
   };
   auto compare = [&](const ozk_gpu_addr &dst, const char *where) {
      const std::vector<uint32_t> run =
         recorded([&] { ops.store_regs64(&e, dst, stride, regs, 4); });
      const std::vector<uint32_t> copies = recorded([&] {
         for (uint32_t k = 0; k < 4; k++)
            ops.store(&e, korva_mi_mem64(ozk_gpu_addr{dst.bo, dst.offset + k * stride}),
                      korva_mi_reg64(regs[k]));
      });
      EXPECT_EQ(run, copies) << where;
      EXPECT_EQ(recorded([&] { ops.store_imm64(&e, dst, 1); }),
                recorded([&] { ops.store(&e, korva_mi_mem64(dst), korva_mi_imm(1)); }))
         << where;
   };
   ops.store(&e, korva_mi_reg64(0x2440), korva_mi_imm(0x1111222233334444ull));
   ops.store(&e, korva_mi_reg64(0x2448), korva_mi_imm(0x5555666677778888ull));
   compare(at(0x208), "the data object");
   EXPECT_EQ(recorded([&] { ops.store_regs64(&e, at(0x400), stride, regs, 0); }).size(), 0u);
   ops.store_regs64(&e, at(0x500), stride, regs, 4);
   ops.store_imm64(&e, at(0x600), 7);
   if (verx10 >= 80 && (data->exec_flags & KORVA_VEXA_EXEC_OBJECT_PINNED)) {
      // A pinned object 40 bytes below 4 GiB: the run's third store is past the line. Its
      // commands are recorded only to be compared, and taken out again.
      ozk_kernel_bo far = *data;
      far.offset = 0xffffffd8ull;
      const char *start = cmd->batch.next;
      compare(ozk_gpu_addr{&far, 0}, "across 4 GiB");
      cmd->batch.next = (char *)start;
   }
   run();
   EXPECT_EQ(qword(0x500), 0x1111222233334444ull);
   EXPECT_EQ(qword(0x500 + 2 * stride), 0x5555666677778888ull);
   EXPECT_EQ(qword(0x600), 7u);
   EXPECT_EQ(qword(0x208), 1u) << "the immediate came last";
   EXPECT_EQ(qword(0x208 + 2 * stride), 0x5555666677778888ull);
}

// The predicated store writes only while the MI predicate holds, from every kind of source.
TEST_P(MiEmitter, PredicatedStoresFollowThePredicate)
{
   set_qword(0x100, 0x1111222233334444ull);
   auto predicate = [&](bool holds) {
      ops.store(&e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC0), korva_mi_imm(holds ? 0 : 1));
      ops.store(&e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC1), korva_mi_imm(0));
      dwords({KORVA_MI_PREDICATE | KORVA_MI_PREDICATE_LOAD_LOAD | KORVA_MI_PREDICATE_COMBINE_SET |
              KORVA_MI_PREDICATE_COMPARE_SRCS_EQUAL});
   };
   memset(words() + 0x200 / 4, 0xee, 0x100);
   for (bool holds : {true, false}) {
      const uint32_t base = holds ? 0x200 : 0x280;
      predicate(holds);
      ops.store_if_predicate(&e, korva_mi_mem64(at(base)), korva_mi_imm(0xaaaabbbbccccddddull));
      ops.store_if_predicate(&e, korva_mi_mem64(at(base + 8)), korva_mi_mem64(at(0x100)));
      ops.store_if_predicate(&e, korva_mi_mem32(at(base + 16)), korva_mi_mem64(at(0x100)));
      ops.store_if_predicate(&e, korva_mi_mem64(at(base + 24)), korva_mi_mem32(at(0x104)));
      ops.store_if_predicate(&e, korva_mi_mem64(at(base + 32)), korva_mi_reg64(0x2440));
   }
   run();
   EXPECT_EQ(qword(0x200), 0xaaaabbbbccccddddull);
   EXPECT_EQ(qword(0x208), 0x1111222233334444ull);
   EXPECT_EQ(words()[0x210 / 4], 0x33334444u);
   EXPECT_EQ(words()[0x214 / 4], 0xeeeeeeeeu) << "a dword destination takes one dword";
   EXPECT_EQ(qword(0x218), 0x11112222ull);
   for (uint32_t b = 0x280; b < 0x2a8; b += 4)
      EXPECT_EQ(words()[b / 4], 0xeeeeeeeeu) << std::hex << b;
   EXPECT_EQ(e.allocated, 0u);
}

// Which registers the ALU reads directly and which ones the emitter counts: the comparisons are
// unsigned, so offsets below the register file are neither.
TEST(MiEmitterRegisters, GeneralPurposeRangesAreUnsigned)
{
   struct row {
      uint32_t reg;
      bool gpr, counted;
   } rows[] = {
      {0x2400, false, false}, {0x25f8, false, false}, {0x2600, true, true},
      {0x2668, true, true},   {0x2670, true, false},  {0x2678, true, false},
      {0x2680, false, false}, {0x0, false, false},
   };
   for (const row &r : rows) {
      EXPECT_EQ(korva_mi_is_gpr(korva_mi_reg64(r.reg)), r.gpr) << std::hex << r.reg;
      EXPECT_EQ(korva_mi_is_counted(korva_mi_reg64(r.reg)), r.counted) << std::hex << r.reg;
   }
}

// Fourteen registers can be held at once; a fifteenth is a fault of the caller, never REG14.
TEST_P(MiEmitter, RegisterAllocationStopsAtThirteen)
{
   for (uint32_t n = 0; n < 14; n++)
      EXPECT_EQ(korva_mi_new_reg(&e).reg, KORVA_MI_GPR_BASE + 8 * n);
   korva_mi_operand extra = {};
   EXPECT_DEBUG_DEATH(extra = korva_mi_new_reg(&e), "out of general-purpose registers");
#ifdef NDEBUG
   EXPECT_EQ(extra.reg, KORVA_MI_GPR_BASE + 8 * 13);
   EXPECT_EQ(cmd->batch.status, VK_ERROR_UNKNOWN);
#endif
   EXPECT_EQ(e.allocated & ~0x3fffu, 0u) << "REG14 and REG15 are never handed out";
   cmd->batch.status = VK_SUCCESS;
}

INSTANTIATE_TEST_SUITE_P(Generations, MiEmitter, ::testing::ValuesIn(genx_cases), genx_case_name);

} // namespace
