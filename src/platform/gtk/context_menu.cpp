/*
 * Trims WebKitGTK's stock context menu down to editing and copying entries. trim_context_menu has
 * the shape of a WebKitWebView context-menu signal handler: it looks up each non-separator item's
 * stock action in a fixed table, removes the ones not marked kept, then tidies the separators left
 * behind. The kept and removed names go to the debug log. When no item remains, the handler
 * returns TRUE, which in that signal stops the menu from being shown.
 */
#include "platform/gtk/context_menu.hpp"

#include <string>
#include <vector>

#include "log/log.hpp"

namespace ruvane::window {

namespace {

// Only kept decides removal; name only feeds the log lists.
struct Entry {
  WebKitContextMenuAction action;
  const char* name;  // for the log
  bool kept;
};

// Every stock entry WebKitGTK puts in the menu, by what it does.
constexpr Entry entries[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, "open link", false},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, "open link in new window", false},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, "download linked file", false},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "copy link address", true},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, "open image in new window", false},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, "save image", false},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, "copy image", true},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, "copy image address", true},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, "open frame in new window", false},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, "back", false},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, "forward", false},
    {WEBKIT_CONTEXT_MENU_ACTION_STOP, "stop", false},
    {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, "reload", false},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "copy", true},
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "cut", true},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "paste", true},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "delete", true},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "select all", true},
    {WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, "input methods", true},
    {WEBKIT_CONTEXT_MENU_ACTION_UNICODE, "unicode", true},
    {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, "spelling guess", true},
    {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, "no guesses found", true},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, "ignore spelling", true},
    {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, "learn spelling", true},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR, "ignore grammar", true},
    {WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU, "font", true},
    {WEBKIT_CONTEXT_MENU_ACTION_BOLD, "bold", true},
    {WEBKIT_CONTEXT_MENU_ACTION_ITALIC, "italic", true},
    {WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE, "underline", true},
    {WEBKIT_CONTEXT_MENU_ACTION_OUTLINE, "outline", true},
    {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, "inspect element", false},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, "open video in new window", false},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, "open audio in new window", false},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD, "copy video address", true},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD, "copy audio address", true},
    {WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS, "media controls", false},
    {WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP, "media loop", false},
    {WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN, "video fullscreen", false},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY, "play", false},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE, "pause", false},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE, "mute", false},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, "download video", false},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, "download audio", false},
    {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, "insert emoji", true},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, "paste as plain text", true},
};

// An entry not listed above (a newer WebKitGTK's, or one without a stock
// action) goes: only known editing and copying entries stay.
Entry entry_of(WebKitContextMenuItem* item) {
  // An item added without a stock action reports WEBKIT_CONTEXT_MENU_ACTION_CUSTOM, which has no
  // row in the table and so reaches the default below.
  const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
  for (const Entry& entry : entries) {
    if (entry.action == action) return entry;
  }
  // The name only tells the two cases apart in the log.
  return {action, action == WEBKIT_CONTEXT_MENU_ACTION_CUSTOM ? "custom" : "unknown", false};
}

// Separators only between entries, one at a time.
void tidy_separators(WebKitContextMenu* menu) {
  // Items are collected first and removed after the walk, since webkit_context_menu_remove changes
  // the list this loop walks.
  std::vector<WebKitContextMenuItem*> dropped;
  WebKitContextMenuItem* last_kept = nullptr;
  for (GList* at = webkit_context_menu_get_items(menu); at != nullptr; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    const bool separator = webkit_context_menu_item_is_separator(item);
    // A separator goes when nothing has been kept before it (a leading one) or when the last kept
    // item is already a separator (a repeat): sep, copy, sep, sep, paste, sep drops the first and
    // fourth items, leaving copy, sep, paste, sep for the check below.
    if (separator && (last_kept == nullptr || webkit_context_menu_item_is_separator(last_kept))) {
      dropped.push_back(item);
    } else {
      last_kept = item;
    }
  }
  // A trailing separator is known only once the walk ends; in the example this drops the last
  // item, leaving copy, sep, paste. last_kept is never already in dropped, so no item is removed
  // twice.
  if (last_kept != nullptr && webkit_context_menu_item_is_separator(last_kept)) dropped.push_back(last_kept);
  for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);
}

}  // namespace

gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<std::string> kept;
  std::vector<std::string> removed;
  std::vector<WebKitContextMenuItem*> going;
  for (GList* at = webkit_context_menu_get_items(menu); at != nullptr; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    // Separators are left to tidy_separators once the entries are gone.
    if (webkit_context_menu_item_is_separator(item)) continue;
    const Entry entry = entry_of(item);
    (entry.kept ? kept : removed).emplace_back(entry.name);
    if (!entry.kept) going.push_back(item);
  }
  // Removal waits until after the walk for the same reason as in tidy_separators.
  for (WebKitContextMenuItem* item : going) webkit_context_menu_remove(menu, item);
  // Must follow the removals, since removing entries is what leaves separators adjacent or at the
  // ends.
  tidy_separators(menu);
  // Counted after tidying, so a menu left with only separators counts as empty.
  const bool none = webkit_context_menu_get_n_items(menu) == 0;
  log::debug(log::targets::window, none ? "Context menu not shown: no entry left" : "Context menu",
             {{"kept", kept}, {"removed", removed}});
  // TRUE stops the menu from being shown; FALSE lets WebKit show the trimmed one.
  return none ? TRUE : FALSE;
}

}  // namespace ruvane::window
