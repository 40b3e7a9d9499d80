// The window's icon, decoded from the embedded logo's PNG bytes.
#pragma once

#include "nalvo_desktop/src/shell/gobject_ref.hpp"
#include "platform/base/error.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <span>

namespace nalvo_desktop::shell {

// The decoded image, or an error naming why the bytes are not a usable image.
// Needs no display.
platform::Result<GObjectRef<GdkPixbuf>> decode_window_icon(std::span<const std::byte> png);

}  // namespace nalvo_desktop::shell
