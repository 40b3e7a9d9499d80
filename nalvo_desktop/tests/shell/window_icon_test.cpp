/*
 * Encodes plain images to PNG in memory and feeds them to decode_window_icon. Whole bytes must
 * give an image of the same size; empty, garbage or shortened bytes must give an error with the
 * expected message prefix.
 */
#include "nalvo_desktop/src/shell/window_icon.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <vector>

namespace nalvo_desktop::shell {
namespace {

std::vector<std::byte> png_of_size(int width, int height) {
  auto image = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height));
  // gdk_pixbuf_new leaves the pixels uninitialised, so they are set before encoding.
  gdk_pixbuf_fill(image.get(), 0x336699ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(image.get(), &buffer, &size, "png", nullptr, nullptr));
  const auto* first = reinterpret_cast<const std::byte*>(buffer);
  // The buffer belongs to GLib and is released with g_free, so the bytes are copied into a vector
  // first.
  std::vector<std::byte> bytes(first, first + size);
  g_free(buffer);
  return bytes;
}

TEST(WindowIcon, DecodesPngBytes) {
  const auto png = png_of_size(256, 256);
  auto icon = decode_window_icon(png);
  // Stops the test here on an error, since the lines below dereference the result.
  ASSERT_TRUE(icon) << icon.error().message;
  EXPECT_EQ(gdk_pixbuf_get_width(icon->get()), 256);
  EXPECT_EQ(gdk_pixbuf_get_height(icon->get()), 256);
}

TEST(WindowIcon, BytesThatAreNoWholeImageAreAnError) {
  const auto png = png_of_size(16, 16);
  const std::vector<std::byte> garbage(64, std::byte{0x5a});
  const std::span<const std::byte> cases[] = {
      std::span<const std::byte>(),
      std::span(garbage),
      std::span(png).first(png.size() / 2),  // cut short
      std::span(png).first(8),               // the signature alone
  };
  for (const auto bytes : cases) {
    auto icon = decode_window_icon(bytes);
    ASSERT_FALSE(icon) << "bytes: " << bytes.size();
    EXPECT_TRUE(icon.error().message.starts_with("window icon: ")) << icon.error().message;
  }
}

}  // namespace
}  // namespace nalvo_desktop::shell
