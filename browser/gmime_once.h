// GMime wants g_mime_init() once before any use; the archive writer and reader share it.
#pragma once

#include <gmime/gmime.h>

namespace ormelin {

inline void init_gmime_once() {
  static const bool done = [] {
    g_mime_init();
    return true;
  }();
  (void)done;
}

}  // namespace ormelin
