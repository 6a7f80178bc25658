#include "nl/intents.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "nl/pipeline.hpp"
#include "nl/resolve.hpp"
#include "nl/test_support.hpp"

namespace balgin_nl {
namespace {

struct Row {
  std::string_view request;
  std::string_view command;  // empty: no answer
};

// Everyday requests and their neighbours from the commands' manuals.
constexpr Row intents[] = {
    {"show my user id", "id -u"},
    {"what is my uid", "id -u"},
    {"print my numeric user id", "id -u"},
    {"show my groups", "id -Gn"},
    {"which groups am i in", "id -Gn"},
    {"the manual for tar", "man tar"},
    {"open the man page for rsync", "man rsync"},
    {"man ls", "man ls"},
    {"how do i use grep", "man grep"},
    {"tar manual", "man tar"},
    {"what does tar do", "whatis tar"},
    {"commands related to compress", "apropos compress"},
    {"the manual for the", ""},
    {"the manual for -rf", ""},
    {"what is my ip address", "hostname -I"},
    {"show my ip", "hostname -I"},
    {"show network interfaces", "ip addr"},
    {"show my mac address", "ip addr"},
    {"the routing table", "ip route"},
    {"show the default gateway", "ip route"},
    {"show open network ports", "ss -ltnp"},
    {"show active network connections", "ss -tun"},
    {"show the dns servers", "cat /etc/resolv.conf"},
    {"what is my public ip", ""},
    {"sort names.txt", "sort names.txt"},
    {"sort names.txt alphabetically", "sort names.txt"},
    {"reverse sort names.txt", "sort -r names.txt"},
    {"sort names.txt in reverse order", "sort -r names.txt"},
    {"sort numbers.txt numerically", "sort -n numbers.txt"},
    {"sort names", ""},
    {"show notes.txt backwards", "tac notes.txt"},
    {"sha256 checksum of image.iso", "sha256sum image.iso"},
    {"md5 of image.iso", "md5sum image.iso"},
    {"hex dump of a.out", "xxd a.out"},
    {"show notes.txt with line numbers", "cat -n notes.txt"},
    {"details of notes.txt", "stat notes.txt"},
    {"which files contain the text main", "grep -rl main ."},
    {"how long has the machine been running", "uptime"},
    {"uptime", "uptime"},
    {"show system info", "uname -a"},
    {"show system information", ""},  // "information" holds "format"
    {"what shell am i using", "printenv SHELL"},
    {"terminal size", "stty size"},
    {"which tty am i on", "tty"},
    {"show my tty", "tty"},
    {"show the last logins", "last"},
    {"what week number is it", "date +%V"},
    {"what time zone am i in", "date +%Z"},
    {"the date in rfc 2822", "date -R"},
    {"the date in iso 8601", "date -I"},
    {"the date as yyyy-mm-dd", "date -I"},
    {"the date in ISO format", ""},  // "format" is a refusal word
    {"show block devices", "lsblk"},
    {"list disk partitions", "lsblk"},
    {"show mounted filesystems", "findmnt"},
    {"list usb devices", "lsusb"},
    {"list pci devices", "lspci"},
    {"show inode usage", "df -i"},
    {"show swap usage", "swapon --show"},
    {"list running services", "systemctl list-units --type=service --state=running"},
    {"list installed packages", "dpkg -l"},
    {"show memory usage", "free -h"},
    {"kernel version", "uname -r"},
    {"who is logged in", "who"},
    {"show the hostname", "hostname"},
    {"how many cpus do i have", "nproc"},
    {"show cpu info", "lscpu"},
};

TEST(NlIntents, Table) {
  for (const auto& row : intents) {
    auto got = resolve(row.request);
    EXPECT_EQ(got ? got->command : "", row.command) << row.request;
    if (got) EXPECT_TRUE(parses_back(*got)) << row.request;
  }
}

TEST(NlIntents, ExplanationSaysWhatWasReadAndTheCommand) {
  auto got = resolve("the manual for tar");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->explanation, "open the manual: manual for tar \u2192 man tar");
}

TEST(NlIntents, NoRequestWithARefusalWordIsAnswered) {
  for (const auto& row : intents)
    if (!row.command.empty()) EXPECT_TRUE(refused_with_any_refusal_word(row.request));
}

// No request is claimed by two rows, whether of this table or of the pipelines'.
TEST(NlIntents, NoRequestClaimedByTwoRows) {
  for (const auto& row : intents)
    EXPECT_LE(intent_claims(row.request) + pipeline_claims(row.request), 1u) << row.request;
}

}  // namespace
}  // namespace balgin_nl
