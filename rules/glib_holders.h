// Owners for GLib's C objects, so that every path out of a function releases what it holds:
// the one family of holders for every folder (GLib only: no GTK, no WebKit).
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace ormelin {

// Calls `Free` on what a holder owns.
template <auto Free>
struct CallFree {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

// Owns one C object (or one reference to it) and releases it with `Free`.
template <typename T, auto Free>
using Owned = std::unique_ptr<T, CallFree<Free>>;

// One reference to a GObject (a JSCValue, a WebKitURIRequest, a SoupSession, ...).
template <typename T>
using ObjectRef = Owned<T, g_object_unref>;

// Takes over a reference the caller was given ("transfer full").
template <typename T>
ObjectRef<T> adopt(T* object) {
  return ObjectRef<T>(object);
}

// Adds a reference of its own to an object the caller only borrows.
template <typename T>
ObjectRef<T> add_ref(T* object) {
  return ObjectRef<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

using BytesRef = Owned<GBytes, g_bytes_unref>;
using UriRef = Owned<GUri, g_uri_unref>;
using HashTableRef = Owned<GHashTable, g_hash_table_destroy>;
using DateTimeRef = Owned<GDateTime, g_date_time_unref>;
using OwnedChars = Owned<char, g_free>;

// A string GLib allocated for the caller, as std::string ("" for none); the C string is freed.
inline std::string take_string(char* text) {
  const OwnedChars owned(text);
  return text ? std::string(text) : std::string();
}

// A string the callee keeps, as std::string ("" for none).
inline std::string to_std(const char* text) { return text ? std::string(text) : std::string(); }

// The GError a call may set: pass out() as its GError** argument; freed with the holder.
class ErrorHolder {
public:
  ErrorHolder() = default;
  ~ErrorHolder() { clear(); }
  ErrorHolder(const ErrorHolder&) = delete;
  ErrorHolder& operator=(const ErrorHolder&) = delete;

  GError** out() {
    clear();
    return &m_error;
  }
  GError* get() const { return m_error; }
  explicit operator bool() const { return m_error != nullptr; }
  bool matches(GQuark domain, int code) const { return g_error_matches(m_error, domain, code); }
  // The error's own text, or `otherwise` when there is no error or it says nothing.
  std::string message(const std::string& otherwise = {}) const {
    return m_error && m_error->message && *m_error->message ? std::string(m_error->message) : otherwise;
  }

private:
  void clear() {
    if (m_error) g_error_free(m_error);
    m_error = nullptr;
  }

  GError* m_error = nullptr;
};

}  // namespace ormelin
