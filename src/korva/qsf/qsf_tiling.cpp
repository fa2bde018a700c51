// Tile geometry. The address-bit descriptions and mip-tail slot tables are written below in the
// notation of the hardware's tiling tables ("x0 x1 y0 ..." from address bit 0 up, "x,y,z"
// offsets per bits-per-block class) and turned into byte tables at compile time.
#include "korva/qsf/qsf_tiling.h"

#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_surf.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Address-bit descriptions.

struct swz_list {
  // Sixteen entries cover the address bits of a 64 KiB tile. A 4 KiB list leaves the last four at
  // zero, which would read as x0, so readers have to respect count.
  uint8_t bytes[16];
  uint8_t count;
};

// The lists are constexpr, so parsing happens during compilation, and a text with more than 16
// entries fails to build instead of writing past bytes.
constexpr swz_list swz(const char *text) {
  swz_list l{};
  for (const char *p = text; *p;) {
    if (*p == ' ') {
      p++;
      continue;
    }
    // Any letter other than x, y or z is taken as a sample bit; a mistyped letter is not reported.
    uint8_t coord = *p == 'x' ? QSF_SWZ_X : *p == 'y' ? QSF_SWZ_Y : *p == 'z' ? QSF_SWZ_Z : QSF_SWZ_S;
    p++;
    uint8_t bit = 0;
    // Reads a decimal bit number, which must stay below 16 to fit the low four bits. "y4" becomes
    // 1 << 4 | 4 = 0x14.
    while (*p >= '0' && *p <= '9')
      bit = static_cast<uint8_t>(bit * 10 + (*p++ - '0'));
    l.bytes[l.count++] = static_cast<uint8_t>(coord << 4 | bit);
  }
  return l;
}

// One list per bits-per-block class; a class holds every bpb up to max_bpb.
struct swz_class {
  uint32_t max_bpb;
  swz_list list;
};

// Six x bits and six y bits make a 64 by 64 byte square, although qsf_tiling_describe reports the
// physical extent as 128 by 32.
constexpr swz_list kW = swz("x0 y0 x1 y1 x2 y2 y3 y4 y5 x3 x4 x5");
constexpr swz_list kX = swz("x0 x1 x2 x3 x4 x5 x6 x7 x8 y0 y1 y2");
// Address bits 4 to 8 are all rows, so the tile is made of 16-byte columns 32 rows tall: byte x =
// 16 of row 0 sits at offset 512.
constexpr swz_list kY0 = swz("x0 x1 x2 x3 y0 y1 y2 y3 y4 x4 x5 x6");
// Only y0 and y1 follow the first 16 bytes, giving 64-byte blocks of 16 bytes by 4 rows: byte x =
// 16 of row 0 sits at offset 64.
constexpr swz_list k4 = swz("x0 x1 x2 x3 y0 y1 x4 x5 y2 x6 y3 y4");

// Standard tilings, 2D. YF1 and YF2 single-sample tiles use the first 12 bytes.
constexpr swz_class kStd2d1[] = {
    {8, swz("x0 x1 x2 x3 y0 y1 y2 y3 y4 x4 y5 x5 y6 x6 y7 x7")},
    {32, swz("x0 x1 x2 x3 y0 y1 y2 x4 y3 x5 y4 x6 y5 x7 y6 x8")},
    {128, swz("x0 x1 x2 x3 y0 y1 x4 x5 y2 x6 y3 x7 y4 x8 y5 x9")},
};
// Sample bits take over the topmost address bits of the single-sample lists, so each sample is one
// contiguous part of the tile. Here s0 is bit 15 and sample 1 starts at 32 KiB.
constexpr swz_class kYs2d2[] = {
    {8, swz("x0 x1 x2 x3 y0 y1 y2 y3 y4 x4 y5 x5 y6 x6 y7 s0")},
    {32, swz("x0 x1 x2 x3 y0 y1 y2 x4 y3 x5 y4 x6 y5 x7 y6 s0")},
    {128, swz("x0 x1 x2 x3 y0 y1 x4 x5 y2 x6 y3 x7 y4 x8 y5 s0")},
};
constexpr swz_class kYs2d4[] = {
    {8, swz("x0 x1 x2 x3 y0 y1 y2 y3 y4 x4 y5 x5 y6 x6 s0 s1")},
    {32, swz("x0 x1 x2 x3 y0 y1 y2 x4 y3 x5 y4 x6 y5 x7 s0 s1")},
    {128, swz("x0 x1 x2 x3 y0 y1 x4 x5 y2 x6 y3 x7 y4 x8 s0 s1")},
};
constexpr swz_class kYs2d8[] = {
    {8, swz("x0 x1 x2 x3 y0 y1 y2 y3 y4 x4 y5 x5 y6 s0 s1 s2")},
    {32, swz("x0 x1 x2 x3 y0 y1 y2 x4 y3 x5 y4 x6 y5 s0 s1 s2")},
    {128, swz("x0 x1 x2 x3 y0 y1 x4 x5 y2 x6 y3 x7 y4 s0 s1 s2")},
};
constexpr swz_class kYs2d16[] = {
    {8, swz("x0 x1 x2 x3 y0 y1 y2 y3 y4 x4 y5 x5 s0 s1 s2 s3")},
    {32, swz("x0 x1 x2 x3 y0 y1 y2 x4 y3 x5 y4 x6 s0 s1 s2 s3")},
    {128, swz("x0 x1 x2 x3 y0 y1 x4 x5 y2 x6 y3 x7 s0 s1 s2 s3")},
};
// The same scheme in a 4 KiB tile: s0 is address bit 11, so sample 1 starts at 2 KiB.
constexpr swz_class kYf2d2[] = {
    {8, swz("x0 x1 x2 x3 y0 y1 y2 y3 y4 x4 y5 s0")},
    {32, swz("x0 x1 x2 x3 y0 y1 y2 x4 y3 x5 y4 s0")},
    {128, swz("x0 x1 x2 x3 y0 y1 x4 x5 y2 x6 y3 s0")},
};
constexpr swz_class kYf2d4[] = {
    {8, swz("x0 x1 x2 x3 y0 y1 y2 y3 y4 x4 s0 s1")},
    {32, swz("x0 x1 x2 x3 y0 y1 y2 x4 y3 x5 s0 s1")},
    {128, swz("x0 x1 x2 x3 y0 y1 x4 x5 y2 x6 s0 s1")},
};
constexpr swz_class kYf2d8[] = {
    {8, swz("x0 x1 x2 x3 y0 y1 y2 y3 y4 s0 s1 s2")},
    {32, swz("x0 x1 x2 x3 y0 y1 y2 x4 y3 s0 s1 s2")},
    {128, swz("x0 x1 x2 x3 y0 y1 x4 x5 y2 s0 s1 s2")},
};
constexpr swz_class kYf2d16[] = {
    {8, swz("x0 x1 x2 x3 y0 y1 y2 y3 s0 s1 s2 s3")},
    {32, swz("x0 x1 x2 x3 y0 y1 y2 x4 s0 s1 s2 s3")},
    {128, swz("x0 x1 x2 x3 y0 y1 x4 x5 s0 s1 s2 s3")},
};
// Standard tilings, 3D (and 1D).
constexpr swz_class kStd1_3d[] = {
    {16, swz("x0 x1 x2 x3 y0 y1 z0 z1 z2 y2 z3 y3 x4 z4 y4 x5")},
    {32, swz("x0 x1 x2 x3 y0 y1 z0 z1 y2 x4 z2 y3 x5 z3 y4 x6")},
    {128, swz("x0 x1 x2 x3 y0 y1 z0 z1 x4 x5 z2 y2 x6 z3 y3 x7")},
};
// Slice bits sit lower than in kStd1_3d: for 16 bits per block z0 is address bit 2 here and bit 6
// there.
constexpr swz_class kStd2_3d[] = {
    {16, swz("x0 x1 z0 z1 y0 y1 x2 z2 y2 x3 z3 y3 x4 z4 y4 x5")},
    {32, swz("x0 x1 x2 z0 y0 y1 x3 z1 y2 x4 z2 y3 x5 z3 y4 x6")},
    {128, swz("x0 x1 x2 x3 y0 z0 x4 z1 y1 x5 z2 y2 x6 z3 y3 x7")},
};
// Tile 64 and 64B.
constexpr swz_class k64_2d1[] = {
    {8, swz("x0 x1 x2 x3 y0 y1 x4 x5 y2 x6 y3 y4 x7 y5 y6 y7")},
    {32, swz("x0 x1 x2 x3 y0 y1 x4 x5 y2 x6 y3 y4 x7 x8 y5 y6")},
    {128, swz("x0 x1 x2 x3 y0 y1 x4 x5 y2 x6 y3 y4 x7 x8 x9 y5")},
};
// Unlike the YS lists, the sample bit sits low, at address bit 7, so the two samples alternate
// every 128 bytes.
constexpr swz_class k64_2d2[] = {
    {8, swz("x0 x1 x2 x3 y0 y1 x4 s0 y2 x5 y3 y4 x6 y5 y6 y7")},
    {32, swz("x0 x1 x2 x3 y0 y1 x4 s0 y2 x5 y3 y4 x6 x7 y5 y6")},
    {128, swz("x0 x1 x2 x3 y0 y1 x4 s0 y2 x5 y3 y4 x6 x7 x8 y5")},
};
constexpr swz_class k64_2d4[] = {
    {8, swz("x0 x1 x2 x3 y0 y1 x4 s0 s1 x5 y2 y3 x6 y4 y5 y6")},
    {32, swz("x0 x1 x2 x3 y0 y1 x4 s0 s1 x5 y2 y3 x6 x7 y4 y5")},
    {128, swz("x0 x1 x2 x3 y0 y1 x4 s0 s1 x5 y2 y3 x6 x7 x8 y4")},
};
constexpr swz_class k64_3d[] = {
    {8, swz("x0 x1 x2 x3 y0 y1 x4 z0 y2 z1 y3 y4 x5 z2 z3 z4")},
    {16, swz("x0 x1 x2 x3 y0 y1 x4 z0 y2 z1 x5 y3 y4 z2 z3 z4")},
    {32, swz("x0 x1 x2 x3 y0 y1 x4 z0 y2 z1 x5 y3 x6 y4 z2 z3")},
    {128, swz("x0 x1 x2 x3 y0 y1 x4 z0 y2 z1 x5 x6 x7 y3 z2 z3")},
};
// The 64-bit class needs its own entry because its s0 is address bit 7, while the other classes
// have it at bit 8.
constexpr swz_class k64B_2d2[] = {
    {8, swz("x0 x1 x2 x3 y0 y1 x4 x5 s0 x6 y2 y3 y4 y5 y6 y7")},
    {32, swz("x0 x1 x2 x3 y0 y1 x4 x5 s0 x6 y2 y3 x7 y4 y5 y6")},
    {64, swz("x0 x1 x2 x3 y0 y1 x4 s0 y2 x5 y3 y4 x6 x7 x8 y5")},
    {128, swz("x0 x1 x2 x3 y0 y1 x4 x5 s0 x6 y2 y3 x7 x8 x9 y4")},
};
constexpr swz_class k64B_2d4[] = {
    {8, swz("x0 x1 x2 x3 y0 y1 x4 x5 s0 s1 y2 y3 x6 y4 y5 y6")},
    {32, swz("x0 x1 x2 x3 y0 y1 x4 x5 s0 s1 y2 y3 x6 x7 y4 y5")},
    {128, swz("x0 x1 x2 x3 y0 y1 x4 x5 s0 s1 y2 y3 x6 x7 x8 y4")},
};
constexpr swz_class k64B_2d8[] = {
    {16, swz("x0 x1 x2 x3 y0 y1 x4 s0 s1 s2 x5 y2 x6 y3 y4 y5")},
    {128, swz("x0 x1 x2 x3 y0 y1 x4 s0 s1 s2 x5 y2 x6 x7 y3 y4")},
};
constexpr swz_class k64B_2d16[] = {
    {8, swz("x0 x1 x2 x3 y0 y1 s0 s1 s2 s3 x4 y2 x5 y3 y4 y5")},
    {64, swz("x0 x1 x2 x3 y0 y1 s0 s1 s2 s3 x4 y2 x5 x6 y3 y4")},
    {128, swz("x0 x1 x2 x3 y0 y1 s0 s1 s2 s3 x4 y2 x5 x6 x7 y3")},
};
constexpr swz_class k64B_3d[] = {
    {16, swz("x0 x1 x2 x3 y0 y1 x4 x5 z0 z1 y2 y3 y4 z2 z3 z4")},
    {32, swz("x0 x1 x2 x3 y0 y1 x4 x5 z0 z1 y2 y3 x6 y4 z2 z3")},
    {128, swz("x0 x1 x2 x3 y0 y1 x4 x5 z0 z1 y2 x6 x7 y3 z2 z3")},
};

// Returns the first class whose max_bpb is large enough, so the classes must be listed in
// ascending order. With limits 8, 32 and 128, a bpb of 16 takes the 32 list and 64 takes the 128
// list.
template <unsigned N>
const swz_list *pick(const swz_class (&classes)[N], uint32_t bpb) {
  for (const swz_class &c : classes)
    if (bpb <= c.max_bpb)
      return &c.list;
  // A bpb above the last limit still gets the last list, so the result is never null.
  return &classes[N - 1].list;
}

// The address-bit description of a standard, 64 or 64B tiling.
const swz_list *std_swizzle(qsf_tiling tiling, uint32_t dim, uint32_t samples, uint32_t bpb) {
  bool is_3d = dim == QSF_SURF_DIM_3D;
  switch (tiling) {
  case QSF_TILING_YF1:
  case QSF_TILING_YS1:
  case QSF_TILING_YF2:
  case QSF_TILING_YS2: {
    bool gen1 = tiling == QSF_TILING_YF1 || tiling == QSF_TILING_YS1;
    if (dim != QSF_SURF_DIM_2D)
      return gen1 ? pick(kStd1_3d, bpb) : pick(kStd2_3d, bpb);
    // YF1 uses the single-sample list for any sample count; the other three tilings do so only up
    // to one sample.
    if (samples <= 1 || tiling == QSF_TILING_YF1)
      return pick(kStd2d1, bpb);
    bool ys = tiling != QSF_TILING_YF2;
    switch (samples) {
    case 2:
      return ys ? pick(kYs2d2, bpb) : pick(kYf2d2, bpb);
    case 4:
      return ys ? pick(kYs2d4, bpb) : pick(kYf2d4, bpb);
    case 8:
      return ys ? pick(kYs2d8, bpb) : pick(kYf2d8, bpb);
    default:
      return ys ? pick(kYs2d16, bpb) : pick(kYf2d16, bpb);
    }
  }
  case QSF_TILING_64:
    if (is_3d)
      return pick(k64_3d, bpb);
    if (samples <= 1)
      return pick(k64_2d1, bpb);
    // Every count above two shares the four-sample list, so the tile's sample extent is 4 for 8 or
    // 16 samples as well.
    return samples == 2 ? pick(k64_2d2, bpb) : pick(k64_2d4, bpb);
  default: // QSF_TILING_64B
    if (is_3d)
      return pick(k64B_3d, bpb);
    switch (samples) {
    case 0:
    case 1:
      return pick(k64_2d1, bpb);
    case 2:
      return pick(k64B_2d2, bpb);
    case 4:
      return pick(k64B_2d4, bpb);
    case 8:
      return pick(k64B_2d8, bpb);
    default:
      return pick(k64B_2d16, bpb);
    }
  }
}

// Mip-tail levels with one sample, by tiling and dimensionality (step 5 of the description).
uint32_t miptail_levels(qsf_tiling tiling, uint32_t dim, uint32_t bpb) {
  bool d2 = dim == QSF_SURF_DIM_2D, d3 = dim == QSF_SURF_DIM_3D;
  switch (tiling) {
  case QSF_TILING_YF1: // 1D as 3D
    if (d2)
      return bpb == 128 ? 7 : 11;
    return bpb >= 64 ? 2 : 12;
  case QSF_TILING_YS1:
    if (d2)
      return bpb == 128 ? 11 : 15;
    if (d3)
      return bpb >= 64 ? 6 : 16;
    return 16;
  case QSF_TILING_YF2:
    if (d2)
      return bpb == 128 ? 7 : 11;
    if (d3)
      return bpb == 128 ? 2 : 11;
    return 11;
  case QSF_TILING_YS2:
    if (d2)
      return bpb == 128 ? 11 : 15;
    if (d3)
      return bpb == 128 ? 6 : 15;
    return 15;
  case QSF_TILING_64:
  case QSF_TILING_64B:
    return 15;
  // Tilings without a mip tail end up here, the linear layout included.
  default:
    return 0;
  }
}

void describe_fixed(qsf_tile_info *out, uint32_t el_w, uint32_t el_h, uint32_t phys_w, uint32_t phys_h,
                    const swz_list *list) {
  // max_miptail_levels is not set here and keeps the zero from the caller's clearing of the
  // structure. The swizzle pointer refers to a namespace-scope table, so it stays valid for the
  // whole run.
  out->logical_extent_el = {el_w, el_h, 1, 1};
  out->phys_extent_B = {phys_w, phys_h};
  out->swizzle = list ? list->bytes : nullptr;
  out->swizzle_bits = list ? list->count : 0;
}

// ---------------------------------------------------------------------------------------------
// Mip-tail slot offsets: rows of five (x, y, z) entries, one per bpb class 128, 64, 32, 16, 8.

struct slot_row {
  // Indexed by bpb column, then x, y, z. Offsets are in elements and must fit a byte; the largest
  // in the tables is 128.
  uint8_t v[5][3];
};

// Parses "a,b[,c] / a,b[,c] / ..." (five entries) or "all a,b[,c]".
constexpr slot_row slots(const char *text) {
  slot_row r{};
  bool all = text[0] == 'a';
  // Skips the four characters of "all ".
  const char *p = all ? text + 4 : text;
  for (int e = 0; e < 5; e++) {
    // A missing comma ends the entry early, so a two-part entry such as "32,0" keeps z at the zero
    // set by the initialiser.
    for (int c = 0; c < 3; c++) {
      uint8_t n = 0;
      while (*p == ' ')
        p++;
      while (*p >= '0' && *p <= '9')
        n = static_cast<uint8_t>(n * 10 + (*p++ - '0'));
      r.v[e][c] = n;
      if (*p == ',')
        p++;
      else
        break;
    }
    // One entry was parsed into column 0; copy it to the other four columns.
    if (all) {
      for (int k = 1; k < 5; k++)
        for (int c = 0; c < 3; c++)
          r.v[k][c] = r.v[0][c];
      break;
    }
    while (*p == ' ' || *p == '/')
      p++;
  }
  return r;
}

// Also the answer of qsf_miptail_slot_offset_el for a slot beyond the table.
constexpr slot_row kZero = slot_row{};

// Eleven rows shared by both 2D tables, which add five each to reach 16. Order matters, since the
// row number is the slot number for 64 KiB tiles and the slot number plus four for 4 KiB tiles.
#define QSF_2D_COMMON                                                                                 \
  slots("32,0 / 64,0 / 64,0 / 128,0 / 128,0"), slots("0,32 / 0,32 / 0,64 / 0,64 / 0,128"),          \
      slots("16,0 / 32,0 / 32,0 / 64,0 / 64,0"), slots("0,16 / 0,16 / 0,32 / 0,32 / 0,64"),         \
      slots("8,0 / 16,0 / 16,0 / 32,0 / 32,0"), slots("4,8 / 8,8 / 8,16 / 16,16 / 16,32"),          \
      slots("0,12 / 0,12 / 0,24 / 0,24 / 0,48"), slots("0,8 / 0,8 / 0,16 / 0,16 / 0,32"),           \
      slots("4,4 / 8,4 / 8,8 / 16,8 / 16,16"), slots("4,0 / 8,0 / 8,0 / 16,0 / 16,0"),              \
      slots("0,4 / 0,4 / 0,8 / 0,8 / 0,16")

constexpr slot_row kSlots2dGen1[16] = {
    QSF_2D_COMMON,
    slots("3,0 / 6,0 / 4,4 / 8,4 / 0,12"),
    slots("2,0 / 4,0 / 4,0 / 8,0 / 0,8"),
    slots("1,0 / 2,0 / 0,4 / 0,4 / 0,4"),
    kZero,
    kZero,
};
// After the common rows this holds the same three small offsets as kSlots2dGen1 in reverse order,
// with the zero slot ahead of them instead of behind.
constexpr slot_row kSlots2dGen2[16] = {
    QSF_2D_COMMON,
    kZero,
    slots("1,0 / 2,0 / 0,4 / 0,4 / 0,4"),
    slots("2,0 / 4,0 / 4,0 / 8,0 / 0,8"),
    slots("3,0 / 6,0 / 4,4 / 8,4 / 0,12"),
    kZero,
};

// Five rows shared by the three 3D tables, each of which adds twelve to reach 17.
#define QSF_3D_COMMON                                                                                \
  slots("8,0,0 / 16,0,0 / 16,0,0 / 16,0,0 / 32,0,0"), slots("0,8,0 / 0,8,0 / 0,16,0 / 0,16,0 / 0,16,0"), \
      slots("0,0,8 / 0,0,8 / 0,0,8 / 0,0,16 / 0,0,16"), slots("4,0,0 / 8,0,0 / 8,0,0 / 8,0,0 / 16,0,0"),  \
      slots("0,4,0 / 0,4,0 / 0,8,0 / 0,8,0 / 0,8,0")

constexpr slot_row kSlots3dGen1[17] = {
    QSF_3D_COMMON,
    slots("0,0,4 / 0,0,4 / 0,0,4 / 0,0,8 / 0,0,8"),
    slots("3,0,0 / 6,0,0 / 4,4,0 / 0,4,4 / 0,4,4"),
    slots("2,0,0 / 4,0,0 / 0,4,0 / 0,4,0 / 0,4,0"),
    slots("1,0,3 / 2,0,3 / 4,0,3 / 0,0,7 / 0,0,7"),
    slots("1,0,2 / 2,0,2 / 4,0,2 / 0,0,6 / 0,0,6"),
    slots("1,0,1 / 2,0,1 / 4,0,1 / 0,0,5 / 0,0,5"),
    slots("1,0,0 / 2,0,0 / 4,0,0 / 0,0,4 / 0,0,4"),
    slots("all 0,0,3"),
    slots("all 0,0,2"),
    slots("all 0,0,1"),
    kZero,
    kZero,
};
constexpr slot_row kSlots3dGen2[17] = {
    QSF_3D_COMMON,
    slots("2,0,4 / 4,0,4 / 4,0,4 / 4,0,8 / 8,0,8"),
    slots("0,2,4 / 0,2,4 / 0,4,4 / 0,4,8 / 0,4,8"),
    slots("0,0,4 / 0,0,4 / 0,0,4 / 0,0,8 / 0,0,8"),
    slots("2,2,0 / 4,2,0 / 4,4,0 / 4,4,0 / 8,4,0"),
    slots("2,0,0 / 4,0,0 / 4,0,0 / 4,0,0 / 8,0,0"),
    slots("0,2,0 / 0,2,0 / 0,4,0 / 0,4,0 / 0,4,0"),
    slots("1,0,2 / 2,0,2 / 2,0,2 / 2,0,4 / 4,0,4"),
    slots("0,0,2 / 0,0,2 / 0,0,2 / 0,0,4 / 0,0,4"),
    slots("1,0,0 / 2,0,0 / 2,0,0 / 2,0,0 / 4,0,0"),
    kZero,
    kZero,
    kZero,
};
constexpr slot_row kSlots3dTile64[17] = {
    QSF_3D_COMMON,
    slots("2,0,4 / 4,0,4 / 4,0,4 / 0,4,8 / 0,4,8"),
    slots("1,0,4 / 2,0,4 / 0,4,4 / 0,0,12 / 0,0,12"),
    slots("0,0,4 / 0,0,4 / 0,0,4 / 0,0,8 / 0,0,8"),
    slots("3,0,0 / 6,0,0 / 4,4,0 / 0,4,4 / 0,4,4"),
    slots("2,0,0 / 4,0,0 / 4,0,0 / 0,4,0 / 0,4,0"),
    slots("1,0,0 / 2,0,0 / 0,4,0 / 0,0,4 / 0,0,4"),
    kZero,
    slots("all 0,0,1"),
    slots("all 0,0,2"),
    slots("all 0,0,3"),
    kZero,
    kZero,
};

#undef QSF_2D_COMMON
#undef QSF_3D_COMMON

// Column of a bits-per-block value: 128, 64, 32, 16, 8.
uint32_t slot_column(uint32_t bpb) {
  // The column order must match the order of entries in the slots() texts, widest block first.
  // Anything unlisted falls into the 8-bit column.
  switch (bpb) {
  case 128:
    return 0;
  case 64:
    return 1;
  case 32:
    return 2;
  case 16:
    return 3;
  default:
    return 4;
  }
}

} // namespace

void qsf_tiling_describe(qsf_tiling tiling, uint32_t dim, uint32_t msaa_layout, uint32_t bpb, uint32_t samples,
                         qsf_tile_info *out) {
  *out = qsf_tile_info{};
  out->tiling = tiling;
  // A value that is not a power of two has more than one bit set: 96 & 95 is 64, so 96 is reduced
  // to 32. Linear surfaces keep the full size.
  uint32_t reduced = bpb;
  if (tiling != QSF_TILING_LINEAR && (bpb & (bpb - 1)) != 0)
    reduced = bpb / 3; // the three-channel formats of 24, 48 and 96 bits
  out->format_bpb = reduced;
  // This is zero below 8 bits per block. HIZ and CCS do not divide by it, but the other tiled
  // layouts do and need at least 8.
  uint32_t Bpp = reduced / 8;

  switch (tiling) {
  case QSF_TILING_LINEAR:
    // Uses the unreduced bpb, so a 96-bit format gets a 12-byte element.
    describe_fixed(out, 1, 1, bpb / 8, 1, nullptr);
    return;
  case QSF_TILING_W:
    describe_fixed(out, 64 / Bpp, 64, 128, 32, &kW);
    return;
  case QSF_TILING_X:
    // At 32 bits per block this gives 512 / 4 = 128 elements by 8 rows.
    describe_fixed(out, 512 / Bpp, 8, 512, 8, &kX);
    return;
  case QSF_TILING_Y0:
    describe_fixed(out, 128 / Bpp, 32, 128, 32, &kY0);
    return;
  case QSF_TILING_4:
    describe_fixed(out, 128 / Bpp, 32, 128, 32, &k4);
    return;
  case QSF_TILING_HIZ:
    describe_fixed(out, 16, 16, 128, 32, nullptr);
    return;
  case QSF_TILING_CCS:
    // The height depends on the block size: 128 rows at 2 bits per block, 64 at 4. The value must
    // not be zero.
    describe_fixed(out, 128, 256 / reduced, 128, 32, nullptr);
    return;
  default:
    break;
  }

  // Standard tilings, tile 64 and 64B. Interleaved samples live inside the pixel grid, so the
  // single-sample description serves them.
  uint32_t swz_samples = msaa_layout == QSF_MSAA_LAYOUT_INTERLEAVED ? 1 : samples;
  // A 1D surface takes the 3D row of the standard tilings and the 2D row of tile 64 and 64B.
  uint32_t swz_dim = dim;
  if (dim == QSF_SURF_DIM_1D && (tiling == QSF_TILING_64 || tiling == QSF_TILING_64B))
    swz_dim = QSF_SURF_DIM_2D;
  const swz_list *list = std_swizzle(tiling, swz_dim, swz_samples, reduced);
  bool small = tiling == QSF_TILING_YF1 || tiling == QSF_TILING_YF2;
  // The YF tilings may be given a 16-entry list; its first 12 entries describe the 4 KiB tile.
  uint32_t nbytes = small ? 12 : 16;
  uint32_t bits[4] = {0, 0, 0, 0};
  // Counts how many address bits each coordinate owns. The high four bits of an entry are the
  // coordinate, which doubles as the index into bits.
  for (uint32_t i = 0; i < nbytes && i < list->count; i++)
    bits[list->bytes[i] >> 4]++;
  uint32_t tile_size = small ? 4096 : 65536;
  // Each extent is two to the power of its bit count. For YS2, 2D, 32 bits and one sample there
  // are 9 x bits and 7 y bits: 512 bytes, or 128 elements, by 128 rows.
  out->logical_extent_el = {(1u << bits[QSF_SWZ_X]) / Bpp, 1u << bits[QSF_SWZ_Y], 1u << bits[QSF_SWZ_Z],
                            1u << bits[QSF_SWZ_S]};
  // The physical height also takes in slices and samples. Tile 64 at 32 bits with four samples is
  // 256 bytes wide and 64 rows high per sample, so 65536 >> 8 = 256 rows in all.
  out->phys_extent_B = {1u << bits[QSF_SWZ_X], tile_size >> bits[QSF_SWZ_X]};
  out->swizzle = list->bytes;
  out->swizzle_bits = static_cast<uint8_t>(nbytes);
  // Tests the real sample count, so interleaved surfaces get no mip tail either, and passes the
  // original dim because the level count treats 1D separately.
  out->max_miptail_levels = samples > 1 ? 0 : miptail_levels(tiling, dim, reduced);
}

void qsf_surf_tile_layout(const qsf_surf *surf, qsf_tile_info *out) {
  qsf_tiling_describe(surf->tiling, surf->dim, surf->msaa_layout, qsf_format_get_layout(surf->format)->bpb,
                      surf->samples, out);
}

uint32_t qsf_device_tiling_flags(const qsf_device *dev) {
  int32_t verx10 = dev->info->verx10, ver = dev->info->ver;
  // Bit n of the result stands for tiling value n, as in qsf_tiling_flag: 0x505 is linear, X, 4
  // and 64B. The verx10 tests must come first, because 12.5 would otherwise be caught by the ver
  // >= 12 test.
  if (verx10 >= 200)
    return 0x505;
  if (verx10 >= 125)
    return 0x305;
  if (ver >= 12)
    return 0xcd;
  // Differs from the 0xcd above only by the W bit.
  if (ver == 11)
    return 0xcf;
  if (ver >= 9)
    return 0x3f;
  if (ver >= 6)
    return 0xf;
  return 0xd;
}

void qsf_miptail_slot_offset_el(qsf_tiling tiling, uint32_t dim, uint32_t bpb, uint32_t slot, uint32_t *x,
                                uint32_t *y, uint32_t *z) {
  if (dim == QSF_SURF_DIM_1D)
    return;
  // The first four rows hold offsets meant for 64 KiB tiles, so 4 KiB tiles start at row 4. Slot 0
  // of a 2D YF2 tile at 8 bits is therefore (32, 0).
  uint32_t row = slot + ((tiling == QSF_TILING_YF1 || tiling == QSF_TILING_YF2) ? 4 : 0);
  // Expects the reduced block size: 96 would fall into the 8-bit column, while 32 selects column
  // 2.
  uint32_t col = slot_column(bpb);
  bool gen1 = tiling == QSF_TILING_YF1 || tiling == QSF_TILING_YS1;
  const slot_row *r = &kZero;
  if (dim == QSF_SURF_DIM_2D) {
    // The 64 KiB tilings 64 and 64B use the Gen2 table for 2D; only 3D has a table of their own.
    const slot_row *table = gen1 ? kSlots2dGen1 : kSlots2dGen2;
    // A row past the end leaves r on kZero, so the offset is zero and the table is not overrun.
    if (row < 16)
      r = &table[row];
    *x = r->v[col][0];
    *y = r->v[col][1];
    *z = 0;
    return;
  }
  // The comparison relies on the enum order: once gen1 is ruled out, values up to YS2 mean YF2 or
  // YS2, and larger ones use the tile 64 table.
  const slot_row *table = gen1 ? kSlots3dGen1 : tiling <= QSF_TILING_YS2 ? kSlots3dGen2 : kSlots3dTile64;
  if (row < 17)
    r = &table[row];
  *x = r->v[col][0];
  *y = r->v[col][1];
  *z = r->v[col][2];
}

qsf_interleaved_extent qsf_samples_to_interleaved_extent(uint32_t samples) {
  // Finds the base-2 logarithm rounded down; 0 and 1 samples both give 0. The limit on n matters
  // because 2u << 31 wraps to 0, which would pass the comparison.
  uint32_t n = 0;
  while (n < 31 && (2u << n) <= samples)
    n++;
  // An odd power puts the extra factor of two in the width: 2 samples give 2x1, 4 give 2x2, 8 give
  // 4x2 and 16 give 4x4.
  return {1u << ((n + 1) / 2), 1u << (n / 2)};
}

uint32_t qsf_tiling_to_kernel_tiling(qsf_tiling tiling) {
  // HIZ and CCS count as Y because they share its 128-byte by 32-row tile. Tile 4 has that shape
  // too but reports 0, as do W and the standard tilings.
  switch (tiling) {
  case QSF_TILING_X:
    return 1;
  case QSF_TILING_Y0:
  case QSF_TILING_HIZ:
  case QSF_TILING_CCS:
    return 2;
  default:
    return 0;
  }
}
