#include "control-plane/policy.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

namespace balgin_core {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The name a program runs as, whatever directory it was named from: /bin/rm and ./rm are rm.
std::string_view base_name(std::string_view program) {
  // Cuts after the last slash, so "../bin/rm" gives "rm" and a word without a slash comes back
  // whole. The result is a view into the argument and lives no longer than it does.
  auto slash = program.rfind('/');
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

// A program is on a list of refusals or warnings as written or by its base name. The allow-list
// never takes this, so a path cannot pass as a listed name.
bool lists_program(const std::vector<std::string>& list, std::string_view program) {
  return contains(list, program) || contains(list, base_name(program));
}

std::string ticked(std::string_view word) {
  std::string s = "`";
  s += word;
  s += '`';
  return s;
}

// The order is a contract: read_value chooses the field by index, a policy written as an array
// gives its values in this order, and to_json writes in it. The first three are string lists and
// the last two booleans.
constexpr std::array<const char*, 5> kKeys = {"denied_programs", "allowed_programs",
                                              "risky_programs", "require_approval_for_elevated",
                                              "assistant_requires_approval"};

// nlohmann keeps the last of duplicated keys silently, so duplicates are caught while parsing.
struct DuplicateKeyCheck {
  std::vector<std::vector<std::string>> seen;  // keys of each open object
  bool duplicate = false;

  bool operator()(int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    (void)depth;
    if (event == E::object_start) {
      // Each object gets its own key list, opened before its first key arrives, so seen.back()
      // exists whenever a key event comes.
      seen.emplace_back();
    } else if (event == E::object_end) {
      seen.pop_back();
    } else if (event == E::key) {
      auto key = parsed.get<std::string>();
      // Only the innermost open object is searched: {"a": {"b": 1}, "b": 2} has no duplicate,
      // {"a": {"b": 1, "b": 2}} has one.
      if (contains(seen.back(), key)) duplicate = true;
      seen.back().push_back(std::move(key));
    }
    // True keeps the parsed value; this callback only watches and drops nothing.
    return true;
  }
};

// Checks one value's type and stores it in the field at that index. A list is built aside and
// moved in only when every element is a string, so an error leaves the field as it was.
std::expected<void, std::string> read_value(Policy& p, std::size_t index, const nlohmann::json& v) {
  const std::string key = kKeys[index];
  if (index < 3) {
    if (!v.is_array()) return std::unexpected(key + " must be an array of strings");
    std::vector<std::string> list;
    for (const auto& e : v) {
      if (!e.is_string()) return std::unexpected(key + " must be an array of strings");
      list.push_back(e.get<std::string>());
    }
    (index == 0   ? p.denied_programs
     : index == 1 ? p.allowed_programs
                  : p.risky_programs) = std::move(list);
  } else {
    if (!v.is_boolean()) return std::unexpected(key + " must be true or false");
    (index == 3 ? p.require_approval_for_elevated : p.assistant_requires_approval) = v.get<bool>();
  }
  return {};
}

}  // namespace

// Only the risky list is filled. The deny-list and allow-list stay empty, and evaluate takes an
// empty allow-list as no restriction.
Policy Policy::default_policy() {
  Policy p;
  p.risky_programs = {"rm",      "rmdir", "mv",       "dd",       "mkfs",  "kill",
                      "killall", "pkill", "shutdown", "reboot",   "halt",  "chmod",
                      "chown",   "chgrp", "ln",       "truncate", "fdisk", "diskutil"};
  return p;
}

// The first rule that matches decides, so the order matters: both denials come before any
// approval, and a denied program can't be turned into one that merely needs a grant.
Verdict Policy::evaluate(const Command& cmd) const {
  const bool assistant = cmd.origin == Origin::Assistant;
  if (lists_program(denied_programs, cmd.program))
    return {Verdict::Deny{ticked(cmd.program) + " is on the control-plane deny-list"}};
  if (!allowed_programs.empty() && !contains(allowed_programs, cmd.program))
    return {Verdict::Deny{ticked(cmd.program) + " is not on the control-plane allow-list"}};
  // Holds users and the assistant alike; only the wording differs.
  if (cmd.privilege == Privilege::Elevated && require_approval_for_elevated)
    return {Verdict::NeedsApproval{
        assistant ? "the assistant requested privilege escalation \u2014 approve before running"
                  : "privilege escalation requested \u2014 confirm before running"}};
  if (assistant && !risky_programs.empty()) {
    const std::string* risky = nullptr;
    if (lists_program(risky_programs, cmd.program)) {
      risky = &cmd.program;
    } else {
      // Arguments are compared exactly, without the base name: "git rm x" is held because of its
      // argument, while "/bin/rm" as an argument does not match "rm".
      for (const auto& a : cmd.args) {
        if (contains(risky_programs, a)) {
          risky = &a;
          break;
        }
      }
    }
    if (risky)
      return {Verdict::NeedsApproval{ticked(*risky) +
                                     " can change or delete things \u2014 approve before running"}};
  }
  // Comes after the risky check so that a risky command keeps the more specific reason.
  if (assistant && assistant_requires_approval)
    return {Verdict::NeedsApproval{"assistant-proposed command \u2014 approve before running"}};
  return {Verdict::Allow{}};
}

std::expected<Policy, std::string> Policy::from_json(std::string_view text) {
  DuplicateKeyCheck check;
  nlohmann::json doc = nlohmann::json::parse(
      text,
      [&check](int d, nlohmann::json::parse_event_t e, nlohmann::json& j) {
        // The parser takes its callback by value, so the lambda refers to check; a copy would keep
        // the duplicate flag to itself.
        return check(d, e, j);
      },
      /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::unexpected("the policy is not valid JSON");
  if (check.duplicate) return std::unexpected("the policy names a key twice");

  Policy p = default_policy();
  // Missing keys keep their defaults and unknown keys are ignored, though a duplicate among them
  // has already been refused.
  if (doc.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = doc.find(kKeys[i]);
      if (it == doc.end()) continue;
      if (auto r = read_value(p, i, *it); !r) return std::unexpected(r.error());
    }
  } else if (doc.is_array()) {
    if (doc.size() > kKeys.size())
      return std::unexpected("the policy array has more than five values");
    // A shorter array sets only the leading fields, so [["x"]] changes the deny-list alone.
    for (std::size_t i = 0; i < doc.size(); ++i)
      if (auto r = read_value(p, i, doc[i]); !r) return std::unexpected(r.error());
  } else {
    return std::unexpected("the policy must be a JSON object");
  }
  return p;
}

std::string Policy::to_json() const {
  // ordered_json keeps insertion order; the plain json type would sort the keys.
  nlohmann::ordered_json j;
  j[kKeys[0]] = denied_programs;
  j[kKeys[1]] = allowed_programs;
  j[kKeys[2]] = risky_programs;
  j[kKeys[3]] = require_approval_for_elevated;
  j[kKeys[4]] = assistant_requires_approval;
  return j.dump(2);
}

void Enforcer::set_policy(Policy policy) {
  policy_ = std::move(policy);
  granted_.clear();
}

namespace {

// A word as it stands in a fingerprint: it can hold neither separator ("|" between the fields,
// U+001F between the arguments), every backslash in it starts an escape, and an empty word is
// not nothing. So the fingerprint splits back into exactly the words it was made of, and two
// commands share one only when they are the same command: "rm" with the one argument
// a<U+001F>b, or with no argument and with one empty one, each get their own.
void append_word(std::string& fp, std::string_view word) {
  // A literal \e argument has its backslash doubled below, so it can't be taken for this marker.
  if (word.empty()) fp += "\\e";
  for (char c : word) {
    if (c == '\\')
      fp += "\\\\";
    else if (c == '|')
      fp += "\\|";
    else if (c == '\x1f')
      fp += "\\x1f";
    else
      fp += c;
  }
}

}  // namespace

std::string Enforcer::fingerprint(const Command& cmd) {
  std::string fp;
  append_word(fp, cmd.program);
  fp += '|';
  for (std::size_t i = 0; i < cmd.args.size(); ++i) {
    if (i) fp += '\x1f';
    append_word(fp, cmd.args[i]);
  }
  fp += '|';
  fp += cmd.origin == Origin::User ? "User" : "Assistant";
  fp += '|';
  fp += cmd.privilege == Privilege::User ? "User" : "Elevated";
  return fp;
}

// Grants are not consulted, so a command already granted is still reported as needing approval.
Assessment Enforcer::assess(const Command& cmd) const {
  Assessment a{policy_.evaluate(cmd), std::nullopt};
  if (std::holds_alternative<Verdict::NeedsApproval>(a.verdict.value))
    a.approval_id = fingerprint(cmd);
  return a;
}

std::expected<void, std::string> Enforcer::authorize(const Command& cmd) {
  const Request one[] = {{cmd, std::nullopt}};
  auto r = authorize_all(one);
  if (r) return {};
  if (auto* need = std::get_if<Verdict::NeedsApproval>(&r.error().verdict.value))
    return std::unexpected("approval required: " + need->reason);
  // A refusal is never an Allow, so Deny is the one alternative left here.
  return std::unexpected(std::get<Verdict::Deny>(r.error().verdict.value).reason);
}

std::expected<void, Refusal> Enforcer::authorize_all(std::span<const Request> requests) {
  // A denial anywhere in the group decides before any approval is asked for: approving part of
  // what can never run would only lead to the denial.
  std::vector<std::optional<std::string>> reasons(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Request& r = requests[i];
    if (!r.command.program.empty()) {
      Verdict v = policy_.evaluate(r.command);
      if (std::holds_alternative<Verdict::Deny>(v.value))
        return std::unexpected(Refusal{i, std::move(v), r.command, std::nullopt});
      if (auto* need = std::get_if<Verdict::NeedsApproval>(&v.value)) reasons[i] = need->reason;
    }
    if (r.denial)
      return std::unexpected(
          Refusal{i, Verdict{Verdict::Deny{*r.denial}}, r.command, std::nullopt});
  }
  // Grants to spend, with the run each one is spent for.
  std::vector<std::pair<std::string, std::optional<std::size_t>>> to_spend;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Request& r = requests[i];
    std::optional<std::string>& reason = reasons[i];
    if (r.hold) reason = r.hold->reason;
    if (!reason) continue;
    const Command& subject = r.hold ? r.hold->approval : r.approval ? *r.approval : r.command;
    std::string id = fingerprint(subject);
    auto spent = std::find_if(to_spend.begin(), to_spend.end(),
                              [&id](const auto& s) { return s.first == id; });
    // The parts of one run share its approval.
    if (spent != to_spend.end() && r.run && spent->second == r.run) continue;
    if (granted_.contains(id) && spent == to_spend.end()) {
      to_spend.emplace_back(std::move(id), r.run);
      continue;
    }
    return std::unexpected(
        Refusal{i, Verdict{Verdict::NeedsApproval{std::move(*reason)}}, subject, std::move(id)});
  }
  for (const auto& [id, run] : to_spend) granted_.erase(id);
  return {};
}

void Enforcer::grant(std::string approval_id) {
  granted_.insert(std::move(approval_id));
}

}  // namespace balgin_core
