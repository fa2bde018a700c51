// Pictures as PNG files (libpng's simplified interface): the main job's programs write the
// images they read back, and window_picture reads and writes window grabs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An 8-bit RGB picture, row by row, three bytes a pixel.
struct picture {
   uint32_t width = 0, height = 0;
   std::vector<uint8_t> rgb;

   const uint8_t *at(uint32_t x, uint32_t y) const { return &rgb[((size_t)y * width + x) * 3]; }
};

// The order of the four bytes of each pixel given to picture_from_texels.
enum class picture_order { rgba, bgra };

// The colour channels of width x height texels of four bytes, rows stride bytes apart (the
// fourth byte, alpha or padding, is left out).
picture picture_from_texels(const uint8_t *texels, uint32_t width, uint32_t height, size_t stride,
                            picture_order order);

// Writes the picture as an 8-bit RGB PNG file; false with the reason in *error.
bool picture_write_png(const std::string &path, const picture &p, std::string *error);

// Reads a PNG file of any colour type and depth as 8-bit RGB; a picture with alpha is composed
// over black (colour times alpha: what a compositor's premultiplied output held). False with
// the reason in *error for a file that is not a PNG picture or is larger than max_pixels.
bool picture_read_png(const std::string &path, picture *out, std::string *error,
                      size_t max_pixels = 4096 * 4096);

// The same from a PNG file's bytes in memory.
bool picture_read_png_bytes(const uint8_t *data, size_t size, picture *out, std::string *error,
                            size_t max_pixels = 4096 * 4096);
