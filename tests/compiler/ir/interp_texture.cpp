// The interpreter's fake texture unit: tables of 32-bit texels with four components, read with
// nearest filtering and clamp-to-edge addressing.
#include <cmath>
#include <cstring>

#include "compiler/ir/nir_info.h"
#include "interp_internal.h"

namespace {

struct level_dims {
   uint32_t w, h, d;
   size_t first; // index of the level's first texel
};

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

const interp_texture *find_texture(interp_machine *m, uint32_t set, uint32_t binding,
                                   uint32_t element)
{
   for (const interp_texture &t : m->config->textures)
      if (t.set == set && t.binding == binding && t.element == element)
         return &t;
   interp_fail("no texture is bound at set %u, binding %u, element %u", set, binding, element);
}

int source_of(const nir_tex_insn *tex, uint32_t kind)
{
   for (unsigned i = 0; i < tex->num_srcs; i++)
      if (tex->src[i].src_type == kind)
         return (int)i;
   return -1;
}

// The texture an instruction reads in a lane: through its texture deref (the variable's set
// and binding, the element from the deref's address) or its texture index plus offset.
const interp_texture *texture_of(interp_machine *m, interp_frame *f, const nir_tex_insn *tex,
                                 unsigned lane)
{
   const int d = source_of(tex, nir_tex_src_texture_deref);
   if (d >= 0) {
      const uint64_t address = interp_read(f, tex->src[d].src.value, lane)[0].u64;
      const uint64_t region = (address & ~INTERP_REGION_TAG) >> INTERP_REGION_SHIFT;
      if (!(address & INTERP_REGION_TAG) || region >= m->regions.size() ||
          !m->regions[region].var)
         interp_fail("a texture deref that reaches no texture variable");
      const nir_variable *var = m->regions[region].var;
      const uint32_t element = (uint32_t)((address & INTERP_OFFSET_MASK) / 8);
      return find_texture(m, (uint32_t)var->data.descriptor_set, var->data.binding, element);
   }
   uint64_t index = tex->texture_index;
   const int off = source_of(tex, nir_tex_src_texture_offset);
   if (off >= 0)
      index += interp_read_u64(f, tex->src[off].src.value, lane, 0);
   if (index < m->config->binding_table.size()) {
      const interp_table_slot &slot = m->config->binding_table[index];
      return find_texture(m, slot.set, slot.binding, slot.element);
   }
   return find_texture(m, 0, (uint32_t)index, 0);
}

double read_float(interp_frame *f, const nir_value *v, unsigned lane, unsigned c)
{
   return nir_const_value_to_double(interp_read(f, v, lane)[c], v->bit_size);
}

int64_t read_int(interp_frame *f, const nir_value *v, unsigned lane, unsigned c)
{
   const uint64_t raw = interp_read_u64(f, v, lane, c);
   if (v->bit_size >= 64)
      return (int64_t)raw;
   return (int64_t)(raw << (64 - v->bit_size)) >> (64 - v->bit_size);
}

int64_t clamp_i(int64_t v, int64_t lo, int64_t hi)
{
   return v < lo ? lo : v > hi ? hi : v;
}

// Nearest texel of a normalised coordinate.
int64_t nearest(double coord, uint32_t size)
{
   if (std::isnan(coord))
      return 0;
   return clamp_i((int64_t)std::floor(std::fmin(std::fmax(coord, -1e9), 1e9) * size), 0,
                  (int64_t)size - 1);
}

const uint32_t *texel(const interp_texture &t, uint32_t level, int64_t x, int64_t y, int64_t z,
                      int64_t layer)
{
   const level_dims l = dims_of(t, level);
   const size_t i = l.first + (((size_t)layer * l.d + (size_t)z) * l.h + (size_t)y) * l.w +
                    (size_t)x;
   if ((i + 1) * 4 > t.texels.size())
      interp_fail("the texture's texel table is too short");
   return &t.texels[i * 4];
}

} // namespace

void interp_exec_tex(interp_machine *m, interp_frame *f, nir_tex_insn *tex, interp_mask mask)
{
   if (tex->is_sparse)
      interp_fail("sparse texture operation");
   if (tex->def.bit_size != 32)
      interp_fail("texture result of %u bits", tex->def.bit_size);
   const unsigned dims = glsl_dim_coord_components(tex->sampler_dim);
   const int coord = source_of(tex, nir_tex_src_coord);
   const int lod_src = source_of(tex, nir_tex_src_lod);
   const int offset = source_of(tex, nir_tex_src_offset);
   const int comparator = source_of(tex, nir_tex_src_comparator);
   INTERP_FOREACH_LANE(lane, mask)
   {
      const interp_texture &t = *texture_of(m, f, tex, lane);
      uint32_t res[4] = {0, 0, 0, 0};
      int64_t level = 0;
      auto coords = [&](bool normalised, int64_t out[4]) {
         for (unsigned c = 0; c < 4; c++)
            out[c] = 0;
         if (coord < 0)
            interp_fail("texture operation without coordinates");
         const nir_value *cv = tex->src[coord].src.value;
         const level_dims l = dims_of(t, (uint32_t)level);
         const uint32_t sizes[3] = {l.w, l.h, l.d};
         for (unsigned c = 0; c < dims && c < 3; c++) {
            out[c] = normalised ? nearest(read_float(f, cv, lane, c), sizes[c])
                                : read_int(f, cv, lane, c);
            if (offset >= 0)
               out[c] += read_int(f, tex->src[offset].src.value, lane, c);
            if (normalised)
               out[c] = clamp_i(out[c], 0, sizes[c] - 1);
         }
         if (tex->is_array) {
            out[3] = normalised ? (int64_t)std::nearbyint(read_float(f, cv, lane, dims))
                                : read_int(f, cv, lane, dims);
            if (normalised)
               out[3] = clamp_i(out[3], 0, t.layers - 1);
         }
      };
      switch (tex->op) {
      case nir_texop_tex:
      case nir_texop_txb:
      case nir_texop_txl:
      case nir_texop_txd: {
         if (tex->op == nir_texop_txl && lod_src >= 0)
            level = clamp_i((int64_t)std::nearbyint(read_float(f, tex->src[lod_src].src.value,
                                                               lane, 0)),
                            0, t.levels - 1);
         int64_t c[4];
         coords(true, c);
         memcpy(res, texel(t, (uint32_t)level, c[0], c[1], c[2], c[3]), sizeof(res));
         if (comparator >= 0) {
            // A shadow lookup compares with LESS_OR_EQUAL against the red channel.
            float red;
            memcpy(&red, &res[0], 4);
            const float r = read_float(f, tex->src[comparator].src.value, lane, 0) <= red ? 1.0f
                                                                                         : 0.0f;
            memcpy(&res[0], &r, 4);
            res[1] = res[2] = res[3] = 0;
         }
         break;
      }
      case nir_texop_txf:
      case nir_texop_txf_ms: {
         if (lod_src >= 0)
            level = read_int(f, tex->src[lod_src].src.value, lane, 0);
         if (level < 0 || level >= t.levels)
            break; // out-of-range fetches return zero
         int64_t c[4];
         coords(false, c);
         const level_dims l = dims_of(t, (uint32_t)level);
         if (c[0] < 0 || c[0] >= l.w || c[1] < 0 || c[1] >= l.h || c[2] < 0 || c[2] >= l.d ||
             c[3] < 0 || c[3] >= t.layers)
            break;
         memcpy(res, texel(t, (uint32_t)level, c[0], c[1], c[2], c[3]), sizeof(res));
         break;
      }
      case nir_texop_txs: {
         if (lod_src >= 0)
            level = read_int(f, tex->src[lod_src].src.value, lane, 0);
         const level_dims l = dims_of(t, (uint32_t)clamp_i(level, 0, t.levels - 1));
         const uint32_t sizes[3] = {l.w, l.h, l.d};
         unsigned i = 0;
         for (; i < dims && i < 3; i++)
            res[i] = sizes[i];
         if (tex->is_array && i < 4)
            res[i] = t.layers;
         break;
      }
      case nir_texop_query_levels: res[0] = t.levels; break;
      case nir_texop_texture_samples: res[0] = 1; break;
      case nir_texop_tg4: {
         // The 2x2 footprint of bilinear filtering, in the gather order (i0,j1) (i1,j1)
         // (i1,j0) (i0,j0).
         const nir_value *cv = tex->src[coord].src.value;
         const level_dims l = dims_of(t, 0);
         const int64_t i0 = clamp_i((int64_t)std::floor(read_float(f, cv, lane, 0) * l.w - 0.5),
                                    0, l.w - 1);
         const int64_t j0 = clamp_i((int64_t)std::floor(read_float(f, cv, lane, 1) * l.h - 0.5),
                                    0, l.h - 1);
         const int64_t i1 = clamp_i(i0 + 1, 0, l.w - 1), j1 = clamp_i(j0 + 1, 0, l.h - 1);
         const int64_t layer =
            tex->is_array ? clamp_i((int64_t)std::nearbyint(read_float(f, cv, lane, 2)), 0,
                                    t.layers - 1)
                          : 0;
         const unsigned comp = tex->tex_flags & NIR_TEX_GATHER_COMPONENT_MASK;
         const int64_t xs[4] = {i0, i1, i1, i0}, ys[4] = {j1, j1, j0, j0};
         for (unsigned k = 0; k < 4; k++)
            res[k] = texel(t, 0, xs[k], ys[k], 0, layer)[comp];
         break;
      }
      default: interp_fail("texture operation %u", tex->op);
      }
      nir_const_slot *out = interp_slots(f, &tex->def, lane);
      for (unsigned c = 0; c < tex->def.num_components; c++)
         out[c] = interp_slot_of_bits(c < 4 ? res[c] : 0, 32);
   }
   interp_define(m, f, &tex->def, mask);
}
