// Linked into the window's tests only. GTK loads Mesa's GL driver to probe what the display can
// do and unloads it again; the driver keeps a block it allocated at load time in its own
// globals, so once it is unloaded LeakSanitizer finds that block unreferenced and reports it
// from "<unknown module>" (it cannot even name the library any more). Keeping Mesa's drivers
// loaded until exit, as a process holding a GL context does, leaves the block referenced. Only
// those drivers are kept: every other library unloads as usual, nothing is suppressed, and a
// leak of our own is still reported.

#include <dlfcn.h>
#include <link.h>

#include <string_view>

namespace {

// Mesa's drivers: ".../dri/NAME_dri.so" (one file under many names, loaded once per name).
bool mesa_driver(std::string_view path) {
  return path.ends_with("_dri.so") && path.find("/dri/") != std::string_view::npos;
}

}  // namespace

extern "C" int dlclose(void* handle) {
  using Close = int (*)(void*);
  static const auto next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
      mesa_driver(map->l_name)) {
    return 0;
  }
  return next(handle);
}
