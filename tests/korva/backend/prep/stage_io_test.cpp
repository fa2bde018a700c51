// Stage inputs and outputs as slot-addressed intrinsics: vertex attribute bases and the system
// values behind them, the attribute workarounds (checked in the interpreter against a decoder of
// their own), VUE inputs, the tessellation levels in the patch header, per-vertex indices,
// fragment interpolation, fragment output locations and alpha to coverage; and the VUE maps
// the lowering reads.
#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <cmath>
#include <cstring>
#include <string>

#include "backend_devices.h"
#include "compiler/ir/nir_print.h"
#include "interp_test_build.h"
#include "korva/backend/prep/pav_nir_prep.h"

namespace {

// Puts the location in the low bits and sets bit 7, so a location has to stay below 128 or it
// would run into that bit. Location 33 gives 0xA1.
uint64_t io_semantics_at(unsigned location)
{
   return location | 1u << 7;
}

// Tests build a small shader, tie each value of interest to a unit_test_output with its own base,
// run one lowering pass, and then go back from the output to whatever now produces the value.
// Going through the output matters because a pass may replace the original load, leaving an
// instruction pointer taken earlier out of date.
class StageIo : public InterpTest {
 protected:
   // Starts over with a new shader (the old one goes with the memory context) built by build.
   void fresh(const std::function<void()> &build)
   {
      // The shader, function and impl members are replaced before build runs, because the code in
      // build inserts through them. Instructions taken from the previous shader say nothing about
      // the new one.
      shader = nir_shader_ir_create(mem_ctx, ZORN_SHADER_COMPUTE, &options);
      func = nir_shader_add_function(shader, "main");
      func->is_entrypoint = 1;
      impl = nir_function_make_impl(func);
      build();
   }
   // Base and I/O semantics both start out as the plain location, the state before lowering. The
   // passes under test are expected to replace the base with a slot, so a base that still equals
   // the location usually means that the pass skipped the load.
   nir_intrinsic_insn *load(uint32_t id, std::initializer_list<nir_value *> srcs, unsigned location,
                            unsigned component, unsigned n)
   {
      nir_intrinsic_insn *in = intr(entry(), id, srcs, n, 32);
      nir_intrinsic_set_base(in, location);
      nir_intrinsic_set_component(in, component);
      nir_intrinsic_set_dest_type(in, nir_type_float32);
      nir_intrinsic_set_io_semantics(in, io_semantics_at(location));
      return in;
   }
   nir_intrinsic_insn *load_input(unsigned location, unsigned component = 0, unsigned n = 1)
   {
      return load(nir_intrinsic_load_input, {imm(entry(), 0)}, location, component, n);
   }
   // A mask of 0 stands for all components of v: a vec4 gets (1 << 4) - 1 = 0xF, a scalar 0x1. The
   // store offset is a constant 0, so the base alone picks the slot.
   nir_intrinsic_insn *store_output(nir_value *v, unsigned base, unsigned component = 0,
                                    uint32_t mask = 0)
   {
      nir_intrinsic_insn *st = intr(entry(), nir_intrinsic_store_output, {v, imm(entry(), 0)}, v->num_components);
      nir_intrinsic_set_base(st, base);
      nir_intrinsic_set_component(st, component);
      nir_intrinsic_set_write_mask(st, mask ? mask : (1u << v->num_components) - 1);
      nir_intrinsic_set_src_type(st, nir_type_float32);
      nir_intrinsic_set_io_semantics(st, io_semantics_at(base));
      return st;
   }
   // Gives a text snapshot, so that a test can prove a pass changed nothing by comparing before
   // and after. A failed print becomes an empty string, since a std::string can't be built from
   // null.
   std::string printed()
   {
      char *text = nir_shader_print_to_string(shader, mem_ctx);
      return text ? text : "";
   }
   static bool is_undef(nir_value *v) { return nir_value_producer(v)->kind == nir_insn_undef; }
   // Every intrinsic of the shader with the id, in order.
   std::vector<nir_intrinsic_insn *> all(uint32_t id)
   {
      // Walks the blocks from the entry block on and collects the matches first, so the returned
      // order is program order and callers can index it.
      std::vector<nir_intrinsic_insn *> out;
      for (nir_bblock *b = entry(); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_intrinsic && nir_insn_as_intrinsic(i)->intrinsic == id)
               out.push_back(nir_insn_as_intrinsic(i));
      return out;
   }
   // Returns null when the value comes from something other than an intrinsic, such as a constant
   // or an ALU instruction.
   static nir_intrinsic_insn *producer_intrinsic(nir_value *v)
   {
      nir_insn *p = nir_value_producer(v);
      return p->kind == nir_insn_intrinsic ? nir_insn_as_intrinsic(p) : nullptr;
   }
   // The value an output of base reads once the lowering has moved the uses.
   nir_value *output_src(uint32_t base)
   {
      // Searches afresh on each call and takes the first match, so every output in a test needs a
      // distinct base. Null means that no output has this base.
      for (nir_intrinsic_insn *o : all(nir_intrinsic_unit_test_output))
         if (nir_intrinsic_base(o) == base)
            return o->src[0].value;
      return nullptr;
   }
};

// ---- Vertex inputs --------------------------------------------------------------------------

TEST_F(StageIo, VertexAttributesCountTheAttributesReadAndSystemValuesFollowThem)
{
   // Three attributes fill bases 0 to 2. When the vertex id is read it takes base 3 and pushes the
   // draw id to 4; without it the draw id moves down to 3.
   struct row {
      bool vertex_id;
      uint32_t draw_id_base;
   } rows[] = {{true, 4}, {false, 3}};
   for (const row &r : rows) {
      fresh([&] {
         shader->info.stage = ZORN_SHADER_VERTEX;
         // The mask has to agree with the loads below. The gaps at 1, 2 and 4 make the packed
         // bases differ from the locations: 0, 3 and 5 must come out as 0, 1 and 2.
         shader->info.inputs_read = 1ull << 0 | 1ull << 3 | 1ull << 5;
         for (unsigned a : {0u, 3u, 5u})
            output(entry(), a, &load_input(a)->def);
         if (r.vertex_id)
            output(entry(), 10, sysval(entry(), nir_intrinsic_load_vertex_id_zero_base));
         output(entry(), 11, sysval(entry(), nir_intrinsic_load_draw_id));
         output(entry(), 12, sysval(entry(), nir_intrinsic_load_is_indexed_draw));
      });
      pav_nir_lower_vs_inputs(shader, false, nullptr);
      ASSERT_EQ(validate(), "");
      unsigned expected = 0;
      for (unsigned a : {0u, 3u, 5u})
         EXPECT_EQ(nir_intrinsic_base(producer_intrinsic(output_src(a))), expected++) << a;
      // The vertex id shares the first slot after the attributes, at component 2. The check
      // depends on the row because output 10 exists only when the id was read.
      if (r.vertex_id) {
         nir_intrinsic_insn *id = producer_intrinsic(output_src(10));
         ASSERT_EQ(id->intrinsic, nir_intrinsic_load_input);
         EXPECT_EQ(nir_intrinsic_base(id), 3u);
         EXPECT_EQ(nir_intrinsic_component(id), 2u);
      }
      // The draw id and the indexed-draw flag share one slot, at components 0 and 1, so both are
      // expected at the same base.
      nir_intrinsic_insn *draw = producer_intrinsic(output_src(11));
      nir_intrinsic_insn *indexed = producer_intrinsic(output_src(12));
      ASSERT_EQ(draw->intrinsic, nir_intrinsic_load_input);
      EXPECT_EQ(nir_intrinsic_base(draw), r.draw_id_base);
      EXPECT_EQ(nir_intrinsic_component(draw), 0u);
      EXPECT_EQ(nir_intrinsic_base(indexed), r.draw_id_base);
      EXPECT_EQ(nir_intrinsic_component(indexed), 1u);
   }
}

TEST_F(StageIo, TheEdgeFlagIsTheLastAttributeWhenAsked)
{
   for (bool last : {true, false}) {
      fresh([&] {
         shader->info.stage = ZORN_SHADER_VERTEX;
         // Attribute 1 is marked as read but has no load, so bases must be counted from
         // inputs_read and not from the loads. Without the flag, 31 has one lower bit set and gets
         // base 1. With it, 31 gets the last of the three bases, 2.
         shader->info.inputs_read = 1ull << 1 | 1ull << 31 | 1ull << 40;
         output(entry(), 0, &load_input(31)->def);
         output(entry(), 1, &load_input(40)->def);
      });
      pav_nir_lower_vs_inputs(shader, last, nullptr);
      EXPECT_EQ(nir_intrinsic_base(producer_intrinsic(output_src(0))), last ? 2u : 1u);
      EXPECT_EQ(nir_intrinsic_base(producer_intrinsic(output_src(1))), 2u);
   }
}

// The attribute workarounds, decoded here from the raw dwords one flag at a time.
std::array<uint32_t, 4> decode_attribute(uint8_t flags, const std::array<uint32_t, 4> &raw)
{
   // The steps run in a fixed order, each on the result of the one before: fixed-point scaling,
   // sign extension, the swap of x and z, then conversion to float. Sign extension has to come
   // before the conversions, which read the field as a signed integer.
   std::array<uint32_t, 4> v = raw;
   const bool sign = flags & 0x20;
   // The low three bits count the leading components that hold 16.16 fixed point already converted
   // to float, so dividing by 65536 restores the value: 65536.0 becomes 1.0 and -98304.0 becomes
   // -1.5. Counts above 4 stop at the fourth component.
   for (unsigned i = 0; i < (flags & 7u) && i < 4; i++)
      v[i] = std::bit_cast<uint32_t>(std::bit_cast<float>(v[i]) * (1.0f / 65536.0f));
   if (sign)
      for (unsigned i = 0; i < 4; i++) {
         // The packed layout is 10, 10, 10 and 2 bits. A field with its top bit set has 1 << width
         // taken off: 0x200 becomes 512 - 1024 = -512, and 0x3 in the 2-bit field becomes 3 - 4 =
         // -1.
         const unsigned width = i < 3 ? 10 : 2;
         const int64_t field = v[i] & ((1u << width) - 1);
         v[i] = (uint32_t)(int32_t)(field >= (1 << (width - 1)) ? field - (1 << width) : field);
      }
   if (flags & 0x10)
      std::swap(v[0], v[2]);
   if (flags & 0x08)
      for (unsigned i = 0; i < 4; i++) {
         float f;
         if (sign) {
            // The largest positive value, 511, maps to exactly 1.0. The most negative one, -512,
            // would give about -1.002, and -2 in the 2-bit field would give -2.0, which is why the
            // result is clamped at -1.0.
            f = (float)(int32_t)v[i] * (i < 3 ? 1.0f / 511 : 1.0f);
            f = f < -1.0f ? -1.0f : f;
         } else {
            // Unsigned fields divide by their largest value, so 0x3ff in a 10-bit field and 0x3 in
            // the 2-bit field both give 1.0. No clamp is applied here.
            f = (float)v[i] * (i < 3 ? 1.0f / 1023 : 1.0f / 3);
         }
         v[i] = std::bit_cast<uint32_t>(f);
      }
   // Converts the integer to float without normalising, so 0x3ff becomes 1023.0. This would
   // misread a value that 0x08 had already turned into float bits, so the two flags must not be
   // combined; no case in the test does so.
   if (flags & 0x40)
      for (unsigned i = 0; i < 4; i++)
         v[i] = std::bit_cast<uint32_t>(sign ? (float)(int32_t)v[i] : (float)v[i]);
   return v;
}

TEST_F(StageIo, AttributeWorkaroundsAgreeWithAnIndependentDecoder)
{
   // Covers each flag alone except sign, which appears with a conversion (0x28, 0x38, 0x60), and
   // the swap together with the other steps. 0x12, for example, scales x and y and then swaps x
   // with z, so an implementation that swapped first would scale the wrong component.
   const uint8_t cases[] = {0x01, 0x03, 0x04, 0x08, 0x28, 0x40, 0x60, 0x10, 0x18, 0x38, 0x50, 0x12};
   // The first two rows sit on or near the limits of the packed fields: 0x200 is the most negative
   // 10-bit value, 0x1ff the most positive. The third holds float bits for the fixed-point cases.
   // Every flag set is run against all three rows.
   const std::array<uint32_t, 4> raws[] = {
      {0x3ff, 0x200, 0x1ff, 0x3},
      {0x001, 0x3fe, 0x155, 0x2},
      {std::bit_cast<uint32_t>(65536.0f), std::bit_cast<uint32_t>(-98304.0f),
       std::bit_cast<uint32_t>(3.0f), 0x1},
   };
   constexpr unsigned kAttribute = 6;
   for (uint8_t flags : cases) {
      fresh([&] {
         shader->info.stage = ZORN_SHADER_VERTEX;
         output(entry(), 0, &load_input(kAttribute, 0, 4)->def);
      });
      uint8_t table[PAV_MAX_VERTEX_ATTRIBUTES] = {};
      table[kAttribute] = flags;
      interp_config config;
      // Three lanes, one for each raw row, with one input block pushed per lane below. One run
      // therefore checks all rows, and the lane number indexes raws.
      config.workgroup_size[0] = 3;
      for (const auto &raw : raws) {
         std::vector<uint8_t> block(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES);
         // The vertex input lowering isn't run here, so the load's base is still the attribute
         // location and the data has to lie in slot 6 of the block.
         memcpy(block.data() + kAttribute * INTERP_IO_SLOT_BYTES, raw.data(), 16);
         config.inputs.push_back(block);
      }
      EXPECT_TRUE(pav_nir_apply_attribute_workarounds(shader, table));
      ASSERT_EQ(validate(), "");
      const interp_result r = interp_run(shader, config);
      ASSERT_EQ(r.status, interp_ok) << r.message;
      for (unsigned lane = 0; lane < 3; lane++) {
         const std::array<uint32_t, 4> want = decode_attribute(flags, raws[lane]);
         // Compares bit patterns and not floats, so a last-bit rounding difference or a wrong sign
         // on zero fails too.
         for (unsigned c = 0; c < 4; c++)
            EXPECT_EQ((uint32_t)r.unit_outputs.at(0)[lane][c], want[c])
               << "flags 0x" << std::hex << (int)flags << " lane " << lane << " component " << c;
      }
   }
   // An attribute without flags is left alone.
   fresh([&] { output(entry(), 0, &load_input(2, 0, 4)->def); });
   uint8_t none[PAV_MAX_VERTEX_ATTRIBUTES] = {};
   // The flag sits on attribute 6 while the shader loads only attribute 2, so nothing applies and
   // the pass must report no change.
   none[6] = 0x08;
   EXPECT_FALSE(pav_nir_apply_attribute_workarounds(shader, none));
}

// ---- VUE inputs -----------------------------------------------------------------------------

TEST_F(StageIo, VueInputsReadTheirSlotAndThePointSizeFromTheHeader)
{
   const korva_device_info devinfo = backend_devinfo(70);
   pav_vue_map map;
   pav_vue_map_build(&devinfo, &map, 1ull << 0 | 1ull << VARYING_SLOT_PSIZ | 1ull << 33 | 1ull << 40,
                     false, 1);
   // Pins the map before the pass uses it: slot 0 is the header, slot 1 the position, and the two
   // generic varyings follow. A failure here points to the map and not to the lowering.
   ASSERT_EQ(map.varying_slot[33], 2);
   ASSERT_EQ(map.varying_slot[40], 3);
   shader->info.stage = ZORN_SHADER_GEOMETRY;
   // The loads name vertex 1, yet the expected bases are the plain slots, so this pass must leave
   // the vertex index out of the base.
   nir_value *vertex = imm(entry(), 1);
   output(entry(), 0, &load(nir_intrinsic_load_per_vertex_input, {vertex, imm(entry(), 0)},
                            VARYING_SLOT_PSIZ, 0, 1)->def);
   output(entry(), 1, &load(nir_intrinsic_load_per_vertex_input, {vertex, imm(entry(), 0)}, 40, 1, 2)->def);
   output(entry(), 2, &load(nir_intrinsic_load_per_vertex_input, {vertex, imm(entry(), 0)}, 33, 0, 4)->def);
   pav_nir_lower_vue_inputs(shader, &map);
   nir_intrinsic_insn *psiz = producer_intrinsic(output_src(0));
   // The point size has no slot of its own: it is the last dword of header slot 0, hence component
   // 3 although the load asked for component 0.
   EXPECT_EQ(nir_intrinsic_base(psiz), 0u);
   EXPECT_EQ(nir_intrinsic_component(psiz), 3u);
   EXPECT_EQ(nir_intrinsic_base(producer_intrinsic(output_src(1))), 3u);
   // An ordinary varying keeps the component it was loaded with; only its base changes.
   EXPECT_EQ(nir_intrinsic_component(producer_intrinsic(output_src(1))), 1u);
   EXPECT_EQ(nir_intrinsic_base(producer_intrinsic(output_src(2))), 2u);
}

// Each row lists the expected content of every slot, so both the order and the padding are
// checked. 12 is the point size header and 65 marks a padding slot. The second half checks the
// patch map, where patch varyings come before the per-vertex ones.
TEST(StageIoVueMap, SlotsOfTheCasesThatMatter)
{
   const korva_device_info gen7 = backend_devinfo(70), gen5 = backend_devinfo(50);
   const uint64_t pos = 1ull << 0, psiz = 1ull << VARYING_SLOT_PSIZ, col0 = 1ull << 1,
                  clip0 = 1ull << 17, var0 = 1ull << 32, var3 = 1ull << 35, layer = 1ull << 22;
   // With clip distance 0 in slot 2, colour 0 moves from slot 3 to the even slot 4, leaving
   // padding behind. In the separate layout a generic varying's slot follows from its number: the
   // generics start at slot 4, so VAR3 lands at 4 + 3 = 7 even though VAR0 to VAR2 are unused.
   struct row {
      const char *what;
      const korva_device_info *devinfo;
      uint64_t set;
      bool separate;
      uint32_t positions;
      std::vector<int> slots; // slot_varying of every slot
   } rows[] = {
      {"position, point size and VAR0", &gen7, pos | psiz | var0, false, 1, {12, 0, 32}},
      {"the round-up pads before colour 0", &gen7, pos | clip0 | col0, false, 1, {12, 0, 17, 65, 1}},
      {"separate: VAR3 by its number after both clip distances", &gen7, pos | clip0 | var3, true, 1,
       {12, 0, 17, 18, 65, 65, 65, 35}},
      {"contiguous VAR3", &gen7, pos | clip0 | var3, false, 1, {12, 0, 17, 65, 35}},
      {"the layer takes no slot", &gen7, pos | layer, false, 1, {12, 0}},
      {"two position slots", &gen7, pos | var0, false, 2, {12, 0, 0, 65, 32}},
      {"generation 5 header", &gen5, pos | col0 | psiz, true, 1, {12, 64, 0, 1}},
   };
   for (const row &r : rows) {
      pav_vue_map map;
      pav_vue_map_build(r.devinfo, &map, r.set, r.separate, r.positions);
      ASSERT_EQ(map.slot_count, (int)r.slots.size()) << r.what;
      for (size_t s = 0; s < r.slots.size(); s++)
         EXPECT_EQ(map.slot_varying[s], r.slots[s]) << r.what << " slot " << s;
      // The position follows one header slot from generation 6 on and two before it. With two
      // position slots the map records the first.
      EXPECT_EQ(map.varying_slot[0], r.devinfo->ver >= 6 ? 1 : 2) << r.what;
      // Checks only that the requested bits are present. The layer has to stay in the mask even
      // though it gets no slot.
      EXPECT_EQ((map.varying_mask & r.set), r.set) << r.what;
   }
   // Even an empty patch map has two slots, which hold the tessellation levels, and they count as
   // patch slots.
   pav_vue_map patch;
   pav_vue_map_build_patch(&patch, 0, 0);
   EXPECT_EQ(patch.slot_count, 2);
   EXPECT_EQ(patch.patch_slot_count, 2);
   EXPECT_EQ(patch.vertex_slot_count, 0);
   // Bit n of the patch mask stands for varying 64 + n, so 0x5 puts 64 and 66 in slots 2 and 3,
   // after the header. The position and VAR3 then take 4 and 5. The inner level's bit adds no
   // per-vertex slot, because the header already holds it.
   pav_vue_map_build_patch(&patch, pos | var3 | 1ull << VARYING_SLOT_TESS_LEVEL_INNER, 0x5);
   EXPECT_EQ(patch.patch_slot_count, 4);
   EXPECT_EQ(patch.varying_slot[64], 2);
   EXPECT_EQ(patch.varying_slot[66], 3);
   EXPECT_EQ(patch.varying_slot[0], 4);
   EXPECT_EQ(patch.varying_slot[35], 5);
   EXPECT_EQ(patch.vertex_slot_count, 2);
}

// ---- Tessellation levels and patch slots ------------------------------------------------------

constexpr uint32_t kInner = VARYING_SLOT_TESS_LEVEL_INNER, kOuter = VARYING_SLOT_TESS_LEVEL_OUTER;

// The header dwords (slot 0 dwords 0-3, slot 1 dwords 4-7) a control shader's level write leaves.
class StageIoLevels : public StageIo {
 protected:
   // Builds a control shader with a single level store, lowers it for the given domain, runs it
   // and returns the first 32 bytes written, which are the two header slots. Each value carries
   // its element number, so the result shows which element went to which dword.
   std::array<uint32_t, 8> written_header(uint32_t varying, unsigned n, unsigned component,
                                          unsigned mode, const pav_vue_map &map)
   {
      fresh([&] {
         shader->info.stage = ZORN_SHADER_TESS_CTRL;
         nir_const_slot values[4] = {};
         for (unsigned i = 0; i < n; i++)
            values[i].u32 = 10 + component + i; // the level's element number plus 10
         nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
         nir_value *v = nir_builder_const(&b, n, 32, values);
         nir_intrinsic_insn *st = store_output(v, varying, component);
         nir_intrinsic_set_io_semantics(st, io_semantics_at(varying));
      });
      pav_nir_lower_tcs_outputs(shader, &map, mode);
      EXPECT_EQ(validate(), "");
      const interp_result r = interp_run(shader, interp_config());
      EXPECT_EQ(r.status, interp_ok) << r.message;
      // Starts from zeros so that a store the pass dropped, which may leave no output block at
      // all, reads back as an untouched header.
      std::array<uint32_t, 8> header = {};
      if (!r.outputs.empty())
         memcpy(header.data(), r.outputs[0].data(), 32);
      return header;
   }
};

TEST_F(StageIoLevels, WritesLandInTheDwordsOfTheDomain)
{
   pav_vue_map map;
   pav_vue_map_build_patch(&map, 0, 0);
   // For quads, inner element i goes to dword 3 - i and outer element i to 7 - i. Triangles keep
   // the outer rule for three elements and put inner[0] in dword 4, so a stray outer[3] would
   // overwrite it. Isolines aren't reversed: outer[0] goes to dword 6 and outer[1] to 7.
   struct row {
      const char *what;
      uint32_t varying;
      unsigned n, component, mode;
      std::array<uint32_t, 8> header; // element + 10 where written, 0 elsewhere
   } rows[] = {
      {"inner quads", kInner, 2, 0, PAV_TESS_QUADS, {0, 0, 11, 10, 0, 0, 0, 0}},
      {"inner[1] alone, quads", kInner, 1, 1, PAV_TESS_QUADS, {0, 0, 11, 0, 0, 0, 0, 0}},
      {"inner triangles keeps x", kInner, 2, 0, PAV_TESS_TRIANGLES, {0, 0, 0, 0, 10, 0, 0, 0}},
      {"inner isolines is dropped", kInner, 2, 0, PAV_TESS_ISOLINES, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"outer quads reversed", kOuter, 4, 0, PAV_TESS_QUADS, {0, 0, 0, 0, 13, 12, 11, 10}},
      {"outer triangles never touch dword 4", kOuter, 4, 0, PAV_TESS_TRIANGLES,
       {0, 0, 0, 0, 0, 12, 11, 10}},
      {"outer isolines", kOuter, 2, 0, PAV_TESS_ISOLINES, {0, 0, 0, 0, 0, 0, 10, 11}},
      {"outer[2] alone, quads", kOuter, 1, 2, PAV_TESS_QUADS, {0, 0, 0, 0, 0, 12, 0, 0}},
   };
   for (const row &r : rows)
      EXPECT_EQ(written_header(r.varying, r.n, r.component, r.mode, map), r.header) << r.what;
}

// The read side of the same header layout. Elements that the domain doesn't have must become
// undefined and not read a dword that belongs to another level: outer[3] of a triangle would
// otherwise return dword 4, the inner level.
TEST_F(StageIo, EvaluationReadsOfTheLevelsPerDomain)
{
   pav_vue_map map;
   pav_vue_map_build_patch(&map, 0, 0);
   struct row {
      const char *what;
      uint32_t varying;
      unsigned n, component, mode;
      std::vector<int> dwords; // header dword of each component read, -1 undefined
   } rows[] = {
      {"inner quads, two components", kInner, 2, 0, PAV_TESS_QUADS, {3, 2}},
      {"inner[1] quads reads dword 2", kInner, 1, 1, PAV_TESS_QUADS, {2}},
      {"inner[1] triangles is undefined", kInner, 1, 1, PAV_TESS_TRIANGLES, {-1}},
      {"inner[0] triangles", kInner, 1, 0, PAV_TESS_TRIANGLES, {4}},
      {"inner isolines is undefined", kInner, 2, 0, PAV_TESS_ISOLINES, {-1, -1}},
      {"outer quads reversed", kOuter, 4, 0, PAV_TESS_QUADS, {7, 6, 5, 4}},
      {"outer[1] triangles", kOuter, 1, 1, PAV_TESS_TRIANGLES, {6}},
      {"outer[3] triangles is undefined", kOuter, 1, 3, PAV_TESS_TRIANGLES, {-1}},
      {"outer[1] isolines", kOuter, 1, 1, PAV_TESS_ISOLINES, {7}},
      {"outer[2] isolines is undefined", kOuter, 1, 2, PAV_TESS_ISOLINES, {-1}},
   };
   for (const row &r : rows) {
      fresh([&] {
         shader->info.stage = ZORN_SHADER_TESS_EVAL;
         // The evaluation pass takes the domain from the shader info, whereas the control pass
         // gets it as an argument, so it has to be set before lowering.
         shader->info.tess.primitive_mode = r.mode;
         output(entry(), 0, &load_input(r.varying, r.component, r.n)->def);
      });
      pav_nir_lower_tes_inputs(shader, &map);
      ASSERT_EQ(validate(), "") << r.what;
      interp_config config;
      std::vector<uint8_t> block(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES);
      // Every header dword holds 100 plus its own index, so a value read back names its source:
      // 107 means dword 7.
      for (uint32_t d = 0; d < 8; d++) {
         const uint32_t value = 100 + d;
         memcpy(block.data() + d * 4, &value, 4);
      }
      config.inputs = {block};
      const interp_result res = interp_run(shader, config);
      ASSERT_EQ(res.status, interp_ok) << r.what << ": " << res.message;
      nir_value *read = output_src(0);
      for (unsigned c = 0; c < r.n; c++) {
         // An undefined component has no value to compare; the check on the producer below covers
         // it.
         if (r.dwords[c] < 0)
            continue;
         EXPECT_EQ(res.unit_outputs.at(0)[0][c], 100u + (uint32_t)r.dwords[c]) << r.what << " " << c;
      }
      // Rows are either fully defined or fully undefined, so looking at the producer of the whole
      // vector is enough.
      const bool all_undefined = std::all_of(r.dwords.begin(), r.dwords.end(), [](int d) { return d < 0; });
      EXPECT_EQ(is_undef(read), all_undefined) << r.what;
   }
}

// Per-vertex data is laid out as one run of vertex_slot_count slots per vertex. A constant vertex
// index can be folded into the base, while a dynamic one has to be multiplied into the offset.
TEST_F(StageIo, PerVertexIndicesMoveBaseOrOffsetByTheVertexSlots)
{
   pav_vue_map map;
   pav_vue_map_build_patch(&map, 1ull << 0 | 1ull << 32 | 1ull << 33, 0);
   ASSERT_EQ(map.vertex_slot_count, 3);
   shader->info.stage = ZORN_SHADER_TESS_EVAL;
   // A value that differs between lanes can't be folded to a constant, which forces the offset
   // path.
   nir_value *dynamic = divergent_input(entry(), 0);
   nir_intrinsic_insn *constant =
      load(nir_intrinsic_load_per_vertex_input, {imm(entry(), 2), imm(entry(), 0)}, 33, 0, 4);
   nir_intrinsic_insn *indirect =
      load(nir_intrinsic_load_per_vertex_input, {dynamic, imm(entry(), 0)}, 32, 0, 4);
   output(entry(), 0, &constant->def);
   output(entry(), 1, &indirect->def);
   pav_nir_lower_tes_inputs(shader, &map);
   ASSERT_EQ(validate(), "");
   // Vertex 2 skips two runs of three slots, so the base is the varying's slot plus 6. If the slot
   // is 4, the base becomes 10.
   EXPECT_EQ(nir_intrinsic_base(constant), (uint32_t)map.varying_slot[33] + 2 * 3);
   // Bit 31 of the semantics tells the two forms apart: clear when the vertex went into the base,
   // set when it went into the offset.
   EXPECT_EQ(nir_intrinsic_io_semantics(constant) >> 31 & 1, 0u);
   EXPECT_EQ(nir_intrinsic_base(indirect), (uint32_t)map.varying_slot[32]);
   EXPECT_EQ(nir_intrinsic_io_semantics(indirect) >> 31 & 1, 1u);
   // The offset is vertex × 3 + the old offset.
   nir_insn *add = nir_value_producer(indirect->src[1].value);
   ASSERT_EQ(add->kind, nir_insn_alu);
   EXPECT_EQ(nir_insn_as_alu(add)->op, nir_op_iadd);
   // Follows the first operand of the add, so the test also fixes the operand order: the product
   // first, the old offset second.
   nir_insn *mul = nir_value_producer(nir_insn_as_alu(add)->src[0].src.value);
   ASSERT_EQ(mul->kind, nir_insn_alu);
   EXPECT_EQ(nir_insn_as_alu(mul)->op, nir_op_imul);
}

// ---- Fragment inputs and outputs ---------------------------------------------------------------

TEST_F(StageIo, AtOffsetInterpolationTakesSixteenthsClampedAbove)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
   nir_const_slot offset[2];
   // Offsets become whole sixteenths of a pixel: 0.5 × 16 = 8 lies one above the top of the range
   // -8 to 7 and is clamped to 7, while -0.5 × 16 = -8 fits and stays.
   offset[0].f32 = 0.5f;
   offset[1].f32 = -0.5f;
   nir_intrinsic_insn *bary = intr(entry(), nir_intrinsic_load_barycentric_at_offset,
                                   {nir_builder_const(&b, 2, 32, offset)}, 2);
   nir_intrinsic_set_interp_mode(bary, INTERP_MODE_SMOOTH);
   output(entry(), 0, &bary->def);
   pav_fs_program_key key = {};
   key.multisample_fbo = PAV_SOMETIMES_ALWAYS;
   const korva_device_info devinfo = backend_devinfo(80);
   pav_nir_lower_fs_inputs(shader, &devinfo, &key);
   ASSERT_EQ(validate(), "");
   nir_insn *units = nir_value_producer(bary->src[0].value);
   // The source was constant, so the scaled and clamped offset must be folded to a constant as
   // well, which lets the test read the two values directly.
   ASSERT_EQ(units->kind, nir_insn_load_const);
   EXPECT_EQ((int32_t)nir_insn_as_load_const(units)->value[0].u32, 7);
   EXPECT_EQ((int32_t)nir_insn_as_load_const(units)->value[1].u32, -8);
}

// A single-sampled framebuffer takes precedence over the per-sample request: the pixel load stays
// and the sample id becomes a constant. With multisampling certain, the pixel load turns into a
// sample load. When the key leaves the choice to run time, both stay as they were.
TEST_F(StageIo, SingleSampledAndPerSampleRewrites)
{
   struct row {
      const char *what;
      uint32_t multisample, persample;
      uint32_t pixel_becomes; // what a load_barycentric_pixel is afterwards
      bool sample_id_is_zero;
   } rows[] = {
      {"single-sampled framebuffer", PAV_SOMETIMES_NEVER, PAV_SOMETIMES_ALWAYS,
       nir_intrinsic_load_barycentric_pixel, true},
      {"per-sample interpolation", PAV_SOMETIMES_ALWAYS, PAV_SOMETIMES_ALWAYS,
       nir_intrinsic_load_barycentric_sample, false},
      {"decided at run time", PAV_SOMETIMES_RUNTIME, PAV_SOMETIMES_RUNTIME,
       nir_intrinsic_load_barycentric_pixel, false},
   };
   const korva_device_info devinfo = backend_devinfo(80);
   for (const row &r : rows) {
      fresh([&] {
         shader->info.stage = ZORN_SHADER_FRAGMENT;
         nir_intrinsic_insn *pixel = intr(entry(), nir_intrinsic_load_barycentric_pixel, {}, 2);
         nir_intrinsic_set_interp_mode(pixel, INTERP_MODE_SMOOTH);
         output(entry(), 0, &pixel->def);
         output(entry(), 1, sysval(entry(), nir_intrinsic_load_sample_id));
      });
      pav_fs_program_key key = {};
      key.multisample_fbo = r.multisample;
      key.persample_interp = r.persample;
      pav_nir_lower_fs_inputs(shader, &devinfo, &key);
      ASSERT_EQ(validate(), "") << r.what;
      // Fetched through the output because the pixel load may have been replaced by a new
      // instruction, which must carry over the interpolation mode checked below.
      nir_intrinsic_insn *bary = producer_intrinsic(output_src(0));
      ASSERT_TRUE(bary) << r.what;
      EXPECT_EQ(bary->intrinsic, r.pixel_becomes) << r.what;
      EXPECT_EQ(nir_intrinsic_interp_mode(bary), (uint32_t)INTERP_MODE_SMOOTH) << r.what;
      EXPECT_EQ(nir_value_producer(output_src(1))->kind == nir_insn_load_const, r.sample_id_is_zero)
         << r.what;
   }
}

TEST_F(StageIo, FragmentInputsWithoutInterpolationBecomeSmooth)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   nir_variable *in = nir_shader_make_variable(shader, nir_var_shader_in, glsl_float_vector_of_size(4), "in");
   in->data.location = 33;
   // Clears the interpolation bits so that the variable states no mode. The cast brings the
   // inverted mask, which C++ promotes to int, back to the 16 bits of the field.
   in->data.qualifiers &= (uint16_t)~NIR_VAR_INTERP_MASK;
   pav_fs_program_key key = {};
   key.multisample_fbo = PAV_SOMETIMES_ALWAYS;
   const korva_device_info devinfo = backend_devinfo(80);
   pav_nir_lower_fs_inputs(shader, &devinfo, &key);
   EXPECT_EQ((in->data.qualifiers & NIR_VAR_INTERP_MASK) >> NIR_VAR_INTERP_SHIFT,
             (unsigned)INTERP_MODE_SMOOTH);
   EXPECT_EQ(in->data.driver_location, 33u);
}

// Location and dual-source index are packed into one number, location × 2 + index. The two outputs
// at data 0 get 8 and 9, data 1 gets 10 and the sample mask 6, so both sources of one target stay
// distinct.
TEST_F(StageIo, FragmentOutputLocationsHoldTheDualSourceIndex)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   struct out_var {
      int location, index;
      uint32_t base;
   } outs[] = {{FRAG_RESULT_DATA0, 0, 8}, {FRAG_RESULT_DATA0, 1, 9}, {FRAG_RESULT_DATA0 + 1, 0, 10},
               {FRAG_RESULT_SAMPLE_MASK, 0, 6}};
   std::vector<nir_variable *> vars;
   for (const out_var &o : outs) {
      nir_variable *v = nir_shader_make_variable(shader, nir_var_shader_out,
                                                 glsl_float_vector_of_size(1), "out");
      v->data.location = o.location;
      v->data.index = (int8_t)o.index;
      vars.push_back(v);
      // Each variable needs a store, since the bases are checked on the store_output intrinsics
      // that replace the deref stores. 0x3f800000 is 1.0f.
      store_deref(entry(), deref_var(entry(), v), imm(entry(), 0x3f800000), 0x1);
   }
   pav_nir_lower_fs_outputs(shader);
   ASSERT_EQ(validate(), "");
   std::vector<uint32_t> bases;
   for (nir_intrinsic_insn *st : all(nir_intrinsic_store_output))
      bases.push_back(nir_intrinsic_base(st));
   // Must hold before the loop, which indexes bases up to 3. The loop also relies on the stores
   // keeping the order in which the variables were written.
   ASSERT_EQ(bases.size(), 4u);
   for (size_t i = 0; i < 4; i++) {
      EXPECT_EQ(vars[i]->data.driver_location, outs[i].base) << i;
      EXPECT_EQ(bases[i], outs[i].base) << i;
   }
}

// ---- Alpha to coverage --------------------------------------------------------------------------

class StageIoCoverage : public StageIo {
 protected:
   // The bases use the location × 2 + index form with index 0, as left by the fragment output
   // lowering, so the shaders here look as if that pass had already run.
   static constexpr uint32_t kColorBase = FRAG_RESULT_DATA0 * 2, kMaskBase = FRAG_RESULT_SAMPLE_MASK * 2;
   // A fragment shader writing colour 0 (components from uniform input 0) and the sample mask
   // (uniform input 1), the mask first when asked.
   void build(unsigned color_components, bool mask_first, bool write_mask = true)
   {
      fresh([&] {
         shader->info.stage = ZORN_SHADER_FRAGMENT;
         // The written-outputs mask is kept in step with the stores, so leaving out the mask write
         // removes both the store and its bit.
         shader->info.outputs_written = 1ull << FRAG_RESULT_DATA0 |
                                        (write_mask ? 1ull << FRAG_RESULT_SAMPLE_MASK : 0);
         nir_value *color = uniform_input(entry(), 0, color_components);
         nir_value *mask = uniform_input(entry(), 1);
         if (mask_first && write_mask)
            store_output(mask, kMaskBase);
         store_output(color, kColorBase);
         if (!mask_first && write_mask)
            store_output(mask, kMaskBase);
      });
   }
   // Runs the lowered shader with the given alpha as the fourth colour component and returns the
   // sample mask it stores. The flags go to byte 8 of the push constants, which is dword 2, the
   // index the run-time test gives as msaa_flags_param.
   uint32_t coverage(float alpha, uint32_t shader_mask, uint32_t flags = 0)
   {
      interp_config config;
      config.uniform_inputs[0] = {0, 0, 0, std::bit_cast<uint32_t>(alpha)};
      config.uniform_inputs[1] = {shader_mask};
      config.push_constants.resize(16);
      memcpy(config.push_constants.data() + 8, &flags, 4);
      const interp_result r = interp_run(shader, config);
      EXPECT_EQ(r.status, interp_ok) << r.message;
      uint32_t mask = 0;
      if (!r.outputs.empty())
         memcpy(&mask, r.outputs[0].data() + kMaskBase * INTERP_IO_SLOT_BYTES, 4);
      return mask;
   }
};

TEST_F(StageIoCoverage, AlphaGivesTheDitheredMaskAndedWithTheShaders)
{
   // The number of set bits is 16 × alpha, cut to a whole number: 0.1 gives 1.6 and so one bit,
   // 0.25 gives four, 0.75 twelve. The rows at 2.0 and -1.0 check that alpha is clamped to the
   // range 0 to 1 first.
   const struct {
      float alpha;
      uint32_t dither;
   } rows[] = {{0.0f, 0}, {0.1f, 0x0100}, {0.25f, 0x8888}, {0.5f, 0xAAAA},
               {0.75f, 0xEEEE}, {1.0f, 0xFFFF}, {2.0f, 0xFFFF}, {-1.0f, 0}};
   // With the mask stored first, the alpha it depends on is written later in the block, so the
   // pass has to handle both orders.
   for (bool mask_first : {false, true}) {
      build(4, mask_first);
      pav_fs_program_key key = {};
      key.alpha_to_coverage = PAV_SOMETIMES_ALWAYS;
      pav_fragment_program_info prog = {};
      ASSERT_TRUE(pav_nir_lower_alpha_to_coverage(shader, &key, &prog));
      ASSERT_EQ(validate(), "");
      for (const auto &r : rows) {
         EXPECT_EQ(coverage(r.alpha, 0xFFFF), r.dither) << r.alpha << " mask first " << mask_first;
         // The shader's own mask can only remove samples: at alpha 0.5, 0xAAAA & 0x0F0F leaves
         // 0x0A0A.
         EXPECT_EQ(coverage(r.alpha, 0x0F0F), r.dither & 0x0F0F) << r.alpha;
      }
   }
}

TEST_F(StageIoCoverage, TheRunTimeFlagSelects)
{
   build(4, false);
   pav_fs_program_key key = {};
   key.alpha_to_coverage = PAV_SOMETIMES_RUNTIME;
   pav_fragment_program_info prog = {};
   prog.msaa_flags_param = 2;
   ASSERT_TRUE(pav_nir_lower_alpha_to_coverage(shader, &key, &prog));
   ASSERT_EQ(validate(), "");
   // Bit 0x10 of the flags turns the dithering on. With only 0x01 set the shader's mask passes
   // through unchanged, and with 0x11 the result is 0x8888 & 0x00F0 = 0x0080.
   EXPECT_EQ(coverage(0.5f, 0xFFFF, 0x10), 0xAAAAu);
   EXPECT_EQ(coverage(0.5f, 0xFFFF, 0x01), 0xFFFFu);
   EXPECT_EQ(coverage(0.25f, 0x00F0, 0x11), 0x0080u);
}

TEST_F(StageIoCoverage, ThreeComponentColourOrNoMaskWriteLeavesTheShaderAlone)
{
   pav_fs_program_key key = {};
   key.alpha_to_coverage = PAV_SOMETIMES_ALWAYS;
   pav_fragment_program_info prog = {};
   // Each round lacks one precondition: first a colour without alpha but with a mask write, then a
   // full colour without a mask write. The printed text is compared as well, so a return of false
   // has to mean that the shader is untouched.
   for (bool three : {true, false}) {
      build(three ? 3 : 4, false, three);
      const std::string before = printed();
      EXPECT_FALSE(pav_nir_lower_alpha_to_coverage(shader, &key, &prog)) << three;
      EXPECT_EQ(printed(), before);
   }
}

} // namespace
