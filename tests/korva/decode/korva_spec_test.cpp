// The description loader: embedded and directory loads, the gen attribute, opcodes, imports
// and excludes, the lookups, the length rule, and the errors of malformed descriptions (which
// fail the load and never end the process).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "korva/decode/korva_field_iter.h"
#include "korva/decode/korva_spec_embedded.h"
#include "spec_test_util.h"

using namespace spec_test;

namespace {

// A directory of its own for each test that needs description files on disk. It is removed with
// its contents when the object goes out of scope, so specs have to be loaded while it is alive.
struct TempDir {
   std::string path;
   TempDir()
   {
      // mkdtemp replaces the six X characters in place, so the template must be a writable array
      // and not a string literal.
      char tmpl[] = "/tmp/korva_spec_test_XXXXXX";
      path = mkdtemp(tmpl);
   }
   ~TempDir() { system(("rm -rf '" + path + "'").c_str()); }
   void write(const std::string &name, const std::string &text) const
   {
      // The stream is a temporary that is flushed and closed at the end of the statement, so the
      // loader sees the complete text on its next read.
      std::ofstream(path + "/" + name) << text;
   }
};

// Wraps a body in the root element with the two attributes the loader insists on. Tests of a
// missing name or gen write the root themselves.
std::string doc(const std::string &body, const std::string &gen = "8")
{
   return "<genxml name=\"T\" gen=\"" + gen + "\">" + body + "</genxml>";
}

TEST(SpecEmbedded, EveryDeliveredGenerationLoads)
{
   const struct {
      int verx10;
      // The generation is coded as major << 8 | minor, so 7.5 is 0x705. The expected lengths
      // follow from the headers: 0x7a000003 gives 3 + 2 = 5 dwords and 0x7a000004 gives 6.
      uint32_t gen;
      uint32_t pipe_control;
      int pipe_control_dwords;
   } rows[] = {{70, 0x700, 0x7a000003, 5}, {75, 0x705, 0x7a000003, 5}, {80, 0x800, 0x7a000004, 6}};
   for (const auto &r : rows) {
      korva_spec *spec = load_embedded(r.verx10);
      ASSERT_NE(spec, nullptr) << r.verx10;
      EXPECT_EQ(korva_spec_gen(spec), r.gen);
      korva_group *pc = korva_spec_find_instruction(spec, KORVA_ENGINE_RENDER, &r.pipe_control);
      ASSERT_NE(pc, nullptr);
      EXPECT_STREQ(korva_group_name(pc), "PIPE_CONTROL");
      EXPECT_EQ(korva_group_length(pc, &r.pipe_control), r.pipe_control_dwords);
      korva_spec_destroy(spec);
   }
}

TEST(SpecEmbedded, TablesLocateTheDocuments)
{
   // Running sum of the lengths so far. Each slice must start where the one before it ended, so
   // the documents lie back to back without gaps or overlap, and a row of length 0 leaves the sum
   // unchanged.
   uint32_t offset = 0;
   int delivered = 0;
   for (unsigned i = 0; i < KORVA_SPEC_EMBEDDED_ROWS; i++) {
      EXPECT_EQ(korva_spec_slices[i].offset, offset) << i;
      // The two tables are read by the same index, so a row inserted in one must be inserted at
      // the same place in the other.
      EXPECT_EQ(korva_spec_slices[i].verx10, korva_spec_files[i].verx10) << i;
      offset += korva_spec_slices[i].length;
      // The comparison adds 1 for a row that has a document. Rows of length 0 name a generation
      // without one.
      delivered += korva_spec_slices[i].length != 0;
   }
   EXPECT_EQ(delivered, 3);
   EXPECT_STREQ(korva_spec_files[4].name, "gen70.xml");
   EXPECT_STREQ(korva_spec_files[13].name, "zq3p.xml");
}

TEST(SpecEmbedded, GenerationsWithoutDocumentFailWithTheirMessage)
{
   for (int verx10 : {40, 60, 90, 125, 350, 33}) {
      ::testing::internal::CaptureStderr();
      // The load reports failure by returning null and writing one exact line to stderr, which the
      // capture around it compares. The process goes on to the next generation.
      EXPECT_EQ(load_embedded(verx10), nullptr);
      EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                "unable to find gen (" + std::to_string(verx10) + ") data\n");
   }
   // Loading by file name, without a directory, must fail the same way when no table row has that
   // name.
   EXPECT_EQ(korva_spec_load(0, nullptr, "gen99.xml"), nullptr);
}

TEST(SpecDirectory, FileNameFollowsTheGeneration)
{
   // The source folder holds gen7.xml, gen75.xml and gen8.xml.
   for (int verx10 : {70, 75, 80}) {
      // The trailing zero of a whole generation is dropped from the file name: 70 reads gen7.xml
      // and 80 reads gen8.xml, while 75 keeps both digits and reads gen75.xml.
      korva_device_info d = device(verx10);
      korva_spec *spec = korva_spec_load_from_dir(&d, KORVA_GENXML_DIR);
      ASSERT_NE(spec, nullptr) << verx10;
      // Compares just the major number: 0x705 >> 8 is 7, and so is 75 / 10.
      EXPECT_EQ(korva_spec_gen(spec) >> 8, (uint32_t)verx10 / 10);
      korva_spec_destroy(spec);
   }
   TempDir empty;
   korva_device_info d = device(80);
   // A directory without the expected file gives null. The embedded documents do not step in,
   // although they include generation 8.
   EXPECT_EQ(korva_spec_load_from_dir(&d, empty.path.c_str()), nullptr);
}

TEST(SpecParse, GenAttribute)
{
   // The digits before and after the dot are parsed as two decimal numbers and stored in separate
   // bytes, so 12.5 becomes 0xc05 and 20 becomes 0x1400. A missing fraction counts as 0.
   const struct {
      const char *text;
      uint32_t gen;
   } rows[] = {{"7", 0x700}, {"7.5", 0x705}, {"8", 0x800}, {"12.5", 0xc05}, {"20", 0x1400}};
   for (const auto &r : rows) {
      korva_spec *spec = load_text(doc("", r.text));
      ASSERT_NE(spec, nullptr) << r.text;
      EXPECT_EQ(korva_spec_gen(spec), r.gen) << r.text;
      korva_spec_destroy(spec);
   }
}

TEST(SpecParse, FatalErrorsFailTheLoad)
{
   // Each text breaks one rule. A type has to be defined before the field that names it, so struct
   // B after A comes too late. A fixed-point type must fit 64 bits: u1.64 needs 1 + 64 = 65, and
   // s32.32 needs 65 with its sign. Bit ranges are written high to low, which makes 1:3 invalid.
   const struct {
      std::string xml;
      std::string message;
   } rows[] = {
      {"<genxml gen=\"8\"/>", "no platform name given"},
      {"<genxml name=\"T\"/>", "no gen given"},
      {doc("", "x"), "invalid gen given: x"},
      {doc("<struct name=\"A\" length=\"1\"><field name=\"f\" dword=\"0\" bits=\"3:0\" type=\"B\"/></struct>"
           "<struct name=\"B\" length=\"1\"/>"),
       "invalid type: B"},
      // Fixed-point types whose bits could not fit a 64-bit value.
      {doc("<struct name=\"A\" length=\"1\"><field name=\"f\" dword=\"0\" bits=\"3:0\" type=\"u0.78\"/></struct>"),
       "invalid type: u0.78"},
      {doc("<struct name=\"A\" length=\"1\"><field name=\"f\" dword=\"0\" bits=\"3:0\" type=\"u1.64\"/></struct>"),
       "invalid type: u1.64"},
      {doc("<struct name=\"A\" length=\"1\"><field name=\"f\" dword=\"0\" bits=\"3:0\" type=\"s32.32\"/></struct>"),
       "invalid type: s32.32"},
      {doc("<import/>"), "import without name"},
      {doc("<exclude name=\"X\"/>"), "exclude found without a named import"},
      {doc("<import name=\"gen99.xml\"/>"), "failed to load gen99.xml for importing"},
      {doc("<struct name=\"A\" length=\"1\"><field name=\"f\" dword=\"0\" bits=\"1:3\" type=\"uint\"/></struct>"),
       "invalid bits for field f"},
   };
   for (const auto &r : rows) {
      korva_spec *spec;
      const std::string err = load_text_stderr(r.xml, &spec);
      EXPECT_EQ(spec, nullptr) << r.xml;
      // The place before ": error: " is left open, but the line break after the message is part of
      // the search, so the message has to match to its end.
      EXPECT_NE(err.find(": error: " + r.message + "\n"), std::string::npos) << err;
   }
}

TEST(SpecParse, MalformedXmlReportsWhere)
{
   korva_spec *spec;
   const std::string err = load_text_stderr("<genxml name=\"T\" gen=\"8\"><struct", &spec);
   EXPECT_EQ(spec, nullptr);
   // rfind with position 0 can match just at the start, so this tests for a prefix.
   EXPECT_EQ(err.rfind("Error parsing XML at line 1 col ", 0), 0u) << err;
   EXPECT_NE(err.find("/32: "), std::string::npos) << err;
}

TEST(SpecParse, UnknownEngineIsOnlyAWarning)
{
   korva_spec *spec;
   const std::string err = load_text_stderr(
      doc("<instruction name=\"C\" length=\"1\" engine=\"render|warp\"/>"), &spec);
   ASSERT_NE(spec, nullptr);
   EXPECT_EQ(err, "unknown engine class defined for instruction \"C\": render|warp\n");
   // The known name still counts: render sets bit 0, and the unknown name adds no bit. The warning
   // repeats the whole attribute, not just the part it did not know.
   EXPECT_EQ(korva_spec_find_command(spec, "C")->engine_mask, 0x1u);
   korva_spec_destroy(spec);
}

// Builds the mask and value that the lookup compares with a header: (dword & opcode_mask) ==
// opcode. Op covers bits 31:24, so the mask is 0xff000000 and the value 0x12 << 24. The defaults
// in the low 16 bits and in dword 1 must stay out, or instances with other contents there would
// not be found.
TEST(SpecParse, OpcodeComesFromHeaderDefaultsOnly)
{
   korva_spec *spec = load_text(doc(
      "<instruction name=\"A\" length=\"2\">"
      "<field name=\"Op\" dword=\"0\" bits=\"31:24\" type=\"uint\" default=\"0x12\"/>"
      "<field name=\"Low\" dword=\"0\" bits=\"15:0\" type=\"uint\" default=\"7\"/>"
      "<field name=\"Next\" dword=\"1\" bits=\"31:16\" type=\"uint\" default=\"3\"/>"
      "</instruction>"
      "<instruction name=\"Any\" length=\"1\" engine=\"video\"/>"));
   ASSERT_NE(spec, nullptr);
   korva_group *a = korva_spec_find_command(spec, "A");
   EXPECT_EQ(a->opcode_mask, 0xff000000u);
   EXPECT_EQ(a->opcode, 0x12000000u);
   // 0x12345678 differs from the opcode in its low 24 bits alone, which the mask hides, so it is a
   // match. 0x13000000 differs inside the mask.
   const uint32_t hit = 0x12345678, miss = 0x13000000;
   EXPECT_EQ(korva_spec_find_instruction(spec, KORVA_ENGINE_RENDER, &hit), a);
   EXPECT_EQ(korva_spec_find_instruction(spec, KORVA_ENGINE_RENDER, &miss), nullptr);
   // No header default: the command matches every dword of its engines.
   korva_group *any = korva_spec_find_command(spec, "Any");
   // With a mask of 0 both sides of the comparison are 0 for any dword, so the engine is the one
   // thing that still limits the match.
   EXPECT_EQ(any->opcode_mask, 0u);
   EXPECT_EQ(korva_spec_find_instruction(spec, KORVA_ENGINE_VIDEO, &miss), any);
   korva_spec_destroy(spec);
}

TEST(SpecParse, LaterDefinitionReplacesAndFieldsStaySorted)
{
   korva_spec *spec = load_text(doc(
      "<struct name=\"S\" length=\"1\"><field name=\"old\" dword=\"0\" bits=\"0:0\" type=\"bool\"/></struct>"
      "<struct name=\"S\" length=\"2\">"
      "<field name=\"b\" dword=\"1\" bits=\"3:0\" type=\"uint\"/>"
      "<field name=\"a\" dword=\"0\" bits=\"7:4\" type=\"uint\"/>"
      "<field name=\"a2\" dword=\"0\" bits=\"7:4\" type=\"uint\"/>"
      "</struct>"));
   ASSERT_NE(spec, nullptr);
   // The second definition replaces the first as a whole: the length is 2 and the field "old" is
   // gone, with no merging of fields.
   korva_group *s = korva_spec_find_struct(spec, "S");
   ASSERT_EQ(s->dw_length, 2u);
   std::string order;
   for (korva_field *f = s->fields; f; f = f->next)
      order += std::string(f->name) + " ";
   // Fields are ordered by their start bit over the whole group, so b, at bit 32, follows the two
   // at bit 4 although it was written first. Of two fields at the same position the later one goes
   // in front, hence a2 before a.
   EXPECT_EQ(order, "a2 a b ");
   korva_spec_destroy(spec);
}

TEST(SpecImport, ExcludesAndMovesEverythingUsed)
{
   TempDir dir;
   // The base uses its types in a chain, instruction A to struct S to enum E, so importing has to
   // carry over more than the commands. Registers R and Q differ in that just R is excluded by the
   // importer.
   dir.write("base.xml", doc(
      "<enum name=\"E\"><value name=\"one\" value=\"1\"/></enum>"
      "<struct name=\"S\" length=\"1\"><field name=\"e\" dword=\"0\" bits=\"1:0\" type=\"E\"/></struct>"
      "<instruction name=\"A\" length=\"2\"><field name=\"Op\" dword=\"0\" bits=\"31:16\" type=\"uint\" default=\"1\"/>"
      "<field name=\"s\" dword=\"1\" bits=\"31:0\" type=\"S\"/></instruction>"
      "<instruction name=\"B\" length=\"1\"><field name=\"Op\" dword=\"0\" bits=\"31:16\" type=\"uint\" default=\"2\"/></instruction>"
      "<register name=\"R\" length=\"1\" num=\"0x100\"/>"
      "<register name=\"Q\" length=\"1\" num=\"0x104\"/>", "7"));
   dir.write("top.xml", doc(
      "<import name=\"base.xml\"><exclude name=\"B\"/><exclude name=\"R\"/></import>"
      "<instruction name=\"A\" length=\"3\"><field name=\"Op\" dword=\"0\" bits=\"31:16\" type=\"uint\" default=\"1\"/></instruction>",
      "8"));
   // The import in top.xml names base.xml without a path, and it is found in the directory given
   // here.
   korva_spec *spec = korva_spec_load(0, dir.path.c_str(), "top.xml");
   ASSERT_NE(spec, nullptr);
   // The importer's generation stays in force; the base says 7, which would read 0x700.
   EXPECT_EQ(korva_spec_gen(spec), 0x800u);
   EXPECT_EQ(korva_spec_find_command(spec, "B"), nullptr);
   EXPECT_EQ(korva_spec_find_register(spec, 0x100), nullptr);
   // A register can be found by number and by name, so an exclude has to take effect in both
   // lookups.
   EXPECT_EQ(korva_spec_find_register_by_name(spec, "R"), nullptr);
   ASSERT_NE(korva_spec_find_register(spec, 0x104), nullptr);
   // The imported groups must point at the importing description, because the one they were parsed
   // in is freed after the import and its pointer would dangle.
   EXPECT_EQ(korva_spec_find_register(spec, 0x104)->spec, spec);
   EXPECT_EQ(korva_spec_find_command(spec, "A")->dw_length, 3u); // the importer's own wins
   korva_group *s = korva_spec_find_struct(spec, "S");
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->spec, spec);
   // The struct and its enumeration survive the imported description being freed.
   uint32_t dw = 1;
   korva_field_iter it;
   korva_field_iter_init(&it, s, &dw, 0, false);
   ASSERT_TRUE(korva_field_iter_next(&it));
   // The text "1 (one)" needs the enumeration behind the field's type, so it shows that E was
   // moved along with S.
   EXPECT_STREQ(it.value, "1 (one)");
   korva_spec_destroy(spec);
}

TEST(SpecImport, EmbeddedImportFindsByFileName)
{
   // Here the import is resolved among the embedded documents by file name. The description itself
   // says 9, and that stays its generation although its contents come from gen75.xml.
   korva_spec *spec = load_text(doc("<import name=\"gen75.xml\"><exclude name=\"MI_MATH\"/></import>", "9"));
   ASSERT_NE(spec, nullptr);
   EXPECT_EQ(korva_spec_gen(spec), 0x900u);
   EXPECT_NE(korva_spec_find_command(spec, "MI_LOAD_REGISTER_REG"), nullptr);
   EXPECT_EQ(korva_spec_find_command(spec, "MI_MATH"), nullptr);
   korva_spec_destroy(spec);
}

TEST(SpecLookup, StructsRegistersAndEngines)
{
   korva_spec *spec = load_embedded(80);
   ASSERT_NE(spec, nullptr);
   EXPECT_EQ(korva_spec_find_struct(spec, "RENDER_SURFACE_STATE")->dw_length, 16u);
   EXPECT_EQ(korva_spec_find_struct(spec, "NO_SUCH_STATE"), nullptr);
   EXPECT_STREQ(korva_group_name(korva_spec_find_register(spec, 0x2400)), "MI_PREDICATE_SRC0");
   EXPECT_STREQ(korva_group_name(korva_spec_find_register(spec, 0x2678)), "CS_GPR15");
   // Registers are matched by their exact number, so an address inside a register but past its
   // first byte is not found.
   EXPECT_EQ(korva_spec_find_register(spec, 0x2401), nullptr);
   // MI_FLUSH_DW exists on the copy and video engines only.
   const uint32_t flush = 0x13004003;
   EXPECT_EQ(korva_spec_find_instruction(spec, KORVA_ENGINE_RENDER, &flush), nullptr);
   EXPECT_STREQ(korva_group_name(korva_spec_find_instruction(spec, KORVA_ENGINE_COPY, &flush)), "MI_FLUSH_DW");
   korva_spec_destroy(spec);
}

TEST(SpecLength, HeaderRuleWithoutDescription)
{
   // With no group, the length comes from the header alone, by its type in bits 31:29. Many
   // commands give the low 8 bits + 2, some the low 16 bits, as in 0xffff + 2 = 0x10001. Some are
   // one dword whatever their low bits say, such as 0x69040002, and -1 means the rule has no
   // answer.
   const struct {
      uint32_t h;
      int len;
   } rows[] = {
      {0x7a000004, 6},  {0x05000000, 1},  {0x00000000, 1},  {0x0d000003, 5},  {0x40000005, 7},
      {0x73a20005, 7},  {0x70020002, 4},  {0x7101ffff, 0x10001}, {0x7202ffff, 0x10001},
      {0x73000000, -1}, {0x780b0001, 1},  {0x7b000005, 7},  {0x7c000000, -1}, {0x69040002, 1},
      {0x6a000000, -1}, {0x61040000, 1},  {0x61010008, 10}, {0x62000000, -1}, {0x20000003, -1},
      {0x80000000, -1}, {0xe0000000, -1},
   };
   for (const auto &r : rows)
      EXPECT_EQ(korva_group_length(nullptr, &r.h), r.len) << std::hex << r.h;
}

TEST(SpecLength, DescribedGroups)
{
   korva_spec *spec = load_embedded(75);
   ASSERT_NE(spec, nullptr);
   // One dword is enough here, since the length is read from the header: 5 + 2 = 7. The pairs
   // behind it are not touched.
   const uint32_t lri3[] = {0x11000005};
   korva_group *lri = korva_spec_find_instruction(spec, KORVA_ENGINE_RENDER, lri3);
   ASSERT_NE(lri, nullptr);
   EXPECT_EQ(korva_group_length(lri, lri3), 7); // DWord Length + bias
   korva_group *rss = korva_spec_find_struct(spec, "RENDER_SURFACE_STATE");
   const uint32_t junk = 0xffffffff;
   // A structure has no header to read a length from, so its described size of 8 dwords is used
   // even when the data is all ones.
   EXPECT_EQ(korva_group_length(rss, &junk), 8); // fixed length whatever the dwords
   korva_spec_destroy(spec);
}

TEST(FieldIter, NestedGroupsAndTexts)
{
   korva_spec *spec = load_embedded(80);
   ASSERT_NE(spec, nullptr);
   // MI_LOAD_REGISTER_IMM with three pairs: the variable group repeats as far as the length.
   const uint32_t lri[] = {0x11000005, 0x2400, 1, 0x2404, 2, 0x2408, 3, 0xdeadbeef};
   korva_field_iter it;
   korva_field_iter_init(&it, korva_spec_find_command(spec, "MI_LOAD_REGISTER_IMM"), lri, 0, false);
   std::string seen;
   while (korva_field_iter_next(&it))
      seen += std::string(it.name) + "=" + it.value + ";";
   // Fields come out in bit order, and members of the repeating group carry their round in
   // brackets, counted from 0. The opcode 34 is 0x22, the value of 0x11000005 >> 23.
   EXPECT_EQ(seen, "DWord Length=5;Byte Write Disables=0;MI Command Opcode=34;Command Type=0;"
                   "Register Offset[0]=0x00002400;Data DWord[0]=1;Register Offset[1]=0x00002404;"
                   "Data DWord[1]=2;Register Offset[2]=0x00002408;Data DWord[2]=3;");
   // A DWord Length shorter than the description ends the walk inside the instance.
   const uint32_t pc[] = {0x7a000002, 0x00101001, 0x12345678, 0, 0, 0};
   // The last argument turns colour on, which wraps the text of a true boolean in escape codes.
   // The false one is compared below without any.
   korva_field_iter_init(&it, korva_spec_find_command(spec, "PIPE_CONTROL"), pc, 0, true);
   std::string last;
   bool colored = false;
   while (korva_field_iter_next(&it)) {
      last = it.name;
      if (last == "Command Streamer Stall Enable")
         colored = std::string(it.value) == "\033[0;35mtrue\033[0m";
      if (last == "Depth Stall Enable") {
         EXPECT_STREQ(it.value, "false");
      }
      if (last == "Address") {
         // The low two bits are not part of the address and are masked off the raw value. They are
         // 0 in 0x12345678, so the number stays the same.
         EXPECT_EQ(it.raw_value, 0x12345678ull & ~3ull);
         EXPECT_STREQ(it.value, "0x12345678");
      }
   }
   EXPECT_TRUE(colored);
   EXPECT_EQ(last, "Address"); // the 4-dword instance ends before Immediate Data
   korva_spec_destroy(spec);
}

TEST(FieldIter, EnumAndFixedPoint)
{
   korva_spec *spec = load_embedded(70);
   ASSERT_NE(spec, nullptr);
   // 3DPRIMITIVE topology: a named value, then a value no entry names.
   for (uint32_t topo : {4u, 0x3fu}) {
      const uint32_t prim[] = {0x7b000005, topo, 3, 0, 1, 0, 0};
      korva_field_iter it;
      korva_field_iter_init(&it, korva_spec_find_command(spec, "3DPRIMITIVE"), prim, 0, false);
      while (korva_field_iter_next(&it)) {
         if (std::string(it.name) == "Primitive Topology Type") {
            EXPECT_STREQ(it.value, topo == 4 ? "4 (3DPRIM_TRILIST)" : "63");
         }
      }
   }
   // SAMPLER_STATE Texture LOD Bias is s4.8 at bits 13:1: -1.5 is 0x1e80 in 13 bits.
   const uint32_t sampler[] = {0x1e80u << 1, 0, 0, 0};
   korva_field_iter it;
   korva_field_iter_init(&it, korva_spec_find_struct(spec, "SAMPLER_STATE"), sampler, 0, false);
   while (korva_field_iter_next(&it)) {
      if (std::string(it.name) == "Texture LOD Bias") {
         EXPECT_STREQ(it.value, "-1.500000");
      }
   }
   korva_spec_destroy(spec);
}

} // namespace
