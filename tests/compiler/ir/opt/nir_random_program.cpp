/*
 * Builds a random compute shader from a seed, and the interpreter setup that matches its inputs.
 * One generator object emits instructions in program order at a single cursor and draws operands
 * from a stack of scopes that follows the nesting of ifs and loops, so an operand's definition
 * dominates its use. Lists of statements recurse into ifs and loops down to a depth limit, and
 * values leave those regions through phis. Random choices share one engine, so adding, removing or
 * reordering a draw changes what a given seed produces. The input bases, component counts and lane
 * count in the setup have to stay in step with what the shader reads.
 */
#include "nir_random_program.h"

#include <random>
#include <vector>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_clone.h"
#include "util/mem/memctx.h"

namespace {

constexpr unsigned LANES = 4;
constexpr unsigned INPUT_BASES = 3;     // divergent inputs 0..2, of 4 components each
constexpr unsigned UNIFORM_BASE = 3;    // one uniform input of 4 components
// Constant loads depend on this size: their offsets reach 60 and each reads 4 bytes, so the last
// one ends exactly at 64. Shrinking it means lowering the offset mask and the range of immediate
// offsets too.
constexpr unsigned CONSTANT_BYTES = 64; // the shader's constant data

struct op_row {
   uint32_t op;
   bool is_float;
};

// Entries here and in the float table must take two sources of equal width, because callers pass a
// two-element array and alu() reads as many sources as the opcode declares.
const op_row int_binops[] = {
   {nir_op_iadd, false}, {nir_op_isub, false}, {nir_op_imul, false}, {nir_op_iand, false},
   {nir_op_ior, false},  {nir_op_ixor, false}, {nir_op_ishl, false}, {nir_op_ishr, false},
   {nir_op_ushr, false}, {nir_op_imin, false}, {nir_op_imax, false}, {nir_op_umin, false},
   {nir_op_umax, false},
};
const op_row float_binops[] = {
   {nir_op_fadd, true}, {nir_op_fsub, true}, {nir_op_fmul, true},
   {nir_op_fmin, true}, {nir_op_fmax, true},
};
const uint32_t unops[] = {nir_op_ineg, nir_op_inot, nir_op_iabs,   nir_op_fneg, nir_op_fabs,
                          nir_op_ffloor, nir_op_fsat, nir_op_i2f32, nir_op_u2f32, nir_op_f2i32,
                          nir_op_f2u32};
// These give booleans, which are kept apart from the 32-bit values and serve as conditions of ifs
// and selects.
const uint32_t compares[] = {nir_op_ieq, nir_op_ine, nir_op_ilt, nir_op_ige, nir_op_ult,
                             nir_op_uge, nir_op_flt, nir_op_fge, nir_op_feq, nir_op_fneu};

class generator {
 public:
   generator(void *mem_ctx, const nir_compiler_options *options, uint64_t seed,
             const nir_random_program_options &opts)
       : rng_(seed), opts_(opts)
   {
      shader_ = nir_shader_ir_create(mem_ctx, ZORN_SHADER_COMPUTE, options);
      nir_func_record *main = nir_shader_add_function(shader_, "main");
      main->is_entrypoint = 1;
      impl_ = nir_function_make_impl(main);
      b_ = nir_builder_at(impl_, nir_insert_after_block, nir_impl_entry_block(impl_));
      shader_->constant_data = memctx_alloc(shader_, CONSTANT_BYTES);
      shader_->constant_data_size = CONSTANT_BYTES;
      // These bytes are drawn before anything else, so changing the size also shifts the rest of
      // the program for every seed.
      for (unsigned i = 0; i < CONSTANT_BYTES; i++)
         ((uint8_t *)shader_->constant_data)[i] = (uint8_t)rng_();
   }

   nir_shader_ir *build()
   {
      // The four inputs keep the outermost scope non-empty for the whole build, which is why
      // callers of pick() use its result without a null check.
      scope top;
      for (unsigned base = 0; base < INPUT_BASES; base++)
         top.values.push_back(input(nir_intrinsic_unit_test_divergent_input, base));
      top.values.push_back(input(nir_intrinsic_unit_test_uniform_input, UNIFORM_BASE));
      scopes_.push_back(top);
      list(0);
      for (unsigned i = 0; i < 2; i++)
         output(pick());
      return shader_;
   }

 private:
   // What one control-flow region has defined. The scope is popped when its region ends, since its
   // values do not dominate the code that follows.
   struct scope {
      std::vector<nir_value *> values; // 32-bit values
      std::vector<nir_value *> bools;  // one-component booleans
      std::vector<nir_alu_insn *> alus;
   };

   // n must not be zero. This also binds the size option, which list() passes here.
   unsigned below(unsigned n) { return (unsigned)(rng_() % n); }
   bool chance(unsigned percent) { return below(100) < percent; }

   nir_value *input(uint32_t id, unsigned base)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader_, id);
      in->num_components = 4;
      nir_intrinsic_set_base(in, base);
      nir_value_setup(&in->insn, &in->def, 4, 32);
      nir_builder_emit_instr(&b_, &in->insn);
      return &in->def;
   }

   void output(nir_value *v)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader_, nir_intrinsic_unit_test_output);
      in->num_components = v->num_components;
      nir_intrinsic_set_base(in, next_output_++);
      in->src[0].value = v;
      nir_builder_emit_instr(&b_, &in->insn);
   }

   // Draws evenly over all open scopes as if their lists were joined, and returns null only when
   // all of them are empty. With sizes 5 and 3, index 6 skips the first list and becomes index 1
   // of the second.
   template <typename T>
   T pick_from(std::vector<T> scope::*field)
   {
      unsigned total = 0;
      for (const scope &s : scopes_)
         total += (unsigned)(s.*field).size();
      if (!total)
         return nullptr;
      unsigned i = below(total);
      for (const scope &s : scopes_) {
         if (i < (s.*field).size())
            return (s.*field)[i];
         i -= (unsigned)(s.*field).size();
      }
      return nullptr;
   }
   nir_value *pick() { return pick_from(&scope::values); }
   // Always returns n components: after eight picks of the wrong width it emits a mov at the
   // cursor. Call it while the cursor is still in the block that should hold that mov.
   nir_value *pick_width(unsigned n)
   {
      for (unsigned tries = 0; tries < 8; tries++) {
         nir_value *v = pick();
         if (v->num_components == n)
            return v;
      }
      return resize(pick(), n);
   }
   // Emits a comparison first if no boolean is visible, so the result is never null.
   nir_value *pick_bool()
   {
      if (bool_count() == 0)
         add_bool(compare(pick_width(1), pick_width(1)));
      return pick_from(&scope::bools);
   }
   unsigned bool_count() const
   {
      unsigned n = 0;
      for (const scope &s : scopes_)
         n += (unsigned)s.bools.size();
      return n;
   }
   // Records an emitted 32-bit value in the innermost scope; ALU results are also listed by
   // instruction so that a later statement can clone them.
   void add(nir_value *v)
   {
      scopes_.back().values.push_back(v);
      nir_insn *p = nir_value_producer(v);
      if (p->kind == nir_insn_alu)
         scopes_.back().alus.push_back(nir_insn_as_alu(p));
   }
   void add_bool(nir_value *v) { scopes_.back().bools.push_back(v); }

   // A mov of n components picking random components of v.
   nir_value *resize(nir_value *v, unsigned n)
   {
      // Indices stay below v's own component count, so n may exceed it: a one-component v is
      // simply repeated.
      nir_alu_operand src = {};
      src.src.value = v;
      for (unsigned k = 0; k < n; k++)
         src.swizzle[k] = (uint8_t)below(v->num_components);
      return nir_builder_operand_value(&b_, &src, n);
   }

   nir_value *constant(unsigned n)
   {
      // Per component, about half are integers 0 to 7, a quarter are multiples of 0.5 from -4 to 4
      // (a draw of 3 gives (3 - 8) * 0.5 = -2.5), and the rest are arbitrary 32-bit patterns.
      nir_const_slot s[4] = {};
      for (unsigned k = 0; k < n; k++) {
         if (chance(50))
            s[k].u32 = (uint32_t)below(8);
         else if (chance(50))
            s[k].f32 = (float)((int)below(17) - 8) * 0.5f;
         else
            s[k].u32 = (uint32_t)rng_();
      }
      return nir_builder_const(&b_, n, 32, s);
   }

   nir_value *undef_or(nir_value *v)
   {
      if (!opts_.undefs || !chance(6))
         return v;
      // The undef keeps v's component count, so swizzles chosen from that count remain in range.
      return nir_builder_undef(&b_, v->num_components, 32);
   }

   // An ALU instruction whose operands read values of n components with random swizzles.
   nir_value *alu(uint32_t op, nir_value *const *srcs, bool allow_undef)
   {
      nir_alu_insn *a = nir_alu_alloc(shader_, op);
      for (unsigned i = 0; i < nir_alu_op_table[op].num_inputs; i++) {
         // Callers refuse undefs where a bound must hold, as for masks and loop counters, and for
         // selects, whose condition is a boolean while the undef is 32 bits wide.
         nir_value *v = allow_undef ? undef_or(srcs[i]) : srcs[i];
         a->src[i].src.value = v;
         for (unsigned k = 0; k < v->num_components; k++)
            a->src[i].swizzle[k] = chance(70) ? (uint8_t)k : (uint8_t)below(v->num_components);
      }
      return nir_builder_alu_finish(&b_, a);
   }

   nir_value *compare(nir_value *x, nir_value *y)
   {
      nir_value *srcs[2] = {x, y};
      return alu(compares[below(std::size(compares))], srcs, true);
   }

   void statement()
   {
      // A statement may emit nothing, for instance when there is no earlier ALU instruction to
      // repeat.
      const unsigned n = 1 + below(4);
      switch (below(12)) {
      case 0:
      case 1: {
         const op_row &r = int_binops[below(std::size(int_binops))];
         nir_value *srcs[2] = {pick_width(n), chance(30) ? constant(n) : pick_width(n)};
         add(alu(r.op, srcs, true));
         break;
      }
      case 2: {
         const op_row &r = float_binops[below(std::size(float_binops))];
         nir_value *srcs[2] = {pick_width(n), pick_width(n)};
         add(alu(r.op, srcs, true));
         break;
      }
      case 3: {
         nir_value *srcs[3] = {pick_width(n), pick_width(n), pick_width(n)};
         add(alu(nir_op_ffma, srcs, true));
         break;
      }
      case 4: {
         nir_value *srcs[1] = {pick_width(n)};
         add(alu(unops[below(std::size(unops))], srcs, true));
         break;
      }
      case 5: {
         nir_value *c = compare(pick_width(1), chance(50) ? constant(1) : pick_width(1));
         // Keeping the comparison lets later ifs and selects share it.
         add_bool(c);
         nir_value *srcs[3] = {c, pick_width(n), pick_width(n)};
         add(alu(nir_op_bcsel, srcs, false));
         break;
      }
      case 6: {
         // A constant expression, sometimes under a select of two constants.
         nir_value *x = constant(1);
         // With the select, the operation could move into both arms: adding 3 to a choice of 2 or
         // 5 equals a choice of 5 or 8. Without it, both operands are plain constants.
         if (chance(50)) {
            nir_value *srcs[3] = {pick_bool(), constant(1), constant(1)};
            x = alu(nir_op_bcsel, srcs, false);
         }
         nir_value *srcs[2] = {x, constant(1)};
         add(alu(int_binops[below(std::size(int_binops))].op, srcs, false));
         break;
      }
      case 7: add(resize(pick(), n)); break;
      case 8: {
         nir_scalar_pick picks[4];
         for (unsigned k = 0; k < n; k++) {
            nir_value *v = pick();
            picks[k] = {v, below(v->num_components)};
         }
         // A single component goes through resize(), which draws its own component, so the one
         // stored in picks[0] is not used.
         add(n == 1 ? resize(picks[0].value, 1) : nir_builder_vec_from_scalars(&b_, picks, n));
         break;
      }
      case 9: {
         // The same computation again.
         nir_alu_insn *prev = pick_from(&scope::alus);
         if (prev) {
            // The earlier instruction is in an open scope, so its operands dominate this point as
            // well and the clone can read them here.
            nir_insn *copy = nir_clone_instr_into(shader_, &prev->insn);
            nir_builder_emit_instr(&b_, copy);
            add(nir_instr_result(copy));
         }
         break;
      }
      case 10: {
         // Both forms give multiples of 4 inside the constant data: immediates run from 0 to 56,
         // and masking with 60 gives 0 to 60, for example 123 & 60 = 56.
         nir_value *offset = chance(50) ? nir_builder_imm_int(&b_, 4 * below(15), 32)
                                        : masked(pick_width(1), 60);
         nir_intrinsic_insn *in = nir_intrinsic_alloc(shader_, nir_intrinsic_load_constant);
         in->num_components = 1;
         in->src[0].value = offset;
         nir_intrinsic_set_base(in, 0);
         nir_intrinsic_set_range(in, CONSTANT_BYTES);
         nir_value_setup(&in->insn, &in->def, 1, 32);
         nir_builder_emit_instr(&b_, &in->insn);
         add(&in->def);
         break;
      }
      default:
         if (chance(40))
            output(pick());
         break;
      }
   }

   // v must have one component, like the immediate. Undefs are refused so that the result keeps to
   // the mask.
   nir_value *masked(nir_value *v, uint32_t mask)
   {
      nir_value *srcs[2] = {v, nir_builder_imm_int(&b_, mask, 32)};
      return alu(nir_op_iand, srcs, false);
   }

   void straight(unsigned count)
   {
      for (unsigned i = 0; i < count; i++)
         statement();
   }

   void if_node(unsigned depth)
   {
      nir_value *cond = pick_bool();
      nir_if_node *nif = nir_builder_open_if(&b_, cond);
      const unsigned n = 1 + below(4);
      // Picked before either branch starts, so it dominates both. When it is reused as "same", the
      // merge phi gets the same value from both sides.
      nir_value *a = pick_width(n), *same = chance(20) ? a : nullptr;
      scopes_.emplace_back();
      list(depth + 1);
      // Must come before the else is opened and the scope popped: it may pick a value of this
      // branch or emit a mov, which belongs in the then side.
      nir_value *then_v = same ? same : pick_width(n);
      scopes_.pop_back();
      nir_builder_open_else(&b_, nif);
      scopes_.emplace_back();
      list(depth + 1);
      nir_value *else_v = same ? same : pick_width(n);
      scopes_.pop_back();
      nir_builder_close_if(&b_, nif);
      // The phi is the only value of the if that later code can pick. Both sources have n
      // components.
      add(nir_builder_if_merge_phi(&b_, then_v, else_v));
   }

   // Builds a counted loop with an accumulator. The limit is masked to 0..3, so the body runs at
   // most three times: with limit 2 the header sees 0, 1 and 2, breaks at 2, and the body has run
   // twice. With limit 0 the accumulator leaves with its initial value.
   void loop_node(unsigned depth)
   {
      // The start values and the limit are emitted before the loop opens, so they dominate the
      // header and can be phi sources from the preheader.
      nir_value *zero = nir_builder_imm_int(&b_, 0, 32);
      nir_value *limit = masked(pick_width(1), 3);
      const unsigned n = 1 + below(4);
      nir_value *init = pick_width(n);
      nir_loop_node *loop = nir_builder_open_loop(&b_);
      nir_bblock *preheader = nir_cf_as_block(nir_cf_from_link(nir_seq_link_prev(&loop->cf.link)));
      nir_phi_insn *counter = nir_phi_alloc(shader_);
      nir_value_setup(&counter->insn, &counter->def, 1, 32);
      nir_phi_insn *acc = nir_phi_alloc(shader_);
      nir_value_setup(&acc->insn, &acc->def, n, 32);
      nir_phi_push_src(counter, preheader, zero);
      nir_phi_push_src(acc, preheader, init);
      nir_bblock *header = nir_cf_as_block(nir_cf_from_link(nir_seq_list_first(&loop->body)));
      // Each phi goes to the front of the header, so the counter ends up ahead of the accumulator.
      // The cursor is then set after the accumulator, which keeps ordinary instructions below both
      // phis.
      nir_instr_place_at_cursor(nir_insert_before_block, header, &acc->insn);
      nir_instr_place_at_cursor(nir_insert_before_block, header, &counter->insn);
      b_.cursor = {nir_insert_after_instr, &acc->insn};

      nir_value *srcs[2] = {&counter->def, limit};
      nir_value *done = alu(nir_op_uge, srcs, false);
      // The exit test precedes the body, so a zero limit skips it, and nothing in the body can
      // change the counter.
      nir_if_node *exit = nir_builder_open_if(&b_, done);
      nir_builder_emit_instr(&b_, &nir_jump_alloc(shader_, nir_jump_break)->insn);
      nir_builder_close_if(&b_, exit);

      scopes_.emplace_back();
      scopes_.back().values.push_back(&acc->def);
      scopes_.back().values.push_back(&counter->def);
      list(depth + 1);
      // Chosen while the body's scope is open, so the accumulator can carry a value computed in
      // this iteration into the next.
      nir_value *next = pick_width(n);
      scopes_.pop_back();
      nir_value *one = nir_builder_imm_int(&b_, 1, 32);
      nir_value *inc_srcs[2] = {&counter->def, one};
      nir_value *inc = alu(nir_op_iadd, inc_srcs, false);
      // Looked up only after the body is emitted, because nested ifs and loops make the last block
      // differ from the header.
      nir_bblock *latch = nir_cf_as_block(nir_cf_from_link(nir_seq_list_last(&loop->body)));
      nir_builder_close_loop(&b_, loop);
      // The latch sources are added after the phis were placed in the header, so their uses are
      // linked by hand here.
      nir_operand_link_use(&nir_phi_push_src(counter, latch, inc)->src);
      nir_operand_link_use(&nir_phi_push_src(acc, latch, next)->src);
      // The accumulator is defined in the header, which dominates the exit. Values of the body do
      // not, as the body may never run.
      add(&acc->def);
   }

   void list(unsigned depth)
   {
      const unsigned parts = 1 + below(3);
      for (unsigned p = 0; p < parts; p++) {
         straight(1 + below(opts_.size));
         // At the depth limit a list is straight code only, which ends the recursion. Above it,
         // each part is followed by an if or a loop one time in four each; with loops turned off,
         // the loop's share yields nothing.
         if (depth >= opts_.max_depth)
            continue;
         const unsigned k = below(4);
         if (k == 0)
            if_node(depth);
         else if (k == 1 && opts_.loops)
            loop_node(depth);
      }
      // Nested lists often output a value of their own, so that work inside a branch or loop can
      // be observed directly; the outermost list relies on the two outputs build() adds.
      if (depth > 0 && chance(50))
         output(pick());
   }

   std::mt19937_64 rng_;
   nir_random_program_options opts_;
   nir_shader_ir *shader_;
   nir_func_body *impl_;
   nir_build_ctx b_;
   // Innermost scope last; add() and add_bool() write to that one, while picks read them all.
   std::vector<scope> scopes_;
   unsigned next_output_ = 0;
};

} // namespace

nir_shader_ir *nir_random_program_build(void *mem_ctx, const nir_compiler_options *options,
                                        uint64_t seed, const nir_random_program_options &opts)
{
   // The shader is allocated from mem_ctx, so it outlives this local generator.
   generator g(mem_ctx, options, seed, opts);
   return g.build();
}

interp_config nir_random_program_config()
{
   // Every input has four components because the shader always reads four; divergent inputs have
   // one row per lane, the uniform input a single row.
   interp_config c;
   c.workgroup_size[0] = LANES;
   for (unsigned base = 0; base < INPUT_BASES; base++)
      c.divergent_inputs[base] =
         std::vector<std::vector<uint64_t>>(LANES, std::vector<uint64_t>(4, 0));
   c.uniform_inputs[UNIFORM_BASE] = std::vector<uint64_t>(4, 0);
   c.max_steps = 200000;
   return c;
}
