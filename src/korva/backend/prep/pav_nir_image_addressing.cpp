// Untyped storage-image addressing: the byte offset of a texel computed from the image's
// parameter block the way the surface layout places texels, the bounds test and the presence
// test of the guards.
#include "compiler/ir/glsl_types.h"
#include "korva/backend/prep/pav_nir_storage_images.h"

namespace {

constexpr unsigned kFieldWords[] = {2, 3, 4, 3, 2};

nir_value *imm32(nir_build_ctx *b, uint32_t v)
{
   return nir_builder_imm_int(b, v, 32);
}

nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, op, x, y);
}

const glsl_type *image_type(nir_value *image)
{
   return nir_insn_as_deref(nir_value_producer(image))->type;
}

// Components first .. first + n - 1 of a value.
nir_value *channels(nir_build_ctx *b, nir_value *v, unsigned first, unsigned n)
{
   nir_scalar_pick picks[4];
   for (unsigned i = 0; i < n; i++)
      picks[i] = {v, first + i};
   return nir_builder_vec_from_scalars(b, picks, n);
}

nir_value *chan(nir_build_ctx *b, nir_value *v, unsigned c)
{
   return nir_builder_channel_of(b, v, c);
}

} // namespace

nir_value *pav_image_load_param(nir_build_ctx *b, nir_value *image, pav_image_param_field field)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_image_deref_load_param_korva);
   const unsigned n = kFieldWords[field];
   in->num_components = (uint8_t)n;
   in->src[0].value = image;
   nir_intrinsic_set_base(in, field);
   nir_value_setup(&in->insn, &in->def, n, 32);
   nir_builder_emit_instr(b, &in->insn);
   return &in->def;
}

nir_value *pav_image_surface_present(nir_build_ctx *b, nir_value *image)
{
   nir_value *size = pav_image_load_param(b, image, PAV_IMAGE_PARAM_SIZE);
   return alu2(b, nir_op_ine, chan(b, size, 0), imm32(b, 0));
}

nir_value *pav_image_coord_within_size(nir_build_ctx *b, nir_value *image, nir_value *coord)
{
   const unsigned n = glsl_sampler_coord_components(image_type(image));
   nir_value *size = pav_image_load_param(b, image, PAV_IMAGE_PARAM_SIZE);
   if (n < 3)
      size = channels(b, size, 0, n);
   // Unsigned: a negative coordinate is a large number and lies outside, so that a raw access
   // there touches nothing instead of another texel or row.
   nir_value *cmp = alu2(b, nir_op_ult, channels(b, coord, 0, n), size);
   nir_value *result = nir_builder_imm_int(b, 1, 1);
   for (unsigned i = 0; i < n && i < 3; i++)
      result = alu2(b, nir_op_iand, result, chan(b, cmp, i));
   return result;
}

nir_value *pav_image_untyped_byte_offset(nir_build_ctx *b, const korva_device_info *devinfo,
                                         nir_value *image, nir_value *coord)
{
   const glsl_type *type = image_type(image);
   const unsigned n = glsl_sampler_coord_components(type);
   nir_value *c;
   if (glsl_type_sampler_dim(type) == GLSL_SAMPLER_DIM_1D && glsl_type_is_arrayed(type))
      c = nir_builder_alu_3src(b, nir_op_vec3, chan(b, coord, 0), imm32(b, 0), chan(b, coord, 1));
   else
      c = channels(b, coord, 0, n);
   const unsigned dims = c->num_components;

   nir_value *offset = pav_image_load_param(b, image, PAV_IMAGE_PARAM_OFFSET);
   nir_value *tiling = pav_image_load_param(b, image, PAV_IMAGE_PARAM_TILING);
   nir_value *stride = pav_image_load_param(b, image, PAV_IMAGE_PARAM_STRIDE);

   nir_value *xy = dims >= 2 ? channels(b, c, 0, 2)
                             : nir_builder_alu_2src(b, nir_op_vec2, c, imm32(b, 0));
   xy = alu2(b, nir_op_iadd, xy, offset);
   if (dims == 3) {
      // Slices (or layers) lie in rows of 2^tiling.z, each stride.z pixels wide and stride.w
      // rows high.
      nir_value *z = chan(b, c, 2);
      nir_value *zx = nir_builder_alu_3src(b, nir_op_ubfe, z, imm32(b, 0), chan(b, tiling, 2));
      nir_value *zy = alu2(b, nir_op_ushr, z, chan(b, tiling, 2));
      xy = alu2(b, nir_op_iadd, xy,
                alu2(b, nir_op_imul, nir_builder_alu_2src(b, nir_op_vec2, zx, zy),
                     channels(b, stride, 2, 2)));
   }
   nir_value *x = chan(b, xy, 0), *y = chan(b, xy, 1);
   nir_value *bpp = chan(b, stride, 0), *pitch = chan(b, stride, 1);
   if (dims == 1)
      return alu2(b, nir_op_imul, alu2(b, nir_op_iadd, x, alu2(b, nir_op_imul, y, pitch)), bpp);

   nir_value *tile_log2 = channels(b, tiling, 0, 2);
   nir_value *minor = nir_builder_alu_3src(b, nir_op_ubfe, xy, nir_builder_const(b, 2, 32, nullptr),
                                           tile_log2);
   nir_value *major = alu2(b, nir_op_ushr, xy, tile_log2);
   nir_value *tile_x = chan(b, tiling, 0), *tile_y = chan(b, tiling, 1);
   nir_value *ix = alu2(b, nir_op_iadd,
                        alu2(b, nir_op_ishl,
                             alu2(b, nir_op_iadd, alu2(b, nir_op_ishl, chan(b, major, 0), tile_y),
                                  chan(b, minor, 1)),
                             tile_x),
                        chan(b, minor, 0));
   nir_value *iy = alu2(b, nir_op_ishl, chan(b, major, 1), tile_y);
   nir_value *bytes =
      alu2(b, nir_op_imul, alu2(b, nir_op_iadd, alu2(b, nir_op_imul, iy, pitch), ix), bpp);

   // The low-power generation-7 platform and generation 8 never swizzle.
   if (devinfo->ver <= 7 && devinfo->platform != KORVA_PLATFORM_LWD) {
      // Bit 6 takes the XOR of the two shifted copies' bit 6; a shift of 255 (31 once taken
      // modulo 32) leaves its copy's bit 6 clear.
      nir_value *swizzle = pav_image_load_param(b, image, PAV_IMAGE_PARAM_SWIZZLING);
      nir_value *bits = alu2(b, nir_op_ixor, alu2(b, nir_op_ushr, bytes, chan(b, swizzle, 0)),
                             alu2(b, nir_op_ushr, bytes, chan(b, swizzle, 1)));
      bytes = alu2(b, nir_op_ixor, bytes, alu2(b, nir_op_iand, bits, imm32(b, 64)));
   }
   return bytes;
}
