#pragma once
// Threads carry the product's names ("talvo-quorl-keytap"); Linux keeps 15 bytes of a name.

#include <string>
#include <string_view>

namespace tq::base {

// The name as the system will hold it: at most 15 bytes, cut before a partial UTF-8 sequence.
std::string system_thread_name(std::string_view name);
void set_thread_name(std::string_view name);

}  // namespace tq::base
