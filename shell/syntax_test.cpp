#include "shell/syntax.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace balgin_shell;

// The tree's shape in a short form, to compare whole trees in a table.
std::string shape(const NodePtr& n) {
  if (!n) return "-";
  std::string s;
  switch (n->kind) {
    case Node::Kind::Simple: {
      s = "S(";
      for (const auto& a : n->assigns) s += a + " ";
      for (const auto& w : n->words) s += w + " ";
      for (const auto& r : n->redirs) {
        s += std::to_string(r.fd) + "r" + std::to_string(static_cast<int>(r.op)) + r.target;
        if (r.here) s += "[" + r.here->body + (r.here->quoted ? "]q " : "] ");
        else s += " ";
      }
      if (s.back() == ' ') s.pop_back();
      return s + ")";
    }
    case Node::Kind::Pipeline: s = n->bang ? "!P(" : "P("; break;
    case Node::Kind::AndOr: s = "A" + std::string(n->ops.begin(), n->ops.end()) + "("; break;
    case Node::Kind::List:
      s = "L";
      for (bool a : n->async) s += a ? "&" : ";";
      s += "(";
      break;
    case Node::Kind::Subshell: s = "Sub("; break;
    case Node::Kind::Group: s = "G("; break;
    case Node::Kind::If: s = "If("; break;
    case Node::Kind::While: s = "While("; break;
    case Node::Kind::Until: s = "Until("; break;
    case Node::Kind::For: {
      s = "For " + n->name + (n->has_in ? " in" : "");
      for (const auto& w : n->words) s += " " + w;
      s += "(";
      break;
    }
    case Node::Kind::Case: {
      s = "Case " + n->word + "(";
      for (const auto& it : n->items) {
        for (const auto& p : it.patterns) s += p + "|";
        s += shape(it.body) + ",";
      }
      return s + ")";
    }
    case Node::Kind::Function: s = "F " + n->name + "("; break;
  }
  for (std::size_t i = 0; i < n->kids.size(); ++i) s += (i ? "," : "") + shape(n->kids[i]);
  return s + ")";
}

TEST(Syntax, Trees) {
  struct Row {
    const char* text;
    const char* tree;
  };
  const Row rows[] = {
      {"", "-"},
      {"# only a comment", "-"},
      {"echo a # c", "L;(S(echo a))"},
      {"echo a#b", "L;(S(echo a#b))"},
      {"a=1 b=2 cmd x=3", "L;(S(a=1 b=2 cmd x=3))"},
      {"a | b | c", "L;(P(S(a),S(b),S(c)))"},
      {"! a | b", "L;(!P(S(a),S(b)))"},
      {"a && b || c", "L;(A&|(S(a),S(b),S(c)))"},
      {"a & b; c", "L&;;(S(a),S(b),S(c))"},
      {"a\nb\n\nc", "L;;;(S(a),S(b),S(c))"},
      {"a &&\nb", "L;(A&(S(a),S(b)))"},
      {"a |\n b", "L;(P(S(a),S(b)))"},
      {"ls 2>err >>out <in 2>&1 >&- 3<>f >|c", "L;(S(ls 2r1err 1r2out 0r0in 2r51 1r5- 3r6f 1r3c))"},
      {"echo 2>x 22>y", "L;(S(echo 22 2r1x 1r1y))"},
      {"(a; b) > f", "L;(Sub(L;;(S(a),S(b))))"},
      {"{ a; b; }", "L;(G(L;;(S(a),S(b))))"},
      {"if a; then b; elif c; then d; else e; fi", "L;(If(L;(S(a)),L;(S(b)),L;(S(c)),L;(S(d)),L;(S(e))))"},
      {"while a; do b; done; until c; do d; done", "L;;(While(L;(S(a)),L;(S(b))),Until(L;(S(c)),L;(S(d))))"},
      {"for i in a 'b c'; do echo $i; done", "L;(For i in a 'b c'(L;(S(echo $i))))"},
      {"for i do x; done", "L;(For i(L;(S(x))))"},
      {"case $x in a|b) one;; (c) ;; *) two; esac", "L;(Case $x(a|b|L;(S(one)),c|-,*|L;(S(two)),))"},
      {"f() { echo $1; }", "L;(F f(G(L;(S(echo $1)))))"},
      {"f()\n{ x; }", "L;(F f(G(L;(S(x)))))"},
      {"echo $(a; b) `c` \"$(d \")\")\" ${x:-$(e)}", "L;(S(echo $(a; b) `c` \"$(d \")\")\" ${x:-$(e)}))"},
      {"echo $(case x in x) y;; esac)", "L;(S(echo $(case x in x) y;; esac)))"},
      {"echo $((1+(2*3)))", "L;(S(echo $((1+(2*3)))))"},
      {"cat <<EOF\na $x\nEOF", "L;(S(cat 0r7EOF[a $x\n]))"},
      {"cat <<'E'; cat <<-T\n$x\nE\n\t\tx\n\tT", "L;;(S(cat 0r7'E'[$x\n]q),S(cat 0r7T[x\n]))"},
      {"echo a\\\nb", "L;(S(echo a\\\nb))"},
      {"echo if then fi", "L;(S(echo if then fi))"},
      {"f() echo x", "L;(F f(S(echo x)))"},
  };
  for (const auto& r : rows) {
    auto t = parse_program(r.text);
    ASSERT_TRUE(t) << r.text << ": " << t.error().message;
    EXPECT_EQ(shape(*t), r.tree) << r.text;
  }
}

TEST(Syntax, UnfinishedAndWrongText) {
  struct Row {
    const char* text;
    bool incomplete;
  };
  const Row rows[] = {
      {"echo 'a", true},         {"echo \"a", true},      {"echo `a", true},
      {"echo $(a", true},        {"echo ${a", true},      {"echo $((1+", true},
      {"if a; then b", true},    {"if a", true},          {"while a; do", true},
      {"for i in a", true},      {"case x in", true},     {"case x in a) b;;", true},
      {"{ a;", true},            {"( a", true},           {"a |", true},
      {"a &&", true},            {"cat <<EOF\nabc", true}, {"f() {", true},
      {"fi", false},             {"a;;", false},          {"| a", false},
      {"if a; fi", false},       {"a && && b", false},    {"( )", false},
      {"case x in a b) ;; esac", false}, {"for 1 in a; do :; done", false},
      {"1f() { :; }", false},    {"echo )", false},       {"echo $'a", true},
      {"echo $'a\\'", true},
  };
  for (const auto& r : rows) {
    auto t = parse_program(r.text);
    ASSERT_FALSE(t) << r.text;
    EXPECT_EQ(t.error().incomplete, r.incomplete) << r.text << ": " << t.error().message;
  }
  // Read as a script, a here-document left open runs to the end of the text.
  auto t = parse_program("cat <<EOF\nabc", true);
  ASSERT_TRUE(t);
  EXPECT_EQ(shape(*t), "L;(S(cat 0r7EOF[abc]))");
}

// A script is read a line at a time; a line ends at a newline outside any command.
TEST(Syntax, ScriptsAreReadALineAtATime) {
  const std::string text = "a; b\nif x\nthen y\nfi\n\n# c\ncat <<E\nbody\nE\nfi\nnever";
  std::vector<std::string> lines;
  std::size_t pos = 0;
  std::optional<SyntaxError> error;
  while (pos < text.size()) {
    auto l = parse_line_at(text, pos);
    if (!l) {
      error = l.error();
      break;
    }
    ASSERT_GT(l->second, pos);
    pos = l->second;
    lines.push_back(shape(l->first));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"L;;(S(a),S(b))", "L;(If(L;(S(x)),L;(S(y))))",
                                             "L;(S(cat 0r7E[body\n]))"}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Syntax error: \"fi\" unexpected");
}

TEST(Syntax, DeepNestingIsAnErrorNotACrash) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "$(";
  for (int i = 0; i < 5000; ++i) deep += ")";
  auto t = parse_program("echo " + deep);
  ASSERT_FALSE(t);
  EXPECT_FALSE(t.error().incomplete);
  std::string groups(5000, '(');
  groups += std::string(5000, ')');
  EXPECT_FALSE(parse_program(groups));
}

}  // namespace
