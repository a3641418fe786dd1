// The compiled part of Beast (WebSocket framing, its SHA-1 and base64, the deflate code), built
// once here: in its header-only form every source that opens a WebSocket or speaks HTTP compiled
// it again. Asio stays header-only: its compiled part would bring in every OpenSSL function of its
// TLS context, which the program loads only when a command first needs them.
#include <boost/beast/src.hpp>
