/*
 * Decides whether GL on this machine will be drawn in software and, if so, which environment
 * variable steers the web view off DMA buffers. Facts are first read from /dev/dri and the process
 * environment, then a function with no side effects turns them into settings, and only the last
 * step writes to the environment. That split lets tests pass in made-up facts.
 */
#include "desktop/window/gtk/renderer.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace balgin_desktop {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Mesa reads LIBGL_ALWAYS_SOFTWARE as a boolean: "1", "true", "yes" (any case) turn it on.
bool truthy(const std::optional<std::string>& value) {
  if (!value) return false;
  std::string v = lower(*value);
  return v == "1" || v == "true" || v == "yes" || v == "y";
}

bool software_driver(const std::optional<std::string>& driver) {
  if (!driver) return false;
  std::string v = lower(*driver);
  return v == "llvmpipe" || v == "softpipe" || v == "swr";
}

std::optional<std::string> env(const char* name) {
  const char* value = g_getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool has_render_node() {
  std::error_code ec;
  // With the error_code overload, a missing or unreadable /dev/dri counts as no render node
  // instead of throwing.
  std::filesystem::directory_iterator it("/dev/dri", ec);
  if (ec) return false;
  for (const auto& entry : it) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

RendererSettings choose_renderer(const RendererFacts& facts) {
  RendererSettings settings;
  settings.software = !facts.render_node || truthy(facts.libgl_always_software) ||
                      software_driver(facts.gallium_driver);
  if (!settings.software) return settings;
  if (!facts.dmabuf_renderer_set) {
    settings.environment.emplace_back("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  }
  return settings;
}

// A variable set to an empty string still counts as set, as g_getenv returns null only for an
// absent one.
RendererFacts renderer_facts() {
  return {
      .render_node = has_render_node(),
      .libgl_always_software = env("LIBGL_ALWAYS_SOFTWARE"),
      .gallium_driver = env("GALLIUM_DRIVER"),
      .dmabuf_renderer_set = g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr,
  };
}

RendererSettings apply_renderer_choice() {
  RendererSettings settings = choose_renderer(renderer_facts());
  for (const auto& [name, value] : settings.environment) {
    g_setenv(name.c_str(), value.c_str(), FALSE);
  }
  return settings;
}

}  // namespace balgin_desktop
