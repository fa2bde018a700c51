// The fake image unit's deref form: the storage-image intrinsics a front end emits (loads,
// sparse loads, stores, atomics and the size, level, sample, format and order queries) on the
// images bound at the set, binding and array element of the image variable a deref reaches.
// Stores and atomics write the run's copy of the images, which its result returns.
#include <algorithm>
#include <cstring>

#include "compiler/ir/nir_info.h"
#include "compiler/ir/shader_enums.h"
#include "interp_internal.h"

namespace {

// The stride of the texel table: 8 slots of 4 words for every pixel, even in a single-sampled
// image.
constexpr unsigned physical_samples = 8;

// Every id accepted here needs its own case further on: for images of texels, the last switch runs
// whatever it does not name as an atomic.
bool is_deref_image_intrinsic(uint32_t id)
{
   switch (id) {
   case nir_intrinsic_image_deref_load:
   case nir_intrinsic_image_deref_sparse_load:
   case nir_intrinsic_image_deref_store:
   case nir_intrinsic_image_deref_atomic:
   case nir_intrinsic_image_deref_atomic_swap:
   case nir_intrinsic_image_deref_size:
   case nir_intrinsic_image_deref_levels:
   case nir_intrinsic_image_deref_samples:
   case nir_intrinsic_image_deref_format:
   case nir_intrinsic_image_deref_order:
   case nir_intrinsic_image_deref_load_param_korva:
   case nir_intrinsic_image_deref_load_raw_korva:
   case nir_intrinsic_image_deref_store_raw_korva: return true;
   default: return false;
   }
}

// The image a deref reaches in a lane: its variable's set and binding, the array element
// from the deref's offset (8 bytes an element, as every opaque variable is laid out).
interp_image &image_of(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in, unsigned lane)
{
   // The address carries the tag in bit 63, the region in bits 40 to 62 and the byte offset below.
   // Region 3 with offset 16 therefore means the variable of region 3, array element 16 / 8 = 2.
   const uint64_t address = interp_read(f, in->src[0].value, lane)[0].u64;
   const uint64_t region = (address & ~INTERP_REGION_TAG) >> INTERP_REGION_SHIFT;
   // The order matters: the region number is checked against the table before its entry is read.
   // Regions that stand for no opaque variable have a null var and are refused too.
   if (!(address & INTERP_REGION_TAG) || region >= m->regions.size() || !m->regions[region].var)
      interp_fail("an image deref that reaches no image variable");
   const nir_variable *var = m->regions[region].var;
   const uint32_t set = (uint32_t)var->data.descriptor_set, binding = var->data.binding;
   const uint32_t element = (uint32_t)((address & INTERP_OFFSET_MASK) / 8);
   // The first match wins if two images share a set, binding and element. The reference points
   // into the result's vector, so writes through it are what the run returns.
   for (interp_image &img : m->result->images)
      if (img.set == set && img.binding == binding && img.element == element)
         return img;
   interp_fail("no image is bound at set %u, binding %u, element %u", set, binding, element);
}

// Storage images are reached at level 0 only.
void check_level(interp_frame *f, const nir_value *lod, unsigned lane)
{
   const uint64_t level = interp_read_u64(f, lod, lane, 0);
   if (level != 0)
      interp_fail("level %llu of a storage image", (unsigned long long)level);
}

// The first texel word of the sample of the pixel that the coordinate (source 1) and sample
// (source 2) operands name.
uint64_t texel_word(interp_frame *f, const interp_image &img, nir_intrinsic_insn *in,
                    unsigned lane)
{
   const unsigned dim = nir_intrinsic_image_dim(in);
   const nir_value *coord = in->src[1].value;
   // A cube's pixel is found with two coordinates and the face layer in the third, so its
   // dimension count is fixed at 2 here.
   const unsigned dims = dim == GLSL_SAMPLER_DIM_CUBE ? 2 : glsl_dim_coord_components(dim);
   const bool layered = dim == GLSL_SAMPLER_DIM_3D || dim == GLSL_SAMPLER_DIM_CUBE ||
                        nir_intrinsic_image_array(in);
   // Cubes and 3D images take their third coordinate as the layer; arrays the one after
   // their dimensions.
   const unsigned layer_comp = dim == GLSL_SAMPLER_DIM_3D || dim == GLSL_SAMPLER_DIM_CUBE ? 2 : dims;
   const uint64_t x = interp_read_u64(f, coord, lane, 0);
   const uint64_t y = dims > 1 ? interp_read_u64(f, coord, lane, 1) : 0;
   const uint64_t layer = layered ? interp_read_u64(f, coord, lane, layer_comp) : 0;
   // This check keeps the pixel number inside the image; without it, an x equal to the width would
   // silently name the first pixel of the next row.
   if (x >= img.width || y >= img.height || layer >= img.layers)
      interp_fail("image coordinate (%llu, %llu, %llu) outside the image", (unsigned long long)x,
                  (unsigned long long)y, (unsigned long long)layer);
   const uint64_t pixel = (layer * img.height + y) * img.width + x;
   uint64_t physical = 0;
   if (dim == GLSL_SAMPLER_DIM_MS || dim == GLSL_SAMPLER_DIM_SUBPASS_MS) {
      const uint64_t sample = interp_read_u64(f, in->src[2].value, lane, 0);
      if (sample >= img.samples)
         interp_fail("sample %llu of an image of %u samples", (unsigned long long)sample,
                     img.samples);
      // Without fragment masks, the sample number is the slot. With them, the shift binds before
      // the &, so mask 0x21 sends sample 1 to slot 2; a pixel past the end of the table uses mask
      // 0 and so slot 0.
      physical = img.fragment_masks.empty()
                    ? sample
                    : (pixel < img.fragment_masks.size() ? img.fragment_masks[pixel] : 0) >>
                         (4 * sample) & 7;
   }
   // Pixel 3, slot 1 starts at word (3 * 8 + 1) * 4 = 100.
   return (pixel * physical_samples + physical) * 4;
}

// Returning a reference lets reads and writes share one bounds check. A read past the table stops
// the run here, instead of giving 0 as in the binding form.
uint32_t &word_at(interp_image &img, uint64_t word)
{
   if (word >= img.texels.size())
      interp_fail("the image's texel table is too short");
   return img.texels[word];
}

// Component c of the texel at word: one word (its low bits) up to 32 bits, two for 64.
nir_const_slot read_component(interp_image &img, uint64_t word, unsigned c, unsigned bit_size)
{
   if (bit_size == 64) {
      if (c >= 2)
         interp_fail("component %u of a texel of two 64-bit components", c);
      // Component 1 takes words 2 and 3, low half first. Both halves are widened before the shift,
      // so words 1 and 2 combine to 0x200000001.
      const uint64_t lo = word_at(img, word + 2 * c), hi = word_at(img, word + 2 * c + 1);
      return interp_slot_of_bits(lo | hi << 32, 64);
   }
   if (c >= 4)
      interp_fail("component %u of a texel of four components", c);
   return interp_slot_of_bits(word_at(img, word + c), bit_size);
}

void write_component(interp_image &img, uint64_t word, unsigned c, unsigned bit_size,
                     nir_const_slot v)
{
   // The value is masked to its bit size and then replaces the whole word, so a 16-bit store of
   // 0xffff leaves 0x0000ffff and clears the upper half. The layout must stay the one
   // read_component expects.
   const uint64_t bits = interp_slot_bits(v, bit_size);
   if (bit_size == 64) {
      if (c >= 2)
         interp_fail("component %u of a texel of two 64-bit components", c);
      word_at(img, word + 2 * c) = (uint32_t)bits;
      word_at(img, word + 2 * c + 1) = (uint32_t)(bits >> 32);
      return;
   }
   if (c >= 4)
      interp_fail("component %u of a texel of four components", c);
   word_at(img, word + c) = (uint32_t)bits;
}

// The size of a level: width, then height, then the depth of a 3D image or the layer count of
// an array (cubes counted whole), as many as the result has.
void size_query(const interp_image &img, nir_intrinsic_insn *in, uint64_t level, nir_const_slot *out)
{
   // A level the image does not have stops the run; otherwise the clamp below would report a
   // plausible size of 1 for it.
   if (level >= img.levels)
      interp_fail("size of level %llu of an image of %u levels", (unsigned long long)level,
                  img.levels);
   const unsigned dim = nir_intrinsic_image_dim(in);
   // Each level halves the size, rounding down, but never below 1: a width of 5 is 2 at level 1
   // and, at level 3, 0 raised to 1.
   auto minified = [&](uint32_t v) { return std::max<uint64_t>(1, v >> level); };
   uint64_t v[3] = {minified(img.width), 0, 0};
   unsigned n = 1;
   // n counts the entries filled so far. Skipping the height for 1D images and buffers puts the
   // layer count of a 1D array in component 1, not 2.
   if (dim != GLSL_SAMPLER_DIM_1D && dim != GLSL_SAMPLER_DIM_BUF)
      v[n++] = minified(img.height);
   // The depth of a 3D image is kept in layers and shrinks with the level, while the layer count
   // of an array stays the same at every level.
   if (dim == GLSL_SAMPLER_DIM_3D)
      v[n++] = minified(img.layers);
   else if (nir_intrinsic_image_array(in))
      v[n++] = dim == GLSL_SAMPLER_DIM_CUBE ? img.layers / 6 : img.layers;
   for (unsigned c = 0; c < in->def.num_components; c++)
      out[c] = interp_slot_of_bits(c < n ? v[c] : 0, in->def.bit_size);
}

// ---- Images in memory ------------------------------------------------------------------------

constexpr unsigned kParamFieldStart[] = {0, 2, 5, 9, 12, 14};

// The byte offset of the texel the coordinate names, checked against the memory.
uint64_t texel_offset(interp_frame *f, const interp_image &img, nir_intrinsic_insn *in, unsigned lane)
{
   // The coordinates are decoded by the same rules as in texel_word, and the two must stay in
   // step. The sample operand is not read for images in memory.
   const unsigned dim = nir_intrinsic_image_dim(in);
   const nir_value *coord = in->src[1].value;
   const unsigned dims = dim == GLSL_SAMPLER_DIM_CUBE ? 2 : glsl_dim_coord_components(dim);
   const bool layered = dim == GLSL_SAMPLER_DIM_3D || dim == GLSL_SAMPLER_DIM_CUBE ||
                        nir_intrinsic_image_array(in);
   const unsigned layer_comp = dim == GLSL_SAMPLER_DIM_3D || dim == GLSL_SAMPLER_DIM_CUBE ? 2 : dims;
   const uint64_t x = interp_read_u64(f, coord, lane, 0);
   const uint64_t y = dims > 1 ? interp_read_u64(f, coord, lane, 1) : 0;
   const uint64_t layer = layered ? interp_read_u64(f, coord, lane, layer_comp) : 0;
   // The range check comes before the casts to 32 bits below, so an oversized coordinate stops the
   // run instead of wrapping to a valid texel.
   if (x >= img.width || y >= img.height || layer >= img.layers)
      interp_fail("image coordinate (%llu, %llu, %llu) outside the image", (unsigned long long)x,
                  (unsigned long long)y, (unsigned long long)layer);
   // The layout is a callable supplied with the image, so it is tested before the call.
   if (!img.memory.texel_offset)
      interp_fail("an image in memory without a texel layout");
   return img.memory.texel_offset((uint32_t)x, (uint32_t)y, (uint32_t)layer);
}

// The texel size is the sum of its channel widths: channels of 5, 6, 5 and 0 bits make 16 bits, or
// 2 bytes.
unsigned typed_bytes(const interp_image &img)
{
   unsigned bits = 0;
   for (uint32_t b : img.memory.typed_bits)
      bits += b;
   return bits / 8;
}

uint8_t *memory_at(interp_image &img, uint64_t offset, uint64_t bytes)
{
   // Comparing with the space left avoids adding offset and bytes, which could overflow. For 8
   // bytes at offset 12 of 16, the test is 8 > 4 and the run stops.
   if (offset > img.memory.bytes.size() || bytes > img.memory.bytes.size() - offset)
      interp_fail("an access of %llu bytes at byte %llu of an image of %zu bytes",
                  (unsigned long long)bytes, (unsigned long long)offset, img.memory.bytes.size());
   return img.memory.bytes.data() + offset;
}

// The typed channels of the texel at the offset, unsigned; absent channels keep their value.
void read_typed(interp_image &img, uint64_t offset, uint64_t channels[4])
{
   const uint8_t *p = memory_at(img, offset, typed_bytes(img));
   unsigned at = 0;
   for (unsigned c = 0; c < 4; c++) {
      // Only channels that have bits are cleared, so the caller's defaults survive for the others;
      // with no alpha bits, the alpha of 1 set by the load stays.
      if (img.memory.typed_bits[c])
         channels[c] = 0;
      // Channels are packed from the lowest bit up, and at runs on across them. With widths 5, 6,
      // 5, channel 1 takes bits 5 to 7 of byte 0 and bits 0 to 2 of byte 1.
      for (unsigned k = 0; k < img.memory.typed_bits[c]; k++, at++)
         channels[c] |= (uint64_t)(p[at / 8] >> (at % 8) & 1) << k;
   }
}

// The counterpart of read_typed, with the same packing. Bits of a value above its channel's width
// are dropped, so 0x1ff in an 8-bit channel stores 0xff.
void write_typed(interp_image &img, uint64_t offset, const uint64_t channels[4], unsigned count)
{
   uint8_t *p = memory_at(img, offset, typed_bytes(img));
   unsigned at = 0;
   for (unsigned c = 0; c < 4; c++) {
      for (unsigned k = 0; k < img.memory.typed_bits[c]; k++, at++) {
         // Channels the store does not supply keep their bits in memory. The loop still advances
         // at, so the position stays right for whatever follows.
         if (c >= count)
            continue;
         const uint8_t bit = (uint8_t)(1u << (at % 8));
         // Bits are changed one at a time because neighbouring channels can share a byte and must
         // not be disturbed.
         p[at / 8] = (uint8_t)((channels[c] >> k & 1) ? p[at / 8] | bit : p[at / 8] & ~bit);
      }
   }
}

// The deref-form intrinsics of an image in memory, for one lane.
void exec_in_memory(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in, interp_image &img,
                    unsigned lane)
{
   const uint32_t id = in->intrinsic;
   // Stores have no result, so out is null for them and may be used only in the loading cases.
   nir_const_slot *out = in->def.num_components ? interp_slots(f, &in->def, lane) : nullptr;
   const unsigned bits = in->def.bit_size;
   // Helper lanes are not masked out by the caller, because their loads and atomics must still
   // yield values; each case that writes memory tests this flag itself.
   const bool helper = m->helpers >> lane & 1;
   switch (id) {
   case nir_intrinsic_image_deref_load_param_korva: {
      const uint32_t field = nir_intrinsic_base(in);
      // The limit also protects the lookup of field + 1 below, which reaches the sixth and last
      // entry of the table.
      if (field > 4)
         interp_fail("image parameter field %u", field);
      for (unsigned c = 0; c < in->def.num_components; c++) {
         // A field ends where the next one starts: field 1 covers words 2 to 4, so its component 3
         // would be word 5 and reads 0 instead of the first word of field 2.
         const unsigned word = kParamFieldStart[field] + c;
         out[c] = interp_slot_of_bits(word < kParamFieldStart[field + 1] ? img.memory.param[word] : 0, bits);
      }
      return;
   }
   case nir_intrinsic_image_deref_load_raw_korva:
   case nir_intrinsic_image_deref_store_raw_korva: {
      const uint64_t offset = interp_read_u64(f, in->src[1].value, lane, 0);
      const unsigned words = in->num_components;
      // An unbound image is handled before the bounds check: loads give zeros and stores, whose
      // out is null, do nothing, whatever the offset.
      if (!img.memory.bound) {
         for (unsigned c = 0; out && c < words; c++)
            out[c] = interp_slot_of_bits(0, 32);
         return;
      }
      // The whole range is checked before the first word moves, so an access that does not fit
      // writes nothing.
      uint8_t *p = memory_at(img, offset, 4ull * words);
      for (unsigned c = 0; c < words; c++) {
         if (id == nir_intrinsic_image_deref_load_raw_korva) {
            uint32_t w;
            // The offset need not be a multiple of 4, so words are copied with memcpy rather than
            // read through a uint32_t pointer.
            memcpy(&w, p + 4 * c, 4);
            out[c] = interp_slot_of_bits(w, 32);
         } else if (!helper) {
            const uint32_t w = (uint32_t)interp_read_u64(f, in->src[2].value, lane, c);
            memcpy(p + 4 * c, &w, 4);
         }
      }
      return;
   }
   case nir_intrinsic_image_deref_store: {
      // Returning here also skips the coordinate check, so a helper lane or an unbound image may
      // have coordinates outside the image.
      if (helper || !img.memory.bound)
         return;
      uint64_t channels[4] = {};
      const unsigned n = std::min<unsigned>(in->num_components, 4);
      for (unsigned c = 0; c < n; c++)
         channels[c] = interp_read_u64(f, in->src[3].value, lane, c);
      write_typed(img, texel_offset(f, img, in, lane), channels, n);
      return;
   }
   case nir_intrinsic_image_deref_load:
   case nir_intrinsic_image_deref_sparse_load: {
      const bool sparse = id == nir_intrinsic_image_deref_sparse_load;
      // The last component of a sparse load is the residency code, so a five-component result
      // holds four texel channels.
      const unsigned texel_components = in->def.num_components - (sparse ? 1 : 0);
      // Absent channels read 0, alpha 1; an unbound image reads zeros.
      uint64_t channels[4] = {0, 0, 0, 1};
      if (img.memory.bound)
         read_typed(img, texel_offset(f, img, in, lane), channels);
      else
         channels[3] = 0;
      for (unsigned c = 0; c < texel_components; c++)
         out[c] = interp_slot_of_bits(c < 4 ? channels[c] : 0, bits);
      // The code comes from the run's configuration and is returned for unbound images too.
      if (sparse)
         out[texel_components] = interp_slot_of_bits(m->config->sparse_residency_code, bits);
      return;
   }
   case nir_intrinsic_image_deref_atomic:
   case nir_intrinsic_image_deref_atomic_swap: {
      if (!img.memory.bound) {
         out[0] = interp_slot_of_bits(0, bits);
         return;
      }
      // The atomic works on one 32-bit word at the start of the texel, so the first channel must
      // fill that word exactly.
      if (img.memory.typed_bits[0] != 32 || bits != 32)
         interp_fail("an atomic on an image in memory whose texel is not one 32-bit word");
      const uint64_t offset = texel_offset(f, img, in, lane);
      uint8_t *p = memory_at(img, offset, 4);
      uint32_t w;
      memcpy(&w, p, 4);
      const nir_const_slot old = interp_slot_of_bits(w, 32);
      const bool swap = id == nir_intrinsic_image_deref_atomic_swap;
      const nir_const_slot data = interp_read(f, in->src[3].value, lane)[0];
      // In a swap, source 3 is the value to compare with and source 4 the new one. Other
      // operations have only source 3, which is then passed in both places.
      const nir_const_slot value = swap ? interp_read(f, in->src[4].value, lane)[0] : data;
      // A helper lane still receives the old value but leaves memory unchanged.
      if (!helper) {
         const uint32_t r = (uint32_t)interp_slot_bits(
            interp_atomic_result(m, nir_intrinsic_atomic_op(in), 32, old, value, data, swap), 32);
         memcpy(p, &r, 4);
      }
      out[0] = old;
      return;
   }
   case nir_intrinsic_image_deref_size:
      size_query(img, in, interp_read_u64(f, in->src[1].value, lane, 0), out);
      return;
   default:
      interp_fail("intrinsic %s on an image in memory", nir_intrinsic_table[id].name);
   }
}

} // namespace

bool interp_exec_image_deref_intrinsic(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                                       interp_mask mask)
{
   const uint32_t id = in->intrinsic;
   if (!is_deref_image_intrinsic(id))
      return false;
   // All active lanes are examined before any of them runs, so a mixture of the two kinds of image
   // stops the run before memory is changed.
   bool in_memory = false, of_texels = false;
   // The conditional picks which of the two flags is set to true.
   INTERP_FOREACH_LANE(lane, mask)
   (image_of(m, f, in, lane).memory.enabled ? in_memory : of_texels) = true;
   if (in_memory && of_texels)
      interp_fail("lanes reach images in memory and images of texels at once");
   if (in_memory) {
      INTERP_FOREACH_LANE(lane, mask)
      exec_in_memory(m, f, in, image_of(m, f, in, lane), lane);
      // Stores share this path but have no destination, so there is nothing to mark as defined for
      // them.
      if (nir_intrinsic_table[id].has_dest)
         interp_define(m, f, &in->def, mask);
      return true;
   }
   // These intrinsics need the parameter words or raw bytes of an image in memory. Stopping here
   // also keeps them out of the atomic default at the end.
   if (id == nir_intrinsic_image_deref_load_param_korva || id == nir_intrinsic_image_deref_load_raw_korva ||
       id == nir_intrinsic_image_deref_store_raw_korva)
      interp_fail("%s on an image that does not live in memory", nir_intrinsic_table[id].name);
   if (id == nir_intrinsic_image_deref_store) {
      // Stores by helper lanes have no effect.
      const nir_value *texel = in->src[3].value;
      INTERP_FOREACH_LANE(lane, mask & ~m->helpers)
      {
         interp_image &img = image_of(m, f, in, lane);
         // The level is source 4 of a store but source 3 of a load, since a store carries its
         // texel in source 3.
         check_level(f, in->src[4].value, lane);
         const uint64_t word = texel_word(f, img, in, lane);
         const nir_const_slot *v = interp_read(f, texel, lane);
         // A texel has room for two 64-bit components or four narrower ones. Extra components of a
         // store are ignored here, whereas a load asking for them stops in read_component.
         const unsigned n = std::min<unsigned>(texel->num_components, texel->bit_size == 64 ? 2 : 4);
         for (unsigned c = 0; c < n; c++)
            write_component(img, word, c, texel->bit_size, v[c]);
      }
      return true;
   }
   // Lanes run one after another from the lowest, so each atomic sees the writes of the lanes
   // before it: two lanes adding 1 to a texel holding 5 get 5 and 6 and leave 7.
   INTERP_FOREACH_LANE(lane, mask)
   {
      interp_image &img = image_of(m, f, in, lane);
      nir_const_slot *out = interp_slots(f, &in->def, lane);
      const unsigned bits = in->def.bit_size;
      switch (id) {
      case nir_intrinsic_image_deref_size:
         size_query(img, in, interp_read_u64(f, in->src[1].value, lane, 0), out);
         break;
      case nir_intrinsic_image_deref_levels: out[0] = interp_slot_of_bits(img.levels, bits); break;
      case nir_intrinsic_image_deref_samples: out[0] = interp_slot_of_bits(img.samples, bits); break;
      case nir_intrinsic_image_deref_format:
         out[0] = interp_slot_of_bits(img.channel_data_type, bits);
         break;
      case nir_intrinsic_image_deref_order: out[0] = interp_slot_of_bits(img.channel_order, bits); break;
      case nir_intrinsic_image_deref_load:
      case nir_intrinsic_image_deref_sparse_load: {
         check_level(f, in->src[3].value, lane);
         const uint64_t word = texel_word(f, img, in, lane);
         const bool sparse = id == nir_intrinsic_image_deref_sparse_load;
         // The residency code is left out of the count, so it is never read as a texel component,
         // which would stop the run after four.
         const unsigned texel_components = in->def.num_components - (sparse ? 1 : 0);
         for (unsigned c = 0; c < texel_components; c++)
            out[c] = read_component(img, word, c, bits);
         if (sparse)
            out[texel_components] = interp_slot_of_bits(m->config->sparse_residency_code, bits);
         break;
      }
      default: {
         // Atomics act on component 0 of the texel; helper lanes only read it.
         const uint64_t word = texel_word(f, img, in, lane);
         // The old value is read before the write and is what the lane returns, whether or not a
         // compare-and-swap succeeds.
         const nir_const_slot old = read_component(img, word, 0, bits);
         const bool swap = id == nir_intrinsic_image_deref_atomic_swap;
         const nir_const_slot data = interp_read(f, in->src[3].value, lane)[0];
         const nir_const_slot value = swap ? interp_read(f, in->src[4].value, lane)[0] : data;
         if (!(m->helpers >> lane & 1))
            write_component(img, word, 0, bits,
                            interp_atomic_result(m, nir_intrinsic_atomic_op(in), bits, old, value,
                                                 data, swap));
         out[0] = old;
         break;
      }
      }
   }
   // Only intrinsics with a result get this far, and their slots have been written in every lane
   // of the mask, as interp_define requires.
   interp_define(m, f, &in->def, mask);
   return true;
}
