// The seven ways a stream request can fail. One definition for the whole
// engine: the upstream layer owns it.
#pragma once

#include "velto/src/upstream/stream_error_kind.hpp"
