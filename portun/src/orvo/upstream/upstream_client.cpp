/*
 * Wires up the state the lookups share, with one clock behind both pacers and the record cache.
 */
#include "portun/src/orvo/upstream/upstream_client.hpp"

#include "portun/src/orvo/cache/weighers.hpp"

namespace orvo {

// Members are initialized in declaration order: the pacers read the members timings and clock,
// which must stay declared before them.
UpstreamClient::UpstreamClient(platform::client::Client client_, Endpoints endpoints_, UpstreamTimings timings_,
                               CacheLimit jikan_records_limit, std::shared_ptr<const Clock> clock_)
    : client(std::move(client_)),
      endpoints(std::move(endpoints_)),
      timings(timings_),
      clock(std::move(clock_)),
      jikan_pacer(timings.jikan_interval, clock),
      anilist_pacer(timings.anilist_interval, clock),
      jikan_records({jikan_records_limit.max_weight, json_weight, jikan_records_limit.ttl}, clock) {}

}  // namespace orvo
