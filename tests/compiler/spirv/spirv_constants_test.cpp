// Constants and specialization constants: spec-list entries, composites and their undef flag,
// null constants, and OpSpecConstantOp folded through the constant evaluator, with the
// 16- and 8-bit float results checked against an independent reference.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "spirv_test_util.h"

namespace {

// Ends with the memory model, so test text continues with decorations, types and constants. The
// Linkage capability lets a module do without an entry point, in keeping with create_library in
// with_constants.
const char *const head = "OpCapability Shader\nOpCapability Linkage\nOpCapability Int8\n"
                         "OpCapability Int64\nOpCapability Float16\n"
                         "OpMemoryModel Logical GLSL450\n";

// Releases the list on every way out of a test, including the early return of a failed ASSERT.
// Declare it before the spv_run that points at the list, so that it is destroyed after it.
struct spec_list_holder {
  spirv_spec_list *list = nullptr;
  ~spec_list_holder() { spirv_spec_list_destroy(list); }
};

// Takes assembled words so that a caller can patch them first, as the narrow float test does.
// Expectations go into the callback, which is handed the translator; anything needed later should
// be copied out there.
bool with_constants(spv_run &run, const std::vector<uint32_t> &words,
                    const std::function<void(vtn_translator *)> &inspect)
{
  run.options.create_library = true;
  return spv_with_sections(run, words, 5, inspect);
}

// ASSERT macros cannot be used in a function returning bool, so a failed assembly is reported with
// EXPECT and the empty words are still passed on.
bool with_constants(spv_run &run, const std::string &text,
                    const std::function<void(vtn_translator *)> &inspect)
{
  std::vector<uint32_t> words = spv_assemble(head + text);
  EXPECT_FALSE(words.empty()) << text;
  return with_constants(run, words, inspect);
}

TEST(SpirvConstants, SpecializationEntries)
{
  // The 64-bit pattern has its lowest and highest bits set, stored low byte first. It reads back
  // as 0x8000000000000001 only if all eight bytes are taken.
  const uint8_t zero4[4] = {}, one64[8] = {1, 0, 0, 0, 0, 0, 0, 0x80};
  // Each value differs from the defaults of the constants it is offered to, so wrongly using an
  // entry shows: the first eight bytes of big would read as 1, where the default is 5.
  const uint8_t big[16] = {1}, three[3] = {9, 9, 9}, seven4[4] = {7};
  spec_list_holder spec;
  // Room for nine entries; the calls below fill indices 0 to 8. Their third argument is the data
  // size in bytes, and the same SpecId may occur more than once.
  spec.list = spirv_spec_list_create(9);
  ASSERT_TRUE(spirv_spec_list_set(spec.list, 0, 1, 0, nullptr, 0));  // size 0: passed over
  // Shares SpecId 1 with the empty entry before it, so the search must go on after passing that
  // one over. The default of %10 is true, and the zero turns it false.
  ASSERT_TRUE(spirv_spec_list_set(spec.list, 1, 1, 4, zero4, 0));
  // Read by two constants: the 64-bit %11 takes it, while the 32-bit %17 has to reject it and keep
  // 44.
  ASSERT_TRUE(spirv_spec_list_set(spec.list, 2, 2, 8, one64, 0));
  ASSERT_TRUE(spirv_spec_list_set(spec.list, 3, 3, 0, nullptr, 0));
  // Entries whose size is not the constant's are passed over too: the constant keeps its
  // default, or takes a later entry of its size.
  ASSERT_TRUE(spirv_spec_list_set(spec.list, 4, 4, 16, big, 0));
  ASSERT_TRUE(spirv_spec_list_set(spec.list, 5, 5, 3, three, 0));
  // SpecId 5 now has entries of 3 and 8 bytes but none of 4, so both the 32-bit %15 and the
  // boolean %18 keep their defaults.
  ASSERT_TRUE(spirv_spec_list_set(spec.list, 6, 5, 8, one64, 0));
  // The wrong size comes first on purpose: %16 must get past these eight bytes to reach the
  // four-byte 7 in the next entry.
  ASSERT_TRUE(spirv_spec_list_set(spec.list, 7, 6, 8, one64, 0));
  ASSERT_TRUE(spirv_spec_list_set(spec.list, 8, 6, 4, seven4, 0));

  spv_run run;
  // Has to be set before translation, because the entries are applied while the constants are
  // being read.
  run.spec_list = spec.list;
  EXPECT_TRUE(with_constants(run,
    "OpDecorate %10 SpecId 1\nOpDecorate %11 SpecId 2\nOpDecorate %12 SpecId 3\n"
    "OpDecorate %13 SpecId 9\nOpDecorate %14 SpecId 4\nOpDecorate %15 SpecId 5\n"
    "OpDecorate %16 SpecId 6\nOpDecorate %17 SpecId 2\nOpDecorate %18 SpecId 5\n"
    "%2 = OpTypeBool\n%3 = OpTypeInt 64 0\n%4 = OpTypeInt 32 0\n"
    "%10 = OpSpecConstantTrue %2\n%11 = OpSpecConstant %3 5\n%12 = OpSpecConstantTrue %2\n"
    "%13 = OpSpecConstant %4 77\n%14 = OpSpecConstant %3 5\n%15 = OpSpecConstant %4 66\n"
    "%16 = OpSpecConstant %4 55\n%17 = OpSpecConstant %4 44\n%18 = OpSpecConstantTrue %2\n",
    [](vtn_translator *b) {
      // The numeric ids in the text serve directly as indices into the value table, so the
      // assembler must keep them as written.
      EXPECT_FALSE(b->values[10].constant->values[0].b); // entry holds 0
      EXPECT_EQ(b->values[11].constant->values[0].u64, 0x8000000000000001ull);
      EXPECT_TRUE(b->values[12].constant->values[0].b); // only a size-0 entry: as written
      EXPECT_EQ(b->values[13].constant->values[0].u32, 77u); // no entry
      EXPECT_EQ(b->values[14].constant->values[0].u64, 5u);  // 16 bytes for 8
      EXPECT_EQ(b->values[15].constant->values[0].u32, 66u); // 3 and 8 bytes for 4
      EXPECT_EQ(b->values[16].constant->values[0].u32, 7u);  // the later 4-byte entry
      EXPECT_EQ(b->values[17].constant->values[0].u32, 44u); // 8 bytes for 4
      EXPECT_TRUE(b->values[18].constant->values[0].b);      // a bool takes 4 bytes only
    }))
    << run.all_text();
}

TEST(SpirvConstants, CompositesNullsAndTheirFlags)
{
  spv_run run;
  // Selects plain 32-bit offsets for Workgroup pointers, which decides the bit pattern expected of
  // the null pointer %22.
  run.options.shared_addr_format = nir_addr_format_offset32;
  EXPECT_TRUE(with_constants(run,
    "%4 = OpTypeInt 32 0\n%5 = OpTypeVector %4 2\n%6 = OpUndef %4\n%7 = OpConstant %4 3\n"
    "%10 = OpConstantComposite %5 %6 %6\n%11 = OpConstantComposite %5 %6 %7\n"
    "%12 = OpConstantNull %5\n%20 = OpTypeStruct %4\n%21 = OpTypePointer Workgroup %20\n"
    "%22 = OpConstantNull %21\n%23 = OpTypeFloat 32\n"
    "%24 = OpTypeImage %23 2D 0 0 0 1 Unknown\n%25 = OpConstantNull %24\n"
    "%26 = OpConstant %4 4\n%27 = OpTypeArray %20 %26\n%28 = OpConstantNull %27\n",
    [](vtn_translator *b) {
      // The undef flag requires every constituent to be undefined: %10 has two such, while the
      // single constant 3 in %11 is enough to clear it.
      EXPECT_TRUE(b->values[10].flags & VTN_VALUE_IS_UNDEF_CONSTANT);
      EXPECT_FALSE(b->values[11].flags & VTN_VALUE_IS_UNDEF_CONSTANT);
      EXPECT_EQ(b->values[11].constant->values[1].u32, 3u);
      EXPECT_TRUE(b->values[12].flags & VTN_VALUE_IS_NULL_CONSTANT);
      EXPECT_TRUE(b->values[12].constant->is_null);
      // Shared-memory offsets use all ones as the null address.
      EXPECT_EQ(b->values[22].constant->values[0].u32, 0xffffffffu);
      // is_null stands for an all-zero value, so a null pointer made of ones must not carry it,
      // although it came from OpConstantNull.
      EXPECT_FALSE(b->values[22].constant->is_null);
      EXPECT_FALSE(b->values[25].constant->is_null);
      const nir_const_init *arr = b->values[28].constant;
      // A failed ASSERT leaves only this callback, but that is enough to keep the read of
      // elements[3] from going past a shorter array.
      ASSERT_EQ(arr->num_elements, 4u);
      // The elements are the same pointer, not just equal values, so writing through one would
      // change all four.
      EXPECT_EQ(arr->elements[0], arr->elements[3]); // one shared null element
    }))
    << run.all_text();

  struct refusal {
    const char *text;
    const char *message;
  };
  // In the second case %6 is a type id, which is neither a constant nor an undef. The last one
  // asks for 2^23 elements, so the size limit has to lie below that.
  const refusal refusals[] = {
    {"%4 = OpTypeInt 32 0\n%5 = OpTypeVector %4 2\n%7 = OpConstant %4 3\n"
     "%10 = OpConstantComposite %5 %7\n",
     "SpvOpConstantComposite has 1 constituents, expected 2"},
    {"%4 = OpTypeInt 32 0\n%5 = OpTypeVector %4 2\n%6 = OpTypeFloat 32\n"
     "%10 = OpConstantComposite %5 %6 %6\n",
     "only constants or undefs allowed for SpvOpConstantComposite"},
    {"%4 = OpTypeInt 32 0\n%7 = OpConstant %4 3\n%10 = OpConstantComposite %4 %7\n",
     "Result type of SpvOpConstantComposite must be a composite type"},
    {"%4 = OpTypeInt 32 0\n%10 = OpConstantTrue %4\n",
     "Result type of SpvOpConstantTrue must be OpTypeBool"},
    {"%4 = OpTypeInt 32 0\n%6 = OpTypeFloat 32\n%7 = OpConstant %4 8388608\n"
     "%8 = OpTypeArray %6 %7\n%9 = OpConstantNull %8\n",
     "The null constant of an array of 8388608 elements is too large"},
  };
  for (const refusal &r : refusals) {
    spv_run bad;
    EXPECT_FALSE(with_constants(bad, r.text, [](vtn_translator *) {})) << r.text;
    EXPECT_TRUE(bad.mentions(r.message)) << r.text << ": " << bad.all_text();
  }
}

TEST(SpirvConstants, SpecConstantOperations)
{
  spv_run run;
  EXPECT_TRUE(with_constants(run,
    "%3 = OpTypeInt 8 0\n%4 = OpTypeInt 32 0\n%5 = OpTypeVector %4 4\n%6 = OpTypeVector %4 2\n"
    "%10 = OpConstant %3 200\n%11 = OpConstant %3 100\n"
    "%12 = OpSpecConstantOp %3 IAdd %10 %11\n"
    "%20 = OpConstant %4 1\n%21 = OpConstant %4 2\n"
    "%22 = OpConstantComposite %5 %20 %21 %20 %21\n"
    "%23 = OpSpecConstantOp %6 VectorShuffle %22 %22 5 0xFFFFFFFF\n"
    "%24 = OpSpecConstantOp %4 CompositeExtract %22 1\n"
    "%25 = OpSpecConstantOp %5 CompositeInsert %20 %22 1\n"
    "%26 = OpSpecConstantOp %4 ShiftLeftLogical %21 %11\n"
    "%27 = OpSpecConstantOp %4 UGreaterThan %21 %20\n",
    [](vtn_translator *b) {
      // 200 + 100 is 300, and 300 - 256 leaves 44: the sum wraps at the width of the result type.
      EXPECT_EQ(b->values[12].constant->values[0].u8, 44u); // 300 at 8 bits
      // Shuffle literals count through both operands in turn, so 5 is component 5 - 4 = 1 of the
      // second vector, which holds 2.
      EXPECT_EQ(b->values[23].constant->values[0].u32, 2u);
      // The component selected by 0xFFFFFFFF is undefined in SPIR-V. The translator fills it with
      // a fixed pattern across all 64 bits, and this pins that pattern down.
      EXPECT_EQ(b->values[23].constant->values[1].u64, 0xdeadbeefdeadbeefull);
      EXPECT_EQ(b->values[24].constant->values[0].u32, 2u);
      // The object comes before the composite in CompositeInsert, so the 1 of %20 replaces the 2
      // at index 1.
      EXPECT_EQ(b->values[25].constant->values[1].u32, 1u);
      EXPECT_EQ(b->values[22].constant->values[1].u32, 2u); // the source is not changed
      // The shift amount is an 8-bit constant while the base has 32 bits. Only its low five bits
      // count: 100 % 32 is 4, and 2 << 4 gives 32.
      EXPECT_EQ(b->values[26].constant->values[0].u32, 2u << 100 % 32);
    }))
    << run.all_text();

  struct refusal {
    const char *op;
    const char *message;
  };
  // The shared text supplies %22 as a four-component vector. Two of them allow shuffle literals 0
  // to 7, so 8 is the first one out, and extraction may use 0 to 3. The third case tries to index
  // further into a scalar.
  const refusal refusals[] = {
    {"%30 = OpSpecConstantOp %6 VectorShuffle %22 %22 8 0",
     "All Component literals must either be FFFFFFFF or in [0, N - 1] (inclusive)."},
    {"%30 = OpSpecConstantOp %4 CompositeExtract %22 4",
     "0th index of SpvOpCompositeExtract is 4 but the type has only 4 elements"},
    {"%30 = OpSpecConstantOp %4 CompositeExtract %22 1 0",
     "SpvOpCompositeExtract must only index into composite types"},
    {"%7 = OpTypeFloat 32\n%8 = OpTypeBool\n%31 = OpConstant %7 1\n"
     "%30 = OpSpecConstantOp %8 FConvert %31",
     "SpvOpFConvert has no IR conversion to its 1-bit result type"},
  };
  for (const refusal &r : refusals) {
    spv_run bad;
    EXPECT_FALSE(with_constants(bad,
      std::string("%4 = OpTypeInt 32 0\n%5 = OpTypeVector %4 4\n%6 = OpTypeVector %4 2\n"
                  "%20 = OpConstant %4 1\n%22 = OpConstantComposite %5 %20 %20 %20 %20\n") +
        r.op + "\n",
      [](vtn_translator *) {}))
      << r.op;
    EXPECT_TRUE(bad.mentions(r.message)) << r.op << ": " << bad.all_text();
  }
}

// The reference's answers for lines "kind op a b".
std::vector<uint32_t> reference(const std::string &lines)
{
  // A pipe opened for reading carries only the script's output, so the input lines have to reach
  // it through a file.
  const std::string in = spv_scratch_dir("f8ref") + "/in.txt";
  FILE *f = fopen(in.c_str(), "w");
  fputs(lines.c_str(), f);
  fclose(f);
  FILE *p = popen(("python3 " ZORN_SPIRV_TEST_DIR "/float8_reference.py < " + in).c_str(), "r");
  std::vector<uint32_t> out;
  unsigned v;
  // Reading stops at the end or at the first token that is not hexadecimal, so a failing script
  // gives a short or empty vector, which the caller detects by its size.
  while (p && fscanf(p, "%x", &v) == 1)
    out.push_back(v);
  if (p)
    pclose(p);
  return out;
}

TEST(SpirvConstants, NarrowFloatsAgainstTheReference)
{
  // kind and saturate have to agree: a kind ending in sat tells the reference to saturate, and the
  // flag adds the decoration to the module. encoding is the word written into the float type's
  // last operand.
  struct narrow_case {
    const char *kind; // reference kind
    uint32_t width, encoding;
    const char *op;   // SPIR-V operation
    const char *ref_op;
    uint32_t a, b;
    bool saturate;
  };
  // The two e4m3 multiplications have the same operands and differ only in saturation, which
  // isolates the effect of the decoration.
  const narrow_case cases[] = {
    {"bf16", 16, 0, "FAdd", "add", 0x3f80, 0x3f81, false},
    {"bf16", 16, 0, "FMul", "mul", 0x4049, 0x4049, false},
    {"bf16", 16, 0, "FSub", "sub", 0x3f80, 0x3c00, false},
    {"e4m3", 8, 4214, "FAdd", "add", 0x38, 0x39, false},
    {"e4m3", 8, 4214, "FMul", "mul", 0x7e, 0x40, false},
    {"e4m3sat", 8, 4214, "FMul", "mul", 0x7e, 0x40, true},
    {"e5m2", 8, 4215, "FAdd", "add", 0x3c, 0x3d, false},
    {"e5m2sat", 8, 4215, "FMul", "mul", 0x7b, 0x40, true},
  };
  std::string lines;
  for (const narrow_case &c : cases) {
    char line[64];
    snprintf(line, sizeof(line), "%s %s %x %x\n", c.kind, c.ref_op, c.a, c.b);
    lines += line;
  }
  // All cases go to the reference in one run, which answers in the same order, so want[i] belongs
  // to cases[i].
  const std::vector<uint32_t> want = reference(lines);
  ASSERT_EQ(want.size(), std::size(cases));

  for (size_t i = 0; i < std::size(cases); i++) {
    const narrow_case &c = cases[i];
    char text[512];
    snprintf(text, sizeof(text),
             "%s%%4 = OpTypeInt %u 0\n%%10 = OpConstant %%4 %u\n%%11 = OpConstant %%4 %u\n"
             "%%12 = OpSpecConstantOp %%4 %s %%10 %%11\n",
             c.saturate ? "OpDecorate %12 RelaxedPrecision\n" : "",
             c.width, c.a, c.b, c.op);
    std::vector<uint32_t> words = spv_assemble(std::string(head) + text);
    ASSERT_FALSE(words.empty()) << text;
    // The assembler knows neither the encodings nor 8-bit floats: the integer type of the
    // same width becomes the encoded float type (both take four words), so the constants'
    // value words hold the codes as they are.
    for (size_t w = 5; w < words.size(); w += words[w] >> 16) {
      // The saturation decoration is spelt RelaxedPrecision for the assembler.
      if (words[w] == ((3u << 16) | SpvOpDecorate) && words[w + 1] == 12 &&
          words[w + 2] == SpvDecorationRelaxedPrecision)
        words[w + 2] = SpvDecorationSaturatedToLargestFloat8NormalConversionEXT;
      if (words[w] == ((4u << 16) | SpvOpTypeInt) && words[w + 1] == 4) {
        // The id and width words stay as they are; the signedness word is the one that becomes the
        // encoding.
        words[w] = (4u << 16) | SpvOpTypeFloat;
        words[w + 3] = c.encoding;
      }
    }
    spv_run run;
    uint32_t got = 0;
    EXPECT_TRUE(with_constants(run, words, [&](vtn_translator *b) {
      // The width decides which member holds the code, and got carries it out of the callback for
      // the comparison below.
      got = c.width == 16 ? b->values[12].constant->values[0].u16
                          : b->values[12].constant->values[0].u8;
    })) << text << run.all_text();
    // e4m3fn has two NaN codes (either sign); the sign of a NaN result is not fixed.
    const bool nan_e4m3 = c.width == 8 && c.encoding == 4214 && (want[i] & 0x7f) == 0x7f;
    // Depends on the reference's answer and not on the row, so the sign bit is ignored only where
    // a NaN is expected: 0x7f and 0xff then both pass, and any other result must match exactly.
    if (nan_e4m3)
      EXPECT_EQ(got & 0x7f, 0x7fu) << c.kind << " " << c.op;
    else
      EXPECT_EQ(got, want[i]) << c.kind << " " << c.op << std::hex << " " << c.a << " " << c.b;
  }
}

} // namespace
