// The compiled part of Boost.Asio, its OpenSSL layer and Beast, built once (the tq_asio
// library) instead of inline in every file that uses them: the streaming client and the test
// peers.

#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
