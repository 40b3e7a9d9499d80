// The megaplay provider: an embed page per episode carries the stream's id,
// and the site's sources endpoint turns that id into the master, subtitles
// and skip marks. The candidate it finds still needs the readiness step.
#pragma once

#include "velto/src/providers/provider_context.hpp"

namespace velto::megaplay {

// The first reply that passes every check, embed page by embed page, each
// page's two sources endpoints in turn. Unavailable when nothing failed
// (every page or endpoint answered without what is needed, or the site is
// not configured), unable to load when something did.
boost::asio::awaitable<Result<ResolvedSource>> resolve_megaplay(const ProviderContext& context,
                                                                const StreamRequest& request, StreamProvider provider);

}  // namespace velto::megaplay
