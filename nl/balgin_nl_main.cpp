// balgin-nl REQUEST...: prints what the resolver makes of each request, one JSON value per line,
// so that the rules can be tried by hand.
#include <cstdio>
#include <string>

#include "nl/json.hpp"
#include "nl/resolve.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: balgin-nl REQUEST...\n", stderr);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    // Arguments need not be valid UTF-8; replacing bad bytes keeps the output valid JSON.
    auto text = balgin_nl::to_json(balgin_nl::resolve(argv[i]))
                    .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::puts(text.c_str());
  }
  return 0;
}
