#pragma once

// The web view that shows the page and carries its commands to the bridge: the page's own
// scheme, the navigation fence, the "balgin" message handler with its replies, channel messages
// evaluated in the page, and the page's errors on standard error.

#include <functional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "desktop/bridge.hpp"

namespace balgin_desktop {

// The scheme the page is served under; nothing else is ever loaded in the view.
inline constexpr std::string_view page_scheme = "balgin";
inline constexpr std::string_view page_origin = "balgin://app/";
inline constexpr std::string_view page_address = "balgin://app/index.html";

// Whether the view may load this address (in any frame, for any reason).
bool navigation_allowed(std::string_view uri);

struct PageViewHooks {
  // Called for every navigation the view refused (a link, a redirect, a new window).
  std::function<void(std::string_view uri)> refused;
};

// A web view showing the page (not loaded yet: call webkit_web_view_load_uri with
// page_address). The bridge must outlive the view. The first call registers the page's scheme
// on the default web context.
GtkWidget* create_page_view(Bridge& bridge, PageViewHooks hooks = {});

// The application's main window around a new page view, showing the page.
GtkWidget* create_main_window(GtkApplication* application, Bridge& bridge);

}  // namespace balgin_desktop
