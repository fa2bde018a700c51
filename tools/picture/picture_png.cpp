// Pictures as PNG files through libpng's simplified interface, which reports failures in the
// image record rather than by a long jump.

#include "picture_png.h"

#include <png.h>

namespace {

// The shared second half of both readers: the caller has already begun the read, so the header's
// size is known but no pixel is decoded. *out is changed only once decoding has succeeded.
bool finish_read(png_image *image, picture *out, std::string *error, size_t max_pixels)
{
   // Tested before the buffer below is allocated, so a header claiming huge dimensions costs no
   // memory.
   if (!image->width || !image->height ||
       (size_t)image->width * image->height > max_pixels) {
      *error = "the picture is empty or larger than " + std::to_string(max_pixels) + " pixels";
      png_image_free(image);
      return false;
   }
   // Must be set before PNG_IMAGE_SIZE, which derives the buffer's size from it; libpng converts
   // the file's own format to these four bytes a pixel.
   image->format = PNG_FORMAT_RGBA;
   std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(*image));
   if (!png_image_finish_read(image, nullptr, rgba.data(), 0, nullptr)) {
      *error = image->message;
      png_image_free(image);
      return false;
   }
   out->width = image->width;
   out->height = image->height;
   out->rgb.resize((size_t)out->width * out->height * 3);
   for (size_t i = 0, n = (size_t)out->width * out->height; i < n; i++) {
      const uint32_t alpha = rgba[i * 4 + 3];
      // Adding 127 rounds to the nearest: colour 200 at alpha 128 gives 25727 / 255 = 100. Alpha
      // 255 keeps the colour exactly and alpha 0 gives 0.
      for (int c = 0; c < 3; c++)
         out->rgb[i * 3 + c] = (uint8_t)((rgba[i * 4 + c] * alpha + 127) / 255);
   }
   return true;
}

} // namespace

picture picture_from_texels(const uint8_t *texels, uint32_t width, uint32_t height, size_t stride,
                            picture_order order)
{
   picture p;
   p.width = width;
   p.height = height;
   p.rgb.resize((size_t)width * height * 3);
   // Green is byte 1 in both orders, and blue sits at 2 - red: byte 2 for rgba, byte 0 for bgra.
   const int red = order == picture_order::rgba ? 0 : 2;
   for (uint32_t y = 0; y < height; y++) {
      for (uint32_t x = 0; x < width; x++) {
         const uint8_t *t = texels + y * stride + (size_t)x * 4;
         uint8_t *o = &p.rgb[((size_t)y * width + x) * 3];
         o[0] = t[red];
         o[1] = t[1];
         o[2] = t[2 - red];
      }
   }
   return p;
}

bool picture_write_png(const std::string &path, const picture &p, std::string *error)
{
   png_image image = {};
   image.version = PNG_IMAGE_VERSION;
   image.width = p.width;
   image.height = p.height;
   image.format = PNG_FORMAT_RGB;
   // The row stride of 0 tells libpng the rows are packed, as picture keeps them; rgb must hold
   // width * height * 3 bytes.
   if (!png_image_write_to_file(&image, path.c_str(), 0, p.rgb.data(), 0, nullptr)) {
      *error = image.message;
      return false;
   }
   return true;
}

bool picture_read_png(const std::string &path, picture *out, std::string *error,
                      size_t max_pixels)
{
   png_image image = {};
   image.version = PNG_IMAGE_VERSION;
   if (!png_image_begin_read_from_file(&image, path.c_str())) {
      *error = image.message;
      return false;
   }
   return finish_read(&image, out, error, max_pixels);
}

bool picture_read_png_bytes(const uint8_t *data, size_t size, picture *out, std::string *error,
                            size_t max_pixels)
{
   png_image image = {};
   image.version = PNG_IMAGE_VERSION;
   // libpng reads from data in place, so the bytes must stay valid until finish_read returns.
   if (!png_image_begin_read_from_memory(&image, data, size)) {
      *error = image.message;
      return false;
   }
   return finish_read(&image, out, error, max_pixels);
}
