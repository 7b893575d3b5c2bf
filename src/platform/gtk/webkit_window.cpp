// The window layer on GTK 3 and WebKitGTK 4.1.
//
// Pages come from the asset table through the custom scheme "ruvane",
// registered as secure and CORS-enabled (never as local: that breaks module
// scripts). The web view stays on that origin: navigation anywhere else is
// refused and no other window opens, so no foreign page reaches the
// commands. Command calls arrive through the script message handler
// "invoke"; each call's promise is answered on the main loop, whichever
// thread the responder answers from. Whenever a page goes, everything it
// ran (a latency test, the peer stream, signaling, audio) is ended before
// the next page can call a command, since that page could neither show nor
// stop it: when a new page commits in the view (a reload, a navigation, a
// way back) and when the page's web process ends; after the latter the page
// is loaded again in a new web process. At the third end within 60 s a fixed
// page without script or commands takes its place, and nothing replaces it.
// The context menu offers no navigation (see context_menu.hpp).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "log/log.hpp"
#include "main/window_layer.hpp"
#include "platform/gtk/context_menu.hpp"
#include "platform/gtk/web_process_ends.hpp"

namespace ruvane::window {

namespace {

constexpr const char* scheme = "ruvane";
constexpr const char* origin_prefix = "ruvane://localhost/";

struct LayerData {
  const startup::ApplicationContext* context = nullptr;
  CommandHandler handler;
  EndPageSessions end_page_sessions;
  GtkWindow* main_window = nullptr;
};

// One web view: its page and how often the page's web process has ended.
struct ViewData {
  LayerData* layer = nullptr;
  std::string page_url;
  WebProcessEnds ends;
  // The address of the page shown now, and whether it is a program page
  // that may have started something since the last end of page sessions.
  std::string shown_url;
  bool page_may_run_sessions = false;
  // The stopped page shows, for good: nothing else loads in this view.
  bool stopped = false;
};

// Shown in place of the program's page once its web process has ended too
// often. Dark like the program's page; no script may run in it.
constexpr const char* stopped_page_html = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<title>Ruvane</title>
<style>
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center; background: #0a0a0a; color: #e0e0e0;
         font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif; }
  p { max-width: 22em; margin: 24px; font-size: 18px; line-height: 1.5; text-align: center; }
</style></head>
<body><p>Ruvane's page stopped working. Close Ruvane and start it again.</p></body></html>
)";
// The stopped page has no address of its own.
constexpr const char* stopped_page_uri = "about:blank";

// ---- the asset table under the program's own origin --------------------------

void serve_asset(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* data = static_cast<LayerData*>(user_data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = assets::lookup_asset(data->context->assets, path == nullptr ? "" : path);
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(asset->bytes.size());
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  const std::string content_type(asset->content_type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool is_own_origin(const char* uri) {
  return uri != nullptr && std::string(uri).starts_with(origin_prefix);
}

const char* navigation_type_name(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return "link";
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return "form";
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return "back or forward";
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return "reload";
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return "form resubmitted";
    case WEBKIT_NAVIGATION_TYPE_OTHER:
      return "other";
  }
  return "unknown";
}

// Once the stopped page shows, only the window's own load of it may run:
// that one comes as a plain load of about:blank. A reload of it, a way back
// to the program's page or anything else would leave a blank view or a
// page without its back end.
bool allowed_on_stopped_page(const char* uri, WebKitNavigationType type) {
  return uri != nullptr && std::string(uri) == stopped_page_uri && type == WEBKIT_NAVIGATION_TYPE_OTHER;
}

// Refuses every navigation off the program's origin and every new window;
// once the stopped page shows, every navigation but the window's own load
// of it.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer user_data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  const auto* view_data = static_cast<const ViewData*>(user_data);
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const WebKitNavigationType navigation_type = webkit_navigation_action_get_navigation_type(action);
  const bool allowed = view_data->stopped ? allowed_on_stopped_page(uri, navigation_type) : is_own_origin(uri);
  if (view_data->stopped && !allowed) {
    log::info(log::targets::window, "Kept the page saying that Ruvane's page stopped working; refused a load",
              {{"uri", uri == nullptr ? "" : uri}, {"reason", navigation_type_name(navigation_type)}});
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && allowed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// ---- command calls ------------------------------------------------------------

// One answer on its way back to the page, handed to the main loop.
struct PendingAnswer {
  WebKitScriptMessageReply* reply;
  JSCContext* js_context;
  app::Reply answer;
};

gboolean deliver_answer(gpointer user_data) {
  auto* pending = static_cast<PendingAnswer*>(user_data);
  if (pending->answer.ok) {
    JSCValue* value = jsc_value_new_from_json(pending->js_context, pending->answer.body.c_str());
    if (value == nullptr) value = jsc_value_new_null(pending->js_context);
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(pending->reply, pending->answer.body.c_str());
  }
  return G_SOURCE_REMOVE;
}

void free_answer(gpointer user_data) {
  auto* pending = static_cast<PendingAnswer*>(user_data);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->js_context);
  delete pending;
}

std::string property_text(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (jsc_value_is_string(value)) {
    char* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  g_object_unref(value);
  return text;
}

std::string property_json(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string json = "{}";
  if (!jsc_value_is_undefined(value)) {
    if (char* chars = jsc_value_to_json(value, 0); chars != nullptr) {
      json = chars;
      g_free(chars);
    }
  }
  g_object_unref(value);
  return json;
}

// Main thread. The call {cmd, args} goes to the handler; the synchronous
// commands run right here, one at a time, in the order the calls arrive.
gboolean receive_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer user_data) {
  const auto* data = static_cast<LayerData*>(user_data);
  if (!jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "a command call is an object {cmd, args}");
    return TRUE;
  }
  const std::string name = property_text(message, "cmd");
  const std::string arguments = property_json(message, "args");
  JSCContext* js_context = jsc_value_get_context(message);

  webkit_script_message_reply_ref(reply);
  g_object_ref(js_context);
  app::Responder responder([reply, js_context](app::Reply answer) {
    // Any thread: the page is answered from the main loop.
    auto* pending = new PendingAnswer{reply, js_context, std::move(answer)};
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver_answer, pending, free_answer);
  });
  data->handler(name, arguments, responder);
  return TRUE;
}

// ---- alerts -------------------------------------------------------------------

gboolean show_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer user_data) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  const auto* data = static_cast<LayerData*>(user_data);
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* box = gtk_message_dialog_new(data->main_window, flags,
                                          GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), data->context->config.product_name.c_str());
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return TRUE;
}

// ---- a web process that ends --------------------------------------------------

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "terminated by request";
  }
  return "unknown";
}

// Main thread. Puts the stopped page in the view for good. The page gets no
// command access: the bridge is removed before it loads.
void show_stopped_page(WebKitWebView* view, ViewData* data) {
  if (!data->stopped) {
    data->stopped = true;
    webkit_user_content_manager_unregister_script_message_handler(webkit_web_view_get_user_content_manager(view),
                                                                  "invoke");
    log::error(log::targets::window,
               "The page's web process ended 3 times within 60 s; showing that Ruvane's page stopped working "
               "instead of loading it again",
               {{"page", data->page_url}});
  }
  webkit_web_view_load_html(view, stopped_page_html, nullptr);
}

// Main thread. The view is blank once its web process is gone (crashed or
// killed). First everything the page ran is ended, synchronously, so the
// next page starts from a back end at rest; then the page loads again in a
// new web process, or the stopped page shows.
void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer user_data) {
  auto* data = static_cast<ViewData*>(user_data);
  const std::string ended = data->layer->end_page_sessions();
  data->page_may_run_sessions = false;
  log::warn(log::targets::window, "Web process ended; " + ended, {{"reason", termination_reason(reason)}});
  if (data->stopped || data->ends.record_is_too_many(WebProcessEnds::Clock::now())) {
    show_stopped_page(view, data);
    return;
  }
  log::info(log::targets::window, "Loading the page again", {{"page", data->page_url}});
  webkit_web_view_load_uri(view, data->page_url.c_str());
}

// ---- a page that another replaces ----------------------------------------------

// Main thread. A new page has committed in the view: the old one is gone
// (a reload, from a script or the toolkit, a navigation within the origin,
// a way back). Everything the old page ran is ended here, synchronously:
// the web process reports the commit before it runs any of the new page's
// script, over the connection that carries the page's commands, so the new
// page's first command runs only after this returns. The first page of the view,
// and the one after a web process's end (already ended there), have nothing
// to end.
void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer user_data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* data = static_cast<ViewData*>(user_data);
  const char* committed = webkit_web_view_get_uri(view);
  const std::string uri = committed == nullptr ? "" : committed;
  if (data->page_may_run_sessions) {
    const std::string ended = data->layer->end_page_sessions();
    log::info(log::targets::window, "Page loaded again; " + ended,
              {{"reason", uri == data->shown_url ? "reload" : "navigation"}, {"page", uri}});
  }
  data->shown_url = uri;
  data->page_may_run_sessions = !data->stopped && is_own_origin(committed);
}

// ---- the window ---------------------------------------------------------------

// Ends the process at once: audio is not stopped, no thread is joined, no
// exit step runs.
[[noreturn]] void end_process() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

// A closed window is destroyed, and that ends the process.
void window_destroyed(GtkWidget*, gpointer) { end_process(); }

std::string own_origin_url(const std::string& page) { return origin_prefix + page; }

GdkPixbuf* icon_pixbuf(const startup::WindowIcon& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

WebKitWebContext* make_web_context(LayerData* data) {
  // The default context keeps local storage under $XDG_DATA_HOME/<program
  // name>, so it survives a restart.
  WebKitWebContext* web_context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web_context, scheme, serve_asset, data, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  return web_context;
}

WebKitWebView* make_web_view(WebKitWebContext* web_context, LayerData* data, ViewData* view_data,
                             const ProbeOptions& probe) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::invoke", G_CALLBACK(receive_command), data);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "invoke", nullptr);
  if (!probe.page_script.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(probe.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, probe.console_to_stdout);
  // A page that was left is gone for good: a way back loads it anew, never
  // revives it with a state its back end no longer has.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), view_data);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(show_script_dialog), data);
  g_signal_connect(view, "context-menu", G_CALLBACK(trim_context_menu), nullptr);
  return view;
}

GtkWindow* make_window(const startup::WindowConfig& config, const startup::WindowIcon& icon) {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  GdkPixbuf* pixbuf = icon_pixbuf(icon);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
  g_signal_connect(window, "destroy", G_CALLBACK(window_destroyed), nullptr);
  return window;
}

}  // namespace

std::expected<void, std::string> open_display() {
  g_set_prgname("ruvane");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open display: ") + (display != nullptr ? display : ""));
  }
  // The page is dark. The open list of a <select> is a GTK menu drawn by
  // this process, so it takes the theme's dark variant to match.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  return {};
}

std::string run_event_loop(const startup::ApplicationContext& context, CommandHandler handler,
                           EndPageSessions end_page_sessions, const ProbeOptions& probe) {
  // Lives as long as the process: the loop never returns.
  auto* data = new LayerData{&context, std::move(handler), std::move(end_page_sessions), nullptr};
  WebKitWebContext* web_context = make_web_context(data);
  for (const auto& config : context.config.windows) {
    GtkWindow* window = make_window(config, context.default_icon);
    if (config.label == "main") data->main_window = window;
    // Lives as long as the view, that is as long as the process.
    auto* view_data = new ViewData{.layer = data,
                                   .page_url = own_origin_url(config.url),
                                   .ends = {},
                                   .shown_url = {},
                                   .page_may_run_sessions = false};
    WebKitWebView* view = make_web_view(web_context, data, view_data, probe);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(web_process_terminated), view_data);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), view_data);
    webkit_web_view_load_uri(view, view_data->page_url.c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
  }
  if (data->main_window == nullptr) return "the configuration has no window \"main\"";
  gtk_main();
  // The loop ends only when the toolkit ends it; the process ends with it.
  end_process();
}

}  // namespace ruvane::window
