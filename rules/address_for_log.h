// Addresses as logs show them: a user name and password written into an address
// (http://user:secret@host/) stay out of every log line.
#pragma once

#include <string>

namespace ormelin {

// `address` without its user-info, the rest as given (also when it is no valid address).
std::string address_for_log(const std::string& address);

// `text` with every copy of `address` in it shown as address_for_log(address).
std::string text_for_log(std::string text, const std::string& address);

}  // namespace ormelin
