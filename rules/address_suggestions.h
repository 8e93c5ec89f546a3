// Suggestions for the address box: addresses seen this run and, for paths and file: addresses,
// the file system. No GTK, so the rules can be tested on their own.
#pragma once

#include <string>
#include <vector>

namespace ormelin {

class AddressHistory {
public:
  // Remembers an address typed or visited during this run (most recent first, no repeats).
  void remember(const std::string& address);
  // Forgets an address (one that could not be loaded): it is suggested no more.
  void forget(const std::string& address) { std::erase(m_addresses, address); }
  const std::vector<std::string>& addresses() const { return m_addresses; }

private:
  std::vector<std::string> m_addresses;
};

// Entries of the folder that `typed` points into whose names start with what follows its last
// '/', as full paths (or file: addresses when `typed` is one); folders end in '/'. Empty for
// text that is neither an absolute path nor a file: address. At most `limit` entries, sorted.
std::vector<std::string> file_system_suggestions(const std::string& typed, std::size_t limit = 200);

// The suggestions for `typed`: remembered addresses that start with it (ignoring ASCII case),
// then file system entries; no repeats.
std::vector<std::string> address_suggestions(const AddressHistory& history, const std::string& typed);

// What the address box appends to `typed` as its inline completion: the rest of the first
// suggestion that is longer than `typed` (suggestions start with it, ignoring ASCII case).
// Empty when there is none.
std::string completion_tail(const std::vector<std::string>& suggestions, const std::string& typed);

}  // namespace ormelin
