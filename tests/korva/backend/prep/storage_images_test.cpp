// The storage-image lowering run in the IR interpreter on images laid out in memory by the
// surface-layout library: for every storage format, generation and tiling a value stored and
// loaded back is the value quantised as the registry describes the format, and its bytes sit
// where the library places the texel; raw byte offsets of the worked layouts and bit-6
// swizzling; the guards (unbound images, robust access, coordinates outside the image, negative
// ones included); sparse residency, writeonly and format-less images; and the format table
// against the registry.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backend_devices.h"
#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir_info.h"
#include "compiler/spirv/spirv_grammar.h"
#include "interp_test_build.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/prep/pav_nir_storage_images.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_format_caps.h"
#include "korva/qsf/qsf_image_param.h"
#include "korva/qsf/qsf_layout.h"
#include "korva/qsf/qsf_surf.h"
#include "korva/qsf/qsf_tiled_copy.h"
#include "korva/qsf/qsf_tiling.h"
#include "korva/qsf/qsf_view.h"
#include "util/numeric/half_float.h"
#include "util/mem/memctx.h"
#include "vk_image_formats.h"

namespace {

constexpr uint32_t kNoFormat = 0xffff;

// ---- The registry's formats ----------------------------------------------------------------

// The SPIR-V value of an image format the registry names ("Rgba8"; the grammar's names carry
// the enumeration's prefix).
uint32_t spirv_format_value(const char *name)
{
   const std::string want = std::string("SpvImageFormat") + name;
   for (uint32_t v = 0; v < SPIRV_IMAGEFORMAT_NAME_COUNT; v++)
      if (const char *n = spirv_image_format_name(v); n && want == n)
         return v;
   return UINT32_MAX;
}

// The IR's image format (a pixel format) of a registry row.
uint32_t ir_format_of(const vk_image_format_row &row)
{
   return spirv_image_format_to_pipe_format(spirv_format_value(row.spirv));
}

uint32_t surface_format_of(const vk_image_format_row &row)
{
   return qsf_format_from_util_format(ir_format_of(row));
}

// The registry rows of the storage formats.
std::vector<const vk_image_format_row *> storage_rows()
{
   std::vector<const vk_image_format_row *> rows;
   for (const vk_image_format_row &row : kVkImageFormats) {
      const uint32_t f = surface_format_of(row);
      if (f != kNoFormat && qsf_format_allowed_for_storage_image(f))
         rows.push_back(&row);
   }
   return rows;
}

// A component's place in the texel: its first bit counted from the texel's lowest byte.
struct component_place {
   unsigned channel; // 0 R, 1 G, 2 B, 3 A
   unsigned shift, bits;
   std::string numeric;
};

unsigned channel_index(char name)
{
   return name == 'R' ? 0 : name == 'G' ? 1 : name == 'B' ? 2 : 3;
}

// Packed formats list their components from the most significant bits down; the others lie
// one after the other from the lowest byte up.
std::vector<component_place> places_of(const vk_image_format_row &row)
{
   std::vector<component_place> out;
   unsigned at = row.packed;
   unsigned next = 0;
   for (unsigned i = 0; i < row.count; i++) {
      const vk_format_component &c = row.components[i];
      if (row.packed) {
         at -= c.bits;
         out.push_back({channel_index(c.name), at, c.bits, c.numeric});
      } else {
         out.push_back({channel_index(c.name), next, c.bits, c.numeric});
         next += c.bits;
      }
   }
   return out;
}

unsigned texel_bytes(const vk_image_format_row &row)
{
   unsigned bits = 0;
   for (unsigned i = 0; i < row.count; i++)
      bits += row.components[i].bits;
   return bits / 8;
}

bool is_integer(const vk_image_format_row &row)
{
   const std::string n = row.components[0].numeric;
   return n == "UINT" || n == "SINT";
}

uint32_t float_bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

float bits_float(uint32_t u)
{
   float f;
   memcpy(&f, &u, 4);
   return f;
}

// The unsigned 11- or 10-bit float of a non-negative value that such a float holds exactly.
uint32_t small_float_bits(float v, unsigned bits)
{
   if (!(v > 0))
      return 0;
   const uint16_t h = util_f32_to_f16(v);
   return (uint32_t)(h >> (16 - bits - 1)) & ((1u << bits) - 1); // drop the sign and low mantissa
}

float small_float_value(uint32_t code, unsigned bits)
{
   return util_f16_to_f32((uint16_t)(code << (15 - bits)));
}

// The encoding of one component as the registry describes it (unorm and snorm rounded to
// nearest even, integers clamped to their range).
uint64_t encode(const component_place &p, uint32_t value)
{
   const float f = bits_float(value);
   const uint64_t mask = p.bits == 64 ? ~0ull : (1ull << p.bits) - 1;
   if (p.numeric == "UNORM") {
      const float c = std::isnan(f) ? 0.0f : std::fmin(std::fmax(f, 0.0f), 1.0f);
      return (uint64_t)std::nearbyint(c * (float)mask);
   }
   if (p.numeric == "SNORM") {
      const float m = (float)((1u << (p.bits - 1)) - 1);
      const float c = std::fmin(std::fmax(f, -1.0f), 1.0f);
      return (uint64_t)(int64_t)std::nearbyint(c * m) & mask;
   }
   if (p.numeric == "UINT")
      return p.bits == 32 ? value : std::min<uint64_t>(value, mask);
   if (p.numeric == "SINT") {
      if (p.bits == 32)
         return value;
      const int64_t lo = -(1ll << (p.bits - 1)), hi = (1ll << (p.bits - 1)) - 1;
      return (uint64_t)std::min<int64_t>(std::max<int64_t>((int32_t)value, lo), hi) & mask;
   }
   if (p.numeric == "SFLOAT")
      return p.bits == 32 ? value : util_f32_to_f16(f);
   return small_float_bits(f, p.bits); // UFLOAT
}

// The value a shader reads for an encoded component: floats as 32-bit floats, integers
// extended to 32 bits.
uint32_t decode(const component_place &p, uint64_t code)
{
   if (p.numeric == "UNORM")
      return float_bits((float)code / (float)((1ull << p.bits) - 1));
   if (p.numeric == "SNORM") {
      const int64_t s = (int64_t)(code << (64 - p.bits)) >> (64 - p.bits);
      return float_bits(std::fmax((float)s / (float)((1u << (p.bits - 1)) - 1), -1.0f));
   }
   if (p.numeric == "UINT")
      return (uint32_t)code;
   if (p.numeric == "SINT")
      return (uint32_t)((int64_t)(code << (64 - p.bits)) >> (64 - p.bits));
   if (p.numeric == "SFLOAT")
      return p.bits == 32 ? (uint32_t)code : float_bits(util_f16_to_f32((uint16_t)code));
   return float_bits(small_float_value((uint32_t)code, p.bits));
}

void put_bits(uint8_t *texel, unsigned shift, unsigned bits, uint64_t v)
{
   for (unsigned k = 0; k < bits; k++) {
      const unsigned at = shift + k;
      texel[at / 8] = (uint8_t)((texel[at / 8] & ~(1u << (at % 8))) | ((v >> k & 1) << (at % 8)));
   }
}

uint64_t get_bits(const uint8_t *texel, unsigned shift, unsigned bits)
{
   uint64_t v = 0;
   for (unsigned k = 0; k < bits; k++)
      v |= (uint64_t)(texel[(shift + k) / 8] >> ((shift + k) % 8) & 1) << k;
   return v;
}

// The bytes of a texel holding the value's channels.
std::vector<uint8_t> encode_texel(const vk_image_format_row &row, const uint32_t value[4])
{
   std::vector<uint8_t> texel(texel_bytes(row));
   for (const component_place &p : places_of(row))
      put_bits(texel.data(), p.shift, p.bits, encode(p, value[p.channel]));
   return texel;
}

// What a four-component load of the texel reads: absent channels 0, alpha 1.
std::vector<uint32_t> decode_texel(const vk_image_format_row &row, const uint8_t *texel)
{
   std::vector<uint32_t> out = {0, 0, 0, is_integer(row) ? 1u : float_bits(1.0f)};
   for (const component_place &p : places_of(row))
      out[p.channel] = decode(p, get_bits(texel, p.shift, p.bits));
   return out;
}

// ---- Surfaces -------------------------------------------------------------------------------

struct device_config {
   const char *name;
   korva_device_info info;
};

std::vector<device_config> device_configs()
{
   korva_device_info gen7 = backend_devinfo(70, KORVA_PLATFORM_MGT);
   gen7.bit6_swizzle = 1;
   korva_device_info gen7lp = backend_devinfo(70, KORVA_PLATFORM_LWD);
   korva_device_info gen75 = backend_devinfo(75, KORVA_PLATFORM_TFL);
   gen75.bit6_swizzle = 1;
   return {{"gen70 swizzled", gen7}, {"gen70 low-power", gen7lp}, {"gen75 swizzled", gen75},
           {"gen80", backend_devinfo(80, KORVA_PLATFORM_VMR)}};
}

const char *tiling_name(uint32_t flag)
{
   return flag == (1u << QSF_TILING_LINEAR) ? "linear" : flag == (1u << QSF_TILING_X) ? "X" : "Y";
}

// A surface of the format with its memory, parameter block and the texel placement a typed
// surface message uses.
struct test_surface {
   qsf_device dev;
   korva_device_info info;
   qsf_surf surf;
   qsf_image_param param;
   std::vector<uint8_t> memory;

   bool make(const korva_device_info &device, uint32_t format, uint32_t w, uint32_t h,
             uint32_t tiling_flag)
   {
      info = device;
      memset(&dev, 0, sizeof(dev));
      qsf_device_setup_for_gpu(&dev, &info);
      qsf_surf_init_info req = {};
      req.dim = QSF_SURF_DIM_2D;
      req.format = (qsf_format)format;
      req.width = w;
      req.height = h;
      req.depth = 1;
      req.levels = 1;
      req.array_len = 1;
      req.samples = 1;
      req.usage = QSF_USAGE_TEX | QSF_USAGE_STORAGE;
      req.tiling_flags = tiling_flag;
      if (!qsf_surf_compute_layout(&dev, &surf, &req))
         return false;
      qsf_view view = {};
      view.format = (qsf_format)format;
      view.levels = 1;
      view.array_len = 1;
      qsf_surf_fill_image_param(&dev, &param, &surf, &view);
      memory.assign(surf.size_bytes, 0x5a);
      return true;
   }
   unsigned bpp() const { return qsf_format_get_layout(surf.format)->bpb / 8; }

   // Where a typed surface message finds texel (x, y): the tile's address bits as the tiling's
   // description gives them, the tiles in rows of the pitch, bit 6 swizzled as the device does.
   uint64_t texel_offset(uint32_t x, uint32_t y) const
   {
      const uint64_t xb = (uint64_t)x * bpp();
      if (surf.tiling == QSF_TILING_LINEAR)
         return y * (uint64_t)surf.row_pitch_bytes + xb;
      qsf_tile_info t;
      qsf_surf_tile_layout(&surf, &t);
      const uint32_t tw = t.phys_extent_B.w, th = t.phys_extent_B.h;
      const uint64_t tile = (y / th) * (uint64_t)(surf.row_pitch_bytes / tw) + xb / tw;
      const uint64_t in_x = xb % tw, in_y = y % th;
      uint64_t a = 0;
      for (unsigned n = 0; n < t.swizzle_bits; n++) {
         const uint8_t s = t.swizzle[n];
         const uint64_t v = (s >> 4) == QSF_SWZ_X ? in_x : in_y;
         a |= (v >> (s & 15) & 1) << n;
      }
      a += tile * tw * th;
      if (dev.has_bit6_swizzling) {
         const uint64_t flip = surf.tiling == QSF_TILING_X ? (a >> 9 ^ a >> 10) : a >> 9;
         a ^= (flip & 1) << 6;
      }
      return a;
   }

   // The texels as rows of bytes, through the library's copy between linear and tiled memory.
   std::vector<uint8_t> to_linear(uint32_t w, uint32_t h) const
   {
      std::vector<uint8_t> lin((size_t)w * h * bpp());
      if (surf.tiling == QSF_TILING_LINEAR) {
         for (uint32_t y = 0; y < h; y++)
            memcpy(&lin[(size_t)y * w * bpp()], &memory[(size_t)y * surf.row_pitch_bytes], (size_t)w * bpp());
      } else {
         qsf_copy_tiled_into_linear(0, w * bpp(), 0, h, lin.data(), memory.data(), (int32_t)(w * bpp()),
                                    surf.row_pitch_bytes, dev.has_bit6_swizzling, surf.tiling,
                                    QSF_TILE_COPY_PLAIN);
      }
      return lin;
   }
   void from_linear(const std::vector<uint8_t> &lin, uint32_t w, uint32_t h)
   {
      if (surf.tiling == QSF_TILING_LINEAR) {
         for (uint32_t y = 0; y < h; y++)
            memcpy(&memory[(size_t)y * surf.row_pitch_bytes], &lin[(size_t)y * w * bpp()], (size_t)w * bpp());
      } else {
         qsf_copy_linear_into_tiled(0, w * bpp(), 0, h, memory.data(), lin.data(), surf.row_pitch_bytes,
                                    (int32_t)(w * bpp()), dev.has_bit6_swizzling, surf.tiling,
                                    QSF_TILE_COPY_PLAIN);
      }
   }
};

// The interpreter's image for a surface, bound at set 0, binding 0.
interp_image image_for(const test_surface &s, uint32_t w, uint32_t h, const korva_device_info &info)
{
   interp_image img;
   img.width = w;
   img.height = h;
   img.memory.enabled = true;
   img.memory.bytes = s.memory;
   const test_surface *sp = &s;
   img.memory.texel_offset = [sp](uint32_t x, uint32_t y, uint32_t) { return sp->texel_offset(x, y); };
   const uint32_t access = qsf_storage_image_fallback_format(&info, s.surf.format);
   for (unsigned c = 0; c < 4; c++)
      img.memory.typed_bits[c] = qsf_format_get_layout(access)->channels[c].bits;
   static_assert(sizeof(qsf_image_param) == sizeof(img.memory.param));
   memcpy(img.memory.param, &s.param, sizeof(s.param));
   return img;
}

unsigned sampled_kind(const vk_image_format_row &row)
{
   const std::string n = row.components[0].numeric;
   return n == "UINT" ? GLSL_TYPE_UINT : n == "SINT" ? GLSL_TYPE_INT : GLSL_TYPE_FLOAT;
}

// Values to store per channel, chosen per numeric kind so that rounding and saturation happen
// somewhere. Integers stay inside the format's range: a typed write of a format to itself
// leaves values outside it undefined (the clamps of the conversions are tested apart).
uint32_t test_value(const vk_image_format_row &row, unsigned lane, unsigned channel)
{
   const std::string n = row.components[0].numeric;
   const unsigned k = (lane * 4 + channel) % 8;
   const unsigned bits = row.components[0].bits;
   if (bits < 32 && (n == "UINT" || n == "SINT")) {
      component_place p = {0, 0, bits, n};
      const uint32_t wide = n == "UINT" ? std::vector<uint32_t>{0, 1, 255, 256, 300, 1023, 65535, 7}[k]
                                        : (uint32_t)std::vector<int32_t>{0, -1, 127, -128, 200, -200, 40000, -3}[k];
      return decode(p, encode(p, wide));
   }
   if (n == "UNORM") {
      const float v[] = {0.5f, 0.0f, 1.0f, 1.5f, -0.25f, 0.3f, 0.75f, 0.1f};
      return float_bits(v[k]);
   }
   if (n == "SNORM") {
      const float v[] = {0.5f, -1.0f, 1.0f, -1.5f, 2.0f, -0.3f, 0.25f, -0.6f};
      return float_bits(v[k]);
   }
   if (n == "UINT") {
      const uint32_t v[] = {0, 1, 255, 256, 300, 1023, 65535, 0x12345678};
      return v[k];
   }
   if (n == "SINT") {
      const int32_t v[] = {0, -1, 127, -128, 200, -200, 40000, -40000};
      return (uint32_t)v[k];
   }
   if (n == "UFLOAT") {
      const float v[] = {1.0f, 2.0f, -1.0f, 0.5f, 0.0f, 4.0f, 0.25f, 8.0f};
      return float_bits(v[k]);
   }
   const float v[] = {1.0f, -2.0f, 0.5f, 0.1f, 65504.0f, -0.0f, 3.14159f, 1e-3f};
   return float_bits(v[k]);
}

// ---- Shaders ------------------------------------------------------------------------------------

class StorageImages : public InterpTest {
 protected:
   // A new empty shader in place of the fixture's (tests that build many).
   void fresh()
   {
      memctx_free(shader);
      shader = nir_shader_ir_create(mem_ctx, ZORN_SHADER_COMPUTE, &options);
      func = nir_shader_add_function(shader, "main");
      func->is_entrypoint = 1;
      impl = nir_function_make_impl(func);
   }
   nir_variable *image_var(uint32_t ir_format, unsigned kind = GLSL_TYPE_FLOAT,
                           unsigned dim = GLSL_SAMPLER_DIM_2D, bool arrayed = false, uint16_t access = 0)
   {
      nir_variable *v = nir_shader_make_variable(shader, nir_var_image,
                                                 glsl_builtin_image_lookup(dim, arrayed, kind), "img");
      v->data.format_or_sampler = ir_format;
      v->data.access = access;
      v->data.descriptor_set = 0;
      v->data.binding = 0;
      return v;
   }
   nir_intrinsic_insn *image_op(uint32_t id, nir_variable *var, std::initializer_list<nir_value *> rest,
                                unsigned components, unsigned dim = GLSL_SAMPLER_DIM_2D)
   {
      std::vector<nir_value *> srcs = {deref_var(entry(), var)};
      srcs.insert(srcs.end(), rest.begin(), rest.end());
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, id);
      for (size_t i = 0; i < srcs.size(); i++)
         in->src[i].value = srcs[i];
      in->num_components = (uint8_t)components;
      if (nir_intrinsic_table[id].has_dest)
         nir_value_setup(&in->insn, &in->def, components, 32);
      nir_intrinsic_set_image_dim(in, dim);
      nir_instr_place_at_cursor(nir_insert_after_block, entry(), &in->insn);
      return in;
   }
   nir_intrinsic_insn *store(nir_variable *var, nir_value *coord, nir_value *value)
   {
      return image_op(nir_intrinsic_image_deref_store, var, {coord, imm(entry(), 0), value, imm(entry(), 0)},
                      value->num_components);
   }
   nir_intrinsic_insn *load(nir_variable *var, nir_value *coord, unsigned n = 4, bool sparse = false)
   {
      return image_op(sparse ? nir_intrinsic_image_deref_sparse_load : nir_intrinsic_image_deref_load, var,
                      {coord, imm(entry(), 0), imm(entry(), 0)}, n + (sparse ? 1 : 0));
   }
   bool lower(const korva_device_info &info, bool robust = false)
   {
      pav_storage_image_lower_opts o = {&info, true, true, true, true, robust};
      const bool progress = pav_nir_lower_storage_images(shader, &o);
      EXPECT_EQ(validate(), "");
      return progress;
   }
   unsigned count(uint32_t id)
   {
      unsigned n = 0;
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            n += i->kind == nir_insn_intrinsic && nir_insn_as_intrinsic(i)->intrinsic == id;
      return n;
   }
   interp_result run(interp_config &c)
   {
      const interp_result r = interp_run(shader, c);
      EXPECT_EQ(r.status, interp_ok) << r.message;
      return r;
   }
   static std::vector<uint32_t> lane_output(const interp_result &r, uint32_t base, unsigned lane)
   {
      std::vector<uint32_t> out;
      if (r.unit_outputs.count(base) && lane < r.unit_outputs.at(base).size())
         for (uint64_t v : r.unit_outputs.at(base)[lane])
            out.push_back((uint32_t)v);
      return out;
   }
};

const vk_image_format_row *row_named(const char *vk_name)
{
   for (const vk_image_format_row &row : kVkImageFormats)
      if (strcmp(row.name, vk_name) == 0)
         return &row;
   return nullptr;
}

// ---- The format table ------------------------------------------------------------------------

// Every storage format reached from the registry's SPIR-V image formats: channel bits and kinds
// as the registry says, the 39 formats exactly, and access formats of the declared size that
// typed access reads as unsigned channels (or the three 32-bit formats themselves).
TEST_F(StorageImages, FormatTableAgainstTheRegistry)
{
   const std::vector<const vk_image_format_row *> rows = storage_rows();
   std::set<uint32_t> formats;
   for (const vk_image_format_row *row : rows) {
      SCOPED_TRACE(row->name);
      const uint32_t f = surface_format_of(*row);
      EXPECT_TRUE(formats.insert(f).second);
      const qsf_format_layout *l = qsf_format_get_layout(f);
      unsigned bits[4] = {};
      std::string kinds[4];
      for (unsigned i = 0; i < row->count; i++) {
         bits[channel_index(row->components[i].name)] = row->components[i].bits;
         kinds[channel_index(row->components[i].name)] = row->components[i].numeric;
      }
      const std::map<std::string, uint8_t> kind = {{"UNORM", QSF_CHAN_UNORM}, {"SNORM", QSF_CHAN_SNORM},
                                                   {"UINT", QSF_CHAN_UINT},   {"SINT", QSF_CHAN_SINT},
                                                   {"SFLOAT", QSF_CHAN_SFLOAT}, {"UFLOAT", QSF_CHAN_UFLOAT}};
      for (unsigned c = 0; c < 4; c++) {
         EXPECT_EQ(l->channels[c].bits, bits[c]) << "channel " << c;
         if (bits[c]) {
            EXPECT_EQ(l->channels[c].type, kind.at(kinds[c])) << "channel " << c;
         }
      }
      EXPECT_EQ(l->bpb, texel_bytes(*row) * 8);
      for (const device_config &d : device_configs()) {
         SCOPED_TRACE(d.name);
         const bool typed = qsf_format_has_native_typed_storage(&d.info, f);
         EXPECT_EQ(typed, l->bpb <= (d.info.verx10 >= 75 ? 64u : 32u));
         if (!typed)
            continue;
         const uint32_t a = qsf_storage_image_fallback_format(&d.info, (qsf_format)f);
         EXPECT_EQ(qsf_format_get_layout(a)->bpb, l->bpb);
         EXPECT_TRUE(a == f || qsf_format_get_layout(a)->uniform_type == QSF_CHAN_UINT) << qsf_format_get_name(a);
      }
   }
   EXPECT_EQ(rows.size(), 39u);
   for (uint32_t f = 0; f < QSF_FORMAT_LAYOUT_ROWS; f++)
      if (qsf_format_is_known(f) && qsf_format_allowed_for_storage_image(f)) {
         EXPECT_TRUE(formats.count(f)) << qsf_format_get_name(f) << " has no SPIR-V image format";
      }
}

// ---- Stored and loaded back ------------------------------------------------------------------

constexpr uint32_t kWidth = 40, kHeight = 12, kLanes = 16;

// Each lane stores a value at its own texel and loads it back: the bytes are the registry's
// encoding at the library's place of the texel, nothing else changes, and the load reads the
// quantised value.
TEST_F(StorageImages, StoredValuesReadBackQuantisedInEveryLayout)
{
   std::vector<std::pair<uint32_t, uint32_t>> texels;
   for (uint32_t lane = 0; lane < kLanes; lane++)
      texels.push_back({(lane * 13 + 3) % kWidth, (lane * 7 + 1) % kHeight});
   const std::set<std::pair<uint32_t, uint32_t>> distinct(texels.begin(), texels.end());
   ASSERT_EQ(distinct.size(), kLanes);

   for (const vk_image_format_row *row : storage_rows()) {
      for (const device_config &d : device_configs()) {
         for (uint32_t tiling : {1u << QSF_TILING_LINEAR, 1u << QSF_TILING_X, 1u << QSF_TILING_Y0}) {
            SCOPED_TRACE(testing::Message() << row->name << " " << d.name << " " << tiling_name(tiling));
            test_surface s;
            ASSERT_TRUE(s.make(d.info, surface_format_of(*row), kWidth, kHeight, tiling));
            std::vector<uint8_t> expected = s.to_linear(kWidth, kHeight);
            interp_config c;
            c.workgroup_size[0] = kLanes;
            for (uint32_t lane = 0; lane < kLanes; lane++) {
               uint32_t v[4];
               for (unsigned ch = 0; ch < 4; ch++)
                  v[ch] = test_value(*row, lane, ch);
               c.divergent_inputs[0].push_back({texels[lane].first, texels[lane].second, 0, 0});
               c.divergent_inputs[1].push_back({v[0], v[1], v[2], v[3]});
               const std::vector<uint8_t> t = encode_texel(*row, v);
               memcpy(&expected[((size_t)texels[lane].second * kWidth + texels[lane].first) * t.size()], t.data(),
                      t.size());
            }
            c.images.push_back(image_for(s, kWidth, kHeight, d.info));

            fresh();
            nir_variable *var = image_var(ir_format_of(*row), sampled_kind(*row));
            nir_value *coord = divergent_input(entry(), 0, 4);
            store(var, coord, divergent_input(entry(), 1, 4));
            output(entry(), 0, &load(var, coord)->def);
            EXPECT_TRUE(lower(d.info));
            const interp_result r = interp_run(shader, c);
            ASSERT_EQ(r.status, interp_ok) << r.message;
            s.memory = r.images[0].memory.bytes;
            const std::vector<uint8_t> got = s.to_linear(kWidth, kHeight);
            ASSERT_EQ(got, expected);
            for (uint32_t lane = 0; lane < kLanes; lane++) {
               const size_t at = ((size_t)texels[lane].second * kWidth + texels[lane].first) * texel_bytes(*row);
               EXPECT_EQ(lane_output(r, 0, lane), decode_texel(*row, &expected[at])) << "lane " << lane;
            }
         }
      }
   }
}

// ---- Untyped addressing -----------------------------------------------------------------------

// A shader writing, per lane, the byte offset of its coordinate, whether it lies inside the
// image and whether an image is bound.
struct offset_case {
   int32_t x, y, z;
   uint32_t expected;
};

class StorageImagesOffsets : public StorageImages {
 protected:
   std::vector<std::vector<uint32_t>> offsets(const korva_device_info &info, const uint32_t param[14],
                                              const std::vector<std::array<int32_t, 3>> &coords,
                                              unsigned dim = GLSL_SAMPLER_DIM_2D, bool arrayed = false)
   {
      fresh();
      nir_variable *var = image_var(ir_format_of(*row_named("VK_FORMAT_R32G32B32A32_UINT")), GLSL_TYPE_UINT,
                                    dim, arrayed);
      nir_value *coord = divergent_input(entry(), 0, 4);
      nir_value *image = deref_var(entry(), var);
      nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
      nir_value *offset = pav_image_untyped_byte_offset(&b, &info, image, coord);
      nir_value *inside = pav_image_coord_within_size(&b, image, coord);
      nir_value *present = pav_image_surface_present(&b, image);
      output(entry(), 0, offset);
      output(entry(), 1, nir_builder_alu_1src(&b, nir_op_b2i32, inside));
      output(entry(), 2, nir_builder_alu_1src(&b, nir_op_b2i32, present));
      EXPECT_EQ(validate(), "");
      interp_config c;
      c.workgroup_size[0] = (uint32_t)coords.size();
      for (const auto &xyz : coords)
         c.divergent_inputs[0].push_back({(uint32_t)xyz[0], (uint32_t)xyz[1], (uint32_t)xyz[2], 0});
      interp_image img;
      img.width = img.height = img.layers = 1 << 16;
      img.memory.enabled = true;
      memcpy(img.memory.param, param, sizeof(img.memory.param));
      c.images.push_back(img);
      const interp_result r = run(c);
      std::vector<std::vector<uint32_t>> out;
      for (unsigned lane = 0; lane < coords.size(); lane++)
         out.push_back({lane_output(r, 0, lane).at(0), lane_output(r, 1, lane).at(0), lane_output(r, 2, lane).at(0)});
      return out;
   }
};

uint32_t swizzled(uint32_t o, uint32_t a, uint32_t b)
{
   return o ^ (((o >> (a & 31)) ^ (o >> (b & 31))) & 64);
}

TEST_F(StorageImagesOffsets, LinearAndTiledLayoutsOfTheWorkedExamples)
{
   const korva_device_info gen8 = backend_devinfo(80, KORVA_PLATFORM_VMR);
   // Linear, 4 bytes a pixel, pitch 256 pixels: texel (3, 2) at (2 * 256 + 3) * 4.
   const uint32_t linear[14] = {0, 0, 64, 64, 1, 4, 256, 0, 0, 0, 0, 0, 255, 255};
   EXPECT_EQ(offsets(gen8, linear, {{3, 2, 0}})[0][0], 2060u);
   // X tiling (7, 3), 4 bytes a pixel, pitch 1024: texel (130, 9) at (8 * 1024 + 1154) * 4.
   const uint32_t x_tiled[14] = {0, 0, 2048, 64, 1, 4, 1024, 0, 0, 7, 3, 0, 255, 255};
   EXPECT_EQ(offsets(gen8, x_tiled, {{130, 9, 0}})[0][0], 37384u);
   // The view's offset moves every texel: (126, 9) from (4, 0) is texel (130, 9).
   uint32_t moved[14];
   memcpy(moved, x_tiled, sizeof(moved));
   moved[0] = 4;
   EXPECT_EQ(offsets(gen8, moved, {{126, 9, 0}})[0][0], 37384u);
}

// Bit 6 takes bits 9 and 10 with shifts (3, 4), bit 9 only with (3, 255), nothing with
// (255, 255); the low-power generation-7 platform and generation 8 never swizzle.
TEST_F(StorageImagesOffsets, Bit6Swizzling)
{
   const std::vector<std::array<int32_t, 3>> coords = {{130, 9, 0}, {0, 0, 0}, {16, 0, 0}, {144, 1, 0},
                                                       {129, 13, 0}, {1000, 40, 0}, {0, 2, 0}};
   uint32_t param[14] = {0, 0, 2048, 64, 1, 4, 1024, 0, 0, 7, 3, 0, 255, 255};
   const std::vector<std::vector<uint32_t>> plain = offsets(backend_devinfo(80, KORVA_PLATFORM_VMR), param, coords);
   const struct {
      const char *name;
      korva_device_info info;
      uint32_t a, b;
      bool swizzles;
   } cases[] = {
      {"gen70 (3, 4)", backend_devinfo(70, KORVA_PLATFORM_MGT), 3, 4, true},
      {"gen70 (3, 255)", backend_devinfo(70, KORVA_PLATFORM_MGT), 3, 255, true},
      {"gen70 (255, 255)", backend_devinfo(70, KORVA_PLATFORM_MGT), 255, 255, true},
      {"gen75 (3, 4)", backend_devinfo(75, KORVA_PLATFORM_TFL), 3, 4, true},
      {"gen70 low-power (3, 4)", backend_devinfo(70, KORVA_PLATFORM_LWD), 3, 4, false},
      {"gen80 (3, 4)", backend_devinfo(80, KORVA_PLATFORM_VMR), 3, 4, false},
   };
   bool bit10_matters = false;
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      param[12] = c.a;
      param[13] = c.b;
      const std::vector<std::vector<uint32_t>> got = offsets(c.info, param, coords);
      for (size_t i = 0; i < coords.size(); i++) {
         const uint32_t want = c.swizzles ? swizzled(plain[i][0], c.a, c.b) : plain[i][0];
         EXPECT_EQ(got[i][0], want) << "coordinate " << i;
         bit10_matters |= swizzled(plain[i][0], 3, 4) != swizzled(plain[i][0], 3, 255);
      }
   }
   EXPECT_TRUE(bit10_matters);
   EXPECT_EQ(swizzled(37384, 3, 4), 37384u ^ 64);
}

// A 1D array (x, layer) is addressed like a 2D array (x, 0, layer): the layers lie in rows of
// 2^tiling.z slices, stride.z pixels apart across and stride.w rows down.
TEST_F(StorageImagesOffsets, LayersAndOneDimensionalArrays)
{
   const korva_device_info gen8 = backend_devinfo(80, KORVA_PLATFORM_VMR);
   const uint32_t param[14] = {2, 1, 64, 1, 8, 4, 512, 16, 8, 5, 5, 1, 255, 255};
   const std::vector<std::vector<uint32_t>> one_d =
      offsets(gen8, param, {{3, 0, 0}, {3, 5, 0}, {7, 2, 0}}, GLSL_SAMPLER_DIM_1D, true);
   const std::vector<std::vector<uint32_t>> two_d =
      offsets(gen8, param, {{3, 0, 0}, {3, 0, 5}, {7, 0, 2}}, GLSL_SAMPLER_DIM_2D, true);
   for (size_t i = 0; i < one_d.size(); i++)
      EXPECT_EQ(one_d[i][0], two_d[i][0]) << i;
   // Layer 5 of 2 a slice row: column 1, row 2 of slices: x + 16, y + 2 * 8.
   const uint32_t x = 3 + 2 + 16, y = 1 + 16;
   const uint32_t ix = ((((x >> 5) << 5) + (y & 31)) << 5) + (x & 31), iy = (y >> 5) << 5;
   EXPECT_EQ(two_d[1][0], (iy * 512 + ix) * 4);
}

// No image bound (a parameter block of zeros): not present, and no coordinate is inside, nor
// is any negative coordinate of a bound image.
TEST_F(StorageImagesOffsets, BoundsAndPresence)
{
   const korva_device_info gen8 = backend_devinfo(80, KORVA_PLATFORM_VMR);
   const uint32_t zeros[14] = {};
   for (const auto &r : offsets(gen8, zeros, {{0, 0, 0}, {5, 3, 0}, {-1, 0, 0}})) {
      EXPECT_EQ(r[1], 0u);
      EXPECT_EQ(r[2], 0u);
   }
   const uint32_t bound[14] = {0, 0, 8, 4, 1, 4, 8, 0, 0, 0, 0, 0, 255, 255};
   const std::vector<std::vector<uint32_t>> got =
      offsets(gen8, bound, {{0, 0, 0}, {7, 3, 0}, {8, 0, 0}, {0, 4, 0}, {-1, 0, 0}, {0, -1, 0}, {INT32_MIN, 0, 0}});
   const uint32_t inside[] = {1, 1, 0, 0, 0, 0, 0};
   for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i][1], inside[i]) << i;
      EXPECT_EQ(got[i][2], 1u);
   }
}

// ---- Guards -----------------------------------------------------------------------------------

// One texel image of a format in memory on a device, linear.
struct small_image {
   test_surface s;
   interp_image img;
   bool make(const char *vk_name, const korva_device_info &info, uint32_t w = 8, uint32_t h = 4)
   {
      if (!s.make(info, surface_format_of(*row_named(vk_name)), w, h, 1u << QSF_TILING_LINEAR))
         return false;
      img = image_for(s, w, h, info);
      return true;
   }
   // The image reports no size: as the driver fills the block of an unbound descriptor, while
   // the memory stays readable to show what a missing guard would touch.
   void unbind() { memset(img.memory.param, 0, sizeof(img.memory.param)); }
};

// Coordinates outside the image, negative ones included, on the untyped path: a store writes
// nothing and a load reads the conversion of zero words, on every format and generation that
// goes untyped.
TEST_F(StorageImages, UntypedAccessesOutsideTheImageTouchNothing)
{
   const std::vector<std::array<int32_t, 2>> outside = {{-1, 0}, {0, -1}, {-1, -1}, {-8, 2}, {8, 0}, {0, 4}, {INT32_MIN, 1}};
   unsigned untyped = 0;
   for (const vk_image_format_row *row : storage_rows()) {
      for (const device_config &d : device_configs()) {
         const uint32_t f = surface_format_of(*row);
         if (qsf_format_has_native_typed_storage(&d.info, f))
            continue;
         SCOPED_TRACE(testing::Message() << row->name << " " << d.name);
         untyped++;
         small_image im;
         ASSERT_TRUE(im.make(row->name, d.info));
         interp_config c;
         c.workgroup_size[0] = (uint32_t)outside.size();
         for (const auto &xy : outside) {
            c.divergent_inputs[0].push_back({(uint32_t)xy[0], (uint32_t)xy[1], 0, 0});
            c.divergent_inputs[1].push_back({test_value(*row, 0, 0), test_value(*row, 0, 1),
                                             test_value(*row, 0, 2), test_value(*row, 0, 3)});
         }
         c.images.push_back(im.img);
         fresh();
         nir_variable *var = image_var(ir_format_of(*row), sampled_kind(*row));
         nir_value *coord = divergent_input(entry(), 0, 4);
         store(var, coord, divergent_input(entry(), 1, 4));
         output(entry(), 0, &load(var, coord)->def);
         EXPECT_TRUE(lower(d.info));
         EXPECT_EQ(count(nir_intrinsic_image_deref_store), 0u);
         const interp_result r = run(c);
         ASSERT_EQ(r.images.size(), 1u);
         EXPECT_EQ(r.images[0].memory.bytes, im.img.memory.bytes);
         const std::vector<uint8_t> zeros(texel_bytes(*row));
         for (unsigned lane = 0; lane < outside.size(); lane++)
            EXPECT_EQ(lane_output(r, 0, lane), decode_texel(*row, zeros.data())) << "lane " << lane;
      }
   }
   EXPECT_EQ(untyped, 3u * 4 + 8u * 2); // the 128-bit formats everywhere, the 64-bit ones on 7.0
}

// Atomics: always guarded on 7.0; on 7.5 and 8 only with robust access. Guarded, an atomic on
// an image without a size does nothing and returns 0; on a bound image it runs.
TEST_F(StorageImages, AtomicsGuardedOnUnboundImages)
{
   const struct {
      korva_device_info info;
      bool robust;
      bool guarded;
   } cases[] = {
      {backend_devinfo(70, KORVA_PLATFORM_MGT), false, true},
      {backend_devinfo(75, KORVA_PLATFORM_TFL), false, false},
      {backend_devinfo(80, KORVA_PLATFORM_VMR), false, false},
      {backend_devinfo(75, KORVA_PLATFORM_TFL), true, true},
      {backend_devinfo(80, KORVA_PLATFORM_VMR), true, true},
   };
   for (const auto &k : cases) {
      for (bool bound : {true, false}) {
         for (uint32_t ir_format : {ir_format_of(*row_named("VK_FORMAT_R32_UINT")), 0u}) {
            SCOPED_TRACE(testing::Message() << k.info.verx10 << (k.robust ? " robust" : "")
                                            << (bound ? " bound" : " unbound") << " format " << ir_format);
            small_image im;
            ASSERT_TRUE(im.make("VK_FORMAT_R32_UINT", k.info));
            const uint32_t old = 40;
            memcpy(&im.img.memory.bytes[im.s.texel_offset(1, 2)], &old, 4);
            if (!bound)
               im.unbind();
            fresh();
            nir_variable *var = image_var(ir_format, GLSL_TYPE_UINT);
            nir_value *coord = op(entry(), nir_op_vec4, {imm(entry(), 1), imm(entry(), 2), imm(entry(), 0), imm(entry(), 0)});
            nir_intrinsic_insn *a =
               image_op(nir_intrinsic_image_deref_atomic, var, {coord, imm(entry(), 0), imm(entry(), 2)}, 1);
            nir_intrinsic_set_atomic_op(a, nir_atomic_op_iadd);
            output(entry(), 0, &a->def);
            lower(k.info, k.robust);
            EXPECT_EQ(count(nir_intrinsic_image_deref_load_param_korva), k.guarded ? 1u : 0u);
            if (!k.guarded)
               continue;
            interp_config c;
            c.images.push_back(im.img);
            const interp_result r = run(c);
            uint32_t now;
            memcpy(&now, &r.images[0].memory.bytes[im.s.texel_offset(1, 2)], 4);
            EXPECT_EQ(lane_output(r, 0, 0), (std::vector<uint32_t>{bound ? old : 0u}));
            EXPECT_EQ(now, bound ? old + 2 : old);
         }
      }
   }
}

// With robust access a typed load of an image without a size reads zeros and a typed store
// writes nothing; without it, the access goes through to whatever memory is there.
TEST_F(StorageImages, RobustTypedAccessesOfUnboundImages)
{
   const korva_device_info gen8 = backend_devinfo(80, KORVA_PLATFORM_VMR);
   for (bool robust : {false, true}) {
      SCOPED_TRACE(robust);
      small_image im;
      ASSERT_TRUE(im.make("VK_FORMAT_R8G8B8A8_UNORM", gen8));
      im.unbind();
      fresh();
      nir_variable *var = image_var(ir_format_of(*row_named("VK_FORMAT_R8G8B8A8_UNORM")));
      nir_value *coord = op(entry(), nir_op_vec4, {imm(entry(), 1), imm(entry(), 1), imm(entry(), 0), imm(entry(), 0)});
      output(entry(), 0, &load(var, coord)->def);
      store(var, op(entry(), nir_op_vec4, {imm(entry(), 2), imm(entry(), 1), imm(entry(), 0), imm(entry(), 0)}),
            imm(entry(), float_bits(1.0f), 32, 4));
      lower(gen8, robust);
      interp_config c;
      c.images.push_back(im.img);
      const interp_result r = run(c);
      const float byte = 0x5a / 255.0f;
      const std::vector<uint32_t> through = {float_bits(byte), float_bits(byte), float_bits(byte), float_bits(byte)};
      EXPECT_EQ(lane_output(r, 0, 0), robust ? std::vector<uint32_t>(4, 0) : through);
      const uint8_t *t = &r.images[0].memory.bytes[im.s.texel_offset(2, 1)];
      EXPECT_EQ(t[0], robust ? 0x5a : 0xff);
   }
}

// A sparse typed load keeps its residency code, unconverted, as its last component.
TEST_F(StorageImages, SparseLoadsKeepTheirResidency)
{
   for (const device_config &d : device_configs()) {
      SCOPED_TRACE(d.name);
      small_image im;
      ASSERT_TRUE(im.make("VK_FORMAT_R8G8B8A8_UNORM", d.info));
      const uint8_t bytes[4] = {1, 0, 255, 128};
      memcpy(&im.img.memory.bytes[im.s.texel_offset(3, 2)], bytes, 4);
      fresh();
      nir_variable *var = image_var(ir_format_of(*row_named("VK_FORMAT_R8G8B8A8_UNORM")));
      nir_value *coord = op(entry(), nir_op_vec4, {imm(entry(), 3), imm(entry(), 2), imm(entry(), 0), imm(entry(), 0)});
      output(entry(), 0, &load(var, coord, 4, true)->def);
      output(entry(), 1, &load(var, coord, 4, false)->def);
      EXPECT_TRUE(lower(d.info));
      interp_config c;
      c.images.push_back(im.img);
      c.sparse_residency_code = 0x1234;
      const interp_result r = run(c);
      const std::vector<uint32_t> rgba = {float_bits(1 / 255.0f), 0, float_bits(1.0f), float_bits(128 / 255.0f)};
      std::vector<uint32_t> sparse = rgba;
      sparse.push_back(0x1234);
      EXPECT_EQ(lane_output(r, 0, 0), sparse);
      EXPECT_EQ(lane_output(r, 1, 0), rgba);
   }
}

// What is left as it is: stores and size queries of writeonly images (their loads are still
// rewritten), every access of an image without a format or with one that is no storage format,
// size queries of typed images; atomics on generation 7.0 are guarded whatever the format.
TEST_F(StorageImages, AccessesLeftAlone)
{
   const korva_device_info gen7 = backend_devinfo(70, KORVA_PLATFORM_MGT);
   const uint32_t half4 = ir_format_of(*row_named("VK_FORMAT_R16G16B16A16_SFLOAT"));
   const uint32_t not_storage = ir_format_of(*row_named("VK_FORMAT_R64_UINT"));
   ASSERT_NE(not_storage, 0u);
   const struct {
      const char *name;
      uint32_t format;
      uint16_t access;
      bool load_kept, store_kept, size_kept;
   } cases[] = {
      {"64-bit on 7.0", half4, 0, false, false, false},
      {"writeonly", half4, ACCESS_NON_WRITEABLE_ONLY, false, true, true},
      {"no format", 0, 0, true, true, true},
      {"not a storage format", not_storage, 0, true, true, true},
   };
   for (const auto &k : cases) {
      SCOPED_TRACE(k.name);
      fresh();
      nir_variable *var = image_var(k.format, GLSL_TYPE_FLOAT, GLSL_SAMPLER_DIM_2D, false, k.access);
      nir_value *coord = imm(entry(), 0, 32, 4);
      nir_intrinsic_insn *l = load(var, coord);
      output(entry(), 0, &l->def);
      nir_value *value = imm(entry(), 0, 32, 4);
      nir_intrinsic_insn *st = store(var, coord, value);
      nir_intrinsic_insn *q = image_op(nir_intrinsic_image_deref_size, var, {imm(entry(), 0)}, 2);
      output(entry(), 1, &q->def);
      lower(gen7);
      EXPECT_EQ(count(nir_intrinsic_image_deref_load), k.load_kept ? 1u : 0u);
      EXPECT_EQ(count(nir_intrinsic_image_deref_store), k.store_kept ? 1u : 0u);
      EXPECT_EQ(count(nir_intrinsic_image_deref_size), k.size_kept ? 1u : 0u);
      if (k.store_kept) {
         EXPECT_EQ(st->src[3].value, value);
         EXPECT_EQ(st->num_components, 4u);
      }
      if (k.load_kept) {
         EXPECT_EQ(l->def.num_components, 4u);
      }
   }
   // A typed image's size query is the back end's; the typed load is narrowed to its access
   // format and widened back.
   fresh();
   nir_variable *var = image_var(ir_format_of(*row_named("VK_FORMAT_R32_UINT")), GLSL_TYPE_UINT);
   nir_intrinsic_insn *l = load(var, imm(entry(), 0, 32, 4));
   output(entry(), 0, &l->def);
   nir_intrinsic_insn *st = store(var, imm(entry(), 0, 32, 4), imm(entry(), 7, 32, 4));
   output(entry(), 1, &image_op(nir_intrinsic_image_deref_size, var, {imm(entry(), 0)}, 2)->def);
   EXPECT_TRUE(lower(gen7));
   EXPECT_EQ(l->def.num_components, 1u);
   EXPECT_EQ(st->num_components, 1u);
   EXPECT_EQ(st->src[3].value->num_components, 1u);
   EXPECT_EQ(count(nir_intrinsic_image_deref_size), 1u);
   // Nothing of the kind: no progress.
   fresh();
   output(entry(), 0, imm(entry(), 1));
   EXPECT_FALSE(lower(gen7));
}

// Size queries of untyped images read the parameter block: its first components, then 1.
TEST_F(StorageImages, UntypedSizeQueries)
{
   const korva_device_info gen7 = backend_devinfo(70, KORVA_PLATFORM_MGT);
   const struct {
      unsigned dim;
      bool arrayed;
      unsigned components;
      std::vector<uint32_t> expected;
   } cases[] = {
      {GLSL_SAMPLER_DIM_2D, false, 2, {8, 4}},
      {GLSL_SAMPLER_DIM_2D, false, 3, {8, 4, 1}},
      {GLSL_SAMPLER_DIM_2D, true, 3, {8, 4, 6}},
      {GLSL_SAMPLER_DIM_1D, false, 2, {8, 1}},
      {GLSL_SAMPLER_DIM_3D, false, 3, {8, 4, 6}},
   };
   for (const auto &k : cases) {
      SCOPED_TRACE(testing::Message() << k.dim << (k.arrayed ? " array" : "") << " " << k.components);
      fresh();
      nir_variable *var = image_var(ir_format_of(*row_named("VK_FORMAT_R32G32B32A32_SFLOAT")), GLSL_TYPE_FLOAT,
                                    k.dim, k.arrayed);
      output(entry(), 0, &image_op(nir_intrinsic_image_deref_size, var, {imm(entry(), 0)}, k.components, k.dim)->def);
      EXPECT_TRUE(lower(gen7));
      EXPECT_EQ(count(nir_intrinsic_image_deref_size), 0u);
      interp_config c;
      interp_image img;
      img.memory.enabled = true;
      img.memory.param[2] = 8;
      img.memory.param[3] = 4;
      img.memory.param[4] = 6;
      c.images.push_back(img);
      EXPECT_EQ(lane_output(run(c), 0, 0), k.expected);
   }
}

// The conversions' worked values: clamps before packing, the 11/11/10 float word, the most
// negative signed-normalised code and the bytes 1, 0, 255, 128 read through a packed word.
TEST_F(StorageImages, ConversionsOfTheWorkedExamples)
{
   const korva_device_info gen7 = backend_devinfo(70, KORVA_PLATFORM_MGT);
   const korva_device_info gen8 = backend_devinfo(80, KORVA_PLATFORM_VMR);
   const auto u = [](int32_t v) { return (uint32_t)v; };
   const struct {
      const char *format;
      const korva_device_info *info;
      std::vector<uint32_t> value;    // stored (empty: only loaded)
      std::vector<uint8_t> bytes;     // the texel afterwards (or before a load)
      std::vector<uint32_t> loaded;
   } cases[] = {
      {"VK_FORMAT_R8G8B8A8_UINT", &gen7, {300, 256, 255, 1000}, {255, 255, 255, 255}, {255, 255, 255, 255}},
      {"VK_FORMAT_R8G8B8A8_SINT", &gen7, {u(-200), 200, u(-1), 5}, {0x80, 0x7f, 0xff, 5}, {u(-128), 127, u(-1), 5}},
      {"VK_FORMAT_R16G16B16A16_UINT", &gen7, {70000, 1, 2, 3}, {0xff, 0xff, 1, 0, 2, 0, 3, 0}, {65535, 1, 2, 3}},
      {"VK_FORMAT_R16G16_SINT", &gen7, {u(-40000), 40000, 9, 9}, {0x00, 0x80, 0xff, 0x7f}, {u(-32768), 32767, 0, 1}},
      {"VK_FORMAT_A2B10G10R10_UINT_PACK32", &gen8, {2000, 0, 1023, 9}, {0xff, 0x03, 0xf0, 0xff}, {1023, 0, 1023, 3}},
      {"VK_FORMAT_R8G8B8A8_UNORM", &gen7, {float_bits(0.5f), 0, 0, 0}, {128, 0, 0, 0},
       {float_bits(128 / 255.0f), 0, 0, 0}},
      {"VK_FORMAT_B10G11R11_UFLOAT_PACK32", &gen8, {float_bits(1.0f), float_bits(2.0f), float_bits(-1.0f), 0},
       {0xc0, 0x03, 0x20, 0x00}, {float_bits(1.0f), float_bits(2.0f), 0, float_bits(1.0f)}},
      {"VK_FORMAT_R8_SNORM", &gen7, {}, {0x80}, {float_bits(-1.0f), 0, 0, float_bits(1.0f)}},
      {"VK_FORMAT_R16G16_SNORM", &gen8, {}, {0x00, 0x80, 0x01, 0x80}, {float_bits(-1.0f), float_bits(-1.0f), 0,
                                                                        float_bits(1.0f)}},
      {"VK_FORMAT_R8G8B8A8_UNORM", &gen7, {}, {1, 0, 255, 128},
       {float_bits(1 / 255.0f), 0, float_bits(1.0f), float_bits(128 / 255.0f)}},
      {"VK_FORMAT_R16_UINT", &gen7, {}, {0x34, 0x12}, {0x1234, 0, 0, 1}},
   };
   for (const auto &k : cases) {
      SCOPED_TRACE(testing::Message() << k.format << " " << k.info->verx10);
      small_image im;
      ASSERT_TRUE(im.make(k.format, *k.info));
      const uint64_t at = im.s.texel_offset(5, 3);
      if (k.value.empty())
         memcpy(&im.img.memory.bytes[at], k.bytes.data(), k.bytes.size());
      fresh();
      nir_variable *var = image_var(ir_format_of(*row_named(k.format)), sampled_kind(*row_named(k.format)));
      nir_value *coord = op(entry(), nir_op_vec4, {imm(entry(), 5), imm(entry(), 3), imm(entry(), 0), imm(entry(), 0)});
      if (!k.value.empty()) {
         nir_value *v = op(entry(), nir_op_vec4, {imm(entry(), k.value[0]), imm(entry(), k.value[1]),
                                                  imm(entry(), k.value[2]), imm(entry(), k.value[3])});
         store(var, coord, v);
      }
      output(entry(), 0, &load(var, coord)->def);
      lower(*k.info);
      interp_config c;
      c.images.push_back(im.img);
      const interp_result r = run(c);
      const std::vector<uint8_t> texel(r.images[0].memory.bytes.begin() + at,
                                       r.images[0].memory.bytes.begin() + at + k.bytes.size());
      EXPECT_EQ(texel, k.bytes);
      EXPECT_EQ(lane_output(r, 0, 0), k.loaded);
   }
   // The 11/11/10 word of (1.0, 2.0, -1.0): red 0x3c00 >> 4, green 0x4000 >> 4 at bit 11.
   EXPECT_EQ(0x3c0u | (0x400u << 11), 0x002003c0u);
}

} // namespace
