// Running a lowering's shader on chosen values: the fixture's shader reads unit-test inputs
// and writes unit-test outputs; these helpers feed the inputs lane by lane and compare the
// shader before and after the lowering, or read back what the lowered shader computed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "interp.h"

// One unit-test input (divergent, by base) and the values its lanes draw from besides random
// bits.
struct lowering_input {
   uint32_t base = 0;
   unsigned components = 1;
   unsigned bit_size = 32;
   std::vector<uint64_t> specials;
   // Random float bits of denormals, infinities and NaNs are replaced by 1.0 (for operations
   // whose lowering treats those on purpose differently from the evaluator).
   bool finite_normals_only = false;
   // Every value is one of the specials (no random bits).
   bool specials_only = false;
};

// Special float bit patterns of a bit size: zeros, infinities, NaNs, the extremes of the
// normal and denormal ranges, and a few small integers and halves.
std::vector<uint64_t> float_specials(unsigned bit_size, bool with_denormals = true);

// Clones the shader, lowers the clone, validates it, and runs both on `runs` sets of 64 lanes
// whose inputs mix the specials and random bits. "" when they agree; otherwise the difference
// (or the validator's findings, or why the original could not run).
std::string check_lowering(nir_shader_ir *shader, void *mem_ctx,
                           const std::function<void(nir_shader_ir *)> &lower,
                           const std::vector<lowering_input> &inputs, unsigned runs,
                           uint64_t seed);

// Runs the shader with input base 0 (one component of the given bit size) taking each value in
// turn, 64 lanes at a time; returns, per value, component 0 of every unit-test output in base
// order. Stops the test with a failure when a run stops.
std::vector<std::vector<uint64_t>> run_on_values(nir_shader_ir *shader, unsigned bit_size,
                                                 const std::vector<uint64_t> &values);

// Evaluates the entry body of a shader on 16 inputs at once, for exhaustive checks that the
// interpreter would take too long for. The body may hold only one-component values, ALU
// instructions, constants, unit-test inputs (base 0) and outputs, and ifs whose branches have
// no side effects: both branches run for every input and each phi picks its source by the
// if's condition input by input. ALU instructions go through the constant evaluator with one
// component per input.
class batch_evaluator {
 public:
   static constexpr unsigned kWidth = 16;
   // "" when the body can be evaluated this way, else why not.
   std::string prepare(nir_shader_ir *shader);
   // out[i] = component 0 of the first unit-test output for in[i].
   void run(const uint64_t in[kWidth], uint64_t out[kWidth]) const;

 private:
   struct step {
      const nir_insn *insn;
      const nir_if_node *join_if; // phis: the if they join
      bool then_first;            // phis: source 0 comes from the then branch
   };
   std::vector<step> steps_;
   uint32_t num_values_ = 0;
   uint32_t fp_mode_ = 0;
};
