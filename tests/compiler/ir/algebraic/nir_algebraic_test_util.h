// What the algebraic optimiser's tests share: a recorder of the transforms the engine applies,
// a builder of shaders around one instance of a rule's search pattern, and a differential check
// that runs such a shader through the interpreter before and after a table.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compiler/ir/nir.h"
#include "compiler/ir/algebraic/nir_algebraic.h"
#include "compiler/ir/nir_builder.h"
#include "nir_algebraic_rule_info.h"

// Records every transform applied while it lives.
class AlgebraicTrace {
 public:
   AlgebraicTrace();
   ~AlgebraicTrace();
   // Times the transform (search, replace) was applied.
   unsigned count(uint16_t search, uint16_t replace) const;
   unsigned total() const { return (unsigned)applied.size(); }
   std::vector<nir_algebraic_transform> applied;
};

// A change that turns an instance into a near miss of its rule. Occurrences count the nodes of
// the search pattern in pre-order from 0.
struct rule_miss {
   enum kind_t {
      none,
      forbidden_flags, // the expression at `occurrence` carries the flags its node forbids
      extra_use,       // the expression at `occurrence` gets a second use
      other_constant,  // the constant at `occurrence` gets another value
      constant_var,    // the variable at `occurrence` is given a constant
      split_repeat,    // the second occurrence of a variable reads another value
   } kind = none;
   unsigned occurrence = 0;
};

// Every near miss the rule's search pattern allows.
std::vector<rule_miss> rule_near_misses(const nir_algebraic_table *table, uint16_t search);

// One input of an instance: a unit-test input of the given base, read as a float or not.
struct rule_input {
   uint32_t base;
   unsigned components;
   unsigned bit_size;
   bool is_float;
   // Float classes the lane values must avoid (the variable's condition), 0 for none.
   uint16_t forbidden_classes = 0;
};

struct rule_instance {
   nir_shader_ir *shader = nullptr;
   std::vector<rule_input> inputs;
   bool float_result = false;
   unsigned result_bits = 0;
   // The second use that a near miss adds is written as output 1.
   bool extra_float = false;
   unsigned extra_bits = 0;
};

// A compute shader of 64 invocations that reads the pattern's variables as unit-test inputs
// (constant-only variables become constants), computes the search pattern at the bit size
// and writes its value as unit-test output 0. False when the pattern cannot be built at that
// size.
bool build_rule_instance(void *mem_ctx, const nir_compiler_options *options,
                         const nir_algebraic_table *table, uint16_t search, unsigned bit_size,
                         const rule_miss &miss, uint64_t seed, rule_instance *out);

// How the values before and after are compared: bit for bit (NaNs equal), or with the two
// zeros equal too; "real" rules get small exactly representable inputs.
// Rules whose search forbids keeping infinities and NaN get finite inputs ("finite"), compared
// like "nsz". Rules that replace a half-precision operation by the single-precision one
// ("half") get the inputs of "real" rules and compare 32-bit results rounded to half.
// compare_ulp: floats within kRuleUlps units in the last place, for the rules that trade a
// correctly rounded operation for the hardware's approximation (division through the
// reciprocal).
enum rule_compare { compare_exact, compare_nsz, compare_real, compare_finite, compare_half, compare_ulp };
inline constexpr uint64_t kRuleUlps = 3;
rule_compare rule_compare_of(const char *check);

// Runs the instance before and after applying the table (condition bytes: 0 and `condition`
// set), over `runs` x 64 inputs including the special values of each kind. Returns "" when
// every result agreed and the IR stayed valid, else what differed. `fired` counts the applications
// of the transform (search, replace).
std::string check_rule_instance(void *mem_ctx, const rule_instance &inst,
                                const nir_algebraic_table *table, uint32_t condition,
                                uint16_t search, uint16_t replace, rule_compare how,
                                unsigned runs, uint64_t seed, unsigned *fired);

// The bit sizes set in a rule description.
std::vector<unsigned> rule_bit_sizes(const nir_algebraic_rule_desc &rule);
