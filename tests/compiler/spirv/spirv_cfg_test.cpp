// Function bodies end to end: glslang functions, and random structured functions, translated
// through the structured and the unstructured emission, validated, called from a harness entry
// and run in the interpreter against the same code compiled here, or against a walker of the
// SPIR-V blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_validate.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "compiler/ir/shader_enums.h"
#include "interp.h"
#include "spirv_cfg_harness.h"
#include "spirv_test_util.h"
#include "util/mem/memctx.h"

// GCC 12 at -O3 warns of overlapping copies inside std::string's operator+ for a literal
// put before a temporary string (a false positive of its restrict checking).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace {

// The words glslangValidator -V makes of a compute shader's source.
std::vector<uint32_t> glslang_compute(const std::string &source)
{
  const char *dir = getenv("TEST_TMPDIR");
  // The process id keeps parallel test processes apart, and rand() separates the calls within one
  // process.
  const std::string base = std::string(dir ? dir : "/tmp") + "/cfg_" + std::to_string(getpid()) +
                           "_" + std::to_string(rand());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the compiler is started on it.
  std::ofstream(base + ".comp") << source;
  const std::string cmd = "glslangValidator -V " + base + ".comp -o " + base + ".spv >/dev/null 2>&1";
  std::vector<uint32_t> words;
  // words stays empty when the command fails, which is how callers notice a refusal. The two files
  // are removed on either path.
  if (system(cmd.c_str()) == 0) {
    std::ifstream in(base + ".spv", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    words.resize(bytes.size() / 4);
    memcpy(words.data(), bytes.data(), words.size() * 4);
  }
  std::remove((base + ".comp").c_str());
  std::remove((base + ".spv").c_str());
  return words;
}

// The functions under test, as GLSL and as the same C++ (the bodies are one text).
#define CFG_FUNCTIONS                                                                          \
  int loops_and_switch(int x) {                                                                \
    int s = 0;                                                                                 \
    for (int i = 0; i < x; i++) {                                                              \
      if ((i & 1) == 0) continue;                                                              \
      if (i > 11) break;                                                                       \
      switch (i) {                                                                             \
      case 1: s += 3;                                                                          \
      case 3: s += 5; break;                                                                   \
      case 5: s -= 1; break;                                                                   \
      default: s *= 2;                                                                         \
      }                                                                                        \
    }                                                                                          \
    return s;                                                                                  \
  }                                                                                            \
  int early_returns(int x) {                                                                   \
    int acc = 1;                                                                               \
    while (true) {                                                                             \
      if (acc > 40) return acc + x;                                                            \
      do { acc += x + 1; if (acc % 3 == 0) return -acc; } while (acc < 10);                    \
      if (x == 7) break;                                                                       \
    }                                                                                          \
    return acc;                                                                                \
  }                                                                                            \
  int continue_depth(int x) {                                                                  \
    int s = 0;                                                                                 \
    for (int i = 0; i < 8; i++) {                                                              \
      switch ((x + i) & 3) {                                                                   \
      case 0:                                                                                  \
        if (i == 5) break;                                                                     \
        switch ((x ^ i) & 1) {                                                                 \
        case 0:                                                                                \
          if (i == 2) break;                                                                   \
          switch (i & 1) {                                                                     \
          case 0:                                                                              \
            if (x == 3) break;                                                                 \
            if ((x & 4) != 0) continue;                                                        \
            s += 100;                                                                          \
            break;                                                                             \
          default: s += 7;                                                                     \
          }                                                                                    \
          if ((x & 8) != 0) continue;                                                          \
          s += 10;                                                                             \
          break;                                                                               \
        default: s += 1;                                                                       \
        }                                                                                      \
        s += 1000;                                                                             \
        break;                                                                                 \
      default: s -= 1;                                                                         \
      }                                                                                        \
      s += 3;                                                                                  \
    }                                                                                          \
    return s;                                                                                  \
  }

// The # operator does not expand its argument, so a single macro would yield the text
// "CFG_FUNCTIONS". Passing through a second macro expands the argument first and then turns the
// function bodies into a string. The variadic form lets that text contain commas.
#define CFG_STRINGIFY2(...) #__VA_ARGS__
#define CFG_STRINGIFY(...) CFG_STRINGIFY2(__VA_ARGS__)

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
// Here the text is compiled as C++ and gives the reference functions. loops_and_switch(4), for
// example, adds 3 and falls through to add 5 at i = 1, skips i = 2 and adds 5 at i = 3, which
// makes 13. The fallthrough in case 1 is intended, hence the silenced warning.
CFG_FUNCTIONS
#pragma GCC diagnostic pop

const char *const glsl_source = "#version 450\nlayout(local_size_x = 1) in;\n" CFG_STRINGIFY(
  CFG_FUNCTIONS) "\nvoid main() { int k = loops_and_switch(1) + early_returns(2) + "
                 "continue_depth(3); }\n";

struct cfg_case {
  // Serves both as the label in failure traces and as the prefix by which the translated function
  // is found, so it has to equal the GLSL name.
  const char *name;
  int (*reference)(int);
};

// early_returns covers both exits of its nested loops: for x = 1 acc becomes 3 and the inner
// return gives -3, while for x = 2 acc climbs 4, 7, 10, 13 up to 43 and the outer return gives 45.
const cfg_case cfg_cases[] = {
  {"loops_and_switch", loops_and_switch},
  {"early_returns", early_returns},
  {"continue_depth", continue_depth},
};

// The parameter picks the emission: true forces the unstructured one, false leaves the structured
// one.
class FunctionBodies : public ::testing::TestWithParam<bool> {};

TEST_P(FunctionBodies, RunLikeTheirSource)
{
  const std::vector<uint32_t> words = glslang_compute(glsl_source);
  ASSERT_FALSE(words.empty());
  for (const cfg_case &c : cfg_cases) {
    SCOPED_TRACE(c.name);
    spv_cfg_translation t;
    // Each case translates the words afresh, because running a function adds a harness entry to
    // the shader and inlines calls in it.
    t.shader = spv_cfg_translate(words, GetParam());
    ASSERT_NE(t.shader, nullptr);
    EXPECT_EQ(spv_cfg_validate(t.shader), "");
    const std::vector<int32_t> got = spv_cfg_run_function(t.shader, c.name, 16, true);
    std::vector<int32_t> want;
    for (int x = 0; x < 16; x++)
      want.push_back(c.reference(x));
    EXPECT_EQ(got, want);
  }
}

// ---- Random structured functions ------------------------------------------------------------
//
// A generator of random structured SPIR-V functions int f(int *x) (ifs with and without else,
// phis at merges, counted loops with break and continue, switches with shared literals,
// fallthrough and early breaks, returns anywhere), and a walker that runs the SPIR-V blocks
// directly: the translation of every function must compute what the walker computes.

struct cfg_generator {
  // The standard fixes the sequence of mt19937, and pick reduces it with a plain modulo, so a seed
  // printed by a failing test gives the same program again.
  std::mt19937 rng;
  std::string text;
  uint32_t next = 100;
  uint32_t current = 0; // the open block's label, 0 when the block is closed
  // Counts the arms, loop bodies and switch cases around the open block. From depth 3 on,
  // statements() opens no further construct, which bounds the recursion.
  unsigned depth = 0;
  struct loop_ctx {
    uint32_t merge, cont;
  };
  // The enclosing loops, innermost last. A break branches to the merge of the last entry and a
  // continue to its cont.
  std::vector<loop_ctx> loops;
  // Counter variables met while generating. SPIR-V wants function variables at the start of the
  // entry block, so function() declares them all there afterwards.
  std::vector<uint32_t> counters;

  explicit cfg_generator(uint32_t seed) : rng(seed) {}
  unsigned pick(unsigned n) { return (unsigned)(rng() % n); }
  uint32_t id() { return next++; }
  std::string n(uint32_t v) { return "%" + std::to_string(v); }
  void line(const std::string &l) { text += l + "\n"; }
  // Opens a block. The one before it must already have ended in a terminator, as two labels in a
  // row without one make the module invalid.
  void label(uint32_t l)
  {
    line(n(l) + " = OpLabel");
    current = l;
  }
  void branch(uint32_t target)
  {
    line("OpBranch " + n(target));
    current = 0;
  }
  // State passes between blocks through the variable %s, loaded anew at each use, so no generated
  // value has to dominate blocks further on.
  uint32_t load_s()
  {
    const uint32_t v = id();
    line(n(v) + " = OpLoad %int %s");
    return v;
  }
  uint32_t constant(int value)
  {
    const uint32_t v = id();
    line(n(v) + " = OpIAdd %int %i0 %k" + std::to_string(value));
    return v;
  }
  // A condition on s and x that changes from one input to the next.
  uint32_t condition()
  {
    const uint32_t s = load_s(), sum = id(), masked = id(), c = id();
    line(n(sum) + " = OpIAdd %int " + n(s) + " %x");
    // The mask lies between 1 and 7, so the test is whether certain low bits of s + x are all
    // clear: with s = 0, x = 5 and mask 2 the result is 0 and the condition holds.
    line(n(masked) + " = OpBitwiseAnd %int " + n(sum) + " %k" + std::to_string(1 + pick(7)));
    line(n(c) + " = OpIEqual %bool " + n(masked) + " %k0");
    return c;
  }
  void update()
  {
    const uint32_t s = load_s(), r = id();
    // The added constant is 1 to 9, within the %k constants that random_module declares. Repeated
    // multiplication may overflow, and OpIMul then wraps.
    switch (pick(3)) {
    case 0: line(n(r) + " = OpIAdd %int " + n(s) + " %k" + std::to_string(1 + pick(9))); break;
    case 1: line(n(r) + " = OpIMul %int " + n(s) + " %k3"); break;
    default: line(n(r) + " = OpBitwiseXor %int " + n(s) + " %x"); break;
    }
    line("OpStore %s " + n(r));
  }
  void ret()
  {
    const uint32_t s = load_s(), r = id();
    line(n(r) + " = OpIAdd %int " + n(s) + " %x");
    line("OpReturnValue " + n(r));
    current = 0;
  }
  // Statements into the open block; the block may end closed (a jump as the last statement).
  void statements(unsigned count)
  {
    // The loop also ends when a statement closes the block, since no instruction may follow a
    // terminator.
    for (unsigned i = 0; i < count && current; i++) {
      // Below depth 3 the twelve outcomes are five updates (0 to 3 and 11), two ifs (4, 5), one
      // loop (6), one switch (7) and three jumps (8 to 10). At depth 3 outcomes 0 to 3 are updates
      // and 4 is a jump. A jump outside a loop, or one time in four inside, becomes a return or an
      // update instead.
      const unsigned k = depth < 3 ? pick(12) : pick(5);
      if (k < 4 || k == 11) {
        update();
      } else if (depth >= 3 || k >= 8) {
        // A jump: a break or continue of the innermost loop, or (rarely) a return.
        if (!loops.empty() && pick(4) != 0)
          branch(pick(2) ? loops.back().merge : loops.back().cont);
        else if (pick(3) == 0)
          ret();
        else
          update();
      } else if (k < 6) {
        if_statement();
      } else if (k < 7) {
        loop_statement();
      } else {
        switch_statement();
      }
    }
  }
  // Emits one side of a selection. *last receives the label of the block that really branches to
  // merge, which differs from start once a nested construct has opened further blocks, or 0 when
  // the side ended in a jump.
  void arm(uint32_t start, uint32_t merge, uint32_t *last)
  {
    label(start);
    depth++;
    statements(1 + pick(3));
    depth--;
    *last = current;
    if (current)
      branch(merge);
  }
  void if_statement()
  {
    const uint32_t c = condition(), header = current;
    const uint32_t t = id(), e = id(), m = id();
    const bool with_else = pick(2);
    line("OpSelectionMerge " + n(m) + " None");
    line("OpBranchConditional " + n(c) + " " + n(t) + " " + n(with_else ? e : m));
    // Without an else the header itself branches to the merge, so it counts as the second
    // predecessor from the outset.
    uint32_t t_last = 0, e_last = header;
    arm(t, m, &t_last);
    if (with_else)
      arm(e, m, &e_last);
    // The merge block is emitted even if both sides jumped away, because OpSelectionMerge names
    // it; generation simply goes on inside it.
    label(m);
    // A phi when both sides reach the merge.
    if (t_last && e_last) {
      // A phi must open its block and list exactly the predecessors, so it comes before the load
      // and is left out when one side never arrives. It adds 1 to s when the then side was taken
      // and 5 otherwise.
      const uint32_t p = id();
      line(n(p) + " = OpPhi %int %k1 " + n(t_last) + " %k5 " + n(e_last));
      const uint32_t s = load_s(), r = id();
      line(n(r) + " = OpIAdd %int " + n(s) + " " + n(p));
      line("OpStore %s " + n(r));
    }
  }
  void loop_statement()
  {
    const uint32_t counter = id();
    counters.push_back(counter);
    // The counter is reset just ahead of the header rather than where it is declared, so a loop
    // nested in another starts from 0 each time it is entered.
    line("OpStore " + n(counter) + " %k0");
    const uint32_t h = id(), body = id(), c = id(), m = id();
    // The header needs a block of its own, as the back edge from the continue block returns to it.
    branch(h);
    label(h);
    const uint32_t i = id(), lt = id();
    line(n(i) + " = OpLoad %int " + n(counter));
    // The limit is 1 to 4 and only the continue block advances the counter, so each loop runs at
    // most four rounds per entry.
    line(n(lt) + " = OpSLessThan %bool " + n(i) + " %k" + std::to_string(1 + pick(4)));
    line("OpLoopMerge " + n(m) + " " + n(c) + " None");
    line("OpBranchConditional " + n(lt) + " " + n(body) + " " + n(m));
    // The loop's targets are visible just while its body is generated. They are popped before the
    // continue block, which must not break or continue.
    loops.push_back({m, c});
    label(body);
    depth++;
    statements(1 + pick(4));
    depth--;
    loops.pop_back();
    if (current)
      branch(c);
    // Emitted whether or not the body reaches it: OpLoopMerge names this block, and it holds the
    // back edge that a loop header requires.
    label(c);
    const uint32_t i2 = id(), inc = id();
    line(n(i2) + " = OpLoad %int " + n(counter));
    line(n(inc) + " = OpIAdd %int " + n(i2) + " %k1");
    line("OpStore " + n(counter) + " " + n(inc));
    branch(h);
    label(m);
  }
  void switch_statement()
  {
    const uint32_t s = load_s(), sum = id(), sel = id();
    line(n(sum) + " = OpIAdd %int " + n(s) + " %x");
    // Masking with 7 keeps the selector in 0..7, the same range from which the literals are dealt
    // out.
    line(n(sel) + " = OpBitwiseAnd %int " + n(sum) + " %k7");
    const unsigned cases = 1 + pick(3);
    std::vector<uint32_t> labels;
    for (unsigned i = 0; i < cases; i++)
      labels.push_back(id());
    const uint32_t def = id(), m = id();
    const bool default_to_merge = pick(3) == 0;
    // Every case gets a literal; the target list keeps the cases in label order, as a case
    // may fall through only into the case listed after it.
    std::vector<std::vector<unsigned>> literals(cases + 1);
    // The values below cases go to the case of the same number; the rest are drawn. With two
    // cases, 0 and 1 are fixed and 2 to 7 draw from four outcomes: 0 or 1 shares that case, 2
    // lists the value with the merge block if it is 7, and anything else leaves it to the default.
    // No value is placed twice, as SPIR-V forbids duplicate literals.
    for (unsigned v = 0; v < 8; v++) {
      const unsigned target = v < cases ? v : pick(cases + 2);
      if (target < cases)
        literals[target].push_back(v);
      else if (target == cases && v == 7)
        literals[cases].push_back(v);
    }
    std::string sw = "OpSwitch " + n(sel) + " " + n(default_to_merge ? m : def);
    for (unsigned t = 0; t <= cases; t++) {
      for (unsigned v : literals[t])
        sw += " " + std::to_string(v) + " " + n(t < cases ? labels[t] : m);
    }
    line("OpSelectionMerge " + n(m) + " None");
    line(sw);
    // When the default is the merge block it has no body, so just a separate default joins the
    // blocks to emit, after the last case.
    if (!default_to_merge)
      labels.push_back(def);
    for (size_t i = 0; i < labels.size(); i++) {
      label(labels[i]);
      depth++;
      // One case in three starts with a conditional branch straight to the switch's merge. The
      // inner selection has its own merge, rest, where the case then continues.
      if (pick(3) == 0) {
        // An early break from the middle of the case.
        const uint32_t c = condition(), t = id(), rest = id();
        line("OpSelectionMerge " + n(rest) + " None");
        line("OpBranchConditional " + n(c) + " " + n(t) + " " + n(rest));
        label(t);
        branch(m);
        label(rest);
      }
      statements(1 + pick(2));
      depth--;
      if (current)
        branch(i + 1 < cases && pick(3) == 0 ? labels[i + 1] : m);
    }
    label(m);
  }
  std::string function()
  {
    std::string body;
    label(id());
    // Remembers the place just after the entry label, since the counters are not known until the
    // whole body has been generated.
    const uint32_t entry_at = (uint32_t)text.size();
    line("%x = OpLoad %int %px");
    line("OpStore %s %k0");
    depth = 0;
    statements(3 + pick(4));
    // A last block still open gets the return here, so that the function never ends without a
    // terminator.
    if (current)
      ret();
    std::string vars = "%s = OpVariable %pint Function\n";
    for (uint32_t c : counters)
      vars += n(c) + " = OpVariable %pint Function\n";
    // Inserting at the remembered place puts the variables ahead of the first load and store, as
    // the entry block requires.
    text.insert(entry_at, vars);
    return text;
  }
};

std::string random_module(uint32_t seed)
{
  cfg_generator g(seed);
  const std::string body = g.function();
  std::string consts;
  // The generator names %k0 to %k9 freely, so all ten have to exist whether or not a given program
  // uses them.
  for (int k = 0; k <= 9; k++)
    consts += "%k" + std::to_string(k) + " = OpConstant %int " + std::to_string(k) + "\n";
  return R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpName %f "rand"
%void = OpTypeVoid
%fn = OpTypeFunction %void
%int = OpTypeInt 32 1
%bool = OpTypeBool
%pint = OpTypePointer Function %int
%fpi = OpTypeFunction %int %pint
%i0 = OpConstant %int 0
)" + consts + R"(%main = OpFunction %void None %fn
%m0 = OpLabel
%arg = OpVariable %pint Function
OpStore %arg %k1
%r = OpFunctionCall %int %f %arg
OpReturn
OpFunctionEnd
%f = OpFunction %int None %fpi
%px = OpFunctionParameter %pint
)" + body + "OpFunctionEnd\n";
}

// Runs the function named by OpName "rand" over the module's words: values by id, function
// variables by id, blocks by label, phis by the block the walk came from.
struct spirv_walker {
  // A reference, so the vector must outlive the walker.
  const std::vector<uint32_t> &words;
  // Maps a label id to the word index of its OpLabel, so that a branch can jump there directly.
  std::map<uint32_t, size_t> labels;
  std::map<uint32_t, int64_t> constants;
  size_t function_start = 0;

  explicit spirv_walker(const std::vector<uint32_t> &w) : words(w)
  {
    uint32_t rand_id = 0;
    // The module header takes five words. Each instruction then starts with a word holding its
    // length in the upper 16 bits and its opcode in the lower 16, so adding the length reaches the
    // next one.
    for (size_t i = 5; i < words.size(); i += words[i] >> 16) {
      const uint32_t op = words[i] & 0xffff;
      // Names come before functions in a module, so rand_id is known by the time the OpFunction
      // instructions are met.
      if (op == SpvOpName && !strcmp((const char *)&words[i + 2], "rand"))
        rand_id = words[i + 1];
      if (op == SpvOpConstant)
        constants[words[i + 2]] = (int32_t)words[i + 3];
      if (op == SpvOpFunction && words[i + 2] == rand_id)
        function_start = i;
      if (op == SpvOpLabel)
        labels[words[i + 1]] = i;
    }
  }

  // The result for one input, or nullopt when the walk runs too long.
  std::optional<int32_t> run(int32_t x) const
  {
    // Starts from a copy of the constants, which keeps run() const and lets the same walker serve
    // all inputs.
    std::map<uint32_t, int64_t> values = constants;
    std::map<uint32_t, int32_t> vars;
    uint32_t param = 0;
    // Begins with the instruction after OpFunction, which is the parameter.
    size_t i = function_start + (words[function_start] >> 16);
    uint32_t prev = 0, cur = 0;
    // The limit counts instructions rather than blocks. Running out of it gives nullopt, which the
    // test treats as a program to skip.
    for (unsigned steps = 0; steps < 200000; steps++) {
      const uint32_t *w = &words[i];
      const uint32_t op = w[0] & 0xffff, count = w[0] >> 16;
      auto v = [&](uint32_t k) { return values.at(w[k]); };
      size_t next = i + count;
      switch (op) {
      // The parameter is a pointer, so x is stored as the content of a variable with the
      // parameter's id, and OpLoad and OpStore treat both kinds alike.
      case SpvOpFunctionParameter: param = w[2]; vars[param] = x; break;
      // Reaching a label moves the block just left into prev, so a phi that follows can already
      // ask where control came from.
      case SpvOpLabel: prev = cur; cur = w[1]; break;
      case SpvOpVariable: vars[w[2]] = 0; break;
      case SpvOpLoad: values[w[2]] = vars.at(w[3]); break;
      case SpvOpStore: vars[w[1]] = (int32_t)v(2); break;
      // The arithmetic is done unsigned because it may overflow, which is undefined for signed
      // ints in C++ but wraps in SPIR-V.
      case SpvOpIAdd: values[w[2]] = (int32_t)((uint32_t)v(3) + (uint32_t)v(4)); break;
      case SpvOpIMul: values[w[2]] = (int32_t)((uint32_t)v(3) * (uint32_t)v(4)); break;
      case SpvOpBitwiseAnd: values[w[2]] = (int32_t)(v(3) & v(4)); break;
      case SpvOpBitwiseXor: values[w[2]] = (int32_t)(v(3) ^ v(4)); break;
      case SpvOpIEqual: values[w[2]] = v(3) == v(4); break;
      case SpvOpSLessThan: values[w[2]] = v(3) < v(4); break;
      case SpvOpPhi:
        // The operands come in pairs of value and predecessor label from word 3 on; the value
        // paired with prev is taken. Writing the result at once is enough as the generator puts at
        // most one phi in a block.
        for (uint32_t k = 3; k + 1 < count; k += 2) {
          if (w[k + 1] == prev)
            values[w[2]] = v(k);
        }
        break;
      case SpvOpSelectionMerge: case SpvOpLoopMerge: break;
      case SpvOpBranch: next = labels.at(w[1]); break;
      case SpvOpBranchConditional: next = labels.at(v(1) ? w[2] : w[3]); break;
      case SpvOpSwitch: {
        // Word 2 is the default target, kept unless a literal matches. Literals take one word
        // each, which holds for the 32-bit selectors generated here.
        uint32_t target = w[2];
        for (uint32_t k = 3; k + 1 < count; k += 2) {
          if ((int64_t)(int32_t)w[k] == v(1))
            target = w[k + 1];
        }
        next = labels.at(target);
        break;
      }
      case SpvOpReturnValue: return (int32_t)v(1);
      // An unknown opcode also returns nullopt, but the recorded failure keeps the test from
      // passing.
      default: ADD_FAILURE() << "the walker does not know " << spirv_opcode_name(op); return {};
      }
      i = next;
    }
    return std::nullopt;
  }
};

TEST_P(FunctionBodies, RandomStructuredFunctionsRunLikeTheWalker)
{
  const unsigned programs = 120;
  unsigned ran = 0;
  // Programs that run too long use up a seed without counting, so up to 479 seeds are tried to
  // reach 120 programs. The check after the loop fails if they do not suffice.
  for (uint32_t seed = 1; ran < programs && seed < programs * 4; seed++) {
    const std::string text = random_module(seed);
    const std::vector<uint32_t> words = spv_assemble(text, "vulkan1.2");
    ASSERT_FALSE(words.empty()) << text;
    // An invalid module is blamed on the generator before the translator gets to see it.
    ASSERT_TRUE(spv_validate(words)) << text;
    spirv_walker walker(words);
    std::vector<int32_t> want;
    bool bounded = true;
    for (int32_t x = 0; x < 16 && bounded; x++) {
      const std::optional<int32_t> r = walker.run(x);
      bounded = r.has_value();
      // The 0 just fills the slot of an unfinished walk; such a program is skipped before want is
      // compared.
      want.push_back(r.value_or(0));
    }
    if (!bounded)
      continue;
    ran++;
    spv_cfg_translation t;
    t.shader = spv_cfg_translate(words, GetParam());
    ASSERT_NE(t.shader, nullptr) << text;
    ASSERT_EQ(spv_cfg_validate(t.shader), "") << text;
    EXPECT_EQ(spv_cfg_run_function(t.shader, "rand", 16, true), want) << "seed " << seed << "\n"
                                                                      << text;
    // Stops at the first program that fails, so the log holds one seed and one listing instead of
    // many.
    if (HasFailure())
      return;
  }
  EXPECT_EQ(ran, programs);
}

// Small functions int rand(int *x) in SPIR-V assembly and what they return for x = 0..3.
struct asm_case {
  const char *name;
  const char *capabilities;
  // Inserted between OpName and %void, so it can hold decorations followed by types and constants,
  // but cannot use ids such as %int that are declared after it.
  const char *types;
  const char *body;
  // One result per lane, in the order of x.
  std::vector<int32_t> want;
};

TEST_P(FunctionBodies, SmallFunctionsRunAsWritten)
{
  // The 64-bit selector is 0x100000003, whose low word is 3: reading just that word would match
  // the literal 3 and return 1 instead of 2. In the last case x = 0 and x = 2 share %f4 and return
  // 7, x = 1 takes the default and falls into %f6 for 1 + 5 = 6, and x = 3 enters %f6 directly for
  // 8.
  const asm_case cases[] = {
    // The callee writes through a by-value pointer: the caller's variable keeps its value.
    {"by-value pointer", "", "OpDecorate %p FuncParamAttr ByVal\n",
     R"(%g = OpFunction %void None %fvp
%p = OpFunctionParameter %pint
%g0 = OpLabel
OpStore %p %k9
OpReturn
OpFunctionEnd
%f = OpFunction %int None %fpi
%px = OpFunctionParameter %pint
%f0 = OpLabel
%v = OpVariable %pint Function
%x = OpLoad %int %px
OpStore %v %x
%call = OpFunctionCall %void %g %v
%r = OpLoad %int %v
OpReturnValue %r
OpFunctionEnd
)",
     {0, 1, 2, 3}},
    // Without ByVal the write lands in the caller's variable.
    {"plain pointer", "", "",
     R"(%g = OpFunction %void None %fvp
%p = OpFunctionParameter %pint
%g0 = OpLabel
OpStore %p %k9
OpReturn
OpFunctionEnd
%f = OpFunction %int None %fpi
%px = OpFunctionParameter %pint
%f0 = OpLabel
%v = OpVariable %pint Function
%x = OpLoad %int %px
OpStore %v %x
%call = OpFunctionCall %void %g %v
%r = OpLoad %int %v
OpReturnValue %r
OpFunctionEnd
)",
     {9, 9, 9, 9}},
    // A 64-bit selector reads both words of each literal.
    {"64-bit selector", "OpCapability Int64\n", "%long = OpTypeInt 64 1\n%big = OpConstant %long 0x100000003\n",
     R"(%f = OpFunction %int None %fpi
%px = OpFunctionParameter %pint
%f0 = OpLabel
OpSelectionMerge %f3 None
OpSwitch %big %f3 3 %f1 0x100000003 %f2
%f1 = OpLabel
OpReturnValue %k1
%f2 = OpLabel
OpReturnValue %k2
%f3 = OpLabel
OpReturnValue %k0
OpFunctionEnd
)",
     {2, 2, 2, 2}},
    // A 16-bit selector compares its own bits.
    {"16-bit selector", "OpCapability Int16\n", "%short = OpTypeInt 16 0\n%s3 = OpConstant %short 3\n",
     R"(%f = OpFunction %int None %fpi
%px = OpFunctionParameter %pint
%f0 = OpLabel
OpSelectionMerge %f3 None
OpSwitch %s3 %f3 2 %f1 3 %f2
%f1 = OpLabel
OpReturnValue %k1
%f2 = OpLabel
OpReturnValue %k2
%f3 = OpLabel
OpReturnValue %k0
OpFunctionEnd
)",
     {2, 2, 2, 2}},
    // Both labels of a conditional are one block; two literals share a case; a default that
    // falls through into a case.
    {"shared targets and fallthrough", "", "",
     R"(%f = OpFunction %int None %fpi
%px = OpFunctionParameter %pint
%f0 = OpLabel
%x = OpLoad %int %px
%t = OpIEqual %bool %x %k1
OpSelectionMerge %f1 None
OpBranchConditional %t %f1 %f1
%f1 = OpLabel
OpSelectionMerge %f9 None
OpSwitch %x %f5 0 %f4 2 %f4 3 %f6
%f4 = OpLabel
OpReturnValue %k7
%f5 = OpLabel
OpBranch %f6
%f6 = OpLabel
%y = OpIAdd %int %x %k5
OpReturnValue %y
%f9 = OpLabel
OpReturnValue %k0
OpFunctionEnd
)",
     {7, 6, 7, 8}},
  };
  for (const asm_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string consts;
    for (int k = 0; k <= 9; k++)
      consts += "%k" + std::to_string(k) + " = OpConstant %int " + std::to_string(k) + "\n";
    const std::string text = std::string("OpCapability Shader\n") + c.capabilities +
                             "OpMemoryModel Logical GLSL450\n"
                             "OpEntryPoint GLCompute %main \"main\"\n"
                             "OpExecutionMode %main LocalSize 1 1 1\nOpName %f \"rand\"\n" +
                             c.types + R"(%void = OpTypeVoid
%fn = OpTypeFunction %void
%int = OpTypeInt 32 1
%bool = OpTypeBool
%pint = OpTypePointer Function %int
%fpi = OpTypeFunction %int %pint
%fvp = OpTypeFunction %void %pint
)" + consts + R"(%main = OpFunction %void None %fn
%m0 = OpLabel
%arg = OpVariable %pint Function
OpStore %arg %k1
%r0 = OpFunctionCall %int %f %arg
OpReturn
OpFunctionEnd
)" + c.body;
    const std::vector<uint32_t> words = spv_assemble(text, "vulkan1.2");
    ASSERT_FALSE(words.empty()) << text;
    spv_cfg_translation t;
    t.shader = spv_cfg_translate(words, GetParam());
    ASSERT_NE(t.shader, nullptr) << text;
    ASSERT_EQ(spv_cfg_validate(t.shader), "");
    EXPECT_EQ(spv_cfg_run_function(t.shader, "rand", 4, true), c.want);
  }
}

// Whether no body of the shader is left unstructured.
bool all_structured(nir_shader_ir *shader)
{
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
    const nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
    // Functions without a body have nothing to structure and are passed over.
    if (impl && !impl->structured)
      return false;
  }
  return true;
}

TEST_P(FunctionBodies, UnstructuredBodiesLeaveStructured)
{
  // Bodies emitted with gotos are structured again before the translation returns.
  const std::vector<uint32_t> words = glslang_compute(glsl_source);
  ASSERT_FALSE(words.empty());
  spv_cfg_translation t;
  t.shader = spv_cfg_translate(words, GetParam());
  ASSERT_NE(t.shader, nullptr);
  EXPECT_TRUE(all_structured(t.shader));
}

TEST_P(FunctionBodies, ComputeShadersWithBarriersRunLikeTheHost)
{
  // A tree reduction and a prefix sum over shared memory between barriers, and a branchy
  // loop with a switch, continue, break and an early return, per lane.
  const std::string head = "shared float s[8];\nshared float p[8];\n";
  // The reduction halves its width each round: for the inputs below s[0] goes 3, 8, 21, 28. In the
  // prefix sum each lane reads its neighbour into t before the barrier and writes after it, as
  // otherwise it could see a value already updated in that round. Lane 2 goes 7, 7, 10.
  const std::string body = R"(
  s[l] = x;
  p[l] = x;
  barrier();
  for (uint w = 4u; w > 0u; w >>= 1u) {
    if (l < w)
      s[l] += s[l + w];
    barrier();
  }
  for (uint d = 1u; d < 8u; d <<= 1u) {
    float t = l >= d ? p[l - d] : 0.0;
    barrier();
    p[l] += t;
    barrier();
  }
  o.v[l * 3u] = s[0];
  o.v[l * 3u + 1u] = p[l];
  int n = int(x);
  float acc = 0.0;
  for (int i = 0; i < 10; i++) {
    if (i == n)
      break;
    switch (i % 3) {
    case 0: acc += 1.0; break;
    case 1:
      if (n > 5)
        continue;
      acc *= 2.0;
      break;
    default: acc -= 0.5;
    }
  }
  if (acc > 3.0) {
    o.v[l * 3u + 2u] = acc;
    return;
  }
  o.v[l * 3u + 2u] = -acc;
)";
  // All inputs are below 10, so the loop ends through its break, and 7 and 6 exceed 5 and so take
  // the continue. For 5 acc ends at 5 and leaves by the early return; for 7 it ends at 2 and is
  // stored negated.
  const std::vector<float> in = {3, 0, 7, 1, 5, 2, 6, 4};
  vtn_debug_flags_init_once();
  // spv_run_glsl_lanes has no parameter for the emission, so the global is set around the call and
  // reset before any assertion can leave the test.
  vtn_force_unstructured = GetParam();
  const std::vector<float> v = spv_run_glsl_lanes(body, 3, in, head);
  vtn_force_unstructured = false;
  // Eight lanes with three floats each. This also catches the empty vector of a failed run before
  // it is indexed.
  ASSERT_EQ(v.size(), 24u);
  float total = 0, prefix = 0;
  for (float f : in)
    total += f;
  for (unsigned l = 0; l < 8; l++) {
    prefix += in[l];
    const int n = (int)in[l];
    float acc = 0;
    for (int i = 0; i < 10 && i != n; i++) {
      // The remainder 2 is tested explicitly: a plain else would also catch remainder 1 with n
      // above 5, where the shader continues and acc must stay unchanged.
      if (i % 3 == 0)
        acc += 1;
      else if (i % 3 == 1 && n <= 5)
        acc *= 2;
      else if (i % 3 == 2)
        acc -= 0.5f;
    }
    // Exact comparison is fine because all sums are small multiples of 0.5, which a float holds
    // without rounding.
    EXPECT_EQ(v[l * 3], total) << l;
    EXPECT_EQ(v[l * 3 + 1], prefix) << l;
    EXPECT_EQ(v[l * 3 + 2], acc > 3 ? acc : -acc) << l;
  }
}

INSTANTIATE_TEST_SUITE_P(Emission, FunctionBodies, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           // The returned text becomes the suffix of each test's name, so it has
                           // to be unique per value and hold only letters, digits or underscores.
                           return info.param ? "Unstructured" : "Structured";
                         });

} // namespace
