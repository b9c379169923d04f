// A thin window with a web view over GTK 3 and WebKitGTK 4.1: exactly what the
// desktop uses (title, size, literal HTML, start-up scripts, bound handlers,
// dispatch, run, terminate, navigate, evaluate). Only the desktop's own units
// include this header; GTK's headers stay in webview.cpp.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace desktop {

class WebView {
 public:
  enum class Hint { none, min };
  // Arguments of the page's call by position (a string gives its text, any
  // other value ""); the answer is JSON text that the page's promise resolves to.
  using Handler = std::function<std::string(const std::vector<std::string>& args)>;

  // Opens the window; throws std::runtime_error when there is no display.
  WebView();
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  void set_title(const std::string& title);
  void set_size(int width, int height, Hint hint);
  void set_html(const std::string& html);
  void init(const std::string& js);  // runs at the start of every top-level page
  // A JavaScript condition that later start-up scripts and bindings check
  // first: on a page where it is false they do nothing.
  void set_page_filter(const std::string& js_condition);
  void bind(const std::string& name, Handler handler);
  // A session cookie for host (every path), kept from page scripts
  // (HttpOnly) and from requests other sites start (SameSite=Strict). It is
  // stored asynchronously; a navigation asked for meanwhile waits for it.
  void set_cookie(const std::string& name, const std::string& value, const std::string& host);
  void navigate(const std::string& url);
  void eval(const std::string& js);
  // Safe from any thread: fn runs on the window's thread.
  void dispatch(std::function<void()> fn);
  void run();
  void terminate();  // safe from any thread

  // The top-level page's address, and whether it is the window's own HTML
  // (set_html) rather than a page the window navigated to.
  std::string uri() const;
  bool showing_own_page() const;
  // Navigations for which allowed(uri) is false never load in the window;
  // a followed link is handed to outside(uri) instead.
  void set_navigation_policy(std::function<bool(const std::string&)> allowed,
                             std::function<void(const std::string&)> outside);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace desktop
