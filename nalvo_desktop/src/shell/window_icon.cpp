/*
 * Feeds PNG bytes through a gdk-pixbuf loader and hands back the finished image, or an error value
 * for each step that can fail.
 */
#include "nalvo_desktop/src/shell/window_icon.hpp"

#include <string>

namespace nalvo_desktop::shell {
namespace {

// Takes over `error` and frees it once its text is copied. Null means the decoder reported nothing
// yet gave no image.
platform::Error<platform::Errc> icon_error(GError* error) {
  std::string text = "window icon: ";
  text += error != nullptr ? error->message : "the image has no pixels";
  g_clear_error(&error);
  return {platform::Errc::invalid, std::move(text)};
}

}  // namespace

platform::Result<GObjectRef<GdkPixbuf>> decode_window_icon(std::span<const std::byte> png) {
  if (png.empty()) return platform::fail(platform::Errc::invalid, "window icon: no image bytes");
  auto loader = GObjectRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return platform::fail(platform::Errc::internal, "window icon: no PNG decoder");
  GError* error = nullptr;
  const auto* bytes = reinterpret_cast<const guchar*>(png.data());
  const bool written = gdk_pixbuf_loader_write(loader.get(), bytes, png.size(), &error);
  // Closing is needed in every case: it ends the decoder's work and reports
  // truncated input, which a successful write alone does not.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
  // After a failed write the close was given null, so `error` still holds the first reason.
  if (!written || !closed) return std::unexpected(icon_error(error));
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (image == nullptr) return std::unexpected(icon_error(nullptr));
  // The loader owns the pixbuf it returns; the extra reference keeps the image alive after the
  // loader is released.
  return GObjectRef<GdkPixbuf>::adopt(GDK_PIXBUF(g_object_ref(image)));
}

}  // namespace nalvo_desktop::shell
