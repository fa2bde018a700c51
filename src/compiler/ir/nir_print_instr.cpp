// The instruction-level printer: value definitions, sources with inline constants, the form of
// every instruction kind, constants, deref paths, the named indices of intrinsics and the
// variable comments of input and output intrinsics.
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <string>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_print.h"
#include "compiler/ir/nir_print_state.h"
#include "util/mem/memctx.h"

namespace {

// Turns one IR instruction into a line of text on the stream held in the print state.
// nir_print_instr_text switches on the instruction kind and hands over to one printer per kind;
// these write the result through print_def and the operands through print_src, which adds the
// value of a constant operand inline. The print state carries the column widths, the block's
// predecessors, the gathered value types and the last debug record from call to call.
// nir_print_one_instr builds such a state for a lone instruction, and nir_print_debug_line goes
// before the text because it compares with the record of the previous instruction.
bool test_bit(const uint32_t *bits, unsigned i)
{
   return bits && (bits[i / 32] >> (i % 32)) & 1;
}

const char *count_suffix(unsigned n)
{
   switch (n) {
   case 1: return "   ";
   case 2: return "x2 ";
   case 3: return "x3 ";
   case 4: return "x4 ";
   case 5: return "x5 ";
   case 8: return "x8 ";
   case 16: return "x16";
   default: return "x??";
   }
}

const char *sampler_dim_name(unsigned d)
{
   static const char *const names[] = {"1D",       "2D",      "3D",      "Cube",    "Rect",
                                       "Buf",      "External", "2D-MSAA", "Subpass", "Subpass-MSAA"};
   return d < 10 ? names[d] : "invalid";
}

const char *texop_name(unsigned op)
{
   // Indexed by the op number for 0 to 15; the higher ops have gaps and go through the switch
   // below. Each name ends in a blank because print_tex writes the first source straight after it.
   static const char *const names[] = {
      "tex ", "txb ", "txl ", "txd ", "txf ", "txf_ms ", "txf_ms_fb ", "txf_ms_mcs_korva ",
      "txs ", "lod ", "tg4 ", "query_levels ", "texture_samples ", "samples_identical ",
      "tex (pre-dispatchable) ", "lod_bias "};
   if (op < 16)
      return names[op];
   switch (op) {
   case 16: return "fragment_fetch_amd ";
   case 17: return "fragment_mask_fetch_amd ";
   case 27: return "sample_weighted_qcom ";
   case 28: return "box_filter_qcom ";
   case 29: return "block_match_sad_qcom ";
   case 30: return "block_match_ssd_qcom ";
   case 31: return "resinfo_korva ";
   case 32: return "sparse_residency_korva ";
   case 33: return "sparse_residency_txf_korva ";
   default: return "invalid ";
   }
}

const char *tex_src_name(unsigned k)
{
   // Indexed by source type, so the order of the entries must follow the numbering of the types.
   // Types 7 and 8 hold a placeholder to keep the later entries in place, and 33 or above gives
   // the same placeholder.
   static const char *const names[] = {
      "(coord)",          "(projector)",         "(comparator)",      "(offset)",
      "(bias)",           "(lod)",               "(min_lod)",         "(?)",
      "(?)",              "(ms_index)",          "(ms_mcs_korva)",    "(ddx)",
      "(ddy)",            "(texture_deref)",     "(sampler_deref)",   "(texture_offset)",
      "(sampler_offset)", "(texture_handle)",    "(sampler_handle)",  "(texture_heap_offset)",
      "(sampler_heap_offset)", "(sampler_deref_intrinsic)", "(texture_deref_intrinsic)",
      "(plane)",          "(backend1)",          "(backend2)",        "(ref_coord)",
      "(texture_2_deref)", "(sampler_2_deref)",  "(texture_2_handle)", "(ref_sampler_handle)",
      "(block_size)",     "(box_size)"};
   return k < 33 ? names[k] : "(?)";
}

void print_kind(FILE *fp, nir_alu_type_code code)
{
   // A type code without a size prints its base name alone, so no "0" is appended for unsized
   // types.
   const unsigned bits = nir_alu_type_bit_size(code);
   if (bits)
      fprintf(fp, "%s%u", nir_alu_type_base_name(code), bits);
   else
      fprintf(fp, "%s", nir_alu_type_base_name(code));
}

void print_float(FILE *fp, double d)
{
   // From a magnitude of one million on, the exponent form keeps the text short: 999999 prints as
   // 999999.000000 and 1000000 as 1.000000e+06. A NaN fails the comparison and takes the plain
   // form.
   fprintf(fp, fabs(d) >= 1000000.0 ? "%e" : "%f", d);
}

uint64_t slot_bits(nir_const_slot s, unsigned bits)
{
   return nir_const_slot_zext(s, bits);
}

int64_t slot_signed(nir_const_slot s, unsigned bits)
{
   // The slot is read through the member of the right width, so the sign comes from that width's
   // top bit: an 8-bit 0xff is -1. A 1-bit true also becomes -1, the sign extension of a single
   // set bit.
   switch (bits) {
   case 1: return -(int64_t)(s.u8 & 1);
   case 8: return s.i8;
   case 16: return s.i16;
   case 32: return s.i32;
   default: return s.i64;
   }
}

// A constant with a kind hint (as a source), or without (the constant instruction itself).
void print_constant(nir_print_state *st, nir_load_const_insn *c, nir_alu_type_code hint,
                    bool with_hint)
{
   FILE *fp = st->fp;
   const unsigned n = c->def.num_components, bits = c->def.bit_size;
   const unsigned base = nir_alu_type_base(hint);
   fprintf(fp, "(");
   // One-bit constants are always booleans, whatever the consumer says. Wider ones are treated so
   // just for a boolean consumer, where any nonzero pattern reads as true.
   if (bits == 1 || (with_hint && base == nir_type_bool)) {
      for (unsigned i = 0; i < n; i++)
         fprintf(fp, "%s%s", i ? ", " : "", slot_bits(c->value[i], bits) ? "true" : "false");
      fprintf(fp, ")");
      return;
   }
   // An inline source gets a single view, picked by its consumer: decimal for float, hex for
   // everything else. A 32-bit 0x3f800000 prints as (1.000000) for a float operand and as
   // (0x3f800000) for an integer one.
   if (with_hint) {
      for (unsigned i = 0; i < n; i++) {
         if (i)
            fprintf(fp, ", ");
         if (base == nir_type_float)
            print_float(fp, nir_const_value_to_double(c->value[i], bits));
         else if (bits == 64)
            fprintf(fp, "0x%" PRIx64, c->value[i].u64);
         else
            fprintf(fp, "0x%x", (unsigned)slot_bits(c->value[i], bits));
      }
      fprintf(fp, ")");
      return;
   }
   // The constant instruction itself starts with the raw bits, padded to the full width of the
   // type, and then adds the views that help to read them.
   for (unsigned i = 0; i < n; i++) {
      const uint64_t v = slot_bits(c->value[i], bits);
      fprintf(fp, "%s", i ? ", " : "");
      switch (bits) {
      case 8: fprintf(fp, "0x%02x", (unsigned)v); break;
      case 16: fprintf(fp, "0x%04x", (unsigned)v); break;
      case 32: fprintf(fp, "0x%08x", (unsigned)v); break;
      default: fprintf(fp, "0x%016" PRIx64, v); break;
      }
   }
   // The separator closes one view and opens the next. A scalar gives "(a = b)", while a vector
   // gives "(a, b) = (c, d)"; the final bracket printed at the end closes whichever view came
   // last.
   const char *sep = n == 1 ? " = " : ") = (";
   const unsigned idx = c->def.index;
   // The type sets have one bit per value index, so a value that has no index yet must not be
   // looked up in them.
   const bool have_bits = st->float_bits && idx != NIR_VALUE_INDEX_NONE;
   const bool is_float = have_bits && test_bit(st->float_bits, idx);
   const bool is_int = have_bits && test_bit(st->int_bits, idx);
   const bool float_only = is_float && !is_int;
   // The float view is left out for a value known as an integer, even when it is also used as a
   // float, and for 8-bit values. With no type known both views appear: a scalar 0x3f800000 prints
   // as (0x3f800000 = 1.000000 = 1065353216).
   const bool print_float_view = bits > 8 && (have_bits ? (float_only || !is_int) : true);
   if (print_float_view) {
      fprintf(fp, "%s", sep);
      for (unsigned i = 0; i < n; i++) {
         fprintf(fp, "%s", i ? ", " : "");
         print_float(fp, nir_const_value_to_double(c->value[i], bits));
      }
   }
   // The integer views are added when they tell more than the hex form. Signed decimal appears
   // when some component is negative, unsigned decimal when one exceeds 9, since up to 9 the hex
   // digit is the same. A 32-bit integer -1 prints as (0xffffffff = -1 = 4294967295), and 5 as
   // (0x00000005).
   if (!float_only) {
      bool any_negative = false, any_big = false;
      for (unsigned i = 0; i < n; i++) {
         any_negative |= slot_signed(c->value[i], bits) < 0;
         any_big |= slot_bits(c->value[i], bits) > 9;
      }
      if (any_negative) {
         fprintf(fp, "%s", sep);
         for (unsigned i = 0; i < n; i++) {
            if (bits == 64)
               fprintf(fp, "%s%+" PRIi64, i ? ", " : "", slot_signed(c->value[i], bits));
            else
               fprintf(fp, "%s%+d", i ? ", " : "", (int)slot_signed(c->value[i], bits));
         }
      }
      if (any_big) {
         fprintf(fp, "%s", sep);
         for (unsigned i = 0; i < n; i++) {
            if (bits == 64)
               fprintf(fp, "%s%" PRIu64, i ? ", " : "", slot_bits(c->value[i], bits));
            else
               fprintf(fp, "%s%u", i ? ", " : "", (unsigned)slot_bits(c->value[i], bits));
         }
      }
   }
   fprintf(fp, ")");
}

const char *debug_var_name(nir_value *v)
{
   // The name comes from the debug record of the producing instruction; null means that the value
   // has no record or no name, and callers then print just the index.
   nir_debug_prefix *d = nir_insn_debug(nir_value_producer(v));
   return d ? d->variable_name : nullptr;
}

// Writes divergence, size, component count and name in columns, so that the "=" signs of a body
// line up as long as no debug names are added.
void print_def(nir_print_state *st, nir_value *v)
{
   FILE *fp = st->fp;
   if (st->print_divergence)
      fprintf(fp, v->divergent ? "div " : "con ");
   fprintf(fp, "%u%s", v->bit_size, count_suffix(v->num_components));
   // One blank separates the columns, and sizes of one digit (1 and 8) get a second to match 16,
   // 32 and 64. The difference in digits to the largest index is added next: with a maximum of
   // 120, value 7 gets two more blanks. A maximum of zero switches this part off.
   int blanks = 1 + (v->bit_size < 9 ? 1 : 0);
   if (st->max_value_index)
      blanks += (int)nir_print_digits(st->max_value_index) - (int)nir_print_digits(v->index);
   fprintf(fp, "%*s%s%u", blanks, "", st->def_prefix, v->index);
   if (const char *name = debug_var_name(v))
      fprintf(fp, ".%s", name);
}

// The consumer kind is the type the reading instruction expects, or 0 when it has none. It matters
// just for constants, which are shown inline so that the reader need not look up their definition.
void print_src(nir_print_state *st, nir_value *v, nir_alu_type_code consumer_kind)
{
   FILE *fp = st->fp;
   fprintf(fp, "%s%u", st->def_prefix, v->index);
   if (const char *name = debug_var_name(v))
      fprintf(fp, ".%s", name);
   nir_insn *p = nir_value_producer(v);
   if (p->kind != nir_insn_load_const)
      return;
   // The size is dropped because the constant brings its own. A consumer without a type falls back
   // to the gathered sets: float if the value is used as float and never as integer, otherwise
   // unsigned, which prints hex. Without sets the result is hex too.
   nir_alu_type_code hint = (nir_alu_type_code)nir_alu_type_base(consumer_kind);
   if (!hint) {
      const bool is_float = test_bit(st->float_bits, v->index);
      const bool is_int = test_bit(st->int_bits, v->index);
      hint = st->float_bits && is_float && !is_int ? nir_type_float : nir_type_uint;
   }
   fprintf(fp, " ");
   print_constant(st, nir_insn_as_load_const(p), hint, true);
}

void print_float_controls(FILE *fp, unsigned fp_math)
{
   bool any = false;
   // The first match wins, so one word at most is printed for this group. The whole FP_MATH_EXACT
   // mask has to be present for "exact"; a value holding part of it falls through to the single
   // restrictions.
   if ((fp_math & FP_MATH_EXACT) == FP_MATH_EXACT) {
      fprintf(fp, "exact");
      any = true;
   } else if (fp_math & FP_MATH_NO_CONTRACT) {
      fprintf(fp, "no-contract");
      any = true;
   } else if (fp_math & FP_MATH_NO_REASSOC) {
      fprintf(fp, "no-reassoc");
      any = true;
   } else if (fp_math & FP_MATH_NO_TRANSFORM) {
      fprintf(fp, "no-transform");
      any = true;
   }
   // The low three bits are independent of the word above and are listed in bit order. With bits 0
   // and 2 set the text is "preserve:sz,nan", with a comma and blank in front when a word came
   // before it.
   if (fp_math & 7) {
      fprintf(fp, "%spreserve:", any ? ", " : "");
      const char *sep = "";
      static const char *const names[] = {"sz", "inf", "nan"};
      for (unsigned i = 0; i < 3; i++) {
         if (fp_math & (1u << i)) {
            fprintf(fp, "%s%s", sep, names[i]);
            sep = ",";
         }
      }
   }
}

void print_alu(nir_print_state *st, nir_alu_insn *a)
{
   FILE *fp = st->fp;
   const nir_alu_op_info *info = &nir_alu_op_table[a->op];
   print_def(st, &a->def);
   fprintf(fp, " = %s%s%s ", info->name, (a->flags & NIR_ALU_NO_SIGNED_WRAP) ? ".nsw" : "",
           (a->flags & NIR_ALU_NO_UNSIGNED_WRAP) ? ".nuw" : "");
   for (unsigned s = 0; s < info->num_inputs; s++) {
      if (s)
         fprintf(fp, ", ");
      nir_value *v = a->src[s].src.value;
      print_src(st, v, info->input_types[s]);
      // The swizzle is left out when it reads all components of the value in order. Reading x, y
      // and z of a four-component value still prints ".xyz", because the count differs and the
      // reader could not tell otherwise.
      const unsigned n = nir_alu_src_component_count(a, s);
      bool identity = n == v->num_components;
      for (unsigned k = 0; k < n && identity; k++)
         identity = a->src[s].swizzle[k] == k;
      if (!identity) {
         // Values of up to four components use xyzw and wider ones a to p, so component 0 is "x"
         // in a vec4 and "a" in a vec8.
         const char *letters = v->num_components > 4 ? "abcdefghijklmnop" : "xyzw";
         fprintf(fp, ".");
         for (unsigned k = 0; k < n; k++) {
            // The mask keeps the selector within the 16 letters. A selector of 4 or more takes the
            // long alphabet in either case, as "xyzw" has no such entry.
            const unsigned e = a->src[s].swizzle[k] & 15;
            fprintf(fp, "%c", e < 4 ? letters[e] : "abcdefghijklmnop"[e]);
         }
      }
   }
   // The float controls go after "//" at the end of the line, so the operation itself reads the
   // same with and without them.
   const unsigned fp_math = nir_alu_fp_math_ctrl(a);
   if (fp_math) {
      fprintf(fp, " // ");
      print_float_controls(fp, fp_math);
   }
}

// ---- Derefs ----------------------------------------------------------------------------------

nir_deref_insn *parent_deref(nir_deref_insn *d)
{
   // A variable deref is the root of a chain, so its parent field is not looked at. A parent value
   // made by something other than a deref, such as a raw pointer under a cast, also gives null and
   // ends the walk of the callers.
   if (d->deref_type == nir_deref_type_var || !d->parent.value)
      return nullptr;
   nir_insn *p = nir_value_producer(d->parent.value);
   return p->kind == nir_insn_deref ? nir_insn_as_deref(p) : nullptr;
}

void print_index(nir_print_state *st, nir_deref_insn *d)
{
   FILE *fp = st->fp;
   if (d->deref_type == nir_deref_type_array_wildcard) {
      fprintf(fp, "[*]");
      return;
   }
   nir_value *i = d->arr.index.value;
   // Constant indices are printed as signed numbers without the name of the constant, so an 8-bit
   // 0xff shows as [-1]. Other indices are printed as ordinary sources.
   if (const nir_const_slot *c = nir_value_constant_slots(i)) {
      fprintf(fp, "[%lld]", (long long)slot_signed(c[0], i->bit_size));
      return;
   }
   fprintf(fp, "[");
   print_src(st, i, 0);
   fprintf(fp, "]");
}

const char *member_name(nir_deref_insn *d)
{
   nir_deref_insn *p = parent_deref(d);
   const glsl_member_desc *m = p ? glsl_type_member_desc(p->type, d->strct_index) : nullptr;
   // Falls back to an empty string and not to null, because the callers pass the result directly
   // to a "%s".
   return m && m->name ? m->name : "";
}

void print_member_format(nir_print_state *st, nir_deref_insn *d)
{
   nir_deref_insn *p = parent_deref(d);
   const glsl_member_desc *m = p ? glsl_type_member_desc(p->type, d->strct_index) : nullptr;
   // Just members with one of these two flag bits get a format suffix. It appears in the full path
   // and not in the short one.
   if (m && (m->flags & (0x400 | 0x800)))
      fprintf(st->fp, " (%s)", nir_print_image_format_name(m->image_format));
}

// The path printers treat every kind that is not listed here as a member access, after they have
// dealt with variables and casts. A new array-like deref kind therefore has to be added here.
bool is_array_kind(const nir_deref_insn *d)
{
   return d->deref_type == nir_deref_type_array || d->deref_type == nir_deref_type_array_wildcard ||
          d->deref_type == nir_deref_type_ptr_as_array;
}

// Prints a single step of the chain and names the parent by its value, as in "(*%5)[3]" or "%5->m"
// with "%" as the prefix. The whole chain is left to print_full_path.
void print_short_path(nir_print_state *st, nir_deref_insn *d)
{
   FILE *fp = st->fp;
   switch (d->deref_type) {
   case nir_deref_type_var:
      fprintf(fp, "%s", nir_print_unique_name(st, d->var, d->var->name, ""));
      return;
   case nir_deref_type_cast:
      fprintf(fp, "(%s *)", nir_print_type_name(st, d->type));
      print_src(st, d->parent.value, 0);
      return;
   case nir_deref_type_struct:
      print_src(st, d->parent.value, 0);
      fprintf(fp, "->%s", member_name(d));
      return;
   default:
      fprintf(fp, "(*");
      print_src(st, d->parent.value, 0);
      fprintf(fp, ")");
      print_index(st, d);
      return;
   }
}

// Recurses to the root first and appends one step on the way back, so member a of variable s
// indexed by 2 gives "s.a[2]". A variable, a cast or a parent that is no deref ends the recursion
// with the short form.
void print_full_path(nir_print_state *st, nir_deref_insn *d)
{
   FILE *fp = st->fp;
   nir_deref_insn *p = parent_deref(d);
   if (d->deref_type == nir_deref_type_var || d->deref_type == nir_deref_type_cast || !p) {
      print_short_path(st, d);
      return;
   }
   // A cast yields a pointer, so the step after it needs brackets and a dereference: "(*(T
   // *)%3)[2]" for an index and "((T *)%3)->m" for a member. Later steps go on with plain "[...]"
   // and ".".
   if (p->deref_type == nir_deref_type_cast) {
      fprintf(fp, is_array_kind(d) ? "(*" : "(");
      print_full_path(st, p);
      fprintf(fp, ")");
      if (is_array_kind(d)) {
         print_index(st, d);
      } else {
         fprintf(fp, "->%s", member_name(d));
         print_member_format(st, d);
      }
      return;
   }
   print_full_path(st, p);
   if (is_array_kind(d)) {
      print_index(st, d);
   } else {
      fprintf(fp, ".%s", member_name(d));
      print_member_format(st, d);
   }
}

void print_deref(nir_print_state *st, nir_deref_insn *d)
{
   FILE *fp = st->fp;
   print_def(st, &d->def);
   // Indexed by deref type, so the order must follow that enumeration. Two entries read the same;
   // a wildcard is told apart by the "[*]" that print_index writes.
   static const char *const kinds[] = {" = deref_var ",          " = deref_array ",
                                       " = deref_array ",        " = deref_ptr_as_array ",
                                       " = deref_struct ",       " = deref_cast "};
   fprintf(fp, "%s", d->deref_type < 6 ? kinds[d->deref_type] : " = deref_? ");
   // Every deref but a cast names a place whose address is the result, hence the "&"; a cast
   // already prints a pointer expression.
   if (d->deref_type != nir_deref_type_cast)
      fprintf(fp, "&");
   print_short_path(st, d);
   fprintf(fp, " (");
   const char *sep = "";
   for (unsigned bit = 0; bit < 32; bit++) {
      if (d->modes & (1u << bit)) {
         fprintf(fp, "%s%s", sep, nir_var_mode_name(1u << bit, true));
         sep = "|";
      }
   }
   // The precision of the variable at the root, when the chain reaches it without a cast.
   nir_deref_insn *root = d;
   // Stops at the variable, at a cast, or where the parent is no deref. In the last two cases the
   // variable is unknown and no precision is printed.
   while (root->deref_type != nir_deref_type_var && root->deref_type != nir_deref_type_cast) {
      nir_deref_insn *p = parent_deref(root);
      if (!p)
         break;
      root = p;
   }
   if (root->deref_type == nir_deref_type_var) {
      static const char *const precisions[] = {"", " highp", " mediump", " lowp"};
      // The two-bit field selects one of four strings. They carry their own leading blank, so that
      // the empty entry leaves no double blank before the type name.
      fprintf(fp, "%s", precisions[(root->var->data.qualifiers >> 1) & 3]);
   }
   fprintf(fp, " %s)", nir_print_type_name(st, d->type));
   if (d->deref_type == nir_deref_type_cast)
      fprintf(fp, "  (ptr_stride=%u, align_mul=%u, align_offset=%u)", d->cast.ptr_stride,
              d->cast.align_mul, d->cast.align_offset);
   if ((d->deref_type == nir_deref_type_array || d->deref_type == nir_deref_type_ptr_as_array) &&
       d->arr.in_bounds)
      fprintf(fp, "  (in bounds)");
   // For variables and casts the short path is already the whole path. Other derefs get the full
   // one as a trailing comment, since the short form names no more than the parent value.
   if (d->deref_type != nir_deref_type_var && d->deref_type != nir_deref_type_cast) {
      fprintf(fp, "  // &");
      print_full_path(st, d);
   }
}

// ---- Calls and textures ----------------------------------------------------------------------

void print_call_args(nir_print_state *st, nir_func_record *callee, nir_operand *params,
                     unsigned n)
{
   for (unsigned i = 0; i < n; i++) {
      if (i)
         fprintf(st->fp, ", ");
      // Parameter names come from the callee's record. An indirect call has no such record, and an
      // argument without a name is printed as a bare value.
      if (callee && i < callee->num_params && callee->params[i].name)
         fprintf(st->fp, "%s ", callee->params[i].name);
      print_src(st, params[i].value, 0);
   }
}

void print_tex(nir_print_state *st, nir_tex_insn *t)
{
   FILE *fp = st->fp;
   print_def(st, &t->def);
   fprintf(fp, " = (");
   print_kind(fp, t->dest_type);
   fprintf(fp, ")%s", texop_name(t->op));
   bool texture_deref = false, sampler_deref = false;
   for (unsigned s = 0; s < t->num_srcs; s++) {
      const uint32_t k = t->src[s].src_type;
      // Noted while the sources are printed, because the texture and sampler indices further down
      // are shown just when no deref source names the object.
      texture_deref |= k == nir_tex_src_texture_deref || k == nir_tex_src_texture_deref_intrinsic;
      sampler_deref |= k == nir_tex_src_sampler_deref || k == nir_tex_src_sampler_deref_intrinsic;
      if (s)
         fprintf(fp, ", ");
      // The expected type of the source is passed along so that constant operands print inline in
      // that type, for example a float coordinate as a decimal number.
      print_src(st, t->src[s].src.value, nir_tex_src_value_type(t, s));
      fprintf(fp, " %s", tex_src_name(k));
   }
   if (t->tex_flags & NIR_TEX_GATHER_IMPLICIT_LOD)
      fprintf(fp, ", implicit lod");
   // The component field is printed for gathers alone; other operations do not show those bits.
   if (t->op == nir_texop_tg4)
      fprintf(fp, ", %u (gather_component)", t->tex_flags & NIR_TEX_GATHER_COMPONENT_MASK);
   if (nir_tex_has_explicit_gather_offsets(t)) {
      fprintf(fp, ", { (%i, %i)", t->tg4_offsets[0][0], t->tg4_offsets[0][1]);
      for (unsigned i = 1; i < 4; i++)
         fprintf(fp, ", (%i, %i)", t->tg4_offsets[i][0], t->tg4_offsets[i][1]);
      fprintf(fp, " } (offsets)");
   }
   // Without a texture deref the index identifies the texture, and it is printed even when it is
   // 0. The framebuffer fetch form is left out.
   if (t->op != nir_texop_txf_ms_fb && !texture_deref)
      fprintf(fp, ", %u (texture)", t->texture_index);
   if (nir_tex_op_wants_sampler(t) && !sampler_deref)
      fprintf(fp, ", %u (sampler)", t->sampler_index);
   if (t->texture_non_uniform)
      fprintf(fp, ", texture non-uniform");
   if (t->sampler_non_uniform)
      fprintf(fp, ", sampler non-uniform");
   if (t->sparse_residency)
      fprintf(fp, ", sparse");
   if (t->tex_flags & NIR_TEX_SKIP_HELPERS)
      fprintf(fp, ", skip_helpers");
   if (t->backend_flags)
      fprintf(fp, ", backend_flags=0x%X", t->backend_flags);
   fprintf(fp, ", %s", sampler_dim_name(t->sampler_dim));
}

// ---- Intrinsics ------------------------------------------------------------------------------

// The mode that names the location of an io_semantics index, or 0 for a plain number.
uint32_t io_mode(uint32_t intrinsic)
{
   switch (intrinsic) {
   case nir_intrinsic_load_input:
   case nir_intrinsic_load_input_vertex:
   case nir_intrinsic_load_interpolated_input:
   case nir_intrinsic_load_per_primitive_input:
   case nir_intrinsic_load_per_vertex_input: return nir_var_shader_in;
   case nir_intrinsic_load_output:
   case nir_intrinsic_load_per_primitive_output:
   case nir_intrinsic_load_per_vertex_output:
   case nir_intrinsic_store_output:
   case nir_intrinsic_store_per_primitive_output:
   case nir_intrinsic_store_per_vertex_output:
   case nir_intrinsic_store_per_view_output: return nir_var_shader_out;
   // This mode is returned for completeness of the mapping, but the io_semantics printer excludes
   // it from location names, so pixel-local accesses show a plain number.
   case nir_intrinsic_load_pixel_local:
   case nir_intrinsic_store_pixel_local: return nir_var_pixel_local;
   default: return 0;
   }
}

// Prints the separator and then one named index. The separator is written in here, after the test
// for an index that prints nothing, so that no stray comma or bracket is left; false tells that
// nothing was written.
bool print_index_value(nir_print_state *st, nir_intrinsic_insn *in, unsigned kind,
                       const char *sep)
{
   FILE *fp = st->fp;
   // Holds the low 32 bits. Kinds that pack more, such as the transform feedback and matrix
   // descriptions, read the value again at 64 bits in their own case.
   const uint32_t v = (uint32_t)nir_intrinsic_index_get(in, kind);
   const char *name = nir_intrinsic_index_kind_names[kind];
   if (kind == NIR_INTRINSIC_PREAMBLE_CLASS && v == 0)
      return false;
   fprintf(fp, "%s", sep);
   switch (kind) {
   case NIR_INTRINSIC_WRITE_MASK: {
      fprintf(fp, "wrmask=");
      const unsigned n = in->num_components;
      const char *letters = n > 4 ? "abcdefghijklmnop" : "xyzw";
      // Mask bits past the component count are not shown. A mask of 5 on four components gives
      // "wrmask=xz", and 0x21 on eight components gives "wrmask=af".
      for (unsigned c = 0; c < n && c < 16; c++)
         if (v & (1u << c))
            fprintf(fp, "%c", letters[c]);
      break;
   }
   case NIR_INTRINSIC_INTERP_MODE: fprintf(fp, "interp_mode=%s", glsl_interp_mode_label(v)); break;
   case NIR_INTRINSIC_REDUCTION_OP:
   case NIR_INTRINSIC_ALU_OP:
      fprintf(fp, "%s=%s", kind == NIR_INTRINSIC_ALU_OP ? "alu_op" : "reduction_op",
              v < NIR_ALU_OP_COUNT ? nir_alu_op_table[v].name : "???");
      break;
   case NIR_INTRINSIC_IMAGE_DIM: fprintf(fp, "image_dim=%s", sampler_dim_name(v)); break;
   case NIR_INTRINSIC_IMAGE_ARRAY: fprintf(fp, "image_array=%s", v ? "true" : "false"); break;
   case NIR_INTRINSIC_FORMAT: fprintf(fp, "format=%s", nir_print_image_format_name(v)); break;
   case NIR_INTRINSIC_ACCESS: {
      // Names are printed in table order, not in bit order: 0x18 gives "readonly|writeonly"
      // although writeonly is the lower bit.
      static const struct {
         uint32_t bit;
         const char *name;
      } names[] = {{0x1, "coherent"},        {0x2, "restrict"},      {0x4, "volatile"},
                   {0x10, "readonly"},       {0x8, "writeonly"},     {0x20, "non-uniform"},
                   {0x40, "reorderable"},    {0x80, "non-temporal"}, {0x100, "include-helpers"},
                   {0x1000, "speculatable"}, {0x4000, "in-bounds"},  {0x8000, "keep-scalar"},
                   {0x20000, "skip-helpers"}, {0x40000, "atomic"},
                   {0x80000, "fused-eu-disable-korva"}, {0x100000, "sparse"}};
      fprintf(fp, "access=");
      const char *s = "";
      for (const auto &n : names) {
         if (v & n.bit) {
            fprintf(fp, "%s%s", s, n.name);
            s = "|";
         }
      }
      // The separator stays empty until a name has been printed. "none" therefore also appears for
      // a value whose set bits are all absent from the table.
      if (!*s)
         fprintf(fp, "none");
      break;
   }
   case NIR_INTRINSIC_DESC_TYPE:
      fprintf(fp, "desc_type=%s", v == 0 ? "UBO" : v == 1 ? "SSBO" : v == 2 ? "accel-struct" : "unknown");
      break;
   case NIR_INTRINSIC_RESOURCE_TYPE: {
      const char *r = "unknown";
      // The cases are single values and not a mask to be split, so a combination such as 3 prints
      // "unknown".
      switch (v) {
      case 1: r = "sampler"; break;
      case 2: r = "texture"; break;
      case 4: r = "RO-image"; break;
      case 8: r = "RW-image"; break;
      case 16: r = "texture+sampler"; break;
      case 32: r = "UBO"; break;
      case 64: r = "RO-SSBO"; break;
      case 128: r = "RW-SSBO"; break;
      case 256: r = "accel-struct"; break;
      default: break;
      }
      fprintf(fp, "resource_type=%s", r);
      break;
   }
   case NIR_INTRINSIC_SRC_TYPE:
   case NIR_INTRINSIC_DEST_TYPE:
      fprintf(fp, "%s=", kind == NIR_INTRINSIC_SRC_TYPE ? "src_type" : "dest_type");
      print_kind(fp, (nir_alu_type_code)v);
      break;
   case NIR_INTRINSIC_MEMORY_SEMANTICS: {
      static const char *const base[] = {"NONE", "ACQ", "REL", "ACQ|REL"};
      // The low two bits select the ordering and the next two add suffixes: 7 prints
      // "ACQ|REL|AVAILABLE".
      fprintf(fp, "mem_semantics=%s%s%s", base[v & 3], (v & 4) ? "|AVAILABLE" : "",
              (v & 8) ? "|VISIBLE" : "");
      break;
   }
   case NIR_INTRINSIC_MEMORY_MODES: {
      fprintf(fp, "mem_modes=");
      if (!v)
         fprintf(fp, "0");
      const char *s = "";
      for (unsigned bit = 0; bit < 32; bit++) {
         if (v & (1u << bit)) {
            fprintf(fp, "%s%s", s, nir_var_mode_name(1u << bit, true));
            s = "|";
         }
      }
      break;
   }
   case NIR_INTRINSIC_MEMORY_SCOPE:
   case NIR_INTRINSIC_EXECUTION_SCOPE: {
      const char *label = glsl_scope_label(v);
      // Drops the common prefix to keep the line short; a label without it is printed whole. The
      // index name in front tells the memory scope from the execution scope.
      if (!strncmp(label, "SCOPE_", 6))
         label += 6;
      fprintf(fp, "%s=%s", name, label);
      break;
   }
   case NIR_INTRINSIC_IO_SEMANTICS: {
      // The semantics fill two words. In the first, bits 0 to 6 hold the location, 7 to 12 the
      // slot count, 16 to 23 the streams, and most of the others are flags. A low word of 0x105
      // means location 5 and two slots.
      const uint32_t w0 = v, w1 = (uint32_t)(nir_intrinsic_index_get64(in, kind) >> 32);
      const uint32_t mode = io_mode(in->intrinsic);
      const int32_t loc = (int32_t)(w0 & 0x7f);
      std::string loc_name;
      // Turning the number into a name needs both the mode, since inputs and outputs are named
      // separately, and the shader. Without either of them the plain number is printed.
      if (mode && st->shader && mode != nir_var_pixel_local)
         loc_name = nir_print_location_name(st, loc, mode);
      else
         loc_name = std::to_string(loc);
      fprintf(fp, "io location=%s slots=%u", loc_name.c_str(), (w0 >> 7) & 0x3f);
      static const struct {
         unsigned bit;
         const char *name;
      } flags[] = {{30, " explicit_strict"}, {13, " dualsrc"},     {14, " fbfetch"},
                   {15, " coherent"},        {25, " perview"},     {24, " mediump"},
                   {26, " high_16bits"},     {27, " high_dvec2"},  {28, " no_varying"},
                   {29, " no_sysval_output"}};
      for (const auto &f : flags)
         if (w0 & (1u << f.bit))
            fprintf(fp, "%s", f.name);
      // Streams are shown just for output stores of a geometry shader. For other stages or
      // intrinsics these bits are not printed.
      const bool gs_store = st->shader && st->shader->info.stage == ZORN_SHADER_GEOMETRY &&
                            (in->intrinsic == nir_intrinsic_store_output ||
                             in->intrinsic == nir_intrinsic_store_per_primitive_output ||
                             in->intrinsic == nir_intrinsic_store_per_vertex_output ||
                             in->intrinsic == nir_intrinsic_store_per_view_output);
      if (gs_store) {
         fprintf(fp, " gs_streams(");
         for (unsigned c = 0; c < 4; c++)
            fprintf(fp, "%s%c=%u", c ? " " : "", "xyzw"[c], (w0 >> (16 + 2 * c)) & 3);
         fprintf(fp, ")");
      }
      if (w0 & (1u << 31))
         fprintf(fp, " no_validate");
      if (w1 & 1)
         fprintf(fp, " no_signed_zero");
      break;
   }
   case NIR_INTRINSIC_IO_XFB: {
      const uint64_t x = nir_intrinsic_index_get64(in, kind);
      fprintf(fp, "xfb(");
      const char *s = "";
      for (unsigned c = 0; c < 4; c++) {
         // Each component owns 16 bits: the low four are the component count, the next four the
         // buffer, the high byte the offset in units of four. For component 0, 0x0312 prints
         // "components=0..1 buffer=1 offset=12".
         const unsigned first = (unsigned)(x >> (16 * c)) & 0xff, off = (unsigned)(x >> (16 * c + 8)) & 0xff;
         const unsigned count = first & 0xf, buffer = first >> 4;
         // A count of zero means that no output range starts at this component. The separator is
         // set after the first printed range, so skipped components leave no comma.
         if (!count)
            continue;
         if (count == 1)
            fprintf(fp, "%scomponent=%u", s, c);
         else
            fprintf(fp, "%scomponents=%u..%u", s, c, c + count - 1);
         fprintf(fp, " buffer=%u offset=%u", buffer, off * 4);
         s = ", ";
      }
      fprintf(fp, ")");
      break;
   }
   case NIR_INTRINSIC_RAY_QUERY_VALUE: {
      static const char *const names[] = {
         "intersection_type", "intersection_t", "intersection_instance_custom_index",
         "intersection_instance_id", "intersection_instance_sbt_index",
         "intersection_geometry_index", "intersection_primitive_index",
         "intersection_barycentrics", "intersection_front_face",
         "intersection_object_ray_direction", "intersection_object_ray_origin",
         "intersection_object_to_world", "intersection_world_to_object",
         "intersection_candidate_aabb_opaque", "tmin", "flags", "world_ray_direction",
         "world_ray_origin"};
      fprintf(fp, "ray_query_value=%s", v < 18 ? names[v] : "unknown");
      break;
   }
   case NIR_INTRINSIC_ROUNDING_MODE: {
      static const char *const names[] = {"undef", "rtne", "ru", "rd", "rtz"};
      fprintf(fp, "rounding_mode=%s", v < 5 ? names[v] : "unknown");
      break;
   }
   case NIR_INTRINSIC_ATOMIC_OP: {
      static const char *const names[] = {"iadd", "isub", "imin", "umin", "imax", "umax",
                                          "iand", "ior", "ixor", "xchg", "fadd", "fmin",
                                          "fmax", "cmpxchg", "fcmpxchg", "inc_wrap",
                                          "dec_wrap", "ordered_add"};
      fprintf(fp, "atomic_op=%s", v < 18 ? names[v] : "");
      break;
   }
   case NIR_INTRINSIC_RESOURCE_ACCESS_KORVA: {
      static const char *const names[] = {"bindless", "pushable", "sampler", "non-uniform",
                                          "sampler-embedded", "internal"};
      fprintf(fp, "resource_korva=");
      if (!v)
         fprintf(fp, "0");
      const char *s = "";
      for (unsigned bit = 0; bit < 32; bit++) {
         if (v & (1u << bit)) {
            fprintf(fp, "%s%s", s, bit < 6 ? names[bit] : "unknown");
            s = "|";
         }
      }
      break;
   }
   case NIR_INTRINSIC_CMAT_DESC:
   case NIR_INTRINSIC_DST_CMAT_DESC:
   case NIR_INTRINSIC_SRC_CMAT_DESC: {
      const uint64_t raw = nir_intrinsic_index_get64(in, kind);
      glsl_coop_matrix_desc desc;
      // The description is stored in the index as raw bits and copied back into its struct. The
      // struct must not grow beyond 64 bits, or the copy would read past the local variable.
      memcpy(&desc, &raw, sizeof(desc));
      // Type names are printed through the name tables of the print state; a state without them,
      // as may be used for a single instruction, gets a fixed word here.
      if (!st->names) {
         fprintf(fp, "unnamed");
         break;
      }
      const glsl_type *t = glsl_coop_matrix_of(&desc);
      fprintf(fp, "%s", t ? nir_print_type_name(st, t) : "type");
      break;
   }
   case NIR_INTRINSIC_MATRIX_LAYOUT:
      fprintf(fp, "matrix_layout=%s", v == 1 ? "col_major" : v == 2 ? "row_major" : "unknown");
      break;
   case NIR_INTRINSIC_CMAT_SIGNED_MASK: {
      static const char *const names[] = {"A", "B", "C", "Result"};
      fprintf(fp, "cmat_signed=");
      if (!v)
         fprintf(fp, "0");
      const char *s = "";
      for (unsigned bit = 0; bit < 32; bit++) {
         if (v & (1u << bit)) {
            fprintf(fp, "%s%s", s, bit < 4 ? names[bit] : "unknown");
            s = "|";
         }
      }
      break;
   }
   case NIR_INTRINSIC_PREAMBLE_CLASS:
      // A class of 0 has left the function before the separator was written, so this case sees
      // nonzero values alone.
      fprintf(fp, "class=%s", v == 1 ? "image" : "sampler");
      break;
   case NIR_INTRINSIC_FP_MATH_CTRL:
      // Zero means that no restriction applies. It is spelled out because print_float_controls
      // would write nothing and leave an empty entry in the list.
      if (v)
         print_float_controls(fp, v);
      else
         fprintf(fp, "fp-fast-math");
      break;
   // Kinds without a form of their own print as a signed number after their table name, so a
   // negative base stays readable.
   default: fprintf(fp, "%s=%d", name, (int32_t)v); break;
   }
   return true;
}

// The variable comment of input and output intrinsics.
void print_io_comment(nir_print_state *st, nir_intrinsic_insn *in)
{
   if (!st->shader)
      return;
   uint32_t mode;
   switch (in->intrinsic) {
   case nir_intrinsic_load_input:
   case nir_intrinsic_load_interpolated_input:
   case nir_intrinsic_load_per_primitive_input:
   case nir_intrinsic_load_per_vertex_input: mode = nir_var_shader_in; break;
   case nir_intrinsic_load_output:
   case nir_intrinsic_store_output:
   case nir_intrinsic_store_per_vertex_output:
   case nir_intrinsic_store_per_view_output: mode = nir_var_shader_out; break;
   case nir_intrinsic_load_uniform: mode = nir_var_uniform; break;
   default: return;
   }
   // A name stored on the instruction wins over the search through the shader's variables.
   if (in->name) {
      fprintf(st->fp, "  // %s", in->name);
      return;
   }
   // Intrinsics that lack these indices are matched as if they held 0.
   const uint32_t base = nir_intrinsic_has_base(in) ? nir_intrinsic_base(in) : 0;
   const uint32_t comp = nir_intrinsic_has_component(in) ? nir_intrinsic_component(in) : 0;
   // Takes the first named variable with the same mode and driver location; when none matches, no
   // comment is printed.
   for (nir_seq_link *l = nir_seq_list_first(&st->shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *v = nir_link_owner<nir_variable>(l);
      if (nir_var_mode(&v->data) != mode || !v->name || v->data.driver_location != base)
         continue;
      // Several inputs or outputs can share a location and differ in their components, so the
      // component must also lie in the variable's range. A vec2 that starts at component 2 covers
      // 2 and 3: component 3 matches, component 1 does not. Arrays are stripped first so that
      // their length does not widen the range.
      if (mode != nir_var_uniform) {
         const glsl_type *bare = glsl_type_strip_arrays(v->type);
         const unsigned first = v->data.location_frac();
         const unsigned last = first + bare->vector_elements * bare->matrix_columns;
         if (comp < first || comp >= last)
            continue;
      }
      fprintf(st->fp, "  // %s", v->name);
      return;
   }
}

void print_intrinsic(nir_print_state *st, nir_intrinsic_insn *in)
{
   FILE *fp = st->fp;
   const nir_intrinsic_info *info = &nir_intrinsic_table[in->intrinsic];
   if (info->has_dest) {
      print_def(st, &in->def);
      fprintf(fp, " = ");
   } else if (st->result_column) {
      fprintf(fp, "%*s", (int)st->result_column, "");
   }
   fprintf(fp, "@%s", info->name);
   if (info->num_srcs) {
      fprintf(fp, " (");
      for (unsigned s = 0; s < info->num_srcs; s++) {
         if (s)
            fprintf(fp, ", ");
         print_src(st, in->src[s].value, nir_intrinsic_src_type_code(in, s));
      }
      fprintf(fp, ")");
   }
   if (info->num_indices) {
      bool opened = false;
      for (unsigned i = 0; i < info->num_indices; i++) {
         const unsigned kind = info->indices[i];
         // Find out whether this index prints anything before opening the list.
         if (kind == NIR_INTRINSIC_PREAMBLE_CLASS && nir_intrinsic_index_get(in, kind) == 0)
            continue;
         print_index_value(st, in, kind, opened ? ", " : " (");
         opened = true;
      }
      if (opened)
         fprintf(fp, ")");
   }
   print_io_comment(st, in);
}

void print_jump(nir_print_state *st, nir_jump_insn *j)
{
   FILE *fp = st->fp;
   // A missing target prints as block 4294967295, so a half-built jump can still be dumped.
   const auto index = [](nir_bblock *b) { return b ? b->block_num : (unsigned)-1; };
   switch (j->type) {
   case nir_jump_return: fprintf(fp, "return"); break;
   case nir_jump_halt: fprintf(fp, "halt"); break;
   case nir_jump_break: fprintf(fp, "break"); break;
   case nir_jump_continue: fprintf(fp, "continue"); break;
   case nir_jump_goto: fprintf(fp, "goto b%u", index(j->target)); break;
   case nir_jump_goto_if:
      fprintf(fp, "goto b%u if ", index(j->target));
      // The boolean kind makes a constant condition print as true or false.
      print_src(st, j->condition.value, nir_type_bool);
      fprintf(fp, " else b%u", index(j->else_target));
      break;
   default: break;
   }
}

void print_phi(nir_print_state *st, nir_phi_insn *phi)
{
   FILE *fp = st->fp;
   print_def(st, &phi->def);
   fprintf(fp, " = phi ");
   bool first = true;
   // Walks the predecessors in the order given by the print state and looks up the source of each.
   // The text then does not depend on the order of the phi's source list, which keeps dumps
   // comparable line by line.
   for (unsigned p = 0; p < st->num_preds; p++) {
      for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
         nir_phi_source *s = nir_link_owner<nir_phi_source>(l);
         if (s->pred != st->preds[p])
            continue;
         fprintf(fp, "%sb%u: ", first ? "" : ", ", s->pred->block_num);
         print_src(st, s->src.value, 0);
         first = false;
      }
   }
   // When no predecessor array was set up, the sources are printed in list order. A source whose
   // block is not set shows the number 4294967295.
   if (!st->preds) {
      for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
         nir_phi_source *s = nir_link_owner<nir_phi_source>(l);
         fprintf(fp, "%sb%u: ", first ? "" : ", ", s->pred ? s->pred->block_num : (unsigned)-1);
         print_src(st, s->src.value, 0);
         first = false;
      }
   }
}

} // namespace

void nir_print_instr_text(nir_print_state *st, nir_insn *insn, unsigned)
{
   FILE *fp = st->fp;
   // Instructions without a result are moved to the column where the others have their operation.
   // Intrinsics are left out because print_intrinsic pads them itself and they would be shifted
   // twice.
   const bool no_result = !nir_instr_result(insn);
   if (no_result && insn->kind != nir_insn_intrinsic && st->result_column)
      fprintf(fp, "%*s", (int)st->result_column, "");
   switch (insn->kind) {
   case nir_insn_alu: print_alu(st, nir_insn_as_alu(insn)); break;
   case nir_insn_deref: print_deref(st, nir_insn_as_deref(insn)); break;
   case nir_insn_call: {
      nir_call_insn *c = nir_insn_as_call(insn);
      // An indirect call has no callee record; the name stays empty and the called value follows
      // in brackets.
      fprintf(fp, "call %s ", c->callee ? c->callee->name : "");
      if (c->indirect_callee.value) {
         fprintf(fp, "(indirect ");
         print_src(st, c->indirect_callee.value, 0);
         fprintf(fp, ") ");
      }
      print_call_args(st, c->callee, c->params, c->num_params);
      break;
   }
   case nir_insn_tex: print_tex(st, nir_insn_as_tex(insn)); break;
   case nir_insn_intrinsic: print_intrinsic(st, nir_insn_as_intrinsic(insn)); break;
   case nir_insn_load_const:
      print_def(st, &nir_insn_as_load_const(insn)->def);
      fprintf(fp, " = load_const ");
      // No hint is passed, so the definition shows the raw bits with all fitting views, whereas
      // uses of the constant show one.
      print_constant(st, nir_insn_as_load_const(insn), 0, false);
      break;
   case nir_insn_undef:
      print_def(st, &nir_insn_as_undef(insn)->def);
      fprintf(fp, " = undefined");
      break;
   case nir_insn_phi: print_phi(st, nir_insn_as_phi(insn)); break;
   case nir_insn_jump: print_jump(st, nir_insn_as_jump(insn)); break;
   case nir_insn_cmat_call: {
      nir_cmat_call_insn *c = nir_insn_as_cmat_call(insn);
      static const char *const ops[] = {"cmat_call_reduce", "cmat_call_reduce_finish",
                                        "cmat_call_reduce_2x2"};
      fprintf(fp, "%s %s ", c->op < 3 ? ops[c->op] : "cmat_call_per_element",
              c->callee ? c->callee->name : "");
      print_call_args(st, c->callee, c->params, c->num_params);
      break;
   }
   default: break;
   }
}

void nir_print_debug_line(nir_print_state *st, nir_insn *insn, unsigned depth)
{
   nir_debug_prefix *d = nir_insn_debug(insn);
   if (!d)
      return;
   // Prints a line when the offset or the IR line differs from the last record, so a run of
   // instructions from one source place gets a single line. An offset of 0 counts as unknown and
   // prints nothing.
   if (d->spirv_offset &&
       (d->spirv_offset != st->last_debug.spirv_offset || d->nir_line != st->last_debug.nir_line)) {
      nir_print_indent(st, depth);
      fprintf(st->fp, "// 0x%x", d->spirv_offset);
      if (d->filename)
         fprintf(st->fp, " %s:%u:%u", d->filename, d->line, d->column);
      if (d->nir_line)
         fprintf(st->fp, " nir:%u", d->nir_line);
      fprintf(st->fp, "\n");
   }
   // Stored even when nothing was printed. A record with offset 0 between two equal ones thus
   // makes the second print again, while an instruction without any record leaves the state as it
   // was.
   st->last_debug = *d;
}

void nir_print_one_instr(nir_insn *insn, FILE *stream)
{
   nir_print_state st;
   st.fp = stream;
   // An instruction that is not placed in a block is printed without a shader, which means no
   // variable comments and numeric locations.
   if (insn->block) {
      nir_func_body *impl = nir_cf_node_owner_impl(&insn->block->cf);
      if (impl) {
         // The shader is found as the memory parent of the body, so this depends on bodies being
         // allocated directly under their shader.
         st.shader = (nir_shader_ir *)memctx_parent_of(impl);
         // The divergence marks are shown just while the analysis is valid for this body;
         // otherwise the flags on the values could be out of date.
         st.print_divergence = impl->valid_md & nir_metadata_divergence;
      }
   }
   nir_print_debug_line(&st, insn, 0);
   nir_print_instr_text(&st, insn, 0);
}
