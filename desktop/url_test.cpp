/*
 * Runs web_url over a table of addresses, each paired with the exact text expected back, then
 * probes both sides of its length limit.
 */
#include "desktop/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace balgin_desktop {
namespace {

TEST(WebUrl, TakesOnlyHttpAndHttpsWithAHost) {
  const struct {
    std::string in;
    std::string out;  // empty: refused
  } rows[] = {
      {"https://example.org/a?b=c#d", "https://example.org/a?b=c#d"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"HTTPS://Example.org/X", "https://Example.org/X"},
      {"http://user@host/", "http://user@host/"},
      {"https://[::1]:443/", "https://[::1]:443/"},
      {"https://例え.jp/パス", "https://例え.jp/パス"},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"ftp://example.org/", ""},
      {"httpx://example.org/", ""},
      {"https:/example.org", ""},
      {"https://", ""},
      {"https:///path", ""},
      {"https://user@/path", ""},
      {"https://:80/", ""},
      {"https://exa mple.org/", ""},
      {"https://example.org/\n", ""},
      {"https://example.org/\x7f", ""},
      {"", ""},
  };
  for (const auto& row : rows) {
    const auto got = web_url(row.in);
    if (row.out.empty()) {
      EXPECT_FALSE(got.has_value()) << row.in;
    } else {
      // A refused address leaves the test here, before *got is read without a value; got.error()
      // is evaluated only when the check fails.
      ASSERT_TRUE(got.has_value()) << row.in << ": " << got.error();
      EXPECT_EQ(*got, row.out);
    }
  }
  // The wording is compared exactly, so changing the message in web_url means changing it here
  // too.
  EXPECT_EQ(web_url("mailto:a@b").error(), "only http and https addresses are opened");
}

TEST(WebUrl, RefusesOverlongAddresses) {
  const std::string base = "https://example.org/";
  // base is 20 bytes, so 4076 more make exactly kMaxUrl (4096), the longest length accepted.
  EXPECT_TRUE(web_url(base + std::string(kMaxUrl - base.size(), 'a')).has_value());
  EXPECT_EQ(web_url(base + std::string(kMaxUrl, 'a')).error(), "the address is too long");
}

}  // namespace
}  // namespace balgin_desktop
