// Pages built into the program, served under the ormelin: scheme, so the browser starts
// cleanly without a network.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace ormelin {

inline constexpr const char* kStartPageUrl = "ormelin://start/";
inline constexpr const char* kAboutPageUrl = "ormelin://about/";

// Registers the scheme on `context`; safe to call more than once.
void register_builtin_pages(WebKitWebContext* context);

}  // namespace ormelin
