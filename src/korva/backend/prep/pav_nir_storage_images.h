// The pieces of the storage-image lowering: the value conversion between a declared format and
// the format an image is accessed with, and the addressing of untyped accesses through the
// image's parameter block.
#pragma once

#include <cstdint>

#include "compiler/ir/nir_builder.h"
#include "korva/devinfo/korva_device_info.h"

// The fields of the image parameter block an image_deref_load_param_korva reads (its base).
enum pav_image_param_field : uint32_t {
   PAV_IMAGE_PARAM_OFFSET = 0,    // 2 words: x and y of the view's first texel
   PAV_IMAGE_PARAM_SIZE = 1,      // 3 words: width (0: no image), height, depth or layers
   PAV_IMAGE_PARAM_STRIDE = 2,    // 4 words: bytes per pixel, row pitch, slice distances
   PAV_IMAGE_PARAM_TILING = 3,    // 3 words: log2 tile width, height, slices per slice row
   PAV_IMAGE_PARAM_SWIZZLING = 4, // 2 words: the shifts whose results give address bit 6
};

// The field of the image's parameter block, field_words 32-bit components.
nir_value *pav_image_load_param(nir_build_ctx *b, nir_value *image, pav_image_param_field field);

// ---- Value conversion --------------------------------------------------------------------

// A value read in access format `access` as the values of the declared format, widened or
// narrowed to dest components (missing ones 0, alpha 1).
nir_value *pav_image_load_value_from_access_format(nir_build_ctx *b, const korva_device_info *devinfo,
                                                   nir_value *value, uint32_t declared,
                                                   uint32_t access, unsigned dest);
// A value to store in the declared format as the bits of the access format.
nir_value *pav_image_store_value_to_access_format(nir_build_ctx *b, nir_value *value,
                                                  uint32_t declared, uint32_t access);

// ---- Untyped addressing ------------------------------------------------------------------

// Whether an image is bound (its width is not 0).
nir_value *pav_image_surface_present(nir_build_ctx *b, nir_value *image);
// Whether every used coordinate component lies inside the image. The comparison is unsigned,
// so a negative coordinate lies outside.
nir_value *pav_image_coord_within_size(nir_build_ctx *b, nir_value *image, nir_value *coord);
// The byte offset of the texel in the bound surface: linear, X- or Y-tiled, with 3D slices and
// array layers, and with the bit-6 address swizzling of generation-7 devices that swizzle.
nir_value *pav_image_untyped_byte_offset(nir_build_ctx *b, const korva_device_info *devinfo,
                                         nir_value *image, nir_value *coord);

// ---- The lowering's load rewrite ---------------------------------------------------------

// Rewrites an image_deref_load (or, with sparse, image_deref_sparse_load) as the device can
// perform it; false when the image declares no storage format (nothing changed).
bool pav_image_rewrite_load(nir_build_ctx *b, const korva_device_info *devinfo,
                            nir_intrinsic_insn *load, bool sparse, bool robust);
