// 64-bit integer and double arithmetic, 32-bit float arithmetic rounded toward zero, and the
// geometric functions (reflect, dot, normalize) under the float controls, of a vertex shader
// through the real Vulkan loader on one generation (the scenario ctest gives): the
// vec4 path on generations 7 and 7.5, the scalar one on 8. The shader writes its results to flat outputs, which korva-sim records with each vertex
// (slot 4 + n of the VUE holds location n); every result is checked against the host's.
#include <algorithm>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "vertex_output_device.h"
#include "vertex_geometric64_flush_vert.spv.h"
#include "vertex_geometric64_none_vert.spv.h"
#include "vertex_geometric64_preserve_vert.spv.h"
#include "vertex_geometric64_rtz_vert.spv.h"
#include "vertex_geometric_preserve_vert.spv.h"
#include "vertex_geometric_rtz_vert.spv.h"
#include "vertex_geometric_vert.spv.h"
#include "vertex_rtz32_vert.spv.h"
#include "vertex_wide_arithmetic_frag.spv.h"
#include "vertex_wide_arithmetic_vert.spv.h"

namespace {

constexpr uint32_t VERTICES = 16, RESULTS = 20;

// A result the model leaves unchecked (undefined for the operands).
constexpr uint64_t UNDEFINED = 0xdefdefdefdefdef0ull;

uint64_t bits_of(double d)
{
   uint64_t u;
   memcpy(&u, &d, 8);
   return u;
}

double double_of(uint64_t u)
{
   double d;
   memcpy(&d, &u, 8);
   return d;
}

struct operands {
   uint64_t a, b;
   double x, y;
};

constexpr uint64_t I64_MIN = 0x8000000000000000ull;

// Boundary values: signs, carries between the halves, the extremes, division by one and by -1.
const operands cases[VERTICES] = {
   {0, 1, 1.5, 2.25},
   {1, ~0ull, -3.0, 0.1},
   {I64_MIN, ~0ull, 1e300, 1e10},
   {0x7fffffffffffffffull, 2, 0x1p-1000, 0x1p-30},
   {0x100000000ull, 0xffffffffull, 9007199254740993.0, 1.0},
   {0xffffffffull, 0x100000001ull, -0.0, 0.0},
   {uint64_t(-7), 3, std::numeric_limits<double>::infinity(), 1.0},
   {7, uint64_t(-3), std::numeric_limits<double>::quiet_NaN(), 1.0},
   {I64_MIN, I64_MIN + 1, 123456789.0, -0.001},
   {123456789012345ull, 1000, 1.0 / 3.0, 3.0},
   {uint64_t(-123456789012345ll), 97, -2.5, -2.5},
   {~0ull - 1, ~0ull, 4503599627370497.0, 0.5},
   {0x123456789abcdef0ull, 0x0fedcba987654321ull, 9.2e18, 1.0},
   {0xffffffff00000000ull, 7, -9.2e18, 2.0},
   {5, 5, 0.75, -4096.0},
   {0x8000000000000001ull, 33, 1e-300, 1e-10},
};

const char *const names[RESULTS] = {
   "a + b", "a - b", "a * b", "signed a / b", "a / b", "signed a mod b", "a % b", "a << b", "signed a >> b",
   "a >> b", "integer compares", "x + y", "x * y", "x - y", "x / y", "fma(x, y, x)", "double(signed a)",
   "double(a)", "int64(x)", "double compares and classes"};

void model(const operands &o, uint64_t *r)
{
   const uint64_t a = o.a, b = o.b;
   const int64_t sa = int64_t(a), sb = int64_t(b);
   const unsigned shift = unsigned(b & 63);
   const bool overflow = sa == std::numeric_limits<int64_t>::min() && sb == -1;
   r[0] = a + b;
   r[1] = a - b;
   r[2] = a * b;
   r[3] = sb == 0 ? 0 : overflow ? UNDEFINED : uint64_t(sa / sb);
   r[4] = b == 0 ? 0 : a / b;
   // GLSL's % of signed integers is OpSMod: the remainder takes the divisor's sign.
   const int64_t rem = overflow || sb == 0 ? 0 : sa % sb;
   r[5] = sb == 0 ? 0 : overflow ? UNDEFINED : uint64_t(rem != 0 && (rem < 0) != (sb < 0) ? rem + sb : rem);
   r[6] = b == 0 ? 0 : a % b;
   r[7] = a << shift;
   r[8] = uint64_t(sa >> shift);
   r[9] = a >> shift;
   r[10] = (sa < sb ? 1 : 0) | (a < b ? 2 : 0) | (a == b ? 4 : 0) | (sa >= sb ? 8 : 0) | (a >= b ? 16 : 0) |
           (a != b ? 32 : 0);
   const double x = o.x, y = o.y;
   r[11] = bits_of(x + y);
   r[12] = bits_of(x * y);
   r[13] = bits_of(x - y);
   r[14] = bits_of(x / y);
   r[15] = bits_of(std::fma(x, y, x));
   r[16] = bits_of(double(sa));
   r[17] = bits_of(double(a));
   r[18] = std::fabs(x) < 0x1p63 ? uint64_t(int64_t(x)) : UNDEFINED;
   r[19] = (x < y ? 1 : 0) | (x == y ? 2 : 0) | (x > y ? 4 : 0) | (x != y ? 8 : 0) | (x <= y ? 16 : 0) |
           (std::isnan(x) ? 32 : 0) | (std::isinf(x) ? 64 : 0);
}

// Whether the double result r stands for want: the same bits, any NaN for a NaN, zero of either
// sign for a denormal (which may be flushed), and for the quotient and the fused result (which
// may be a product and a sum, each rounded, or reassociated) a few units in the last place.
bool same_double(uint64_t r, uint64_t want, bool approximate)
{
   const double d = double_of(r), w = double_of(want);
   if (r == want || (std::isnan(d) && std::isnan(w)))
      return true;
   if (std::fpclassify(w) == FP_SUBNORMAL && d == 0)
      return true;
   return approximate && std::isfinite(w) && std::fabs(d - w) <= 4 * std::fabs(w) * 0x1p-52;
}

class VertexWideArithmetic : public vertex_output_device {
 protected:
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};

   const void *device_features() override
   {
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &features);
      const VkPhysicalDeviceFeatures reported = features.features;
      features.features = {};
      features.features.shaderInt64 = reported.shaderInt64;
      features.features.shaderFloat64 = reported.shaderFloat64;
      return &features;
   }

   // The pipeline drawing points with the vertex shader given, reading one storage buffer, and
   // the fragment shader reading its ten outputs.
   void make_pipeline(const uint32_t *vs, size_t vs_bytes)
   {
      vertex_output_device::make_pipeline(vs, vs_bytes, vertex_wide_arithmetic_frag, sizeof(vertex_wide_arithmetic_frag),
                                          VK_PRIMITIVE_TOPOLOGY_POINT_LIST, 1);
   }

   // Draws the vertices with the operands (512 bytes) in the storage buffer; the vertices
   // korva-sim recorded, in the order it ran them.
   std::vector<drawn_vertex> draw(const std::vector<uint8_t> &operands)
   {
      const VkBuffer data = buffer(32 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      memcpy(host(data), operands.data(), operands.size());
      bind_storage_buffers({data});
      return vertex_output_device::draw(VERTICES);
   }
};

TEST_F(VertexWideArithmetic, IntegerAndDoubleResultsMatchTheHost)
{
   if (!features.features.shaderInt64 || !features.features.shaderFloat64)
      GTEST_SKIP() << "the device reports no shaderInt64 or no shaderFloat64";
   make_pipeline(vertex_wide_arithmetic_vert, sizeof(vertex_wide_arithmetic_vert));
   ASSERT_FALSE(HasFailure());
   std::vector<uint8_t> operands(32 * 16);
   for (uint32_t v = 0; v < VERTICES; v++) {
      const uint64_t words[4] = {cases[v].a, cases[v].b, bits_of(cases[v].x), bits_of(cases[v].y)};
      memcpy(operands.data() + 32 * v, words, sizeof(words));
   }
   const std::vector<drawn_vertex> recorded = draw(operands);
   std::vector<const drawn_vertex *> vertices;
   for (const drawn_vertex &v : recorded)
      vertices.push_back(&v);
   ASSERT_EQ(vertices.size(), VERTICES);
   for (const drawn_vertex *vertex : vertices) {
      const uint32_t v = vertex->vertex_id;
      ASSERT_LT(v, VERTICES);
      ASSERT_GE(vertex->vue.size(), 4u * (FIRST_VARYING + RESULTS / 2)) << "vertex " << v;
      uint64_t want[RESULTS];
      model(cases[v], want);
      for (uint32_t k = 0; k < RESULTS; k++) {
         if (want[k] == UNDEFINED)
            continue;
         const uint32_t *at = &vertex->vue[4 * FIRST_VARYING + 2 * k];
         const uint64_t got = at[0] | uint64_t(at[1]) << 32;
         const bool is_double = (k >= 11 && k <= 17);
         const bool same = is_double ? same_double(got, want[k], k == 14 || k == 15) : got == want[k];
         EXPECT_TRUE(same) << names[k] << " of 0x" << std::hex << cases[v].a << ", 0x" << cases[v].b << ", "
                           << std::dec << cases[v].x << ", " << cases[v].y << " (vertex " << v << "): 0x"
                           << std::hex << got << " for 0x" << want[k];
      }
   }
}

// x + y, x * y, x - y and fma(x, y, 1) rounded toward zero by the host, with the fused result
// also as a product and a sum each rounded.
std::vector<float> toward_zero_results(float x, float y)
{
   std::fesetround(FE_TOWARDZERO);
   volatile float a = x, b = y, one = 1.0f;
   volatile float sum = a + b, product = a * b, difference = a - b, fused = std::fma(float(a), float(b), float(one));
   volatile float unfused = product + one;
   std::fesetround(FE_TONEAREST);
   return {sum, product, difference, fused, unfused};
}

// Sums, products and differences between two floats, both signs, and ones that overflow.
const float rtz_a[VERTICES] = {1.0f + 0x1p-23f, -(1.0f + 0x1p-23f), 3.0f, -3.0f, 0.1f, -0.1f, 1e30f, 7.0f,
                               1.0f / 3.0f, -65519.0f, FLT_MAX, 2.5f, -1.0f, 123456.789f, 1.5f, -FLT_MAX};
const float rtz_b[VERTICES] = {0x1p-24f, 0x1p-24f, 1.0f / 3.0f, 1.0f / 3.0f, 0.2f, 0.2f, 1e10f, -0x1p-30f,
                               3.0f, 3.0f, FLT_MAX, -0x1p-25f, 0.1f, -0.001f, 1.0f + 0x1p-23f, -1e30f};

// The vertex stage's arithmetic under round-toward-zero, where the device reports it.
TEST_F(VertexWideArithmetic, RoundTowardZeroArithmeticOf32BitFloats)
{
   VkPhysicalDeviceFloatControlsProperties controls = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FLOAT_CONTROLS_PROPERTIES};
   VkPhysicalDeviceProperties2 properties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &controls};
   ifn<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(pdev, &properties);
   if (!controls.shaderRoundingModeRTZFloat32)
      GTEST_SKIP() << "the device does not report shaderRoundingModeRTZFloat32";
   make_pipeline(vertex_rtz32_vert, sizeof(vertex_rtz32_vert));
   ASSERT_FALSE(HasFailure());
   std::vector<uint8_t> operands(32 * 16);
   for (uint32_t v = 0; v < VERTICES; v++) {
      memcpy(operands.data() + 32 * v, &rtz_a[v], 4);
      memcpy(operands.data() + 32 * v + 4, &rtz_b[v], 4);
   }
   const std::vector<drawn_vertex> vertices = draw(operands);
   ASSERT_EQ(vertices.size(), VERTICES);
   static const char *const rtz_names[] = {"a + b", "a * b", "a - b", "fma(a, b, 1)"};
   for (const drawn_vertex &vertex : vertices) {
      const uint32_t v = vertex.vertex_id;
      ASSERT_LT(v, VERTICES);
      ASSERT_GE(vertex.vue.size(), 4u * (FIRST_VARYING + 1));
      const std::vector<float> want = toward_zero_results(rtz_a[v], rtz_b[v]);
      for (uint32_t k = 0; k < 4; k++) {
         float got;
         memcpy(&got, &vertex.vue[4 * FIRST_VARYING + k], 4);
         EXPECT_TRUE(got == want[k] || (k == 3 && got == want[4]) || (std::isnan(got) && std::isnan(want[k])))
            << rtz_names[k] << " of " << rtz_a[v] << " and " << rtz_b[v] << " (vertex " << v << "): " << got
            << " for " << want[k];
      }
   }
}

// ---- Geometric functions --------------------------------------------------------------------

// The operands a, b and c of vertex_geometric.vert's vertices: zeros of both signs (whose dot
// products, reflections and normalized vectors keep their signs only where signed zeros are
// kept), infinities and NaN (whose reflections, dot products and normalized vectors are NaN or
// infinite), and numbers whose dot products lie between two floats.
struct geometric_operands {
   float a, b, c = 1.0f;
};
const geometric_operands geometric_cases[VERTICES] = {
   {-0.0f, -0.0f, -0.0f},
   {-0.0f, 1.0f},
   {1.0f, -0.0f},
   {std::numeric_limits<float>::infinity(), 1.0f},
   {1.0f, std::numeric_limits<float>::infinity()},
   {-std::numeric_limits<float>::infinity(), 0.5f},
   {0.0f, std::numeric_limits<float>::infinity()},
   {std::numeric_limits<float>::quiet_NaN(), 1.0f},
   {1.0f + 0x1p-23f, 0x1p-24f + 0x1p-30f},
   {3.0f, 1.0f / 3.0f},
   {0.1f, 0.2f},
   {-3.0f, 1.0f / 3.0f},
   {-0.0f, 0.0f, -0.0f},
   {2.5f, -1.0f},
   {7.0f, -0.001f},
   {-1.5f, 2.25f},
};

// Sums of products x[i] y[i] rounded as the host's mode is (the caller sets it), in every order
// of the terms: the products and sums each rounded, or every step but the first fused.
std::vector<float> dot_sums(const float *x, const float *y, unsigned n)
{
   std::vector<unsigned> order(n);
   for (unsigned i = 0; i < n; i++)
      order[i] = i;
   std::vector<float> sums;
   do {
      volatile float unfused = x[order[0]] * y[order[0]], fused = unfused;
      for (unsigned k = 1; k < n; k++) {
         const unsigned i = order[k];
         volatile float p = x[i] * y[i];
         unfused = unfused + p;
         fused = std::fma(x[i], y[i], float(fused));
      }
      sums.push_back(float(unfused));
      sums.push_back(float(fused));
   } while (std::next_permutation(order.begin(), order.end()));
   return sums;
}

// How a mode of vertex_geometric.vert is checked.
struct geometric_mode {
   const char *name;
   const uint32_t *spirv;
   size_t bytes;
   bool preserve, toward_zero;
};

// Whether got stands for one of the wanted values: the same value, zeros of the same sign where
// signed zeros are kept (either sign otherwise), any NaN for a NaN; with `step`, a finite
// nonzero value within step of `size`.
bool geometric_same(float got, const std::vector<float> &want, const geometric_mode &m, double step = 0,
                    double size = 0)
{
   for (float w : want) {
      if (std::isnan(w) || std::isnan(got)) {
         if (std::isnan(w) && std::isnan(got))
            return true;
         continue;
      }
      if (got == w && (!m.preserve || std::signbit(got) == std::signbit(w)))
         return true;
      if (step && std::isfinite(w) && w != 0 && std::fabs(double(got) - w) <= step * size)
         return true;
   }
   return false;
}

TEST_F(VertexWideArithmetic, GeometricFunctionsFollowTheFloatControls)
{
   VkPhysicalDeviceFloatControlsProperties controls = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FLOAT_CONTROLS_PROPERTIES};
   VkPhysicalDeviceProperties2 properties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &controls};
   ifn<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(pdev, &properties);
   const geometric_mode modes[] = {
      {"no float controls", vertex_geometric_vert, sizeof(vertex_geometric_vert), false, false},
      {"signed zeros, infinities and NaN kept", vertex_geometric_preserve_vert, sizeof(vertex_geometric_preserve_vert),
       true, false},
      {"rounded toward zero", vertex_geometric_rtz_vert, sizeof(vertex_geometric_rtz_vert), false, true},
   };
   const VkBool32 reported[] = {VK_TRUE, controls.shaderSignedZeroInfNanPreserveFloat32,
                                controls.shaderRoundingModeRTZFloat32};
   static const char *const names[] = {"reflect(I, N).x", "reflect(I, N).y", "reflect(I, N).z", "dot(I, N)",
                                       "normalize(I).x",  "normalize(I).y",  "normalize(I).z",  "dot(I, M)",
                                       "dot((I, b), (M, a))", "dot(I.xy, M.xy)", "normalize(I.xy).x",
                                       "normalize(I.xy).y"};
   for (size_t mi = 0; mi < sizeof(modes) / sizeof(modes[0]); mi++) {
      const geometric_mode &m = modes[mi];
      SCOPED_TRACE(m.name);
      if (!reported[mi]) {
         std::printf("skipped: %s (not reported by the device)\n", m.name);
         continue;
      }
      make_pipeline(m.spirv, m.bytes);
      ASSERT_FALSE(HasFailure());
      std::vector<uint8_t> operands(32 * 16);
      for (uint32_t v = 0; v < VERTICES; v++) {
         memcpy(operands.data() + 32 * v, &geometric_cases[v].a, 4);
         memcpy(operands.data() + 32 * v + 4, &geometric_cases[v].b, 4);
         memcpy(operands.data() + 32 * v + 8, &geometric_cases[v].c, 4);
      }
      const std::vector<drawn_vertex> vertices = draw(operands);
      ASSERT_EQ(vertices.size(), VERTICES);
      for (const drawn_vertex &vertex : vertices) {
         const uint32_t v = vertex.vertex_id;
         ASSERT_LT(v, VERTICES);
         ASSERT_GE(vertex.vue.size(), 4u * (FIRST_VARYING + 3));
         const float a = geometric_cases[v].a, b = geometric_cases[v].b, c = geometric_cases[v].c;
         // Without kept infinities and NaN, results of such operands are undefined.
         if (!m.preserve && (!std::isfinite(a) || !std::isfinite(b)))
            continue;
         const float i[3] = {a, b, c}, n[3] = {b, 0.0f, c}, mm[3] = {b, a, c};
         const float i4[4] = {a, b, c, b}, m4[4] = {b, a, c, a};
         std::vector<float> dot_n, dot_m, dot_i, dot_4, dot_2, dot_i2;
         {
            std::fesetround(m.toward_zero ? FE_TOWARDZERO : FE_TONEAREST);
            dot_n = dot_sums(i, n, 3);
            dot_m = dot_sums(i, mm, 3);
            dot_i = dot_sums(i, i, 3);
            dot_4 = dot_sums(i4, m4, 4);
            dot_2 = dot_sums(i, mm, 2);
            dot_i2 = dot_sums(i, i, 2);
            std::fesetround(FE_TONEAREST);
         }
         float got[12];
         memcpy(got, &vertex.vue[4 * FIRST_VARYING], sizeof(got));
         const double f = 0x1p-20;
         for (unsigned c = 0; c < 3; c++) {
            // I - 2 dot(N, I) N, and I / length(I) (through an inverse square root: a few steps).
            const double twice = 2.0 * double(dot_n[0]) * n[c];
            const float reflected = float(i[c] - twice);
            const float normalized = float(i[c] / std::sqrt(double(dot_i[0])));
            EXPECT_TRUE(geometric_same(got[c], {reflected}, m, f, std::fabs(i[c]) + std::fabs(twice)))
               << names[c] << " of " << a << ", " << b << " (vertex " << v << "): " << got[c] << " for " << reflected;
            EXPECT_TRUE(geometric_same(got[4 + c], {normalized}, m, f, 1.0))
               << names[4 + c] << " of " << a << ", " << b << " (vertex " << v << "): " << got[4 + c] << " for "
               << normalized;
         }
         // The dot products are exact in the mode (rounded to nearest where no mode is asked).
         EXPECT_TRUE(geometric_same(got[3], dot_n, m))
            << names[3] << " of " << a << ", " << b << " (vertex " << v << "): " << got[3] << " for " << dot_n[0];
         EXPECT_TRUE(geometric_same(got[7], dot_m, m))
            << names[7] << " of " << a << ", " << b << " (vertex " << v << "): " << got[7] << " for " << dot_m[0];
         EXPECT_TRUE(geometric_same(got[8], dot_4, m))
            << names[8] << " of " << a << ", " << b << " (vertex " << v << "): " << got[8] << " for " << dot_4[0];
         EXPECT_TRUE(geometric_same(got[9], dot_2, m))
            << names[9] << " of " << a << ", " << b << " (vertex " << v << "): " << got[9] << " for " << dot_2[0];
         for (unsigned c2 = 0; c2 < 2; c2++) {
            const float normalized = float(i[c2] / std::sqrt(double(dot_i2[0])));
            EXPECT_TRUE(geometric_same(got[10 + c2], {normalized}, m, f, 1.0))
               << names[10 + c2] << " of " << a << ", " << b << " (vertex " << v << "): " << got[10 + c2] << " for "
               << normalized;
         }
      }
   }
}

// ---- Geometric functions of doubles ----------------------------------------------------------

// The operands a, b and c of vertex_geometric64.vert's vertices: denormals as operands and as
// products (kept or flushed by the modes), numbers whose dot products lie between two doubles
// (rounded toward zero or to nearest), and plain ones.
struct geometric64_operands {
   double a, b, c;
};
const geometric64_operands geometric64_cases[VERTICES] = {
   {1.0, 0x1p-1070, 0.0},
   {0x1p-1070, 1.0, 0.0},
   {-0x1.8p-1060, 0.5, 0.0},
   {0x1p-1022, 0.5, 0.0},
   {0x1p-1022, -0x1p-3, 1.0},
   {1.0, -0x1.8p-1050, 2.0},
   {1.0 + 0x1p-52, 0x1p-53 + 0x1p-60, 1.0},
   {3.0, 1.0 / 3.0, 1.0},
   {0.1, 0.2, 0.3},
   {-3.0, 1.0 / 3.0, -1.0},
   {2.5, -1.0, 0.75},
   {7.0, -0.001, 1.0},
   {-1.5, 2.25, 1.0},
   {0x1p-500, 0x1p-505, 0x1.8p-510},
   {0x1.fffffffffffffp-1, 0x1p-30, -0x1p-29},
   {1.0 / 7.0, 5.0 / 3.0, -2.0 / 9.0},
};

// x, or zero where x is a denormal and `flush` asks.
double flushed(double x, bool flush)
{
   return flush && std::fpclassify(x) == FP_SUBNORMAL ? std::copysign(0.0, x) : x;
}

// Sums of products x[i] y[i] rounded as the host's mode is (the caller sets it), every operand
// and step flushed where `flush` asks, in every order of the terms: the products and sums each
// rounded, or every step but the first fused.
std::vector<double> dot_sums64(const double *x, const double *y, unsigned n, bool flush)
{
   std::vector<unsigned> order(n);
   for (unsigned i = 0; i < n; i++)
      order[i] = i;
   std::vector<double> sums;
   do {
      volatile double unfused = flushed(flushed(x[order[0]], flush) * flushed(y[order[0]], flush), flush);
      volatile double fused = unfused;
      for (unsigned k = 1; k < n; k++) {
         const unsigned i = order[k];
         const double xi = flushed(x[i], flush), yi = flushed(y[i], flush);
         volatile double p = flushed(xi * yi, flush);
         unfused = flushed(unfused + p, flush);
         fused = flushed(std::fma(xi, yi, double(fused)), flush);
      }
      sums.push_back(double(unfused));
      sums.push_back(double(fused));
   } while (std::next_permutation(order.begin(), order.end()));
   return sums;
}

// How a mode of vertex_geometric64.vert is checked.
struct geometric64_mode {
   const char *name;
   const uint32_t *spirv;
   size_t bytes;
   bool flush, preserve, toward_zero;
   VkBool32 VkPhysicalDeviceFloatControlsProperties::*reported; // null: every device
};
const geometric64_mode geometric64_modes[] = {
   {"no_float_controls", vertex_geometric64_none_vert, sizeof(vertex_geometric64_none_vert), false, false, false,
    nullptr},
   {"denormals_flushed", vertex_geometric64_flush_vert, sizeof(vertex_geometric64_flush_vert), true, false, false,
    &VkPhysicalDeviceFloatControlsProperties::shaderDenormFlushToZeroFloat64},
   {"denormals_kept", vertex_geometric64_preserve_vert, sizeof(vertex_geometric64_preserve_vert), false, true, false,
    &VkPhysicalDeviceFloatControlsProperties::shaderDenormPreserveFloat64},
   {"rounded_toward_zero", vertex_geometric64_rtz_vert, sizeof(vertex_geometric64_rtz_vert), false, false, true,
    &VkPhysicalDeviceFloatControlsProperties::shaderRoundingModeRTZFloat64},
};

// Whether got is one of the wanted dot products (zeros of either sign).
bool dot64_same(double got, const std::vector<double> &want)
{
   return std::find(want.begin(), want.end(), got) != want.end();
}

class VertexDoubleFloatControls : public VertexWideArithmetic, public testing::WithParamInterface<size_t> {};

// The doubles' geometric functions under a float control of 64-bit floats, where the device
// reports it: denormal operands and results kept or flushed to zero, dot products exact in the
// rounding mode, normalized vectors within a few steps of I / length(I) of the operands as the
// mode takes them (a component the mode flushes is zero, one it keeps a denormal of its value);
// and the same functions without a float control.
TEST_P(VertexDoubleFloatControls, GeometricFunctionsOfDoublesFollowTheMode)
{
   const geometric64_mode &m = geometric64_modes[GetParam()];
   if (!features.features.shaderFloat64)
      GTEST_SKIP() << "the device reports no shaderFloat64";
   VkPhysicalDeviceFloatControlsProperties controls = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FLOAT_CONTROLS_PROPERTIES};
   VkPhysicalDeviceProperties2 properties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &controls};
   ifn<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(pdev, &properties);
   if (m.reported && !(controls.*m.reported))
      GTEST_SKIP() << "the device does not report the mode " << m.name;
   static const char *const names[] = {"dot(I, N)", "dot(I, M)", "normalize(I).x", "normalize(I).y",
                                       "normalize(I).z", "dot(I.xy, M.xy)"};
   make_pipeline(m.spirv, m.bytes);
   ASSERT_FALSE(HasFailure());
   std::vector<uint8_t> operands(32 * 16);
   for (uint32_t v = 0; v < VERTICES; v++)
      memcpy(operands.data() + 32 * v, &geometric64_cases[v], 24);
   const std::vector<drawn_vertex> vertices = draw(operands);
   ASSERT_EQ(vertices.size(), VERTICES);
   for (const drawn_vertex &vertex : vertices) {
      const uint32_t v = vertex.vertex_id;
      ASSERT_LT(v, VERTICES);
      ASSERT_GE(vertex.vue.size(), 4u * (FIRST_VARYING + 3));
      const geometric64_operands &o = geometric64_cases[v];
      const double i[3] = {o.a, o.b, o.c}, n[3] = {o.b, 0.0, o.c}, mm[3] = {o.b, o.a, o.c};
      // Without a denormal mode, denormals may be flushed or kept at any step.
      const bool either = !m.flush && !m.preserve;
      const auto sums = [&](const double *x, const double *y, unsigned count) {
         std::vector<double> all = dot_sums64(x, y, count, m.flush);
         if (either) {
            const std::vector<double> flushed_sums = dot_sums64(x, y, count, true);
            all.insert(all.end(), flushed_sums.begin(), flushed_sums.end());
         }
         return all;
      };
      std::fesetround(m.toward_zero ? FE_TOWARDZERO : FE_TONEAREST);
      const std::vector<double> dot_n = sums(i, n, 3), dot_m = sums(i, mm, 3), dot_2 = sums(i, mm, 2);
      std::fesetround(FE_TONEAREST);
      double got[6];
      memcpy(got, &vertex.vue[4 * FIRST_VARYING], sizeof(got));
      const auto trace = [&](unsigned k, double want) {
         char text[200];
         std::snprintf(text, sizeof(text), "%s of %a, %a, %a (vertex %u): %a for %a", names[k], o.a, o.b, o.c, v,
                       got[k], want);
         return std::string(text);
      };
      EXPECT_TRUE(dot64_same(got[0], dot_n)) << trace(0, dot_n[0]);
      EXPECT_TRUE(dot64_same(got[1], dot_m)) << trace(1, dot_m[0]);
      EXPECT_TRUE(dot64_same(got[5], dot_2)) << trace(5, dot_2[0]);
      // I / length(I) (through an inverse square root: a few steps off), of the operands as the
      // mode takes them (either way without a denormal mode).
      const auto normalized = [&](bool flush, unsigned c) {
         const double fi[3] = {flushed(o.a, flush), flushed(o.b, flush), flushed(o.c, flush)};
         const long double length =
            std::sqrt((long double)fi[0] * fi[0] + (long double)fi[1] * fi[1] + (long double)fi[2] * fi[2]);
         return flushed(double(fi[c] / length), flush);
      };
      const auto near = [](double g, double want) {
         return want == 0 ? g == 0 : std::fabs(g - want) <= 0x1p-40 * std::fabs(want);
      };
      for (unsigned c = 0; c < 3; c++) {
         const double want = normalized(m.flush, c);
         EXPECT_TRUE(near(got[2 + c], want) || (either && near(got[2 + c], normalized(true, c))))
            << trace(2 + c, want);
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Modes, VertexDoubleFloatControls, testing::Range(size_t(0), std::size(geometric64_modes)),
                         [](const testing::TestParamInfo<size_t> &info) { return geometric64_modes[info.param].name; });

} // namespace
