// The 64-bit integer lowering proved with Z3: the lowered straight-line code of each operation,
// read back from the IR as bit-vector terms, equals the 64-bit operation for every input. The
// products whose proof needs two multipliers shown equal (imul, imul_2x32_64, the high halves)
// are out of reach of the solver in test time; the host checks cover them.
#include <gtest/gtest.h>

#include <z3.h>

#include <map>
#include <string>
#include <vector>

#include "compiler/ir/lower/nir_lower_64bit.h"
#include "interp_test_build.h"

namespace {

// Terms of a Z3 context for the values of one body; one-bit values are Booleans.
class z3_reader {
 public:
   // Z3_mk_context, unlike Z3_mk_context_rc, leaves the lifetime of terms to the context, so
   // Z3_ast handles can be stored in the maps without counting references. They stay usable until
   // the destructor deletes the context.
   z3_reader()
   {
      Z3_config cfg = Z3_mk_config();
      ctx_ = Z3_mk_context(cfg);
      Z3_del_config(cfg);
   }
   ~z3_reader() { Z3_del_context(ctx_); }
   // The context has one owner; a copy would make two destructors delete the same one.
   z3_reader(const z3_reader &) = delete;
   z3_reader &operator=(const z3_reader &) = delete;

   Z3_context ctx() const { return ctx_; }
   Z3_ast bv(uint64_t v, unsigned bits) const
   {
      return Z3_mk_unsigned_int64(ctx_, v, Z3_mk_bv_sort(ctx_, bits));
   }
   // One constant per base, created at the first request and returned again afterwards. The second
   // read of the body therefore uses the same in0 as the first, without which the two results
   // would be unrelated and no proof could succeed. On a repeated base the width argument is
   // ignored.
   Z3_ast input(uint32_t base, unsigned bits)
   {
      auto it = inputs_.find(base);
      if (it != inputs_.end())
         return it->second;
      const std::string name = "in" + std::to_string(base);
      Z3_sort sort = bits == 1 ? Z3_mk_bool_sort(ctx_) : Z3_mk_bv_sort(ctx_, bits);
      Z3_ast a = Z3_mk_const(ctx_, Z3_mk_string_symbol(ctx_, name.c_str()), sort);
      inputs_[base] = a;
      return a;
   }
   // Reads every instruction of a one-block body; "" or what could not be modelled.
   std::string read(nir_bblock *block)
   {
      // List order is enough: in a single block a value is defined before it is used, so its
      // operands already have terms. Reading stops at the first failure.
      for (nir_insn *i = nir_block_first_insn(block); i; i = nir_insn_next(i)) {
         const std::string e = read_insn(i);
         if (!e.empty())
            return e;
      }
      return "";
   }
   // Keyed by the base of the output intrinsic. Entries survive until the caller clears them, so
   // clear the map before reading a changed body.
   std::map<uint32_t, Z3_ast> outputs;

   // "" when no assignment of the inputs makes a and b differ, else a counterexample.
   std::string prove_equal(Z3_ast a, Z3_ast b)
   {
      // Solvers are counted by hand even in this kind of context, hence the inc_ref here and the
      // dec_ref on the single way out.
      Z3_solver s = Z3_mk_solver(ctx_);
      Z3_solver_inc_ref(ctx_, s);
      // The solver is asked for a difference, so an unsatisfiable answer is the proof. Both terms
      // must have the same sort.
      Z3_solver_assert(ctx_, s, Z3_mk_not(ctx_, Z3_mk_eq(ctx_, a, b)));
      // An undecided result is reported as text too, so a solver that gives up cannot pass for a
      // proof.
      const Z3_lbool r = Z3_solver_check(ctx_, s);
      std::string out;
      if (r == Z3_L_TRUE)
         out = std::string("counterexample: ") + Z3_model_to_string(ctx_, Z3_solver_get_model(ctx_, s));
      else if (r == Z3_L_UNDEF)
         out = "Z3 gave up";
      Z3_solver_dec_ref(ctx_, s);
      return out;
   }

 private:
   // at() throws for a value that has not been read, instead of yielding a null term.
   Z3_ast term(const nir_value *v) { return terms_.at(v); }
   Z3_ast operand(nir_alu_insn *alu, unsigned i) { return term(alu->src[i].src.value); }
   Z3_ast ite(Z3_ast c, Z3_ast a, Z3_ast b) { return Z3_mk_ite(ctx_, c, a, b); }
   // A shift count of the IR: modulo the width of the shifted value.
   Z3_ast count(Z3_ast c, unsigned width)
   {
      // Z3 does not wrap shift counts: a count at or above the width shifts everything out. The
      // mask gives the modulo, so for width 64 a count of 65 becomes 65 & 63 = 1.
      Z3_ast masked = Z3_mk_bvand(ctx_, c, bv(width - 1, 32));
      // Z3 wants the count as wide as the shifted value, while the IR count has 32 bits. Width
      // must be at least 32, or the subtraction wraps.
      return width == 32 ? masked : Z3_mk_zero_ext(ctx_, width - 32, masked);
   }

   std::string read_insn(nir_insn *insn)
   {
      switch (insn->kind) {
      case nir_insn_load_const: {
         nir_load_const_insn *k = nir_insn_as_load_const(insn);
         if (k->def.num_components != 1)
            return "a vector constant";
         const unsigned bits = k->def.bit_size;
         // Narrow constants are cut to their size, for example 8 bits with the mask (1u << 8) - 1
         // = 0xff. Size 32 has its own mask because shifting 1u by 32 is undefined.
         terms_[&k->def] = bits == 1 ? (k->value[0].u8 ? Z3_mk_true(ctx_) : Z3_mk_false(ctx_))
                                     : bv(bits == 64 ? k->value[0].u64 : k->value[0].u32 & (bits == 32 ? ~0u : (1u << bits) - 1), bits);
         return "";
      }
      case nir_insn_intrinsic: {
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
         if (in->intrinsic == nir_intrinsic_unit_test_divergent_input) {
            terms_[&in->def] = input((uint32_t)nir_intrinsic_base(in), in->def.bit_size);
            return "";
         }
         if (in->intrinsic == nir_intrinsic_unit_test_output) {
            outputs[(uint32_t)nir_intrinsic_base(in)] = term(in->src[0].value);
            return "";
         }
         return std::string("intrinsic ") + nir_intrinsic_table[in->intrinsic].name;
      }
      case nir_insn_alu: return read_alu(nir_insn_as_alu(insn));
      default: return "an instruction of another kind";
      }
   }

   std::string read_alu(nir_alu_insn *alu)
   {
      // Terms stand for scalars, so an operand must be component 0 of a one-component value;
      // operand() relies on this check and ignores swizzles.
      for (unsigned i = 0; i < nir_alu_op_table[alu->op].num_inputs; i++)
         if (alu->src[i].src.value->num_components != 1 || alu->src[i].swizzle[0] != 0)
            return "a swizzled operand";
      const unsigned w = alu->def.bit_size;
      Z3_context c = ctx_;
      Z3_ast a = operand(alu, 0);
      Z3_ast b = nir_alu_op_table[alu->op].num_inputs > 1 ? operand(alu, 1) : nullptr;
      Z3_ast r = nullptr;
      // Taken from the source, not the result. Booleans and bit-vectors are different sorts in Z3
      // and need different constructors for the logic operations.
      const bool bools = alu->src[0].src.value->bit_size == 1;
      switch (alu->op) {
      case nir_op_mov: r = a; break;
      case nir_op_unpack_64_2x32_split_x: r = Z3_mk_extract(c, 31, 0, a); break;
      case nir_op_unpack_64_2x32_split_y: r = Z3_mk_extract(c, 63, 32, a); break;
      // Z3 puts the first argument of a concat in the high bits, so the operands are swapped: a =
      // 1, b = 2 gives 0x0000000200000001.
      case nir_op_pack_64_2x32_split: r = Z3_mk_concat(c, b, a); break;
      case nir_op_u2u32: r = Z3_mk_extract(c, 31, 0, a); break;
      case nir_op_i2i32: r = Z3_mk_extract(c, 31, 0, a); break;
      case nir_op_u2u64: r = Z3_mk_zero_ext(c, 64 - alu->src[0].src.value->bit_size, a); break;
      case nir_op_i2i64: r = Z3_mk_sign_ext(c, 64 - alu->src[0].src.value->bit_size, a); break;
      case nir_op_iadd: r = Z3_mk_bvadd(c, a, b); break;
      case nir_op_isub: r = Z3_mk_bvsub(c, a, b); break;
      case nir_op_ineg: r = Z3_mk_bvneg(c, a); break;
      case nir_op_imul: r = Z3_mk_bvmul(c, a, b); break;
      case nir_op_iand: r = bools ? mk_and(a, b) : Z3_mk_bvand(c, a, b); break;
      case nir_op_ior: r = bools ? mk_or(a, b) : Z3_mk_bvor(c, a, b); break;
      case nir_op_ixor: r = bools ? Z3_mk_xor(c, a, b) : Z3_mk_bvxor(c, a, b); break;
      case nir_op_inot: r = bools ? Z3_mk_not(c, a) : Z3_mk_bvnot(c, a); break;
      case nir_op_ieq: r = Z3_mk_eq(c, a, b); break;
      case nir_op_ine: r = Z3_mk_not(c, Z3_mk_eq(c, a, b)); break;
      case nir_op_ult: r = Z3_mk_bvult(c, a, b); break;
      case nir_op_uge: r = Z3_mk_bvuge(c, a, b); break;
      case nir_op_ilt: r = Z3_mk_bvslt(c, a, b); break;
      case nir_op_ige: r = Z3_mk_bvsge(c, a, b); break;
      case nir_op_bcsel: r = ite(a, b, operand(alu, 2)); break;
      case nir_op_b2i32: r = ite(a, bv(1, 32), bv(0, 32)); break;
      case nir_op_ishl: r = Z3_mk_bvshl(c, a, count(b, w)); break;
      case nir_op_ushr: r = Z3_mk_bvlshr(c, a, count(b, w)); break;
      case nir_op_ishr: r = Z3_mk_bvashr(c, a, count(b, w)); break;
      // Negation wraps, so the most negative value maps to itself.
      case nir_op_iabs: r = ite(Z3_mk_bvslt(c, a, bv(0, w)), Z3_mk_bvneg(c, a), a); break;
      case nir_op_imax: r = ite(Z3_mk_bvslt(c, a, b), b, a); break;
      case nir_op_imin: r = ite(Z3_mk_bvslt(c, a, b), a, b); break;
      case nir_op_umax: r = ite(Z3_mk_bvult(c, a, b), b, a); break;
      case nir_op_umin: r = ite(Z3_mk_bvult(c, a, b), a, b); break;
      // Bits set in a take b, the others take the third operand: a = 1100, b = 1010 and 0101 give
      // 1000 | 0001 = 1001.
      case nir_op_bitfield_select:
         r = Z3_mk_bvor(c, Z3_mk_bvand(c, a, b), Z3_mk_bvand(c, Z3_mk_bvnot(c, a), operand(alu, 2)));
         break;
      // Widening comes before the multiplication, which in Z3 keeps only the operand width and
      // would lose the upper half.
      case nir_op_umul_2x32_64: r = Z3_mk_bvmul(c, Z3_mk_zero_ext(c, 32, a), Z3_mk_zero_ext(c, 32, b)); break;
      case nir_op_imul_2x32_64: r = Z3_mk_bvmul(c, Z3_mk_sign_ext(c, 32, a), Z3_mk_sign_ext(c, 32, b)); break;
      // The product is formed at 2w bits and its upper w bits are kept. For w = 32, 0x80000000
      // squared is 0x4000000000000000, giving 0x40000000.
      case nir_op_umul_high:
         r = Z3_mk_extract(c, 2 * w - 1, w, Z3_mk_bvmul(c, Z3_mk_zero_ext(c, w, a), Z3_mk_zero_ext(c, w, b)));
         break;
      case nir_op_imul_high:
         r = Z3_mk_extract(c, 2 * w - 1, w, Z3_mk_bvmul(c, Z3_mk_sign_ext(c, w, a), Z3_mk_sign_ext(c, w, b)));
         break;
      default: return std::string("opcode ") + nir_alu_op_table[alu->op].name;
      }
      terms_[&alu->def] = r;
      return "";
   }
   Z3_ast mk_and(Z3_ast a, Z3_ast b)
   {
      Z3_ast args[2] = {a, b};
      return Z3_mk_and(ctx_, 2, args);
   }
   Z3_ast mk_or(Z3_ast a, Z3_ast b)
   {
      Z3_ast args[2] = {a, b};
      return Z3_mk_or(ctx_, 2, args);
   }

   Z3_context ctx_;
   std::map<uint32_t, Z3_ast> inputs_;
   // Keyed by address. After a pass has changed the body, old entries may remain, but a definition
   // overwrites its entry before any use in the block reads it.
   std::map<const nir_value *, Z3_ast> terms_;
};

// src_bits holds one width per source of op, at most three, the size of the array in the test.
struct proof_case {
   const char *name;
   uint32_t op;
   std::vector<unsigned> src_bits;
};

// GoogleTest finds this by argument lookup and prints the name in place of the raw bytes.
void PrintTo(const proof_case &c, std::ostream *os)
{
   *os << c.name;
}

class LowerInt64Proof : public InterpTest, public ::testing::WithParamInterface<proof_case> {};

TEST_P(LowerInt64Proof, TheLoweredCodeEqualsTheOperation)
{
   const proof_case &c = GetParam();
   nir_value *s[3] = {};
   // The source index doubles as the input base, so source 1 becomes the Z3 constant in1.
   for (unsigned i = 0; i < c.src_bits.size(); i++)
      s[i] = divergent_input(entry(), i, 1, c.src_bits[i]);
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
   output(entry(), 0, nir_builder_alu_src_array(&b, c.op, s));

   // The reference: the unlowered operation read the same way.
   z3_reader z3;
   // This has to come before the pass, which rewrites the same shader in place. The reference term
   // lives in the Z3 context and does not depend on the IR afterwards.
   ASSERT_EQ(z3.read(entry()), "");
   Z3_ast reference = z3.outputs.at(0);
   // All option bits are set, so no operation is left out by choice.
   options.lower_int64_options = ~0u;
   // The pass must report progress; otherwise the proof would compare the operation with itself.
   ASSERT_TRUE(nir_pass_lower_int64(shader));
   ASSERT_EQ(validate(), "");
   // Without this, a lowered body that lost its output would leave the reference in place and
   // compare equal.
   z3.outputs.clear();
   ASSERT_EQ(z3.read(entry()), "");
   EXPECT_EQ(z3.prove_equal(z3.outputs.at(0), reference), "");
}

// Shift counts are 32 bits wide and the bcsel condition is one bit, so those widths differ from
// the 64-bit data. The names become test name suffixes and must be unique, using letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
   Ops, LowerInt64Proof,
   ::testing::Values(proof_case{"iadd", nir_op_iadd, {64, 64}}, proof_case{"isub", nir_op_isub, {64, 64}},
                     proof_case{"ineg", nir_op_ineg, {64}}, proof_case{"iabs", nir_op_iabs, {64}},
                     proof_case{"iand", nir_op_iand, {64, 64}}, proof_case{"ixor", nir_op_ixor, {64, 64}},
                     proof_case{"inot", nir_op_inot, {64}},
                     proof_case{"bitfield_select", nir_op_bitfield_select, {64, 64, 64}},
                     proof_case{"bcsel", nir_op_bcsel, {1, 64, 64}},
                     proof_case{"ieq", nir_op_ieq, {64, 64}}, proof_case{"ine", nir_op_ine, {64, 64}},
                     proof_case{"ilt", nir_op_ilt, {64, 64}}, proof_case{"ige", nir_op_ige, {64, 64}},
                     proof_case{"ult", nir_op_ult, {64, 64}}, proof_case{"uge", nir_op_uge, {64, 64}},
                     proof_case{"imin", nir_op_imin, {64, 64}}, proof_case{"imax", nir_op_imax, {64, 64}},
                     proof_case{"umin", nir_op_umin, {64, 64}}, proof_case{"umax", nir_op_umax, {64, 64}},
                     proof_case{"ishl", nir_op_ishl, {64, 32}}, proof_case{"ushr", nir_op_ushr, {64, 32}},
                     proof_case{"ishr", nir_op_ishr, {64, 32}},
                     proof_case{"umul_2x32_64", nir_op_umul_2x32_64, {32, 32}},
                     proof_case{"i2i64", nir_op_i2i64, {32}}, proof_case{"u2u64", nir_op_u2u64, {32}},
                     proof_case{"i2i32", nir_op_i2i32, {64}}),
   [](const ::testing::TestParamInfo<proof_case> &i) { return std::string(i.param.name); });

} // namespace
