// The rows of the instruction table (instruction_table.h): operand pools chosen inside each
// instruction's defined domain, and the host's result for each.
#include "instruction_table.h"

#include <algorithm>
#include <cmath>

namespace itable {
namespace {

const float INF = std::numeric_limits<float>::infinity();
const float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr double PI = 3.14159265358979323846;

// The list is turned into 32-bit operand words, so float and integer operands share one pool type
// and the models below take plain words for both.
pool floats(std::initializer_list<float> l)
{
   pool p;
   for (float f : l)
      p.push_back(fw(f));
   return p;
}

// Entries are taken as 64-bit values so that one list can hold both negative numbers and words
// above 0x7fffffff without a narrowing error. The cast keeps the low 32 bits: -1 becomes
// 0xffffffff.
pool ints(std::initializer_list<int64_t> l)
{
   pool p;
   for (int64_t v : l)
      p.push_back((uint32_t)v);
   return p;
}

// Pools: any float (specials included), finite floats, values in [-1, 1], positive values,
// angles, any 32-bit integer, small integers, non-zero divisors, shift counts.
const pool F_ANY = floats({0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -2.5f, 3.75f, 1e10f, -1e-10f, 100.125f, INF, -INF, NaN,
                           -7.0f, 0.3f, 65504.0f});
// Holds no infinity, NaN or negative zero, so minimum and maximum over it have one right answer,
// and an infinity paired with it cannot meet another infinity.
const pool F_FINITE = floats({0.0f, 1.0f, -1.0f, 0.5f, -2.75f, 3.25f, 1e10f, -1e-10f, 100.125f, -7.0f, 0.3f, 1e-3f,
                              -12345.5f, 6.0f, 0.1f, -0.2f});
// Magnitudes stay at or below 9.5, which keeps fixed absolute tolerances meaningful. The largest a
// * b + c is 9.5 * 9.5 + 9.5 = 99.75, where neighbouring floats lie about 7.6e-6 apart, still
// under the 1e-5 that the Fma row allows.
const pool F_SMALL = floats({0.0f, 1.0f, -1.0f, 0.375f, -2.75f, 3.25f, 9.5f, -7.0f, 0.3f, 5.0f, -0.6f, 2.0f});
// Includes both ends of the range, which arcsine and arccosine accept. Atanh is infinite at both
// and takes a pool of its own.
const pool F_UNIT = floats({-1.0f, -0.9f, -0.5f, -0.1f, 0.0f, 0.2f, 0.6f, 0.95f, 1.0f, 0.33f});
const pool F_POS = floats({0.01f, 0.5f, 1.0f, 2.0f, 3.5f, 10.0f, 100.0f, 1e4f, 0.125f, 7.75f});
const pool F_ANGLE = floats({0.0f, 0.5f, -0.5f, 1.0f, -1.5f, 2.0f, 3.0f, -3.0f, 0.1f, -2.2f});
const pool F_NONZERO = floats({1.0f, -1.0f, 0.5f, -2.5f, 3.0f, 7.0f, -0.125f, 100.0f, 0.3f, -9.0f});
// Mixes the extremes of the signed range with values next to 16-bit and 32-bit boundaries.
// INT32_MIN is among them, so a model fed from this pool must not negate or divide it in plain
// signed arithmetic, where the result would overflow.
const pool I_ANY = ints({0, 1, -1, 2, -7, 100, -100000, 0x7fffffff, INT32_MIN, 0x12345678, (int32_t)0xdeadbeef, 31,
                         32, 65535, -65536, 0x55555555});
// INT32_MIN is left out on purpose of its users: SAbs takes std::abs of these values, which is
// undefined for that one number.
const pool I_SMALL = ints({0, 1, -1, 5, -7, 12, -20, 3, 9, -2});
const pool I_NONZERO = ints({1, -1, 3, -7, 10, 100, -65536, 0x7fffffff, 13, -3});
// Every count is below 32. A shift of a 32-bit value by 32 or more is undefined both in the shader
// and in the C++ models that repeat it.
const pool SHIFTS = ints({0, 1, 4, 15, 16, 31, 7, 24});
// The largest offset and the largest count are both 16, so offset + count is at most 32 for any
// pairing. Bit-field instructions are undefined beyond that; a larger entry in one pool needs the
// other checked.
const pool OFFSETS = ints({0, 3, 8, 16, 1, 12});
const pool COUNTS = ints({0, 1, 5, 8, 16, 11});
// Must stay below I_ANY: pools at namespace scope are initialized in the order they are defined,
// and this one copies the other.
const pool U_ANY = I_ANY;
const pool BOOLS = ints({0, 1, 1, 0, 0, 1, 1, 1, 0});
// The large entries are the edges of what a signed 32-bit conversion accepts: 2147483520 is the
// greatest float below 2^31, and -2^31 itself still fits. Past them the cast in the host model
// would be undefined.
const pool F_TO_INT = floats({0.0f, 1.5f, -1.5f, 100.9f, -100.9f, 2147483520.0f, -2147483648.0f, 0.4f, -0.0f, 7.0f});
// No negative values, and 4294967040 is the greatest float below 2^32, so the host's cast to
// uint32_t is defined for every entry.
const pool F_TO_UINT = floats({0.0f, 1.5f, 100.9f, 4294967040.0f, 0.4f, 7.0f, 65536.5f, 3.0e9f});
// Doubles (as their high words) inside the ranges of 16-bit integers: 0, -0, 1.5, -1.5, 100.5,
// -100.5, 32767, -32768, 7.75, 0.25; and 0, 1.5, 100.5, 65535, 40000.5, 7.75, 0.25.
const pool D_TO_SHORT = ints({0, (int32_t)0x80000000, 0x3ff80000, (int32_t)0xbff80000, 0x40592000, (int32_t)0xc0592000,
                              0x40dfffc0, (int32_t)0xc0e00000, 0x401f0000, 0x3fd00000});
// Unsigned counterpart without negative values. 40000.5 lies above the signed 16-bit maximum, so a
// conversion that went through a signed half-word would show.
const pool D_TO_USHORT = ints({0, 0x3ff80000, 0x40592000, 0x40efffe0, 0x40e38810, 0x401f0000, 0x3fd00000});
// Covers the edges of a 16-bit float: 65504 is its largest finite value, 70000 lies above it, and
// 1e-5 lies below the smallest normal one, 2^-14 or about 6.1e-5. Models using this pool have to
// deal with that subnormal case.
const pool HALF_RANGE = floats({0.0f, 1.0f, -1.0f, 0.5f, -2.5f, 65504.0f, 1e-5f, 3.14159f, -1000.1f, 70000.0f, INF,
                                -0.0f});

// Operand words are numbered straight through all operands: with two three-component vectors, the
// first is words 0 to 2 and the second words 3 to 5. These helpers read one such word as a float,
// a signed or an unsigned integer.
float F(const uint32_t *in, unsigned i) { return wf(in[i]); }
int32_t I(const uint32_t *in, unsigned i) { return (int32_t)in[i]; }
uint32_t U(const uint32_t *in, unsigned i) { return in[i]; }

// Shorthands for scalars and vectors, one component by default. Matrices are written out at their
// rows as {F32, 2, 2}.
type f32(uint8_t n = 1) { return {F32, n}; }
type i32(uint8_t n = 1) { return {I32, n}; }
type u32(uint8_t n = 1) { return {U32, n}; }
type bl(uint8_t n = 1) { return {BOOL, n}; }

// A float result computed in double and rounded once.
uint32_t rounded(double d) { return fw((float)d); }

using f1fn = double (*)(double);

// Rows of the GLSL.std.450 extended instructions; the string after EXT or EXT_OUT is the
// instruction's number in that set. A row gives its name, kind, instruction, result type, operand
// types, operand pools and host model, then optionally the tolerance, the device features needed
// and the type of a second result. Number 59 is in sized_rows because its result is a double.
std::vector<row> glsl_rows()
{
   std::vector<row> r;
   // The row's model captures fn by value because the row is used long after this helper has
   // returned; a reference would dangle. The function works in double and the result is rounded to
   // float once, at the end.
   auto f1 = [&](const char *name, const char *n, const pool &p, std::function<double(double)> fn, tolerance t) {
      r.push_back({name, EXT, n, f32(), {f32()}, {p},
                   [fn](const uint32_t *in, uint32_t *out) { out[0] = rounded(fn(F(in, 0))); }, t});
   };
   // Pools and arguments keep the instruction's operand order, which matters where it is not
   // symmetric: Atan2 takes y first, Step takes the edge first.
   auto f2 = [&](const char *name, const char *n, const pool &a, const pool &b,
                 std::function<double(double, double)> fn, tolerance t) {
      r.push_back({name, EXT, n, f32(), {f32(), f32()}, {a, b},
                   [fn](const uint32_t *in, uint32_t *out) { out[0] = rounded(fn(F(in, 0), F(in, 1))); }, t});
   };
   // Three-operand form of the same scheme, for clamps, blends and Fma.
   auto f3 = [&](const char *name, const char *n, const pool &a, const pool &b, const pool &c,
                 std::function<double(double, double, double)> fn, tolerance t) {
      r.push_back({name, EXT, n, f32(), {f32(), f32(), f32()}, {a, b, c},
                   [fn](const uint32_t *in, uint32_t *out) { out[0] = rounded(fn(F(in, 0), F(in, 1), F(in, 2))); },
                   t});
   };
   // For integer instructions whose operands all have the result's type. The model gets the raw
   // words and picks signed or unsigned reading itself; the list of pools needs one entry for each
   // of the ops operands.
   auto i_fn = [&](const char *name, const char *n, type t, unsigned ops, const std::vector<pool> &pools,
                   std::function<uint32_t(const uint32_t *)> fn) {
      r.push_back({name, EXT, n, t, std::vector<type>(ops, t), pools,
                   [fn](const uint32_t *in, uint32_t *out) { out[0] = fn(in); }});
   };

   // Round may take a half either way: its operands have no halves.
   const pool F_ROUND = floats({0.0f, 1.25f, -1.75f, 2.4f, -2.6f, 3.7f, 1e10f, -0.25f, 0.75f, -100.4f});
   // Ties go to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2.
   const pool F_HALVES = floats({0.5f, 1.5f, 2.5f, -0.5f, -1.5f, -2.5f, 3.25f, 1e10f});
   f1("Round", "1", F_ROUND, [](double x) { return std::nearbyint(x); }, exact());
   // std::nearbyint follows the host's current rounding mode, so this model depends on that being
   // the default, to nearest with ties to even.
   f1("RoundEven", "2", F_HALVES, [](double x) { return std::nearbyint(x); }, exact());
   f1("Trunc", "3", F_FINITE, [](double x) { return std::trunc(x); }, exact());
   f1("FAbs", "4", F_FINITE, [](double x) { return std::fabs(x); }, exact());
   // The absolute value is taken in signed arithmetic, which is defined here because the pool has
   // no INT32_MIN.
   i_fn("SAbs", "5", i32(), 1, {I_SMALL}, [](const uint32_t *in) { return (uint32_t)std::abs(I(in, 0)); });
   // A zero takes the last branch, where 0.0 * x keeps its sign.
   f1("FSign", "6", F_FINITE, [](double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0 * x; }, exact());
   i_fn("SSign", "7", i32(), 1, {I_ANY}, [](const uint32_t *in) { return (uint32_t)(I(in, 0) > 0 ? 1 : I(in, 0) < 0 ? -1 : 0); });
   f1("Floor", "8", F_FINITE, [](double x) { return std::floor(x); }, exact());
   f1("Ceil", "9", F_FINITE, [](double x) { return std::ceil(x); }, exact());
   // The fraction is measured from the floor, not from the truncated value, so it is not negative:
   // -0.6 has the floor -1 and gives about 0.4.
   f1("Fract", "10", F_SMALL, [](double x) { return (double)((float)x - std::floor((float)x)); }, ulp(1));
   f1("Radians", "11", F_FINITE, [](double x) { return x * (PI / 180.0); }, ulp(2));
   f1("Degrees", "12", F_SMALL, [](double x) { return x * (180.0 / PI); }, ulp(2));
   // An absolute bound, since the result passes through zero, where a relative one would shrink to
   // nothing. 2^-11 is about 0.0005, and the angles stay within [-3, 3], inside one turn around
   // zero.
   f1("Sin", "13", F_ANGLE, [](double x) { return std::sin(x); }, abs_error(0x1p-11));
   f1("Cos", "14", F_ANGLE, [](double x) { return std::cos(x); }, abs_error(0x1p-11));
   // Angles stay within 1.2 of zero, short of the pole at about 1.571. Close to the pole a tiny
   // error in the angle becomes a huge one in the result, and the relative bound would no longer
   // hold.
   const pool F_TAN = floats({0.0f, 0.5f, -0.5f, 1.0f, -1.2f, 0.1f, -0.3f, 0.9f});
   f1("Tan", "15", F_TAN, [](double x) { return std::tan(x); }, rel_error(1e-3));
   f1("Asin", "16", F_UNIT, [](double x) { return std::asin(x); }, abs_error(2e-3));
   f1("Acos", "17", F_UNIT, [](double x) { return std::acos(x); }, abs_error(2e-3));
   f1("Atan", "18", F_FINITE, [](double x) { return std::atan(x); }, abs_error(2e-3));
   // Results range from 0 to about 6680 at 9.5, so the bound is relative here and for Cosh. Tanh
   // stays within [-1, 1] and takes an absolute one.
   f1("Sinh", "19", F_SMALL, [](double x) { return std::sinh(x); }, rel_error(1e-3));
   f1("Cosh", "20", F_SMALL, [](double x) { return std::cosh(x); }, rel_error(1e-3));
   f1("Tanh", "21", F_SMALL, [](double x) { return std::tanh(x); }, abs_error(1e-3));
   f1("Asinh", "22", F_SMALL, [](double x) { return std::asinh(x); }, abs_error(1e-3));
   // Acosh is defined from 1 upwards. The pool starts at that edge, where the result is 0, and
   // 1.01 gives about 0.141, so the tolerance is absolute.
   const pool F_GE1 = floats({1.0f, 1.5f, 2.0f, 10.0f, 100.0f, 3.25f, 1.01f, 7.0f});
   f1("Acosh", "23", F_GE1, [](double x) { return std::acosh(x); }, abs_error(2e-3));
   // F_UNIT without -1 and 1, where the inverse hyperbolic tangent is infinite.
   const pool F_OPEN_UNIT = floats({-0.9f, -0.5f, -0.1f, 0.0f, 0.2f, 0.6f, 0.95f, 0.33f});
   f1("Atanh", "24", F_OPEN_UNIT, [](double x) { return std::atanh(x); }, abs_error(2e-3));
   // Neither operand is zero, which keeps out the undefined case of both being zero. The signs of
   // both still vary, so all four quadrants can be reached.
   f2("Atan2", "25", F_NONZERO, F_NONZERO, [](double y, double x) { return std::atan2(y, x); }, abs_error(2e-3));
   const pool F_EXP = floats({0.0f, 1.0f, -1.0f, 2.5f, -3.0f, 0.5f, 10.0f, -10.0f, 0.1f});
   // Bases are positive because a power of a negative base is undefined for this instruction; the
   // exponents may have either sign.
   f2("Pow", "26", F_POS, F_EXP, [](double x, double y) { return std::pow(x, y); }, rel_error(1e-3));
   f1("Exp", "27", F_EXP, [](double x) { return std::exp(x); }, rel_error(1e-4));
   // F_POS contains 1, whose logarithm is 0. A relative bound would allow no error at all there,
   // hence the absolute ones for Log and Log2.
   f1("Log", "28", F_POS, [](double x) { return std::log(x); }, abs_error(1e-4));
   f1("Exp2", "29", F_EXP, [](double x) { return std::exp2(x); }, rel_error(1e-5));
   f1("Log2", "30", F_POS, [](double x) { return std::log2(x); }, abs_error(1e-5));
   f1("Sqrt", "31", F_POS, [](double x) { return std::sqrt(x); }, ulp(3));
   f1("InverseSqrt", "32", F_POS, [](double x) { return 1.0 / std::sqrt(x); }, ulp(2));

   // Determinant and inverse of a 2x2 matrix (columns (a, b), (c, d)).
   const pool M = floats({1.0f, 2.0f, -1.0f, 0.5f, 3.0f, -2.0f, 4.0f, 0.25f, -3.5f, 1.5f, 5.0f});
   // The words are a, b, c, d, giving a * d - c * b. Values in M are multiples of 1/4, so the
   // products are small multiples of 1/16 and exact even in float. That is why a relative bound
   // works although the two products can cancel.
   r.push_back({"Determinant", EXT, "33", f32(), {{F32, 2, 2}}, {M, M, M, M}, [](const uint32_t *in, uint32_t *out) {
                   out[0] = rounded((double)F(in, 0) * F(in, 3) - (double)F(in, 2) * F(in, 1));
                }, rel_error(1e-5)});
   // The result is a matrix too, written as four words, one column after the other like the
   // operand.
   r.push_back({"MatrixInverse", EXT, "34", {F32, 2, 2}, {{F32, 2, 2}}, {M, M, M, M},
                [](const uint32_t *in, uint32_t *out) {
                   const double a = F(in, 0), b = F(in, 1), c = F(in, 2), d = F(in, 3);
                   const double det = a * d - c * b;
                   // The adjugate divided by the determinant. For the columns (1, 2) and (3, 4)
                   // the determinant is 1 * 4 - 3 * 2 = -2 and the result is -2, 1, 1.5, -0.5.
                   // With a zero determinant these quotients are infinite or NaN, but the loop
                   // below then ignores them.
                   const double inv[4] = {d / det, -b / det, -c / det, a / det};
                   // A singular matrix has no inverse, so its four words accept anything.
                   // Comparing with exactly 0 is enough because the determinant is computed
                   // without rounding for the values of M.
                   for (int i = 0; i < 4; i++)
                      out[i] = det == 0 ? (uint32_t)ANY_VALUE : rounded(inv[i]);
                }, rel_error(1e-4)});
   // Shared by both forms of the instruction: word 0 is the fraction, word 1 the whole part, and
   // both carry the operand's sign, so -2.75 gives -0.75 and -2.
   auto modf_model = [](const uint32_t *in, uint32_t *out) {
      double whole;
      const double fract = std::modf(F(in, 0), &whole);
      out[0] = rounded(fract);
      out[1] = rounded(whole);
   };
   // This form writes the whole part through a pointer, while ModfStruct below returns both parts
   // in a structure. Only the kind of the row differs; the last type describes the second result.
   r.push_back({"Modf", EXT_OUT, "35", f32(), {f32()}, {F_FINITE}, modf_model, ulp(0), NEED_NONE, f32()});
   r.push_back({"ModfStruct", EXT, "36", f32(), {f32()}, {F_FINITE}, modf_model, ulp(0), NEED_NONE, f32()});
   // std::min and std::max match the instruction only without NaN, whose treatment is left open
   // for FMin and FMax. NMin and NMax cover that case further down.
   f2("FMin", "37", F_FINITE, F_FINITE, [](double a, double b) { return std::min(a, b); }, exact());
   i_fn("UMin", "38", u32(), 2, {U_ANY, U_ANY}, [](const uint32_t *in) { return std::min(U(in, 0), U(in, 1)); });
   // The same words as for UMin, compared as signed: of 1 and -1 this gives -1, whereas UMin sees
   // 0xffffffff for the latter and gives 1.
   i_fn("SMin", "39", i32(), 2, {I_ANY, I_ANY}, [](const uint32_t *in) { return (uint32_t)std::min(I(in, 0), I(in, 1)); });
   f2("FMax", "40", F_FINITE, F_FINITE, [](double a, double b) { return std::max(a, b); }, exact());
   i_fn("UMax", "41", u32(), 2, {U_ANY, U_ANY}, [](const uint32_t *in) { return std::max(U(in, 0), U(in, 1)); });
   i_fn("SMax", "42", i32(), 2, {I_ANY, I_ANY}, [](const uint32_t *in) { return (uint32_t)std::max(I(in, 0), I(in, 1)); });
   // Position by position the bounds form ordered ranges: -1 to 1, 0 to 3, -5 to 10, 2 to 2.5,
   // -0.5 to 0.5. A clamp is undefined when the low bound exceeds the high one, so a change in one
   // list belongs with its partner in the other.
   const pool LO = floats({-1.0f, 0.0f, -5.0f, 2.0f, -0.5f}), HI = floats({1.0f, 3.0f, 10.0f, 2.5f, 0.5f});
   f3("FClamp", "43", F_FINITE, LO, HI, [](double x, double l, double h) { return std::min(std::max(x, l), h); },
      exact());
   // Ordered in the same way, position by position: 0 to 7, 5 to 1000, 100 to 0x7fffffff, 0x10000
   // to 0x20000.
   const pool ULO = ints({0, 5, 100, 0x10000}), UHI = ints({7, 1000, 0x7fffffff, 0x20000});
   i_fn("UClamp", "44", u32(), 3, {U_ANY, ULO, UHI},
        [](const uint32_t *in) { return std::min(std::max(U(in, 0), U(in, 1)), U(in, 2)); });
   // Also paired by position: -10 to 10, 0 to 1, -100000 to 100000, 5 to 0x7fffffff.
   const pool SLO = ints({-10, 0, -100000, 5}), SHI = ints({10, 1, 100000, 0x7fffffff});
   i_fn("SClamp", "45", i32(), 3, {I_ANY, SLO, SHI},
        [](const uint32_t *in) { return (uint32_t)std::min(std::max(I(in, 0), I(in, 1)), I(in, 2)); });
   // The weight is not limited to [0, 1]: F_UNIT has negative values, which extrapolate. With x =
   // 1, y = 2 and a = -0.5 the result is 1 * 1.5 + 2 * -0.5 = 0.5.
   f3("FMix", "46", F_SMALL, F_SMALL, F_UNIT, [](double x, double y, double a) { return x * (1 - a) + y * a; },
      abs_error(1e-5));
   // Equality counts as past the edge and gives 1. So does a NaN on either side, because the
   // comparison is then false.
   f2("Step", "48", F_ANY, F_ANY, [](double edge, double x) { return x < edge ? 0.0 : 1.0; }, exact());
   // Edges are paired by position with the first below the second. The model divides by e1 - e0,
   // and the instruction is undefined unless e0 is less than e1.
   const pool E0 = floats({0.0f, -1.0f, 2.0f, 0.25f}), E1 = floats({1.0f, 1.0f, 4.0f, 0.75f});
   f3("SmoothStep", "49", E0, E1, F_SMALL, [](double e0, double e1, double x) {
      // Clamping comes before the cubic, so values outside the edges give exactly 0 or 1. For the
      // edges -1 and 1 and x = 0.375, t is 0.6875 and the result 0.47265625 * 1.625, about 0.768.
      const double t = std::min(std::max((x - e0) / (e1 - e0), 0.0), 1.0);
      return t * t * (3 - 2 * t);
   }, abs_error(1e-5));
   // The tolerance lets the device either fuse the operation or round the product first.
   f3("Fma", "50", F_SMALL, F_SMALL, F_SMALL, [](double a, double b, double c) { return a * b + c; }, abs_error(1e-5));
   // Splits the operand into a significand of magnitude in [0.5, 1) and a power of two: 6 is 0.75
   // * 2^3, giving 0.75 and 3. Zero gives 0 and 0. Word 1 holds the exponent as a signed integer,
   // so -3, as for 0.1, is stored as 0xfffffffd.
   auto frexp_model = [](const uint32_t *in, uint32_t *out) {
      int e = 0;
      const double m = std::frexp(F(in, 0), &e);
      out[0] = rounded(m);
      out[1] = (uint32_t)e;
   };
   r.push_back({"Frexp", EXT_OUT, "51", f32(), {f32()}, {F_FINITE}, frexp_model, exact(), NEED_NONE, i32()});
   r.push_back({"FrexpStruct", EXT, "52", f32(), {f32()}, {F_FINITE}, frexp_model, exact(), NEED_NONE, i32()});
   const pool EXPS = ints({0, 1, -1, 10, -10, 100, -126, 3});
   // Scaling by a power of two in double is exact for these exponents, so only the final
   // conversion to float can round.
   r.push_back({"Ldexp", EXT, "53", f32(), {f32(), i32()}, {F_SMALL, EXPS}, [](const uint32_t *in, uint32_t *out) {
                   out[0] = rounded(std::ldexp((double)F(in, 0), I(in, 1)));
                }, exact()});

   // Clamps, scales and rounds, in that order, so out-of-range values saturate. A negative result
   // comes back as a full 32-bit two's complement word, and callers must mask it before merging:
   // -0.25 at scale 127 is -31.75, rounds to -32 and leaves 0xe0 in a byte.
   auto snorm = [](float v, double scale) { return (uint32_t)(int32_t)std::nearbyint(std::min(std::max(v, -1.0f), 1.0f) * scale); };
   // Negative values clamp to 0 and the result cannot exceed the scale, so unlike snorm it needs
   // no mask.
   auto unorm = [](float v, double scale) { return (uint32_t)std::nearbyint(std::min(std::max(v, 0.0f), 1.0f) * scale); };
   // No value lands on a half after scaling, where rounding may go either way.
   const pool F_PACK = floats({0.0f, 1.0f, -1.0f, 0.6f, -0.25f, 2.0f, 0.8f, -3.0f, 0.2f});
   r.push_back({"PackSnorm4x8", EXT, "54", u32(), {f32(4)}, {F_PACK, F_PACK, F_PACK, F_PACK},
                [snorm](const uint32_t *in, uint32_t *out) {
                   // The loop only merges bits, so the word has to start at zero. Component 0 goes
                   // to the lowest byte: (1, -1, 0, 0.6) packs to the bytes 0x7f, 0x81, 0x00,
                   // 0x4c, which is the word 0x4c00817f.
                   out[0] = 0;
                   for (int i = 0; i < 4; i++)
                      out[0] |= (snorm(F(in, i), 127) & 0xff) << (8 * i);
                }});
   r.push_back({"PackUnorm4x8", EXT, "55", u32(), {f32(4)}, {F_PACK, F_PACK, F_PACK, F_PACK},
                [unorm](const uint32_t *in, uint32_t *out) {
                   out[0] = 0;
                   for (int i = 0; i < 4; i++)
                      out[0] |= unorm(F(in, i), 255) << (8 * i);
                }});
   r.push_back({"PackSnorm2x16", EXT, "56", u32(), {f32(2)}, {F_PACK, F_PACK},
                [snorm](const uint32_t *in, uint32_t *out) {
                   // Without the masks, the sign bits of a negative first component would
                   // overwrite the second one.
                   out[0] = (snorm(F(in, 0), 32767) & 0xffff) | (snorm(F(in, 1), 32767) & 0xffff) << 16;
                }});
   r.push_back({"PackUnorm2x16", EXT, "57", u32(), {f32(2)}, {F_PACK, F_PACK},
                [unorm](const uint32_t *in, uint32_t *out) { out[0] = unorm(F(in, 0), 65535) | unorm(F(in, 1), 65535) << 16; }});
   r.push_back({"PackHalf2x16", EXT, "58", u32(), {f32(2)}, {HALF_RANGE, HALF_RANGE},
                [](const uint32_t *in, uint32_t *out) {
                   const uint16_t lo = half_of(F(in, 0)), hi = half_of(F(in, 1));
                   // A device may keep a subnormal half or flush it to zero. Both halves share one
                   // result word, so a single subnormal leaves the whole word open.
                   out[0] = subnormal_half(lo) || subnormal_half(hi) ? (uint32_t)ANY_VALUE : lo | (uint32_t)hi << 16;
                }});
   const pool PACKED = ints({0, 0x7fff8001, 0x80007fff, 0x3c00bc00, 0x12345678, (int32_t)0xffffffff, 0x00ff7f81,
                             0x7bff0001});
   // The cast to int16_t gives the half-word its sign. -32768 / 32767 falls slightly below -1,
   // which the maximum brings back to -1.
   r.push_back({"UnpackSnorm2x16", EXT, "60", f32(2), {u32()}, {PACKED}, [](const uint32_t *in, uint32_t *out) {
                   for (int i = 0; i < 2; i++)
                      out[i] = rounded(std::max((int16_t)(in[0] >> (16 * i)) / 32767.0, -1.0));
                }, abs_error(1e-6)});
   r.push_back({"UnpackUnorm2x16", EXT, "61", f32(2), {u32()}, {PACKED}, [](const uint32_t *in, uint32_t *out) {
                   for (int i = 0; i < 2; i++)
                      out[i] = rounded(((in[0] >> (16 * i)) & 0xffff) / 65535.0);
                }, abs_error(1e-6)});
   r.push_back({"UnpackHalf2x16", EXT, "62", f32(2), {u32()}, {PACKED}, [](const uint32_t *in, uint32_t *out) {
                   for (int i = 0; i < 2; i++) {
                      // The low half-word is component 0. Here each half has its own result word,
                      // so a subnormal leaves only its own component open.
                      const uint16_t h = (uint16_t)(in[0] >> (16 * i));
                      out[i] = subnormal_half(h) ? (uint32_t)ANY_VALUE : fw(float_of_half(h));
                   }
                }, exact()});
   // As with the 16-bit form, but for bytes: 0x80 is -128, and -128 / 127 is raised to -1.
   r.push_back({"UnpackSnorm4x8", EXT, "63", f32(4), {u32()}, {PACKED}, [](const uint32_t *in, uint32_t *out) {
                   for (int i = 0; i < 4; i++)
                      out[i] = rounded(std::max((int8_t)(in[0] >> (8 * i)) / 127.0, -1.0));
                }, abs_error(1e-6)});
   r.push_back({"UnpackUnorm4x8", EXT, "64", f32(4), {u32()}, {PACKED}, [](const uint32_t *in, uint32_t *out) {
                   for (int i = 0; i < 4; i++)
                      out[i] = rounded(((in[0] >> (8 * i)) & 0xff) / 255.0);
                }, abs_error(1e-6)});

   // Takes pointers so that a caller can name any three consecutive operand words, such as in + 3
   // for a second vector. Products of two floats are exact in double, so rounding to float happens
   // only in the caller.
   auto dot3 = [](const uint32_t *a, const uint32_t *b) {
      return (double)wf(a[0]) * wf(b[0]) + (double)wf(a[1]) * wf(b[1]) + (double)wf(a[2]) * wf(b[2]);
   };
   const std::vector<pool> V3 = {F_SMALL, F_SMALL, F_SMALL}, V3V3 = {F_SMALL, F_SMALL, F_SMALL, F_SMALL, F_SMALL, F_SMALL};
   // A sum of squares cannot cancel, so a relative bound holds even for short vectors.
   r.push_back({"Length", EXT, "66", f32(), {f32(3)}, V3, [dot3](const uint32_t *in, uint32_t *out) {
                   out[0] = rounded(std::sqrt(dot3(in, in)));
                }, rel_error(1e-5)});
   // The bound is absolute because nearly equal points cancel: the subtraction leaves little or
   // nothing to be relative to.
   r.push_back({"Distance", EXT, "67", f32(), {f32(3), f32(3)}, V3V3, [](const uint32_t *in, uint32_t *out) {
                   double s = 0;
                   for (int i = 0; i < 3; i++)
                      s += ((double)F(in, i) - F(in, 3 + i)) * ((double)F(in, i) - F(in, 3 + i));
                   out[0] = rounded(std::sqrt(s));
                }, abs_error(1e-5)});
   // Each component is a difference of two products that may cancel, hence an absolute bound here
   // too.
   r.push_back({"Cross", EXT, "68", f32(3), {f32(3), f32(3)}, V3V3, [](const uint32_t *in, uint32_t *out) {
                   const double a[3] = {F(in, 0), F(in, 1), F(in, 2)}, b[3] = {F(in, 3), F(in, 4), F(in, 5)};
                   out[0] = rounded(a[1] * b[2] - b[1] * a[2]);
                   out[1] = rounded(a[2] * b[0] - b[2] * a[0]);
                   out[2] = rounded(a[0] * b[1] - b[0] * a[1]);
                }, abs_error(1e-4)});
   // Has no zero, so a vector drawn from it has a length above zero. Normalize divides by that
   // length, and Reflect uses the pool for its normal.
   const pool NZ = floats({1.0f, -1.0f, 0.5f, 2.0f, -3.0f, 0.25f, 4.0f});
   r.push_back({"Normalize", EXT, "69", f32(3), {f32(3)}, {NZ, NZ, NZ}, [dot3](const uint32_t *in, uint32_t *out) {
                   const double l = std::sqrt(dot3(in, in));
                   for (int i = 0; i < 3; i++)
                      out[i] = rounded(F(in, i) / l);
                }, abs_error(1e-5)});
   r.push_back({"FaceForward", EXT, "70", f32(3), {f32(3), f32(3), f32(3)},
                {F_SMALL, F_SMALL, F_SMALL, F_SMALL, F_SMALL, F_SMALL, F_SMALL, F_SMALL, F_SMALL},
                [dot3](const uint32_t *in, uint32_t *out) {
                   const double d = dot3(in + 6, in + 3);
                   for (int i = 0; i < 3; i++)
                      out[i] = d < 0 ? in[i] : fw(-F(in, i));
                   // Runs after the loop because it replaces the results already stored. In this
                   // narrow band the device may correctly pick either direction.
                   if (std::fabs(d) < 1e-3) // the sign of a dot product near zero may round either way
                      out[0] = out[1] = out[2] = (uint32_t)ANY_VALUE;
                }, exact()});
   r.push_back({"Reflect", EXT, "71", f32(3), {f32(3), f32(3)}, {F_SMALL, F_SMALL, F_SMALL, NZ, NZ, NZ},
                [dot3](const uint32_t *in, uint32_t *out) {
                   const double d = dot3(in + 3, in);
                   for (int i = 0; i < 3; i++)
                      out[i] = rounded(F(in, i) - 2 * d * F(in, 3 + i));
                }, abs_error(1e-3)});
   const pool ETA = floats({0.5f, 1.0f, 1.5f, 0.9f});
   r.push_back({"Refract", EXT, "72", f32(3), {f32(3), f32(3), f32()},
                {F_UNIT, F_UNIT, F_UNIT, F_UNIT, F_UNIT, F_UNIT, ETA}, [dot3](const uint32_t *in, uint32_t *out) {
                   const double eta = F(in, 6), d = dot3(in + 3, in);
                   // A negative k means total reflection, and the result is the zero vector: eta =
                   // 1.5 with d = 0 gives 1 - 2.25 = -1.25. The square root below is taken only
                   // when k is not negative.
                   const double k = 1 - eta * eta * (1 - d * d);
                   for (int i = 0; i < 3; i++)
                      out[i] = k < 0 ? 0 : rounded(eta * F(in, i) - (eta * d + std::sqrt(k)) * F(in, 3 + i));
                   // Close to zero, rounding alone may decide on which side of the branch the
                   // device lands, so such results are left open.
                   if (std::fabs(k) < 1e-3)
                      out[0] = out[1] = out[2] = (uint32_t)ANY_VALUE;
                }, abs_error(1e-3)});
   // Counting trailing zeros with the builtin is undefined for 0, which is therefore handled apart
   // and gives 0xffffffff, that is -1. 100 is binary 1100100 and gives 2.
   auto lsb = [](uint32_t v) { return v ? (uint32_t)__builtin_ctz(v) : 0xffffffffu; };
   i_fn("FindILsb", "73", i32(), 1, {I_ANY}, [lsb](const uint32_t *in) { return lsb(U(in, 0)); });
   i_fn("FindSMsb", "74", i32(), 1, {I_ANY}, [](const uint32_t *in) {
      // For a negative number the highest bit that differs from the sign is wanted, so the word is
      // inverted first. -7 inverts to 6 and gives bit 2. -1 inverts to 0 and, like 0 itself, gives
      // -1.
      const uint32_t v = I(in, 0) < 0 ? ~U(in, 0) : U(in, 0);
      return v ? 31u - (uint32_t)__builtin_clz(v) : 0xffffffffu;
   });
   i_fn("FindUMsb", "75", u32(), 1, {U_ANY}, [](const uint32_t *in) {
      // 31 minus the leading zeros is the index of the highest set bit: 32 has 26 of them and
      // gives 5. Zero is tested first, as the builtin is undefined for it.
      return U(in, 0) ? 31u - (uint32_t)__builtin_clz(U(in, 0)) : 0xffffffffu;
   });
   // A NaN loses to a number: the other operand is returned, and only two NaNs give a NaN.
   auto nmin = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); };
   auto nmax = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); };
   const pool F_NAN_SOME = floats({0.0f, 1.0f, NaN, -2.5f, INF, -INF, 3.0f, NaN, -0.5f});
   // NaN comes in through the first operand here and through the second for NMax, so between them
   // the two rows can reach both NaN tests of these helpers.
   f2("NMin", "79", F_NAN_SOME, F_FINITE, nmin, exact());
   f2("NMax", "80", F_FINITE, F_NAN_SOME, nmax, exact());
   // A NaN operand ends up at the low bound: nmax drops it in favour of l, and nmin then keeps l
   // because it is below h.
   f3("NClamp", "81", F_NAN_SOME, LO, HI, [nmin, nmax](double x, double l, double h) { return nmin(nmax(x, l), h); },
      exact());
   return r;
}

// Rows of the core instructions on 32-bit types and booleans. Here the instruction is given by its
// SPIR-V name, which usually serves as the row's name as well.
std::vector<row> core_rows()
{
   std::vector<row> r;
   // The function works on raw unsigned words whatever the type t, so signed instructions have to
   // cast inside their function. Both operands share the result's type.
   auto u2 = [&](const char *name, const char *op, type t, const pool &a, const pool &b,
                 std::function<uint32_t(uint32_t, uint32_t)> fn) {
      r.push_back({name, CORE, op, t, {t, t}, {a, b},
                   [fn](const uint32_t *in, uint32_t *out) { out[0] = fn(in[0], in[1]); }});
   };
   // Unlike its namesake in glsl_rows, this passes floats on, so a function can do its arithmetic
   // in single precision, as the exact rows need, or widen an operand itself.
   auto f2 = [&](const char *name, const char *op, const pool &a, const pool &b, std::function<double(float, float)> fn,
                 tolerance t) {
      r.push_back({name, CORE, op, f32(), {f32(), f32()}, {a, b},
                   [fn](const uint32_t *in, uint32_t *out) { out[0] = rounded(fn(F(in, 0), F(in, 1))); }, t});
   };
   // Subtracting in unsigned arithmetic wraps, so INT32_MIN maps to itself. Negating it as a
   // signed integer would overflow, which is undefined in C++.
   r.push_back({"OpSNegate", CORE, "OpSNegate", i32(), {i32()}, {I_ANY},
                [](const uint32_t *in, uint32_t *out) { out[0] = 0u - in[0]; }});
   // Flips only the sign bit, which is right for zeros, infinities and NaN alike. Computing 0 - x
   // would turn 0 into +0 instead of -0.
   r.push_back({"OpFNegate", CORE, "OpFNegate", f32(), {f32()}, {F_ANY},
                [](const uint32_t *in, uint32_t *out) { out[0] = in[0] ^ 0x80000000u; }});
   // Unsigned addition wraps as the instruction does: 0x7fffffff + 1 gives 0x80000000. The signed
   // sum would be undefined in C++; subtraction and multiplication use the same means.
   u2("OpIAdd", "OpIAdd", i32(), I_ANY, I_ANY, [](uint32_t a, uint32_t b) { return a + b; });
   // One side is always finite, so infinities of opposite signs do not meet, and a NaN in the
   // result comes only from a NaN operand.
   f2("OpFAdd", "OpFAdd", F_ANY, F_FINITE, [](float a, float b) { return (double)(a + b); }, exact());
   u2("OpISub", "OpISub", i32(), I_ANY, I_ANY, [](uint32_t a, uint32_t b) { return a - b; });
   f2("OpFSub", "OpFSub", F_ANY, F_FINITE, [](float a, float b) { return (double)(a - b); }, exact());
   u2("OpIMul", "OpIMul", i32(), I_ANY, I_ANY, [](uint32_t a, uint32_t b) { return a * b; });
   // Infinity times the zero of F_FINITE does occur and gives a NaN.
   f2("OpFMul", "OpFMul", F_ANY, F_FINITE, [](float a, float b) { return (double)(a * b); }, exact());
   u2("OpUDiv", "OpUDiv", u32(), U_ANY, I_NONZERO, [](uint32_t a, uint32_t b) { return a / b; });
   // The division is done in 64 bits because INT32_MIN / -1 does not fit in 32 and would be
   // undefined. The quotient 2147483648 is then cut back to 0x80000000.
   u2("OpSDiv", "OpSDiv", i32(), I_ANY, I_NONZERO, [](uint32_t a, uint32_t b) {
      return (uint32_t)((int64_t)(int32_t)a / (int32_t)b);
   });
   f2("OpFDiv", "OpFDiv", F_FINITE, F_NONZERO, [](float a, float b) { return (double)a / b; }, ulp(3));
   // Quotients by zeros of either sign: infinities of the signs' product, NaN for 0 / 0, infinity
   // / 0 and NaN / 0, as IEEE arithmetic gives them.
   const pool F_DIVIDEND = floats({1.0f, -1.0f, 0.0f, -0.0f, INF, -INF, NaN, 2.5e-3f});
   const pool F_ZEROS = floats({0.0f, -0.0f, 0.0f});
   f2("OpFDiv by zero", "OpFDiv", F_DIVIDEND, F_ZEROS, [](float a, float b) { return (double)a / b; }, exact());
   u2("OpUMod", "OpUMod", u32(), U_ANY, I_NONZERO, [](uint32_t a, uint32_t b) { return a % b; });
   // Integer quotients and remainders by zero are undefined: any value, and no fault.
   const pool I_ZERO = ints({0});
   static const char *const by_zero[][2] = {{"OpUDiv by zero", "OpUDiv"}, {"OpSDiv by zero", "OpSDiv"},
                                            {"OpUMod by zero", "OpUMod"}, {"OpSRem by zero", "OpSRem"},
                                            {"OpSMod by zero", "OpSMod"}};
   // The third character of the instruction name picks the operand type: 'U' as in OpUDiv means
   // unsigned, 'S' signed. A new entry has to follow that pattern.
   for (const auto &z : by_zero)
      u2(z[0], z[1], z[1][2] == 'U' ? u32() : i32(), I_ANY, I_ZERO, [](uint32_t, uint32_t) { return (uint32_t)ANY_VALUE; });
   const pool I_POS = ints({1, 3, 7, 10, 100, 65536, 0x7fffffff, 13});
   const pool I_NONNEG = ints({0, 1, 5, 100, 0x7fffffff, 12345678, 99, 64});
   // Remainders of negative operands are undefined for OpSRem and OpSMod in shaders: the
   // operands stay non-negative, the signs of the results come from the host anyway.
   u2("OpSRem", "OpSRem", i32(), I_NONNEG, I_POS, [](uint32_t a, uint32_t b) { return (uint32_t)((int32_t)a % (int32_t)b); });
   // C++ remainders follow the dividend's sign, so this equals a floored modulo only while both
   // operands are non-negative. For -7 and 3, % gives -1 where a modulo gives 2.
   u2("OpSMod", "OpSMod", i32(), I_NONNEG, I_POS, [](uint32_t a, uint32_t b) { return (uint32_t)((int32_t)a % (int32_t)b); });
   // Truncating the quotient gives the result the dividend's sign: -7 by 3 has the quotient -2 and
   // leaves -7 + 6 = -1.
   f2("OpFRem", "OpFRem", F_SMALL, F_NONZERO, [](float a, float b) { return a - b * std::trunc((double)a / b); },
      abs_error(1e-5));
   // Taking the floor gives the divisor's sign instead: -7 by 3 has the quotient -3 and leaves -7
   // + 9 = 2.
   f2("OpFMod", "OpFMod", F_SMALL, F_NONZERO, [](float a, float b) { return a - b * std::floor((double)a / b); },
      abs_error(1e-5));
   // Each component is a single float multiplication, with nothing to fuse, so no wider tolerance
   // is given than in the sum-of-products rows below. The scalar is the word after the vector.
   r.push_back({"OpVectorTimesScalar", CORE, "OpVectorTimesScalar", f32(3), {f32(3), f32()},
                {F_SMALL, F_SMALL, F_SMALL, F_SMALL}, [](const uint32_t *in, uint32_t *out) {
                   for (int i = 0; i < 3; i++)
                      out[i] = fw(F(in, i) * F(in, 3));
                }});
   const pool M = F_SMALL;
   r.push_back({"OpMatrixTimesScalar", CORE, "OpMatrixTimesScalar", {F32, 2, 2}, {{F32, 2, 2}, f32()},
                {M, M, M, M, M}, [](const uint32_t *in, uint32_t *out) {
                   for (int i = 0; i < 4; i++)
                      out[i] = fw(F(in, i) * F(in, 4));
                }});
   // Column-major 2x2 matrices: m[c][r] at word 2c + r.
   // Sums of two products, which the device may fuse: within a step of the products' size,
   // as OpDot (a result near zero from products that cancel is not exact to its own steps).
   r.push_back({"OpVectorTimesMatrix", CORE, "OpVectorTimesMatrix", f32(2), {f32(2), {F32, 2, 2}},
                {M, M, M, M, M, M}, [](const uint32_t *in, uint32_t *out) {
                   // The vector comes first, so the matrix starts at word 2 and its column c at 2
                   // + 2c. Each result is the vector's dot product with one column: (2, 1) with
                   // the columns (1, 2) and (5, -7) gives 4 and 3.
                   for (int c = 0; c < 2; c++)
                      out[c] = rounded((double)F(in, 0) * F(in, 2 + 2 * c) + (double)F(in, 1) * F(in, 3 + 2 * c));
                }, abs_error(1e-5)});
   r.push_back({"OpMatrixTimesVector", CORE, "OpMatrixTimesVector", f32(2), {{F32, 2, 2}, f32(2)},
                {M, M, M, M, M, M}, [](const uint32_t *in, uint32_t *out) {
                   // Here the matrix is first and the vector sits in words 4 and 5. Each result
                   // combines one row across both columns: the same matrix and vector give 1 * 2 +
                   // 5 * 1 = 7 and 2 * 2 - 7 * 1 = -3.
                   for (int rr = 0; rr < 2; rr++)
                      out[rr] = rounded((double)F(in, rr) * F(in, 4) + (double)F(in, 2 + rr) * F(in, 5));
                }, abs_error(1e-5)});
   r.push_back({"OpMatrixTimesMatrix", CORE, "OpMatrixTimesMatrix", {F32, 2, 2}, {{F32, 2, 2}, {F32, 2, 2}},
                {M, M, M, M, M, M, M, M}, [](const uint32_t *in, uint32_t *out) {
                   // The left matrix is words 0 to 3, the right one words 4 to 7. Column c of the
                   // result is the left matrix times column c of the right.
                   for (int c = 0; c < 2; c++)
                      for (int rr = 0; rr < 2; rr++)
                         out[2 * c + rr] = rounded((double)F(in, rr) * F(in, 4 + 2 * c) +
                                                   (double)F(in, 2 + rr) * F(in, 5 + 2 * c));
                }, abs_error(1e-5)});
   r.push_back({"OpOuterProduct", CORE, "OpOuterProduct", {F32, 2, 2}, {f32(2), f32(2)}, {M, M, M, M},
                [](const uint32_t *in, uint32_t *out) {
                   // Column c is the first vector scaled by component c of the second. Swapping
                   // the roles would give the transposed matrix.
                   for (int c = 0; c < 2; c++)
                      for (int rr = 0; rr < 2; rr++)
                         out[2 * c + rr] = fw(F(in, rr) * F(in, 2 + c));
                }});
   r.push_back({"OpDot", CORE, "OpDot", f32(), {f32(4), f32(4)}, {M, M, M, M, M, M, M, M},
                [](const uint32_t *in, uint32_t *out) {
                   // Summed in double so that the host adds practically no rounding of its own;
                   // the tolerance is there for the order and fusing the device chooses.
                   double s = 0;
                   for (int i = 0; i < 4; i++)
                      s += (double)F(in, i) * F(in, 4 + i);
                   out[0] = rounded(s);
                }, abs_error(1e-5)});
   // For instructions that return a structure of two members of type t. The function writes both
   // words, and the last argument of the row declares the second one.
   auto pair = [&](const char *name, type t, const pool &a, const pool &b,
                   std::function<void(uint32_t, uint32_t, uint32_t *)> fn) {
      r.push_back({name, CORE, name, t, {t, t}, {a, b}, [fn](const uint32_t *in, uint32_t *out) { fn(in[0], in[1], out); },
                   exact(), NEED_NONE, t});
   };
   pair("OpIAddCarry", u32(), U_ANY, U_ANY, [](uint32_t a, uint32_t b, uint32_t *o) {
      o[0] = a + b;
      // A wrapped sum is smaller than either operand exactly when it overflowed: 0xffffffff + 2
      // gives 1, which is below a, so the carry is 1.
      o[1] = o[0] < a;
   });
   pair("OpISubBorrow", u32(), U_ANY, U_ANY, [](uint32_t a, uint32_t b, uint32_t *o) {
      o[0] = a - b;
      // The borrow is set when the difference wrapped: 1 - 2 gives 0xffffffff with a borrow of 1.
      o[1] = a < b;
   });
   pair("OpUMulExtended", u32(), U_ANY, U_ANY, [](uint32_t a, uint32_t b, uint32_t *o) {
      const uint64_t p = (uint64_t)a * b;
      // The low word is the first member, the high word the second. 0xffffffff * 2 is 0x1fffffffe,
      // giving 0xfffffffe and 1.
      o[0] = (uint32_t)p;
      o[1] = (uint32_t)(p >> 32);
   });
   pair("OpSMulExtended", i32(), I_ANY, I_ANY, [](uint32_t a, uint32_t b, uint32_t *o) {
      // Both factors are sign-extended before the 64-bit product, which affects only the high
      // word: 0xffffffff and 2 now mean -1 * 2 = -2, with the same low word 0xfffffffe but a high
      // word of 0xffffffff.
      const int64_t p = (int64_t)(int32_t)a * (int32_t)b;
      o[0] = (uint32_t)p;
      o[1] = (uint32_t)((uint64_t)p >> 32);
   });

   u2("OpShiftRightLogical", "OpShiftRightLogical", u32(), U_ANY, SHIFTS, [](uint32_t a, uint32_t b) { return a >> b; });
   // The cast to a signed value makes the shift copy the sign bit into the vacated places: -7
   // shifted by 1 gives -4, not a large positive number.
   u2("OpShiftRightArithmetic", "OpShiftRightArithmetic", i32(), I_ANY, SHIFTS,
      [](uint32_t a, uint32_t b) { return (uint32_t)((int32_t)a >> b); });
   u2("OpShiftLeftLogical", "OpShiftLeftLogical", u32(), U_ANY, SHIFTS, [](uint32_t a, uint32_t b) { return a << b; });
   u2("OpBitwiseOr", "OpBitwiseOr", u32(), U_ANY, U_ANY, [](uint32_t a, uint32_t b) { return a | b; });
   u2("OpBitwiseXor", "OpBitwiseXor", u32(), U_ANY, U_ANY, [](uint32_t a, uint32_t b) { return a ^ b; });
   u2("OpBitwiseAnd", "OpBitwiseAnd", u32(), U_ANY, U_ANY, [](uint32_t a, uint32_t b) { return a & b; });
   r.push_back({"OpNot", CORE, "OpNot", u32(), {u32()}, {U_ANY},
                [](const uint32_t *in, uint32_t *out) { out[0] = ~in[0]; }});
   // Shifting 1u by 32 would be undefined, so full width is handled apart. A count of 0 gives an
   // empty mask, 5 gives 0x1f.
   auto mask = [](uint32_t count) { return count >= 32 ? 0xffffffffu : (1u << count) - 1; };
   r.push_back({"OpBitFieldInsert", CORE, "OpBitFieldInsert", u32(), {u32(), u32(), u32(), u32()},
                {U_ANY, U_ANY, OFFSETS, COUNTS}, [mask](const uint32_t *in, uint32_t *out) {
                   // Bits of the inserted value beyond the count are cut off by the mask, and the
                   // base keeps everything outside it. Inserting 0 into 0xffffffff at offset 8
                   // with count 8 gives 0xffff00ff; a count of 0 returns the base unchanged.
                   const uint32_t m = mask(in[3]) << in[2];
                   out[0] = (in[0] & ~m) | ((in[1] << in[2]) & m);
                }});
   r.push_back({"OpBitFieldSExtract", CORE, "OpBitFieldSExtract", i32(), {i32(), u32(), u32()},
                {I_ANY, OFFSETS, COUNTS}, [mask](const uint32_t *in, uint32_t *out) {
                   // An empty field is 0 by definition. It has to leave here, because the sign bit
                   // below would otherwise be found by shifting by count - 1, which wraps for 0.
                   if (in[2] == 0) {
                      out[0] = 0;
                      return;
                   }
                   const uint32_t v = (in[0] >> in[1]) & mask(in[2]);
                   const uint32_t sign = 1u << (in[2] - 1);
                   // Sign-extends without a branch. With a count of 5 the sign bit is 0x10: 0x1f
                   // becomes 0x0f - 0x10 = -1, while 0x0f becomes 0x1f - 0x10 and stays 15.
                   out[0] = (v ^ sign) - sign;
                }});
   r.push_back({"OpBitFieldUExtract", CORE, "OpBitFieldUExtract", u32(), {u32(), u32(), u32()},
                {U_ANY, OFFSETS, COUNTS},
                [mask](const uint32_t *in, uint32_t *out) { out[0] = (in[0] >> in[1]) & mask(in[2]); }});
   r.push_back({"OpBitReverse", CORE, "OpBitReverse", u32(), {u32()}, {U_ANY}, [](const uint32_t *in, uint32_t *out) {
                   uint32_t v = 0;
                   for (int i = 0; i < 32; i++)
                      v |= ((in[0] >> i) & 1) << (31 - i);
                   out[0] = v;
                }});
   r.push_back({"OpBitCount", CORE, "OpBitCount", u32(), {u32()}, {U_ANY},
                [](const uint32_t *in, uint32_t *out) { out[0] = (uint32_t)__builtin_popcount(in[0]); }});

   // Conversions between 32-bit types.
   r.push_back({"OpConvertFToU", CORE, "OpConvertFToU", u32(), {f32()}, {F_TO_UINT},
                [](const uint32_t *in, uint32_t *out) { out[0] = (uint32_t)F(in, 0); }});
   // Truncates toward zero, so -100.9 gives -100. The step through int32_t is needed, as casting a
   // negative float straight to an unsigned type is undefined.
   r.push_back({"OpConvertFToS", CORE, "OpConvertFToS", i32(), {f32()}, {F_TO_INT},
                [](const uint32_t *in, uint32_t *out) { out[0] = (uint32_t)(int32_t)F(in, 0); }});
   // Integers beyond 24 significant bits do not all fit a float and round to the nearest:
   // 0x7fffffff becomes 2147483648.
   r.push_back({"OpConvertSToF", CORE, "OpConvertSToF", f32(), {i32()}, {I_ANY},
                [](const uint32_t *in, uint32_t *out) { out[0] = fw((float)I(in, 0)); }});
   // The same words read as unsigned, so 0xffffffff becomes 4294967296 instead of -1.
   r.push_back({"OpConvertUToF", CORE, "OpConvertUToF", f32(), {u32()}, {U_ANY},
                [](const uint32_t *in, uint32_t *out) { out[0] = fw((float)U(in, 0)); }});
   // Goes to half precision and back, so the result is a float holding a value a half can
   // represent: 3.14159 becomes 3.140625.
   r.push_back({"OpQuantizeToF16", CORE, "OpQuantizeToF16", f32(), {f32()}, {HALF_RANGE},
                [](const uint32_t *in, uint32_t *out) {
                   // Values too small for a normal half become a zero of their sign.
                   const uint16_t h = half_of(F(in, 0));
                   out[0] = subnormal_half(h) ? in[0] & 0x80000000u : fw(float_of_half(h));
                }});
   // The bits pass through untouched, whatever number they form as a float.
   r.push_back({"OpBitcast", CORE, "OpBitcast", f32(), {u32()}, {ints({0x3f800000, 0x40490fdb, (int32_t)0xc0000000})},
                [](const uint32_t *in, uint32_t *out) { out[0] = in[0]; }});

   // Comparisons, each result a boolean.
   auto cmp = [&](const char *op, type t, const pool &a, const pool &b, std::function<bool(uint32_t, uint32_t)> fn) {
      r.push_back({op, CORE, op, bl(), {t, t}, {a, b},
                   [fn](const uint32_t *in, uint32_t *out) { out[0] = fn(in[0], in[1]) ? 1 : 0; }});
   };
   auto s = [](uint32_t v) { return (int32_t)v; };
   cmp("OpIEqual", i32(), I_SMALL, I_SMALL, [](uint32_t a, uint32_t b) { return a == b; });
   cmp("OpINotEqual", i32(), I_SMALL, I_SMALL, [](uint32_t a, uint32_t b) { return a != b; });
   cmp("OpUGreaterThan", u32(), U_ANY, U_ANY, [](uint32_t a, uint32_t b) { return a > b; });
   // Signed order differs from unsigned once the top bit is set: 0xffffffff is the greatest
   // unsigned value but, as -1, is below 0 here.
   cmp("OpSGreaterThan", i32(), I_ANY, I_ANY, [s](uint32_t a, uint32_t b) { return s(a) > s(b); });
   cmp("OpUGreaterThanEqual", u32(), U_ANY, U_ANY, [](uint32_t a, uint32_t b) { return a >= b; });
   cmp("OpSGreaterThanEqual", i32(), I_ANY, I_ANY, [s](uint32_t a, uint32_t b) { return s(a) >= s(b); });
   cmp("OpULessThan", u32(), U_ANY, U_ANY, [](uint32_t a, uint32_t b) { return a < b; });
   cmp("OpSLessThan", i32(), I_ANY, I_ANY, [s](uint32_t a, uint32_t b) { return s(a) < s(b); });
   cmp("OpULessThanEqual", u32(), U_ANY, U_ANY, [](uint32_t a, uint32_t b) { return a <= b; });
   cmp("OpSLessThanEqual", i32(), I_ANY, I_ANY, [s](uint32_t a, uint32_t b) { return s(a) <= s(b); });
   // Holds NaN, both infinities and zeros of both signs. The zeros compare equal although their
   // words differ, so these rows cannot compare raw words.
   const pool F_CMP = floats({0.0f, -0.0f, 1.0f, -1.0f, NaN, INF, -INF, 2.5f, 1.0f, NaN, 0.5f});
   auto fc = [&](const char *op, bool ordered, std::function<bool(float, float)> fn) {
      cmp(op, f32(), F_CMP, F_CMP, [fn, ordered](uint32_t a, uint32_t b) {
         const float x = wf(a), y = wf(b);
         // NaN has to be settled before fn runs. C++ says NaN != x is true, which would be wrong
         // for the ordered OpFOrdNotEqual, and its other comparisons say false, which would be
         // wrong for the unordered forms. With this test, both forms of a comparison can share one
         // fn.
         if (std::isnan(x) || std::isnan(y))
            return !ordered;
         return fn(x, y);
      });
   };
   fc("OpFOrdEqual", true, [](float a, float b) { return a == b; });
   fc("OpFUnordEqual", false, [](float a, float b) { return a == b; });
   fc("OpFOrdNotEqual", true, [](float a, float b) { return a != b; });
   fc("OpFUnordNotEqual", false, [](float a, float b) { return a != b; });
   fc("OpFOrdLessThan", true, [](float a, float b) { return a < b; });
   fc("OpFUnordLessThan", false, [](float a, float b) { return a < b; });
   fc("OpFOrdGreaterThan", true, [](float a, float b) { return a > b; });
   fc("OpFUnordGreaterThan", false, [](float a, float b) { return a > b; });
   fc("OpFOrdLessThanEqual", true, [](float a, float b) { return a <= b; });
   fc("OpFUnordLessThanEqual", false, [](float a, float b) { return a <= b; });
   fc("OpFOrdGreaterThanEqual", true, [](float a, float b) { return a >= b; });
   fc("OpFUnordGreaterThanEqual", false, [](float a, float b) { return a >= b; });
   r.push_back({"OpIsNan", CORE, "OpIsNan", bl(), {f32()}, {F_ANY},
                [](const uint32_t *in, uint32_t *out) { out[0] = std::isnan(F(in, 0)); }});
   r.push_back({"OpIsInf", CORE, "OpIsInf", bl(), {f32()}, {F_ANY},
                [](const uint32_t *in, uint32_t *out) { out[0] = std::isinf(F(in, 0)); }});
   // Compares truth values rather than words, so two different non-zero words count as equal.
   cmp("OpLogicalEqual", bl(), BOOLS, BOOLS, [](uint32_t a, uint32_t b) { return (a != 0) == (b != 0); });
   cmp("OpLogicalNotEqual", bl(), BOOLS, BOOLS, [](uint32_t a, uint32_t b) { return (a != 0) != (b != 0); });
   cmp("OpLogicalOr", bl(), BOOLS, BOOLS, [](uint32_t a, uint32_t b) { return a || b; });
   cmp("OpLogicalAnd", bl(), BOOLS, BOOLS, [](uint32_t a, uint32_t b) { return a && b; });
   r.push_back({"OpLogicalNot", CORE, "OpLogicalNot", bl(), {bl()}, {BOOLS},
                [](const uint32_t *in, uint32_t *out) { out[0] = !in[0]; }});
   // The chosen operand is copied as a word, so NaN and -0 must arrive unchanged. Word 0 is the
   // condition, word 1 the value for true.
   r.push_back({"OpSelect", CORE, "OpSelect", f32(), {bl(), f32(), f32()}, {BOOLS, F_FINITE, F_ANY},
                [](const uint32_t *in, uint32_t *out) { out[0] = in[0] ? in[1] : in[2]; }});
   r.push_back({"OpAny", CORE, "OpAny", bl(), {bl(3)}, {BOOLS, BOOLS, BOOLS},
                [](const uint32_t *in, uint32_t *out) { out[0] = in[0] || in[1] || in[2]; }});
   r.push_back({"OpAll", CORE, "OpAll", bl(), {bl(3)}, {BOOLS, BOOLS, BOOLS},
                [](const uint32_t *in, uint32_t *out) { out[0] = in[0] && in[1] && in[2]; }});
   return r;
}

// Conversions across sizes and the arithmetic of the other sizes the device may offer.
std::vector<row> sized_rows()
{
   // In these rows a result narrower than 32 bits is modelled as its widened 32-bit value,
   // integers extended and 16-bit floats as floats. A 64-bit value takes two words, the low one
   // first. The NEED_ flags name the features a row depends on and are combined with |.
   std::vector<row> r;
   // Values on both sides of the 8-bit and 16-bit sign bits, such as 0x7f and 0x80, plus words
   // with bits above the low half, which show whether a narrowing really drops them.
   const pool W = ints({0, 1, -1, 0x7f, 0x80, 0xff, 0x7fff, 0x8000, 0x12345678, (int32_t)0xfedcba98});
   // Zero-extends the lowest bits. Full width is returned as is, since a shift by 32 would be
   // undefined.
   auto low = [](uint32_t v, unsigned bits) { return bits >= 32 ? v : v & ((1u << bits) - 1); };
   // Cuts to the given width, then flips the sign bit and subtracts it, which copies it upwards.
   // For 16 bits 0x8000 becomes 0 - 0x8000 = 0xffff8000, while 0x7fff becomes 0xffff - 0x8000 and
   // stays 0x7fff.
   auto sext = [](uint32_t v, unsigned bits) {
      const uint32_t m = 1u << (bits - 1);
      v &= bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
      return (v ^ m) - m;
   };
   // Through 16 bits: narrowing and widening again, zero- or sign-extended.
   r.push_back({"OpUConvert 32 to 16 to 32", CORE, "OpUConvert", {U16}, {u32()}, {W},
                [low](const uint32_t *in, uint32_t *out) { out[0] = low(in[0], 16); }, exact(), NEED_INT16});
   // 0xfedcba98 narrows to 0xba98, whose top bit is set, and widens to 0xffffba98. The unsigned
   // row above yields 0x0000ba98 for the same word.
   r.push_back({"OpSConvert 32 to 16 to 32", CORE, "OpSConvert", {I16}, {i32()}, {W},
                [sext](const uint32_t *in, uint32_t *out) { out[0] = sext(in[0], 16); }, exact(), NEED_INT16});
   r.push_back({"OpFConvert 32 to 16", CORE, "OpFConvert", {F16}, {f32()}, {HALF_RANGE},
                [](const uint32_t *in, uint32_t *out) {
                   // A subnormal half may be kept or flushed to zero by the device, so that result
                   // is left open.
                   const uint16_t h = half_of(F(in, 0));
                   out[0] = subnormal_half(h) ? (uint32_t)ANY_VALUE : fw(float_of_half(h));
                }, exact(), NEED_FLOAT16});
   r.push_back({"OpUConvert 32 to 64", CORE, "OpUConvert", {U64}, {u32()}, {W},
                [](const uint32_t *in, uint32_t *out) { out[0] = in[0], out[1] = 0; }, exact(), NEED_INT64});
   // The high word repeats the sign: all ones for a negative operand, otherwise 0.
   r.push_back({"OpSConvert 32 to 64", CORE, "OpSConvert", {I64}, {i32()}, {W},
                [](const uint32_t *in, uint32_t *out) { out[0] = in[0], out[1] = (int32_t)in[0] < 0 ? ~0u : 0; },
                exact(), NEED_INT64});
   // Every float has an exact double, so nothing rounds, and infinities carry over.
   r.push_back({"OpFConvert 32 to 64", CORE, "OpFConvert", {F64}, {f32()}, {F_ANY},
                [](const uint32_t *in, uint32_t *out) {
                   const uint64_t d = dw((double)F(in, 0));
                   out[0] = (uint32_t)d, out[1] = (uint32_t)(d >> 32);
                }, exact(), NEED_FLOAT64});
   // A double holds any 32-bit integer exactly, so here and in the unsigned row 0x7fffffff or
   // 0xffffffff keep their last bit, unlike in the 32-bit float rows.
   r.push_back({"OpConvertSToF 32 to 64", CORE, "OpConvertSToF", {F64}, {i32()}, {I_ANY},
                [](const uint32_t *in, uint32_t *out) {
                   const uint64_t d = dw((double)I(in, 0));
                   out[0] = (uint32_t)d, out[1] = (uint32_t)(d >> 32);
                }, exact(), NEED_FLOAT64});
   r.push_back({"OpConvertUToF 32 to 64", CORE, "OpConvertUToF", {F64}, {u32()}, {U_ANY},
                [](const uint32_t *in, uint32_t *out) {
                   const uint64_t d = dw((double)U(in, 0));
                   out[0] = (uint32_t)d, out[1] = (uint32_t)(d >> 32);
                }, exact(), NEED_FLOAT64});
   // Half-words to doubles (generation 7.0 takes them through dwords).
   r.push_back({"OpConvertSToF 16 to 64", CORE, "OpConvertSToF", {F64}, {{I16}}, {W},
                [sext](const uint32_t *in, uint32_t *out) {
                   // Only the low 16 bits of the operand word count. The cast to int32_t matters:
                   // without it the extended word 0xffff8000 would convert as 4294934528 instead
                   // of -32768.
                   const uint64_t d = dw((double)(int32_t)sext(in[0], 16));
                   out[0] = (uint32_t)d, out[1] = (uint32_t)(d >> 32);
                }, exact(), NEED_FLOAT64 | NEED_INT16});
   r.push_back({"OpConvertUToF 16 to 64", CORE, "OpConvertUToF", {F64}, {{U16}}, {W},
                [low](const uint32_t *in, uint32_t *out) {
                   // Zero-extension makes 0x8000 the number 32768 here, where the signed row has
                   // -32768.
                   const uint64_t d = dw((double)low(in[0], 16));
                   out[0] = (uint32_t)d, out[1] = (uint32_t)(d >> 32);
                }, exact(), NEED_FLOAT64 | NEED_INT16});
   // Vector forms of the two conversions. A double takes two result words, so component c lands in
   // words 2c and 2c + 1, and four components fill eight words. n is captured by value because the
   // models outlive the loop.
   for (uint8_t n : {2, 3, 4}) {
      r.push_back({"OpConvertSToF 16 to 64 vector", CORE, "OpConvertSToF", {F64, n}, {{I16, n}}, {W},
                   [sext, n](const uint32_t *in, uint32_t *out) {
                      for (unsigned c = 0; c < n; c++) {
                         const uint64_t d = dw((double)(int32_t)sext(in[c], 16));
                         out[2 * c] = (uint32_t)d, out[2 * c + 1] = (uint32_t)(d >> 32);
                      }
                   }, exact(), NEED_FLOAT64 | NEED_INT16});
      r.push_back({"OpConvertUToF 16 to 64 vector", CORE, "OpConvertUToF", {F64, n}, {{U16, n}}, {W},
                   [low, n](const uint32_t *in, uint32_t *out) {
                      for (unsigned c = 0; c < n; c++) {
                         const uint64_t d = dw((double)low(in[c], 16));
                         out[2 * c] = (uint32_t)d, out[2 * c + 1] = (uint32_t)(d >> 32);
                      }
                   }, exact(), NEED_FLOAT64 | NEED_INT16});
   }
   // Doubles to half-words (generation 7.0 takes them through dwords), inside the range of each.
   r.push_back({"OpConvertFToS 64 to 16", CORE, "OpConvertFToS", {I16}, {{F64}}, {D_TO_SHORT},
                [](const uint32_t *in, uint32_t *out) { out[0] = (uint32_t)(int32_t)(int16_t)wd(in[0] | (uint64_t)in[1] << 32); },
                exact(), NEED_FLOAT64 | NEED_INT16});
   // The operand is joined from two words, low first, before the conversion. The pool stays within
   // 0 to 65535, outside which the cast to uint16_t would be undefined; fractions are cut off, so
   // 40000.5 gives 40000.
   r.push_back({"OpConvertFToU 64 to 16", CORE, "OpConvertFToU", {U16}, {{F64}}, {D_TO_USHORT},
                [](const uint32_t *in, uint32_t *out) { out[0] = (uint32_t)(uint16_t)wd(in[0] | (uint64_t)in[1] << 32); },
                exact(), NEED_FLOAT64 | NEED_INT16});
   r.push_back({"OpConvertFToS 32 to 64", CORE, "OpConvertFToS", {I64}, {f32()}, {F_TO_INT},
                [](const uint32_t *in, uint32_t *out) {
                   // The shift for the high word is done on an unsigned copy. -1.5 truncates to
                   // -1, so both words are 0xffffffff.
                   const int64_t v = (int64_t)F(in, 0);
                   out[0] = (uint32_t)v, out[1] = (uint32_t)((uint64_t)v >> 32);
                }, exact(), NEED_INT64});
   // I_SMALL reaches only 20 in magnitude, and a half represents such integers exactly, so the
   // float conversion already gives the right value.
   r.push_back({"OpConvertSToF 32 to 16", CORE, "OpConvertSToF", {F16}, {i32()}, {I_SMALL},
                [](const uint32_t *in, uint32_t *out) { out[0] = fw((float)I(in, 0)); }, exact(), NEED_FLOAT16});
   // Computed in 32-bit floats, which is harmless as the quotients are only infinities or NaN, and
   // those are the same in either width.
   r.push_back({"OpFDiv 16 by zero", CORE, "OpFDiv", {F16}, {{F16}, {F16}},
                {floats({1.0f, -1.0f, 0.0f, -0.0f, INF, -INF, NaN, 0.25f}), floats({0.0f, -0.0f, 0.0f})},
                [](const uint32_t *in, uint32_t *out) { out[0] = fw(F(in, 0) / F(in, 1)); }, exact(), NEED_FLOAT16});
   // 65535 is the largest value that fits. The operand is an ordinary float, so the row needs
   // 16-bit integers but not 16-bit floats.
   r.push_back({"OpConvertFToU 16", CORE, "OpConvertFToU", {U16}, {f32()}, {floats({0.0f, 1.5f, 100.9f, 65535.0f, 7.0f})},
                [](const uint32_t *in, uint32_t *out) { out[0] = (uint32_t)F(in, 0); }, exact(), NEED_INT16});
   // Moves bits without arithmetic: the first component becomes the low word of the double, the
   // second the high word.
   r.push_back({"PackDouble2x32", EXT, "59", {F64}, {u32(2)}, {W, W},
                [](const uint32_t *in, uint32_t *out) { out[0] = in[0], out[1] = in[1]; }, exact(), NEED_FLOAT64});

   // Bytes and half-words read as such from storage and uniform buffers, widened.
   auto small = [&](const char *name, base b, source from, uint32_t need) {
      const unsigned bits = bits_of(b);
      // Signedness decides three things together: the conversion instruction, the 32-bit result
      // type and the way the model extends. The byte 0x80 becomes 0xffffff80 for I8 and 0x80 for
      // U8.
      const bool sign = b == I8 || b == I16;
      row x = {name, CORE, sign ? "OpSConvert" : "OpUConvert", sign ? i32() : u32(), {{b}}, {W},
               [=](const uint32_t *in, uint32_t *out) { out[0] = sign ? sext(in[0], bits) : low(in[0], bits); },
               exact(), need};
      // The source is set after the row is built, since the initializer above ends with the needed
      // features. It must be set before the push, which stores a copy.
      x.from = from;
      r.push_back(x);
   };
   small("uint8 from a storage buffer", U8, FROM_SSBO_SMALL, NEED_STORAGE8);
   small("int8 from a storage buffer", I8, FROM_SSBO_SMALL, NEED_STORAGE8);
   small("uint8 from a uniform buffer", U8, FROM_UBO_SMALL, NEED_STORAGE8);
   small("int8 from a uniform buffer", I8, FROM_UBO_SMALL, NEED_STORAGE8);
   small("uint16 from a storage buffer", U16, FROM_SSBO_SMALL, NEED_STORAGE16);
   small("int16 from a storage buffer", I16, FROM_SSBO_SMALL, NEED_STORAGE16);
   small("uint16 from a uniform buffer", U16, FROM_UBO_SMALL, NEED_STORAGE16);
   small("int16 from a uniform buffer", I16, FROM_UBO_SMALL, NEED_STORAGE16);
   // Half-words of a storage buffer to doubles (a conversion of 16-bit integers, beyond the
   // storage's own widenings).
   for (const base b : {I16, U16}) {
      const bool sign = b == I16;
      row x = {sign ? "int16 from a storage buffer to double" : "uint16 from a storage buffer to double", CORE,
               sign ? "OpConvertSToF" : "OpConvertUToF", {F64}, {{b}}, {W},
               [=](const uint32_t *in, uint32_t *out) {
                  // Both branches are doubles, so the signed value is converted as signed. The row
                  // needs three features at once: 16-bit storage for the read, 16-bit integers for
                  // the conversion and doubles for the result.
                  const uint64_t d = dw(sign ? (double)(int32_t)sext(in[0], 16) : (double)low(in[0], 16));
                  out[0] = (uint32_t)d, out[1] = (uint32_t)(d >> 32);
               },
               exact(), NEED_STORAGE16 | NEED_INT16 | NEED_FLOAT64};
      x.from = FROM_SSBO_SMALL;
      r.push_back(x);
   }
   row half = {"float16 from a storage buffer", CORE, "OpFConvert", f32(), {{F16}}, {HALF_RANGE},
               [](const uint32_t *in, uint32_t *out) { out[0] = fw(float_of_half((uint16_t)in[0])); }, exact(),
               NEED_STORAGE16};
   // Replaces the pool given above, because the operand is a 16-bit float and its words must hold
   // half patterns, not 32-bit floats. Among them are 1, -2, the largest finite half 0x7bff, the
   // smallest normal one 0x0400, both infinities and -0. None is subnormal, so the model needs no
   // open result.
   half.pools = {ints({0x3c00, 0xc000, 0x7bff, 0x0400, 0x7c00, 0xfc00, 0x3555, 0x8000})};
   half.from = FROM_SSBO_SMALL;
   r.push_back(half);
   return r;
}

} // namespace

// Returns one shared table, in the order extended, core, sized. The pools of this file must be
// constructed before the first call, so it should not come from the initializer of a global in
// another source file.
const std::vector<row> &instruction_rows()
{
   // Built on the first call only; the language guarantees that concurrent first callers wait for
   // it. Later calls return the same vector, so references to its rows stay valid until the
   // program ends.
   static const std::vector<row> all = [] {
      std::vector<row> r = glsl_rows();
      for (const std::vector<row> &part : {core_rows(), sized_rows()})
         r.insert(r.end(), part.begin(), part.end());
      return r;
   }();
   return all;
}

} // namespace itable
