#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace balgin_core {

enum class Origin { User, Assistant };
enum class Privilege { User, Elevated };

struct Command {
  std::string program;
  std::vector<std::string> args;
  Origin origin = Origin::User;
  Privilege privilege = Privilege::User;
};

struct Verdict {
  struct Allow {
    bool operator==(const Allow&) const = default;
  };
  struct Deny {
    std::string reason;
    bool operator==(const Deny&) const = default;
  };
  struct NeedsApproval {
    std::string reason;
    bool operator==(const NeedsApproval&) const = default;
  };
  std::variant<Allow, Deny, NeedsApproval> value;

  bool operator==(const Verdict&) const = default;
};

struct Assessment {
  Verdict verdict;
  // Present exactly when the verdict is NeedsApproval.
  std::optional<std::string> approval_id;
};

class ControlPlane {
 public:
  virtual ~ControlPlane() = default;
  virtual Verdict evaluate(const Command& cmd) const = 0;
};

struct Policy : ControlPlane {
  std::vector<std::string> denied_programs;
  std::vector<std::string> allowed_programs;
  std::vector<std::string> risky_programs;
  bool require_approval_for_elevated = true;
  bool assistant_requires_approval = false;

  static Policy default_policy();

  Verdict evaluate(const Command& cmd) const override;

  // Reads the document; the error text says what was wrong with it.
  static std::expected<Policy, std::string> from_json(std::string_view text);
  // Pretty printed, two spaces per level, keys in field order.
  std::string to_json() const;

  bool operator==(const Policy& o) const {
    return denied_programs == o.denied_programs && allowed_programs == o.allowed_programs &&
           risky_programs == o.risky_programs &&
           require_approval_for_elevated == o.require_approval_for_elevated &&
           assistant_requires_approval == o.assistant_requires_approval;
  }
};

// One command of several that are judged together, such as the commands of one line.
struct Request {
  Command command;  // what the policy judges; a command without a program is not judged
  // A reason of the caller's own to hold the command for approval whatever the policy allows (a
  // denial still stands), and the command the approval is then for, which may say more than
  // `command` does (its variable assignments, say).
  struct Hold {
    std::string reason;
    Command approval;
  };
  std::optional<Hold> hold;
  // A reason of the caller's own to refuse the command outright, whatever the policy says.
  std::optional<std::string> denial = std::nullopt;
  // The command an approval is for when it is not `command` itself, such as the line that runs it
  // (`command` is then what `find -exec` or `sh -c` would run). A hold's own approval comes first.
  std::optional<Command> approval = std::nullopt;
  // Requests of one run of a command (its own words and what it would run) share one grant for
  // the same approval; without a run, every request needs a grant of its own.
  std::optional<std::size_t> run = std::nullopt;
};

// Why a group of commands may not run: the first command refused.
struct Refusal {
  std::size_t index;                       // of the request refused
  Verdict verdict;                         // Deny or NeedsApproval, with its reason
  Command subject;                         // the command an approval would be for
  std::optional<std::string> approval_id;  // present exactly for NeedsApproval
};

class Enforcer {
 public:
  explicit Enforcer(Policy policy) : policy_(std::move(policy)) {}
  static Enforcer create(Policy policy) { return Enforcer(std::move(policy)); }

  // Replacing the policy forgets every grant: they were given under the old rules.
  void set_policy(Policy policy);
  const Policy& policy() const { return policy_; }

  static std::string fingerprint(const Command& cmd);
  Assessment assess(const Command& cmd) const;
  // Uses up one matching grant when the command needs approval; the error is the refusal text.
  std::expected<void, std::string> authorize(const Command& cmd);
  // All or nothing: every command must be allowed or have a grant of its own (one grant is one
  // run, also when a command comes twice), and only then are the grants used up. A refusal part
  // way through leaves every grant in place for when the commands come back approved.
  std::expected<void, Refusal> authorize_all(std::span<const Request> requests);
  void grant(std::string approval_id);

 private:
  Policy policy_;
  std::unordered_set<std::string> granted_;
};

}  // namespace balgin_core
