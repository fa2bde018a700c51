// PNG pictures and the loose check of vkcube pictures.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "picture_cube.h"
#include "picture_png.h"

namespace {

// The process id keeps test programs running at the same time apart, but two calls with one name
// give the same path, so each test uses its own name and removes its file.
std::string temp_path(const char *name)
{
   const char *dir = getenv("TEST_TMPDIR");
   return std::string(dir ? dir : "/tmp") + "/picture_test_" + std::to_string(getpid()) + "_" + name;
}

TEST(PicturePng, WrittenTexelsReadBackInEitherByteOrder)
{
   // Two by two texels of four bytes, rows 12 bytes apart (4 bytes of row padding).
   const uint8_t texels[24] = {10, 20, 30, 255, 40, 50, 60, 0,   0, 0, 0, 0,
                               70, 80, 90, 1,   100, 110, 120, 7, 0, 0, 0, 0};
   for (picture_order order : {picture_order::rgba, picture_order::bgra}) {
      // With rows 12 bytes apart, row 1 starts at byte 12 and texel (1, 1) at byte 16, which holds
      // 100, 110, 120. Taking the rows as tightly packed (8 bytes) would find 70, 80, 90 there
      // instead.
      const picture p = picture_from_texels(texels, 2, 2, 12, order);
      const std::string path = temp_path("order.png");
      std::string error;
      ASSERT_TRUE(picture_write_png(path, p, &error)) << error;
      picture back;
      ASSERT_TRUE(picture_read_png(path, &back, &error)) << error;
      // Removed before the contents are checked, so a wrong size or texel leaves no file behind.
      unlink(path.c_str());
      ASSERT_EQ(back.width, 2u);
      ASSERT_EQ(back.height, 2u);
      // This texel's alpha is 7. Had it reached the file, reading would compose the colour over
      // black and return almost nothing of it.
      const uint8_t *t = back.at(1, 1);
      if (order == picture_order::rgba)
         EXPECT_EQ(std::vector<uint8_t>(t, t + 3), (std::vector<uint8_t>{100, 110, 120}));
      else
         EXPECT_EQ(std::vector<uint8_t>(t, t + 3), (std::vector<uint8_t>{120, 110, 100}));
      EXPECT_EQ(back.at(0, 0)[0], order == picture_order::rgba ? 10 : 30) << "alpha left out";
   }
}

// A compositor's screenshot carries the output's alpha; reading composes it over black.
TEST(PicturePng, AlphaIsComposedOverBlack)
{
   // An alpha of 51 is 51/255 = 0.2, so white becomes 255 * 0.2 = 51. That is the product of the
   // encoded values; blending in linear light would give about 124. The opaque second texel must
   // come back unchanged.
   const uint8_t rgba[8] = {255, 255, 255, 51, 200, 100, 50, 255};
   png_image image = {};
   image.version = PNG_IMAGE_VERSION;
   image.width = 2;
   image.height = 1;
   image.format = PNG_FORMAT_RGBA;
   const std::string path = temp_path("alpha.png");
   // The row stride of 0 tells libpng that the rows are tightly packed, here 2 * 4 = 8 bytes.
   ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba, 0, nullptr));
   picture p;
   std::string error;
   ASSERT_TRUE(picture_read_png(path, &p, &error)) << error;
   unlink(path.c_str());
   EXPECT_EQ(std::vector<uint8_t>(p.rgb.begin(), p.rgb.end()),
             (std::vector<uint8_t>{51, 51, 51, 200, 100, 50}));
}

TEST(PicturePng, FilesThatAreNotPicturesAreRefused)
{
   picture p;
   std::string error;
   EXPECT_FALSE(picture_read_png(temp_path("missing.png"), &p, &error));
   // A correct signature and the length of a first chunk, then nothing: a check of the signature
   // alone would accept these bytes.
   const uint8_t junk[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
   EXPECT_FALSE(picture_read_png_bytes(junk, sizeof(junk), &p, &error));
   EXPECT_FALSE(error.empty());
   // A valid file larger than the bound.
   picture big;
   big.width = big.height = 64;
   big.rgb.assign(64 * 64 * 3, 0);
   const std::string path = temp_path("big.png");
   ASSERT_TRUE(picture_write_png(path, big, &error)) << error;
   // The bound counts pixels, not bytes, and is inclusive: 64 * 64 = 4096 pixels fail against 1000
   // and pass against exactly 4096.
   EXPECT_FALSE(picture_read_png(path, &p, &error, 1000));
   EXPECT_TRUE(picture_read_png(path, &p, &error, 4096));
   unlink(path.c_str());
}

// A small drawn fixture: an output of one colour, vkcube's window in it with its clear grey,
// and rectangles of other colours in the window.
struct rect {
   uint32_t x, y, w, h;
   uint8_t r, g, b;
};
// Rectangles are painted in list order over black, so a later one covers an earlier one. Nothing
// is clipped: a rectangle too wide runs into the next row, and one too low writes past the end of
// the buffer.
picture draw(uint32_t size, const std::vector<rect> &rects)
{
   picture p;
   p.width = p.height = size;
   p.rgb.assign((size_t)size * size * 3, 0);
   for (const rect &r : rects)
      for (uint32_t y = r.y; y < r.y + r.h; y++)
         for (uint32_t x = r.x; x < r.x + r.w; x++) {
            uint8_t *o = &p.rgb[((size_t)y * size + x) * 3];
            o[0] = r.r;
            o[1] = r.g;
            o[2] = r.b;
         }
   return p;
}

TEST(PictureCube, LooseCheckOfTheWindow)
{
   const rect wallpaper = {0, 0, 96, 96, 130, 125, 120};
   const rect window = {20, 24, 64, 64, 51, 51, 51};
   // The two faces touch at row 48 and cover 24 * 24 = 576 of the window's 4096 pixels, which
   // leaves about 86% of it background.
   const rect top = {40, 40, 24, 8, 106, 106, 106}, side = {40, 48, 24, 16, 72, 72, 72};
   // The summary must contain said; what just names the case in a failure message. The two
   // implausible shares lie at opposite ends: a bare window is all background, while the filling
   // cube covers 62 * 62 = 3844 pixels and leaves a one-pixel frame, about 6%.
   const struct {
      const char *what;
      std::vector<rect> rects;
      bool drawn;
      const char *said;
   } cases[] = {
      {"a cube of two lit faces", {wallpaper, window, top, side}, true, "window 64x64 at (20, 24)"},
      {"an sRGB window", {wallpaper, {20, 24, 64, 64, 124, 124, 124}, top, side}, true,
       "grey 124"},
      {"stray grey pixels outside the window", {wallpaper, {2, 2, 1, 1, 51, 51, 51},
       {90, 5, 1, 1, 51, 51, 51}, window, top, side}, true, "window 64x64 at (20, 24)"},
      {"the background only", {wallpaper, window}, false, "background's share is implausible"},
      {"one face colour", {wallpaper, window, {40, 40, 24, 24, 106, 106, 106}}, false,
       "fewer than two face colours"},
      {"a cube that fills the window", {wallpaper, window, {21, 25, 62, 40, 106, 106, 106},
       {21, 65, 62, 22, 72, 72, 72}}, false, "background's share is implausible"},
      {"no window", {wallpaper, top, side}, false, "no window of vkcube's background grey"},
   };
   for (const auto &c : cases) {
      const cube_verdict v = picture_check_cube(draw(96, c.rects));
      EXPECT_EQ(v.drawn, c.drawn) << c.what << ": " << v.summary;
      EXPECT_NE(v.summary.find(c.said), std::string::npos) << c.what << ": " << v.summary;
   }
   // An empty picture has no texels to look at and must yield a verdict of not drawn.
   EXPECT_FALSE(picture_check_cube(picture{}).drawn);
}

} // namespace
