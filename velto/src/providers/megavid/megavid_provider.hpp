// The megavid provider: an embed page per anime, episode and language names
// its source endpoint in a player payload; the endpoint's reply gives the
// master, subtitles and skip marks. The candidate still needs the readiness
// step.
#pragma once

#include "velto/src/providers/provider_context.hpp"

namespace velto::megavid {

// The first usable source, page by page (MyAnimeList id first), each page's
// endpoint asked plainly and then with "provider=1". Unavailable only when
// every page said so (or the site is not configured); otherwise the kind of
// the last page that failed another way.
boost::asio::awaitable<Result<ResolvedSource>> resolve_megavid(const ProviderContext& context,
                                                               const StreamRequest& request, StreamProvider provider);

}  // namespace velto::megavid
