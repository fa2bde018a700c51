// Support of the generated packers (gfx7_pack.h, gfx75_pack.h, gfx8_pack.h).
//
// A packer writes one command, structure or register value into dwords that the caller has
// reserved: every dword of the instance is written, fields are placed at the bits the hardware
// description gives, and address fields go through the caller's address hook so that a batch
// can record a relocation for them (or write a pinned GPU address). Values that do not fit
// their field are reported by the generated <name>_check function and asserted in debug builds;
// they are never silently truncated there.
#pragma once

#include <assert.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#ifndef KORVA_PACK_ASSERT
#define KORVA_PACK_ASSERT(cond) assert(cond)
#endif

// A GPU address as the packers see it: an optional buffer object of the caller's and an offset
// (the whole address when there is no buffer object).
struct korva_pack_addr {
   void *bo;
   uint64_t offset;
};

// Produces the value of an address field. `location` is the field's first dword inside the
// packet being written; `delta` holds the bits of the other fields that share the field's
// dwords (a base address's Modify Enable and MOCS bits), which must travel with the offset so
// that they survive relocation. Returns the address plus delta; the packer keeps the bits the
// field covers.
typedef uint64_t (*korva_pack_address_fn)(void *user, uint32_t *location, korva_pack_addr addr,
                                          uint64_t delta);

struct korva_pack_ctx {
   korva_pack_address_fn address;
   void *user;
};

static inline uint64_t korva_pack_mask(unsigned width)
{
   return width >= 64 ? ~0ull : (1ull << width) - 1;
}

static inline uint32_t korva_pack_clamp(uint32_t v, uint32_t lo, uint32_t hi)
{
   return v < lo ? lo : v > hi ? hi : v;
}

static inline uint64_t korva_pack_sext(uint64_t v, unsigned width)
{
   if (width >= 64)
      return v;
   const uint64_t sign = 1ull << (width - 1);
   v &= korva_pack_mask(width);
   return (v ^ sign) - sign;
}

static inline uint64_t korva_pack_float_bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, sizeof(u));
   return u;
}

static inline float korva_pack_bits_float(uint32_t u)
{
   float f;
   memcpy(&f, &u, sizeof(f));
   return f;
}

// Fixed-point fields: the value times 2^frac, rounded to the nearest integer.
static inline bool korva_pack_ufixed_fits(float v, unsigned frac, unsigned width)
{
   const double scaled = (double)v * (double)(1ull << frac);
   return scaled >= 0.0 && nearbyint(scaled) <= (double)korva_pack_mask(width);
}

static inline bool korva_pack_sfixed_fits(float v, unsigned frac, unsigned width)
{
   const double scaled = nearbyint((double)v * (double)(1ull << frac));
   const double half = (double)(1ull << (width - 1));
   return scaled >= -half && scaled < half;
}

static inline uint64_t korva_pack_ufixed(float v, unsigned frac)
{
   return (uint64_t)llrint((double)v * (double)(1ull << frac));
}

static inline uint64_t korva_pack_sfixed(float v, unsigned frac, unsigned width)
{
   return (uint64_t)llrint((double)v * (double)(1ull << frac)) & korva_pack_mask(width);
}

static inline float korva_pack_unfixed(uint64_t raw, unsigned frac, unsigned width, bool is_signed)
{
   const double v = is_signed ? (double)(int64_t)korva_pack_sext(raw, width) : (double)raw;
   return (float)(v / (double)(1ull << frac));
}

static inline bool korva_pack_uint_fits(uint64_t v, unsigned width)
{
   return width >= 64 || v <= korva_pack_mask(width);
}

static inline bool korva_pack_sint_fits(int64_t v, unsigned width)
{
   if (width >= 64)
      return true;
   const int64_t lim = (int64_t)1 << (width - 1);
   return v >= -lim && v < lim;
}

// An offset field holds its value in place: the bits below the field are 0.
static inline bool korva_pack_offset_fits(uint64_t v, unsigned start, unsigned end)
{
   return (v & korva_pack_mask(start)) == 0 && korva_pack_uint_fits(v, end + 1);
}

// An address field takes an aligned offset that fits its width; a 48-bit field also takes the
// canonical form (bits 63:48 copies of bit 47), whose high bits are not written.
static inline bool korva_pack_addr_fits(korva_pack_addr a, unsigned start, unsigned end)
{
   if (a.offset & korva_pack_mask(start))
      return false;
   if (korva_pack_uint_fits(a.offset, end + 1))
      return true;
   return end == 47 && (a.offset >> 47) == 0x1ffff;
}

// ORs the low end - start + 1 bits of v into the instance at bits start..end (counted from dw),
// dropping what lies at or past dword n. Fields are at most 64 bits and span at most two dwords.
static inline void korva_pack_put(uint32_t *dw, uint32_t n, unsigned start, unsigned end, uint64_t v)
{
   const unsigned first = start / 32, shift = start % 32, width = end - start + 1;
   const uint64_t bits = (v & korva_pack_mask(width)) << shift;
   if (first < n)
      dw[first] |= (uint32_t)bits;
   if (shift + width > 32 && first + 1 < n)
      dw[first + 1] |= (uint32_t)(bits >> 32);
}

// The field's bits, right-aligned; bits at or past dword n read as 0.
static inline uint64_t korva_pack_get(const uint32_t *dw, uint32_t n, unsigned start, unsigned end)
{
   const unsigned first = start / 32, shift = start % 32, width = end - start + 1;
   uint64_t q = first < n ? dw[first] : 0;
   if (shift + width > 32 && first + 1 < n)
      q |= (uint64_t)dw[first + 1] << 32;
   return (q >> shift) & korva_pack_mask(width);
}

// Writes an address field after the other fields of its dwords: they are handed to the hook as
// the delta, and the dwords receive the hook's result within the field's bits.
static inline void korva_pack_address(const korva_pack_ctx *ctx, uint32_t *dw, unsigned start,
                                      unsigned end, korva_pack_addr a)
{
   const unsigned first = start / 32, rel_end = end - 32 * first;
   const bool wide = rel_end >= 32;
   const uint64_t other = dw[first] | (wide ? (uint64_t)dw[first + 1] << 32 : 0);
   const uint64_t low = korva_pack_mask(rel_end + 1);
   const uint64_t delta = other & low;
   const uint64_t r = ctx && ctx->address ? ctx->address(ctx->user, &dw[first], a, delta)
                                          : a.offset + delta;
   const uint64_t v = (r & low) | (other & ~low);
   dw[first] = (uint32_t)v;
   if (wide)
      dw[first + 1] = (uint32_t)(v >> 32);
}
