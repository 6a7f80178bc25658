// The presentation path chosen from the machine's facts: software GL gets the shared-memory path,
// a GPU keeps the defaults, and what the user set is never overridden.

#include "desktop/window/gtk/renderer.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using balgin_desktop::choose_renderer;
using balgin_desktop::RendererFacts;
using Env = std::vector<std::pair<std::string, std::string>>;

const Env shm = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};

// The environment is compared whole, so an unexpected extra variable fails a row just as a missing
// one does.
struct Case {
  const char* name;
  RendererFacts facts;
  bool software;
  Env environment;
};

// Facts a row leaves out keep their defaults from RendererFacts, so each row shows the effect of
// just what it names. "True" and "SoftPipe" check that case is ignored. The last row separates the
// two results: software is true, yet the environment stays empty because the user's own setting
// wins.
TEST(ChooseRenderer, Table) {
  const Case cases[] = {
      {"gpu", {.render_node = true}, false, {}},
      {"no render node", {.render_node = false}, true, shm},
      {"forced software", {.render_node = true, .libgl_always_software = "1"}, true, shm},
      {"forced software, words", {.render_node = true, .libgl_always_software = "True"}, true, shm},
      {"software turned off", {.render_node = true, .libgl_always_software = "0"}, false, {}},
      {"software empty", {.render_node = true, .libgl_always_software = ""}, false, {}},
      {"llvmpipe driver", {.render_node = true, .gallium_driver = "llvmpipe"}, true, shm},
      {"softpipe driver", {.render_node = true, .gallium_driver = "SoftPipe"}, true, shm},
      {"hardware driver", {.render_node = true, .gallium_driver = "radeonsi"}, false, {}},
      {"user chose the path", {.render_node = false, .dmabuf_renderer_set = true}, true, {}},
  };
  for (const Case& c : cases) {
    auto settings = choose_renderer(c.facts);
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the name tells
    // which row failed.
    EXPECT_EQ(settings.software, c.software) << c.name;
    EXPECT_EQ(settings.environment, c.environment) << c.name;
  }
}

}  // namespace
