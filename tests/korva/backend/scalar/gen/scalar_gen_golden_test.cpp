// Golden listings of the scalar generator: one table per opcode family, each holding one program
// per device (generations 4, 4.5, 5, 6, 7.0, 7.5, 8 and the low-power 8) in the disassembler's
// text. Every program also passes the validator and disassembler check. BACKEND_UPDATE_GOLDENS
// rewrites the tables.
#include <sstream>

#include "golden_text.h"
#include "scalar_gen_corpus.h"

#ifndef SCALAR_GEN_GOLDEN_DIR
#error "SCALAR_GEN_GOLDEN_DIR names the folder of the goldens"
#endif

namespace {

using scalar_gen_corpus::family;
using scalar_gen_corpus::families;

std::string table_of(const family &fam) {
  std::ostringstream out;
  for (const backend_device &dev : backend_devices()) {
    gen_fixture f(dev.info);
    f.width = fam.width;
    fam.build(f);
    if (nir_seq_list_is_empty(&f.shader.instructions))
      continue;
    const uint32_t start = f.emit(fam.width);
    EXPECT_TRUE(f.sound(start)) << fam.name << " on " << dev.name;
    out << "# " << dev.name << "\n" << f.listing(start) << "\n";
  }
  return out.str();
}

class ScalarGenGolden : public testing::TestWithParam<family> {};

TEST_P(ScalarGenGolden, Listing) {
  const family &fam = GetParam();
  expect_golden_text(std::string(SCALAR_GEN_GOLDEN_DIR) + "/scalar_gen_" + fam.name + ".txt",
                     table_of(fam));
}

INSTANTIATE_TEST_SUITE_P(ScalarGen, ScalarGenGolden, testing::ValuesIn(families),
                         [](const testing::TestParamInfo<family> &i) { return std::string(i.param.name); });

} // namespace
