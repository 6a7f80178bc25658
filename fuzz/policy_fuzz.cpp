// The policy reader under any policy.json or set_policy text.
//
// Properties: reading never crashes or throws; an accepted document written back reads again
// as an equal policy and writes the same text; evaluating commands under it never crashes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "control-plane/policy.hpp"
#include "fuzz/check.hpp"

using balgin_core::Command;
using balgin_core::Enforcer;
using balgin_core::Origin;
using balgin_core::Policy;
using balgin_core::Privilege;
using balgin_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto policy = Policy::from_json(text);
  if (!policy) {
    check(!policy.error().empty(), "a refused document without a reason");
    return 0;
  }
  const std::string written = policy->to_json();
  const auto again = Policy::from_json(written);
  check(again.has_value(), "a written policy is refused when read back");
  check(*again == *policy, "a written policy reads back different");
  check(again->to_json() == written, "writing a policy twice gives different texts");

  // Every program the document names, and one it does not, from both origins.
  Enforcer enforcer(*policy);
  auto assess = [&](const std::string& program) {
    for (Origin origin : {Origin::User, Origin::Assistant}) {
      for (Privilege privilege : {Privilege::User, Privilege::Elevated}) {
        const Command cmd{program, {"-x", program}, origin, privilege};
        const auto a = enforcer.assess(cmd);
        const bool needs =
            std::holds_alternative<balgin_core::Verdict::NeedsApproval>(a.verdict.value);
        check(needs == a.approval_id.has_value(), "an approval id without a held verdict");
        if (a.approval_id) {
          enforcer.grant(*a.approval_id);
          check(enforcer.authorize(cmd).has_value(), "a granted command is still held");
        }
      }
    }
  };
  for (const auto* list :
       {&policy->denied_programs, &policy->allowed_programs, &policy->risky_programs})
    for (const auto& program : *list) assess(program);
  assess("ls");
  return 0;
}
