// The interpreter's fake texture unit: tables of 32-bit texels with four components, read with
// nearest filtering and clamp-to-edge addressing, with the level chosen from the lookup's LOD,
// cube faces, gathers, buffer fetches, multisample fetches through fragment masks (and the
// engine's multisample-control fetch of them) and the texture queries.
#include <cmath>
#include <cstring>

#include "compiler/ir/nir_info.h"
#include "interp_internal.h"

namespace {

// Texel dimensions of one mip level plus where its texels start in the flat texel table; dims_of
// fills it, and the addressing, size queries and level selection all rely on it.
struct level_dims {
   uint32_t w, h, d;
   size_t first; // index of the level's first texel
};

// Walks down from level 0, adding the size of each level passed and halving width, height and
// depth with a floor of 1. The layer count does not shrink, and a level stores all its layers
// before the next level begins. A 4x4x1 texture with 6 layers has level 1 starting at texel 96 and
// level 2 at 96 + 2*2*6 = 120. The level is not checked against t.levels here, so callers clamp or
// reject it first.
level_dims dims_of(const interp_texture &t, uint32_t level)
{
   level_dims r{t.width, t.height, t.depth, 0};
   for (uint32_t l = 0; l < level; l++) {
      r.first += (size_t)r.w * r.h * r.d * t.layers;
      r.w = std::max(1u, r.w / 2);
      r.h = std::max(1u, r.h / 2);
      r.d = std::max(1u, r.d / 2);
   }
   return r;
}

// All four keys must match, and the first match wins if the configuration lists duplicates. A
// missing binding goes to interp_fail, so callers use the result without a null check.
const interp_texture *find_texture(interp_machine *m, uint32_t set, uint32_t binding,
                                   uint32_t element, uint32_t plane)
{
   for (const interp_texture &t : m->config->textures)
      if (t.set == set && t.binding == binding && t.element == element && t.plane == plane)
         return &t;
   interp_fail("no texture is bound at set %u, binding %u, element %u, plane %u", set, binding,
               element, plane);
}

// Returns the position of the first source of the kind, or -1 when there is none; the lookup
// fields and their ">= 0" tests depend on that -1.
int source_of(const nir_tex_insn *tex, uint32_t kind)
{
   for (unsigned i = 0; i < tex->num_srcs; i++)
      if (tex->src[i].src_type == kind)
         return (int)i;
   return -1;
}

double read_float(interp_frame *f, const nir_value *v, unsigned lane, unsigned c)
{
   return nir_const_value_to_double(interp_read(f, v, lane)[c], v->bit_size);
}

// Sign-extends from the value's own width, so a 16-bit offset of 0xffff reads as -1 and not 65535.
// The left shift puts the sign bit at bit 63 and the arithmetic right shift copies it back down.
int64_t read_int(interp_frame *f, const nir_value *v, unsigned lane, unsigned c)
{
   const uint64_t raw = interp_read_u64(f, v, lane, c);
   if (v->bit_size >= 64)
      return (int64_t)raw;
   return (int64_t)(raw << (64 - v->bit_size)) >> (64 - v->bit_size);
}

// The texture an instruction reads in a lane: through its texture deref (the variable's set
// and binding, the element from the deref's address) or its texture index plus offset; the
// plane source picks the plane.
const interp_texture *texture_of(interp_machine *m, interp_frame *f, const nir_tex_insn *tex,
                                 unsigned lane)
{
   // The plane is zero unless the instruction carries a plane source, and it applies to both the
   // deref path and the index path below.
   const int p = source_of(tex, nir_tex_src_plane);
   const uint32_t plane = p >= 0 ? (uint32_t)read_int(f, tex->src[p].src.value, lane, 0) : 0;
   const int d = source_of(tex, nir_tex_src_texture_deref);
   if (d >= 0) {
      const uint64_t address = interp_read(f, tex->src[d].src.value, lane)[0].u64;
      // The address packs a tag, a region number and a byte offset. The tag has to be masked off
      // before the shift or it would end up in the region number, and the region must belong to a
      // variable for a set and binding to exist.
      const uint64_t region = (address & ~INTERP_REGION_TAG) >> INTERP_REGION_SHIFT;
      if (!(address & INTERP_REGION_TAG) || region >= m->regions.size() ||
          !m->regions[region].var)
         interp_fail("a texture deref that reaches no texture variable");
      const nir_variable *var = m->regions[region].var;
      // Each element of a texture array takes 8 bytes of the deref's offset, so offset 16 is
      // element 2.
      const uint32_t element = (uint32_t)((address & INTERP_OFFSET_MASK) / 8);
      return find_texture(m, (uint32_t)var->data.descriptor_set, var->data.binding, element,
                          plane);
   }
   uint64_t index = tex->texture_index;
   const int off = source_of(tex, nir_tex_src_texture_offset);
   if (off >= 0)
      index += interp_read_u64(f, tex->src[off].src.value, lane, 0);
   // An index inside the binding table is translated through its slot. One past the end is taken
   // as a binding of set 0, element 0: with 4 slots, index 3 uses slot 3 and index 4 looks for set
   // 0, binding 4.
   if (index < m->config->binding_table.size()) {
      const interp_table_slot &slot = m->config->binding_table[index];
      return find_texture(m, slot.set, slot.binding, slot.element, plane);
   }
   return find_texture(m, 0, (uint32_t)index, 0, plane);
}

int64_t clamp_i(int64_t v, int64_t lo, int64_t hi)
{
   return v < lo ? lo : v > hi ? hi : v;
}

// The texel index along an axis of a coordinate (normalised or not).
int64_t nearest(double coord, uint32_t size, bool normalised)
{
   // NaN has no integer conversion, so it is sent to texel 0 before the cast.
   if (std::isnan(coord))
      return 0;
   // Limiting the coordinate to 1e9 before scaling keeps infinities and huge values inside int64
   // range even for a 32-bit size. With size 4, a normalised 0.75 gives texel 3, and 1.0 gives 4,
   // which clamps to 3.
   const double x = std::fmin(std::fmax(coord, -1e9), 1e9) * (normalised ? size : 1);
   return clamp_i((int64_t)std::floor(x), 0, (int64_t)size - 1);
}

// Returns the four words of one texel. Coordinates must already lie inside the level, because only
// the end of the whole table is checked: an x equal to the width would land in the next row.
const uint32_t *texel(const interp_texture &t, uint32_t level, int64_t x, int64_t y, int64_t z,
                      int64_t layer)
{
   const level_dims l = dims_of(t, level);
   // The order from slowest to fastest is layer, depth slice, row, column. At level 0 of a 4x4x1
   // texture, x 1, y 2, layer 1 is texel ((1*1 + 0)*4 + 2)*4 + 1 = 25, which starts at word 100.
   const size_t i = l.first + (((size_t)layer * l.d + (size_t)z) * l.h + (size_t)y) * l.w +
                    (size_t)x;
   if ((i + 1) * 4 > t.texels.size())
      interp_fail("the texture's texel table is too short");
   return &t.texels[i * 4];
}

// The face of a cube direction and the face's coordinates: sc and tc over the major axis'
// magnitude ma.
struct cube_face {
   unsigned face;
   double sc, tc, ma;
};

// Ties prefer z over y over x, and a zero major component counts as positive. Direction (0.5, -1,
// 0.25) picks face 3 with sc 0.5, tc -0.25 and ma 1. An all-zero direction picks face 4 with ma 0,
// and the NaN from the later division ends at texel 0 through nearest.
cube_face select_face(const double d[3])
{
   const double ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
   if (az >= ax && az >= ay)
      return d[2] >= 0 ? cube_face{4, d[0], -d[1], az} : cube_face{5, -d[0], -d[1], az};
   if (ay >= ax)
      return d[1] >= 0 ? cube_face{2, d[0], d[2], ay} : cube_face{3, d[0], -d[2], ay};
   return d[0] >= 0 ? cube_face{0, -d[2], -d[1], ax} : cube_face{1, d[2], -d[1], ax};
}

// The same selection applied to a derivative: the derivatives of sc, tc and ma.
cube_face face_derivative(const cube_face &f, const double d[3], const double dd[3])
{
   // ma is the absolute value of the major component, so its derivative changes sign on the odd
   // faces, where that component is negative. The face comes from the point itself and is not
   // chosen again for the derivative, which keeps both in the same face coordinates.
   const double sign_ma[6] = {1, -1, 1, -1, 1, -1};
   switch (f.face) {
   case 0: return {0, -dd[2], -dd[1], dd[0] * sign_ma[0]};
   case 1: return {1, dd[2], -dd[1], dd[0] * sign_ma[1]};
   case 2: return {2, dd[0], dd[2], dd[1] * sign_ma[2]};
   case 3: return {3, dd[0], -dd[2], dd[1] * sign_ma[3]};
   case 4: return {4, dd[0], -dd[1], dd[2] * sign_ma[4]};
   default: (void)d; return {5, -dd[0], -dd[1], dd[2] * sign_ma[5]};
   }
}

// What one texture instruction needs in every lane. The integer fields are positions in tex->src,
// with -1 for an absent source; values are read per lane through them.
struct lookup {
   interp_machine *m;
   interp_frame *f;
   const nir_tex_insn *tex;
   unsigned dims; // coordinate components without the layer
   int coord, lod, bias, min_lod, ddx, ddy, offset, comparator, projector, ms_index;
};

// The lookup's coordinate in a lane, projected (the layer is not).
void coords_of(const lookup &k, unsigned lane, double out[4])
{
   // Components the coordinate does not have stay zero, so callers can read all four without
   // checking the vector's size.
   for (unsigned c = 0; c < 4; c++)
      out[c] = 0;
   if (k.coord < 0)
      interp_fail("texture operation without coordinates");
   const nir_value *cv = k.tex->src[k.coord].src.value;
   const unsigned n = std::min<unsigned>(cv->num_components, 4);
   for (unsigned c = 0; c < n; c++)
      out[c] = read_float(k.f, cv, lane, c);
   if (k.projector >= 0) {
      const double q = read_float(k.f, k.tex->src[k.projector].src.value, lane, 0);
      // Only the first dims components are divided. For a 2D array, (2, 4, 3) with projector 2
      // becomes (1, 2, 3), leaving layer 3 as it was.
      for (unsigned c = 0; c < k.dims; c++)
         out[c] /= q;
   }
}

// log2 of the larger texel-space length of the two derivatives of the coordinate at p.
double lod_from_gradients(const lookup &k, const interp_texture &t, const double p[4],
                          const double dx[3], const double dy[3])
{
   double rho[2];
   const double *grads[2] = {dx, dy};
   if (k.tex->sampler_dim == GLSL_SAMPLER_DIM_CUBE) {
      const cube_face face = select_face(p);
      for (unsigned g = 0; g < 2; g++) {
         const cube_face d = face_derivative(face, p, grads[g]);
         // s = (sc / ma + 1) / 2: ds = (dsc ma - sc dma) / (2 ma^2).
         const double ds = (d.sc * face.ma - face.sc * d.ma) / (2 * face.ma * face.ma);
         const double dt = (d.tc * face.ma - face.tc * d.ma) / (2 * face.ma * face.ma);
         rho[g] = std::sqrt(ds * ds + dt * dt) * t.width;
      }
   } else {
      // Rectangle coordinates are already in texels, so only the other kinds are scaled by the
      // level 0 size.
      const bool normalised = k.tex->sampler_dim != GLSL_SAMPLER_DIM_RECT;
      const uint32_t sizes[3] = {t.width, t.height, t.depth};
      for (unsigned g = 0; g < 2; g++) {
         double sum = 0;
         for (unsigned c = 0; c < k.dims && c < 3; c++) {
            const double v = grads[g][c] * (normalised ? sizes[c] : 1);
            sum += v * v;
         }
         rho[g] = std::sqrt(sum);
      }
   }
   // With width 256, a derivative of 1/64 spans 4 texels and gives LOD 2. Two zero gradients give
   // minus infinity, which level_of turns into level 0.
   return std::log2(std::fmax(rho[0], rho[1]));
}

// The LOD of a sampling lookup in a lane before bias and clamps; implicit LODs come from the
// quad's coordinates.
double base_lod(const lookup &k, const interp_texture &t, unsigned lane, bool implicit)
{
   // An explicit LOD source takes precedence over gradients and quad differences.
   if (k.lod >= 0)
      return read_float(k.f, k.tex->src[k.lod].src.value, lane, 0);
   double p[4];
   coords_of(k, lane, p);
   double dx[3] = {}, dy[3] = {};
   if (k.tex->op == nir_texop_txd) {
      if (k.ddx < 0 || k.ddy < 0)
         interp_fail("txd without gradients");
      const nir_value *gx = k.tex->src[k.ddx].src.value, *gy = k.tex->src[k.ddy].src.value;
      for (unsigned c = 0; c < 3 && c < gx->num_components; c++)
         dx[c] = read_float(k.f, gx, lane, c), dy[c] = read_float(k.f, gy, lane, c);
      return lod_from_gradients(k, t, p, dx, dy);
   }
   // Without implicit derivatives the base is 0, and lod_of can still add a bias or raise it to
   // the minimum.
   if (!implicit || !nir_shader_supports_derivatives(k.m->shader))
      return 0;
   // Lanes are grouped in fours: bit 0 of the lane selects the column and bit 1 the row. Lane 5
   // takes its x difference from lanes 4 and 5 and its y difference from lanes 5 and 7. The
   // neighbours are read whether or not they are in the execution mask, so their coordinates must
   // be readable. coords_of projects before the subtraction, so the differences are those of the
   // projected coordinate.
   double px0[4], px1[4], py0[4], py1[4];
   coords_of(k, lane & ~1u, px0);
   coords_of(k, lane | 1u, px1);
   coords_of(k, lane & ~2u, py0);
   coords_of(k, lane | 2u, py1);
   for (unsigned c = 0; c < 3; c++)
      dx[c] = px1[c] - px0[c], dy[c] = py1[c] - py0[c];
   return lod_from_gradients(k, t, p, dx, dy);
}

// The computed LOD with the bias and the minimum LOD applied.
double lod_of(const lookup &k, const interp_texture &t, unsigned lane, bool implicit)
{
   double lod = base_lod(k, t, lane, implicit);
   if (k.bias >= 0)
      lod += read_float(k.f, k.tex->src[k.bias].src.value, lane, 0);
   // The minimum comes after the bias so that a negative bias cannot go below it: LOD 1 with bias
   // -3 and minimum 0.5 ends at 0.5.
   if (k.min_lod >= 0)
      lod = std::fmax(lod, read_float(k.f, k.tex->src[k.min_lod].src.value, lane, 0));
   return lod;
}

uint32_t level_of(double lod, const interp_texture &t)
{
   // Written as a negated comparison so that NaN goes to level 0 together with zero, negative
   // values and minus infinity.
   if (!(lod > 0))
      return 0;
   // The cap of 1e6 keeps plus infinity convertible to an integer. In the default rounding mode
   // halves go to the even level, so 1.5 and 2.5 both choose level 2, and the result never exceeds
   // the last level.
   return (uint32_t)clamp_i((int64_t)std::nearbyint(std::fmin(lod, 1e6)), 0, t.levels - 1);
}

// The texel a sampling lookup reads at a level.
const uint32_t *sample_texel(const lookup &k, const interp_texture &t, unsigned lane,
                             uint32_t level)
{
   double p[4];
   coords_of(k, lane, p);
   const level_dims l = dims_of(t, level);
   if (k.tex->sampler_dim == GLSL_SAMPLER_DIM_CUBE) {
      const cube_face face = select_face(p);
      // Division by ma gives a range of -1 to 1 on the face, which is moved to 0 to 1 for nearest.
      const double s = (face.sc / face.ma + 1) / 2, tt = (face.tc / face.ma + 1) / 2;
      const int64_t cube = k.tex->is_array ? clamp_i((int64_t)std::nearbyint(p[3]), 0,
                                                     (int64_t)t.layers / 6 - 1)
                                           : 0;
      // The six faces of a cube are consecutive layers, so face 3 of cube 2 is layer 2*6 + 3 = 15.
      return texel(t, level, nearest(s, l.w, true), nearest(tt, l.h, true), 0,
                   cube * 6 + face.face);
   }
   const bool normalised = k.tex->sampler_dim != GLSL_SAMPLER_DIM_RECT;
   const uint32_t sizes[3] = {l.w, l.h, l.d};
   int64_t c[3] = {0, 0, 0};
   for (unsigned i = 0; i < k.dims && i < 3; i++) {
      c[i] = nearest(p[i], sizes[i], normalised);
      if (k.offset >= 0)
         c[i] = clamp_i(c[i] + read_int(k.f, k.tex->src[k.offset].src.value, lane, i), 0,
                        sizes[i] - 1);
   }
   // The layer follows the dims coordinate components. It is rounded rather than floored and is
   // never scaled by a size, then clamped to the existing layers.
   const int64_t layer =
      k.tex->is_array ? clamp_i((int64_t)std::nearbyint(p[k.dims]), 0, t.layers - 1) : 0;
   return texel(t, level, c[0], c[1], c[2], layer);
}

// Reinterprets the bits without converting the number: 0x3f800000 becomes 1.0. memcpy does this
// without breaking the aliasing rules.
float as_float(uint32_t bits)
{
   float x;
   memcpy(&x, &bits, 4);
   return x;
}

uint32_t float_bits(float x)
{
   uint32_t bits;
   memcpy(&bits, &x, 4);
   return bits;
}

// A shadow comparison (LESS_OR_EQUAL against the texel's first component): 1.0 or 0.0.
uint32_t compare(const lookup &k, unsigned lane, uint32_t texel_bits)
{
   double ref = read_float(k.f, k.tex->src[k.comparator].src.value, lane, 0);
   // coords_of divides only coordinates, so the reference value needs its own projection here.
   if (k.projector >= 0)
      ref /= read_float(k.f, k.tex->src[k.projector].src.value, lane, 0);
   // A NaN on either side makes the comparison false and yields 0.0.
   return float_bits(ref <= as_float(texel_bits) ? 1.0f : 0.0f);
}

// The physical samples of a pixel of a multisampled texture, and its fragment mask (the high
// word above the low one).
const uint32_t *ms_texel(const interp_texture &t, int64_t x, int64_t y, int64_t layer,
                         uint64_t *mask)
{
   if (t.samples != 8 && t.samples != 16)
      interp_fail("a multisampled texture of %u physical samples", t.samples);
   // All samples of a pixel are stored together, and there is one mask per pixel. With width 4 and
   // 8 samples, x 1, y 2 of layer 0 is pixel 9, whose samples start at word 9*8*4 = 288.
   const size_t pixel = ((size_t)layer * t.height + (size_t)y) * t.width + (size_t)x;
   if (pixel >= t.fragment_masks.size() || (pixel + 1) * t.samples * 4 > t.texels.size())
      interp_fail("the multisampled texture's tables are too short");
   // Sixteen samples at 4 bits each need 64 mask bits, hence the second table. A pixel that table
   // does not cover gets a high word of zero.
   const uint64_t high = pixel < t.fragment_masks_high.size() ? t.fragment_masks_high[pixel] : 0;
   *mask = high << 32 | t.fragment_masks[pixel];
   return &t.texels[pixel * t.samples * 4];
}

// A fetch's integer coordinate and layer, or false when outside the level.
bool fetch_coords(const lookup &k, const interp_texture &t, unsigned lane, uint32_t level,
                  int64_t c[4])
{
   const nir_value *cv = k.tex->src[k.coord].src.value;
   const level_dims l = dims_of(t, level);
   const uint32_t sizes[3] = {l.w, l.h, l.d};
   for (unsigned i = 0; i < 4; i++)
      c[i] = 0;
   // Unlike sampling, a fetch rejects coordinates outside the level instead of clamping them. The
   // offset is added before the test, so x -1 with offset 1 is accepted as 0.
   for (unsigned i = 0; i < k.dims && i < 3; i++) {
      c[i] = read_int(k.f, cv, lane, i);
      if (k.offset >= 0)
         c[i] += read_int(k.f, k.tex->src[k.offset].src.value, lane, i);
      if (c[i] < 0 || c[i] >= sizes[i])
         return false;
   }
   if (k.tex->is_array) {
      // The layer always goes in c[3], even when the coordinate has only two dimensions, so c[2]
      // stays 0 for a 2D array and texel gets slice and layer separately.
      c[3] = read_int(k.f, cv, lane, k.dims);
      if (c[3] < 0 || c[3] >= t.layers)
         return false;
   }
   return true;
}

// The 2x2 footprint of bilinear filtering at a level, in the gather order (i0,j1) (i1,j1)
// (i1,j0) (i0,j0); with explicit gather offsets, texel n is the (i0,j0) texel at offset n.
void gather(const lookup &k, const interp_texture &t, unsigned lane, uint32_t level,
            uint32_t res[4])
{
   if (k.tex->sampler_dim == GLSL_SAMPLER_DIM_CUBE)
      interp_fail("cube-map gathers");
   double p[4];
   coords_of(k, lane, p);
   const level_dims l = dims_of(t, level);
   // Texel centres lie at half-integers, so subtracting 0.5 finds the lower-left texel of the
   // footprint. With width 4, p 0.5 gives floor(1.5) = 1, covering columns 1 and 2. At p 0 the
   // index is -1, and it must stay unclamped here so that its neighbour is still column 0.
   int64_t i0 = (int64_t)std::floor(p[0] * l.w - 0.5), j0 = (int64_t)std::floor(p[1] * l.h - 0.5);
   if (k.offset >= 0) {
      i0 += read_int(k.f, k.tex->src[k.offset].src.value, lane, 0);
      j0 += read_int(k.f, k.tex->src[k.offset].src.value, lane, 1);
   }
   const int64_t layer =
      k.tex->is_array ? clamp_i((int64_t)std::nearbyint(p[2]), 0, t.layers - 1) : 0;
   // A shadow gather always compares the first component; otherwise the instruction's flags name
   // the component to collect.
   const unsigned comp = k.comparator >= 0 ? 0 : k.tex->tex_flags & NIR_TEX_GATHER_COMPONENT_MASK;
   int64_t xs[4] = {i0, i0 + 1, i0 + 1, i0}, ys[4] = {j0 + 1, j0 + 1, j0, j0};
   if (nir_tex_has_explicit_gather_offsets(k.tex)) {
      for (unsigned n = 0; n < 4; n++)
         xs[n] = i0 + k.tex->tg4_offsets[n][0], ys[n] = j0 + k.tex->tg4_offsets[n][1];
   }
   for (unsigned n = 0; n < 4; n++) {
      // Each of the four positions is clamped on its own, so a footprint over the edge repeats the
      // border texel. With a comparator every texel is tested separately, giving four results of
      // 1.0 or 0.0.
      const uint32_t v = texel(t, level, clamp_i(xs[n], 0, l.w - 1), clamp_i(ys[n], 0, l.h - 1), 0,
                               layer)[comp];
      res[n] = k.comparator >= 0 ? compare(k, lane, v) : v;
   }
}

// Writes the first components of a lane's result at the result's bit size: 16-bit floats
// round the texel's floats, other 16-bit kinds keep the low bits.
void write_result(interp_machine *m, interp_frame *f, const nir_tex_insn *tex, unsigned lane,
                  const uint32_t res[5])
{
   nir_const_slot *out = interp_slots(f, &tex->def, lane);
   const bool half = tex->def.bit_size == 16 && nir_alu_type_base(tex->dest_type) == nir_type_float;
   // A sparse result carries the residency code in its last component, so a five-component result
   // has four of data and the code at index 4.
   const unsigned data = tex->def.num_components - (tex->sparse_residency ? 1 : 0);
   if (tex->sparse_residency)
      out[data] = interp_slot_of_bits(m->config->sparse_residency_code, tex->def.bit_size);
   for (unsigned c = 0; c < data; c++) {
      const uint32_t bits = c < 5 ? res[c] : 0;
      out[c] = half ? nir_const_value_make_float(as_float(bits), 16)
                    : interp_slot_of_bits(bits, tex->def.bit_size);
   }
}

} // namespace

// Gives code outside this file the same level layout that the lookups use.
interp_texture_level interp_texture_level_of(const interp_texture &t, uint32_t level)
{
   const level_dims l = dims_of(t, level);
   return {l.w, l.h, l.d, l.first};
}

// The caller must keep the coordinates inside the level, as for texel.
const uint32_t *interp_texture_texel(const interp_texture &t, uint32_t level, int64_t x, int64_t y,
                                     int64_t z, int64_t layer)
{
   return texel(t, level, x, y, z, layer);
}

const uint32_t *interp_texture_ms_pixel(const interp_texture &t, int64_t x, int64_t y,
                                        int64_t layer, uint64_t *mask)
{
   return ms_texel(t, x, y, layer, mask);
}

// Runs a texture instruction for every lane in the mask. Source positions are resolved once, since
// they belong to the instruction; each lane then finds its texture, fills res and writes its
// slots.
void interp_exec_tex(interp_machine *m, interp_frame *f, nir_tex_insn *tex, interp_mask mask)
{
   // A 1-bit result is accepted only for samples_identical, which yields a boolean.
   if (tex->def.bit_size != 32 && tex->def.bit_size != 16 &&
       !(tex->op == nir_texop_samples_identical && tex->def.bit_size == 1))
      interp_fail("texture result of %u bits", tex->def.bit_size);
   // The initialisers are positional, so their order has to match the fields of lookup.
   lookup k{m,
            f,
            tex,
            glsl_dim_coord_components(tex->sampler_dim),
            source_of(tex, nir_tex_src_coord),
            source_of(tex, nir_tex_src_lod),
            source_of(tex, nir_tex_src_bias),
            source_of(tex, nir_tex_src_min_lod),
            source_of(tex, nir_tex_src_ddx),
            source_of(tex, nir_tex_src_ddy),
            source_of(tex, nir_tex_src_offset),
            source_of(tex, nir_tex_src_comparator),
            source_of(tex, nir_tex_src_projector),
            source_of(tex, nir_tex_src_ms_index)};
   INTERP_FOREACH_LANE(lane, mask)
   {
      // The texture is looked up per lane because a deref or index offset can differ between
      // lanes.
      const interp_texture &t = *texture_of(m, f, tex, lane);
      // Starting from zero is what makes the early breaks of out-of-range fetches return zeros.
      uint32_t res[5] = {0, 0, 0, 0, 0};
      switch (tex->op) {
      case nir_texop_tex:
      case nir_texop_txb:
      case nir_texop_txl:
      case nir_texop_txd: {
         const uint32_t level = level_of(lod_of(k, t, lane, tex->op != nir_texop_txl), t);
         memcpy(res, sample_texel(k, t, lane, level), 4 * sizeof(uint32_t));
         // A shadow lookup replaces the texel with its comparison result in the first component
         // and clears the other three.
         if (k.comparator >= 0) {
            res[0] = compare(k, lane, res[0]);
            res[1] = res[2] = res[3] = 0;
         }
         break;
      }
      case nir_texop_lod: {
         const double raw = lod_of(k, t, lane, true);
         // The first component is limited to the existing levels and the second keeps the raw LOD:
         // with 4 levels, a raw 5.3 returns 3 and 5.3.
         const double clamped = std::fmin(std::fmax(std::isnan(raw) ? 0.0 : raw, 0.0), t.levels - 1);
         res[0] = float_bits((float)clamped);
         res[1] = float_bits((float)raw);
         break;
      }
      case nir_texop_tg4: {
         const bool implicit = tex->tex_flags & NIR_TEX_GATHER_IMPLICIT_LOD;
         // A gather reads level 0 unless it has a LOD source or the implicit-LOD flag.
         const uint32_t level = k.lod >= 0 || implicit ? level_of(lod_of(k, t, lane, implicit), t) : 0;
         gather(k, t, lane, level, res);
         break;
      }
      case nir_texop_txf:
      case nir_texop_txf_ms:
      case nir_texop_fragment_fetch_amd:
      case nir_texop_fragment_mask_fetch_amd:
      case nir_texop_txf_ms_mcs_korva:
      case nir_texop_samples_identical: {
         const int64_t level = k.lod >= 0 ? read_int(f, tex->src[k.lod].src.value, lane, 0) : 0;
         // The test is made on the signed 64-bit value, before the cast to uint32_t could turn a
         // negative level into a large one.
         if (level < 0 || level >= t.levels)
            break; // out-of-range fetches return zero
         int64_t c[4];
         if (k.coord < 0)
            interp_fail("texture fetch without coordinates");
         if (!fetch_coords(k, t, lane, (uint32_t)level, c))
            break;
         // A texture without fragment masks stores one texel per position and uses the ordinary
         // layout, even for txf_ms.
         if (t.fragment_masks.empty()) {
            if (tex->op != nir_texop_txf && tex->op != nir_texop_txf_ms)
               interp_fail("a fragment-mask operation on a texture without fragment masks");
            memcpy(res, texel(t, (uint32_t)level, c[0], c[1], c[2], c[3]), 4 * sizeof(uint32_t));
            break;
         }
         uint64_t fmask;
         // This must come before sample_mask is computed: ms_texel admits only 8 or 16 samples, so
         // samples - 1 is a valid bit mask. Sample index 9 of 8 then wraps to 1.
         const uint32_t *sample0 = ms_texel(t, c[0], c[1], c[3], &fmask);
         const uint32_t sample_mask = t.samples - 1;
         const uint32_t s =
            k.ms_index >= 0
               ? (uint32_t)read_int(f, tex->src[k.ms_index].src.value, lane, 0) & sample_mask
               : 0;
         if (tex->op == nir_texop_fragment_mask_fetch_amd) {
            res[0] = (uint32_t)fmask;
         } else if (tex->op == nir_texop_txf_ms_mcs_korva) {
            res[0] = (uint32_t)fmask;
            res[1] = (uint32_t)(fmask >> 32);
         } else if (tex->op == nir_texop_samples_identical) {
            // A zero mask means that every sample refers to physical sample 0.
            res[0] = fmask == 0;
         } else {
            // txf_ms translates its sample through the mask, 4 bits per sample: with mask 0x20,
            // sample 1 reads physical sample 2. The other operations arriving here use the index
            // as the physical sample.
            const unsigned physical =
               tex->op == nir_texop_txf_ms ? (fmask >> (4 * s)) & sample_mask : s;
            memcpy(res, sample0 + 4 * physical, 4 * sizeof(uint32_t));
         }
         break;
      }
      case nir_texop_txs: {
         int64_t level = k.lod >= 0 ? read_int(f, tex->src[k.lod].src.value, lane, 0) : 0;
         // A size query clamps its level, whereas the fetches above return zero for a bad one.
         const level_dims l = dims_of(t, (uint32_t)clamp_i(level, 0, t.levels - 1));
         const uint32_t sizes[3] = {l.w, l.h, l.d};
         const bool cube = tex->sampler_dim == GLSL_SAMPLER_DIM_CUBE;
         const unsigned dims = cube ? 2 : k.dims;
         unsigned i = 0;
         for (; i < dims && i < 3; i++)
            res[i] = sizes[i];
         // The layer count follows the last dimension, counted in whole cubes for cube arrays: 12
         // layers report 2.
         if (tex->is_array && i < 4)
            res[i] = cube ? t.layers / 6 : t.layers;
         break;
      }
      case nir_texop_query_levels: res[0] = t.levels; break;
      case nir_texop_texture_samples: res[0] = t.fragment_masks.empty() ? 1 : t.samples; break;
      case nir_texop_lod_bias: res[0] = float_bits(t.lod_bias); break;
      default: interp_fail("texture operation %u", tex->op);
      }
      // The boolean skips write_result and goes straight into the first slot at the result's own
      // width.
      if (tex->op == nir_texop_samples_identical) {
         interp_slots(f, &tex->def, lane)[0] = interp_slot_of_bits(res[0], tex->def.bit_size);
         continue;
      }
      write_result(m, f, tex, lane, res);
   }
   interp_define(m, f, &tex->def, mask);
}

// Returns true once the intrinsic has been executed, and false with nothing written when it is not
// one of the three handled here.
bool interp_exec_texture_intrinsic(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                                   interp_mask mask)
{
   switch (in->intrinsic) {
   case nir_intrinsic_load_texture_scale:
      INTERP_FOREACH_LANE(lane, mask)
      {
         const uint64_t index = interp_read_u64(f, in->src[0].value, lane, 0);
         const interp_texture *t = nullptr;
         // The same rule as in texture_of: binding table first, then set 0 with the index as
         // binding. The two should be changed together.
         if (index < m->config->binding_table.size()) {
            const interp_table_slot &slot = m->config->binding_table[index];
            t = find_texture(m, slot.set, slot.binding, slot.element, 0);
         } else {
            t = find_texture(m, 0, (uint32_t)index, 0, 0);
         }
         nir_const_slot *out = interp_slots(f, &in->def, lane);
         // Returns the reciprocal of the level 0 size, so a 4x8 texture gives 0.25 and 0.125.
         out[0] = interp_slot_of_bits(float_bits(1.0f / (float)t->width), 32);
         out[1] = interp_slot_of_bits(float_bits(1.0f / (float)t->height), 32);
      }
      interp_define(m, f, &in->def, mask);
      return true;
   case nir_intrinsic_is_sparse_texels_resident:
      INTERP_FOREACH_LANE(lane, mask)
      {
         const uint64_t code = interp_read_u64(f, in->src[0].value, lane, 0);
         // The code holds one bit per invocation of the subgroup. With a subgroup size of 16, lane
         // 18 tests bit 2; invocations from 32 upwards read as not resident.
         const unsigned invocation = lane % m->subgroup_size;
         interp_slots(f, &in->def, lane)[0] =
            interp_slot_of_bits(invocation < 32 ? code >> invocation & 1 : 0, 1);
      }
      interp_define(m, f, &in->def, mask);
      return true;
   case nir_intrinsic_sparse_residency_code_and:
      // The bitwise AND leaves an invocation's bit set only if it was set in both codes.
      INTERP_FOREACH_LANE(lane, mask)
      interp_slots(f, &in->def, lane)[0] =
         interp_slot_of_bits(interp_read_u64(f, in->src[0].value, lane, 0) &
                                interp_read_u64(f, in->src[1].value, lane, 0),
                             32);
      interp_define(m, f, &in->def, mask);
      return true;
   default: return false;
   }
}
