// The shader-level printer: the header, variable declarations with their initialisers,
// functions, bodies and control flow, location names, unique names and mask ranges.
#include <cinttypes>
#include <cstring>
#include <vector>

#include "compiler/ir/nir_print.h"
#include "compiler/ir/nir_print_state.h"
#include "util/os/blake3_digest.h"
#include "util/format/format_desc.h"
#include "util/numeric/half_float.h"
#include "util/mem/memctx.h"
#include "util/containers/memstream.h"

namespace {

// Names of the single-bit variable modes, indexed by bit number, so entry 7 is the name of mode
// 0x80, "ubo". A bit without a name holds nullptr, which nir_var_mode_name turns into an empty
// string. The 26 entries match the bit loop in print_variables, so a new mode bit has to be added
// in both places and in the bound check of the lookup.
const char *const mode_names[26] = {
   "system",        "uniform",       "shader_in",      "shader_out",     "image",
   "shader_call_data", "ray_hit_attrib", "ubo",         "push_const",     "ssbo",
   "constant",      "task_payload",  "node_payload",   "node_payload_in", "pixel_local_in",
   "pixel_local_out", "pixel_local", nullptr,          nullptr,          nullptr,
   "resource_heap", "sampler_heap",  "shader_temp",    "function_temp",  "shared",
   "global",
};

// A false flag prints nothing, so the absence of a line in the header means false.
void print_flag(FILE *fp, const char *name, bool set)
{
   if (set)
      fprintf(fp, "%s: true\n", name);
}

// Zero is treated as "not set" and leaves no line. Fields whose zero has to be visible are printed
// with a direct fprintf by the callers instead.
void print_uint(FILE *fp, const char *name, uint64_t v)
{
   if (v)
      fprintf(fp, "%s: %u\n", name, (unsigned)v);
}

// Set bits as runs, lowest first: "3", "0-2", joined by ",".
void print_ranges(FILE *fp, const char *name, uint64_t mask)
{
   if (!mask)
      return;
   fprintf(fp, "%s: ", name);
   bool first = true;
   // The loop has no step of its own: a clear bit advances by one, a run jumps past its end. Mask
   // 0x17 has bits 0, 1, 2 and 4 set and prints "0-2,4".
   for (int bit = 0; bit < 64;) {
      if (!((mask >> bit) & 1)) {
         bit++;
         continue;
      }
      int end = bit;
      // The bound is tested before the shift because shifting a 64-bit value by 64 is undefined.
      // With all bits set the run stops at 63 and prints "0-63".
      while (end + 1 < 64 && ((mask >> (end + 1)) & 1))
         end++;
      fprintf(fp, first ? "" : ",");
      if (end == bit)
         fprintf(fp, "%d", bit);
      else
         fprintf(fp, "%d-%d", bit, end);
      first = false;
      bit = end + 1;
   }
   fprintf(fp, "\n");
}

// Prints n words as one hexadecimal number. The array holds the lowest word first while the text
// starts with the highest, so {5, 1} prints as 0x00000001'00000005. If every word is zero, or n is
// 0, nothing is printed.
void print_words(FILE *fp, const char *name, const uint32_t *w, unsigned n)
{
   bool any = false;
   for (unsigned i = 0; i < n; i++)
      any |= w[i] != 0;
   // This return also covers n == 0, where w[n - 1] below would read outside the array.
   if (!any)
      return;
   fprintf(fp, "%s: 0x%08x", name, w[n - 1]);
   // The test reads i before decrementing it, so the body sees n - 2 down to 0. With n == 1 the
   // test fails at once and only the leading word is printed.
   for (unsigned i = n - 1; i-- > 0;)
      fprintf(fp, "'%08x", w[i]);
   fprintf(fp, "\n");
}

void print_u64_words(FILE *fp, const char *name, uint64_t v)
{
   // Low half first, the word order print_words expects.
   const uint32_t w[2] = {(uint32_t)v, (uint32_t)(v >> 32)};
   print_words(fp, name, w, 2);
}

// Maps a primitive number to its name. Entry 11 of the table is empty, so 11 gives "UNKNOWN" just
// like any number from 13 up, and the result can always be passed to %s.
const char *primitive_name(uint32_t p)
{
   static const char *const names[] = {"POINTS",         "LINES",          "LINE_LOOP",
                                       "LINE_STRIP",     "TRIANGLES",      "TRIANGLE_STRIP",
                                       "TRIANGLE_FAN",   "QUADS",          "QUAD_STRIP",
                                       "POLYGON",        "LINES_ADJACENCY", nullptr,
                                       "TRIANGLES_ADJACENCY"};
   // The range test has to come first, since names[p] is read to find the empty entry.
   return p < 13 && names[p] ? names[p] : "UNKNOWN";
}

// Prints the part of the info that belongs to the shader's own stage, called near the end of
// print_header. Flags and masks go through the helpers and vanish when unset, while values printed
// by a direct fprintf, such as vertices_out, appear even when zero.
void print_stage_info(FILE *fp, const nir_shader_info *info)
{
   switch (info->stage) {
   case ZORN_SHADER_VERTEX:
      print_ranges(fp, "double_inputs", info->vs.double_inputs);
      print_flag(fp, "window_space_position", info->vs.window_space_position);
      print_flag(fp, "needs_edge_flag", info->vs.needs_edge_flag);
      break;
   // Both tessellation stages read the same tess record, so they print the same set of lines.
   case ZORN_SHADER_TESS_CTRL:
   case ZORN_SHADER_TESS_EVAL:
      fprintf(fp, "primitive_mode: %u\n", info->tess.primitive_mode);
      fprintf(fp, "tcs_vertices_out: %u\n", info->tess.tcs_vertices_out);
      fprintf(fp, "spacing: %u\n", info->tess.spacing);
      print_flag(fp, "ccw", info->tess.ccw);
      print_flag(fp, "point_mode", info->tess.point_mode);
      print_ranges(fp, "tcs_same_invocation_inputs_read", info->tess.tcs_same_invocation_inputs_read);
      print_ranges(fp, "tcs_cross_invocation_inputs_read",
                   info->tess.tcs_cross_invocation_inputs_read);
      print_ranges(fp, "tcs_cross_invocation_outputs_read",
                   info->tess.tcs_cross_invocation_outputs_read);
      break;
   case ZORN_SHADER_GEOMETRY:
      fprintf(fp, "output_primitive: %s\n", primitive_name(info->gs.output_primitive));
      fprintf(fp, "input_primitive: %s\n", primitive_name(info->gs.input_primitive));
      fprintf(fp, "vertices_out: %u\n", info->gs.vertices_out);
      fprintf(fp, "invocations: %u\n", info->gs.invocations);
      fprintf(fp, "vertices_in: %u\n", info->gs.vertices_in);
      print_flag(fp, "uses_end_primitive", info->gs.uses_end_primitive);
      fprintf(fp, "active_stream_mask: 0x%02x\n", info->gs.active_stream_mask);
      break;
   case ZORN_SHADER_FRAGMENT: {
      const nir_shader_info_fs &f = info->fs;
      print_flag(fp, "uses_discard", f.uses_discard);
      print_flag(fp, "uses_fbfetch_output", f.uses_fbfetch_output);
      print_flag(fp, "color_is_dual_source", f.color_is_dual_source);
      print_flag(fp, "require_full_quads", f.require_full_quads);
      print_flag(fp, "needs_coarse_quad_helper_invocations", f.needs_coarse_quad_helper_invocations);
      print_flag(fp, "needs_full_quad_helper_invocations", f.needs_full_quad_helper_invocations);
      print_flag(fp, "uses_sample_qualifier", f.uses_sample_qualifier);
      print_flag(fp, "uses_sample_shading", f.uses_sample_shading);
      print_flag(fp, "early_fragment_tests", f.early_fragment_tests);
      print_flag(fp, "inner_coverage", f.inner_coverage);
      print_flag(fp, "post_depth_coverage", f.post_depth_coverage);
      print_flag(fp, "pixel_center_integer", f.pixel_center_integer);
      print_flag(fp, "origin_upper_left", f.origin_upper_left);
      print_flag(fp, "pixel_interlock_ordered", f.pixel_interlock_ordered);
      print_flag(fp, "pixel_interlock_unordered", f.pixel_interlock_unordered);
      print_flag(fp, "sample_interlock_ordered", f.sample_interlock_ordered);
      print_flag(fp, "sample_interlock_unordered", f.sample_interlock_unordered);
      print_flag(fp, "untyped_color_outputs", f.untyped_color_outputs);
      print_uint(fp, "depth_layout", f.depth_layout);
      if (f.advanced_blend_modes)
         fprintf(fp, "advanced_blend_modes: 0x%08x\n", f.advanced_blend_modes);
      break;
   }
   case ZORN_SHADER_COMPUTE:
   case ZORN_SHADER_KERNEL: {
      // The hint is left out only if all three sizes are zero; one nonzero size prints the whole
      // triple.
      const uint32_t *h = info->cs.workgroup_size_hint;
      if (h[0] || h[1] || h[2])
         fprintf(fp, "workgroup_size_hint: {%u, %u, %u}\n", h[0], h[1], h[2]);
      print_uint(fp, "ptr_size", info->cs.ptr_size);
      break;
   }
   case ZORN_SHADER_MESH:
      print_ranges(fp, "ms_cross_invocation_output_access",
                   info->mesh.ms_cross_invocation_output_access);
      fprintf(fp, "max_vertices_out: %u\n", info->mesh.max_vertices_out);
      fprintf(fp, "max_primitives_out: %u\n", info->mesh.max_primitives_out);
      fprintf(fp, "primitive_type: %s\n", primitive_name(info->mesh.primitive_type));
      print_flag(fp, "nv", info->mesh.nv);
      break;
   // A stage without a case above still leaves a line with its number, so the dump does not end
   // silently.
   default: fprintf(fp, "Unhandled stage %d\n", info->stage); break;
   }
}

// Writes the "key: value" lines that open the dump. Most entries are dropped when they are zero,
// which keeps the header short; the order of the calls is the order of the text, so moving a line
// changes the output for whoever compares dumps.
void print_header(nir_print_state *st)
{
   FILE *fp = st->fp;
   const nir_shader_ir *s = st->shader;
   const nir_shader_info *info = &s->info;
   fprintf(fp, "shader: %s\n", glsl_stage_enum_label(info->stage));
   // A hash made up only of zero bytes counts as not present and gets no line.
   bool hashed = false;
   for (uint8_t byte : info->source_blake3)
      hashed |= byte != 0;
   if (hashed) {
      fprintf(fp, "source_blake3: {");
      util_hash32_fprint_words(fp, info->source_blake3);
      fprintf(fp, "}\n");
   }
   if (info->name)
      fprintf(fp, "name: %s\n", info->name);
   if (info->label)
      fprintf(fp, "label: %s\n", info->label);
   print_flag(fp, "internal", info->internal);
   const unsigned stage = info->stage;
   // Only these four stages print a workgroup size here. The "(variable)" mark is added after the
   // three numbers, which are printed either way.
   if (stage == ZORN_SHADER_COMPUTE || stage == ZORN_SHADER_TASK || stage == ZORN_SHADER_MESH ||
       stage == ZORN_SHADER_KERNEL)
      fprintf(fp, "workgroup_size: %u, %u, %u%s\n", info->workgroup_size[0],
              info->workgroup_size[1], info->workgroup_size[2],
              info->workgroup_size_variable ? " (variable)" : "");
   // 0xff marks a shader with no known neighbouring stage. It must be filtered out before the
   // label lookup, and stage 0 remains a valid neighbour.
   if (info->prev_stage != 0xff)
      fprintf(fp, "prev_stage: %s\n", glsl_stage_enum_label(info->prev_stage));
   if (info->next_stage != 0xff)
      fprintf(fp, "next_stage: %s\n", glsl_stage_enum_label(info->next_stage));
   print_uint(fp, "num_textures", info->num_textures);
   print_uint(fp, "num_ubos", info->num_ubos);
   print_uint(fp, "num_abos", info->num_abos);
   print_uint(fp, "num_ssbos", info->num_ssbos);
   print_uint(fp, "num_images", info->num_images);
   print_ranges(fp, "inputs_read", info->inputs_read);
   print_ranges(fp, "dual_slot_inputs", info->dual_slot_inputs);
   print_ranges(fp, "outputs_written", info->outputs_written);
   print_ranges(fp, "outputs_read", info->outputs_read);
   print_ranges(fp, "perspective_varyings", info->perspective_varyings);
   print_ranges(fp, "linear_varyings", info->linear_varyings);
   print_words(fp, "system_values_read", info->system_values_read, 4);
   print_ranges(fp, "per_primitive_inputs", info->per_primitive_inputs);
   print_ranges(fp, "per_primitive_outputs", info->per_primitive_outputs);
   print_ranges(fp, "per_view_outputs", info->per_view_outputs);
   // These masks are 16 bits wide and are printed as four hexadecimal digits rather than as bit
   // ranges, again only when nonzero.
   const struct {
      const char *name;
      uint16_t v;
   } masks16[] = {{"inputs_read_16bit", info->inputs_read_16bit},
                  {"outputs_written_16bit", info->outputs_written_16bit},
                  {"outputs_read_16bit", info->outputs_read_16bit},
                  {"inputs_read_indirectly_16bit", info->inputs_read_indirectly_16bit},
                  {"outputs_read_indirectly_16bit", info->outputs_read_indirectly_16bit},
                  {"outputs_written_indirectly_16bit", info->outputs_written_indirectly_16bit}};
   for (const auto &m : masks16)
      if (m.v)
         fprintf(fp, "%s: 0x%04x\n", m.name, m.v);
   // Two tables rather than one because the 64-bit indirect masks are printed between them: direct
   // patch masks first, then the indirect masks, then the indirect patch masks.
   const struct {
      const char *name;
      uint32_t v;
   } patch[] = {{"patch_inputs_read", info->patch_inputs_read},
                {"patch_outputs_written", info->patch_outputs_written},
                {"patch_outputs_read", info->patch_outputs_read}},
     patch_ind[] = {{"patch_inputs_read_indirectly", info->patch_inputs_read_indirectly},
                    {"patch_outputs_read_indirectly", info->patch_outputs_read_indirectly},
                    {"patch_outputs_written_indirectly", info->patch_outputs_written_indirectly}};
   for (const auto &m : patch)
      if (m.v)
         fprintf(fp, "%s: 0x%08x\n", m.name, m.v);
   print_ranges(fp, "inputs_read_indirectly", info->inputs_read_indirectly);
   print_ranges(fp, "outputs_read_indirectly", info->outputs_read_indirectly);
   print_ranges(fp, "outputs_written_indirectly", info->outputs_written_indirectly);
   for (const auto &m : patch_ind)
      if (m.v)
         fprintf(fp, "%s: 0x%08x\n", m.name, m.v);
   print_words(fp, "textures_used", info->textures_used, 4);
   print_words(fp, "textures_used_by_txf", info->textures_used_by_txf, 4);
   // A single word, passed by address so that it takes the same route as the four-word sets around
   // it.
   print_words(fp, "samplers_used", &info->samplers_used, 1);
   print_u64_words(fp, "images_used", info->images_used);
   print_u64_words(fp, "image_buffers", info->image_buffers);
   print_u64_words(fp, "msaa_images", info->msaa_images);
   if (info->float_controls_execution_mode)
      fprintf(fp, "float_controls_execution_mode: 0x%08x\n", info->float_controls_execution_mode);
   print_uint(fp, "shared_size", info->shared_size);
   if (stage == ZORN_SHADER_TASK || stage == ZORN_SHADER_MESH)
      fprintf(fp, "task_payload_size: %u\n", info->task_payload_size);
   print_uint(fp, "ray queries", info->ray_queries);
   print_uint(fp, "api_subgroup_size", info->api_subgroup_size);
   // The subgroup limits are printed even when zero, unlike the values around them.
   fprintf(fp, "max_subgroup_size: %u\n", info->max_subgroup_size);
   fprintf(fp, "min_subgroup_size: %u\n", info->min_subgroup_size);
   print_flag(fp, "api_subgroup_size_draw_uniform", info->api_subgroup_size_draw_uniform);
   print_flag(fp, "uses_wide_subgroup_intrinsics", info->uses_wide_subgroup_intrinsics);
   // One stride per transform-feedback buffer. If any of the four is nonzero, all four are
   // printed, so the position in the braces tells the buffer.
   const uint8_t *x = info->xfb_stride;
   if (x[0] || x[1] || x[2] || x[3])
      fprintf(fp, "xfb_stride: {%u, %u, %u, %u}\n", x[0], x[1], x[2], x[3]);
   const uint16_t *d = info->inlinable_uniform_dw_offsets;
   if (d[0] || d[1] || d[2] || d[3])
      fprintf(fp, "inlinable_uniform_dw_offsets: {%u, %u, %u, %u}\n", d[0], d[1], d[2], d[3]);
   print_uint(fp, "num_inlinable_uniforms", info->num_inlinable_uniforms);
   print_uint(fp, "clip_distance_array_size", info->clip_distance_array_size);
   print_uint(fp, "cull_distance_array_size", info->cull_distance_array_size);
   print_flag(fp, "uses_texture_gather", info->uses_texture_gather);
   print_flag(fp, "uses_resource_info_query", info->uses_resource_info_query);
   if (info->bit_sizes_float)
      fprintf(fp, "bit_sizes_float: 0x%02x\n", info->bit_sizes_float);
   if (info->bit_sizes_int)
      fprintf(fp, "bit_sizes_int: 0x%02x\n", info->bit_sizes_int);
   print_flag(fp, "first_ubo_is_default_ubo", info->first_ubo_is_default_ubo);
   print_flag(fp, "separate_shader", info->separate_shader);
   print_flag(fp, "known_interpolation_qualifiers", info->known_interpolation_qualifiers);
   print_flag(fp, "has_transform_feedback_varyings", info->has_transform_feedback_varyings);
   print_flag(fp, "flrp_lowered", info->flrp_lowered);
   print_flag(fp, "io_lowered", info->io_lowered);
   print_flag(fp, "writes_memory", info->writes_memory);
   print_uint(fp, "derivative_group", info->derivative_group);
   print_stage_info(fp, info);
   print_uint(fp, "inputs", s->num_inputs);
   print_uint(fp, "outputs", s->num_outputs);
   print_uint(fp, "uniforms", s->num_uniforms);
   print_uint(fp, "scratch", s->scratch_size);
   print_uint(fp, "constants", s->constant_data_size);
   print_uint(fp, "printfs", s->printf_info_count);
}

// ---- Variables -------------------------------------------------------------------------------

void print_constant(nir_print_state *st, const nir_const_init *c, const glsl_type *type)
{
   FILE *fp = st->fp;
   const unsigned n = type->vector_elements * type->matrix_columns;
   // Runs a per-component printer over the n values and puts the commas between them. Each case
   // supplies only the format and the slot member that fits its type.
   const auto list = [&](auto each) {
      for (unsigned i = 0; i < n; i++) {
         if (i)
            fprintf(fp, ", ");
         each(c->values[i]);
      }
   };
   switch (type->base_kind) {
   case GLSL_TYPE_UINT:
   case GLSL_TYPE_INT: list([&](nir_const_slot v) { fprintf(fp, "0x%08x", v.u32); }); return;
   case GLSL_TYPE_FLOAT:
   case GLSL_TYPE_FLOAT16:
   case GLSL_TYPE_DOUBLE:
      // A matrix keeps one child constant per column, so its own values array is not read here.
      // Each column is printed by a recursive call with the column type, and the columns are
      // joined by commas without braces of their own.
      if (type->matrix_columns > 1) {
         const glsl_type *col = glsl_type_column_type(type);
         for (unsigned i = 0; i < type->matrix_columns; i++) {
            if (i)
               fprintf(fp, ", ");
            print_constant(st, c->elements[i], col);
         }
         return;
      }
      list([&](nir_const_slot v) {
         // The base kind selects which member of the slot is valid. Half floats are stored as raw
         // 16-bit patterns and have to be converted; the three kinds end up as double so that one
         // %f serves them.
         const double d = type->base_kind == GLSL_TYPE_FLOAT     ? (double)v.f32
                          : type->base_kind == GLSL_TYPE_DOUBLE ? v.f64
                                                                : (double)util_f16_to_f32(v.u16);
         fprintf(fp, "%f", d);
      });
      return;
   case GLSL_TYPE_UINT8:
   case GLSL_TYPE_INT8: list([&](nir_const_slot v) { fprintf(fp, "0x%02x", v.u8); }); return;
   case GLSL_TYPE_UINT16:
   case GLSL_TYPE_INT16: list([&](nir_const_slot v) { fprintf(fp, "0x%04x", v.u16); }); return;
   case GLSL_TYPE_UINT64:
   case GLSL_TYPE_INT64:
      list([&](nir_const_slot v) { fprintf(fp, "0x%08" PRIx64, v.u64); });
      return;
   case GLSL_TYPE_BOOL: list([&](nir_const_slot v) { fprintf(fp, v.b ? "true" : "false"); }); return;
   case GLSL_TYPE_COOP_MATRIX:
      fprintf(fp, "%s(", glsl_type_name(type));
      // The initialiser may wrap the element value in a child or hold it directly, so the child is
      // used when there is one. A single element is printed, since one value stands for the whole
      // matrix.
      print_constant(st, c->elements ? c->elements[0] : c, glsl_coop_matrix_element_type(type));
      fprintf(fp, ")");
      return;
   case GLSL_TYPE_STRUCT:
   case GLSL_TYPE_INTERFACE:
   case GLSL_TYPE_ARRAY:
      // The element count comes from the initialiser, not from the type. Array elements share one
      // type, whereas struct and interface members look theirs up by index, so i has to match the
      // member order.
      for (uint32_t i = 0; i < c->num_elements; i++) {
         if (i)
            fprintf(fp, ", ");
         fprintf(fp, "{ ");
         print_constant(st, c->elements[i], type->base_kind == GLSL_TYPE_ARRAY
                                               ? glsl_type_element_of(type)
                                               : glsl_type_member_type(type, i));
         fprintf(fp, " }");
      }
      return;
   default: return; // kinds without a constant format print nothing
   }
}

// Picks the letter set for component names: x, y, z, w while the highest component fits in four,
// otherwise a to p. The caller passes first component plus count, not the count alone, since
// indexing "xyzw" past the fourth letter would leave the string.
const char *component_letters(unsigned count)
{
   return count > 4 ? "abcdefghijklmnop" : "xyzw";
}

// Transform-feedback decorations, the geometry stream and the interface flags of a variable,
// where they are set.
void print_io_decorations(FILE *fp, const nir_var_data *d)
{
   if (d->io_flags & NIR_VAR_IO_HAS_XFB_BUFFER)
      fprintf(fp, " xfb_buffer=%u xfb_stride=%u", d->xfb_buffer, d->xfb_stride);
   if (d->io_flags & NIR_VAR_IO_HAS_XFB_OFFSET)
      fprintf(fp, " xfb_offset=%u", d->xfb_offset);
   // When the packed flag is set, the low eight bits hold one 2-bit stream per component, lowest
   // component first: 0xE4 in those bits prints streams=0,1,2,3. Without the flag the field is one
   // stream number, and stream 0 is the default that prints nothing.
   if (d->stream & NIR_VAR_STREAM_PACKED)
      fprintf(fp, " streams=%u,%u,%u,%u", d->stream & 3, d->stream >> 2 & 3, d->stream >> 4 & 3,
              d->stream >> 6 & 3);
   else if (d->stream)
      fprintf(fp, " stream=%u", d->stream & 0x1ff);
   if (d->io_flags & NIR_VAR_IO_UNMERGEABLE)
      fprintf(fp, " unmergeable_io");
   if (d->io_flags & NIR_VAR_IO_ALWAYS_KEPT)
      fprintf(fp, " always_kept");
}

// Writes one variable as a single line: qualifiers, mode, access, type, name, location, then
// decorations and initialisers. It serves shader variables from print_variables and function
// locals from print_body, which adds the indent itself. Names go through the unique-name table, so
// a reference elsewhere in the dump shows the same text.
void print_var_decl(nir_print_state *st, nir_variable *var)
{
   FILE *fp = st->fp;
   const nir_var_data *d = &var->data;
   const uint32_t mode = nir_var_mode(d);
   fprintf(fp, "decl_var ");
   // Each optional word carries its own trailing space, so an absent one leaves no gap. The mode
   // name has none because the format adds it. Temporaries have an empty mode name here, since
   // false is passed for local_names.
   fprintf(fp, "%s%s%s%s%s%s%s%s%s%s%s %s ", (d->layout_flags & 0x20) ? "bindless " : "",
           (d->mode_word & NIR_VAR_CENTROID) ? "centroid " : "",
           (d->mode_word & NIR_VAR_SAMPLE) ? "sample " : "",
           (d->mode_word & NIR_VAR_PATCH) ? "patch " : "",
           (d->mode_word & NIR_VAR_INVARIANT) ? "invariant " : "",
           (d->view_flags & 0x80) ? "per_view " : "", (d->vertex_flags & 1) ? "per_primitive " : "",
           (d->vertex_flags & 2) ? "per_vertex " : "", (d->qualifiers & 1) ? "ray_query " : "",
           (d->layout_flags & 0x10) ? "fb_fetch_output " : "", nir_var_mode_name(mode, false),
           glsl_interp_mode_label((d->qualifiers & NIR_VAR_INTERP_MASK) >> NIR_VAR_INTERP_SHIFT));
   static const struct {
      uint16_t bit;
      const char *name;
   } access[] = {{ACCESS_COHERENT, "coherent"},      {ACCESS_RESTRICT, "restrict"},
                 {ACCESS_VOLATILE, "volatile"},      {ACCESS_NON_WRITEABLE, "readonly"},
                 {ACCESS_NON_WRITEABLE_ONLY, "writeonly"}, {ACCESS_NON_UNIFORM, "non-uniform"},
                 {ACCESS_CAN_REORDER, "reorderable"}, {ACCESS_NON_TEMPORAL, "non-temporal"},
                 {ACCESS_INCLUDE_HELPERS, "include-helpers"}};
   // Tells whether a separator is needed, and afterwards whether "none" has to stand in for an
   // empty access list.
   bool any = false;
   for (const auto &a : access) {
      if (d->access & a.bit) {
         fprintf(fp, "%s%s", any ? " " : "", a.name);
         any = true;
      }
   }
   fprintf(fp, "%s ", any ? "" : "none");
   // Arrays are peeled off so that an array of images or samplers is handled like a single one,
   // and the component count further down is that of one element.
   const glsl_type *bare = glsl_type_strip_arrays(var->type);
   // format_or_sampler has two meanings, chosen by the base kind: a format number for images,
   // packed sampler state for samplers. It must not be read without this check or the sampler
   // check below.
   if (bare->base_kind == GLSL_TYPE_IMAGE)
      fprintf(fp, "%s ", nir_print_image_format_name(d->format_or_sampler));
   static const char *const precisions[] = {"", "highp", "mediump", "lowp"};
   // Precision sits in bits 1 and 2, above the ray_query bit. Qualifier bits 0x5 give ray_query
   // and precision 2, "mediump"; precision 0 means none was given.
   const unsigned precision = (d->qualifiers >> 1) & 3;
   if (precision)
      fprintf(fp, "%s ", precisions[precision]);
   fprintf(fp, "%s %s", nir_print_type_name(st, var->type),
           nir_print_unique_name(st, var, var->name, ""));
   const uint32_t located = nir_var_system_value | nir_var_uniform | nir_var_shader_in |
                            nir_var_shader_out | nir_var_image | nir_var_mem_ubo |
                            nir_var_mem_ssbo;
   // The location part is printed only for a mode with exactly one bit set, and only for modes in
   // the located set. The test mode & (mode - 1) clears the lowest set bit, so it is nonzero as
   // soon as two bits are set.
   if (mode && (mode & ~located) == 0 && !(mode & (mode - 1))) {
      const std::string loc = nir_print_location_name(st, d->location, mode);
      std::string suffix;
      if (mode == nir_var_shader_in || mode == nir_var_shader_out) {
         const unsigned n = bare->vector_elements * bare->matrix_columns;
         const unsigned first = d->location_frac();
         // Types with no vector components get no suffix, and neither do those with more than 15,
         // such as a 4x4 matrix with 16. A vec2 starting at component 1 gives ".yz"; a 3x3 matrix
         // starting at 0 gives ".abcdefghi".
         if (n && n <= 15) {
            suffix = ".";
            // Components past the fourth take the sixteen-letter names.
            const char *letters = component_letters(first + n);
            // The second condition keeps the index inside the sixteen letters when a large type
            // starts at a later component.
            for (unsigned i = 0; i < n && first + i < 16; i++)
               suffix += letters[first + i];
         }
      }
      // System values show just their name, as driver location and binding are printed for the
      // other located modes only.
      if (mode == nir_var_system_value)
         fprintf(fp, " (%s)", loc.c_str());
      else
         fprintf(fp, " (%s%s, %u, %u)%s", loc.c_str(), suffix.c_str(), d->driver_location,
                 d->binding, (d->layout_flags & 0x8) ? " compact" : "");
   }
   print_io_decorations(fp, d);
   if (var->constant_initializer) {
      if (var->constant_initializer->is_null) {
         fprintf(fp, " = null");
      } else {
         fprintf(fp, " = { ");
         print_constant(st, var->constant_initializer, var->type);
         fprintf(fp, " }");
      }
   }
   // Bit 0 says that inline sampler state is present, which keeps a plain sampler from printing a
   // made-up one. Bits 1 to 3 select the addressing mode, bit 4 the true/false entry and bit 5 the
   // filter, so 0x27 prints { repeat, false, linear }. The "?" entries fill the table up to the
   // 3-bit limit.
   if (bare->base_kind == GLSL_TYPE_SAMPLER && (d->format_or_sampler & 1)) {
      static const char *const addressing[] = {"none", "clamp_to_edge", "clamp", "repeat",
                                               "repeat_mirrored", "?", "?", "?"};
      fprintf(fp, " = { %s, %s, %s }", addressing[(d->format_or_sampler >> 1) & 7],
              (d->format_or_sampler & 0x10) ? "true" : "false",
              (d->format_or_sampler & 0x20) ? "linear" : "nearest");
   }
   // The target may not have been declared in the dump yet. Asking for its unique name here
   // reserves it, and its own declaration later finds the same entry.
   if (var->pointer_initializer)
      fprintf(fp, " = &%s", nir_print_unique_name(st, var->pointer_initializer,
                                                  var->pointer_initializer->name, ""));
   fprintf(fp, "\n");
}

// Prints the shader's variables grouped by mode, in bit order, instead of in list order. Within a
// mode the list order is kept, except for inputs and outputs, which are sorted by location.
void print_variables(nir_print_state *st)
{
   for (unsigned bit = 0; bit < 26; bit++) {
      const uint32_t mode = 1u << bit;
      // Function temporaries are printed by print_body with the function that owns them.
      if (mode == nir_var_function_temp)
         continue;
      if (mode == nir_var_shader_in || mode == nir_var_shader_out) {
         // Sorting by location and then by first component makes the listing independent of the
         // order in which the variables were created. Locations run from 0 to 127, and
         // location_frac() has to stay below 4 because it indexes the slots.
         for (int32_t loc = 0; loc < 128; loc++) {
            nir_variable *slots[4] = {};
            for (nir_seq_link *l = nir_seq_list_first(&st->shader->variables); l;
                 l = nir_seq_link_next(l)) {
               nir_variable *v = nir_link_owner<nir_variable>(l);
               if (nir_var_mode(&v->data) == mode && v->data.location == loc)
                  slots[v->data.location_frac()] = v;
            }
            for (nir_variable *v : slots)
               if (v)
                  print_var_decl(st, v);
         }
         continue;
      }
      for (nir_seq_link *l = nir_seq_list_first(&st->shader->variables); l;
           l = nir_seq_link_next(l)) {
         nir_variable *v = nir_link_owner<nir_variable>(l);
         if (nir_var_mode(&v->data) == mode)
            print_var_decl(st, v);
      }
   }
}

// ---- Functions and control flow -------------------------------------------------------------

bool block_defines_value(nir_bblock *b)
{
   for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
      if (nir_instr_result(i))
         return true;
   return false;
}

// Declared ahead because if and loop printing call back into it for their nested lists.
void print_cf_list(nir_print_state *st, nir_seq_list *list, unsigned depth);

// Empty successor entries are skipped, so a block prints only the edges it has.
void print_successors(nir_print_state *st, nir_bblock *b)
{
   for (nir_bblock *s : b->successors)
      if (s)
         fprintf(st->fp, " b%u", s->block_num);
}

// Prints one basic block: a header with its predecessors, the instructions one level deeper, then
// its successors. It publishes the column width and the predecessor list in the state before
// printing the instructions, and withdraws the list at the end. Block numbers must be current,
// which print_body ensures.
void print_block(nir_print_state *st, nir_bblock *b, unsigned depth)
{
   FILE *fp = st->fp;
   // Width kept free for the result part of an instruction: the digits of the highest value index,
   // 4 more for the "div " or "con " mark, and 10 for the rest. With an index limit of 120 and no
   // divergence marks this is 13. It is 0 when no instruction in the block has a result.
   st->result_column = block_defines_value(b) ? nir_print_digits(st->max_value_index) +
                                                   (st->print_divergence ? 4 : 0) + 10
                                              : 0;
   nir_print_indent(st, depth);
   if (st->print_divergence)
      fprintf(fp, b->divergent ? "div " : "con ");
   fprintf(fp, "block b%u:", b->block_num);
   // Scratch context for the sorted predecessor array. The array lives as long as ctx, so ctx is
   // freed only after the last instruction is printed.
   void *ctx = memctx_create(nullptr);
   st->preds = nir_block_preds_sorted(b, ctx);
   st->num_preds = nir_block_pred_count(b);
   // An empty block puts predecessors and successors on its header line, as there is nothing to
   // print between them.
   if (!nir_block_first_insn(b)) {
      fprintf(fp, "  // preds:");
      for (unsigned i = 0; i < st->num_preds; i++)
         fprintf(fp, " b%u", st->preds[i]->block_num);
      fprintf(fp, ", succs:");
      print_successors(st, b);
      fprintf(fp, "\n");
   } else {
      // "block b", the number and the colon take the digits of the number plus 8 characters. For
      // block 7 and a result column of 13 that leaves a padding of 4.
      const int width = (int)st->result_column - (int)(nir_print_digits(b->block_num) + 8);
      // The width is clamped because printf takes a negative * width as left justification and
      // would pad by its absolute value.
      fprintf(fp, "%*s// preds:", width > 0 ? width : 0, "");
      for (unsigned i = 0; i < st->num_preds; i++)
         fprintf(fp, " b%u", st->preds[i]->block_num);
      fprintf(fp, "\n");
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i)) {
         nir_print_debug_line(st, i, depth + 1);
         nir_print_indent(st, depth + 1);
         nir_print_instr_text(st, i, depth + 1);
         fprintf(fp, "\n");
      }
      nir_print_indent(st, depth + 1);
      fprintf(fp, "%*s// succs:", (int)st->result_column, "");
      print_successors(st, b);
      fprintf(fp, "\n");
   }
   memctx_free(ctx);
   // The array went away with ctx, so the pointer must not stay in the state.
   st->preds = nullptr;
   st->num_preds = 0;
}

// The else part is printed even when its list holds little or nothing of interest, so the text has
// the same form for each if. The condition appears only as a value index, the same number its
// defining instruction carries.
void print_if(nir_print_state *st, nir_if_node *nif, unsigned depth)
{
   FILE *fp = st->fp;
   nir_print_indent(st, depth);
   fprintf(fp, "if %s%u", st->def_prefix, nif->condition.value->index);
   static const char *const hints[] = {"", "  // flatten", "  // don't flatten",
                                       "  // divergent always taken"};
   // The bound keeps an unlisted control value from reading past the hints; it prints no hint.
   fprintf(fp, "%s {\n", nif->control < 4 ? hints[nif->control] : "");
   print_cf_list(st, &nif->then_list, depth + 1);
   nir_print_indent(st, depth);
   fprintf(fp, "} else {\n");
   print_cf_list(st, &nif->else_list, depth + 1);
   nir_print_indent(st, depth);
   fprintf(fp, "}\n");
}

void print_loop(nir_print_state *st, nir_loop_node *loop, unsigned depth)
{
   FILE *fp = st->fp;
   nir_print_indent(st, depth);
   if (st->print_divergence)
      fprintf(fp, loop->divergent_break ? "div " : "con ");
   static const char *const hints[] = {"", "  // unroll", "  // don't unroll"};
   fprintf(fp, "loop%s {\n", loop->control < 3 ? hints[loop->control] : "");
   print_cf_list(st, &loop->body, depth + 1);
   nir_print_indent(st, depth);
   // The continue part is shown only if the loop has one. In that case the closing brace of the
   // body opens it, and the indent is written again for the final brace.
   if (!nir_seq_list_is_empty(&loop->continue_list)) {
      fprintf(fp, "} continue {\n");
      print_cf_list(st, &loop->continue_list, depth + 1);
      nir_print_indent(st, depth);
   }
   fprintf(fp, "}\n");
}

// Dispatches each node of a control-flow list to its printer. Nested lists come back here with
// depth + 1, so the recursion follows the nesting of the shader.
void print_cf_list(nir_print_state *st, nir_seq_list *list, unsigned depth)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      switch (node->kind) {
      case nir_cf_block: print_block(st, nir_cf_as_block(node), depth); break;
      case nir_cf_if: print_if(st, nir_cf_as_if(node), depth); break;
      case nir_cf_loop: print_loop(st, nir_cf_as_loop(node), depth); break;
      default: break;
      }
   }
}

// Prints one function body. It first fills the per-function fields of the state that the block and
// instruction printers read, then prints locals and control flow, and finally resets what must not
// outlive the call.
void print_body(nir_print_state *st, nir_func_body *impl)
{
   FILE *fp = st->fp;
   fprintf(fp, "\nimpl %s ", impl->function ? impl->function->name : "");
   fprintf(fp, "{\n");
   if (impl->preamble)
      fprintf(fp, "    preamble %s\n", impl->preamble->name);
   st->max_value_index = impl->ssa_alloc;
   // Divergence marks are shown only if the analysis is marked valid for this body; otherwise the
   // stored divergent bits could be stale.
   st->print_divergence = impl->valid_md & nir_metadata_divergence;
   // One bit per value index, rounded up to whole words. The extra word also keeps the arrays
   // non-empty for a function without values: 64 values give 3 words, 0 values give 1.
   const uint32_t words = impl->ssa_alloc / 32 + 1;
   std::vector<uint32_t> float_bits(words), int_bits(words);
   nir_impl_gather_value_types(impl, float_bits.data(), int_bits.data());
   st->float_bits = float_bits.data();
   st->int_bits = int_bits.data();
   for (nir_seq_link *l = nir_seq_list_first(&impl->locals); l; l = nir_seq_link_next(l)) {
      fprintf(fp, "    ");
      print_var_decl(st, nir_link_owner<nir_variable>(l));
   }
   // Renumbers the blocks before any is printed, because headers, edges and the end block refer to
   // each other by block_num. Printing therefore writes to the shader's block numbers.
   nir_impl_index_blocks(impl);
   print_cf_list(st, &impl->body, 1);
   // The end block is printed here separately, by number alone, to give the edges that lead to it
   // a visible target.
   fprintf(fp, "    block b%u:\n", impl->end_block->block_num);
   fprintf(fp, "}\n\n");
   // These point into the local vectors, which are destroyed on return.
   st->float_bits = st->int_bits = nullptr;
   st->max_value_index = 0;
}

// Prints the declaration line and, if the function has one, its body. A function without an
// implementation ends after its declaration.
void print_function(nir_print_state *st, nir_func_record *f)
{
   FILE *fp = st->fp;
   fprintf(fp, "decl_function %s (", f->name);
   for (uint32_t i = 0; i < f->num_params; i++) {
      const nir_func_param *p = &f->params[i];
      // A parameter reads as bit size, then the component count if it is not 1: 32 bits with 4
      // components is "32x4", a scalar is just "32". An own name takes precedence over the
      // "return" mark.
      fprintf(fp, "%s%u", i ? ", " : "", p->bit_size);
      if (p->num_components != 1)
         fprintf(fp, "x%u", p->num_components);
      if (p->name)
         fprintf(fp, " %s", p->name);
      else if (p->is_return)
         fprintf(fp, " return");
   }
   fprintf(fp, ")");
   fprintf(fp, "%s%s%s",
           f->dont_inline ? " (noinline)" : f->should_inline ? " (inline)" : "",
           f->is_exported ? " (exported)" : "", f->is_entrypoint ? " (entrypoint)" : "");
   if (f->workgroup_size[0])
      fprintf(fp, " (%ux%ux%u)", f->workgroup_size[0], f->workgroup_size[1],
              f->workgroup_size[2]);
   fprintf(fp, "\n");
   if (f->impl)
      print_body(st, f->impl);
}

} // namespace

// Returns the text of a mode and never null. A single bit is looked up in mode_names, a
// combination is "generic" when it lies wholly within nir_var_mem_generic, and anything else, zero
// included, gives an empty string. With local_names false the two temporary modes are left unnamed
// as well.
const char *nir_var_mode_name(uint32_t mode, bool local_names)
{
   if (mode && !(mode & (mode - 1))) {
      // The number of trailing zeros is the bit index. The builtin is undefined for 0, which the
      // condition above excludes.
      const unsigned bit = (unsigned)__builtin_ctz(mode);
      if (bit < 26 && mode_names[bit]) {
         if (!local_names && (mode == nir_var_shader_temp || mode == nir_var_function_temp))
            return "";
         return mode_names[bit];
      }
      return "";
   }
   if (mode && (mode & ~nir_var_mem_generic) == 0)
      return "generic";
   return "";
}

// Counts decimal digits for column widths. Zero has one digit, because n starts at 1 and the loop
// runs only from 10 upward; 120 gives 3.
unsigned nir_print_digits(unsigned v)
{
   unsigned n = 1;
   while (v >= 10) {
      v /= 10;
      n++;
   }
   return n;
}

void nir_print_indent(nir_print_state *st, unsigned depth)
{
   for (unsigned i = 0; i < depth; i++)
      fprintf(st->fp, "    ");
}

const char *nir_print_image_format_name(uint32_t format)
{
   if (format >= PIPE_FORMAT_COUNT)
      return "???";
   return util_format_lookup_desc((pipe_format)format)->name;
}

// Gives an object one name for the whole dump, keyed by its address. The first object to ask for a
// free name gets it as is; a later one with the same name, or one without a name, gets "#" and a
// running number. If the counter stands at 0, two variables called a become "a" and "a#0".
const char *nir_print_unique_name(nir_print_state *st, const void *object, const char *own,
                                  const char *fallback)
{
   // Without a name table there is no memory of earlier objects, so the plain name is returned and
   // may repeat. When names is set, used_names has to be set too, as it is used below unchecked.
   if (!st->names)
      return own && *own ? own : "unnamed";
   auto found = st->names->find(object);
   if (found != st->names->end())
      return found->second.c_str();
   std::string name;
   if (own && *own && !st->used_names->count(own)) {
      name = own;
   } else {
      // The counter is shared by the entire dump rather than kept per name, so the numbers after
      // one name may have gaps.
      name = std::string(own && *own ? own : fallback) + "#" + std::to_string(st->name_counter++);
   }
   st->used_names->insert(name);
   // The pointer is taken from the string inside the map, not from the local one that dies here.
   // Map entries keep their address when the table grows, so callers may hold several names at
   // once, as print_var_decl does within one fprintf.
   return (*st->names)[object] = name, (*st->names)[object].c_str();
}

// Types share the name table with variables. Two different types with the same name are therefore
// told apart, and a variable named like a type gets a number if the type was printed first.
const char *nir_print_type_name(nir_print_state *st, const glsl_type *type)
{
   return nir_print_unique_name(st, type, glsl_type_name(type), "type");
}

// Turns a location number into text, whose meaning depends on mode and stage. Vertex inputs and
// fragment outputs have tables of their own and are tested before the general varying case, which
// would otherwise catch them. What matches no table is printed as a number.
std::string nir_print_location_name(const nir_print_state *st, int32_t location, uint32_t mode)
{
   // Without a shader the stage becomes the count value, which equals no real stage, so the vertex
   // and fragment tables are not chosen.
   const unsigned stage = st->shader ? st->shader->info.stage : ZORN_SHADER_STAGE_COUNT;
   const bool in = mode == nir_var_shader_in, out = mode == nir_var_shader_out;
   if (location >= 0) {
      const unsigned loc = (unsigned)location;
      if (mode == nir_var_system_value)
         return glsl_system_value_label(loc);
      if (in && stage == ZORN_SHADER_VERTEX)
         return glsl_vert_attrib_label(loc);
      if (out && stage == ZORN_SHADER_FRAGMENT)
         return glsl_frag_result_label(loc);
      if ((in || out) && stage < ZORN_SHADER_RAYGEN && stage != ZORN_SHADER_COMPUTE)
         return glsl_varying_slot_label(loc, stage);
   }
   if (location == -1)
      return "~0";
   // Application locations reach four digits and more: the whole number is printed.
   char buf[16];
   // A negative location other than -1 prints as its unsigned value, for example -2 as 4294967294.
   // Ten digits are the most this can take, so the buffer is large enough.
   snprintf(buf, sizeof buf, "%u", (unsigned)location);
   return buf;
}

// Prints the whole shader with one state. The name tables are shared by declarations and bodies,
// so a variable has the same name in both, and they live in this frame because the state only
// points to them. Value indices are printed as they stand.
void nir_print_shader_to_stream(nir_shader_ir *shader, FILE *stream)
{
   std::unordered_map<const void *, std::string> names;
   std::unordered_set<std::string> used;
   nir_print_state st;
   st.fp = stream;
   st.shader = shader;
   st.names = &names;
   st.used_names = &used;
   print_header(&st);
   print_variables(&st);
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      print_function(&st, nir_link_owner<nir_func_record>(l));
}

// Renumbers the values of each implemented function first, so the indices in the dump are freshly
// assigned; this changes the shader's value indices. The string variant below skips that step, so
// the two can show different numbers for the same shader.
void nir_shader_print_to_file(nir_shader_ir *shader, FILE *stream)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_record *f = nir_link_owner<nir_func_record>(l); f->impl)
         nir_impl_reindex_values(f->impl);
   nir_print_shader_to_stream(shader, stream);
   // Pushes the text out at once, so it is not held in the stream's buffer if the program stops
   // soon after.
   fflush(stream);
}

// Prints into memory and returns a copy allocated from mem_ctx, so the result is released with
// that context and not with free(). The result is null if the allocation fails.
char *nir_shader_print_to_string(nir_shader_ir *shader, void *mem_ctx)
{
   char *buffer = nullptr;
   size_t length = 0;
   util_memstream mem;
   // If the stream cannot be opened the caller receives an empty string, so only a failed
   // allocation leads to null.
   if (!util_memstream_open(&mem, &buffer, &length)) {
      char *empty = (char *)memctx_alloc(mem_ctx, 1);
      if (empty)
         empty[0] = 0;
      return empty;
   }
   nir_print_shader_to_stream(shader, mem.f);
   // Closing comes before the copy because buffer and length are final only once the stream has
   // written out its data.
   util_memstream_close(&mem);
   char *out = (char *)memctx_alloc(mem_ctx, (uint32_t)length + 1);
   if (out) {
      memcpy(out, buffer, length);
      // The copy takes exactly length bytes, so the terminator is added by hand in the extra byte
      // requested above.
      out[length] = 0;
   }
   // The stream's buffer is separate from mem_ctx and is released here whether or not the copy was
   // made.
   free(buffer);
   return out;
}
