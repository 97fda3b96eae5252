// The program's icon as the desktop's own image loader reads it: the
// window and the notification-area icon are drawn from these pixels.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "window_icon.h"

namespace window {
namespace {

struct Rgba {
  int r, g, b, a;
};

TEST(Icon, TheImageLoaderReadsTheMark) {
  std::string_view image = trayIconImage();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* err = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image.data()), image.size(), &err) &&
            gdk_pixbuf_loader_close(loader, &err);
  ASSERT_TRUE(ok) << (err ? err->message : "no reason");
  GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(pix, nullptr);
  const int w = gdk_pixbuf_get_width(pix), h = gdk_pixbuf_get_height(pix);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 256);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pix));
  ASSERT_EQ(gdk_pixbuf_get_n_channels(pix), 4);
  const guchar* px = gdk_pixbuf_get_pixels(pix);
  const int stride = gdk_pixbuf_get_rowstride(pix);
  auto at = [&](double u, double v) {
    const guchar* p = px + static_cast<int>(v * h) * stride + static_cast<int>(u * w) * 4;
    return Rgba{p[0], p[1], p[2], p[3]};
  };
  // Outside the rounded square: clear. On the square: near black. On the
  // upper arrow's shaft (which runs right at 36% of the height) and the
  // lower one's (at 64%): the pink.
  Rgba corner = at(0.01, 0.01), square = at(0.5, 0.15), upper = at(0.4, 0.36), lower = at(0.6, 0.64);
  EXPECT_EQ(corner.a, 0);
  EXPECT_EQ(square.a, 255);
  EXPECT_LT(square.r + square.g + square.b, 60);
  for (Rgba p : {upper, lower}) {
    EXPECT_EQ(p.a, 255);
    EXPECT_GT(p.r, 200);
    EXPECT_LT(p.g, 120);
    EXPECT_GT(p.b, 120);
  }
  g_object_unref(loader);
}

}  // namespace
}  // namespace window
