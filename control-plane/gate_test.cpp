/*
 * Each test hands pipelines to look_through and compares the requests it returns, in order, with
 * expected ones. A line of text goes through read_line into pipelines, look_through judges each
 * one against the fixture's context, and show turns each request back into text. The fixture's
 * file map and reader stand in for the disk and the shell, so nothing is run. The last test leaves
 * look_through out and gives hand-built requests to an Enforcer, whose grants carry over from one
 * call to the next, so its steps depend on their order.
 */
#include "control-plane/gate.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace balgin_core {
namespace {

// Words split at blanks; "|" between commands, "<", ">" and ">>" before a target, "&&" between
// pipelines, NAME=value in front as assignments. Enough of a shell to write the rows below.
std::vector<std::vector<LineCommand>> read_line(std::string_view text) {
  // There is at least one pipeline holding at least one command from here on, which is what makes
  // the back().back() below valid. Empty text therefore reads as one command with an empty
  // program, not as an empty line.
  std::vector<std::vector<LineCommand>> line(1);
  line.back().emplace_back();
  std::istringstream in{std::string(text)};
  std::string w;
  while (in >> w) {
    // Fetched anew for each word, because "|" and "&&" append to these vectors and can move the
    // command that an older reference named.
    LineCommand& lc = line.back().back();
    if (w == "|") {
      line.back().emplace_back();
    } else if (w == "&&") {
      // The 1 is a size: the new pipeline starts with one empty command, ready for the next word.
      line.emplace_back(1);
    } else if (w == "<" || w == ">" || w == ">>") {
      // The target is simply the next word. When the text ends after the operator, it stays empty
      // and the redirection is still recorded.
      std::string target;
      in >> target;
      lc.redirects.push_back({w == "<"   ? Redirection::Kind::In
                              : w == ">" ? Redirection::Kind::Out
                                         : Redirection::Kind::Append,
                              target});
    } else if (lc.command.program.empty() && w.find('=') != std::string::npos) {
      // A word with "=" counts as an assignment only while no program has been seen. `PATH=/x`
      // alone gives an assignment-only command, while in `env A=1 -u B ls` the program is already
      // `env`, so `A=1` lands in its arguments.
      lc.assignments.push_back(w);
    } else if (lc.command.program.empty()) {
      lc.command.program = w;
    } else {
      // Operators are known only as whole words, so `$3>=100&&$1||$2` stays one argument. Quotes,
      // ";" and "&" have no meaning here either: `'rm x'` becomes the two arguments `'rm` and
      // `x'`, and the ";" that ends `find -exec` reaches the gate as an argument.
      lc.command.args.push_back(w);
    }
  }
  return line;
}

// Joined with single blanks and no quoting, so the bounds between arguments are lost: `-c` with
// `rm x` prints the same as three separate arguments.
std::string words(const Command& c) {
  std::string s = c.program;
  for (const auto& a : c.args) s += " " + a;
  return s;
}

// Cut from the end of a hold's reason by show, which keeps it out of every expected row. A reason
// that lacks it is printed whole.
const std::string kApprove = " \u2014 approve before running";

// One request as a line of text: what is judged, and for what the approval would be.
std::string show(const Request& r) {
  std::string s;
  // The order decides what a row can show: a denial hides a hold, and a hold hides the request's
  // own command. A denial prints no approval, which is why the "deny" rows have no "for [...]".
  if (r.denial) {
    s = "deny " + *r.denial;
  } else if (r.hold) {
    std::string reason = r.hold->reason;
    if (reason.ends_with(kApprove)) reason.resize(reason.size() - kApprove.size());
    s = "hold " + reason + " for [" + words(r.hold->approval) + "]";
  } else {
    // A plain request with no "for [...]" carries no approval of its own. Rows such as `ls -l`
    // rely on this to show that nothing beyond the command's words was found.
    s = words(r.command);
    if (r.approval) s += " for [" + words(*r.approval) + "]";
  }
  return s;
}

class Gate : public ::testing::Test {
 protected:
  // Pipelines are judged one at a time and their requests joined in line order, so the result does
  // not show where one pipeline ends and the next begins.
  std::vector<std::string> look(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& p : read_line(text))
      for (const auto& r : look_through(p, ctx_)) out.push_back(show(r));
    return out;
  }

  // Keys are absolute, so a relative name in a row is found only after it has been taken from `/w`
  // and its `..` resolved, as with `../w/notes.txt`. The root has no entry and counts as missing,
  // so the refusal of `rm -rf /` cannot depend on finding a directory there.
  std::map<std::string, PathKind> files_ = {
      {"/w/notes.txt", PathKind::Regular}, {"/w/nums.txt", PathKind::Regular},
      {"/w/sub", PathKind::Directory},     {"/w/sub/notes.txt", PathKind::Regular},
      {"/w/fifo", PathKind::Other},        {"/h", PathKind::Directory},
  };
  // Member order matters in this list: cwd, home, kind_of, parse. The first function reads files_
  // through the fixture at each call, so a copy of ctx_ still looks at this fixture's map and must
  // not outlive it.
  LineContext ctx_{"/w", "/h",
                   [this](const std::string& path) {
                     // An exact text match: `/w/sub` is a directory, but `/w/sub/` would come back
                     // as missing.
                     auto it = files_.find(path);
                     return it == files_.end() ? PathKind::Missing : it->second;
                   },
                   [](std::string_view text) {
                     // Shell text in shell text stays one word.
                     if (text.starts_with("sh -c ")) {
                       // The prefix is six characters long, and all that follows becomes the
                       // single argument after `-c`. For `sh -c sh -c ls` that is `sh -c ls`.
                       // Splitting at blanks would leave only `sh` as the inner text and lose the
                       // nesting.
                       LineCommand lc{{}, {"sh", {"-c", std::string(text.substr(6))}}, {}};
                       return std::optional<std::vector<std::vector<LineCommand>>>({{lc}});
                     }
                     // This reader accepts any text, so a hold on shell text in the rows does not
                     // come from a failed parse. `sh -c if` would read as a program named `if`,
                     // and it is look_through that must refuse it.
                     return std::optional<std::vector<std::vector<LineCommand>>>(read_line(text));
                   }};
};

using Rows = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Whole lists are compared, so a request that is extra, missing or out of order fails its row.
// EXPECT lets the remaining rows run, and the line is printed to tell which one failed.
void check(const Rows& rows, const std::function<std::vector<std::string>(std::string_view)>& f) {
  for (const auto& [line, want] : rows) EXPECT_EQ(f(line), want) << line;
}

// Each row pairs a line with the requests expected from it. "x for [y]" means that x is judged but
// y is what gets approved. Wrappers are peeled one layer per request: `nice -n 5 timeout 3 ls`
// gives itself, then `timeout 3 ls`, then `ls`, all for the full line. In the long `env` row the
// last `env` is held, so `ls` never appears by itself.
TEST_F(Gate, WhatEachCommandBringsAndWhatItsApprovalIsFor) {
  const Rows rows = {
      {"ls -l", {"ls -l"}},
      // Text fed to a shell: the pipeline is what is approved.
      {"cat s | sh",
       {"cat s", "sh for [cat s | sh]", "hold `sh` runs what is piped into it for [cat s | sh]"}},
      {"sh < s", {"sh for [sh < s]", "hold `sh` runs what it reads from `s` for [sh < s]"}},
      {"bash -x s",
       {"bash -x s for [bash -x s]", "hold `bash` runs the script `s` for [bash -x s]"}},
      {"sh -o errexit s",
       {"sh -o errexit s for [sh -o errexit s]",
        "hold `sh` runs the script `s` for [sh -o errexit s]"}},
      {"bash --rcfile x",
       {"bash --rcfile x for [bash --rcfile x]",
        "hold `bash` runs with an option this shell cannot see into for [bash --rcfile x]"}},
      {"sh", {"sh"}},
      {"zsh --version", {"zsh --version"}},
      // Shell text is a line of its own; its commands are approved as the command that runs them.
      {"sh -c ls", {"sh -c ls for [sh -c ls]", "ls for [sh -c ls]"}},
      {"/bin/bash -lc ls",
       {"/bin/bash -lc ls for [/bin/bash -lc ls]", "ls for [/bin/bash -lc ls]"}},
      {"sh -c if",
       {"sh -c if for [sh -c if]",
        "hold `sh -c` runs text this shell cannot see into for [sh -c if]"}},
      {"sh -c PATH=/x",
       {"sh -c PATH=/x for [sh -c PATH=/x]", "hold `PATH` changes what runs for [sh -c PATH=/x]"}},
      {"sh -c", {"sh -c"}},
      // Interpreters of other languages are never seen into.
      {"python3.12 -c x",
       {"python3.12 -c x for [python3.12 -c x]",
        "hold `python3.12` runs the code it is given for [python3.12 -c x]"}},
      {"perl --version", {"perl --version"}},
      {"echo x | node",
       {"echo x", "node for [echo x | node]",
        "hold `node` runs what is piped into it for [echo x | node]"}},
      {"awk {print} x", {"awk {print} x"}},
      {"awk -F: $3>=100&&$1||$2 x", {"awk -F: $3>=100&&$1||$2 x"}},
      {"awk $1>5", {"awk $1>5"}},
      {"awk BEGIN{system(\"rm\")}",
       {"awk BEGIN{system(\"rm\")} for [awk BEGIN{system(\"rm\")}]",
        "hold `awk` runs commands or writes files from its program for [awk "
        "BEGIN{system(\"rm\")}]"}},
      {"gawk {print>\"out\"}",
       {"gawk {print>\"out\"} for [gawk {print>\"out\"}]",
        "hold `gawk` runs commands or writes files from its program for [gawk {print>\"out\"}]"}},
      {"awk {print|\"sh\"}",
       {"awk {print|\"sh\"} for [awk {print|\"sh\"}]",
        "hold `awk` runs commands or writes files from its program for [awk {print|\"sh\"}]"}},
      {"awk -f prog x",
       {"awk -f prog x for [awk -f prog x]",
        "hold `awk` runs a program this shell cannot see into for [awk -f prog x]"}},
      {"busybox rm -rf /",
       {"busybox rm -rf / for [busybox rm -rf /]", "rm -rf / for [busybox rm -rf /]",
        "deny `rm -r` would remove everything under `/`"}},
      {"env env env env env env env env env env ls",
       {"env env env env env env env env env env ls for [env env env env env env env env env env "
        "ls]",
        "env env env env env env env env env ls for [env env env env env env env env env env ls]",
        "env env env env env env env env ls for [env env env env env env env env env env ls]",
        "env env env env env env env ls for [env env env env env env env env env env ls]",
        "env env env env env env ls for [env env env env env env env env env env ls]",
        "env env env env env ls for [env env env env env env env env env env ls]",
        "env env env env ls for [env env env env env env env env env env ls]",
        "env env env ls for [env env env env env env env env env env ls]",
        "env env ls for [env env env env env env env env env env ls]",
        "env ls for [env env env env env env env env env env ls]",
        "hold `env` is nested too deep to see what it runs for [env env env env env env env env "
        "env env ls]"}},
      {"eval ls",
       {"eval ls for [eval ls]",
        "hold `eval` runs the text it is given as commands for [eval ls]"}},
      {". ./env",
       {". ./env for [. ./env]", "hold `.` runs the text it is given as commands for [. ./env]"}},
      // find and xargs: what they run is judged as that command.
      {"find . -exec ls {} ;",
       {"find . -exec ls {} ; for [find . -exec ls {} ;]", "ls {} for [find . -exec ls {} ;]"}},
      {"find a b -ok rm {} + -print",
       {"find a b -ok rm {} + -print for [find a b -ok rm {} + -print]",
        "rm {} for [find a b -ok rm {} + -print]"}},
      {"find -L a -delete",
       {"find -L a -delete for [find -L a -delete]", "rm -r a for [find -L a -delete]"}},
      {"find -name x -delete",
       {"find -name x -delete for [find -name x -delete]", "rm -r . for [find -name x -delete]"}},
      {"find . -fprint notes.txt",
       {"find . -fprint notes.txt for [find . -fprint notes.txt]",
        "hold `find -fprint` would overwrite `notes.txt` for [find . -fprint notes.txt]"}},
      {"ls | xargs -n 1 -I {} wc",
       {"ls", "xargs -n 1 -I {} wc for [ls | xargs -n 1 -I {} wc]",
        "wc for [ls | xargs -n 1 -I {} wc]"}},
      {"xargs -0", {"xargs -0"}},
      {"xargs bash",
       {"xargs bash for [xargs bash]", "bash for [xargs bash]",
        "hold `bash` runs the files it is given for [xargs bash]"}},
      // Wrappers run their command as it is.
      {"env A=1 -u B ls", {"env A=1 -u B ls for [env A=1 -u B ls]", "ls for [env A=1 -u B ls]"}},
      {"env -S 'rm x'",
       {"env -S 'rm x' for [env -S 'rm x']",
        "hold `env` runs a command this shell cannot see for [env -S 'rm x']"}},
      {"nice -n 5 timeout 3 ls",
       {"nice -n 5 timeout 3 ls for [nice -n 5 timeout 3 ls]",
        "timeout 3 ls for [nice -n 5 timeout 3 ls]", "ls for [nice -n 5 timeout 3 ls]"}},
      {"command -v ls", {"command -v ls"}},
      {"sudo -u me ls", {"sudo -u me ls for [sudo -u me ls]", "ls for [sudo -u me ls]"}},
      // Writing over files that exist, and only those.
      {"ls > notes.txt",
       {"ls for [ls > notes.txt]", "hold `>` would overwrite `notes.txt` for [ls > notes.txt]"}},
      {"ls > new.txt", {"ls"}},
      {"ls > sub", {"ls"}},
      {"ls > fifo", {"ls"}},
      {"ls >> notes.txt", {"ls"}},
      {"cp a sub", {"cp a sub"}},
      {"cp x/notes.txt sub/",
       {"cp x/notes.txt sub/ for [cp x/notes.txt sub/]",
        "hold `cp` would overwrite `sub/notes.txt` for [cp x/notes.txt sub/]"}},
      {"cp --target-directory=sub notes.txt",
       {"cp --target-directory=sub notes.txt for [cp --target-directory=sub notes.txt]",
        "hold `cp` would overwrite `sub/notes.txt` for [cp --target-directory=sub notes.txt]"}},
      {"cp -n nums.txt notes.txt", {"cp -n nums.txt notes.txt"}},
      {"cp --update=none nums.txt notes.txt", {"cp --update=none nums.txt notes.txt"}},
      {"mv -- nums.txt ../w/notes.txt",
       {"mv -- nums.txt ../w/notes.txt for [mv -- nums.txt ../w/notes.txt]",
        "hold `mv` would overwrite `../w/notes.txt` for [mv -- nums.txt ../w/notes.txt]"}},
      {"ln -s nums.txt notes.txt", {"ln -s nums.txt notes.txt"}},
      {"ln -sf /x/notes.txt",
       {"ln -sf /x/notes.txt for [ln -sf /x/notes.txt]",
        "hold `ln -f` would replace `notes.txt` for [ln -sf /x/notes.txt]"}},
      {"ln -f notes.txt sub",
       {"ln -f notes.txt sub for [ln -f notes.txt sub]",
        "hold `ln -f` would replace `sub/notes.txt` for [ln -f notes.txt sub]"}},
      {"tar -xkf a.tar", {"tar -xkf a.tar"}},
      {"tar --extract -f a.tar",
       {"tar --extract -f a.tar for [tar --extract -f a.tar]",
        "hold `tar -x` would overwrite the files it extracts for [tar --extract -f a.tar]"}},
      {"tar -czf a.tgz --exclude x .", {"tar -czf a.tgz --exclude x ."}},
      {"unzip -n a.zip", {"unzip -n a.zip"}},
      {"curl -sSLo notes.txt u",
       {"curl -sSLo notes.txt u for [curl -sSLo notes.txt u]",
        "hold `curl -o` would overwrite `notes.txt` for [curl -sSLo notes.txt u]"}},
      {"curl -H notes.txt -o - u", {"curl -H notes.txt -o - u"}},
      {"curl -O https://host/a/notes.txt?x=1",
       {"curl -O https://host/a/notes.txt?x=1 for [curl -O https://host/a/notes.txt?x=1]",
        "hold `curl -O` would overwrite `notes.txt` for [curl -O https://host/a/notes.txt?x=1]"}},
      {"curl -O https://notes.txt", {"curl -O https://notes.txt"}},
      {"wget --output-document=notes.txt u",
       {"wget --output-document=notes.txt u for [wget --output-document=notes.txt u]",
        "hold `wget -O` would overwrite `notes.txt` for [wget --output-document=notes.txt u]"}},
      {"wget -O - u", {"wget -O - u"}},
      {"curl -c notes.txt -D nums.txt u",
       {"curl -c notes.txt -D nums.txt u for [curl -c notes.txt -D nums.txt u]",
        "hold `curl -c` would overwrite `notes.txt` for [curl -c notes.txt -D nums.txt u]",
        "hold `curl -D` would overwrite `nums.txt` for [curl -c notes.txt -D nums.txt u]"}},
      {"wget -o notes.txt u",
       {"wget -o notes.txt u for [wget -o notes.txt u]",
        "hold `wget -o` would overwrite `notes.txt` for [wget -o notes.txt u]"}},
      {"tee -a notes.txt", {"tee -a notes.txt"}},
      {"sort -o notes.txt nums.txt",
       {"sort -o notes.txt nums.txt for [sort -o notes.txt nums.txt]",
        "hold `sort -o` would overwrite `notes.txt` for [sort -o notes.txt nums.txt]"}},
      {"sed -ni p x",
       {"sed -ni p x for [sed -ni p x]",
        "hold `sed -i` rewrites the files it is given for [sed -ni p x]"}},
      {"sed -e s/i/j/ x", {"sed -e s/i/j/ x"}},
      // A removal of the root or of home is refused, however the path is written.
      {"rm -rf /", {"rm -rf / for [rm -rf /]", "deny `rm -r` would remove everything under `/`"}},
      {"rm -r ../../..",
       {"rm -r ../../.. for [rm -r ../../..]", "deny `rm -r` would remove everything under `/`"}},
      {"rm -R ../h/.",
       {"rm -R ../h/. for [rm -R ../h/.]", "deny `rm -r` would remove the home folder `/h`"}},
      {"rm -r ${HOME}",
       {"rm -r ${HOME} for [rm -r ${HOME}]", "deny `rm -r` would remove the home folder `/h`"}},
      {"rm -r -- -x ~/",
       {"rm -r -- -x ~/ for [rm -r -- -x ~/]", "deny `rm -r` would remove the home folder `/h`"}},
      {"rm -r ~/x /hx", {"rm -r ~/x /hx"}},
      {"rm -f /", {"rm -f /"}},
      {"rm --force /", {"rm --force /"}},
  };
  // In the removal rows above, `../../..` climbs from `/w` and stops at the root, and `~` and
  // `${HOME}` both stand for the context's home. `/hx` passes, so home is compared as a whole path
  // and not as a prefix. `--force` contains an "r" but does not count as recursive.
  check(rows, [this](std::string_view line) { return look(line); });
}

TEST_F(Gate, ShellTextIsSeenIntoOnlyWhenThisShellReadsItTheSame) {
  // Built directly because read_line splits at blanks and could not keep a text such as `ls -l 'a
  // b'` as one argument.
  auto shell_text = [](std::string text) {
    return std::vector<LineCommand>{{{}, {"sh", {"-c", std::move(text)}}, {}}};
  };
  // Each text is `ls` plus one character, and the fixture's reader would accept them all. The
  // newline and carriage return would even vanish as blanks, so the hold has to come from
  // look_through checking the raw text.
  for (char c : std::string("$`(){}*?[]~#!\\\n\r")) {
    const std::string text = std::string("ls") + c;
    auto got = look_through(shell_text(text), ctx_);
    // ASSERT, not EXPECT, because got[1] is read next and would be out of range if only the
    // shell's own request came back.
    ASSERT_EQ(got.size(), 2u) << text;
    EXPECT_EQ(show(got[1]),
              "hold `sh -c` runs text this shell cannot see into for [sh -c " + text + "]")
        << text;
  }
  // Written without blanks, `a>&b` is a single word to the fixture's reader, so here too the hold
  // can only come from a check on the text itself.
  for (std::string op : {">&", "&>", "<&", "<>", ">|", "|&", "<<"}) {
    auto got = look_through(shell_text("a" + op + "b"), ctx_);
    ASSERT_EQ(got.size(), 2u) << op;
    EXPECT_TRUE(got[1].hold) << op;
  }
  // Quotes, pipes, lists and the background are read alike.
  auto plain = look_through(shell_text("ls -l 'a b' | wc ; pwd &"), ctx_);
  // Looks at all the requests, since a hold on any part would mean the text was not accepted. No
  // exact list is compared, because read_line leaves the quotes, ";" and "&" in the arguments.
  EXPECT_FALSE(
      std::any_of(plain.begin(), plain.end(), [](const Request& r) { return r.hold.has_value(); }));
  // Without a reader, or with text it cannot parse, nothing is seen into.
  for (auto parse : {LineContext{}.parse, decltype(LineContext{}.parse)([](std::string_view) {
                       return std::optional<std::vector<std::vector<LineCommand>>>();
                     })}) {
    // Works on a copy because the nesting loop below still needs the reader in ctx_. The first
    // value tried is an empty std::function, which throws when called, so look_through has to test
    // it before use; the second can be called but returns nothing.
    LineContext blind = ctx_;
    blind.parse = parse;
    auto got = look_through(read_line("sh -c ls")[0], blind);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[1].hold);
  }
  // Shells in shells are seen into eight deep, and held past that.
  std::string nested = "ls";
  // The text is wrapped once more after each check, so at step n the command holds n shells: `sh
  // -c` around `ls` at 1, around `sh -c ls` at 2. Step 8 must pass and step 9 must be held, which
  // pins the limit from both sides.
  for (int depth = 1; depth <= 9; ++depth) {
    auto got = look_through(shell_text(nested), ctx_);
    nested = "sh -c " + nested;
    const bool held = std::any_of(got.begin(), got.end(), [](const Request& r) { return r.hold; });
    EXPECT_EQ(held, depth > 8) << nested;
  }
}

TEST_F(Gate, ARunsRequestsShareItsNumber) {
  auto got = look_through(read_line("ls | sh -c rm | xargs ls")[0], ctx_);
  std::vector<std::size_t> runs;
  // 99 matches no command's position in this pipeline, so a request without a run number shows up
  // as a mismatch.
  for (const auto& r : got) runs.push_back(r.run.value_or(99));
  // `ls` is run 0, `sh -c rm` and the `rm` inside it are both run 1, and `xargs ls` and its `ls`
  // are both run 2. The number follows the command's place in the pipeline, not the request's
  // place in the list.
  EXPECT_EQ(runs, (std::vector<std::size_t>{0, 1, 1, 2, 2}));
}

TEST(GateGrants, PartsOfOneRunShareOneGrantAndDenialsComeFirst) {
  const Command line{"sh", {"-c", "rm a; rm b"}, Origin::Assistant, Privilege::User};
  // Makes one `rm` request that is approved as the whole `sh` line. Requests with the same run
  // number count as parts of one execution of that line.
  auto part = [&line](std::string arg, std::size_t run) {
    Request r{{"rm", {std::move(arg)}, Origin::Assistant, Privilege::User}, std::nullopt};
    r.approval = line;
    r.run = run;
    return r;
  };
  Enforcer e(Policy::default_policy());
  const std::vector<Request> once = {part("a", 0), part("b", 0)};
  auto held = e.authorize_all(once);
  ASSERT_FALSE(held.has_value());
  // The id to grant is that of the whole `sh` line, not of `rm a`, so a single approval can cover
  // both parts.
  EXPECT_EQ(held.error().approval_id, Enforcer::fingerprint(line));
  e.grant(Enforcer::fingerprint(line));
  EXPECT_TRUE(e.authorize_all(once).has_value());
  EXPECT_FALSE(e.authorize_all(once).has_value());  // spent

  // The same command twice is two runs and needs a grant for each.
  e.grant(Enforcer::fingerprint(line));
  // Same command and same approval, but runs 0 and 1, so two grants are needed and only one is
  // there. The call must fail without using that one up, which the `once` call after it proves by
  // succeeding.
  const std::vector<Request> twice = {part("a", 0), part("a", 1)};
  EXPECT_FALSE(e.authorize_all(twice).has_value());
  EXPECT_TRUE(e.authorize_all(once).has_value());  // the grant was left for a whole run

  // A denial later in the group is the answer, not the approval before it.
  Request never = part("b", 1);
  never.denial = "`rm -r` would remove everything under `/`";
  // The grant was spent just above, so the first request lacks its approval while the second is
  // denied. Both could be the answer, and the checks below require the later denial to win.
  const std::vector<Request> doomed = {part("a", 0), never};
  auto refused = e.authorize_all(doomed);
  ASSERT_FALSE(refused.has_value());
  // The index points at the denied request within the group, not at the first one that failed to
  // pass.
  EXPECT_EQ(refused.error().index, 1u);
  EXPECT_EQ(refused.error().verdict, (Verdict{Verdict::Deny{*never.denial}}));
  // A denial offers no id, so a caller has nothing to grant that would let the group through.
  EXPECT_FALSE(refused.error().approval_id.has_value());
}

}  // namespace
}  // namespace balgin_core
