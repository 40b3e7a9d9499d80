// Hands outside web addresses to the user's default browser. The address goes to
// the desktop's launcher as one value, never through a shell, so page-controlled
// text cannot change what runs.
#pragma once

#include "platform/base/error.hpp"

#include <functional>
#include <string_view>

namespace nalvo_desktop::shell {

// Opens an address with the system's default handler; the error carries the
// launcher's own text.
using Launcher = std::function<platform::Result<void>(std::string_view url)>;

// The desktop's default-handler launcher (GIO).
platform::Result<void> launch_default_handler(std::string_view url);

class ExternalOpener {
 public:
  explicit ExternalOpener(Launcher launcher = launch_default_handler);

  // One attempt; a failure is written as one warning line and not retried.
  void open(std::string_view url) const;

 private:
  Launcher launcher_;
};

}  // namespace nalvo_desktop::shell
