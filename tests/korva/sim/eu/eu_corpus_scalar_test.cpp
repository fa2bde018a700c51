// The back end's own instruction corpus on korva-sim's execution units: programs of every
// instruction kind the scalar generator emits (its ALU opcodes and their operand forms, 64-bit
// regions, channel groups and flags, math, sends, texture messages, control flow and the
// helpers' sequences), generated for generations 7, 7.5, 8 and the low-power 8, and every one of
// their instructions stepped on a thread. None may stop the run: what korva-sim still cannot
// execute is listed in its README, and no generator emits it.
#include <gtest/gtest.h>

#include "eu_corpus_run.h"
#include "scalar_gen_corpus.h"

namespace {

using scalar_gen_corpus::family;
using scalar_gen_corpus::families;

const char *const corpus_devices[] = {"gen70", "gen75", "gen80", "gen80lp"};

class EuScalarCorpus : public testing::TestWithParam<family> {};

TEST_P(EuScalarCorpus, EveryInstructionRuns) {
  const family &fam = GetParam();
  for (const char *name : corpus_devices) {
    const korva_device_info &info = backend_device_named(name);
    gen_fixture f(info);
    f.width = fam.width;
    fam.build(f);
    const uint32_t start = f.emit(fam.width);
    ASSERT_EQ(start, 0u) << name;
    const eu_corpus_result r = eu_corpus_step_all(info.verx10, info.platform, f.store(), f.end(), fam.width);
    EXPECT_GT(r.stepped, 0u) << fam.name << " on " << name;
    EXPECT_TRUE(r.stopped.empty()) << fam.name << " on " << name << " stops at\n"
                                   << eu_corpus_lines(r) << f.listing(start);
  }
}

INSTANTIATE_TEST_SUITE_P(EuCorpus, EuScalarCorpus, testing::ValuesIn(families),
                         [](const testing::TestParamInfo<family> &i) { return std::string(i.param.name); });

} // namespace
