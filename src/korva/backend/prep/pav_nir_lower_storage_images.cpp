// Storage-image accesses the back end can perform: typed through a substitute access format
// with the conversion done in the shader, untyped (raw words at a computed byte offset, under a
// bounds test) where the format is too wide for typed access on the device, and guards that
// make atomics, and with robust access loads and stores, do nothing on an unbound image.
#include <vector>

#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/glsl_types.h"
#include "compiler/ir/lower/nir_prep_passes.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/prep/pav_nir_storage_images.h"
#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_format_caps.h"

namespace {

constexpr uint32_t kNoFormat = 0xffff;

struct image_use {
   nir_variable *var;
   uint32_t format; // the declared surface format, kNoFormat when none (or not a storage one)
};

// Climbs the deref chain to its variable: for an element of an image array, from the array deref
// to the variable's deref. Returns null when the chain starts from something that is not a deref;
// no format is known then, so loads, stores and size queries stay as they are.
nir_variable *image_variable(nir_value *v)
{
   for (;;) {
      nir_insn *p = nir_value_producer(v);
      if (!p || p->kind != nir_insn_deref)
         return nullptr;
      nir_deref_insn *d = nir_insn_as_deref(p);
      if (d->deref_type == nir_deref_type_var)
         return d->var;
      v = d->parent.value;
   }
}

// A declared format outside the storage formats is treated as none: the access stays as it is.
image_use use_of(nir_intrinsic_insn *in)
{
   image_use u = {image_variable(in->src[0].value), kNoFormat};
   if (u.var && u.var->data.format_or_sampler) {
      const uint32_t f = qsf_format_from_util_format(u.var->data.format_or_sampler);
      if (f != kNoFormat && qsf_format_allowed_for_storage_image(f))
         u.format = f;
   }
   return u;
}

// False also when the variable is unknown. Stores and size queries on variables with this access
// bit are left alone; loads do not ask.
bool writeonly(const image_use &u)
{
   return u.var && (u.var->data.access & ACCESS_NON_WRITEABLE_ONLY);
}

unsigned bits_per_block(uint32_t format)
{
   return qsf_format_get_layout(format)->bpb;
}

// The raw format has one 32-bit channel for each word moved: 64 bits give two channels and 64 / 32
// = 2 words, 128 bits give four of each. Callers come here only for formats without native typed
// storage.
uint32_t raw_format(uint32_t format)
{
   return bits_per_block(format) == 64 ? QSF_FORMAT_R32G32_UINT : QSF_FORMAT_R32G32B32A32_UINT;
}

// The untyped guard: inside the image, and on generation 7.0 more than 4 bytes a pixel.
nir_value *untyped_ok(nir_build_ctx *b, const korva_device_info *devinfo, nir_value *image,
                      nir_value *coord)
{
   nir_value *ok = pav_image_coord_within_size(b, image, coord);
   if (devinfo->verx10 == 70) {
      nir_value *stride = pav_image_load_param(b, image, PAV_IMAGE_PARAM_STRIDE);
      ok = nir_builder_alu_2src(b, nir_op_iand, ok,
                                nir_builder_alu_2src(b, nir_op_ilt, nir_builder_imm_int(b, 4, 32),
                                                     nir_builder_channel_of(b, stride, 0)));
   }
   return ok;
}

// The intrinsic's own count and that of its result have to agree, so they change together.
void set_components(nir_intrinsic_insn *in, unsigned n)
{
   in->num_components = (uint8_t)n;
   in->def.num_components = (uint8_t)n;
}

nir_value *zero_vector(nir_build_ctx *b, unsigned n, unsigned bit_size)
{
   return nir_builder_const(b, n, bit_size, nullptr);
}

// Runs the atomic only where the first component of the image's size is not zero; elsewhere its
// users get a zero of the same bit size.
void rewrite_atomic(nir_build_ctx *b, nir_intrinsic_insn *atomic)
{
   // The uses are parked on an undef first. The phi built below reads the atomic's result, and
   // moving all uses at that point would make the phi its own operand.
   nir_value *placeholder = nir_builder_undef_at_top(b, 4, 32);
   nir_value_move_all_uses(&atomic->def, placeholder);
   nir_builder_set_cursor(b, nir_insert_before_instr, &atomic->insn);
   nir_value *size = pav_image_load_param(b, atomic->src[0].value, PAV_IMAGE_PARAM_SIZE);
   nir_value *bound = nir_builder_alu_2src(b, nir_op_ine, nir_builder_channel_of(b, size, 0),
                                           nir_builder_imm_int(b, 0, 32));
   nir_value *zero = nir_builder_imm_int(b, 0, atomic->def.bit_size);
   // The guard is emitted while the atomic is still in its block, because the cursor was set
   // relative to it; from here the same instruction moves into the if.
   nir_instr_detach(&atomic->insn);
   nir_if_node *nif = nir_builder_open_if(b, bound);
   nir_builder_emit_instr(b, &atomic->insn);
   nir_builder_close_if(b, nif);
   nir_value *result = nir_builder_if_merge_phi(b, &atomic->def, zero);
   nir_value_move_all_uses(placeholder, result);
}

} // namespace

// Returns false, with the load untouched, when no storage format is declared. A sparse load
// carries the residency code as its last component, so dest counts colour only: 5 components give
// 4. Formats with native typed storage keep the load and convert its result; the others replace it
// by a guarded raw read.
bool pav_image_rewrite_load(nir_build_ctx *b, const korva_device_info *devinfo,
                            nir_intrinsic_insn *load, bool sparse, bool robust)
{
   const image_use u = use_of(load);
   if (u.format == kNoFormat)
      return false;
   nir_value *image = load->src[0].value;
   const uint32_t declared = u.format;

   if (qsf_format_has_native_typed_storage(devinfo, declared)) {
      const uint32_t access = qsf_storage_image_fallback_format(devinfo, (qsf_format)declared);
      const unsigned dest = load->def.num_components - (sparse ? 1 : 0);
      nir_value *placeholder = nir_builder_undef_at_top(b, 4, 32);
      nir_value_move_all_uses(&load->def, placeholder);
      // The load now returns the channels of the access format, whatever number the shader asked
      // for; the conversion turns them into dest components.
      set_components(load, qsf_format_channel_count(access));
      nir_builder_set_cursor(b, nir_insert_after_instr, &load->insn);
      nir_value *color =
         pav_image_load_value_from_access_format(b, devinfo, &load->def, declared, access, dest);
      // The residency component is added back only after the conversion has been given the colour
      // channels alone. With a one-channel access format the load then has 2 components and the
      // code is component 1; with dest 4 the final vector has 5.
      if (sparse) {
         set_components(load, load->def.num_components + 1);
         nir_scalar_pick picks[5];
         for (unsigned i = 0; i < dest; i++)
            picks[i] = {color, i};
         picks[dest] = {&load->def, load->def.num_components - 1u};
         color = nir_builder_vec_from_scalars(b, picks, dest + 1);
      }
      // The load is not put under an if; only its result is replaced. The zero takes its width
      // from color, which by now includes the residency component of a sparse load.
      if (robust)
         color = nir_builder_alu_3src(b, nir_op_bcsel, pav_image_surface_present(b, image), color,
                                      zero_vector(b, color->num_components, color->bit_size));
      // The parked uses move on only now, since the conversion itself reads the load. That leaves
      // the undef without users, so it can go.
      nir_value_move_all_uses(placeholder, color);
      nir_instr_detach(nir_value_producer(placeholder));
      return true;
   }

   const uint32_t raw = raw_format(declared);
   const unsigned words = bits_per_block(declared) / 32;
   nir_value *coord = load->src[1].value;
   nir_builder_set_cursor(b, nir_insert_before_instr, &load->insn);
   // This guard is emitted for every untyped read, so robust is not consulted on this path.
   nir_value *ok = untyped_ok(b, devinfo, image, coord);
   nir_if_node *nif = nir_builder_open_if(b, ok);
   nir_value *offset = pav_image_untyped_byte_offset(b, devinfo, image, coord);
   nir_intrinsic_insn *read = nir_intrinsic_alloc(b->shader, nir_intrinsic_image_deref_load_raw_korva);
   read->num_components = (uint8_t)words;
   read->src[0].value = image;
   read->src[1].value = offset;
   nir_value_setup(&read->insn, &read->def, words, 32);
   nir_builder_emit_instr(b, &read->insn);
   nir_builder_open_else(b, nif);
   nir_value *zero = zero_vector(b, words, 32);
   nir_builder_close_if(b, nif);
   // Where the guard failed, zero words enter the same conversion as words that were read, so both
   // cases yield a value in the declared format.
   nir_value *value = nir_builder_if_merge_phi(b, &read->def, zero);
   const unsigned dest = load->def.num_components - (sparse ? 1 : 0);
   nir_value *color = pav_image_load_value_from_access_format(b, devinfo, value, declared, raw, dest);
   if (sparse) {
      // An untyped read has no residency code: the texel counts as resident (code 0).
      nir_scalar_pick picks[5];
      for (unsigned i = 0; i < dest; i++)
         picks[i] = {color, i};
      picks[dest] = {nir_builder_imm_int(b, 0, 32), 0};
      color = nir_builder_vec_from_scalars(b, picks, dest + 1);
   }
   // color is built from the raw read and not from this load, so the uses can move directly,
   // without a placeholder.
   nir_value_move_all_uses(&load->def, color);
   nir_instr_detach(&load->insn);
   return true;
}

namespace {

// Converts the value before the write, the reverse of a load. A store has no result, so its guards
// need neither a phi nor a placeholder.
bool rewrite_store(nir_build_ctx *b, const korva_device_info *devinfo, nir_intrinsic_insn *store,
                   bool robust)
{
   const image_use u = use_of(store);
   if (writeonly(u) || u.format == kNoFormat)
      return false;
   nir_value *image = store->src[0].value;
   const uint32_t declared = u.format;
   nir_builder_set_cursor(b, nir_insert_before_instr, &store->insn);

   if (qsf_format_has_native_typed_storage(devinfo, declared)) {
      const uint32_t access = qsf_storage_image_fallback_format(devinfo, (qsf_format)declared);
      nir_value *value = pav_image_store_value_to_access_format(b, store->src[3].value, declared, access);
      store->num_components = (uint8_t)qsf_format_channel_count(access);
      // The store is still in its block, so its use is unlinked before the operand changes and
      // linked again after. Otherwise the old value would go on listing the store as a user and
      // the new one would not know of it.
      nir_operand_unlink_use(&store->src[3]);
      store->src[3].value = value;
      nir_operand_link_use(&store->src[3]);
      if (robust) {
         nir_value *present = pav_image_surface_present(b, image);
         nir_instr_detach(&store->insn);
         nir_if_node *nif = nir_builder_open_if(b, present);
         nir_builder_emit_instr(b, &store->insn);
         nir_builder_close_if(b, nif);
      }
      return true;
   }

   const uint32_t raw = raw_format(declared);
   nir_value *coord = store->src[1].value;
   nir_value *source = store->src[3].value;
   nir_value *ok = untyped_ok(b, devinfo, image, coord);
   nir_instr_detach(&store->insn);
   nir_if_node *nif = nir_builder_open_if(b, ok);
   // Offset and conversion are built inside the if, so invocations that fail the guard skip them
   // along with the write.
   nir_value *offset = pav_image_untyped_byte_offset(b, devinfo, image, coord);
   nir_value *value = pav_image_store_value_to_access_format(b, source, declared, raw);
   nir_intrinsic_insn *write = nir_intrinsic_alloc(b->shader, nir_intrinsic_image_deref_store_raw_korva);
   write->num_components = (uint8_t)(bits_per_block(declared) / 32);
   write->src[0].value = image;
   write->src[1].value = offset;
   write->src[2].value = value;
   nir_builder_emit_instr(b, &write->insn);
   nir_builder_close_if(b, nif);
   nir_instr_free_storage(&store->insn);
   return true;
}

// Applies only to images whose loads and stores go untyped: their size comes from the image
// parameters instead of the query. A format was found, so the source is known to be a deref when
// its type is read below.
bool rewrite_size(nir_build_ctx *b, const korva_device_info *devinfo, nir_intrinsic_insn *query)
{
   const image_use u = use_of(query);
   if (writeonly(u) || u.format == kNoFormat || qsf_format_has_native_typed_storage(devinfo, u.format))
      return false;
   nir_builder_set_cursor(b, nir_insert_before_instr, &query->insn);
   nir_value *size = pav_image_load_param(b, query->src[0].value, PAV_IMAGE_PARAM_SIZE);
   // The image type the deref reaches (an element of an array of images).
   const unsigned n = glsl_sampler_coord_components(nir_insn_as_deref(nir_value_producer(query->src[0].value))->type);
   nir_scalar_pick picks[4];
   const unsigned count = query->def.num_components;
   // Components beyond the image's own become 1: a 2D image queried for 3 components has n = 2 and
   // gives (size 0, size 1, 1).
   for (unsigned i = 0; i < count; i++)
      picks[i] = i < n ? nir_scalar_pick{size, i} : nir_scalar_pick{nir_builder_imm_int(b, 1, 32), 0};
   nir_value *result = nir_builder_vec_from_scalars(b, picks, count);
   nir_value_move_all_uses(&query->def, result);
   nir_instr_detach(&query->insn);
   return true;
}

bool lower_instr(nir_build_ctx *b, nir_intrinsic_insn *in, const pav_storage_image_lower_opts *o)
{
   const korva_device_info *devinfo = o->devinfo;
   switch (in->intrinsic) {
   case nir_intrinsic_image_deref_atomic:
   case nir_intrinsic_image_deref_atomic_swap:
      // Below verx10 75 the option alone is enough to guard atomics; from 75 on robust access must
      // be asked for as well.
      if (!o->lower_atomics || (devinfo->verx10 >= 75 && !o->robust_image_access))
         return false;
      rewrite_atomic(b, in);
      return true;
   case nir_intrinsic_image_deref_load:
   case nir_intrinsic_image_deref_sparse_load:
      if (!o->lower_loads)
         return false;
      return pav_image_rewrite_load(b, devinfo, in, in->intrinsic == nir_intrinsic_image_deref_sparse_load,
                                    o->robust_image_access);
   case nir_intrinsic_image_deref_store:
      return o->lower_stores && rewrite_store(b, devinfo, in, o->robust_image_access);
   case nir_intrinsic_image_deref_size:
      return o->lower_get_size && rewrite_size(b, devinfo, in);
   default:
      return false;
   }
}

} // namespace

bool pav_nir_lower_storage_images(nir_shader_ir *shader, const pav_storage_image_lower_opts *opts)
{
   nir_image_ops_lower_options queries = {};
   queries.cube_size_as_2d_array = 1;
   queries.use_fragment_mask = 0;
   queries.samples_as_one = 1;
   // Runs before the gathering, so that the list below holds the intrinsics this pass leaves
   // behind. Its progress counts even if no rewrite follows.
   bool progress = nir_pass_image_ops_lower(shader, &queries);
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      // The rewrites open ifs, which move the rest of a block into new blocks: the intrinsics
      // are gathered first so that each is seen once.
      std::vector<nir_intrinsic_insn *> intrinsics;
      for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block))
         for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn))
            if (insn->kind == nir_insn_intrinsic)
               intrinsics.push_back(nir_insn_as_intrinsic(insn));
      bool changed = false;
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      // The gathered pointers stay valid during the loop: of the intrinsics in the list, a rewrite
      // removes only the one it is given.
      for (nir_intrinsic_insn *in : intrinsics)
         changed |= lower_instr(&b, in, opts);
      // No metadata is declared kept after a change, because the guards add blocks.
      progress |= nir_impl_settle_metadata(changed, impl, 0);
   }
   return progress;
}
