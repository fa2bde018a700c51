// The compare mode on korva-sim's execution units: a thread run on the interpreter and by a
// second run (here the interpreter again, or the interpreter over a program one instruction
// unlike the first, as a translator that got it wrong would run) from the same start. Runs that
// agree pass with each message answered once; the first difference, in a register or in a
// message, stops the thread naming the instruction, what differs and both values; a kernel
// without a second run runs interpreted, counted.
#include <gtest/gtest.h>

#include <memory>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "eu_fixture.h"
#include "korva/sim/eu/eu_compare.h"

namespace {

pav_hw_reg ud(unsigned nr) { return pav_retype(pav_vec8_grf(nr, 0), PAV_TYPE_UD); }

// The program the second run runs instead of the thread's: empty for the thread's own.
std::vector<uint8_t> unlike;

bool second_run(const ksim_eu_device &d, ksim_eu_program *prog, ksim_eu_thread *t, const ksim_eu_message_ops &msg,
                uint64_t *budget, std::string *error, ksim_eu_result *result)
{
   if (unlike.empty()) {
      *result = ksim_eu_interpret(d, prog, t, msg, budget, error);
      return true;
   }
   ksim_eu_program other;
   other.fetch = [](void *, uint32_t offset, void *out, uint32_t bytes) {
      if ((uint64_t)offset + bytes > unlike.size())
         return false;
      memcpy(out, unlike.data() + offset, bytes);
      return true;
   };
   *result = ksim_eu_interpret(d, &other, t, msg, budget, error);
   return true;
}

// What the thread's program holds, built on a bench: `k` changes one instruction of it.
enum class change { none, add_operand, message, no_send };

void emit(eu_bench &b, change k)
{
   pav_eu_default_exec_size(&b.p, 3);
   pav_eu_emit_mov(&b.p, ud(10), pav_imm_ud(1));
   pav_eu_emit_add(&b.p, ud(11), ud(10), pav_imm_ud(2));
   pav_eu_emit_add(&b.p, ud(12), ud(11), pav_imm_ud(k == change::add_operand ? 4 : 3));
   pav_eu_emit_mov(&b.p, ud(20), pav_imm_ud(k == change::message ? 6 : 5));
   // The timestamp, read by both runs.
   pav_eu_emit_mov(&b.p, ud(21), pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, 0xc0, 0, PAV_TYPE_UD, PAV_VSTRIDE_0,
                                         PAV_WIDTH_4, PAV_HSTRIDE_1, PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW));
   if (k == change::no_send)
      pav_eu_emit_mov(&b.p, ud(30), pav_imm_ud(0));
   else
      pav_eu_emit_send_indirect(&b.p, PAV_SFID_DATAPORT_CONST, ud(30), ud(20), pav_imm_ud(0), 1u << 25 | 1u << 20,
                                false);
   pav_eu_emit_add(&b.p, ud(31), ud(30), ud(12));
}

// Offsets of the program's instructions (16 bytes each, uncompacted).
constexpr uint32_t SECOND_ADD = 2 * 16, MESSAGE_MOV = 3 * 16, SEND = 5 * 16;

class eu_compare : public ::testing::TestWithParam<int> {
protected:
   ksim_eu_exec_mode before = ksim_eu_get_exec_mode();
   void SetUp() override {
      ksim_eu_set_exec_mode(ksim_eu_exec_mode::compare);
      ksim_eu_compare_set_second_run(second_run);
      unlike.clear();
   }
   void TearDown() override {
      ksim_eu_compare_set_second_run(nullptr);
      ksim_eu_set_exec_mode(before);
      unlike.clear();
   }
   // Runs the program with the second run's unlike it by `k`; the error.
   std::string run(eu_bench &b, change k) {
      emit(b, change::none);
      if (k != change::none) {
         eu_bench other(GetParam(), 8);
         emit(other, k);
         other.end_thread();
         unlike.assign((const uint8_t *)other.p.store, (const uint8_t *)other.p.store + other.p.next_insn_offset);
      }
      // The message answers each lane with 100 plus its message's dword.
      b.on_send = [](ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t, uint32_t, std::string *) {
         for (unsigned c = 0; c < 8; c++) {
            uint32_t v;
            memcpy(&v, t->grf + 32 * insn.src[0].nr + 4 * c, 4);
            v += 100;
            memcpy(t->grf + 32 * insn.dst.nr + 4 * c, &v, 4);
         }
         return true;
      };
      return b.run();
   }
};

TEST_P(eu_compare, runs_that_agree_pass_with_each_message_answered_once)
{
   eu_bench b(GetParam(), 8);
   const ksim_eu_compare_counts was = ksim_eu_compare_counts_get();
   EXPECT_EQ(run(b, change::none), "");
   EXPECT_EQ(b.sends.size(), 1u); // the record answered the second run's
   EXPECT_EQ(b.get<uint32_t>(31, 3), 105u + 6u);
   EXPECT_EQ(ksim_eu_compare_counts_get().compared, was.compared + 1);
}

TEST_P(eu_compare, the_first_difference_names_its_instruction_register_and_values)
{
   struct row {
      change k;
      const char *names; // what the error names
   };
   // A send unlike the record's is traced back to the instruction that left the other value.
   const std::string add = "byte " + std::to_string(SECOND_ADD) + " (add): g12.0: interpreted 0x6, translated 0x7";
   const std::string send = "byte " + std::to_string(MESSAGE_MOV) + " (mov): g20.0: interpreted 0x5, translated 0x6; then byte " +
                            std::to_string(SEND) + " (send): the send's message register g20.0: interpreted 0x5, translated 0x6";
   const std::string none = "byte " + std::to_string(SEND) + " (send): g30.0: interpreted 0x69, translated 0x0; "
                            "the translated run did not make this send";
   const row rows[] = {{change::add_operand, add.c_str()}, {change::message, send.c_str()}, {change::no_send, none.c_str()}};
   // Each difference also reaches the log, a line each, whatever the caller makes of the error.
   const char *tmp = getenv("TEST_TMPDIR");
   const std::string log = std::string(tmp ? tmp : "/tmp") + "/eu_compare_" + std::to_string(GetParam()) + ".log";
   remove(log.c_str());
   setenv("KORVA_SIM_COMPARE_LOG", log.c_str(), 1);
   const ksim_eu_compare_counts was = ksim_eu_compare_counts_get();
   std::vector<std::string> errors;
   for (const row &r : rows) {
      eu_bench b(GetParam(), 8);
      const std::string error = run(b, r.k);
      EXPECT_EQ(error.rfind(r.names, 0), 0u) << error;
      EXPECT_NE(error.find("differs from the interpreted"), std::string::npos) << error;
      EXPECT_NE(error.find("generation " + std::to_string(GetParam()) + ", SIMD8)"), std::string::npos) << error;
      EXPECT_EQ(b.sends.size(), 1u);
      errors.push_back("differs " + error);
   }
   unsetenv("KORVA_SIM_COMPARE_LOG");
   EXPECT_EQ(ksim_eu_compare_counts_get().differed, was.differed + 3);
   std::vector<std::string> lines;
   if (FILE *f = fopen(log.c_str(), "r")) {
      char line[4096];
      while (fgets(line, sizeof line, f))
         lines.push_back(std::string(line, strcspn(line, "\n")));
      fclose(f);
   }
   EXPECT_EQ(lines, errors);
   remove(log.c_str());
}

TEST_P(eu_compare, a_kernel_without_a_second_run_runs_interpreted)
{
   // A second run that has no translation of the kernel, as the translator says of one it
   // does not take.
   ksim_eu_compare_set_second_run([](const ksim_eu_device &, ksim_eu_program *, ksim_eu_thread *,
                                     const ksim_eu_message_ops &, uint64_t *, std::string *, ksim_eu_result *) {
      return false;
   });
   eu_bench b(GetParam(), 8);
   const ksim_eu_compare_counts was = ksim_eu_compare_counts_get();
   EXPECT_EQ(run(b, change::add_operand), "");
   EXPECT_EQ(b.get<uint32_t>(31, 0), 105u + 6u);
   EXPECT_EQ(ksim_eu_compare_counts_get().skipped, was.skipped + 1);
   EXPECT_EQ(ksim_eu_compare_counts_get().compared, was.compared);
}

// A thread on the heap followed by memory nothing may read: under AddressSanitizer a read past
// the thread's storage, however far (a payload register number can put it 4.5 KiB past the
// register file), is reported.
struct fenced_thread {
   alignas(64) uint8_t bytes[16384];
   ksim_eu_thread *t;
   fenced_thread() {
      t = new (bytes) ksim_eu_thread;
#if defined(__SANITIZE_ADDRESS__)
      ASAN_POISON_MEMORY_REGION(bytes + sizeof *t, sizeof bytes - sizeof *t);
#endif
   }
   ~fenced_thread() {
#if defined(__SANITIZE_ADDRESS__)
      ASAN_UNPOISON_MEMORY_REGION(bytes + sizeof *t, sizeof bytes - sizeof *t);
#endif
      t->~ksim_eu_thread();
   }
};

// A send whose payload register lies past r127 holds no register of the file in every mode: the
// message handler refuses it (as the data port does), and nothing reads past the register file
// on the way (the compare mode records the message registers of each send before answering it).
TEST(eu_send_payload, a_payload_register_past_r127_is_no_register_in_every_mode)
{
   const ksim_eu_exec_mode before = ksim_eu_get_exec_mode();
   struct row {
      unsigned nr, mlen;
   };
   static const row rows[] = {{128, 15}, {250, 4}, {255, 15}};
   for (int verx10 : {70, 75, 80})
      for (ksim_eu_exec_mode mode : {ksim_eu_exec_mode::interpret, ksim_eu_exec_mode::translate, ksim_eu_exec_mode::compare})
         for (const row &r : rows) {
            SCOPED_TRACE(std::to_string(verx10) + " " + ksim_eu_exec_mode_name(mode) + " r" + std::to_string(r.nr));
            eu_bench b(verx10, 16);
            pav_eu_default_exec_size(&b.p, 4);
            pav_eu_emit_send_indirect(&b.p, PAV_SFID_DATAPORT_DATA, pav_retype(pav_null_reg(), PAV_TYPE_UW), ud(22),
                                      pav_imm_ud(0), r.mlen << 25 | 13u << 14 | 0xe << 8 | 1, false);
            b.set(b.last(), PAV_F_SRC0_REG_NR, r.nr);
            b.end_thread();
            b.code.assign((const uint8_t *)b.p.store, (const uint8_t *)b.p.store + b.p.next_insn_offset);
            ksim_eu_program prog;
            prog.fetch = [](void *user, uint32_t offset, void *out, uint32_t bytes) {
               const std::vector<uint8_t> &code = *(const std::vector<uint8_t> *)user;
               if ((uint64_t)offset + bytes > code.size())
                  return false;
               memcpy(out, code.data() + offset, bytes);
               return true;
            };
            prog.user = &b.code;
            prog.cached = true;
            prog.address = 0x10000;
            unsigned sent = 0;
            const ksim_eu_message_ops ops{[](void *user, ksim_eu_thread *, const ksim_eu_insn &, uint32_t, uint32_t,
                                             std::string *error) {
                                             ++*(unsigned *)user;
                                             *error = "refused";
                                             return false;
                                          },
                                          &sent};
            auto fenced = std::make_unique<fenced_thread>();
            ksim_eu_thread_init(fenced->t, 16, 0xffff);
            ksim_eu_set_exec_mode(mode);
            ksim_eu_compare_set_second_run(nullptr);
            uint64_t budget = 100;
            std::string error;
            const ksim_eu_result result = ksim_eu_run(b.dev, &prog, fenced->t, ops, &budget, &error);
            ksim_eu_set_exec_mode(before);
            EXPECT_EQ(result, ksim_eu_result::error) << error;
            EXPECT_EQ(error, "byte 0 (send): refused");
            EXPECT_EQ(sent, 1u); // the compare mode's record answered the translated run's
         }
}

INSTANTIATE_TEST_SUITE_P(gens, eu_compare, ::testing::Values(70, 75, 80),
                         [](const ::testing::TestParamInfo<int> &i) { return "gen" + std::to_string(i.param); });

} // namespace
