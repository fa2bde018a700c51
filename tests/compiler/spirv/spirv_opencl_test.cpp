// OpenCL.std: every instruction number handled or refused, the numerics of the ALU and
// expansion groups against the host in the interpreter, mangled names (checked by c++filt)
// with their substitutions, library calls with the half-precision wrapper, vector loads and
// stores, and the asynchronous copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compiler/ir/nir.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/shader_enums.h"
#include "interp.h"
#include "spirv_test_util.h"
#include "util/mem/memctx.h"

namespace {

// A compute module importing OpenCL.std as %cl, with a buffer of eight words (%pu<i> the
// uint pointers, %pi and %pf casts through OpBitcast of loads) and constants.
std::string cl_module(const std::string &body, const std::string &more = "")
{
  // The fixed prologue loads words 0 to 2 as %w0 to %w2 for operands and keeps %p4, the pointer to
  // word 4, for results. The text in more lands after the types and constants and before the
  // function, so it can use them and declare further module-level ids. Ids must not repeat: %u0 to
  // %u4 and %u8 are taken, while %u5 is free.
  std::string text = R"(OpCapability Shader
OpCapability Int64
OpCapability Int16
OpCapability Float16
%cl = OpExtInstImport "OpenCL.std"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main" %buf
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %B Block
OpMemberDecorate %B 0 Offset 0
OpDecorate %au ArrayStride 4
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%half = OpTypeFloat 16
%uint = OpTypeInt 32 0
%int = OpTypeInt 32 1
%ulong = OpTypeInt 64 0
%ushort = OpTypeInt 16 0
%v4 = OpTypeVector %float 4
%v4u = OpTypeVector %uint 4
%v2u = OpTypeVector %uint 2
%u8 = OpConstant %uint 8
%au = OpTypeArray %uint %u8
%B = OpTypeStruct %au
%pB = OpTypePointer StorageBuffer %B
%pu = OpTypePointer StorageBuffer %uint
%buf = OpVariable %pB StorageBuffer
%u0 = OpConstant %uint 0
%u1 = OpConstant %uint 1
%u2 = OpConstant %uint 2
%u3 = OpConstant %uint 3
%u4 = OpConstant %uint 4
%f1 = OpConstant %float 1
)" + more + R"(%main = OpFunction %void None %fn
%l = OpLabel
%p0 = OpAccessChain %pu %buf %u0 %u0
%p1 = OpAccessChain %pu %buf %u0 %u1
%p2 = OpAccessChain %pu %buf %u0 %u2
%p4 = OpAccessChain %pu %buf %u0 %u4
%w0 = OpLoad %uint %p0
%w1 = OpLoad %uint %p1
%w2 = OpLoad %uint %p2
)";
  return text + body + "\nOpReturn\nOpFunctionEnd\n";
}

// The number of the first OpExtInst set to n.
std::vector<uint32_t> with_number(std::vector<uint32_t> words, uint32_t n)
{
  // The walk starts after the five header words of a SPIR-V module. The high half of an
  // instruction's first word is its length in words, so it is also the step to the next one. A
  // length of zero ends the loop, which otherwise would stay on the same word.
  for (size_t i = 5; i < words.size() && (words[i] >> 16); i += words[i] >> 16)
    if ((words[i] & 0xffff) == SpvOpExtInst) {
      // An OpExtInst holds its opcode word, result type, result id, set and then the instruction
      // number, hence word 4. The operands from word 5 on stay as they were, so the new number is
      // tried with the old operands.
      words[i + 4] = n;
      break;
    }
  return words;
}

// One assembled module is reused for each number, with only the instruction word replaced.
// Assembling each number by name would not work, because the numbers in the gaps have no name.
TEST(SpirvOpenCl, EveryNumberIsHandledOrRefused)
{
  // Three float operands fit no instruction exactly; what matters is that a number in a gap
  // is refused by its number and every other reaches its group.
  const std::vector<uint32_t> words = spv_assemble(cl_module(
    "%x = OpBitcast %float %w0\n%r = OpExtInst %float %cl fclamp %x %x %x\n"
    "%ru = OpBitcast %uint %r\nOpStore %p4 %ru\n"));
  ASSERT_FALSE(words.empty());
  for (uint32_t n = 0; n <= 210; n++) {
    SCOPED_TRACE("number " + std::to_string(n));
    spv_run run;
    run.use_buffer_formats();
    run.translate(with_number(words, n));
    // The numbers without an instruction are 111 to 140, 188 to 200 and those after 204. The loop
    // runs to 210 so that the open end is tried too, with 205 to 210.
    const bool gap = (n >= 111 && n <= 140) || (n >= 188 && n <= 200) || n > 204;
    // The newline belongs to the searched text: without it the message for 20 would also be found
    // inside one for 204.
    const std::string refusal = "unhandled opencl opc: " + std::to_string(n) + "\n";
    // This checks both directions: a number in a gap must give the message and a number outside
    // must not. Acceptance is checked for gaps only, since a known instruction may still fail on
    // three float operands.
    EXPECT_EQ(run.mentions(refusal), gap) << run.all_text();
    if (gap) {
      EXPECT_FALSE(run.accepted);
    }
    // Without a library the library instructions name the function they looked for.
    if (run.mentions("Can't find clc function")) {
      EXPECT_TRUE(run.mentions("Can't find clc function _Z")) << run.all_text();
    }
  }
}

// One row of the numeric table. The operands are kept as raw 32-bit patterns whatever the kind, so
// floats are written through fbits, and host returns the expected bits zero-extended to 64. A host
// function may compute from the operands or just return a known constant.
struct numeric_case {
  const char *insn;  // the instruction on %a %b %c of the type
  char kind;         // 'u', 'i' or 'f' (32-bit), 's' (16-bit unsigned), 'l' (64-bit unsigned)
  uint32_t a, b, c;  // bits of the operands
  std::function<uint64_t(uint32_t, uint32_t, uint32_t)> host;
};

// Runs one instruction over operands from the buffer; the result's bits from word 4 on.
uint64_t run_numeric(const numeric_case &c, std::string *error)
{
  // On failure the function returns 0 and sets error. As 0 is also a valid result, for example of
  // u_sub_sat on 3 and 5, the caller has to look at error first. On success error is left
  // untouched.
  std::string body, more;
  const char *type = "%uint";
  switch (c.kind) {
  case 'i': type = "%int"; break;
  case 'f': type = "%float"; break;
  case 's': type = "%ushort"; break;
  case 'l': type = "%ulong"; break;
  default: break;
  }
  // The operand letter picks the buffer word: a reads %w0, b reads %w1 and c reads %w2. Operands
  // come from loads and not from constants, so the instruction works on values unknown at
  // translation. The 16-bit and 64-bit kinds need a width conversion, while the 32-bit kinds only
  // reinterpret the bits.
  for (const char *v : {"a", "b", "c"}) {
    const std::string w = std::string("%w") + (char)('0' + (v[0] - 'a'));
    if (c.kind == 's')
      body += std::string("%") + v + " = OpUConvert %ushort " + w + "\n";
    else if (c.kind == 'l')
      body += std::string("%") + v + " = OpUConvert %ulong " + w + "\n";
    else
      body += std::string("%") + v + " = OpBitcast " + type + " " + w + "\n";
  }
  body += std::string("%r = OpExtInst ") + type + " %cl " + c.insn + "\n";
  // A 64-bit result does not fit the uint pointers, so it is split into two words, the low one at
  // word 4 and the high one at word 5. The shared module text has no %u5, so it is added through
  // more.
  if (c.kind == 'l') {
    body += "%rv = OpBitcast %v2u %r\n%r0 = OpCompositeExtract %uint %rv 0\n"
            "%r1 = OpCompositeExtract %uint %rv 1\nOpStore %p4 %r0\n"
            "%p5 = OpAccessChain %pu %buf %u0 %u5\nOpStore %p5 %r1\n";
    more = "%u5 = OpConstant %uint 5\n";
  } else if (c.kind == 's') {
    // The 16-bit result is zero-extended, so the upper half of word 4 is zero and the result can
    // be compared as a plain number, such as 16 for clz of 0.
    body += "%ru = OpUConvert %uint %r\nOpStore %p4 %ru\n";
  } else {
    body += "%ru = OpBitcast %uint %r\nOpStore %p4 %ru\n";
  }
  const std::vector<uint32_t> words = spv_assemble(cl_module(body, more));
  if (words.empty()) {
    *error = "not assembled";
    return 0;
  }
  spv_run run;
  run.use_buffer_formats();
  nir_shader_ir *shader = run.translate_shader(words, ZORN_SHADER_COMPUTE);
  if (!shader) {
    *error = run.all_text();
    return 0;
  }
  interp_config cfg;
  interp_buffer buf;
  // 32 bytes match the eight-word array of the module. The operands fill the first 12 bytes and
  // resize leaves the rest zero, so a store that never happened reads as 0.
  buf.bytes.resize(32);
  const uint32_t in[3] = {c.a, c.b, c.c};
  memcpy(buf.bytes.data(), in, 12);
  cfg.ssbos = {buf};
  const interp_result r = interp_run(shader, cfg);
  // The shader is released before the status is looked at, so the failure return below needs no
  // release of its own.
  memctx_free(shader);
  if (r.status != interp_ok) {
    *error = r.message;
    return 0;
  }
  uint32_t out[2];
  // Byte 16 is word 4. Both words are read for each kind, but word 5 counts only for the 64-bit
  // one, where the low word comes first: 64 is stored as 64 and then 0.
  memcpy(out, &r.ssbos[0].bytes[16], 8);
  return c.kind == 'l' ? out[0] | (uint64_t)out[1] << 32 : out[0];
}

// Each row is built, translated and interpreted on its own, then compared with its host function.
// The rows lean on edge cases: saturation at both ends, zero for the bit counts at three widths,
// ties in rounding, and NaN.
TEST(SpirvOpenCl, AluAndExpansionNumericsAgainstTheHost)
{
  const float nan = std::nanf("");
  auto F = [](float f) { return (uint64_t)fbits(f); };
  // The step through uint32_t stops sign extension: -10 becomes 0xfffffff6 with a zero upper half,
  // which is how run_numeric returns a 32-bit result. A direct cast to 64 bits would set the upper
  // half and not compare equal.
  auto I = [](int32_t i) { return (uint64_t)(uint32_t)i; };
  auto si = [](uint32_t u) { return (int32_t)u; };
  // Some rows worked out: s_hadd of -7 and 4 is -3 shifted right by one, so -2, rounding down;
  // u_rhadd of 7 and 4 is 12 / 2 = 6, rounding up. rotate of 0x80000001 by 4 gives 0x18. round
  // takes -2.5 away from zero to -3, while rint takes 2.5 to the even 2. select returns its first
  // operand when the third is 0 and its second otherwise.
  const numeric_case cases[] = {
    {"s_abs %a", 'i', (uint32_t)-7, 0, 0, [&](uint32_t a, uint32_t, uint32_t) { return I(std::abs(si(a))); }},
    {"s_add_sat %a %b", 'i', 0x7ffffff0u, 0x20, 0, [&](uint32_t, uint32_t, uint32_t) { return I(INT32_MAX); }},
    {"u_add_sat %a %b", 'u', 0xfffffff0u, 0x20, 0, [](uint32_t, uint32_t, uint32_t) { return (uint64_t)UINT32_MAX; }},
    {"u_sub_sat %a %b", 'u', 3, 5, 0, [](uint32_t, uint32_t, uint32_t) { return (uint64_t)0; }},
    {"s_hadd %a %b", 'i', (uint32_t)-7, 4, 0, [&](uint32_t a, uint32_t b, uint32_t) { return I((int32_t)(((int64_t)si(a) + si(b)) >> 1)); }},
    {"u_rhadd %a %b", 'u', 7, 4, 0, [](uint32_t a, uint32_t b, uint32_t) { return (uint64_t)(((uint64_t)a + b + 1) >> 1); }},
    {"s_mul_hi %a %b", 'i', (uint32_t)-123456789, 987654321, 0, [&](uint32_t a, uint32_t b, uint32_t) { return I((int32_t)(((int64_t)si(a) * si(b)) >> 32)); }},
    {"u_mad_hi %a %b %c", 'u', 0xfedcba98u, 0x12345678u, 5, [](uint32_t a, uint32_t b, uint32_t c) { return (uint64_t)(uint32_t)((uint32_t)(((uint64_t)a * b) >> 32) + c); }},
    {"s_abs_diff %a %b", 'i', (uint32_t)-5, 9, 0, [](uint32_t, uint32_t, uint32_t) { return (uint64_t)14; }},
    {"u_abs_diff %a %b", 'u', 3, 10, 0, [](uint32_t, uint32_t, uint32_t) { return (uint64_t)7; }},
    {"s_clamp %a %b %c", 'i', (uint32_t)-50, (uint32_t)-10, 10, [&](uint32_t, uint32_t, uint32_t) { return I(-10); }},
    {"u_clamp %a %b %c", 'u', 50, 10, 20, [](uint32_t, uint32_t, uint32_t) { return (uint64_t)20; }},
    {"clz %a", 'u', 0x00f00000u, 0, 0, [](uint32_t a, uint32_t, uint32_t) { return (uint64_t)__builtin_clz(a); }},
    {"clz %a", 'u', 0, 0, 0, [](uint32_t, uint32_t, uint32_t) { return (uint64_t)32; }},
    {"clz %a", 's', 0, 0, 0, [](uint32_t, uint32_t, uint32_t) { return (uint64_t)16; }},
    {"ctz %a", 'u', 0x00f00000u, 0, 0, [](uint32_t a, uint32_t, uint32_t) { return (uint64_t)__builtin_ctz(a); }},
    {"ctz %a", 'l', 0, 0, 0, [](uint32_t, uint32_t, uint32_t) { return (uint64_t)64; }},
    {"popcount %a", 'u', 0xf0f00001u, 0, 0, [](uint32_t a, uint32_t, uint32_t) { return (uint64_t)__builtin_popcount(a); }},
    {"rotate %a %b", 'u', 0x80000001u, 4, 0, [](uint32_t a, uint32_t b, uint32_t) { return (uint64_t)((a << b) | (a >> (32 - b))); }},
    {"s_mul24 %a %b", 'i', (uint32_t)-300, 400, 0, [&](uint32_t, uint32_t, uint32_t) { return I(-120000); }},
    {"u_mad24 %a %b %c", 'u', 300, 400, 7, [](uint32_t, uint32_t, uint32_t) { return (uint64_t)120007; }},
    {"bitselect %a %b %c", 'u', 0x12345678u, 0x9abcdef0u, 0xff00ff00u, [](uint32_t a, uint32_t b, uint32_t c) { return (uint64_t)((a & ~c) | (b & c)); }},
    {"select %a %b %c", 'u', 1, 2, 0, [](uint32_t a, uint32_t, uint32_t) { return (uint64_t)a; }},
    {"select %a %b %c", 'u', 1, 2, 5, [](uint32_t, uint32_t b, uint32_t) { return (uint64_t)b; }},
    {"round %a", 'f', fbits(-2.5f), 0, 0, [&](uint32_t, uint32_t, uint32_t) { return F(-3.0f); }},
    {"round %a", 'f', fbits(2.4f), 0, 0, [&](uint32_t, uint32_t, uint32_t) { return F(2.0f); }},
    {"rint %a", 'f', fbits(2.5f), 0, 0, [&](uint32_t, uint32_t, uint32_t) { return F(2.0f); }},
    {"fdim %a %b", 'f', fbits(1.0f), fbits(3.0f), 0, [&](uint32_t, uint32_t, uint32_t) { return F(0.0f); }},
    {"fdim %a %b", 'f', fbits(5.0f), fbits(3.0f), 0, [&](uint32_t, uint32_t, uint32_t) { return F(2.0f); }},
    {"fdim %a %b", 'f', fbits(nan), fbits(1.0f), 0, [&](uint32_t a, uint32_t, uint32_t) { return (uint64_t)a; }},
    {"maxmag %a %b", 'f', fbits(-4.0f), fbits(3.0f), 0, [&](uint32_t, uint32_t, uint32_t) { return F(-4.0f); }},
    {"minmag %a %b", 'f', fbits(-4.0f), fbits(3.0f), 0, [&](uint32_t, uint32_t, uint32_t) { return F(3.0f); }},
    {"copysign %a %b", 'f', fbits(2.0f), fbits(-0.5f), 0, [&](uint32_t, uint32_t, uint32_t) { return F(-2.0f); }},
    {"fclamp %a %b %c", 'f', fbits(9.0f), fbits(0.0f), fbits(1.0f), [&](uint32_t, uint32_t, uint32_t) { return F(1.0f); }},
    {"mad %a %b %c", 'f', fbits(2.0f), fbits(3.0f), fbits(1.0f), [&](uint32_t, uint32_t, uint32_t) { return F(7.0f); }},
    {"fmax %a %b", 'f', fbits(2.0f), fbits(3.0f), 0, [&](uint32_t, uint32_t, uint32_t) { return F(3.0f); }},
    {"trunc %a", 'f', fbits(-2.7f), 0, 0, [&](uint32_t, uint32_t, uint32_t) { return F(-2.0f); }},
    {"nan %a", 'u', 0, 0, 0, [&](uint32_t, uint32_t, uint32_t) { return (uint64_t)0x7fc00000u; }},
  };
  for (const numeric_case &c : cases) {
    SCOPED_TRACE(c.insn);
    std::string error;
    const uint64_t got = run_numeric(c, &error);
    // An assertion, not an expectation: after a failed run the returned 0 says nothing about the
    // instruction, so comparing it would only mislead.
    ASSERT_EQ(error, "");
    const uint64_t want = c.host(c.a, c.b, c.c);
    // Two NaNs may differ in their payload bits, so for the float kind any NaN matches a NaN, as
    // in the fdim row with a NaN operand. The nan row has kind 'u' and so is still compared bit by
    // bit, with 0x7fc00000.
    if (c.kind == 'f' && std::isnan(ffrom((uint32_t)want))) {
      EXPECT_TRUE(std::isnan(ffrom((uint32_t)got)));
    } else {
      EXPECT_EQ(got, want) << std::hex << got << " against " << want;
    }
  }
}

// A front-end type record of a scalar or vector kind, a pointer to one, a sampler or event.
struct type_kit {
  // The kit owns the records and hands out raw pointers, also the ones stored as pointees. It
  // therefore has to outlive the tables built from them, and callers must not delete what they
  // get.
  std::vector<vtn_type *> owned;
  ~type_kit()
  {
    for (vtn_type *t : owned)
      delete t;
  }
  // The component count decides the base type: 1 gives a scalar and more gives a vector. The
  // mangler's input thus carries the same distinction in base_type as in the glsl type.
  vtn_type *value(unsigned kind, unsigned n)
  {
    vtn_type *t = new vtn_type{};
    t->base_type = n > 1 ? vtn_base_type_vector : vtn_base_type_scalar;
    t->type = glsl_builtin_numeric_lookup(kind, n, 1);
    owned.push_back(t);
    return t;
  }
  vtn_type *pointer(vtn_type *to, uint32_t storage_class)
  {
    vtn_type *t = new vtn_type{};
    t->base_type = vtn_base_type_pointer;
    t->pointed = to;
    t->storage_class = storage_class;
    owned.push_back(t);
    return t;
  }
  vtn_type *opaque(uint32_t base)
  {
    vtn_type *t = new vtn_type{};
    t->base_type = base;
    owned.push_back(t);
    return t;
  }
};

// The name goes to a shell in single quotes, so it must not hold a quote itself. An empty result
// means that the tool could not be started or printed nothing, and the comparison in the caller
// then fails. A name c++filt cannot decode comes back unchanged, which fails it as well.
std::string demangle(const std::string &name)
{
  const std::string cmd = "c++filt '" + name + "'";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return "";
  char line[512] = "";
  if (!fgets(line, sizeof(line), p))
    line[0] = 0;
  pclose(p);
  std::string s = line;
  // The tool ends its output with a newline, which has to go before the text is compared as a
  // whole.
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
    s.pop_back();
  return s;
}

// In _Z5atan2Dv4_fS_ the 5 is the length of the name, Dv4_f the vector of four floats and S_ a
// repeat of the first substitutable type. Builtin types such as i are not substitutable, so they
// are spelled out again: mad_sat ends in iii. A pointer is numbered after its pointee, so in g the
// float vector is S_ and the pointer to it S0_, which is the whole second argument.
TEST(SpirvOpenCl, MangledNamesFollowTheItaniumSubstitutions)
{
  type_kit k;
  vtn_type *f4 = k.value(GLSL_TYPE_FLOAT, 4), *i4 = k.value(GLSL_TYPE_INT, 4);
  vtn_type *f = k.value(GLSL_TYPE_FLOAT, 1), *i = k.value(GLSL_TYPE_INT, 1);
  vtn_type *j = k.value(GLSL_TYPE_UINT, 1), *h = k.value(GLSL_TYPE_FLOAT16, 1);
  vtn_type *h2 = k.value(GLSL_TYPE_FLOAT16, 2);
  vtn_type *event = k.opaque(vtn_base_type_event), *sampler = k.opaque(vtn_base_type_sampler);
  const struct {
    const char *name;
    std::vector<const vtn_type *> args;
    // A bit mask over the arguments, with bit 0 for the first. The value 0x2 in the async copy row
    // marks the second one, whose pointee gets the K of const, as in PU3AS1Kf.
    uint32_t const_params;
    // Mangles half types as float of the same width in components: with it a vector of two halves
    // gives Dv2_f.
    bool half_as_float;
    const char *mangled;
    const char *demangled;
  } cases[] = {
    {"acos", {f4}, 0, false, "_Z4acosDv4_f", "acos(float __vector(4))"},
    {"atan2", {f4, f4}, 0, false, "_Z5atan2Dv4_fS_", "atan2(float __vector(4), float __vector(4))"},
    {"ldexp", {f, i}, 0, false, "_Z5ldexpfi", "ldexp(float, int)"},
    {"frexp", {f, k.pointer(i, SpvStorageClassFunction)}, 0, false, "_Z5frexpfPi", "frexp(float, int*)"},
    {"frexp", {f, k.pointer(i, SpvStorageClassCrossWorkgroup)}, 0, false, "_Z5frexpfPU3AS1i",
     "frexp(float, int AS1*)"},
    {"mad_sat", {i, i, i}, 0, false, "_Z7mad_satiii", "mad_sat(int, int, int)"},
    {"mad_sat", {j, j, j}, 0, false, "_Z7mad_satjjj", "mad_sat(unsigned int, unsigned int, unsigned int)"},
    {"cos", {f}, 0, false, "_Z3cosf", "cos(float)"},
    {"sin", {h}, 0, false, "_Z3sinDh", "sin(half)"},
    {"sin", {h2}, 0, true, "_Z3sinDv2_f", "sin(float __vector(2))"},
    {"async_work_group_strided_copy",
     {k.pointer(f, SpvStorageClassWorkgroup), k.pointer(f, SpvStorageClassCrossWorkgroup), j, j, event},
     0x2, false, "_Z29async_work_group_strided_copyPU3AS3fPU3AS1Kfjj9ocl_event",
     "async_work_group_strided_copy(float AS3*, float const AS1*, unsigned int, unsigned int, ocl_event)"},
    // A repeat of the second distinct vector type is S0_, not S_.
    {"remquo", {f4, f4, k.pointer(i4, SpvStorageClassFunction)}, 0, false,
     "_Z6remquoDv4_fS_PDv4_i", "remquo(float __vector(4), float __vector(4), int __vector(4)*)"},
    {"f", {f4, i4, i4, f4}, 0, false, "_Z1fDv4_fDv4_iS0_S_",
     "f(float __vector(4), int __vector(4), int __vector(4), float __vector(4))"},
    {"sincos", {f4, k.pointer(f4, SpvStorageClassFunction)}, 0, false, "_Z6sincosDv4_fPS_",
     "sincos(float __vector(4), float __vector(4)*)"},
    {"g", {k.pointer(f4, SpvStorageClassFunction), k.pointer(f4, SpvStorageClassFunction)}, 0,
     false, "_Z1gPDv4_fS0_", "g(float __vector(4)*, float __vector(4)*)"},
    {"read", {sampler, sampler}, 0, false, "_Z4read11ocl_samplerS_", "read(ocl_sampler, ocl_sampler)"},
  };
  void *ctx = memctx_create(nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mangled);
    const char *m = vtn_opencl_mangle_name(ctx, c.name, c.const_params, (unsigned)c.args.size(),
                                           c.args.data(), c.half_as_float);
    // A null result means refusal. The test has to stop here, because demangle would build a
    // std::string from the null pointer.
    ASSERT_TRUE(m);
    EXPECT_STREQ(m, c.mangled);
    EXPECT_EQ(demangle(m), c.demangled);
  }
  // A name past 255 characters is refused.
  const std::string long_name(300, 'x');
  EXPECT_EQ(vtn_opencl_mangle_name(ctx, long_name.c_str(), 0, 1, cases[0].args.data(), false), nullptr);
  memctx_free(ctx);
}

// What a test reads of a shader's functions: names, whether they have a body, and per body
// the instructions by kind.
struct body_seen {
  // Strings and numbers are held by value, not as pointers into the shader, so that a test can
  // look at them after the translation callback has returned.
  std::string name;
  bool has_body = false;
  std::vector<std::string> calls;
  std::vector<std::string> alu;
  unsigned ptr_as_array = 0;
  // The align_mul of each cast deref, in instruction order.
  std::vector<uint32_t> cast_align;
};

// The result keeps the order of the shader's function list, and the calls and ALU names keep the
// order of the instructions, so tests can compare whole sequences. A function that is only
// declared gets an entry with has_body false and empty lists.
std::vector<body_seen> functions_of(nir_shader_ir *shader)
{
  std::vector<body_seen> out;
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
    nir_func_record *fn = nir_link_owner<nir_func_record>(l);
    body_seen s;
    s.name = fn->name ? fn->name : "";
    s.has_body = fn->impl != nullptr;
    if (fn->impl)
      for (nir_bblock *bl = nir_impl_entry_block(fn->impl); bl; bl = nir_block_walk_next(bl))
        for (nir_seq_link *il = nir_seq_list_first(&bl->instrs); il; il = nir_seq_link_next(il)) {
          nir_insn *insn = nir_link_owner<nir_insn>(il);
          if (insn->kind == nir_insn_call)
            s.calls.push_back(reinterpret_cast<nir_call_insn *>(insn)->callee->name);
          else if (insn->kind == nir_insn_alu)
            s.alu.push_back(nir_alu_op_table[nir_insn_as_alu(insn)->op].name);
          else if (insn->kind == nir_insn_deref) {
            // One deref can count in one list at most: a ptr_as_array step stands for an element
            // access, a cast for the place where an alignment is attached. Other deref kinds are
            // skipped.
            nir_deref_insn *d = nir_insn_as_deref(insn);
            if (d->deref_type == nir_deref_type_ptr_as_array)
              s.ptr_as_array++;
            if (d->deref_type == nir_deref_type_cast)
              s.cast_align.push_back(d->cast.align_mul);
          }
        }
    out.push_back(s);
  }
  return out;
}

unsigned count_of(const std::vector<std::string> &v, const std::string &name)
{
  unsigned n = 0;
  for (const std::string &s : v)
    n += s == name;
  return n;
}

// Adds a declaration without a body, which is enough for a lookup by name. Parameter 0 stands for
// the result and parameter 1 for the single operand. The bit size is fixed at 32, so only
// single-precision signatures fit. The parameter array is allocated from lib and zeroed, so fields
// not set here are zero.
void add_library_function(nir_shader_ir *lib, const char *name, const glsl_type *ret,
                          const glsl_type *arg)
{
  nir_func_record *fn = nir_shader_add_function(lib, name);
  fn->num_params = 2;
  fn->params = static_cast<nir_func_param *>(memctx_zalloc_array(lib, sizeof(nir_func_param), 2));
  // The result parameter has one component even for a vector result; the vector type is given by
  // its type field alone.
  fn->params[0].num_components = 1;
  fn->params[0].bit_size = 32;
  fn->params[0].is_return = 1;
  fn->params[0].type = ret;
  // A type with a vector_elements of 0 still counts as one component.
  fn->params[1].num_components = (uint8_t)(arg->vector_elements ? arg->vector_elements : 1);
  fn->params[1].bit_size = 32;
  fn->params[1].type = arg;
}

// The same module is translated three times against a growing library: none, then one without cos,
// then a complete one. The two failing runs show which name is looked up, and the last one shows
// the calls that are made.
TEST(SpirvOpenCl, LibraryCallsAndTheHalfWrapper)
{
  void *ctx = memctx_create(nullptr);
  // Static, so that the options stay valid for as long as the library shader may point to them.
  static const nir_compiler_options options = {};
  nir_shader_ir *lib = nir_shader_ir_create(ctx, ZORN_SHADER_KERNEL, &options);
  const glsl_type *vec4 = glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT, 4, 1);
  const glsl_type *flt = glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT, 1, 1);
  add_library_function(lib, "_Z4acosDv4_f", vec4, vec4);
  add_library_function(lib, "_Z3sinf", flt, flt);
  // The two sin calls on halves are there to show that one wrapper serves both. The library has
  // only the float sin, _Z3sinf, so the half version cannot be called directly.
  const std::string body = R"(%x = OpBitcast %float %w0
%v = OpCompositeConstruct %v4 %x %x %x %x
%a = OpExtInst %v4 %cl acos %v
%h = OpFConvert %half %x
%s1 = OpExtInst %half %cl sin %h
%s2 = OpExtInst %half %cl sin %s1
%c = OpExtInst %float %cl cos %x
)";
  const std::vector<uint32_t> words = spv_assemble(cl_module(body));
  ASSERT_FALSE(words.empty());
  // Without the library, the first call names what it looked for.
  {
    spv_run run;
    run.use_buffer_formats();
    run.translate(words);
    EXPECT_FALSE(run.accepted);
    EXPECT_TRUE(run.mentions("Can't find clc function _Z4acosDv4_f\n")) << run.all_text();
  }
  // cos has no function and no fallback: the calls before it are made, then it fails.
  {
    spv_run run;
    run.use_buffer_formats();
    run.options.clc_library_shader = lib;
    run.translate(words);
    EXPECT_FALSE(run.accepted);
    EXPECT_TRUE(run.mentions("Can't find clc function _Z3cosf\n")) << run.all_text();
  }
  // The missing function is added to the same library, so the next run gets past the call at which
  // the previous one stopped.
  add_library_function(lib, "_Z3cosf", flt, flt);
  spv_run run;
  run.use_buffer_formats();
  run.options.clc_library_shader = lib;
  std::vector<body_seen> fns;
  const bool accepted = spv_with_bodies(run, words, ZORN_SHADER_COMPUTE, [&](vtn_translator *b) {
    fns = functions_of(b->shader);
  });
  ASSERT_TRUE(accepted) << run.all_text();
  // These point into fns, which must not change while they are in use.
  const body_seen *entry = nullptr, *wrapper = nullptr;
  unsigned wrappers = 0;
  for (const body_seen &f : fns) {
    if (f.name == "main")
      entry = &f;
    if (f.name == "_Z3sinDh") {
      wrapper = &f;
      wrappers++;
    }
    // Functions taken from the library appear in the translated shader as declarations only; main
    // and the wrapper are the ones expected to have bodies.
    if (f.name == "_Z4acosDv4_f" || f.name == "_Z3sinf" || f.name == "_Z3cosf") {
      EXPECT_FALSE(f.has_body) << f.name;
    }
  }
  ASSERT_TRUE(entry);
  ASSERT_TRUE(wrapper);
  EXPECT_EQ(wrappers, 1u);
  // The wrapper carries the mangled name of the half version, so main calls _Z3sinDh twice, and
  // _Z3sinf shows up only inside the wrapper.
  EXPECT_EQ(entry->calls, (std::vector<std::string>{"_Z4acosDv4_f", "_Z3sinDh", "_Z3sinDh", "_Z3cosf"}));
  // The wrapper widens its operand, calls the single-precision function and narrows.
  EXPECT_TRUE(wrapper->has_body);
  EXPECT_EQ(wrapper->calls, (std::vector<std::string>{"_Z3sinf"}));
  EXPECT_EQ(count_of(wrapper->alu, "f2f32"), 1u);
  EXPECT_EQ(count_of(wrapper->alu, "f2f16"), 1u);
  // The library lives in ctx and the options of the last run still point to it, so ctx is freed
  // only after the last translation and its checks.
  memctx_free(ctx);
}

// Element i of a vector access at offset o lies at o times the stride plus i. The stride is the
// component count, except that vloada_halfn with 3 components steps by 4. A stride of 4 appears as
// ishl and one of 3 as imul, followed by one iadd for each element after the first.
TEST(SpirvOpenCl, VectorLoadsAndStores)
{
  // Sixteen elements are just enough: four components at offset 3 touch elements 12 to 15.
  const std::string more = R"(%u16 = OpConstant %uint 16
%af = OpTypeArray %float %u16
%ah = OpTypeArray %half %u16
%pfa = OpTypePointer Function %af
%pha = OpTypePointer Function %ah
%pff = OpTypePointer Function %float
%phf = OpTypePointer Function %half
%v3 = OpTypeVector %float 3
%v4h = OpTypeVector %half 4
)";
  const std::string head = R"(%arr = OpVariable %pfa Function
%harr = OpVariable %pha Function
%fp = OpAccessChain %pff %arr %u0
%hp = OpAccessChain %phf %harr %u0
)";
  // The expected shape of each lowering. For vloada_halfn with 3 components this is a shift for
  // the stride of 4, two adds, three element accesses, an alignment of 4 * 2 = 8 bytes and one
  // widening per component. The plain forms align to one element only: 4 bytes for float, 2 for
  // half. The scalar half forms use the offset as it is, so they have no index arithmetic.
  const struct {
    const char *insn;
    std::vector<std::string> index_alu; // the element-index arithmetic, in order
    unsigned elements;
    uint32_t align;
    std::vector<std::string> conversions;
  } cases[] = {
    {"%r = OpExtInst %v4 %cl vloadn %u3 %fp 4", {"ishl", "iadd", "iadd", "iadd"}, 4, 4, {}},
    {"%r = OpExtInst %v3 %cl vloadn %u3 %fp 3", {"imul", "iadd", "iadd"}, 3, 4, {}},
    {"%r = OpExtInst %v3 %cl vloada_halfn %u3 %hp 3", {"ishl", "iadd", "iadd"}, 3, 8,
     {"f2f32", "f2f32", "f2f32"}},
    {"%r = OpExtInst %float %cl vload_half %u3 %hp", {}, 1, 2, {"f2f32"}},
    {"%s = OpExtInst %void %cl vstore_half %f1 %u3 %hp", {}, 1, 2, {"f2f16"}},
    {"%s = OpExtInst %void %cl vstoren %v4c %u1 %fp", {"ishl", "iadd", "iadd", "iadd"}, 4, 4, {}},
    {"%s = OpExtInst %void %cl vstore_halfn %h4c %u1 %hp", {"ishl", "iadd", "iadd", "iadd"}, 4, 2, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.insn);
    const std::vector<uint32_t> words = spv_assemble(
      cl_module(head + c.insn + "\n", more + "%v4c = OpConstantComposite %v4 %f1 %f1 %f1 %f1\n"
                                          "%hc = OpConstant %half 1\n"
                                          "%h4c = OpConstantComposite %v4h %hc %hc %hc %hc\n"));
    ASSERT_FALSE(words.empty());
    spv_run run;
    run.use_buffer_formats();
    std::vector<body_seen> fns;
    const bool accepted = spv_with_bodies(run, words, ZORN_SHADER_COMPUTE,
                                          [&](vtn_translator *b) { fns = functions_of(b->shader); });
    ASSERT_TRUE(accepted) << run.all_text();
    // The module defines main alone and these instructions call no library function, so the first
    // entry is the body to look at.
    const body_seen &f = fns[0];
    std::vector<std::string> index_alu, conversions;
    // Index arithmetic and conversions are picked into separate lists, each in instruction order,
    // so the way they interleave in the body does not matter. Other ALU operations are ignored.
    for (const std::string &a : f.alu) {
      if (a == "ishl" || a == "imul" || a == "iadd")
        index_alu.push_back(a);
      if (a == "f2f32" || a == "f2f16")
        conversions.push_back(a);
    }
    EXPECT_EQ(index_alu, c.index_alu);
    EXPECT_EQ(f.ptr_as_array, c.elements);
    // back() on an empty vector is undefined, so a body without a cast has to stop the test here.
    // The last cast of the body is the one compared.
    ASSERT_FALSE(f.cast_align.empty());
    EXPECT_EQ(f.cast_align.back(), c.align);
    EXPECT_EQ(conversions, c.conversions);
  }
  // Rounding stores convert through convert_alu_types with the rounding mode; a half load into
  // an integer is refused.
  {
    spv_run run;
    run.use_buffer_formats();
    const std::vector<spv_insn_seen> insns = spv_insns_as_translated(
      run, spv_assemble(cl_module(head + "%s = OpExtInst %void %cl vstore_half_r %f1 %u3 %hp RTZ\n", more)));
    ASSERT_TRUE(run.accepted) << run.all_text();
    const spv_insn_seen *conv = nullptr;
    for (const spv_insn_seen &s : insns)
      if (s.name == "@convert_alu_types")
        conv = &s;
    ASSERT_TRUE(conv);
    EXPECT_EQ(conv->index("rounding_mode"), 4); // toward zero
    EXPECT_EQ(conv->index("dest_type"), nir_type_float16);
  }
  spv_run run;
  run.use_buffer_formats();
  // The pointer is to half while the result type is uint, so the load would have to change the
  // base type as well as the width.
  spv_insns_as_translated(run, spv_assemble(cl_module(head + "%r = OpExtInst %uint %cl vload_half %u3 %hp\n", more)));
  EXPECT_FALSE(run.accepted);
  EXPECT_TRUE(run.mentions("vload/vstore cannot do type conversion.")) << run.all_text();
}

} // namespace

namespace {

// upsample joins two halves of 8, 16 or 32 bits into one twice as wide; wider halves (the IR
// has no 128-bit integer) and halves of two sizes are refused.
TEST(SpirvOpenCl, UpsampleHalvesOfOneNarrowSize)
{
  const std::string more = "%l1 = OpConstant %ulong 1\n%s1 = OpConstant %ushort 1\n";
  // The first body has two 64-bit halves, the second a 16-bit half beside a 32-bit one. Checking
  // the message as well as the refusal makes sure that the operand sizes are the reason.
  const char *const bodies[] = {
    "%r = OpExtInst %ulong %cl u_upsample %l1 %l1\n",
    "%r = OpExtInst %uint %cl u_upsample %s1 %u1\n",
  };
  for (const char *body : bodies) {
    spv_run run;
    run.use_buffer_formats();
    run.translate(spv_assemble(cl_module(body, more)));
    EXPECT_FALSE(run.accepted) << body;
    EXPECT_TRUE(run.mentions("upsample takes halves of one size of 8, 16 or 32 bits"))
      << body << run.all_text();
  }
  spv_run run;
  run.use_buffer_formats();
  // The counterpart that must pass: two 32-bit words form one 64-bit value, the widest result
  // allowed.
  run.translate(spv_assemble(cl_module("%r = OpExtInst %ulong %cl u_upsample %w0 %w1\n", more)));
  EXPECT_TRUE(run.accepted) << run.all_text();
}

} // namespace
