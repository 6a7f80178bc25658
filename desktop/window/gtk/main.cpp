// balgin_desktop: the application window. The host itself knows nothing of GTK; this is the
// thin transport that shows the page and carries its commands.

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <string>

#include "desktop/bridge.hpp"
#include "desktop/state.hpp"
#include "desktop/window/gtk/page_view.hpp"
#include "desktop/window/gtk/renderer.hpp"

namespace {

struct App {
  std::unique_ptr<balgin_desktop::Bridge> bridge;
  std::string failure;
};

void fail(const std::string& description) {
  std::fprintf(stderr, "error while running Balgin: %s\n", description.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // GTK reads its renderer, and the web view its presentation path, as they start.
  balgin_desktop::apply_renderer_choice();
  // Without a display GTK would end the process with its own words; say ours instead.
  if (!gtk_init_check()) {
    fail("cannot open a display (neither $DISPLAY nor $WAYLAND_DISPLAY leads to one)");
    return 1;
  }
  App app;
  std::string id(balgin_desktop::app_id);
  GtkApplication* application = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
  g_set_application_name("Balgin");

  // The setup step: the event loop is ready and no window exists yet.
  g_signal_connect(application, "startup", G_CALLBACK(+[](GApplication*, App* app) {
                     auto bridge = balgin_desktop::Bridge::start();
                     if (!bridge) {
                       app->failure = bridge.error();
                       return;
                     }
                     app->bridge = std::move(*bridge);
                   }),
                   &app);
  g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication* application, App* app) {
                     if (!app->bridge) {
                       g_application_quit(application);
                       return;
                     }
                     GtkWidget* window =
                         gtk_application_get_active_window(GTK_APPLICATION(application))
                             ? nullptr
                             : balgin_desktop::create_main_window(GTK_APPLICATION(application),
                                                                  *app->bridge);
                     if (window) gtk_window_present(GTK_WINDOW(window));
                   }),
                   &app);
  int status = g_application_run(G_APPLICATION(application), argc, argv);
  g_object_unref(application);
  if (!app.failure.empty()) {
    fail(app.failure);
    return 1;
  }
  return status;
}
