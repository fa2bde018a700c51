// korva-compile's reading of SPIR-V (descriptors, interface locations, refusals), the partner
// stages it builds around a shader, and the register count of a listing.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compile_session.h"
#include "partner_stages.h"
#include "spirv_shader_info.h"

#include "four_tesc.spv.h"
#include "inputs_vert.spv.h"
#include "lines_geom.spv.h"
#include "outputs_frag.spv.h"
#include "points_tese.spv.h"
#include "resources_comp.spv.h"

namespace {

using namespace korva_compile;

// Takes the array by reference so N, the word count handed to the reader, comes from the included
// module itself. A refused module records a failure without stopping the test, and whatever was
// read so far is returned, so callers check sizes before they index.
template <size_t N>
shader_info read(const uint32_t (&words)[N])
{
   shader_info info;
   std::string error;
   EXPECT_TRUE(read_shader_info(words, N, &info, &error)) << error;
   return info;
}

// Sizes are asserted before anything is indexed. Equal sizes plus a match for each row, with no
// set and binding pair listed twice, mean that the reader reports these descriptors and no others,
// in whatever order.
TEST(ShaderInfo, DescriptorsOfEveryKindWithTheirCounts)
{
   const shader_info info = read(resources_comp);
   ASSERT_EQ(info.entry_points.size(), 1u);
   EXPECT_EQ(info.entry_points[0].model, 5u);
   EXPECT_EQ(info.entry_points[0].name, "main");
   EXPECT_EQ(mode_operand(info.entry_points[0], 17, 0), 8u); // LocalSize x
   EXPECT_TRUE(info.push_constants);
   struct row {
      uint32_t set, binding;
      VkDescriptorType type;
      uint32_t count;
   } want[] = {
      {0, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
      {0, 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1},
      {0, 2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1},
      {1, 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 4},
      {1, 1, VK_DESCRIPTOR_TYPE_SAMPLER, 1},
      {1, 2, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1},
      {2, 0, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1},
      {2, 1, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1},
      {2, 3, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 16}, // no length: the layout's fixed count
   };
   ASSERT_EQ(info.descriptors.size(), std::size(want));
   for (const row &w : want) {
      bool found = false;
      for (const descriptor &d : info.descriptors)
         if (d.set == w.set && d.binding == w.binding) {
            found = true;
            EXPECT_EQ(d.type, w.type) << w.set << "." << w.binding;
            EXPECT_EQ(d.count, w.count) << w.set << "." << w.binding;
         }
      EXPECT_TRUE(found) << w.set << "." << w.binding;
   }
}

// An expected interface variable: its first location, how many consecutive locations it takes, and
// the components in each. In the vertex inputs below, {2, 4, 4} takes locations 2 to 5, so the
// next starts at 6; that one has two slots, which puts the last at 8.
struct location_row {
   uint32_t location, slots, components;
   scalar_kind kind;
};

// Matches by location, so the order in which the reader reports them is free. The size assertion
// returns from this helper alone: the calling test carries on with its next list, and `what` tells
// the failures apart.
void expect_locations(const std::vector<location> &got, std::vector<location_row> want, const char *what)
{
   ASSERT_EQ(got.size(), want.size()) << what;
   for (const location_row &w : want) {
      bool found = false;
      for (const location &l : got)
         if (l.location == w.location) {
            found = true;
            EXPECT_EQ(l.slots, w.slots) << what << " " << w.location;
            EXPECT_EQ(l.components, w.components) << what << " " << w.location;
            // Cast so that gtest compares and prints plain numbers.
            EXPECT_EQ((int)l.kind, (int)w.kind) << what << " " << w.location;
         }
      EXPECT_TRUE(found) << what << " " << w.location;
   }
}

TEST(ShaderInfo, InterfaceLocations)
{
   const shader_info vs = read(inputs_vert), fs = read(outputs_frag), gs = read(lines_geom);
   expect_locations(vs.inputs,
                    {{0, 1, 3, scalar_kind::float32}, {1, 1, 2, scalar_kind::sint},
                     {2, 4, 4, scalar_kind::float32}, {6, 2, 4, scalar_kind::float64},
                     {8, 1, 1, scalar_kind::uint}},
                    "vertex inputs");
   expect_locations(vs.outputs, {{0, 1, 4, scalar_kind::float32}}, "vertex outputs");
   // The block's members follow one another from the block's location.
   expect_locations(fs.inputs,
                    {{0, 1, 2, scalar_kind::float32}, {1, 1, 4, scalar_kind::sint},
                     {3, 1, 1, scalar_kind::float32}},
                    "fragment inputs");
   expect_locations(fs.outputs, {{0, 1, 4, scalar_kind::float32}, {2, 1, 4, scalar_kind::uint}},
                    "fragment outputs");
   // One vertex of the per-vertex array.
   expect_locations(gs.inputs, {{1, 1, 4, scalar_kind::float32}}, "geometry inputs");
}

// The error text is compared word for word, so rewording a message in the reader means changing it
// here too.
TEST(ShaderInfo, RefusesWhatItCannotFollow)
{
   const uint32_t magic = 0x07230203;
   // The first word of an instruction holds its word count in the high half and its opcode in the
   // low half: 4 << 16 | 15 is 0x0004000F.
   const uint32_t entry = 4u << 16 | 15; // OpEntryPoint of 4 words
   // A SPIR-V header is five words, so the first row is one short even though its magic is right.
   // The wrong magic is the right one with its bytes swapped, which is refused, not converted. The
   // third row's instruction claims five words where two remain. A count of zero would never move
   // a reader forward. The last row's one name word has four nonzero bytes, leaving no terminator
   // inside the four-word instruction.
   struct row {
      const char *name;
      std::vector<uint32_t> words;
      const char *error;
   } rows[] = {
      {"too short", {magic, 0x10000, 0, 1}, "not a SPIR-V module (no magic number)"},
      {"wrong magic", {0x03022307, 0x10000, 0, 1, 0}, "not a SPIR-V module (no magic number)"},
      {"an instruction past the end", {magic, 0x10000, 0, 9, 0, 5u << 16 | 17, 1}, "an instruction runs past the end of the module"},
      {"a word count of zero", {magic, 0x10000, 0, 9, 0, 0, 1}, "an instruction runs past the end of the module"},
      {"no entry point", {magic, 0x10000, 0, 9, 0, 2u << 16 | 17, 1}, "the module has no entry point"},
      {"a name without its NUL", {magic, 0x10000, 0, 9, 0, entry, 5, 1, 0x6e69616d}, "an entry point's name runs past its instruction"},
   };
   for (const row &r : rows) {
      // Fresh for each row, so an error left by the previous one cannot satisfy the comparison.
      shader_info info;
      std::string error;
      EXPECT_FALSE(read_shader_info(r.words.data(), r.words.size(), &info, &error)) << r.name;
      EXPECT_EQ(error, r.error) << r.name;
   }
}

// spirv-val's verdict on a module, or "" when spirv-val is not installed.
std::string spirv_val(const std::vector<uint32_t> &words)
{
   // Bazel sets TEST_TMPDIR; without it the file goes to /tmp. The name is fixed, so each call
   // overwrites the module of the call before.
   const char *dir = getenv("TEST_TMPDIR");
   const std::string path = std::string(dir ? dir : "/tmp") + "/korva_compile_partner.spv";
   FILE *f = fopen(path.c_str(), "wb");
   if (!f)
      return "cannot write " + path;
   fwrite(words.data(), 4, words.size(), f);
   // Closing flushes the buffered words; spirv-val runs as another process and could otherwise see
   // a truncated module.
   fclose(f);
   // The shell's lookup fails when the tool is absent. The empty result then equals that of a
   // valid module, so the test still passes on such a machine, resting on its other checks.
   if (system("command -v spirv-val > /dev/null 2>&1") != 0)
      return "";
   const int status = system(("spirv-val --target-env vulkan1.0 " + path + " > /dev/null 2>&1").c_str());
   return status == 0 ? "" : "spirv-val refuses the partner module";
}

// Each partner is built, validated, then read back with the same reader that reads the shaders.
// Models are SPIR-V's execution model numbers: 0 vertex, 1 tessellation control, 2 tessellation
// evaluation.
TEST(PartnerStages, ModulesAreValidAndAgreeWithTheShader)
{
   // These must outlive the table below, whose rows hold references to their entry points.
   const shader_info tesc = read(four_tesc), tese = read(points_tese), fs = read(outputs_frag);
   struct row {
      const char *name;
      uint32_t model;
      const entry_point &shader;
      std::vector<location> fed;
      std::vector<uint32_t> modes; // the partner's execution modes
   } rows[] = {
      // The shader has no tessellation modes: the evaluation partner brings all three.
      {"evaluation partner of four.tesc", 2, tesc.entry_points[0], {}, {22, 1, 5}},
      // The shader has all of them: the control partner adds only its vertex count.
      {"control partner of points.tese", 1, tese.entry_points[0], {}, {26}},
      {"vertex partner of outputs.frag", 0, fs.entry_points[0], fs.inputs, {}},
   };
   for (const row &r : rows) {
      const std::vector<uint32_t> words = partner_module(r.model, r.shader, r.fed);
      EXPECT_EQ(spirv_val(words), "") << r.name;
      shader_info info;
      std::string error;
      // Must be an assertion, as must the size check after it: the lines below index the first
      // entry point.
      ASSERT_TRUE(read_shader_info(words.data(), words.size(), &info, &error)) << r.name << ": " << error;
      ASSERT_EQ(info.entry_points.size(), 1u) << r.name;
      EXPECT_EQ(info.entry_points[0].model, r.model) << r.name;
      std::vector<uint32_t> modes;
      for (const auto &m : info.entry_points[0].modes)
         modes.push_back(m.first);
      // Compares the vectors in order, so the partner has to declare its modes in the sequence the
      // table gives, not merely the same set.
      EXPECT_EQ(modes, r.modes) << r.name;
      if (r.model == 1) {
         // The control partner's output vertex count, read back as operand 0 of mode 26.
         EXPECT_EQ(mode_operand(info.entry_points[0], 26, 0), 3u) << r.name;
      }
   }
}

// The partner's inputs and outputs are held to the same list, the one the fragment shader's inputs
// gave above. Locations are kept, not packed: nothing starts at 2, and the last stays at 3.
TEST(PartnerStages, VertexPartnerFeedsEveryLocationTheShaderReads)
{
   const shader_info fs = read(outputs_frag);
   const std::vector<uint32_t> words = partner_module(0, fs.entry_points[0], fs.inputs);
   shader_info info;
   std::string error;
   ASSERT_TRUE(read_shader_info(words.data(), words.size(), &info, &error)) << error;
   const std::vector<location_row> want = {{0, 1, 2, scalar_kind::float32}, {1, 1, 4, scalar_kind::sint},
                                           {3, 1, 1, scalar_kind::float32}};
   expect_locations(info.inputs, want, "partner inputs");
   expect_locations(info.outputs, want, "partner outputs");
}

// Partners are compared in order, so a control shader needs vertex before evaluation. A compute
// shader has no partners, yet the topology function still answers for it, with the triangle list
// that the fragment shader also gets.
TEST(PartnerStages, PartnersAndTopologyByStage)
{
   const shader_info gs = read(lines_geom), tesc = read(four_tesc), fs = read(outputs_frag), cs = read(resources_comp);
   struct row {
      const char *name;
      const entry_point &shader;
      std::vector<uint32_t> partners;
      VkPrimitiveTopology topology;
   } rows[] = {
      {"geometry of lines", gs.entry_points[0], {0}, VK_PRIMITIVE_TOPOLOGY_LINE_LIST},
      {"tessellation control", tesc.entry_points[0], {0, 2}, VK_PRIMITIVE_TOPOLOGY_PATCH_LIST},
      {"fragment", fs.entry_points[0], {0}, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST},
      {"compute", cs.entry_points[0], {}, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST},
   };
   for (const row &r : rows) {
      EXPECT_EQ(partner_models(r.shader.model), r.partners) << r.name;
      EXPECT_EQ(pipeline_topology(r.shader), r.topology) << r.name;
   }
}

// A register counts once however often it appears, and its subregister is ignored: in the two-line
// listing g10, g12, g10.1 and g4.2 give g10, g12 and g4, hence 3. The g must start a word, or
// msg12 and tag7 would count. The send's mlen and rlen add nothing to the two registers it names.
TEST(Listing, RegistersAreTheDistinctGeneralRegistersNamed)
{
   struct row {
      const char *listing;
      uint32_t registers;
   } rows[] = {
      {"", 0},
      {"mov(8) g126<1>UD g0<8,8,1>UD { align1 WE_all 1Q };", 2},
      {"add(16) g10<1>F g10<8,8,1>F g12<8,8,1>F\nmov(8) g10.1<1>F g4.2<0,1,0>F", 3},
      // Not registers: a flag, a message's name, a longer word.
      {"(+f0.0) sel(8) null<1>UD msg12 tag7 f1.0", 0},
      {"send(8) g123<1>UW g2<8,8,1>UD sampler mlen 2 rlen 4", 2},
   };
   for (const row &r : rows)
      EXPECT_EQ(registers_in_listing(r.listing), r.registers) << r.listing;
}

} // namespace
