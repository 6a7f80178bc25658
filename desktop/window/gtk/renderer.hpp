#pragma once

// How the window presents the page on this machine. Without a GPU, GL is a software rasteriser
// (llvmpipe), and the web view's default path (its frames shared as DMA buffers) spends much of a
// keystroke's time copying pixels on the CPU; there its shared-memory path shows the same frames
// sooner and in less memory. GTK's own renderer stays as it is: its cairo renderer saves memory
// too, but doubles the time from key to echo under llvmpipe.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace balgin_desktop {

// What the machine and the user's environment say, gathered before GTK starts.
struct RendererFacts {
  bool render_node = true;                           // a GPU render node (/dev/dri/renderD*)
  std::optional<std::string> libgl_always_software;  // LIBGL_ALWAYS_SOFTWARE, when set
  std::optional<std::string> gallium_driver;         // GALLIUM_DRIVER, when set
  bool dmabuf_renderer_set = false;                  // the user set WEBKIT_DISABLE_DMABUF_RENDERER
};

struct RendererSettings {
  bool software = false;  // GL here is a software rasteriser
  // Variables to set for this process and its web processes; never one the user set.
  std::vector<std::pair<std::string, std::string>> environment;
};

RendererSettings choose_renderer(const RendererFacts& facts);

// The facts of this machine and process.
RendererFacts renderer_facts();

// Chooses and sets the environment; call before GTK initialises.
RendererSettings apply_renderer_choice();

}  // namespace balgin_desktop
