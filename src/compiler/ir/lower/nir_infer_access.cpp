// Access-qualifier inference: what the whole shader proves about its buffers and images
// (nothing writes them, nothing reads them) becomes "readonly" and "writeonly" on their
// variables and accesses, and readonly accesses that are not volatile become reorderable.
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "util/mem/memctx.h"

// What the whole shader does to its buffers and images.
struct nir_access_infer_ctx {
   nir_shader_ir *shader;
   // Facts for a whole class of memory. Buffer images count as buffers, together with SSBOs and
   // global memory.
   bool images_written, buffers_written, images_read, buffers_read;
   // Set when other shaders may run during this one, so that the accesses seen here do not tell
   // the whole story.
   bool may_call;
   // Variable modes named by barriers wider than a subgroup: memory this shader publishes, and
   // memory it fetches from others. They matter only when may_call is set.
   uint32_t available_modes, visible_modes;
   // Variables seen to be accessed, keyed by pointer. The sets live in the pass's memory context
   // and are released with it.
   util_hashset *vars_read, *vars_written;
};

namespace {

// Memory semantics bits of a barrier that publish or fetch memory.
constexpr uint32_t SEMANTICS_MAKE_AVAILABLE = 0x4;
constexpr uint32_t SEMANTICS_MAKE_VISIBLE = 0x8;

// op_rw counts as both a read and a write, so it rules out both qualifiers.
enum image_op_kind { op_other, op_load, op_store, op_rw };

// The image operations whose access matters, by family; loads and sparse loads only read,
// stores only write, atomics and samples-identical do both.
image_op_kind image_op(uint32_t id, bool *deref, bool *has_var)
{
   *deref = false;
   *has_var = false;
   switch (id) {
   case nir_intrinsic_image_deref_load:
   case nir_intrinsic_image_deref_sparse_load: *deref = *has_var = true; return op_load;
   case nir_intrinsic_image_deref_store: *deref = *has_var = true; return op_store;
   case nir_intrinsic_image_deref_atomic:
   case nir_intrinsic_image_deref_atomic_swap:
   case nir_intrinsic_image_deref_samples_identical: *deref = *has_var = true; return op_rw;
   case nir_intrinsic_image_load:
   case nir_intrinsic_image_sparse_load:
   case nir_intrinsic_bindless_image_load:
   case nir_intrinsic_bindless_image_sparse_load:
   case nir_intrinsic_image_heap_load:
   case nir_intrinsic_image_heap_sparse_load: return op_load;
   case nir_intrinsic_image_store:
   case nir_intrinsic_bindless_image_store:
   case nir_intrinsic_image_heap_store: return op_store;
   case nir_intrinsic_image_atomic:
   case nir_intrinsic_image_atomic_swap:
   case nir_intrinsic_image_samples_identical:
   case nir_intrinsic_bindless_image_atomic:
   case nir_intrinsic_bindless_image_atomic_swap:
   case nir_intrinsic_bindless_image_samples_identical:
   case nir_intrinsic_image_heap_atomic:
   case nir_intrinsic_image_heap_atomic_swap:
   case nir_intrinsic_image_heap_samples_identical: return op_rw;
   default: return op_other;
   }
}

// Climbs from the deref through its parents to the variable at the root, and returns null when the
// chain does not start at a variable.
nir_variable *root_var(nir_value *v)
{
   for (nir_deref_insn *d = nir_value_deref(v); d; d = nir_deref_parent(d))
      if (d->deref_type == nir_deref_type_var)
         return d->var;
   return nullptr;
}

bool type_is_buffer_image(const glsl_type *type)
{
   const glsl_type *bare = glsl_type_strip_arrays(type);
   return glsl_get_base_kind(bare) == GLSL_TYPE_IMAGE &&
          glsl_type_sampler_dim(bare) == GLSL_SAMPLER_DIM_BUF;
}

// The flags are only ever raised during gathering, so the order in which instructions are visited
// does not matter.
void note_class(nir_access_infer_ctx *st, bool buffer, bool read, bool write)
{
   if (read)
      (buffer ? st->buffers_read : st->images_read) = true;
   if (write)
      (buffer ? st->buffers_written : st->images_written) = true;
}

void note_var(nir_access_infer_ctx *st, nir_variable *var, bool read, bool write)
{
   if (read)
      util_hashset_add(st->vars_read, var);
   if (write)
      util_hashset_add(st->vars_written, var);
}

// Used when an access cannot be tied to one SSBO: it may touch any of them, so all are marked,
// which can only prevent an inference and never cause a wrong one.
void note_all_ssbos(nir_access_infer_ctx *st, bool read, bool write)
{
   for (nir_seq_link *l = nir_seq_list_first(&st->shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *v = nir_link_owner<nir_variable>(l);
      if (nir_var_mode(&v->data) == nir_var_mem_ssbo)
         note_var(st, v, read, write);
   }
}

// The SSBO variable an access goes through, when one binding names exactly one.
nir_variable *ssbo_var_of(nir_access_infer_ctx *st, nir_value *deref)
{
   return nir_shader_var_for_binding(st->shader, nir_trace_resource_binding(deref));
}

// Records what one instruction does to memory without changing it. Barriers and calls affect only
// the state used for shaders that may call, while image and deref accesses mark their class and,
// where one can be named, their variable.
void gather_intrinsic(nir_access_infer_ctx *st, nir_intrinsic_insn *in)
{
   const uint32_t id = in->intrinsic;
   if (id == nir_intrinsic_barrier) {
      // Barriers of subgroup scope or narrower are not recorded.
      if (nir_intrinsic_memory_scope(in) > SCOPE_SUBGROUP) {
         const uint32_t sem = nir_intrinsic_memory_semantics(in);
         if (sem & SEMANTICS_MAKE_AVAILABLE)
            st->available_modes |= nir_intrinsic_memory_modes(in);
         if (sem & SEMANTICS_MAKE_VISIBLE)
            st->visible_modes |= nir_intrinsic_memory_modes(in);
      }
      return;
   }
   if (id == nir_intrinsic_execute_callable || id == nir_intrinsic_trace_ray) {
      st->may_call = true;
      return;
   }
   bool deref, has_var;
   const image_op_kind op = image_op(id, &deref, &has_var);
   if (op != op_other) {
      // A load gives read only, a store write only, and op_rw makes both true.
      const bool read = op != op_store, write = op != op_load;
      if (!deref) {
         // These forms name the image by handle or index rather than by deref, so only the class
         // can be marked.
         note_class(st, nir_intrinsic_image_dim(in) == GLSL_SAMPLER_DIM_BUF, read, write);
         return;
      }
      nir_variable *var = root_var(in->src[0].value);
      if (!var)
         return;
      note_class(st, type_is_buffer_image(var->type), read, write);
      const uint32_t mode = nir_var_mode(&var->data);
      if (mode == nir_var_uniform || mode == nir_var_image)
         note_var(st, var, read, write);
      return;
   }
   bool read, write;
   switch (id) {
   case nir_intrinsic_load_deref: read = true, write = false; break;
   case nir_intrinsic_store_deref: read = false, write = true; break;
   case nir_intrinsic_deref_atomic:
   case nir_intrinsic_deref_atomic_swap: read = write = true; break;
   default: return;
   }
   nir_deref_insn *d = nir_value_deref(in->src[0].value);
   // Derefs of other modes, such as function locals, are outside this analysis.
   if (!d || !(d->modes & (nir_var_mem_ssbo | nir_var_mem_global)))
      return;
   note_class(st, true, read, write);
   // Global memory is reached by address and has no variable to record, so the class flags are all
   // it gets.
   if (!(d->modes & nir_var_mem_ssbo))
      return;
   if (nir_variable *var = ssbo_var_of(st, &d->def))
      note_var(st, var, read, write);
   else
      note_all_ssbos(st, read, write);
}

// Adds qualifiers to an SSBO or image variable and reports whether its flags changed. Existing
// flags are kept, and variables of other kinds are left alone.
bool infer_var(nir_access_infer_ctx *st, nir_variable *var)
{
   const uint32_t mode = nir_var_mode(&var->data);
   const bool image = mode == nir_var_image ||
                      (mode == nir_var_uniform &&
                       glsl_get_base_kind(glsl_type_strip_arrays(var->type)) == GLSL_TYPE_IMAGE);
   if (mode != nir_var_mem_ssbo && !image)
      return false;
   const uint16_t f = var->data.access;
   if (f & ACCESS_CAN_REORDER)
      return false;
   const bool buffer = mode == nir_var_mem_ssbo || type_is_buffer_image(var->type);
   const bool written = buffer ? st->buffers_written : st->images_written;
   const bool read = buffer ? st->buffers_read : st->images_read;
   bool ro_allowed = true, wo_allowed = true;
   // Another shader may touch the same memory during a call. A coherent variable is therefore left
   // as it is, modes that a barrier makes visible cannot become readonly since foreign writes are
   // expected there, and modes made available cannot become writeonly since foreign reads are.
   if (st->may_call) {
      if (f & ACCESS_COHERENT)
         return false;
      ro_allowed = !(mode & st->visible_modes);
      wo_allowed = !(mode & st->available_modes);
   }
   uint16_t access = f;
   if (ro_allowed && !(f & ACCESS_NON_WRITEABLE)) {
      // Either nothing in the class is written, or the variable is restrict and not itself
      // written. Restrict rules out aliases, so a write through another variable does not count
      // against it: if only image A is stored to, a restrict image B still becomes readonly.
      if (!written || ((f & ACCESS_RESTRICT) && !util_hashset_search(st->vars_written, var)))
         access |= ACCESS_NON_WRITEABLE;
   }
   // Despite its name, ACCESS_NON_WRITEABLE_ONLY is the writeonly mark here: it is added when
   // nothing reads the memory.
   if (wo_allowed && !(f & ACCESS_NON_WRITEABLE_ONLY)) {
      if (!read || ((f & ACCESS_RESTRICT) && !util_hashset_search(st->vars_read, var)))
         access |= ACCESS_NON_WRITEABLE_ONLY;
   }
   var->data.access = access;
   return access != f;
}

// Selects the loads and stores whose flags can be refined and classifies their memory. Atomics are
// not selected. Mode and buffer are filled in only when the result is true, so the caller must not
// use them otherwise.
bool is_inferred_intrinsic(nir_access_infer_ctx *st, nir_intrinsic_insn *in, uint32_t *mode,
                           bool *buffer, bool *global)
{
   *global = false;
   switch (in->intrinsic) {
   case nir_intrinsic_bindless_image_load:
   case nir_intrinsic_bindless_image_sparse_load:
   case nir_intrinsic_bindless_image_store:
   case nir_intrinsic_image_heap_load:
   case nir_intrinsic_image_heap_sparse_load:
   case nir_intrinsic_image_heap_store:
      *mode = nir_var_image;
      *buffer = nir_intrinsic_image_dim(in) == GLSL_SAMPLER_DIM_BUF;
      return true;
   case nir_intrinsic_image_deref_load:
   case nir_intrinsic_image_deref_sparse_load:
   case nir_intrinsic_image_deref_store: {
      nir_variable *var = root_var(in->src[0].value);
      *mode = nir_var_image;
      *buffer = var && type_is_buffer_image(var->type);
      return true;
   }
   case nir_intrinsic_load_deref:
   case nir_intrinsic_store_deref: {
      nir_deref_insn *d = nir_value_deref(in->src[0].value);
      if (!d)
         return false;
      // SSBO is tested first, so a deref that may be either SSBO or global is handled as SSBO.
      if (d->modes & nir_var_mem_ssbo) {
         *mode = nir_var_mem_ssbo;
         *buffer = true;
         return true;
      }
      if (d->modes & nir_var_mem_global) {
         *mode = nir_var_mem_global;
         *buffer = true;
         *global = true;
         return true;
      }
      return false;
   }
   default: (void)st; return false;
   }
}

} // namespace

// Combines three sources: the access's own flags, those of the variable behind its binding, and
// the class-wide facts. Flags are only added. The variables must have been inferred first, because
// a restrict variable's result reaches its accesses through var->data.access.
bool nir_access_infer_intrinsic(nir_access_infer_ctx *st, nir_intrinsic_insn *in, uint32_t mode,
                                bool buffer, bool global)
{
   const uint32_t f = nir_intrinsic_access(in);
   bool ro = f & ACCESS_NON_WRITEABLE, wo = f & ACCESS_NON_WRITEABLE_ONLY;
   const bool deref_access = in->intrinsic == nir_intrinsic_image_deref_load ||
                             in->intrinsic == nir_intrinsic_image_deref_sparse_load ||
                             in->intrinsic == nir_intrinsic_image_deref_store ||
                             mode == nir_var_mem_ssbo;
   if (deref_access) {
      if (nir_variable *var = ssbo_var_of(st, in->src[0].value)) {
         ro |= (var->data.access & ACCESS_NON_WRITEABLE) != 0;
         wo |= (var->data.access & ACCESS_NON_WRITEABLE_ONLY) != 0;
      }
   }
   bool written, read;
   // A global address may point into the memory of an image or a buffer, so both classes have to
   // be free of writes, or of reads, before the access can be qualified.
   if (global) {
      written = st->images_written || st->buffers_written;
      read = st->images_read || st->buffers_read;
   } else {
      written = buffer ? st->buffers_written : st->images_written;
      read = buffer ? st->buffers_read : st->images_read;
   }
   // Without calls the class facts are complete and apply directly. With calls they are used only
   // for non-coherent accesses, and only for modes that no recorded barrier makes visible
   // (readonly) or available (writeonly).
   if (!st->may_call) {
      ro |= !written;
      wo |= !read;
   } else if (!(f & ACCESS_COHERENT)) {
      const bool available = mode & st->available_modes;
      if (!(mode & st->visible_modes))
         ro |= !written;
      if (!available)
         wo |= !read;
   }
   uint32_t access = f;
   // A readonly access may also be moved, unless it is volatile, when each execution has to stay
   // in place. With f = 0 and only ro set, the result is ACCESS_NON_WRITEABLE |
   // ACCESS_CAN_REORDER; a writeonly access that is not readonly gains no reordering.
   if (ro)
      access |= ACCESS_NON_WRITEABLE | (wo ? ACCESS_NON_WRITEABLE_ONLY : 0) |
                ((f & ACCESS_VOLATILE) ? 0 : ACCESS_CAN_REORDER);
   else if (wo)
      access |= ACCESS_NON_WRITEABLE_ONLY;
   nir_intrinsic_set_access(in, access);
   return access != f;
}

// Runs in three steps that must stay in this order: gather facts from every function, infer the
// variables, then infer the accesses. One store found late in the last function can void a
// conclusion about the first, so nothing may be inferred before the gathering is complete.
bool nir_pass_infer_access(nir_shader_ir *shader, const uint8_t *options)
{
   void *mem_ctx = memctx_create(nullptr);
   nir_access_infer_ctx st = {};
   st.shader = shader;
   // Shaders in this range of ray-tracing stages are themselves run on behalf of another shader,
   // so may_call starts out true even if they contain no call.
   st.may_call = shader->info.stage >= ZORN_SHADER_ANY_HIT &&
                 shader->info.stage <= ZORN_SHADER_CALLABLE;
   st.vars_read = util_hashset_create_pointer_keyed(mem_ctx);
   st.vars_written = util_hashset_create_pointer_keyed(mem_ctx);

   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
            if (i->kind == nir_insn_intrinsic)
               gather_intrinsic(&st, nir_insn_as_intrinsic(i));
         });
   // Merging makes a write or read in one class count for both, for cases where images and buffers
   // can share memory. It has to follow the gathering and precede the inference.
   if (*options & nir_infer_access_merge_classes) {
      st.images_written = st.buffers_written = st.images_written || st.buffers_written;
      st.images_read = st.buffers_read = st.images_read || st.buffers_read;
   }

   bool var_progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l))
      var_progress |= infer_var(&st, nir_link_owner<nir_variable>(l));

   bool progress = var_progress;
   // Only access flags change, so control flow, live values and loop facts remain valid.
   const uint32_t keep = nir_md_cfg_kept | nir_md_live_values | nir_md_loop_facts;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool body_progress = false;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         if (i->kind != nir_insn_intrinsic)
            return;
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
         uint32_t mode;
         bool buffer, global;
         if (is_inferred_intrinsic(&st, in, &mode, &buffer, &global))
            body_progress |= nir_access_infer_intrinsic(&st, in, mode, buffer, global);
      });
      nir_impl_settle_metadata(body_progress, impl, keep);
      // A changed variable concerns every body, including those in which no access changed.
      nir_impl_settle_metadata(var_progress, impl, keep);
      progress |= body_progress;
   }
   memctx_free(mem_ctx);
   return progress;
}
