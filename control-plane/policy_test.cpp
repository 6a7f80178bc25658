/*
 * Tests the policy rules, the one-run grants of Enforcer and the JSON form of a policy. The larger
 * tests walk tables of rows, each giving an input and the expected result, and name the row or
 * print its input when a check fails. The grant tests lean on the default policy, under which an
 * assistant's "rm" needs approval and its "ls" does not. Several of them call authorize in a
 * deliberate order, since a success spends a grant and a refusal leaves it.
 */
#include "control-plane/policy.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace balgin_core {
namespace {

// The tail of the risky-word reason. It must match the text in Policy::evaluate exactly, because
// the verdicts are compared with their reasons.
const std::string kRisky = " can change or delete things \u2014 approve before running";

Verdict allow() {
  return {Verdict::Allow{}};
}
Verdict deny(std::string r) {
  return {Verdict::Deny{std::move(r)}};
}
Verdict need(std::string r) {
  return {Verdict::NeedsApproval{std::move(r)}};
}

// Puts kind and reason into one string, so that comparing two strings checks both and a failure
// prints readable text.
std::string show(const Verdict& v) {
  if (std::holds_alternative<Verdict::Allow>(v.value)) return "allow";
  if (auto* d = std::get_if<Verdict::Deny>(&v.value)) return "deny: " + d->reason;
  return "needs approval: " + std::get<Verdict::NeedsApproval>(v.value).reason;
}

struct EvalRow {
  const char* name;
  Policy policy;
  Command cmd;
  Verdict want;
};

// Starts from the default policy, so a row states only what it changes and the default risky list
// still applies unless the row clears it.
Policy with(std::function<void(Policy&)> f) {
  Policy p = Policy::default_policy();
  f(p);
  return p;
}

// Besides one row for each rule, some rows match two rules at once; the reason they expect shows
// which rule was asked first.
TEST(Evaluate, RulesInOrder) {
  const auto A = Origin::Assistant;
  const auto U = Origin::User;
  const auto E = Privilege::Elevated;
  const auto P = Privilege::User;
  const Policy def = Policy::default_policy();
  const EvalRow rows[] = {
      {"assistant ls", def, {"ls", {"-l"}, A, P}, allow()},
      {"user rm is not gated", def, {"rm", {"-rf", "build"}, U, P}, allow()},
      {"assistant rm", def, {"rm", {"x"}, A, P}, need("`rm`" + kRisky)},
      {"risky argument", def, {"git", {"rm", "x"}, A, P}, need("`rm`" + kRisky)},
      {"echo rm", def, {"echo", {"rm"}, A, P}, need("`rm`" + kRisky)},
      {"program named before argument", def, {"mv", {"rm"}, A, P}, need("`mv`" + kRisky)},
      {"first risky argument", def, {"x", {"a", "kill", "rm"}, A, P}, need("`kill`" + kRisky)},
      {"exact comparison", def, {"RM", {"rm2", "/bin/rm"}, A, P}, allow()},
      {"risky program by base name", def, {"/bin/rm", {"x"}, A, P}, need("`/bin/rm`" + kRisky)},
      {"relative path to a risky program", def, {"./rm", {"x"}, A, P}, need("`./rm`" + kRisky)},
      {"base name compared exactly", def, {"/bin/rm2", {}, A, P}, allow()},
      {"denied program by base name",
       with([](Policy& p) { p.denied_programs = {"rm"}; }),
       {"../bin/rm", {}, U, P},
       deny("`../bin/rm` is on the control-plane deny-list")},
      {"denied path",
       with([](Policy& p) { p.denied_programs = {"/usr/bin/curl"}; }),
       {"/usr/bin/curl", {}, A, P},
       deny("`/usr/bin/curl` is on the control-plane deny-list")},
      {"allow list takes no path for a name",
       with([](Policy& p) { p.allowed_programs = {"ls"}; }),
       {"/tmp/ls", {}, A, P},
       deny("`/tmp/ls` is not on the control-plane allow-list")},
      {"deny before allow",
       with([](Policy& p) {
         // The same name is on both lists, so only the deny-list's reason proves that list comes
         // first.
         p.denied_programs = {"ls"};
         p.allowed_programs = {"ls"};
       }),
       {"ls", {}, U, P},
       deny("`ls` is on the control-plane deny-list")},
      {"deny list ignores arguments",
       with([](Policy& p) { p.denied_programs = {"ls"}; }),
       {"echo", {"ls"}, A, P},
       allow()},
      {"allow list",
       with([](Policy& p) {
         p.allowed_programs = {"ls", "pwd"};
       }),
       {"cat", {}, A, P},
       deny("`cat` is not on the control-plane allow-list")},
      {"allow list before risky",
       with([](Policy& p) {
         // "cat" is missing from the allow-list and also risky. Expecting a denial shows that the
         // allow-list is settled before the risky check could ask for approval.
         p.allowed_programs = {"ls"};
         p.risky_programs.push_back("cat");
       }),
       {"cat", {}, A, P},
       deny("`cat` is not on the control-plane allow-list")},
      {"elevated assistant",
       def,
       {"ls", {}, A, E},
       need("the assistant requested privilege escalation \u2014 approve before running")},
      {"elevated user",
       def,
       {"ls", {}, U, E},
       need("privilege escalation requested \u2014 confirm before running")},
      {"elevated not required",
       with([](Policy& p) { p.require_approval_for_elevated = false; }),
       {"ls", {}, U, E},
       allow()},
      {"every assistant command",
       with([](Policy& p) { p.assistant_requires_approval = true; }),
       {"ls", {}, A, P},
       need("assistant-proposed command \u2014 approve before running")},
      {"risky wins over every-command",
       with([](Policy& p) { p.assistant_requires_approval = true; }),
       {"rm", {"x"}, A, P},
       need("`rm`" + kRisky)},
      {"every-command leaves users alone",
       with([](Policy& p) { p.assistant_requires_approval = true; }),
       {"ls", {}, U, P},
       allow()},
      {"no risky words",
       with([](Policy& p) { p.risky_programs.clear(); }),
       {"rm", {"-rf"}, A, P},
       allow()},
  };
  // Judging a command changes nothing, so the rows don't depend on each other.
  for (const auto& r : rows) EXPECT_EQ(show(r.policy.evaluate(r.cmd)), show(r.want)) << r.name;
}

// Spells the fingerprints out in full, which pins the field order, the separators and the names
// used for origin and privilege.
TEST(Enforcer, Fingerprint) {
  // The literal is split after \x1f because a hex escape takes every hex digit that follows, and
  // the "b" of "build" is one.
  EXPECT_EQ(Enforcer::fingerprint({"rm", {"-rf", "build"}, Origin::Assistant, Privilege::User}),
            "rm|-rf\x1f"
            "build|Assistant|User");
  // With no arguments the two bars around them stand side by side.
  EXPECT_EQ(Enforcer::fingerprint({"ls", {}, Origin::User, Privilege::Elevated}),
            "ls||User|Elevated");
  // A space is ordinary text in a word: one argument "a b" differs from the two arguments "a" and
  // "b", which U+001F separates.
  EXPECT_NE(Enforcer::fingerprint({"rm", {"a b"}, Origin::Assistant, Privilege::User}),
            Enforcer::fingerprint({"rm", {"a", "b"}, Origin::Assistant, Privilege::User}));
}

// Each pair sets a word holding a separator, an escape or nothing against a command that would
// look the same if words were simply joined. For example, program "rm|a" without arguments gives
// rm\|a| before the origin, while "rm" with the argument "a|" gives rm|a\|.
TEST(Enforcer, FingerprintsOfDifferentCommandsNeverMeet) {
  struct Words {
    std::string program;
    std::vector<std::string> args;
  };
  // Each pair used to share one fingerprint: approving the first let the second through.
  const std::pair<Words, Words> pairs[] = {
      {{"rm",
        {"a\x1f"
         "b"}},
       {"rm", {"a", "b"}}},
      {{"rm", {}}, {"rm", {""}}},
      {{"rm", {"", ""}}, {"rm", {"\x1f"}}},
      {{"rm|a", {}}, {"rm", {"a|"}}},
      {{"rm", {"a|User"}}, {"rm", {"a"}}},
      {{"rm", {"\\x1f"}}, {"rm", {"\x1f"}}},
      {{"rm", {"\\e"}}, {"rm", {""}}},
      {{"rm", {"a\\", "b"}},
       {"rm",
        {"a\\\x1f"
         "b"}}},
      {{"rm", {"\\|"}}, {"rm", {"|"}}},
  };
  for (const auto& [one, other] : pairs) {
    for (auto origin : {Origin::User, Origin::Assistant}) {
      // Origin and privilege are equal on both sides, so any difference has to come from the
      // words.
      Command a{one.program, one.args, origin, Privilege::User};
      Command b{other.program, other.args, origin, Privilege::User};
      EXPECT_NE(Enforcer::fingerprint(a), Enforcer::fingerprint(b))
          << testing::PrintToString(Enforcer::fingerprint(a));
    }
  }
  // Through the grants: the approval of one is not the approval of the other.
  for (const auto& [one, other] : pairs) {
    // A new enforcer for each pair, so no grant carries over from the one before.
    Enforcer e(Policy::default_policy());
    Command a{one.program, one.args, Origin::Assistant, Privilege::User};
    Command b{other.program, other.args, Origin::Assistant, Privilege::User};
    e.grant(Enforcer::fingerprint(a));
    // The ungranted command goes first: its refusal spends nothing, and the grant is still there
    // for the next line. Every second command of a pair runs "rm", which the default policy holds
    // for the assistant.
    EXPECT_FALSE(e.authorize(b).has_value()) << testing::PrintToString(Enforcer::fingerprint(a));
    // For the pair that starts with "rm|a" this passes by the policy alone, as that program name
    // is not on the risky list.
    EXPECT_TRUE(e.authorize(a).has_value()) << testing::PrintToString(Enforcer::fingerprint(a));
  }
}

TEST(Enforcer, AssessCarriesIdOnlyForApproval) {
  Enforcer e(Policy::default_policy());
  Command ls{"ls", {}, Origin::Assistant, Privilege::User};
  Command rm{"rm", {"x"}, Origin::Assistant, Privilege::User};
  EXPECT_FALSE(e.assess(ls).approval_id.has_value());
  auto a = e.assess(rm);
  // Stops the test here if the id is missing, before the next line dereferences it.
  ASSERT_TRUE(a.approval_id.has_value());
  EXPECT_EQ(*a.approval_id, Enforcer::fingerprint(rm));
}

// Follows one command through refusal, grant, run and refusal again, then checks that a grant for
// the argument "x" does nothing for "y".
TEST(Enforcer, GrantAllowsExactlyOneRun) {
  Enforcer e(Policy::default_policy());
  Command rm{"rm", {"x"}, Origin::Assistant, Privilege::User};
  const std::string refusal = "approval required: `rm`" + kRisky;
  EXPECT_EQ(e.authorize(rm).error(), refusal);
  e.grant(Enforcer::fingerprint(rm));
  e.grant(Enforcer::fingerprint(rm));  // granting twice is still one run
  EXPECT_TRUE(e.authorize(rm).has_value());
  // Had the two grants been counted, this second run would pass.
  EXPECT_EQ(e.authorize(rm).error(), refusal);

  Command other{"rm", {"y"}, Origin::Assistant, Privilege::User};
  e.grant(Enforcer::fingerprint(rm));
  EXPECT_FALSE(e.authorize(other).has_value());  // a grant is for that command only
  EXPECT_TRUE(e.authorize(rm).has_value());
}

TEST(Enforcer, AuthorizeAllIsAllOrNothing) {
  const Command ls{"ls", {}, Origin::Assistant, Privilege::User};
  const Command rm_a{"rm", {"a"}, Origin::Assistant, Privilege::User};
  const Command kill{"kill", {"1"}, Origin::Assistant, Privilege::User};
  const Command cat{"cat", {}, Origin::Assistant, Privilege::User};
  // Stands for "ls" with its variable assignment, the wider command a hold asks approval for. Its
  // program name is "PATH=/a", which the default policy allows, so only the hold makes it need a
  // grant.
  const Command path_ls{"PATH=/a", {"ls"}, Origin::Assistant, Privilege::User};
  const Request::Hold path_hold{"`PATH` changes what runs", path_ls};
  struct Row {
    const char* name;
    std::vector<Request> requests;
    std::vector<Command> granted;
    // The refused request and what its approval would be for, or none when all pass.
    std::optional<std::size_t> refused;
    std::optional<Command> subject;
    bool denied = false;
    std::size_t grants_left = 0;
  };
  // Used only after the table; the rows themselves run under the default policy.
  Policy deny_cat = Policy::default_policy();
  deny_cat.denied_programs = {"cat"};
  // In the row with the later refusal, "rm a" finds its grant at index 0, "ls" needs none and
  // "kill 1" has none, so the refusal names index 2 and one grant remains. With "rm a" given
  // twice, the first claims the only grant, the second is refused at index 1, and again the grant
  // remains.
  const Row rows[] = {
      {"all allowed", {{ls, {}}, {ls, {}}}, {}, std::nullopt, std::nullopt},
      {"granted", {{ls, {}}, {rm_a, {}}}, {rm_a}, std::nullopt, std::nullopt},
      {"a later refusal spends nothing",
       {{rm_a, {}}, {ls, {}}, {kill, {}}},
       {rm_a},
       2,
       kill,
       false,
       1},
      {"one grant per run", {{rm_a, {}}, {rm_a, {}}}, {rm_a}, 1, rm_a, false, 1},
      {"held by the caller", {{ls, path_hold}}, {}, 0, path_ls},
      {"a hold is approved as its wider command",
       {{ls, path_hold}},
       {path_ls},
       std::nullopt,
       std::nullopt},
      {"a grant for the narrower command does not pass a hold",
       {{ls, path_hold}},
       {ls},
       0,
       path_ls,
       false,
       1},
      {"no program is not judged",
       {{{"", {}, Origin::Assistant, Privilege::User}, {}}},
       {},
       std::nullopt,
       std::nullopt},
  };
  for (const auto& r : rows) {
    Enforcer e(Policy::default_policy());
    for (const auto& g : r.granted) e.grant(Enforcer::fingerprint(g));
    auto got = e.authorize_all(r.requests);
    EXPECT_EQ(got.has_value(), !r.refused.has_value()) << r.name;
    // If the outcome itself is wrong, the line above has reported it; going on would read an error
    // that isn't there or a row without a refusal.
    if (r.refused && !got) {
      EXPECT_EQ(got.error().index, *r.refused) << r.name;
      // Command has no equality operator, so the fingerprints stand in for the commands.
      EXPECT_EQ(Enforcer::fingerprint(got.error().subject), Enforcer::fingerprint(*r.subject))
          << r.name;
      // An absent id compares unequal to any string, so this also checks that the refusal carries
      // one.
      EXPECT_EQ(got.error().approval_id, Enforcer::fingerprint(*r.subject)) << r.name;
    }
    // Grants still there pass their command once more.
    std::size_t left = 0;
    // Looks at the remaining grants from outside, by trying each granted command alone and
    // counting those that pass.
    for (const auto& g : r.granted) {
      // The PATH command gets its hold back here. Without it the policy would allow the command
      // outright, and it would count as a grant left over.
      const Request alone[] = {
          {g, g.program == "PATH=/a" ? path_hold : std::optional<Request::Hold>{}}};
      left += e.authorize_all(alone).has_value();
    }
    EXPECT_EQ(left, r.grants_left) << r.name;
  }
  // A denial stands whatever is granted or held, and carries no approval.
  Enforcer e(deny_cat);
  e.grant(Enforcer::fingerprint(rm_a));
  // The first command passes on its grant and the second is denied. The hold on "cat" must neither
  // soften the denial into an approval nor supply an id.
  const Request line[] = {{rm_a, {}}, {cat, path_hold}};
  auto got = e.authorize_all(line);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().index, 1u);
  EXPECT_EQ(got.error().verdict,
            (Verdict{Verdict::Deny{"`cat` is on the control-plane deny-list"}}));
  EXPECT_FALSE(got.error().approval_id.has_value());
  EXPECT_TRUE(e.authorize(rm_a).has_value());  // the grant was not spent
}

TEST(Enforcer, ReplacingThePolicyDropsGrants) {
  Enforcer e(Policy::default_policy());
  Command rm{"rm", {"x"}, Origin::Assistant, Privilege::User};
  e.grant(Enforcer::fingerprint(rm));
  // The new policy equals the old one, so the refusal below can only come from the grants being
  // cleared, not from a changed rule.
  e.set_policy(Policy::default_policy());
  EXPECT_FALSE(e.authorize(rm).has_value());
}

TEST(Enforcer, DenyIsNotGrantable) {
  Policy p = Policy::default_policy();
  p.denied_programs = {"rm"};
  Enforcer e(p);
  Command rm{"rm", {"x"}, Origin::Assistant, Privilege::User};
  // The grant is stored, but a denial returns before the grants are looked up. The error is the
  // bare reason, without the "approval required: " that a held command gets.
  e.grant(Enforcer::fingerprint(rm));
  EXPECT_EQ(e.authorize(rm).error(), "`rm` is on the control-plane deny-list");
}

TEST(PolicyJson, Reading) {
  Policy def = Policy::default_policy();
  Policy only_risky = def;
  // An empty list in the document replaces the default one instead of adding to it.
  only_risky.risky_programs.clear();
  Policy denied_x = def;
  denied_x.denied_programs = {"x"};
  // The policy expected from the array that sets all five values. The deny-list and allow-list are
  // empty by default, so only the risky list has to be cleared here.
  Policy flags = def;
  flags.require_approval_for_elevated = false;
  flags.assistant_requires_approval = true;
  flags.risky_programs.clear();

  struct Row {
    const char* text;
    std::optional<Policy> want;  // nullopt: an error
  };
  // The refused rows cover wrong types, a sixth array value, text after the document, and valid
  // JSON that is neither object nor array, such as null and 42. A duplicate is refused even under
  // keys the policy doesn't know, as in {"x": 1, "x": 2}, while the same name at two depths is
  // accepted.
  const Row rows[] = {
      {"{}", def},
      {" { } ", def},
      {R"({"risky_programs": []})", only_risky},
      {R"({"denied_programs": ["x"], "comment": {"any": [1, null]}})", denied_x},
      {R"([["x"]])", denied_x},
      {"[]", def},
      {R"([[], [], [], false, true])", flags},
      {R"([[], [], [], true, false, 1])", std::nullopt},
      {R"({"require_approval_for_elevated": "yes"})", std::nullopt},
      {R"({"denied_programs": null})", std::nullopt},
      {R"({"denied_programs": "rm"})", std::nullopt},
      {R"({"denied_programs": [1]})", std::nullopt},
      {R"({"denied_programs": [], "denied_programs": []})", std::nullopt},
      {R"({"x": 1, "x": 2})", std::nullopt},
      {R"({"a": {"b": 1, "b": 2}})", std::nullopt},
      {R"({"a": {"b": 1}, "b": 2})", def},
      {R"([1])", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"{\"denied_programs\": [", std::nullopt},
      {"null", std::nullopt},
      {"42", std::nullopt},
      {R"({} {})", std::nullopt},
  };
  for (const auto& r : rows) {
    auto got = Policy::from_json(r.text);
    if (!r.want) {
      EXPECT_FALSE(got.has_value()) << r.text;
      continue;
    }
    // The message is built only when the assertion fails, which is the one case where got holds an
    // error to read.
    ASSERT_TRUE(got.has_value()) << r.text << ": " << got.error();
    EXPECT_TRUE(*got == *r.want) << r.text;
  }
}

TEST(PolicyJson, WritesPrettyWithKeysInOrderAndReadsBack) {
  Policy p = Policy::default_policy();
  p.denied_programs = {"sudo"};
  p.risky_programs = {"rm"};
  // Compares the whole text, so indentation, key order and the short form of an empty list are all
  // fixed by it.
  EXPECT_EQ(p.to_json(),
            "{\n"
            "  \"denied_programs\": [\n"
            "    \"sudo\"\n"
            "  ],\n"
            "  \"allowed_programs\": [],\n"
            "  \"risky_programs\": [\n"
            "    \"rm\"\n"
            "  ],\n"
            "  \"require_approval_for_elevated\": true,\n"
            "  \"assistant_requires_approval\": false\n"
            "}");
  // Reading the text back must give an equal policy, which shows that both directions agree on
  // names and types.
  auto back = Policy::from_json(p.to_json());
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == p);
  auto def = Policy::from_json(Policy::default_policy().to_json());
  ASSERT_TRUE(def.has_value());
  // The count and the two end names notice an entry lost or moved at either end of the default
  // list; adding a default risky program means changing the count here.
  EXPECT_EQ(def->risky_programs.size(), 18u);
  EXPECT_EQ(def->risky_programs.front(), "rm");
  EXPECT_EQ(def->risky_programs.back(), "diskutil");
}

}  // namespace
}  // namespace balgin_core
