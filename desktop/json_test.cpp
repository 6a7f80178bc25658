#include "desktop/json.hpp"

#include <gtest/gtest.h>

namespace balgin_desktop {
namespace {

TEST(JsonText, IsCompactKeepsKeyOrderAndNeverThrowsOnBytes) {
  EXPECT_EQ(json_text(Json{{"z", 1}, {"a", {true, nullptr}}}), R"({"z":1,"a":[true,null]})");
  // A stray byte becomes one replacement character; the rest of the message survives.
  EXPECT_EQ(json_text(Json{{"data",
                            "a\xFF"
                            "b"}}),
            "{\"data\":\"a\xEF\xBF\xBD"
            "b\"}");
  EXPECT_EQ(json_text(Json("\xE2\x82")), "\"\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace balgin_desktop
