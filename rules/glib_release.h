// An owner for a GLib object in rules/, which keeps off platform/: a local std::unique_ptr
// with Release<its free function> as its deleter.
#pragma once

namespace ormelin {

// Releases what a std::unique_ptr owns with GLib's own function (g_free, g_object_unref, ...).
template <auto Free>
struct Release {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

}  // namespace ormelin
