// window_picture: pictures of windowed programs for the main job and the tests.
//
//   window_picture grab OUT.png   the topmost mapped window on the X server of DISPLAY (the
//                                 program's, on a private server), read with GetImage, as a PNG
//   window_picture check FILE.png the loose check that the picture shows vkcube's cube
//
// Each prints one line; the exit status is 0 on success, 1 when the grab or the check fails and
// 2 for wrong arguments.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <xcb/xcb.h>

#include "picture_cube.h"
#include "picture_png.h"

namespace {

// The topmost viewable child of the first screen's root; 0 when none is mapped.
xcb_window_t topmost_window(xcb_connection_t *conn, xcb_window_t root)
{
   xcb_query_tree_reply_t *tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr);
   if (!tree)
      return 0;
   const xcb_window_t *children = xcb_query_tree_children(tree);
   xcb_window_t found = 0;
   // Children come in stacking order, the bottom one first.
   for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0 && !found; i--) {
      xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(
         conn, xcb_get_window_attributes(conn, children[i]), nullptr);
      if (a && a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
         found = children[i];
      free(a);
   }
   free(tree);
   return found;
}

// Bits per pixel of the server's images of a depth; 0 when it has no format for it.
uint32_t bits_per_pixel(const xcb_setup_t *setup, uint8_t depth)
{
   for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
      if (f.data->depth == depth)
         return f.data->bits_per_pixel;
   return 0;
}

int grab(const std::string &out)
{
   xcb_connection_t *conn = xcb_connect(nullptr, nullptr);
   if (xcb_connection_has_error(conn)) {
      fprintf(stderr, "window_picture: cannot connect to the X server of DISPLAY\n");
      xcb_disconnect(conn);
      return 1;
   }
   const xcb_setup_t *setup = xcb_get_setup(conn);
   const xcb_screen_t *screen = xcb_setup_roots_iterator(setup).data;
   const xcb_window_t window = topmost_window(conn, screen->root);
   xcb_get_geometry_reply_t *geom =
      window ? xcb_get_geometry_reply(conn, xcb_get_geometry(conn, window), nullptr) : nullptr;
   xcb_get_image_reply_t *image =
      geom ? xcb_get_image_reply(conn,
                                 xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                               geom->width, geom->height, ~0u),
                                 nullptr)
           : nullptr;
   int status = 1;
   if (!window) {
      fprintf(stderr, "window_picture: no window is mapped on the X server\n");
   } else if (!image) {
      fprintf(stderr, "window_picture: window 0x%x could not be read\n", window);
   } else if (bits_per_pixel(setup, image->depth) != 32 || image->depth < 24 ||
              setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
              (size_t)xcb_get_image_data_length(image) < (size_t)geom->width * geom->height * 4) {
      fprintf(stderr, "window_picture: window 0x%x has depth %u; only 32-bit pixels of depth 24 "
                      "or 32, least significant byte first, are read\n",
              window, image->depth);
   } else {
      // Pixels of 32 bits, least significant byte first: blue, green, red, then padding.
      const picture p = picture_from_texels(xcb_get_image_data(image), geom->width, geom->height,
                                            (size_t)geom->width * 4, picture_order::bgra);
      std::string error;
      if (picture_write_png(out, p, &error)) {
         printf("window 0x%x (%ux%u) written to %s\n", window, p.width, p.height, out.c_str());
         status = 0;
      } else {
         fprintf(stderr, "window_picture: %s: %s\n", out.c_str(), error.c_str());
      }
   }
   free(image);
   free(geom);
   xcb_disconnect(conn);
   return status;
}

int check(const std::string &file)
{
   picture p;
   std::string error;
   if (!picture_read_png(file, &p, &error)) {
      fprintf(stderr, "window_picture: %s: %s\n", file.c_str(), error.c_str());
      return 1;
   }
   const cube_verdict v = picture_check_cube(p);
   printf("%s: %s\n", file.c_str(), v.summary.c_str());
   return v.drawn ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
   if (argc == 3 && !strcmp(argv[1], "grab"))
      return grab(argv[2]);
   if (argc == 3 && !strcmp(argv[1], "check"))
      return check(argv[2]);
   fprintf(stderr, "usage: window_picture grab OUT.png | window_picture check FILE.png\n");
   return 2;
}
