// The one reader of what the page's scripts answer. Every script the program runs in a page
// returns an object with named fields ({width, height, scroller: "unfolded", ...}); the C++
// side reads each field by its name through ScriptObject, never by its place.
//
// It parses the JSON text the engine makes of a script's value with json-glib. That keeps it
// here, in rules/, beside the string-literal encoder that builds the scripts' arguments: like
// the rest of rules/ it needs GLib and nothing of GTK or the engine, so it is tested without a
// display, and both platform/ and capture/ read their scripts' answers through it. Nothing of
// json-glib shows in this header.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ormelin {

class ScriptObject {
public:
  // The object `json` holds; nullopt when it is not a JSON object (null, an array, a number,
  // text that is not JSON).
  static std::optional<ScriptObject> parse(const std::string& json);

  bool has(const std::string& name) const;
  // The field `name`, when it is there and of that type; nullopt otherwise. A number is read
  // the same in every locale and is always finite (JSON has no other numbers).
  std::optional<double> number(const std::string& name) const;
  std::optional<bool> boolean(const std::string& name) const;
  std::optional<std::string> string(const std::string& name) const;
  std::optional<ScriptObject> object(const std::string& name) const;
  // An array whose every item is of that type; nullopt when one is not.
  std::optional<std::vector<double>> numbers(const std::string& name) const;
  std::optional<std::vector<std::string>> strings(const std::string& name) const;

  struct Node;  // a JSON node of json-glib, shared by the objects read from one answer

private:
  explicit ScriptObject(std::shared_ptr<Node> node) : m_node(std::move(node)) {}
  std::shared_ptr<Node> m_node;
};

}  // namespace ormelin
