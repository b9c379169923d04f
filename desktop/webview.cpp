// The window layer over GTK 3 and WebKitGTK 4.1 (see webview.h).
#include "desktop/webview.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <map>
#include <stdexcept>

namespace desktop {

namespace {

// A per-run secret known only to the start-up scripts of the top-level page:
// a message without it (from a frame of another origin, say) is ignored.
std::string make_token() {
  unsigned char raw[16] = {};
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (read(fd, raw, sizeof raw) != static_cast<ssize_t>(sizeof raw)) {
    }
    close(fd);
  }
  std::string hex;
  // Each byte gives two hex digits, high half first: 0xa7 becomes "a7". The 16 bytes make a token
  // of 32 characters.
  for (unsigned char c : raw) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  return hex;
}

std::string js_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A null or non-string value gives "", so callers can pass on a missing property unchecked. The C
// string belongs to this function and is freed after the copy.
std::string value_text(JSCValue* v) {
  if (!v || !jsc_value_is_string(v)) return "";
  char* s = jsc_value_to_string(v);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// rfind with position 0 matches at the start alone, which makes it a prefix test.
bool outside_scheme(const std::string& uri) {
  return uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0 || uri.rfind("mailto:", 0) == 0;
}

}  // namespace

struct WebView::Impl {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  // True from the end of the constructor until the window is destroyed. Methods that use window or
  // view test it first, since both pointers are stale afterwards.
  bool alive = false;
  bool own_page = false;
  // Drawn before any bind call, because bind writes it into its scripts. Changing it later would
  // make on_message ignore the scripts already added.
  std::string token = make_token();
  std::string filter;
  std::map<std::string, Handler> handlers;
  std::function<bool(const std::string&)> allowed;
  std::function<void(const std::string&)> outside;
  // Cookies being stored, and the navigation waiting for them.
  int pending_cookies = 0;
  // Empty means that no navigation is waiting; a newer one overwrites it, so the last address
  // asked for wins.
  std::string pending_uri;

  // Every way of closing ends here: a click, a signal or terminate. Quitting the main loop is what
  // lets run return.
  static void on_destroy(GtkWidget*, gpointer data) {
    static_cast<Impl*>(data)->alive = false;
    gtk_main_quit();
  }

  // A polite end (SIGTERM from a session manager, Ctrl+C) closes the window,
  // so the shutdown that stops the server runs as after a click on close.
  static gboolean on_signal(gpointer data) {
    Impl* self = static_cast<Impl*>(data);
    // alive is cleared before the destroy call, which runs on_destroy in turn. A second signal
    // then finds it false and does not destroy the window twice.
    if (self->alive) {
      self->alive = false;
      gtk_widget_destroy(self->window);
    }
    // Keeping the source leaves the signal caught, so a repeated Ctrl+C during shutdown does not
    // kill the process by the default action.
    return G_SOURCE_CONTINUE;
  }

  // Receives what bind's page functions post: t is the token, n the handler's name, a the argument
  // array. Each path reaches the reply at the end: "null" for a message that is not accepted,
  // "false" when the handler throws, else the handler's JSON.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                             gpointer data) {
    Impl* self = static_cast<Impl*>(data);
    JSCContext* ctx = jsc_value_get_context(msg);
    std::string answer = "null";
    if (jsc_value_is_object(msg)) {
      JSCValue* t = jsc_value_object_get_property(msg, "t");
      JSCValue* n = jsc_value_object_get_property(msg, "n");
      JSCValue* a = jsc_value_object_get_property(msg, "a");
      auto it = self->handlers.find(value_text(n));
      if (value_text(t) == self->token && it != self->handlers.end()) {
        std::vector<std::string> args;
        if (a && jsc_value_is_array(a)) {
          JSCValue* len = jsc_value_object_get_property(a, "length");
          int count = len ? jsc_value_to_int32(len) : 0;
          if (len) g_object_unref(len);
          // The page controls the array's length, so at most 64 items are read. A non-string item
          // still adds "", which keeps later arguments at their positions.
          for (int i = 0; i < count && i < 64; ++i) {
            JSCValue* item = jsc_value_object_get_property_at_index(a, static_cast<guint>(i));
            args.push_back(value_text(item));
            if (item) g_object_unref(item);
          }
        }
        // An exception must not unwind through the C code that emitted the signal.
        try {
          answer = it->second(args);
        } catch (...) {
          answer = "false";
        }
      }
      for (JSCValue* v : {t, n, a})
        if (v) g_object_unref(v);
    }
    JSCValue* r = jsc_value_new_from_json(ctx, answer.c_str());
    // When the answer yields no JSON value the reply falls back to null, so the page's promise
    // still settles.
    if (!r) r = jsc_value_new_null(ctx);
    webkit_script_message_reply_return_value(reply, r);
    g_object_unref(r);
    return TRUE;
  }

  // Returning FALSE leaves the decision to WebKit's default; TRUE says it was made here. Without
  // an allowed function every navigation in the window goes ahead.
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer data) {
    Impl* self = static_cast<Impl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* u = req ? webkit_uri_request_get_uri(req) : nullptr;
    const std::string uri = u ? u : "";
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    // A request for a new window is refused without asking allowed, so even an address that may
    // load here goes to outside.
    if (!new_window && (!self->allowed || self->allowed(uri))) return FALSE;
    webkit_policy_decision_ignore(decision);
    // A script's redirect without a user gesture is dropped silently; a clicked https link that
    // allowed refuses is passed to outside, while a clicked file: link is not.
    const bool followed = new_window ||
                          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                          webkit_navigation_action_is_user_gesture(action);
    if (followed && outside_scheme(uri) && self->outside) self->outside(uri);
    return TRUE;
  }

  static void on_cookie_stored(GObject* source, GAsyncResult* result, gpointer data) {
    Impl* self = static_cast<Impl*>(data);
    GError* error = nullptr;
    if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error)) {
      g_printerr("The window could not store its cookie: %s\n", error ? error->message : "unknown error");
      if (error) g_error_free(error);
    }
    // Runs after a failure too, so a cookie that was not stored cannot hold the navigation up for
    // good. With two cookies pending, the first completion leaves 1 and waits; the second reaches
    // 0 and loads.
    if (--self->pending_cookies == 0 && !self->pending_uri.empty() && self->alive) {
      const std::string uri = std::move(self->pending_uri);
      // A moved-from string has no guaranteed content, and emptiness is what marks that nothing
      // waits.
      self->pending_uri.clear();
      webkit_web_view_load_uri(self->view, uri.c_str());
    }
  }

  // Commit is the moment the view's address becomes the new page's. HTML loaded by set_html has no
  // base address and shows as about:blank, so any other address means the window's own page is
  // gone.
  static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* u = webkit_web_view_get_uri(view);
    if (!u || std::string(u) != "about:blank") static_cast<Impl*>(data)->own_page = false;
  }
};

WebView::WebView() : impl_(std::make_unique<Impl>()) {
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  // The callbacks below get this heap address as their data, so the Impl must outlive the signal
  // connections and the signal sources.
  Impl& d = *impl_;
  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  d.ucm = webkit_user_content_manager_new();
  d.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(d.ucm));
  WebKitSettings* settings = webkit_web_view_get_settings(d.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Has to be registered before a page loads, or bind's script finds no message handler and
  // defines nothing. The name must match the one in the signal detail and in that script.
  webkit_user_content_manager_register_script_message_handler_with_reply(d.ucm, "zolva", nullptr);
  g_signal_connect(d.ucm, "script-message-with-reply-received::zolva", G_CALLBACK(Impl::on_message), &d);
  g_signal_connect(d.view, "decide-policy", G_CALLBACK(Impl::on_policy), &d);
  g_signal_connect(d.view, "load-changed", G_CALLBACK(Impl::on_load), &d);
  g_signal_connect(d.window, "destroy", G_CALLBACK(Impl::on_destroy), &d);
  gtk_container_add(GTK_CONTAINER(d.window), GTK_WIDGET(d.view));
  gtk_widget_grab_focus(GTK_WIDGET(d.view));
  gtk_widget_show_all(d.window);
  d.alive = true;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, Impl::on_signal, &d);
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
WebView::~WebView() = default;

void WebView::set_title(const std::string& title) {
  if (impl_->alive) gtk_window_set_title(GTK_WINDOW(impl_->window), title.c_str());
}

void WebView::set_size(int width, int height, Hint hint) {
  if (!impl_->alive) return;
  GtkWindow* w = GTK_WINDOW(impl_->window);
  // The mask makes GTK read the two minimum fields alone; the current size is not set by this
  // call.
  if (hint == Hint::min) {
    GdkGeometry g{};
    g.min_width = width;
    g.min_height = height;
    gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MIN_SIZE);
    return;
  }
  gtk_window_set_resizable(w, TRUE);
  gtk_window_set_default_size(w, width, height);
  // The default size counts only until a window is first shown, and the constructor has already
  // shown this one, so the resize does the work.
  gtk_window_resize(w, width, height);
}

void WebView::set_html(const std::string& html) {
  if (!impl_->alive) return;
  impl_->own_page = true;
  // Drops a navigation still waiting for cookies, which would otherwise replace this HTML once
  // they are stored.
  impl_->pending_uri.clear();
  webkit_web_view_load_html(impl_->view, html.c_str(), nullptr);
}

void WebView::set_page_filter(const std::string& js_condition) { impl_->filter = js_condition; }

void WebView::init(const std::string& js) {
  // The filter is built into the text now, so changing it later leaves earlier scripts as they
  // were. The newline before the brace keeps a closing // comment in js from swallowing it.
  const std::string code = impl_->filter.empty() ? js : "if(" + impl_->filter + "){" + js + "\n}";
  WebKitUserScript* s = webkit_user_script_new(code.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl_->ucm, s);
  webkit_user_script_unref(s);
}

// Binding a name again replaces its handler. The page function is installed through init, so it
// obeys the filter set at that time and appears from the next page load on.
void WebView::bind(const std::string& name, Handler handler) {
  impl_->handlers[name] = std::move(handler);
  // The promise always resolves: a call that cannot even be sent gives null.
  init("(function(){var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.zolva;"
       "if(!h)return;var t=" +
       js_string(impl_->token) + ",n=" + js_string(name) +
       ";window[n]=function(){var a=Array.prototype.slice.call(arguments);"
       "try{return h.postMessage({t:t,n:n,a:a}).then(function(v){return v},function(){return null})}"
       "catch(e){return Promise.resolve(null)}}})();");
}

void WebView::set_cookie(const std::string& name, const std::string& value, const std::string& host) {
  Impl& d = *impl_;
  WebKitCookieManager* cookies =
      webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(d.view));
  SoupCookie* c = soup_cookie_new(name.c_str(), value.c_str(), host.c_str(), "/", -1);
  soup_cookie_set_http_only(c, TRUE);
  soup_cookie_set_same_site_policy(c, SOUP_SAME_SITE_POLICY_STRICT);
  // Counted before the request starts, so a navigate call right after this one is held back until
  // on_cookie_stored has run.
  ++d.pending_cookies;
  webkit_cookie_manager_add_cookie(cookies, c, nullptr, Impl::on_cookie_stored, &d);
  soup_cookie_free(c);
}

void WebView::navigate(const std::string& url) {
  if (!impl_->alive) return;
  impl_->own_page = false;
  // The blank address also keeps pending_uri non-empty, without which on_cookie_stored would take
  // it that nothing was waiting.
  const std::string uri = url.empty() ? "about:blank" : url;
  if (impl_->pending_cookies > 0) {
    impl_->pending_uri = uri;
    return;
  }
  webkit_web_view_load_uri(impl_->view, uri.c_str());
}

void WebView::eval(const std::string& js) {
  if (!impl_->alive) return;
  // The length -1 means the text ends at its NUL. With no callback, the script's result and errors
  // are not reported.
  webkit_web_view_evaluate_javascript(impl_->view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// GLib's callback takes a plain pointer, so fn travels in a heap box that the last argument
// deletes once the source is gone. fn runs once, when the main loop gets to it, and must not throw
// through GLib.
void WebView::dispatch(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void WebView::run() {
  // If the window has already closed, its quit call is past and a loop started now would have
  // nothing to end it.
  if (impl_->alive) gtk_main();
}

void WebView::terminate() {
  Impl* d = impl_.get();
  // The check runs on the window's thread, where alive is also changed, so a close that comes
  // first turns this into a no-op.
  dispatch([d] {
    if (d->alive) {
      d->alive = false;
      gtk_widget_destroy(d->window);
    }
  });
}

std::string WebView::uri() const {
  if (!impl_->alive) return "";
  const char* u = webkit_web_view_get_uri(impl_->view);
  // Before the first load the view may have no address, and a std::string must not be built from
  // null.
  return u ? u : "";
}

bool WebView::showing_own_page() const { return impl_->own_page; }

void WebView::set_navigation_policy(std::function<bool(const std::string&)> allowed,
                                    std::function<void(const std::string&)> outside) {
  impl_->allowed = std::move(allowed);
  impl_->outside = std::move(outside);
}

}  // namespace desktop
