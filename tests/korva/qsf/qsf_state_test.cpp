// Surface, buffer and null states and the depth/stencil/HiZ command run of generations 7, 7.5
// and 8. Every case gives the fields it expects by their names in the hardware description;
// the packed dwords are decoded back through the description and every field it lists is
// compared (fields a case does not name must be 0). Some cases also fix the exact dwords.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "korva/decode/korva_field_iter.h"
#include "korva/decode/korva_spec.h"
#include "korva/qsf/qsf_state.h"
#include "qsf_test_devices.h"

namespace {

using fields = std::map<std::string, uint64_t>;

// Packs states through the function pointers of a qsf_device and checks the resulting dwords. For
// generations 7, 7.5 and 8 a case starts from a base setup, edits it, packs it, and is compared
// field by field with a map built from base fields, per-generation fields and the case's own
// edits. The tests after them cover further generations and mostly test bits and dwords directly.
// Buffers are often prefilled with 0xa5 bytes, so that unwritten or overrun dwords can be told
// apart from packed ones.
constexpr unsigned G7 = 1, G75 = 2, G8 = 4, G7X = G7 | G75, G75_8 = G75 | G8, ALL = 7;

// Ties together the three ways a generation is named here: the bit used in case masks, the number
// that picks the hardware description, and the function that builds the device info.
struct gen_row {
  unsigned bit;
  int verx10;
  korva_device_info (*info)();
};
const gen_row kGens[] = {{G7, 70, qsf_gfx7_info}, {G75, 75, qsf_gfx75_info}, {G8, 80, qsf_gfx8_info}};

// The three descriptions, loaded once and freed at exit.
struct spec_cache {
  // Owns the descriptions; the destructor below destroys them, so callers of spec_for must not.
  std::map<int, korva_spec *> specs;
  ~spec_cache() {
    for (auto &[verx10, spec] : specs)
      korva_spec_destroy(spec);
  }
};

korva_spec *spec_for(int verx10) {
  static spec_cache cache;
  // A reference to the map's slot, so the assignment below stores the loaded description in the
  // cache. operator[] creates a null slot for a number seen for the first time.
  korva_spec *&s = cache.specs[verx10];
  if (!s) {
    korva_device_info d = {};
    d.verx10 = verx10;
    // Integer division turns 75 into 7, the major version that goes with 7.5.
    d.ver = verx10 / 10;
    s = korva_spec_load_embedded(&d);
  }
  return s;
}

// Header fields hold fixed nonzero codes and a length, so the rule that unnamed fields are 0 would
// fail on them. They are checked only by cases that fix the exact dwords.
bool is_header_field(const std::string &name) {
  return name == "DWord Length" || name == "3D Command Sub Opcode" || name == "3D Command Opcode" ||
         name == "Command SubType" || name == "Command Type";
}

// Decodes one instance through the description and compares every field with `want`.
void expect_decodes_to(int verx10, const char *group_name, bool command, const uint32_t *dw, unsigned n,
                       const fields &want, const std::string &where) {
  korva_spec *spec = spec_for(verx10);
  // A fatal check ends this helper but not the test that called it, so the caller goes on with its
  // next comparison.
  ASSERT_NE(spec, nullptr);
  korva_group *g = command ? korva_spec_find_command(spec, group_name) : korva_spec_find_struct(spec, group_name);
  ASSERT_NE(g, nullptr) << group_name;
  korva_field_iter it;
  korva_field_iter_init(&it, g, dw, 0, false);
  // Bounds the iterator to the n dwords given, because several commands can follow one another in
  // the same buffer.
  korva_field_iter_limit(&it, dw + n);
  std::map<std::string, bool> seen;
  while (korva_field_iter_next(&it)) {
    const std::string name = it.name;
    if (is_header_field(name))
      continue;
    seen[name] = true;
    auto w = want.find(name);
    // A field the case does not name is expected to be 0, so a packer that sets an extra bit in a
    // described field fails here.
    const uint64_t expected = w == want.end() ? 0 : w->second;
    EXPECT_EQ(expected, it.raw_value) << where << ": " << group_name << " / " << name;
  }
  // The opposite direction: a name in the expected map that the description does not produce, such
  // as a misspelt one or one from another generation, would otherwise go unnoticed. seen[name]
  // yields false for it.
  for (const auto &[name, value] : want)
    EXPECT_TRUE(seen[name]) << where << ": " << group_name << " has no field " << name;
}

// A change to the expected fields that applies to the generations in the gens mask.
struct edit {
  unsigned gens;
  std::string name;
  uint64_t value;
};

// Edits are applied in order, so a later one for the same field wins. The surface test calls this
// twice, first with the generation's fields and then with the case's edits.
fields expected_for(unsigned gen, const fields &base, const std::vector<edit> &edits) {
  fields f = base;
  for (const edit &e : edits)
    if (e.gens & gen) {
      // An all-ones value removes the name instead of setting it. Setting 0 compares the same but
      // still demands that the field exists in the description.
      if (e.value == ~0ull)
        f.erase(e.name);
      else
        f[e.name] = e.value;
    }
  return f;
}

// Callers skip this for generation 7, whose expected fields contain no channel selects. Selects 4
// to 7 are red, green, blue and alpha, while 0 and 1 read as the constants zero and one.
void add_selects(fields &f, qsf_swizzle s) {
  f["Shader Channel Select Red"] = qsf_swizzle_select(s, 0);
  f["Shader Channel Select Green"] = qsf_swizzle_select(s, 1);
  f["Shader Channel Select Blue"] = qsf_swizzle_select(s, 2);
  f["Shader Channel Select Alpha"] = qsf_swizzle_select(s, 3);
}

// ---- surface states -------------------------------------------------------------------------

struct surf_setup {
  qsf_surf surf;
  qsf_surf aux;
  qsf_view view;
  qsf_surf_fill_state_info info;
};

// A 64 x 32 Y-tiled RGBA8 texture of 7 levels with an 8 x 4 alignment, viewed at levels 1-6.
void base_setup(surf_setup &s) {
  // Everything a case does not set is then 0 or null: no auxiliary surface, no offsets, no LOD
  // clamp.
  std::memset(&s, 0, sizeof(s));
  s.surf.dim = QSF_SURF_DIM_2D;
  s.surf.dim_layout = QSF_DIM_LAYOUT_2D_SLICES;
  s.surf.tiling = QSF_TILING_Y0;
  s.surf.format = QSF_FORMAT_R8G8B8A8_UNORM;
  s.surf.image_align = {8, 4, 1};
  s.surf.extent_px = {64, 32, 1, 1};
  s.surf.extent_sa = {64, 32, 1, 1};
  s.surf.levels = 7;
  s.surf.samples = 1;
  // 64 pixels of 4 bytes. The state stores sizes less one, so the expected pitch field is 255.
  s.surf.row_pitch_bytes = 256;
  // Generation 8 stores this in units of 4 rows, so 48 rows give the expected QPitch of 12.
  s.surf.array_pitch_rows = 48;
  s.view.usage = QSF_USAGE_TEX;
  s.view.format = QSF_FORMAT_R8G8B8A8_UNORM;
  s.view.base_level = 1;
  // For a texture view the MIP Count field is the number of levels less one, 5 here, and the base
  // level goes to Surface Min LOD.
  s.view.levels = 6;
  s.view.array_len = 1;
  s.view.swizzle = QSF_SWIZZLE_IDENTITY;
  s.info.surf = &s.surf;
  s.info.view = &s.view;
  s.info.address = 0x12345000;
  s.info.mocs = 1;
}

// An MCS of a 4-sample surface: Y-tiled, 512 bytes a row (4 tiles), 40 rows a slice.
void add_mcs(surf_setup &s) {
  s.surf.samples = 4;
  s.surf.msaa_layout = QSF_MSAA_LAYOUT_ARRAY;
  s.aux.dim = QSF_SURF_DIM_2D;
  s.aux.tiling = QSF_TILING_Y0;
  s.aux.format = QSF_FORMAT_MCS_4X;
  s.aux.samples = 1;
  // The auxiliary pitch is counted in 128-byte tiles less one: 512 / 128 - 1 = 3. The 40 rows
  // below become an auxiliary QPitch of 10 on generation 8.
  s.aux.row_pitch_bytes = 512;
  s.aux.array_pitch_rows = 40;
  s.info.aux_surf = &s.aux;
  s.info.aux_usage = QSF_AUX_USAGE_MCS;
  s.info.aux_address = 0x40000000;
}

// Width and height are those of level 0 less one, although the view starts at level 1. Surface
// Array is 1 even with a single layer; the offset, 3D and no-array cases turn it off.
const fields kBaseFields = {
    {"Surface Type", 1},   {"Surface Format", 199},    {"Surface Array", 1},     {"Width", 63},
    {"Height", 31},        {"Surface Pitch", 255},     {"MIP Count / LOD", 5},   {"Surface Min LOD", 1},
    {"MOCS", 1},           {"Surface Base Address", 0x12345000},
};
// Fields whose names or codes differ between generations. An alignment width of 8 is coded as 1 on
// generations 7 and 7.5 but as 2 on generation 8, so the two cannot share an entry.
const std::vector<edit> kBaseGenFields = {
    {G7X, "Tile Walk", 1},
    {G7X, "Tiled Surface", 1},
    {G7X, "Surface Horizontal Alignment", 1}, // HALIGN_8
    {G7X, "Surface Vertical Alignment", 1},   // VALIGN_4
    {G8, "Tile Mode", 3},
    {G8, "Surface Horizontal Alignment", 2}, // HALIGN_8
    {G8, "Surface Vertical Alignment", 1},   // VALIGN_4
    {G8, "Surface QPitch", 12},
};

struct surf_case {
  const char *name;
  // Runs after base_setup, so it needs to change only what the case is about.
  std::function<void(surf_setup &)> setup;
  std::vector<edit> edits;
  qsf_swizzle selects = QSF_SWIZZLE_IDENTITY; // the expected channel selects (7.5 and 8)
  // An empty vector means that the decoded fields alone are compared for that generation.
  std::vector<uint32_t> dw7, dw75, dw8;       // exact dwords, where a case fixes them
};

std::vector<surf_case> surf_cases() {
  const float nan = std::nanf("");
  std::vector<surf_case> c;
  // The unmodified base. In 0x001f003f the height 31 sits above the width 63; in 0x00010015 the
  // MOCS is 1, the minimum LOD 1 and the mip count 5. The 0x09770000 holds the identity selects 4,
  // 5, 6, 7, and generation 7 has 0 in its place.
  c.push_back({"2d mip texture", [](surf_setup &) {}, {}, QSF_SWIZZLE_IDENTITY,
               {0x331de000, 0x12345000, 0x001f003f, 0x000000ff, 0, 0x00010015, 0, 0},
               {0x331de000, 0x12345000, 0x001f003f, 0x000000ff, 0, 0x00010015, 0, 0x09770000},
               {0x331db000, 0x0100000c, 0x001f003f, 0x000000ff, 0, 0x00000015, 0, 0x09770000, 0x12345000, 0, 0, 0, 0,
                0, 0, 0}});
  // The surface says 8 x 8, yet the state is expected to say 4 x 4: with one level and one layer
  // there is no second image whose position would depend on the alignment.
  c.push_back({"a single image is aligned as 4 x 4",
               [](surf_setup &s) {
                 s.surf.levels = 1;
                 s.surf.image_align = {8, 8, 1};
                 s.view.base_level = 0;
                 s.view.levels = 1;
               },
               {{ALL, "MIP Count / LOD", 0},
                {ALL, "Surface Min LOD", 0},
                {G7X, "Surface Horizontal Alignment", 0},
                {G7X, "Surface Vertical Alignment", 1},
                {G8, "Surface Horizontal Alignment", 1},
                {G8, "Surface Vertical Alignment", 1},
                {G8, "Surface QPitch", 12}},
               QSF_SWIZZLE_IDENTITY,
               {},
               {},
               {0x331d7000, 0x0100000c, 0x001f003f, 0x000000ff, 0, 0, 0, 0x09770000, 0x12345000, 0, 0, 0, 0, 0, 0, 0}});
  // extra is captured by value because the returned function runs long after cube() has returned.
  auto cube = [](uint64_t extra) {
    return [extra](surf_setup &s) {
      s.surf.extent_px.a = 12;
      s.view.usage = QSF_USAGE_TEX | QSF_USAGE_CUBE | extra;
      s.view.base_array_layer = 6;
      s.view.array_len = 12;
    };
  };
  // Depth counts whole cubes, 12 / 6 - 1 = 1, while Minimum Array Element stays in faces. Without
  // a storage usage the Render Target View Extent is expected to be 0.
  c.push_back({"cube texture of 12 layers",
               cube(0),
               {{ALL, "Surface Type", 3}, {ALL, "Depth", 1}, {ALL, "Minimum Array Element", 6}, {ALL, "Cube Face Enables", 63}}});
  c.push_back({"cube storage view",
               cube(QSF_USAGE_STORAGE),
               {{ALL, "Surface Type", 3},
                {ALL, "Depth", 1},
                {ALL, "Render Target View Extent", 1},
                {ALL, "Minimum Array Element", 6},
                {ALL, "Cube Face Enables", 63}}});
  // Three layers give 2 in Depth. The storage bit is what also fills Render Target View Extent; a
  // plain array texture would leave it 0.
  c.push_back({"2d array texture and storage views",
               [](surf_setup &s) {
                 s.surf.extent_px.a = 4;
                 s.view.usage = QSF_USAGE_TEX | QSF_USAGE_STORAGE;
                 s.view.base_array_layer = 1;
                 s.view.array_len = 3;
               },
               {{ALL, "Depth", 2}, {ALL, "Render Target View Extent", 2}, {ALL, "Minimum Array Element", 1}}});
  // The depth of 16 replaces the layer count, and Render Target View Extent is filled even though
  // this is a texture view. Generation 8 expects no QPitch for a 3D surface.
  c.push_back({"3d texture of depth 16",
               [](surf_setup &s) {
                 s.surf.dim = QSF_SURF_DIM_3D;
                 s.surf.dim_layout = QSF_DIM_LAYOUT_3D_SLABS;
                 s.surf.extent_px.d = 16;
                 s.view.array_len = 16;
               },
               {{ALL, "Surface Type", 2},
                {ALL, "Depth", 15},
                {ALL, "Surface Array", 0},
                {ALL, "Render Target View Extent", 15},
                {G8, "Surface QPitch", 0}}});
  // Offsets are stored in coarse units and truncated: x is 9 / 4 = 2, and y is 7 / 2 = 3 on
  // generations 7 and 7.5 but 7 / 4 = 1 on generation 8.
  c.push_back({"an offset view is never an array",
               [](surf_setup &s) {
                 s.info.x_offset_sa = 9;
                 s.info.y_offset_sa = 7;
               },
               {{ALL, "Surface Array", 0}, {ALL, "X Offset", 2}, {G7X, "Y Offset", 3}, {G8, "Y Offset", 1}}});
  c.push_back({"view usage bit 28 keeps the view off arrays",
               [](surf_setup &s) { s.view.usage |= QSF_VIEW_USAGE_NO_ARRAY; },
               {{ALL, "Surface Array", 0}}});
  // For a render target MIP Count / LOD holds the level itself, 3, instead of a count less one,
  // which would be 0 here.
  c.push_back({"render target at level 3",
               [](surf_setup &s) {
                 s.view.usage = QSF_USAGE_RT;
                 s.view.base_level = 3;
                 s.view.levels = 1;
               },
               {{ALL, "MIP Count / LOD", 3}, {ALL, "Surface Min LOD", 3}}});
  // A storage view names its one level in MIP Count / LOD, as a render target does.
  c.push_back({"storage view of level 2",
               [](surf_setup &s) {
                 s.view.usage = QSF_USAGE_STORAGE;
                 s.view.base_level = 2;
                 s.view.levels = 1;
               },
               {{ALL, "MIP Count / LOD", 2}, {ALL, "Surface Min LOD", 2}}});
  // The count less one would wrap around for 0 levels; the field is expected to be 0.
  c.push_back({"texture view of 0 levels", [](surf_setup &s) { s.view.levels = 0; }, {{ALL, "MIP Count / LOD", 0}}});
  // A channel's clear bit is set when its value compares unequal to zero as a float. Negative zero
  // gives 0, and NaN gives 1 because it compares unequal to everything. The last golden dword,
  // 0x60000000, is the green and blue bits.
  c.push_back({"fast-clear float colour on an MCS",
               [nan](surf_setup &s) {
                 add_mcs(s);
                 s.info.clear_color.f32[0] = -0.0f;
                 s.info.clear_color.f32[1] = 1.0f;
                 s.info.clear_color.f32[2] = nan;
                 s.info.clear_color.f32[3] = 0.0f;
               },
               {{ALL, "Number of Multisamples", 2},
                {ALL, "Green Clear Color", 1},
                {ALL, "Blue Clear Color", 1},
                {ALL, "Auxiliary Surface Pitch", 3},
                {ALL, "Auxiliary Surface Base Address", 0x40000000},
                {G7X, "MCS Enable", 1},
                {G8, "Auxiliary Surface Mode", 1},
                {G8, "Auxiliary Surface QPitch", 10}},
               QSF_SWIZZLE_IDENTITY,
               {0x331de000, 0x12345000, 0x001f003f, 0x000000ff, 0x00000010, 0x00010015, 0x40000019, 0x60000000}});
  // The red word 0x80000000 would be negative zero as a float and give 0. With an integer format
  // the word itself is compared, so the bit is 1. Alpha is 2 and also gives 1, since the bit tells
  // zero from nonzero and does not carry the value.
  c.push_back({"fast-clear integer colour compares the words",
               [](surf_setup &s) {
                 add_mcs(s);
                 s.surf.format = s.view.format = QSF_FORMAT_R32G32B32A32_UINT;
                 s.info.clear_color.u32[0] = 0x80000000u;
                 s.info.clear_color.u32[3] = 2;
               },
               {{ALL, "Surface Format", 2},
                {ALL, "Number of Multisamples", 2},
                {ALL, "Red Clear Color", 1},
                {ALL, "Alpha Clear Color", 1},
                {ALL, "Auxiliary Surface Pitch", 3},
                {ALL, "Auxiliary Surface Base Address", 0x40000000},
                {G75, "Integer Surface Format", 1},
                {G7X, "MCS Enable", 1},
                {G8, "Auxiliary Surface Mode", 1},
                {G8, "Auxiliary Surface QPitch", 10}}});
  // Clear colour and auxiliary address are both given but must leave no trace, because aux_usage
  // decides whether they are packed.
  c.push_back({"no auxiliary usage: no clear bits",
               [](surf_setup &s) {
                 for (int i = 0; i < 4; i++)
                   s.info.clear_color.f32[i] = 1.0f;
                 s.info.aux_address = 0x40000000;
               },
               {}});
  // The view asks for the identity swizzle, but the format has no blue or alpha, so the packed
  // selects become 4, 5, 0, 1.
  c.push_back({"R8G8 texture reads zero blue and one alpha",
               [](surf_setup &s) { s.view.format = QSF_FORMAT_R8G8_UNORM; },
               {{ALL, "Surface Format", QSF_FORMAT_R8G8_UNORM}},
               qsf_swizzle_make(4, 5, 0, 1)});
  // The same format as above with a different usage: the missing channels are not replaced for a
  // render target, so the default identity selects apply. MIP Count / LOD is the base level, 1.
  c.push_back({"R8G8 render target keeps the identity",
               [](surf_setup &s) {
                 s.view.format = QSF_FORMAT_R8G8_UNORM;
                 s.view.usage = QSF_USAGE_RT;
                 s.view.levels = 1;
               },
               {{ALL, "Surface Format", QSF_FORMAT_R8G8_UNORM}, {ALL, "MIP Count / LOD", 1}}});
  // The selects have red and blue exchanged and a constant one for alpha, and are expected to pass
  // through as given.
  c.push_back({"FXT1 keeps its swizzle",
               [](surf_setup &s) {
                 s.view.format = QSF_FORMAT_FXT1;
                 s.view.swizzle = qsf_swizzle_make(6, 5, 4, 1);
               },
               {{ALL, "Surface Format", QSF_FORMAT_FXT1}},
               qsf_swizzle_make(6, 5, 4, 1)});
  // The field has 8 fraction bits, so 1.5 * 256 = 384.
  c.push_back({"min LOD clamp 1.5", [](surf_setup &s) { s.view.min_lod_clamp = 1.5f; }, {{ALL, "Resource Min LOD", 384}}});
  // A clamp of 16 is 4096 in U4.8: masked to the field, it leaves the channel selects above it
  // untouched.
  c.push_back({"min LOD clamp 16 stays in its field",
               [](surf_setup &s) {
                 // 16.5 * 256 = 4224, and the low 12 bits of that are 4224 - 4096 = 128. The four
                 // red selects make a carry into the neighbouring bits visible on generations 7.5
                 // and 8.
                 s.view.min_lod_clamp = 16.5f;
                 s.view.swizzle = qsf_swizzle_make(4, 4, 4, 4);
               },
               {{ALL, "Resource Min LOD", 128}},
               qsf_swizzle_make(4, 4, 4, 4)});
  c.push_back({"interleaved multisampled depth",
               [](surf_setup &s) {
                 s.surf.samples = 4;
                 s.surf.msaa_layout = QSF_MSAA_LAYOUT_INTERLEAVED;
               },
               {{ALL, "Number of Multisamples", 2}, {ALL, "Multisampled Surface Storage Format", 1}}});
  // Generations 7 and 7.5 keep Tiled Surface at 1 and clear Tile Walk for X, while generation 8
  // has one Tile Mode field with the value 2. Array spacing is expected only on the older two.
  c.push_back({"X tiling with tight array spacing",
               [](surf_setup &s) {
                 s.surf.tiling = QSF_TILING_X;
                 s.surf.array_spacing = QSF_ARRAY_SPACING_TIGHT;
               },
               {{G7X, "Tile Walk", 0}, {G7X, "Surface Array Spacing", 1}, {G8, "Tile Mode", 2}}});
  c.push_back({"linear", [](surf_setup &s) { s.surf.tiling = QSF_TILING_LINEAR; },
               {{G7X, "Tile Walk", 0}, {G7X, "Tiled Surface", 0}, {G8, "Tile Mode", 0}}});
  // Surface Format stays at the base value because it comes from the view, and only the surface's
  // format changes here. The 16 x 16 alignment has its own code, 3, on generation 8; generations 7
  // and 7.5 still expect the codes for 8 x 4.
  c.push_back({"W tiling and 16-sample alignment",
               [](surf_setup &s) {
                 s.surf.tiling = QSF_TILING_W;
                 s.surf.format = QSF_FORMAT_R8_UINT;
                 s.surf.image_align = {16, 16, 1};
               },
               {{G7X, "Tile Walk", 0},
                {G8, "Tile Mode", 1},
                {G8, "Surface Horizontal Alignment", 3},
                {G8, "Surface Vertical Alignment", 3}}});
  // The low 32 bits equal the base address, so generations 7 and 7.5 need no edit: they are
  // expected to pack just that part.
  c.push_back({"48-bit address on generation 8", [](surf_setup &s) { s.info.address = 0x7f0012345000ull; },
               {{G8, "Surface Base Address", 0x7f0012345000ull}}});
  return c;
}

TEST(QsfSurfaceState, PackedFieldsDecodeThroughTheDescription) {
  for (const surf_case &c : surf_cases()) {
    for (const gen_row &g : kGens) {
      // A new device for each pairing, so nothing carries over between cases or generations.
      qsf_test_device d(g.info());
      surf_setup s;
      base_setup(s);
      c.setup(s);
      fields want = expected_for(g.bit, kBaseFields, kBaseGenFields);
      // The case's edits go on top of the generation's fields; in the other order the defaults
      // would overwrite what the case expects.
      want = expected_for(g.bit, want, c.edits);
      if (g.bit & G75_8)
        add_selects(want, c.selects);
      uint32_t dw[16];
      // A dword the packer skipped would decode as 0xa5a5a5a5 and fail the comparison with 0.
      std::memset(dw, 0xa5, sizeof(dw));
      ASSERT_NE(d.dev.surf_fill_state_s, nullptr);
      d.dev.surf_fill_state_s(&d.dev, dw, &s.info);
      // ss_size is in bytes. The golden vectors show 8 dwords for generations 7 and 7.5 and 16 for
      // generation 8, the size of dw.
      const unsigned n = d.dev.ss_size / 4;
      const std::string where = std::string(c.name) + " gfx" + std::to_string(g.verx10);
      expect_decodes_to(g.verx10, "RENDER_SURFACE_STATE", false, dw, n, want, where);
      // Picks this generation's exact dwords, which also cover bits that the description lists in
      // no field.
      const std::vector<uint32_t> &golden = g.bit == G7 ? c.dw7 : g.bit == G75 ? c.dw75 : c.dw8;
      if (!golden.empty()) {
        EXPECT_EQ(golden, std::vector<uint32_t>(dw, dw + n)) << where;
      }
    }
  }
}

TEST(QsfSurfaceState, SamplerL2BypassOnTheLowPowerPartOnly) {
  for (int platform : {KORVA_PLATFORM_VMR, KORVA_PLATFORM_SMR}) {
    for (qsf_format f : {QSF_FORMAT_BC2_UNORM, QSF_FORMAT_BC3_UNORM, QSF_FORMAT_BC5_UNORM, QSF_FORMAT_BC5_SNORM,
                         QSF_FORMAT_BC7_UNORM, QSF_FORMAT_BC1_UNORM}) {
      qsf_test_device d(qsf_test_info(8, 80, platform));
      surf_setup s;
      base_setup(s);
      s.view.format = f;
      uint32_t dw[16];
      d.dev.surf_fill_state_s(&d.dev, dw, &s.info);
      // BC1 is in the list as the counterexample: its bit must stay 0 even on the platform where
      // the other formats set it.
      const bool want = platform == KORVA_PLATFORM_SMR && f != QSF_FORMAT_BC1_UNORM;
      EXPECT_EQ(want, (dw[0] >> 9) & 1) << platform << " " << f;
    }
  }
}

// ---- buffer states ---------------------------------------------------------------------------

struct buffer_case {
  const char *name;
  qsf_format format;
  uint64_t size_B;
  uint32_t stride_B;
  bool scratch;
  // The count less one, as the state stores it, after any padding. It is split over three fields
  // further down.
  uint64_t n; // elements - 1
  qsf_swizzle selects;
};

TEST(QsfBufferState, ElementCountsAndFields) {
  const qsf_swizzle none = 0;
  // Raw buffers that are not scratch are rounded up to 4 bytes and the added bytes are counted
  // once more: 6 becomes 8 + 2 = 10, so n is 9. Scratch keeps 6. The last case pads in the same
  // way because its stride of 2 is below the 4-byte element: 10 / 2 = 5 elements, so n is 4. For
  // 2^30 - 1 bytes the padded size would pass 2^30 and is clamped to it.
  const buffer_case cases[] = {
      {"raw 6 bytes pads to 10", QSF_FORMAT_RAW, 6, 1, false, 9, none},
      {"raw 8 bytes", QSF_FORMAT_RAW, 8, 1, false, 7, none},
      {"raw padding clamped to the largest buffer", QSF_FORMAT_RAW, (1ull << 30) - 1, 1, false, (1ull << 30) - 1, none},
      {"raw scratch 6 bytes", QSF_FORMAT_RAW, 6, 1, true, 5, none},
      {"R32_UINT of 2^27 elements", QSF_FORMAT_R32_UINT, 4ull << 27, 4, false, (1ull << 27) - 1,
       qsf_swizzle_make(4, 0, 0, 1)},
      {"width, height and depth", QSF_FORMAT_R8_UINT, (1ull << 21) + 3 * 128 + 6, 1, false, (1ull << 21) + 3 * 128 + 5,
       qsf_swizzle_make(4, 0, 0, 1)},
      {"R8G8 texel buffer", QSF_FORMAT_R8G8_UNORM, 64, 2, false, 31, qsf_swizzle_make(4, 5, 0, 1)},
      {"stride below the element pads", QSF_FORMAT_R32_UINT, 6, 2, false, 4, qsf_swizzle_make(4, 0, 0, 1)},
  };
  for (const buffer_case &c : cases) {
    for (const gen_row &g : kGens) {
      qsf_test_device d(g.info());
      qsf_buffer_fill_state_info info = {};
      info.address = 0x1000;
      info.size_B = c.size_B;
      info.mocs = 1;
      info.format = c.format;
      info.swizzle = QSF_SWIZZLE_IDENTITY;
      info.stride_B = c.stride_B;
      info.is_scratch = c.scratch;
      uint32_t dw[16];
      ASSERT_TRUE(d.dev.buffer_fill_state_s(&d.dev, dw, &info)) << c.name;
      // The 31 bits of n are split into 7 for Width, 14 for Height and 10 for Depth. The pitch
      // field holds the stride less one, so a stride of 1 packs as 0.
      fields want = {{"Surface Type", 4},
                     {"Surface Format", c.format},
                     {"Surface Vertical Alignment", 1},
                     {"Width", c.n & 0x7f},
                     {"Height", (c.n >> 7) & 0x3fff},
                     {"Depth", (c.n >> 21) & 0x3ff},
                     {"Surface Pitch", c.stride_B - 1},
                     {"MOCS", 1},
                     {"Surface Base Address", 0x1000}};
      if (g.bit == G8)
        want["Surface Horizontal Alignment"] = 1;
      // Raw cases pass 0 here, so all four selects are expected to be 0 even though the request
      // has the identity swizzle.
      if (g.bit & G75_8)
        add_selects(want, c.selects);
      expect_decodes_to(g.verx10, "RENDER_SURFACE_STATE", false, dw, d.dev.ss_size / 4, want,
                        std::string(c.name) + " gfx" + std::to_string(g.verx10));
    }
  }
}

TEST(QsfBufferState, TheSplitOfTheElementCount) {
  qsf_test_device d(qsf_gfx7_info());
  qsf_buffer_fill_state_info info = {};
  info.format = QSF_FORMAT_R8_UINT;
  info.stride_B = 1;
  // One element less is 2^21 + 3 * 128 + 5. The low 7 bits are 5, the next 14 are 3 and the rest
  // is 1, so each part differs and a swapped or shifted field shows. Bit positions are tested here
  // without the description.
  info.size_B = (1ull << 21) + 3 * 128 + 6;
  uint32_t dw[8];
  ASSERT_TRUE(d.dev.buffer_fill_state_s(&d.dev, dw, &info));
  EXPECT_EQ(5u, dw[2] & 0x7f);
  EXPECT_EQ(3u, dw[2] >> 16);
  EXPECT_EQ(1u, dw[3] >> 21);
}

// A range smaller than one element (3 bytes of 4-byte elements, 15 of 16-byte ones, or none)
// has no element: every generation packs the null state of one texel, which reads 0, rather
// than a buffer state whose count less one wraps around to the largest buffer it describes.
TEST(QsfBufferState, ARangeOfNoElementPacksANullState) {
  const struct {
    qsf_format format;
    uint64_t size_B;
    uint32_t stride_B;
  } rows[] = {{QSF_FORMAT_R32_FLOAT, 3, 4}, {QSF_FORMAT_R32G32B32A32_FLOAT, 15, 16}, {QSF_FORMAT_R8_UINT, 0, 1},
              {QSF_FORMAT_RAW, 0, 1}};
  for (const gen_row &g : kGens) {
    qsf_test_device d(g.info());
    for (const auto &r : rows) {
      qsf_buffer_fill_state_info info = {};
      info.address = 0x1000;
      info.format = r.format;
      info.size_B = r.size_B;
      info.stride_B = r.stride_B;
      uint32_t dw[16], null_state[16];
      std::memset(dw, 0xa5, sizeof(dw));
      ASSERT_TRUE(d.dev.buffer_fill_state_s(&d.dev, dw, &info)) << g.verx10 << " " << r.size_B;
      // One texel wide, high and deep, with the level and the last member 0.
      const qsf_null_fill_state_info one = {1, 1, 1, 0, 0};
      // The expected dwords come from the same device's null packer, so this test checks that the
      // two agree; QsfNullState checks what a null state contains.
      d.dev.null_fill_state_s(&d.dev, null_state, &one);
      for (uint32_t i = 0; i < d.dev.ss_size / 4; i++)
        EXPECT_EQ(null_state[i], dw[i]) << "gfx" << g.verx10 << ", " << r.size_B << " bytes, dword " << i;
    }
  }
}

// A stride of 0 and a typed buffer beyond 2^27 elements cannot be described: refused every
// time, with the state left as it was.
TEST(QsfBufferState, RefusesWhatTheStateCannotHold) {
  struct row {
    qsf_format format;
    uint64_t size_B;
    uint32_t stride_B;
    bool scratch;
  };
  // The 4-byte rows are one element beyond 2^27, and the scratch flag makes no difference to the
  // limit. The R8_UINT row shows that the count matters and not the byte size: 2^30 bytes are
  // acceptable for a raw buffer.
  const row rows[] = {
      {QSF_FORMAT_R32_UINT, (4ull << 27) + 4, 4, false},
      {QSF_FORMAT_R32_UINT, (4ull << 27) + 4, 4, true},
      {QSF_FORMAT_R8_UINT, (1ull << 30), 1, false},
      {QSF_FORMAT_RAW, 64, 0, false},
      {QSF_FORMAT_R32_UINT, 64, 0, false},
  };
  for (const gen_row &g : kGens) {
    qsf_test_device d(g.info());
    for (const row &r : rows) {
      qsf_buffer_fill_state_info info = {};
      info.format = r.format;
      info.size_B = r.size_B;
      info.stride_B = r.stride_B;
      info.is_scratch = r.scratch;
      // The second call repeats the first, so a refusal that happened only once would be caught.
      for (int twice = 0; twice < 2; twice++) {
        uint32_t dw[16];
        std::memset(dw, 0xa5, sizeof(dw));
        EXPECT_FALSE(d.dev.buffer_fill_state_s(&d.dev, dw, &info)) << g.verx10 << " " << r.size_B;
        // Covers all 16 dwords, beyond the record's size on generations 7 and 7.5 too.
        for (uint32_t v : dw)
          EXPECT_EQ(0xa5a5a5a5u, v);
      }
    }
  }
}

// ---- null states -----------------------------------------------------------------------------

TEST(QsfNullState, ArraysAndExtents) {
  for (const gen_row &g : kGens) {
    qsf_test_device d(g.info());
    // Depth 1 and depth 6 differ in the Surface Array bit, which is expected only above one layer.
    for (uint32_t depth : {1u, 6u}) {
      // Width, height and depth are stored less one and the level as it is. The final 5 does not
      // appear in the expected fields: these generations leave Minimum Array Element at 0.
      const qsf_null_fill_state_info info = {17, 9, depth, 3, 5};
      uint32_t dw[16];
      d.dev.null_fill_state_s(&d.dev, dw, &info);
      fields want = {{"Surface Type", 7},    {"Surface Format", QSF_FORMAT_R32_UINT},
                     {"Surface Array", depth > 1}, {"Width", 16},
                     {"Height", 8},          {"Depth", depth - 1},
                     {"Render Target View Extent", depth - 1}, {"MIP Count / LOD", 3},
                     {"MOCS", d.dev.mocs_internal}};
      if (g.bit & G7X) {
        want["Surface Vertical Alignment"] = 1;
        want["Tiled Surface"] = 1;
        want["Tile Walk"] = 1;
      } else {
        want["Tile Mode"] = 3;
      }
      const unsigned n = d.dev.ss_size / 4;
      expect_decodes_to(g.verx10, "RENDER_SURFACE_STATE", false, dw, n, want,
                        "null depth " + std::to_string(depth) + " gfx" + std::to_string(g.verx10));
      if (depth == 6 && g.bit == G7) {
        // Depth 6 is stored as 5 in two places: 5 << 21 in 0x00a00000 and 5 << 7 in 0x00000280.
        EXPECT_EQ((std::vector<uint32_t>{0xf35d6000, 0, 0x00080010, 0x00a00000, 0x00000280, 0x00010003, 0, 0}),
                  std::vector<uint32_t>(dw, dw + n));
      }
      if (depth == 1 && g.bit == G8) {
        EXPECT_EQ((std::vector<uint32_t>{0xe35c3000, 0x78000000, 0x00080010, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                  std::vector<uint32_t>(dw, dw + n));
      }
    }
  }
}

// ---- depth, stencil and HiZ ------------------------------------------------------------------

struct ds_setup {
  qsf_surf depth, stencil, hiz;
  qsf_view view;
  qsf_depth_stencil_hiz_emit_info info;
};

// Prepares three surfaces but leaves the surface pointers in info null, so nothing is bound until
// a case sets them. The addresses are set regardless, and an unbound surface's address is expected
// to stay out of the commands.
void ds_base(ds_setup &s) {
  std::memset(&s, 0, sizeof(s));
  s.depth.dim = QSF_SURF_DIM_2D;
  s.depth.format = QSF_FORMAT_R24_UNORM_X8_TYPELESS;
  s.depth.usage = QSF_USAGE_DEPTH;
  s.depth.extent_px = {128, 64, 1, 6};
  s.depth.row_pitch_bytes = 512;
  s.depth.array_pitch_rows = 80;
  // Copies the depth surface for its extent and dimension, so the depth fields have to be complete
  // by now. The lines below replace what differs.
  s.stencil = s.depth;
  s.stencil.format = QSF_FORMAT_R8_UINT;
  s.stencil.usage = QSF_USAGE_STENC;
  s.stencil.row_pitch_bytes = 128;
  // Generation 8 stores a quarter of it, 40, and for the depth surface 80 / 4 = 20.
  s.stencil.array_pitch_rows = 160;
  s.hiz.format = QSF_FORMAT_HIZ;
  s.hiz.row_pitch_bytes = 256;
  // These rows are blocks of 4 pixel rows, so 12 of them are 48 pixel rows, and 48 / 4 gives a
  // QPitch of 12 again.
  s.hiz.array_pitch_rows = 12;
  s.view.base_level = 2;
  s.view.base_array_layer = 1;
  s.view.array_len = 6;
  s.info.view = &s.view;
  s.info.depth_address = 0x100000;
  s.info.stencil_address = 0x200000;
  s.info.hiz_address = 0x300000;
  s.info.mocs = 1;
}

// The expected fields of the four commands, by command.
struct ds_fields {
  fields depth, stencil, hiz, clear;
};

struct ds_case {
  const char *name;
  unsigned gens;
  std::function<void(ds_setup &)> setup;
  // Builds the expected fields for one generation bit. It is a function because the generations
  // differ in their QPitch, stencil enable and clear value fields.
  std::function<ds_fields(unsigned gen)> want;
  std::vector<uint32_t> golden; // when the case has exactly one generation
};

void expect_ds(int verx10, const uint32_t *dw, const ds_fields &w, const std::string &where) {
  // Start of each command in the run, in dwords. Generation 8 has commands of 8, 5, 5 and 3
  // dwords; generations 7 and 7.5 have 7, 3, 3 and 3. The order is fixed: depth, stencil, HiZ,
  // clear.
  const unsigned d = 0, s = verx10 == 80 ? 8 : 7, h = verx10 == 80 ? 13 : 10, c = verx10 == 80 ? 18 : 13;
  const unsigned end = verx10 == 80 ? 21 : 16;
  expect_decodes_to(verx10, "3DSTATE_DEPTH_BUFFER", true, dw + d, s - d, w.depth, where);
  expect_decodes_to(verx10, "3DSTATE_STENCIL_BUFFER", true, dw + s, h - s, w.stencil, where);
  expect_decodes_to(verx10, "3DSTATE_HIER_DEPTH_BUFFER", true, dw + h, c - h, w.hiz, where);
  expect_decodes_to(verx10, "3DSTATE_CLEAR_PARAMS", true, dw + c, end - c, w.clear, where);
}

std::vector<ds_case> ds_cases() {
  std::vector<ds_case> c;
  // Without a surface the view may be null. All four commands are still emitted: a null depth
  // buffer (type 7) and three whose fields are 0 apart from the MOCS.
  c.push_back({"neither surface", G8, [](ds_setup &s) { s.info.view = nullptr; },
               [](unsigned) {
                 return ds_fields{{{"Surface Type", 7}, {"Surface Format", 1}, {"Depth Buffer MOCS", 1}},
                                  {{"Stencil Buffer MOCS", 1}},
                                  {{"Hierarchical Depth Buffer MOCS", 1}},
                                  {}};
               },
               {0x78050006, 0xe0040000, 0, 0, 0, 1, 0, 0, 0x78060003, 0x00400000, 0, 0, 0, 0x78070003, 0x02000000, 0,
                0, 0, 0x78040001, 0, 0}});
  // Separate from the case above because golden dwords are compared on each generation of a case,
  // and that vector fits generation 8 alone.
  c.push_back({"neither surface", G7X, [](ds_setup &s) { s.info.view = nullptr; },
               [](unsigned) {
                 return ds_fields{{{"Surface Type", 7}, {"Surface Format", 1}, {"Depth Buffer MOCS", 1}},
                                  {{"Stencil Buffer MOCS", 1}},
                                  {{"Hierarchical Depth Buffer MOCS", 1}},
                                  {}};
               }});
  // The depth command still describes a 2D surface: extent, level and layers come from the stencil
  // surface and the view. Its pitch, address and write enable stay 0, since there is no depth
  // surface to write.
  c.push_back({"stencil only", ALL,
               [](ds_setup &s) { s.info.stencil_surf = &s.stencil; },
               [](unsigned gen) {
                 ds_fields f{{{"Surface Type", 1},
                              {"Surface Format", 1},
                              {"Stencil Write Enable", 1},
                              {"LOD", 2},
                              {"Width", 127},
                              {"Height", 63},
                              {"Minimum Array Element", 1},
                              {"Depth", 5},
                              {"Render Target View Extent", 5},
                              {"Depth Buffer MOCS", 1}},
                             {{"Surface Pitch", 127}, {"Stencil Buffer MOCS", 1}, {"Surface Base Address", 0x200000}},
                             {{"Hierarchical Depth Buffer MOCS", 1}},
                             {}};
                 // Generation 7 has no enable field in the stencil command, so naming it there
                 // would fail the check for unknown fields.
                 if (gen & G75_8)
                   f.stencil["Stencil Buffer Enable"] = 1;
                 if (gen & G8)
                   f.stencil["Surface QPitch"] = 40;
                 return f;
               }});
  // Returns a setup that binds depth, stencil and HiZ together and differs only in the clear
  // value, captured by value.
  auto d24_hiz = [](float clear) {
    return [clear](ds_setup &s) {
      s.info.depth_surf = &s.depth;
      s.info.stencil_surf = &s.stencil;
      s.info.hiz_surf = &s.hiz;
      s.info.hiz_usage = QSF_AUX_USAGE_HIZ;
      s.info.depth_clear_value = clear;
    };
  };
  // Takes two forms of the same clear value: generations 7 and 7.5 expect it in the depth format,
  // generation 8 the bits of the float.
  auto d24_fields = [](uint64_t clear7, uint64_t clear8) {
    return [clear7, clear8](unsigned gen) {
      ds_fields f{{{"Surface Type", 1},
                   {"Surface Pitch", 511},
                   {"Surface Format", 3},
                   {"Hierarchical Depth Buffer Enable", 1},
                   {"Stencil Write Enable", 1},
                   {"Depth Write Enable", 1},
                   {"Surface Base Address", 0x100000},
                   {"LOD", 2},
                   {"Width", 127},
                   {"Height", 63},
                   {"Minimum Array Element", 1},
                   {"Depth", 5},
                   {"Render Target View Extent", 5},
                   {"Depth Buffer MOCS", 1}},
                  {{"Surface Pitch", 127}, {"Stencil Buffer MOCS", 1}, {"Surface Base Address", 0x200000}},
                  {{"Surface Pitch", 255}, {"Hierarchical Depth Buffer MOCS", 1}, {"Surface Base Address", 0x300000}},
                  {{"Depth Clear Value", gen == G8 ? clear8 : clear7}, {"Depth Clear Value Valid", 1}}};
      if (gen & G75_8)
        f.stencil["Stencil Buffer Enable"] = 1;
      if (gen & G8) {
        f.depth["Surface QPitch"] = 20;
        f.stencil["Surface QPitch"] = 40;
        f.hiz["Surface QPitch"] = 12; // 4 rows a block
      }
      return f;
    };
  };
  // 1.0 is the largest 24-bit number, 0xffffff, or 0x3f800000 as a float.
  c.push_back({"D24 with HiZ clears to 1.0", ALL, d24_hiz(1.0f), d24_fields(0xffffff, 0x3f800000),
               {}});
  // 0.5 * 16777215 is 8388607.5, and the fraction is dropped; rounding to nearest would give
  // 8388608.
  c.push_back({"D24 with HiZ clears to 0.5 by truncation", ALL, d24_hiz(0.5f), d24_fields(8388607, 0x3f000000)});
  // Limited to the generations that store an integer, where -2.0 is expected to become 0 with the
  // value still marked valid.
  c.push_back({"D24 clear values out of range are clamped", G7X, d24_hiz(-2.0f), d24_fields(0, 0)});
  // Repeats the first D24 case for generation 7 alone so that the dwords can be fixed. The 0
  // passed for generation 8 is not used. In 0x00fc07f2 the height 63, the width 127 and the level
  // 2 can be read off.
  c.push_back({"D24 with HiZ on generation 7", G7, d24_hiz(1.0f), d24_fields(0xffffff, 0),
               {0x78050005, 0x384c01ff, 0x100000, 0x00fc07f2, 0x00a00401, 0, 0x00a00000, 0x78060001, 0x0200007f,
                0x200000, 0x78070001, 0x020000ff, 0x300000, 0x78040001, 0x00ffffff, 1}});
  // No stencil surface is bound, so the stencil command carries just its MOCS. The clear value 1.0
  // becomes 65535 for the 16-bit format on the older two generations.
  c.push_back({"D16 with HiZ", ALL,
               [](ds_setup &s) {
                 s.depth.format = QSF_FORMAT_R16_UNORM;
                 s.info.depth_surf = &s.depth;
                 s.info.hiz_surf = &s.hiz;
                 s.info.hiz_usage = QSF_AUX_USAGE_HIZ;
                 s.info.depth_clear_value = 1.0f;
               },
               [](unsigned gen) {
                 ds_fields f{{{"Surface Type", 1},
                              {"Surface Pitch", 511},
                              {"Surface Format", 5},
                              {"Hierarchical Depth Buffer Enable", 1},
                              {"Depth Write Enable", 1},
                              {"Surface Base Address", 0x100000},
                              {"LOD", 2},
                              {"Width", 127},
                              {"Height", 63},
                              {"Minimum Array Element", 1},
                              {"Depth", 5},
                              {"Render Target View Extent", 5},
                              {"Depth Buffer MOCS", 1}},
                             {{"Stencil Buffer MOCS", 1}},
                             {{"Surface Pitch", 255}, {"Hierarchical Depth Buffer MOCS", 1}, {"Surface Base Address", 0x300000}},
                             {{"Depth Clear Value", gen == G8 ? 0x3f800000 : 65535}, {"Depth Clear Value Valid", 1}}};
                 if (gen & G8) {
                   f.depth["Surface QPitch"] = 20;
                   f.hiz["Surface QPitch"] = 12;
                 }
                 return f;
               }});
  // Depth comes from the surface, 4 - 1 = 3, while Render Target View Extent comes from the view's
  // 6 layers. A HiZ surface is bound, but its usage is not a HiZ one, so the enable bit, pitch,
  // address and clear value are all expected to be 0.
  c.push_back({"a 3d depth surface takes its own depth; MCS leaves HiZ off", ALL,
               [](ds_setup &s) {
                 s.depth.dim = QSF_SURF_DIM_3D;
                 s.depth.format = QSF_FORMAT_R32_FLOAT;
                 s.depth.extent_px.d = 4;
                 s.info.depth_surf = &s.depth;
                 s.info.hiz_surf = &s.hiz;
                 s.info.hiz_usage = QSF_AUX_USAGE_MCS;
                 s.info.depth_clear_value = 1.0f;
               },
               [](unsigned gen) {
                 ds_fields f{{{"Surface Type", 2},
                              {"Surface Pitch", 511},
                              {"Surface Format", 1},
                              {"Depth Write Enable", 1},
                              {"Surface Base Address", 0x100000},
                              {"LOD", 2},
                              {"Width", 127},
                              {"Height", 63},
                              {"Minimum Array Element", 1},
                              {"Depth", 3},
                              {"Render Target View Extent", 5},
                              {"Depth Buffer MOCS", 1}},
                             {{"Stencil Buffer MOCS", 1}},
                             {{"Hierarchical Depth Buffer MOCS", 1}},
                             {}};
                 if (gen & G8)
                   f.depth["Surface QPitch"] = 20;
                 return f;
               }});
  return c;
}

TEST(QsfDepthStencilHiz, CommandsDecodeThroughTheDescription) {
  for (const ds_case &c : ds_cases()) {
    for (const gen_row &g : kGens) {
      if (!(c.gens & g.bit))
        continue;
      qsf_test_device d(g.info());
      ds_setup s;
      ds_base(s);
      c.setup(s);
      // Larger than the longest run of 21 dwords, so that the dword just past the end can be
      // examined.
      uint32_t dw[32];
      std::memset(dw, 0xa5, sizeof(dw));
      d.dev.emit_depth_stencil_hiz_s(&d.dev, dw, &s.info);
      const std::string where = std::string(c.name) + " gfx" + std::to_string(g.verx10);
      const unsigned n = d.dev.ds_size / 4;
      // The first dword after the run must still hold the fill pattern, since real commands may
      // follow it directly.
      EXPECT_EQ(0xa5a5a5a5u, dw[n]) << where << ": written past the run";
      expect_ds(g.verx10, dw, c.want(g.bit), where);
      if (!c.golden.empty()) {
        EXPECT_EQ(c.golden, std::vector<uint32_t>(dw, dw + n)) << where;
      }
    }
  }
}

TEST(QsfPackerSets, CoarsePixelSlotStopsOnGenerationsWithoutIt) {
  qsf_test_device d(qsf_gfx8_info());
  qsf_cpb_emit_info info = {};
  // The slot is not null on this generation: calling it ends the process with this message.
  // EXPECT_DEATH runs the call in a child process, so the test itself survives.
  uint32_t dw[8];
  EXPECT_DEATH({ d.dev.emit_cpb_control_s(&d.dev, dw, &info); }, "no coarse-pixel shading");
}

} // namespace

// ---- the other generations ------------------------------------------------------------------

struct other_gen {
  int ver, verx10, platform;
};
// Numbers are passed to qsf_test_info in this order: major version, version times ten, platform.
const other_gen kAllGens[] = {{4, 40, 2},  {4, 45, 4},   {5, 50, 3},   {6, 60, 5},   {7, 70, 6},
                              {7, 75, 8},  {8, 80, 9},   {9, 90, 11},  {11, 110, 16}, {12, 120, 20},
                              {12, 125, 28}, {20, 200, 32}, {30, 300, 34}, {35, 350, 36}};

// Every generation's packers write exactly their record: every dword of it and nothing past it.
TEST(QsfPackerSets, EveryGenerationWritesItsWholeRecordAndNoMore) {
  for (const other_gen &g : kAllGens) {
    qsf_test_device d(qsf_test_info(g.ver, g.verx10, g.platform));
    const std::string where = "gfx" + std::to_string(g.verx10);
    // Looks at all 40 dwords: inside the record none may keep the fill pattern, beyond it all
    // must. This relies on no packer producing 0xa5a5a5a5 for these inputs.
    auto check = [&](unsigned bytes, const uint32_t *dw, const char *what) {
      const unsigned n = bytes / 4;
      for (unsigned i = 0; i < n; i++)
        EXPECT_NE(0xa5a5a5a5u, dw[i]) << where << " " << what << " dword " << i << " not written";
      for (unsigned i = n; i < 40; i++)
        EXPECT_EQ(0xa5a5a5a5u, dw[i]) << where << " " << what << " wrote dword " << i;
    };
    uint32_t dw[40];
    surf_setup s;
    base_setup(s);
    // The buffer is refilled before each packer runs; otherwise dwords from the previous record
    // would pass as written.
    std::memset(dw, 0xa5, sizeof(dw));
    d.dev.surf_fill_state_s(&d.dev, dw, &s.info);
    check(d.dev.ss_size, dw, "surface");
    qsf_buffer_fill_state_info b = {};
    b.format = QSF_FORMAT_RAW;
    b.size_B = 64;
    b.stride_B = 1;
    std::memset(dw, 0xa5, sizeof(dw));
    ASSERT_TRUE(d.dev.buffer_fill_state_s(&d.dev, dw, &b)) << where;
    check(d.dev.ss_size, dw, "buffer");
    const qsf_null_fill_state_info nul = {8, 8, 1, 1, 0};
    std::memset(dw, 0xa5, sizeof(dw));
    d.dev.null_fill_state_s(&d.dev, dw, &nul);
    check(d.dev.ss_size, dw, "null");
    ds_setup ds;
    ds_base(ds);
    ds.info.depth_surf = &ds.depth;
    std::memset(dw, 0xa5, sizeof(dw));
    d.dev.emit_depth_stencil_hiz_s(&d.dev, dw, &ds.info);
    // For the depth run just the dwords beyond ds_size are compared.
    for (unsigned i = d.dev.ds_size / 4; i < 40; i++)
      EXPECT_EQ(0xa5a5a5a5u, dw[i]) << where << " depth run wrote dword " << i;
    // A size of 0 marks a generation without the coarse-pixel command, where calling the slot
    // would stop the process.
    if (d.dev.cpb_size) {
      qsf_cpb_emit_info cpb = {};
      std::memset(dw, 0xa5, sizeof(dw));
      d.dev.emit_cpb_control_s(&d.dev, dw, &cpb);
      check(32, dw, "coarse pixel");
    }
  }
}

TEST(QsfOtherGenerations, Gfx6MultisampledRenderTargetHeight) {
  qsf_test_device d(qsf_test_info(6, 60, 5));
  struct row {
    uint64_t usage;
    uint32_t samples, height_field;
  };
  // A height of 5 is normally stored as 4. For a multisampled render target it is rounded up to an
  // even 6 and stored as 5; a multisampled texture and a single-sampled target keep 4, so both
  // conditions are needed.
  for (const row &r : {row{QSF_USAGE_RT, 4, 5}, row{QSF_USAGE_TEX, 4, 4}, row{QSF_USAGE_RT, 1, 4}}) {
    surf_setup s;
    base_setup(s);
    s.surf.extent_px.h = 5;
    s.surf.samples = r.samples;
    s.view.usage = r.usage;
    uint32_t dw[6];
    d.dev.surf_fill_state_s(&d.dev, dw, &s.info);
    EXPECT_EQ(r.height_field, dw[2] >> 19) << r.usage << " " << r.samples;
  }
}

TEST(QsfOtherGenerations, Gfx9AlignmentAndInlineClearColour) {
  qsf_test_device d(qsf_test_info(9, 90, 11));
  for (qsf_tiling t : {QSF_TILING_Y0, QSF_TILING_YS1}) {
    surf_setup s;
    base_setup(s);
    s.surf.tiling = t;
    s.surf.image_align = {16, 4, 1};
    uint32_t dw[16];
    d.dev.surf_fill_state_s(&d.dev, dw, &s.info);
    // The surface's 16 x 4 alignment is coded as 3 with Y0, but with the Ys tiling the field is
    // expected to be 1 whatever the image alignment says.
    EXPECT_EQ(t == QSF_TILING_Y0 ? 3u : 1u, (dw[0] >> 14) & 3);
    EXPECT_EQ(1u, (dw[0] >> 16) & 3);
    EXPECT_EQ(t == QSF_TILING_Y0 ? 0u : 2u, (dw[5] >> 18) & 3); // Tiled Resource Mode
  }
  surf_setup s;
  base_setup(s);
  add_mcs(s);
  // Four different words, so that a swapped channel shows up.
  for (uint32_t c = 0; c < 4; c++)
    s.info.clear_color.u32[c] = c + 1;
  uint32_t dw[16];
  d.dev.surf_fill_state_s(&d.dev, dw, &s.info);
  // Generation 9 keeps the full clear value in the last four dwords, where generations 7 and 8
  // have one bit per channel. Those bits, at the top of dword 7, are therefore expected to be 0.
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), std::vector<uint32_t>(dw + 12, dw + 16));
  EXPECT_EQ(0u, dw[7] >> 28);
  EXPECT_EQ(1u, dw[6] & 7); // AUX_MCS
}

TEST(QsfOtherGenerations, Gfx12SurfaceArrayNeedsLayersOrTheForceFlag) {
  qsf_test_device d(qsf_test_info(12, 120, 20));
  for (bool force : {false, true}) {
    surf_setup s;
    base_setup(s);
    s.info.force_surface_array = force;
    uint32_t dw[16];
    d.dev.surf_fill_state_s(&d.dev, dw, &s.info);
    // The base surface has one layer. Generations 7 and 8 set this bit for it, but generation 12
    // is expected to do so only when the flag asks.
    EXPECT_EQ(force, (dw[0] >> 28) & 1);
  }
}

TEST(QsfOtherGenerations, Gfx4BufferDepthTakesBit20) {
  qsf_test_device d(qsf_test_info(4, 40, 2));
  qsf_buffer_fill_state_info info = {};
  info.format = QSF_FORMAT_R8_UINT;
  info.stride_B = 1;
  // The same count as in the generation 7 test, with a different split: 7 bits of width, 13 of
  // height, and depth from bit 20 on. 2^21 therefore appears as a depth of 2 instead of 1.
  info.size_B = (1ull << 21) + 3 * 128 + 6;
  uint32_t dw[5];
  ASSERT_TRUE(d.dev.buffer_fill_state_s(&d.dev, dw, &info));
  EXPECT_EQ(5u, (dw[2] >> 6) & 0x7f);
  EXPECT_EQ(3u, dw[2] >> 19);
  EXPECT_EQ(2u, (dw[3] >> 21) & 0x7f);
}

TEST(QsfOtherGenerations, NullStatesBeforeGeneration7) {
  for (const other_gen &g : {other_gen{4, 40, 2}, other_gen{5, 50, 3}, other_gen{6, 60, 5}}) {
    qsf_test_device d(qsf_test_info(g.ver, g.verx10, g.platform));
    const qsf_null_fill_state_info info = {17, 9, 6, 3, 2};
    uint32_t dw[6];
    d.dev.null_fill_state_s(&d.dev, dw, &info);
    // Generations 4 and 5 also have bits 14 to 17 of the first dword set; the rest is the same as
    // on generation 6.
    EXPECT_EQ(g.ver < 6 ? 0xe35fc000u : 0xe35c0000u, dw[0]);
    EXPECT_EQ(16u << 6 | 8u << 19 | 3u << 2, dw[2]);
    EXPECT_EQ(5u << 21 | 3u, dw[3]);
    // The depth of 6 is stored as 5. The last member, 2, reaches the dword at bit 17 before
    // generation 6, but generation 6 leaves it out.
    EXPECT_EQ(g.ver < 6 ? (5u << 8 | 2u << 17) : 5u << 8, dw[4]);
  }
}

TEST(QsfOtherGenerations, CoarsePixelControlBuffer) {
  for (const other_gen &g : {other_gen{12, 125, 28}, other_gen{20, 200, 32}}) {
    qsf_test_device d(qsf_test_info(g.ver, g.verx10, g.platform));
    qsf_cpb_emit_info info = {};
    uint32_t dw[8];
    d.dev.emit_cpb_control_s(&d.dev, dw, &info);
    // Without a surface the packer still writes the full command, with the null surface type 7 in
    // the top three bits of dword 1.
    EXPECT_EQ((std::vector<uint32_t>{0x78830006, 0xe0000000, 0, 0, 0, 0, 0x40000000, 0}),
              std::vector<uint32_t>(dw, dw + 8));
    qsf_surf surf = {};
    surf.dim = QSF_SURF_DIM_2D;
    surf.format = QSF_FORMAT_R8_UINT;
    surf.tiling = QSF_TILING_4;
    // One texel of the control buffer covers 8 x 8 pixels, so the fields checked below are 240 * 8
    // - 1 = 1919 and 135 * 8 - 1 = 1079.
    surf.extent_px = {240, 135, 1, 1};
    surf.row_pitch_bytes = 256;
    surf.array_pitch_rows = 136;
    qsf_view view = {};
    view.array_len = 1;
    info.surf = &surf;
    info.view = &view;
    info.address = 0x123456789000ull;
    info.mocs = 3;
    d.dev.emit_cpb_control_s(&d.dev, dw, &info);
    EXPECT_EQ(255u | 1u << 29, dw[1]);
    // The 48-bit address is split: its low 32 bits here and the remaining 0x1234 in the next
    // dword.
    EXPECT_EQ(0x56789000u, dw[2]);
    EXPECT_EQ(0x1234u, dw[3]);
    EXPECT_EQ(1919u, (dw[4] >> 1) & 0x3fff);
    EXPECT_EQ(1079u, (dw[4] >> 17) & 0x3fff);
    EXPECT_EQ(3u, dw[5]);
    EXPECT_EQ(3u, dw[6] >> 30);
    // 136 rows in units of 4.
    EXPECT_EQ(34u, dw[7] & 0x7fff);
  }
}

TEST(QsfOtherGenerations, Gfx4CombinedDepthStencilTakesTheStencilPitch) {
  qsf_test_device d(qsf_test_info(4, 40, 2));
  ds_setup s;
  ds_base(s);
  // Both surfaces are bound, but this generation has one command of 5 dwords for the pair, so a
  // single pitch and a single address must serve both.
  s.info.depth_surf = &s.depth;
  s.info.stencil_surf = &s.stencil;
  uint32_t dw[5];
  d.dev.emit_depth_stencil_hiz_s(&d.dev, dw, &s.info);
  EXPECT_EQ(0x79050003u, dw[0]);
  // 128 - 1 from the stencil surface, not the 511 that the depth pitch of 512 would give. The
  // address in dword 2 is the stencil's as well.
  EXPECT_EQ(127u, dw[1] & 0x1ffff);
  EXPECT_EQ(3u, (dw[1] >> 26) & 3);
  EXPECT_EQ(0x200000u, dw[2]);
}
