// The loose check of a vkcube picture. vkcube clears to a grey of 0.2: 51 in a UNORM image, 124
// in an sRGB one. The window is the box of the rows and columns where that grey is common (a
// compositor's panel or wallpaper may hold a few such pixels elsewhere); in the box the
// background must cover 30% to 97%, and at least two other colours (channels in eighths) at
// least 2% each.

#include "picture_cube.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool near_grey(const uint8_t *p, int grey, int tolerance)
{
   return std::abs(p[0] - grey) <= tolerance && std::abs(p[1] - grey) <= tolerance &&
          std::abs(p[2] - grey) <= tolerance;
}

// The first and last index whose count reaches a quarter of the largest; false when none.
bool dense_span(const std::vector<uint32_t> &counts, uint32_t *first, uint32_t *last)
{
   const uint32_t top = *std::max_element(counts.begin(), counts.end());
   if (top == 0)
      return false;
   *first = UINT32_MAX;
   for (uint32_t i = 0; i < counts.size(); i++) {
      if (counts[i] * 4 >= top) {
         *first = std::min(*first, i);
         *last = i;
      }
   }
   return true;
}

std::string percent(uint64_t part, uint64_t whole)
{
   return std::to_string(whole ? (part * 100 + whole / 2) / whole : 0) + "%";
}

} // namespace

cube_verdict picture_check_cube(const picture &p)
{
   cube_verdict v;
   if (!p.width || !p.height || p.rgb.size() < (size_t)p.width * p.height * 3) {
      v.summary = "an empty picture";
      return v;
   }
   // The clear grey of the image's format: whichever of the two is the commoner.
   int grey = 0;
   uint64_t best = 0;
   for (int g : {51, 124}) {
      uint64_t n = 0;
      for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
         n += near_grey(&p.rgb[i], g, 2);
      if (n > best) {
         best = n;
         grey = g;
      }
   }
   if (best < 64) {
      v.summary = "no window of vkcube's background grey (51 or 124) in the picture";
      return v;
   }
   std::vector<uint32_t> columns(p.width), rows(p.height);
   for (uint32_t y = 0; y < p.height; y++)
      for (uint32_t x = 0; x < p.width; x++)
         if (near_grey(p.at(x, y), grey, 2)) {
            columns[x]++;
            rows[y]++;
         }
   uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
   dense_span(columns, &x0, &x1);
   dense_span(rows, &y0, &y1);
   const uint64_t area = (uint64_t)(x1 - x0 + 1) * (y1 - y0 + 1);

   uint64_t background = 0;
   std::array<uint32_t, 512> bins = {};
   for (uint32_t y = y0; y <= y1; y++) {
      for (uint32_t x = x0; x <= x1; x++) {
         const uint8_t *c = p.at(x, y);
         if (near_grey(c, grey, 3))
            background++;
         else
            bins[(c[0] >> 5) << 6 | (c[1] >> 5) << 3 | c[2] >> 5]++;
      }
   }
   std::vector<uint32_t> colours;
   for (uint32_t n : bins)
      if ((uint64_t)n * 50 >= area)
         colours.push_back(n);
   std::sort(colours.rbegin(), colours.rend());

   char where[96];
   snprintf(where, sizeof(where), "window %ux%u at (%u, %u): background grey %d on ", x1 - x0 + 1,
            y1 - y0 + 1, x0, y0, grey);
   v.summary = where + percent(background, area) + ", " + std::to_string(colours.size()) +
               " other colours on at least 2% each (";
   for (size_t i = 0; i < colours.size(); i++)
      v.summary += (i ? ", " : "") + percent(colours[i], area);
   v.summary += ")";
   const bool background_ok = background * 100 >= area * 30 && background * 100 <= area * 97;
   v.drawn = background_ok && colours.size() >= 2;
   v.summary += v.drawn ? ": the cube is drawn"
                : !background_ok ? ": the background's share is implausible for the cube"
                                 : ": fewer than two face colours";
   return v;
}
