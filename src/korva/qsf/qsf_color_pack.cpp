// Colour value packing: normalised, integer and float channels, sRGB, and the two packed-float
// formats.
#include "korva/qsf/qsf_color_pack.h"

#include <cmath>
#include <cstring>

#include "util/numeric/half_float.h"

namespace {

uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

// Round half to even of a non-negative double that fits in 32 bits, without depending on the
// caller's rounding mode.
uint32_t round_even(double x) {
  double f = std::floor(x);
  double frac = x - f;
  uint64_t n = static_cast<uint64_t>(f);
  if (frac > 0.5 || (frac == 0.5 && (n & 1)))
    n++;
  return static_cast<uint32_t>(n);
}

// The linear-to-sRGB transfer function. Eight-bit channels take the exact encoding (what the
// table-driven conversion is built to equal); wider ones the single-precision exponent.
double linear_to_srgb(float x, bool exact) {
  if (!(x > 0.0f))
    return 0.0;
  if (x < 0.0031308f)
    return 12.92 * double(x);
  if (x < 1.0f)
    return 1.055 * std::pow(double(x), exact ? 1.0 / 2.4 : double(0.41666f)) - 0.055;
  return 1.0;
}

uint32_t pack_unorm(float x, uint32_t bits, bool srgb) {
  const uint32_t max = bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
  double v = srgb ? linear_to_srgb(x, bits == 8) : double(x);
  if (!(v > 0.0)) // NaN and everything below zero
    return 0;
  if (v > 1.0)
    return max;
  return round_even(v * max);
}

uint32_t pack_snorm(float x, uint32_t bits) {
  const int64_t max = (int64_t(1) << (bits - 1)) - 1;
  int64_t r;
  if (std::isnan(x))
    r = 0;
  else if (x < -1.0f)
    r = -max;
  else if (x > 1.0f)
    r = max;
  else {
    double v = double(x) * double(max);
    r = v < 0 ? -int64_t(round_even(-v)) : int64_t(round_even(v));
  }
  uint32_t mask = bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
  return static_cast<uint32_t>(r) & mask;
}

uint32_t pack_uint(uint32_t word, uint32_t bits) {
  const uint32_t max = bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
  return word < max ? word : max;
}

uint32_t pack_sint(int32_t word, uint32_t bits) {
  const int64_t lo = -(int64_t(1) << (bits - 1)), hi = (int64_t(1) << (bits - 1)) - 1;
  int64_t v = word < lo ? lo : word > hi ? hi : word;
  uint32_t mask = bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
  return static_cast<uint32_t>(v) & mask;
}

void put_bits(uint32_t *out, uint32_t start, uint32_t bits, uint32_t value) {
  uint32_t word = start / 32, shift = start % 32;
  out[word] |= value << shift;
  if (shift + bits > 32)
    out[word + 1] |= value >> (32 - shift);
}

} // namespace

uint32_t qsf_pack_ufloat(float x, uint32_t mantissa_bits) {
  const uint32_t exp_all = 0x1fu << mantissa_bits;
  uint32_t u = float_bits(x);
  if (std::isnan(x))
    return exp_all | (1u << (mantissa_bits - 1));
  if (u >> 31)
    return 0; // negative values and -infinity
  if (std::isinf(x))
    return exp_all;
  const double max = mantissa_bits == 6 ? 65024.0 : 64512.0;
  if (double(x) >= max)
    return exp_all - 1; // the largest finite value
  // Denormals below 2^-14: the mantissa counts units of 2^(-14 - mantissa_bits).
  double v = double(x);
  if (v < std::ldexp(1.0, -14))
    return round_even(std::ldexp(v, 14 + int(mantissa_bits))); // may round up into the first normal
  int e;
  double m = std::frexp(v, &e); // v = m * 2^e, m in [0.5, 1)
  uint32_t exponent = uint32_t(e - 1 + 15);
  uint32_t mant = round_even((m * 2.0 - 1.0) * double(1u << mantissa_bits));
  return (exponent << mantissa_bits) + mant; // a mantissa that rounds up carries into the exponent
}

uint32_t qsf_pack_rgb9e5(float r, float g, float b) {
  const double max = 65408.0; // (2^9 - 1) / 2^9 * 2^16
  auto clamp = [&](float x) {
    if (std::isnan(x) || x <= 0.0f)
      return 0.0;
    return double(x) > max ? max : double(x);
  };
  double rc = clamp(r), gc = clamp(g), bc = clamp(b);
  double m = rc > gc ? (rc > bc ? rc : bc) : (gc > bc ? gc : bc);
  // The shared exponent, biased by 15, so that the largest channel fits nine mantissa bits.
  int exp_shared = -16; // below the smallest exponent
  if (m > 0.0) {
    int e;
    std::frexp(m, &e); // m in [2^(e-1), 2^e)
    exp_shared = e - 1;
  }
  if (exp_shared < -16)
    exp_shared = -16;
  exp_shared += 1; // 2^exp is just above the largest channel
  // The format rounds half up.
  auto round_up = [](double x) { return static_cast<uint32_t>(std::floor(x + 0.5)); };
  double scale = std::ldexp(1.0, 9 - exp_shared);
  if (round_up(m * scale) == 512) {
    exp_shared++;
    scale /= 2;
  }
  uint32_t e5 = uint32_t(exp_shared + 15);
  uint32_t rm = round_up(rc * scale), gm = round_up(gc * scale), bm = round_up(bc * scale);
  return rm | gm << 9 | bm << 18 | e5 << 27;
}

void qsf_color_value_encode_for_format(qsf_color_value value, qsf_format format, uint32_t *out) {
  const qsf_format_layout *l = qsf_format_get_layout(format);
  std::memset(out, 0, (l->bpb + 31) / 32 * sizeof(uint32_t));
  if (format == QSF_FORMAT_R9G9B9E5_SHAREDEXP) {
    out[0] = qsf_pack_rgb9e5(value.f32[0], value.f32[1], value.f32[2]);
    return;
  }
  if (format == QSF_FORMAT_R11G11B10_FLOAT) {
    out[0] = qsf_pack_ufloat(value.f32[0], 6) | qsf_pack_ufloat(value.f32[1], 6) << 11 |
             qsf_pack_ufloat(value.f32[2], 5) << 22;
    return;
  }
  for (uint32_t c = QSF_CHANNEL_R; c <= QSF_CHANNEL_I; c++) {
    const qsf_channel_layout &ch = l->channels[c];
    if (ch.bits == 0 || ch.start_bit == QSF_CHANNEL_START_ANY)
      continue;
    const uint32_t src = c <= QSF_CHANNEL_A ? c : 0; // luminance and intensity take red
    const uint32_t word = value.u32[src];
    const float f = value.f32[src];
    uint32_t packed;
    switch (ch.type) {
    case QSF_CHAN_UNORM:
      // sRGB formats encode their colour channels, luminance included; alpha stays linear.
      packed = pack_unorm(f, ch.bits,
                          l->colorspace == QSF_COLORSPACE_SRGB && (c <= QSF_CHANNEL_B || c == QSF_CHANNEL_L));
      break;
    case QSF_CHAN_SNORM:
      packed = pack_snorm(f, ch.bits);
      break;
    case QSF_CHAN_SFLOAT:
      packed = ch.bits == 16 ? util_f32_to_f16(f) : word;
      break;
    case QSF_CHAN_UINT:
      packed = pack_uint(word, ch.bits);
      break;
    case QSF_CHAN_SINT:
      packed = pack_sint(static_cast<int32_t>(word), ch.bits);
      break;
    default:
      continue; // not packed by this function
    }
    put_bits(out, ch.start_bit, ch.bits, packed);
  }
}
