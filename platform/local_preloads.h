// Preloads are held back in local documents. A file: page that preloads its fonts with
// `crossorigin` (rustdoc; pydata's icons) asks the engine for a cross-origin load of a local
// file, which the engine refuses; the page's @font-face for the same file then waits on that
// failed preload and never loads, and its text is drawn in another font, where desktop
// browsers draw the page in its own. A preload only fetches early what the page asks for
// anyway, so a document read from the disk loses nothing without it; a page that waits for its
// preload's load event (`onload="this.rel='stylesheet'"`) still gets one from the script that
// goes with this. Private to platform/.
#pragma once

#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace ormelin {

// From now on, every navigation of `view` to a file: address turns its preloads off, and every
// other turns them on again. `content` is the view's user content.
void hold_back_local_preloads(WebKitWebView* view, WebKitUserContentManager* content);

// The same for a load the browser starts itself, before it starts.
void set_preloads_for(WebKitWebView* view, const std::string& uri);

}  // namespace ormelin
