// Cooperative matrices in the interpreter. Every lane holds the whole matrix in its variable,
// row by row: the matrix a scope of one invocation holds, and the same matrix in every lane of
// a wider scope as long as the lanes agree. The length of a matrix is then rows x columns, and
// element i is element i of that row-major order.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "compiler/ir/nir_info.h"
#include "interp_internal.h"

namespace {

// A matrix's dimensions, element kind and element width in bits. count() * bytes() is the space
// its variable takes with no padding between rows: 4 rows by 3 columns of 16-bit elements give 12
// elements of 2 bytes, 24 bytes in all.
struct cmat_shape {
   unsigned rows, cols, kind, bits;
   unsigned count() const { return rows * cols; }
   unsigned bytes() const { return bits / 8; }
};

cmat_shape shape_of(const glsl_type *t)
{
   // Tested before t->cmat is touched, because the descriptor means something only for a
   // cooperative-matrix type.
   if (glsl_get_base_kind(t) != GLSL_TYPE_COOP_MATRIX)
      interp_fail("a cooperative-matrix operand of type %s", glsl_type_name(t));
   const glsl_coop_matrix_desc &d = t->cmat;
   return {d.rows, d.columns, d.element_kind, glsl_base_kind_bit_size(d.element_kind)};
}

// The operand itself is only an address, so the type has to come from the deref that produced it.
// The producer must be that deref directly; an address that went through another instruction is
// rejected.
const glsl_type *deref_type(const nir_value *v)
{
   nir_insn *p = nir_value_producer(v);
   if (p->kind != nir_insn_deref)
      interp_fail("a cooperative-matrix operand that is not a deref");
   return nir_insn_as_deref(p)->type;
}

cmat_shape operand_shape(const nir_intrinsic_insn *in, unsigned s)
{
   return shape_of(deref_type(in->src[s].value));
}

// Component 0 of the operand, read as 64 bits, is where this lane's matrix variable lives. Each
// lane has its own value here, so the result must not be reused for another lane.
uint64_t address(interp_frame *f, const nir_intrinsic_insn *in, unsigned s, unsigned lane)
{
   return interp_read(f, in->src[s].value, lane)[0].u64;
}

// Pulls the whole matrix into local slots, element i of the row-major order in v[i]. The handlers
// finish these reads before they call write_matrix, so a destination that is also a source does
// not disturb the operands.
std::vector<nir_const_slot> read_matrix(interp_machine *m, uint64_t at, const cmat_shape &s)
{
   std::vector<nir_const_slot> v(s.count());
   interp_load_values(m, at, v.data(), s.count(), s.bits);
   return v;
}

// The mirror of read_matrix: element i goes to at + i * bytes(), so element 5 of a 32-bit matrix
// lands 20 bytes in.
void write_matrix(interp_machine *m, uint64_t at, const cmat_shape &s,
                  const std::vector<nir_const_slot> &v)
{
   // One element at a time: a write mask covers 32 components, a matrix has more.
   for (unsigned i = 0; i < s.count(); i++)
      interp_store_values(m, at + (uint64_t)i * s.bytes(), &v[i], 1, s.bits, 1);
}

// Chooses between float and integer arithmetic in convert and muladd. A kind that is not listed
// takes the integer path, so a new float kind has to be added here.
bool is_float_kind(unsigned kind)
{
   switch (kind) {
   case GLSL_TYPE_FLOAT: case GLSL_TYPE_FLOAT16: case GLSL_TYPE_DOUBLE: case GLSL_TYPE_BFLOAT16:
   case GLSL_TYPE_FLOAT_E4M3FN: case GLSL_TYPE_FLOAT_E5M2:
      return true;
   default:
      return false;
   }
}

// Runs a one-component ALU operation through the interpreter's own evaluator. For a conversion,
// bits is the width of the source; the width of the result follows from the opcode.
nir_const_slot eval1(interp_machine *m, uint32_t op, unsigned bits, nir_const_slot a)
{
   nir_const_slot r = {};
   const nir_const_slot *srcs[1] = {&a};
   interp_eval_alu(m, op, &r, 1, bits, srcs);
   return r;
}

nir_const_slot eval2(interp_machine *m, uint32_t op, unsigned bits, nir_const_slot a,
                     nir_const_slot b)
{
   nir_const_slot r = {};
   const nir_const_slot *srcs[2] = {&a, &b};
   interp_eval_alu(m, op, &r, 1, bits, srcs);
   return r;
}

// An element converted between two element kinds; integer sources and results are signed as
// the mask says (bit 0 the source, bit 3 the result).
nir_const_slot convert(interp_machine *m, nir_const_slot v, const cmat_shape &from,
                       const cmat_shape &to, uint32_t signed_mask, bool saturate)
{
   // The mask matters only for integers. With mask 9 an 8-bit 0xff widened to 32 bits is -1; with
   // mask 0 it is 255.
   const unsigned src_base = is_float_kind(from.kind) ? nir_type_float
                             : signed_mask & 1        ? nir_type_int
                                                      : nir_type_uint;
   const unsigned dst_base = is_float_kind(to.kind) ? nir_type_float
                             : signed_mask & 8      ? nir_type_int
                                                    : nir_type_uint;
   // Saturation is reported as a failure instead of being dropped silently. muladd passes false
   // here because it saturates in its additions, not in its conversions.
   if (saturate)
      interp_fail("saturating cooperative-matrix conversions");
   const uint32_t op = nir_conversion_opcode((nir_alu_type_code)(src_base | from.bits),
                                             (nir_alu_type_code)(dst_base | to.bits), 0);
   // With no opcode to run, the raw bits are taken at the source width and put back at the result
   // width, with no arithmetic on the value.
   if (op == NIR_OP_NONE)
      return interp_slot_of_bits(interp_slot_bits(v, from.bits), to.bits);
   return interp_slot_of_bits(interp_slot_bits(eval1(m, op, from.bits, v), to.bits), to.bits);
}

// A, B and C of a multiply-add widened to the result's kind by their signedness.
void muladd(interp_machine *m, interp_frame *f, const nir_intrinsic_insn *in, unsigned lane)
{
   const cmat_shape r = operand_shape(in, 0), a = operand_shape(in, 1), b = operand_shape(in, 2),
                    c = operand_shape(in, 3);
   // A is rows x K, B is K x columns, and C has the shape of the result: A of 2x3 and B of 3x4
   // need C and the result to be 2x4. The index arithmetic below relies on this to stay inside the
   // three vectors.
   if (a.cols != b.rows || a.rows != r.rows || b.cols != r.cols || c.rows != r.rows ||
       c.cols != r.cols)
      interp_fail("a cooperative-matrix multiply-add of mismatched shapes");
   const uint32_t sm = nir_intrinsic_cmat_signed_mask(in);
   const bool sat = nir_intrinsic_saturate(in);
   std::vector<nir_const_slot> va = read_matrix(m, address(f, in, 1, lane), a);
   std::vector<nir_const_slot> vb = read_matrix(m, address(f, in, 2, lane), b);
   std::vector<nir_const_slot> vc = read_matrix(m, address(f, in, 3, lane), c);
   const bool fl = is_float_kind(r.kind);
   // The result's sign flag stays at bit 3, where convert looks for it, and is combined with each
   // operand's own flag below.
   const uint32_t rs = sm & 8 ? 8 : 0;
   std::vector<nir_const_slot> out(r.count());
   for (unsigned i = 0; i < r.rows; i++)
      for (unsigned j = 0; j < r.cols; j++) {
         // convert reads the source sign from bit 0 only, so C's flag is moved down from bit 2,
         // and B's from bit 1 further on. A mask of 12 gives 9 for C and 8 for A and B. The sum
         // starts from C, and the products are added to it in order of k.
         nir_const_slot acc = convert(m, vc[i * c.cols + j], c, r, (sm >> 2 & 1) | rs, false);
         for (unsigned k = 0; k < a.cols; k++) {
            const nir_const_slot x = convert(m, va[i * a.cols + k], a, r, (sm & 1) | rs, false);
            const nir_const_slot y = convert(m, vb[k * b.cols + j], b, r, (sm >> 1 & 1) | rs, false);
            // Product and sum are two operations at the result's width, so a float element is
            // rounded after each of them and not fused.
            const nir_const_slot p = eval2(m, fl ? nir_op_fmul : nir_op_imul, r.bits, x, y);
            // The saturate flag affects integer sums only, and the result's signedness picks the
            // limit. In 8 unsigned bits 250 + 10 stays at 255 with it and wraps to 4 without it.
            // The clamp applies at each addition, not once at the end.
            const uint32_t add = fl ? nir_op_fadd
                                 : sat ? (rs ? nir_op_iadd_sat : nir_op_uadd_sat)
                                       : nir_op_iadd;
            acc = eval2(m, add, r.bits, acc, p);
         }
         out[i * r.cols + j] = interp_slot_of_bits(interp_slot_bits(acc, r.bits), r.bits);
      }
   write_matrix(m, address(f, in, 0, lane), r, out);
}

// Loads and stores: element (row, column) at row x stride + column (row-major, layout 2) or
// column x stride + row elements of the pointer's type from the pointer.
uint64_t element_address(uint64_t base, unsigned layout, uint64_t stride, unsigned row,
                         unsigned col, unsigned elem_bytes)
{
   // With a stride of 8 and 4-byte elements, row 1, column 3 is index 1 * 8 + 3 = 11, or 44 bytes,
   // in layout 2, and index 3 * 8 + 1 = 25, or 100 bytes, otherwise. Any layout other than 2 is
   // treated as column-major.
   const uint64_t index = layout == 2 ? row * stride + col : col * stride + row;
   return base + index * elem_bytes;
}

void load_store(interp_machine *m, interp_frame *f, const nir_intrinsic_insn *in, unsigned lane,
                bool load)
{
   // The destination comes first in both intrinsics, so the matrix and the pointer trade places: a
   // load has the matrix in source 0, a store has it in source 1.
   const unsigned mat = load ? 0 : 1, ptr = load ? 1 : 0;
   const cmat_shape s = operand_shape(in, mat);
   const glsl_type *pointee = deref_type(in->src[ptr].value);
   // Positions are counted in units of the pointee, not of the matrix element. A size of 0 is
   // raised to 1, as otherwise every element would fall on the base address.
   const unsigned elem_bytes = (unsigned)std::max<uint64_t>(1, interp_type_size(pointee, false));
   const uint64_t stride = interp_read_u64(f, in->src[2].value, lane, 0);
   const unsigned layout = nir_intrinsic_matrix_layout(in);
   const uint64_t base = address(f, in, ptr, lane);
   std::vector<nir_const_slot> v(s.count());
   if (!load)
      v = read_matrix(m, address(f, in, mat, lane), s);
   for (unsigned r = 0; r < s.rows; r++)
      for (unsigned c = 0; c < s.cols; c++) {
         const uint64_t at = element_address(base, layout, stride, r, c, elem_bytes);
         if (load)
            interp_load_values(m, at, &v[r * s.cols + c], 1, s.bits);
         else
            interp_store_values(m, at, &v[r * s.cols + c], 1, s.bits, 1);
      }
   // A load gathers all elements first and fills the matrix variable in one go at the end.
   if (load)
      write_matrix(m, address(f, in, mat, lane), s, v);
}

void exec_lane(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in, unsigned lane)
{
   switch (in->intrinsic) {
   case nir_intrinsic_cmat_load: load_store(m, f, in, lane, true); return;
   case nir_intrinsic_cmat_store: load_store(m, f, in, lane, false); return;
   case nir_intrinsic_cmat_muladd: muladd(m, f, in, lane); return;
   case nir_intrinsic_cmat_length: {
      glsl_coop_matrix_desc d;
      const uint64_t bits = nir_intrinsic_cmat_desc(in);
      // The descriptor travels as a 64-bit constant on the instruction. Copying the bytes stays in
      // bounds only while glsl_coop_matrix_desc is no larger than 8 bytes.
      memcpy(&d, &bits, sizeof(d));
      interp_slots(f, &in->def, lane)[0] = interp_slot_of_bits((uint64_t)d.rows * d.columns, 32);
      return;
   }
   case nir_intrinsic_cmat_construct: {
      const cmat_shape s = operand_shape(in, 0);
      const nir_const_slot v = interp_read(f, in->src[1].value, lane)[0];
      write_matrix(m, address(f, in, 0, lane), s, std::vector<nir_const_slot>(s.count(), v));
      return;
   }
   case nir_intrinsic_cmat_copy: case nir_intrinsic_cmat_bitcast: {
      const cmat_shape d = operand_shape(in, 0), s = operand_shape(in, 1);
      // Only the total size has to agree, since raw bytes are moved: 2x2 of 32 bits and 2x4 of 16
      // bits are both 16 bytes, so a bitcast between them passes.
      if (d.count() * d.bytes() != s.count() * s.bytes())
         interp_fail("a cooperative-matrix copy between matrices of different sizes");
      std::vector<uint8_t> bytes(s.count() * s.bytes());
      interp_mem_read(m, address(f, in, 1, lane), bytes.data(), bytes.size());
      interp_mem_write(m, address(f, in, 0, lane), bytes.data(), bytes.size());
      return;
   }
   case nir_intrinsic_cmat_extract: {
      const cmat_shape s = operand_shape(in, 0);
      const uint64_t i = interp_read_u64(f, in->src[1].value, lane, 0);
      // The index is flat and row-major: in a 4x3 matrix element 7 is row 2, column 1. An index
      // equal to the count is already outside.
      if (i >= s.count())
         interp_fail("cooperative-matrix element %llu of %u", (unsigned long long)i, s.count());
      interp_load_values(m, address(f, in, 0, lane) + i * s.bytes(), interp_slots(f, &in->def, lane),
                         1, s.bits);
      return;
   }
   case nir_intrinsic_cmat_insert: {
      const cmat_shape s = operand_shape(in, 0);
      const uint64_t i = interp_read_u64(f, in->src[3].value, lane, 0);
      if (i >= s.count())
         interp_fail("cooperative-matrix element %llu of %u", (unsigned long long)i, s.count());
      // Source 2 is the matrix to start from and source 0 the one to write, so the elements other
      // than i are carried over unchanged.
      std::vector<nir_const_slot> v = read_matrix(m, address(f, in, 2, lane), s);
      v[i] = interp_read(f, in->src[1].value, lane)[0];
      write_matrix(m, address(f, in, 0, lane), s, v);
      return;
   }
   case nir_intrinsic_cmat_transpose: {
      const cmat_shape d = operand_shape(in, 0), s = operand_shape(in, 1);
      if (d.rows != s.cols || d.cols != s.rows)
         interp_fail("a cooperative-matrix transpose of mismatched shapes");
      const std::vector<nir_const_slot> v = read_matrix(m, address(f, in, 1, lane), s);
      std::vector<nir_const_slot> out(d.count());
      // Element (r, c) of the result is element (c, r) of the source, and each side uses its own
      // column count. From a 2x3 source, (2, 0) is read at 0 * 3 + 2 = 2 and written at 2 * 2 + 0
      // = 4.
      for (unsigned r = 0; r < d.rows; r++)
         for (unsigned c = 0; c < d.cols; c++)
            out[r * d.cols + c] = convert(m, v[c * s.cols + r], s, d, 0, false);
      write_matrix(m, address(f, in, 0, lane), d, out);
      return;
   }
   case nir_intrinsic_cmat_convert: {
      const cmat_shape d = operand_shape(in, 0), s = operand_shape(in, 1);
      if (d.count() != s.count())
         interp_fail("a cooperative-matrix conversion of mismatched shapes");
      const std::vector<nir_const_slot> v = read_matrix(m, address(f, in, 1, lane), s);
      std::vector<nir_const_slot> out(d.count());
      for (unsigned i = 0; i < d.count(); i++)
         out[i] = convert(m, v[i], s, d, nir_intrinsic_cmat_signed_mask(in), nir_intrinsic_saturate(in));
      write_matrix(m, address(f, in, 0, lane), d, out);
      return;
   }
   case nir_intrinsic_cmat_unary_op: case nir_intrinsic_cmat_binary_op:
   case nir_intrinsic_cmat_scalar_op: {
      const cmat_shape d = operand_shape(in, 0), s = operand_shape(in, 1);
      const std::vector<nir_const_slot> x = read_matrix(m, address(f, in, 1, lane), s);
      // Left empty for a unary operation, which is how the loop below picks eval1. A scalar
      // operand is repeated for each element so that it can share the binary path.
      std::vector<nir_const_slot> y;
      if (in->intrinsic == nir_intrinsic_cmat_binary_op)
         y = read_matrix(m, address(f, in, 2, lane), operand_shape(in, 2));
      else if (in->intrinsic == nir_intrinsic_cmat_scalar_op)
         y.assign(s.count(), interp_read(f, in->src[2].value, lane)[0]);
      std::vector<nir_const_slot> out(d.count());
      const uint32_t op = nir_intrinsic_alu_op(in);
      for (unsigned i = 0; i < d.count(); i++) {
         const nir_const_slot r = y.empty() ? eval1(m, op, s.bits, x[i]) : eval2(m, op, s.bits, x[i], y[i]);
         out[i] = interp_slot_of_bits(interp_slot_bits(r, d.bits), d.bits);
      }
      write_matrix(m, address(f, in, 0, lane), d, out);
      return;
   }
   default:
      interp_fail("cooperative-matrix intrinsic %s", nir_intrinsic_table[in->intrinsic].name);
   }
}

} // namespace

bool interp_exec_cmat_intrinsic(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                                interp_mask mask)
{
   const std::string_view name = nir_intrinsic_table[in->intrinsic].name;
   // Intrinsics are claimed by name prefix, before any lane runs, and false leaves the frame
   // untouched. A new cmat_ intrinsic without a case in exec_lane therefore ends in its default
   // failure.
   if (name.substr(0, 5) != "cmat_")
      return false;
   INTERP_FOREACH_LANE(lane, mask)
   exec_lane(m, f, in, lane);
   // Comes after the lanes, which have by then put their values in the slots, as length and
   // extract do. The other handlers write their result to memory.
   if (nir_intrinsic_table[in->intrinsic].has_dest)
      interp_define(m, f, &in->def, mask);
   return true;
}

uint64_t interp_cmat_size(const glsl_type *type)
{
   // Must match the packing that read_matrix and write_matrix use; a variable given less room
   // would be overrun by write_matrix.
   const cmat_shape s = shape_of(type);
   return (uint64_t)s.count() * s.bytes();
}
