// The fake image unit: size and sample-count queries, samples-identical tests, fragment-mask
// loads, and loads, sparse loads and stores of the binding form of the image intrinsics, on the
// images of the run's configuration.
#include "interp_internal.h"

namespace {

// Every pixel takes 8 sample slots of 4 words each in the texel table, whatever the image's own
// sample count, so neighbouring pixels lie 32 words apart.
constexpr unsigned physical_samples = 8;

// The index is read for each lane, so lanes of one instruction may reach different images. The
// reference is const; the store path repeats the lookup because it has to write.
const interp_image &image_of(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                             unsigned lane)
{
   const uint64_t index = interp_read_u64(f, in->src[0].value, lane, 0);
   if (index >= m->result->images.size())
      interp_fail("no image is bound at index %llu", (unsigned long long)index);
   return m->result->images[index];
}

// The pixel a coordinate operand names: x, y and, for arrayed images, the layer.
uint64_t pixel_of(interp_frame *f, const interp_image &img, nir_intrinsic_insn *in, unsigned lane)
{
   const uint64_t x = interp_read_u64(f, in->src[1].value, lane, 0);
   const uint64_t y = in->src[1].value->num_components > 1 ? interp_read_u64(f, in->src[1].value, lane, 1) : 0;
   uint64_t layer = 0;
   if (nir_intrinsic_image_array(in) && in->src[1].value->num_components > 2)
      layer = interp_read_u64(f, in->src[1].value, lane, 2);
   // The comparisons are unsigned, so a negative coordinate arrives as a huge value and stops the
   // run here as well.
   if (x >= img.width || y >= img.height || layer >= img.layers)
      interp_fail("image coordinate (%llu, %llu, %llu) outside the image", (unsigned long long)x,
                  (unsigned long long)y, (unsigned long long)layer);
   // Pixels run along x, then y, then layer: in a 4 by 3 image, x 3, y 2, layer 1 gives (1 * 3 +
   // 2) * 4 + 3 = 23.
   return (layer * img.height + y) * img.width + x;
}

// A pixel past the end of the mask table has mask 0, which sends each of its samples to physical
// sample 0.
uint32_t mask_of(const interp_image &img, uint64_t pixel)
{
   return pixel < img.fragment_masks.size() ? img.fragment_masks[pixel] : 0;
}

void size_query(const interp_image &img, nir_intrinsic_insn *in, nir_const_slot *out)
{
   const bool cube = nir_intrinsic_image_dim(in) == GLSL_SAMPLER_DIM_CUBE;
   // Cube layers are stored as single faces and reported as whole cubes, so 12 layers give 2.
   // Components after the third are 0.
   const uint64_t v[3] = {img.width, img.height, cube ? img.layers / 6 : img.layers};
   for (unsigned c = 0; c < in->def.num_components; c++)
      out[c] = interp_slot_of_bits(c < 3 ? v[c] : 0, in->def.bit_size);
}

// The first word of the physical sample an access reaches.
uint64_t sample_word(interp_frame *f, const interp_image &img, nir_intrinsic_insn *in,
                     unsigned lane)
{
   const uint64_t pixel = pixel_of(f, img, in, lane);
   uint64_t physical = 0;
   if (nir_intrinsic_image_dim(in) == GLSL_SAMPLER_DIM_MS) {
      const uint64_t sample = interp_read_u64(f, in->src[2].value, lane, 0);
      // With access bit 0x800 set, the sample operand is already a physical slot and is bounded by
      // the 8 slots; without it, the operand is bounded by the image's sample count and translated
      // by the fragment mask below.
      const bool through_mask = nir_intrinsic_access(in) & 0x800;
      if (sample >= (through_mask ? physical_samples : img.samples))
         interp_fail("sample %llu of an image of %u samples", (unsigned long long)sample,
                     through_mask ? physical_samples : img.samples);
      // The mask holds 4 bits per sample, of which the low 3 are used: mask 0x20 sends sample 1 to
      // slot 2, since (0x20 >> 4) & 7 is 2.
      physical = through_mask ? sample : (mask_of(img, pixel) >> (4 * sample)) & 7;
   }
   return (pixel * physical_samples + physical) * 4;
}

void load(interp_frame *f, const interp_image &img, nir_intrinsic_insn *in, unsigned lane,
          nir_const_slot *out)
{
   const uint64_t word = sample_word(f, img, in, lane);
   for (unsigned c = 0; c < in->def.num_components; c++) {
      // Components past the fourth repeat word 3, which keeps a five-component sparse load inside
      // its texel until the caller replaces the last one. Words past the end of the table read 0,
      // whereas a store there stops the run.
      const uint64_t w = word + (c < 4 ? c : 3);
      out[c] = interp_slot_of_bits(w < img.texels.size() ? img.texels[w] : 0, in->def.bit_size);
   }
}

} // namespace

bool interp_exec_image_intrinsic(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                                 interp_mask mask)
{
   // Stores are finished apart from the other intrinsics because they produce no value, so they
   // must not reach interp_define.
   if (in->intrinsic == nir_intrinsic_image_store) {
      // The low 32 bits of each of the first four components; helper lanes store nothing.
      const nir_value *texel = in->src[3].value;
      INTERP_FOREACH_LANE(lane, mask & ~m->helpers)
      {
         const uint64_t index = interp_read_u64(f, in->src[0].value, lane, 0);
         if (index >= m->result->images.size())
            interp_fail("no image is bound at index %llu", (unsigned long long)index);
         interp_image &img = m->result->images[index];
         const uint64_t word = sample_word(f, img, in, lane);
         for (unsigned c = 0; c < texel->num_components && c < 4; c++) {
            if (word + c >= img.texels.size())
               interp_fail("image texel word %llu outside the image's texels",
                           (unsigned long long)(word + c));
            img.texels[word + c] = (uint32_t)interp_read_u64(f, texel, lane, c);
         }
      }
      return true;
   }
   // Other intrinsics are turned away before any lane is touched, so returning false leaves no
   // trace. It also means that the default case in the lane loop can only be a plain load.
   switch (in->intrinsic) {
   case nir_intrinsic_image_size:
   case nir_intrinsic_image_samples:
   case nir_intrinsic_image_samples_identical:
   case nir_intrinsic_image_fragment_mask_load_amd:
   case nir_intrinsic_image_sparse_load:
   case nir_intrinsic_image_load: break;
   default: return false;
   }
   INTERP_FOREACH_LANE(lane, mask)
   {
      const interp_image &img = image_of(m, f, in, lane);
      nir_const_slot *out = interp_slots(f, &in->def, lane);
      switch (in->intrinsic) {
      case nir_intrinsic_image_size: size_query(img, in, out); break;
      case nir_intrinsic_image_samples:
         out[0] = interp_slot_of_bits(img.samples, in->def.bit_size);
         break;
      case nir_intrinsic_image_samples_identical:
         // Only a mask of 0 counts as identical; a mask such as 0x11, where two samples share slot
         // 1, still gives false.
         out[0] = interp_slot_of_bits(mask_of(img, pixel_of(f, img, in, lane)) == 0, 1);
         break;
      case nir_intrinsic_image_fragment_mask_load_amd:
         out[0] = interp_slot_of_bits(mask_of(img, pixel_of(f, img, in, lane)), 32);
         break;
      case nir_intrinsic_image_sparse_load:
         // The texel, then the residency code.
         load(f, img, in, lane, out);
         // This must follow load, which fills every component of the result, including this last
         // one.
         out[in->def.num_components - 1] =
            interp_slot_of_bits(m->config->sparse_residency_code, in->def.bit_size);
         break;
      default: load(f, img, in, lane, out); break;
      }
   }
   interp_define(m, f, &in->def, mask);
   return true;
}
