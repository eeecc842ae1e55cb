#pragma once
// Form bodies ("application/x-www-form-urlencoded") in the WHATWG encoding that the token
// requests send: letters, digits and "*-._" stay, a space becomes "+", every other byte is
// percent-encoded in upper-case hex.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tq::base::form {

using Field = std::pair<std::string_view, std::string_view>;

// One name or value, encoded.
std::string encode(std::string_view bytes);

// "name=value&name=value", in the given order.
std::string urlencode(std::initializer_list<Field> fields);

}  // namespace tq::base::form
