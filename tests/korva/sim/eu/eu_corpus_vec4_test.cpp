// The back end's own instruction corpus on korva-sim's execution units, vec4 path: programs of
// every instruction kind the vec4 generator emits (its ALU opcodes in align16 with swizzles,
// write masks and the align16 predicates, control flow, math, the 64-bit moves and the helpers'
// sequences), generated for generations 7, 7.5 and 8 (where the vec4 path runs: vertex,
// tessellation and geometry shaders before generation 8), each instruction stepped on a
// thread. None may stop the run.
#include <gtest/gtest.h>

#include "eu_corpus_run.h"
#include "vec4_gen_corpus.h"

namespace {

using namespace vec4_gen_corpus;

// 64-bit arithmetic of the vec4 path: generation 7.0 counts its execution size in 32-bit lanes.
void doubles_family(vec4_gen_fixture &f) {
  f.add(PAV_OPCODE_ADD, g(10, PAV_TYPE_DF), {g(2, PAV_TYPE_DF), g(4, PAV_TYPE_DF)});
  f.add(PAV_OPCODE_MUL, g(12, PAV_TYPE_DF), {g(2, PAV_TYPE_DF), g(4, PAV_TYPE_DF)});
  f.add(PAV_OPCODE_MAD, g(14, PAV_TYPE_DF), {g(2, PAV_TYPE_DF), g(4, PAV_TYPE_DF), g(6, PAV_TYPE_DF)});
  f.add(PAV_OPCODE_CMP, null_hw(PAV_TYPE_DF), {g(2, PAV_TYPE_DF), g(4, PAV_TYPE_DF)})->cond_mod = PAV_CONDITIONAL_L;
  f.add(PAV_OPCODE_SEL, g(16, PAV_TYPE_DF), {g(2, PAV_TYPE_DF), g(4, PAV_TYPE_DF)})->predicate = 1;
}

struct family {
  const char *name;
  void (*build)(vec4_gen_fixture &);
};

const family families[] = {
  {"alu", alu_family}, {"flow", flow_family}, {"math", math_family}, {"moves", moves_family}, {"doubles", doubles_family},
};

const char *const corpus_devices[] = {"gen70", "gen75", "gen80"};

class EuVec4Corpus : public testing::TestWithParam<family> {};

TEST_P(EuVec4Corpus, EveryInstructionRuns) {
  const family &fam = GetParam();
  for (const char *name : corpus_devices) {
    vec4_gen_fixture f(name);
    fam.build(f);
    f.emit();
    const eu_corpus_result r = eu_corpus_step_all(f.devinfo.verx10, f.devinfo.platform, f.program, f.code_end, 8);
    EXPECT_GT(r.stepped, 0u) << fam.name << " on " << name;
    EXPECT_TRUE(r.stopped.empty()) << fam.name << " on " << name << " stops at\n"
                                   << eu_corpus_lines(r) << f.listing();
  }
}

INSTANTIATE_TEST_SUITE_P(EuCorpus, EuVec4Corpus, testing::ValuesIn(families),
                         [](const testing::TestParamInfo<family> &i) { return std::string(i.param.name); });

} // namespace
