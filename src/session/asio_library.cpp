// The compiled part of Boost.Asio, its OpenSSL layer and Beast, built once (the tq_asio
// library) instead of inline in every file that uses them: the streaming client and the test
// peers.

#include <openssl/crypto.h>

#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>

namespace {

// The streaming client's worker threads are never joined (src/session/net.cpp) and may still
// be closing a TLS connection while the process exits, when OpenSSL's exit handler would free
// the locks and tables under them. This runs before anything in the process initialises
// OpenSSL (the library loads before those that use it, and this before its own static objects),
// so that OpenSSL registers no such handler.
__attribute__((constructor(101))) void keep_openssl_through_exit() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace
