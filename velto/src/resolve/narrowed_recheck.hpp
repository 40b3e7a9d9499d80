// A source whose readiness check left variants out (one of them failed once,
// perhaps for a moment) is checked again when its master is next asked for,
// at most once per interval and one check at a time, so the variants that
// play again come back without a probe storm. A check that finds more
// variants stores the wider source under a new generation: players holding
// the old addresses are answered 409 and read the master again.
#pragma once

#include "velto/src/resolve/source_resolution.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace velto {

// Starts the check on `executor` when the request's chosen source is due for
// one; returns at once and the caller never waits for it.
void spawn_narrowed_recheck(const boost::asio::any_io_executor& executor,
                            std::shared_ptr<const SourceResolution> resolution, const StreamRequest& request);

}  // namespace velto
