// The mark of a request from the app's own window or its user's browser.
// The server in front of the engine sets it once a request has shown this
// launch's secret; no header a local program can send sets it. Admission
// charges such requests to a client of their own, apart from every other
// caller at the same address (everything on this machine is 127.0.0.1), so
// that no other program's flood empties the player's bucket.
#pragma once

namespace velto {

struct OwnPageCaller {};

}  // namespace velto
