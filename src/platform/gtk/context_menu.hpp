#pragma once
// The web view's context menu without navigation. WebKitGTK offers Back,
// Forward, Stop and Reload on the page, and opening, downloading or
// inspecting on links, images and media; each of those would leave or reload
// the program's page, open a window, or write a file. What stays is what
// edits or copies: cut, copy, paste, delete, select all, spelling, input
// methods, emoji and Unicode entry.

#include <webkit2/webkit2.h>

namespace ruvane::window {

// The "context-menu" handler of a web view: removes every entry that is not
// an editing or copying one, and the separators left at an end or doubled.
// Returns TRUE (no menu shows) when nothing is left. Logs the kept and the
// removed entries at debug level. Main thread.
gboolean trim_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                           WebKitHitTestResult* hit, gpointer user_data);

}  // namespace ruvane::window
