// Lines of each shape run here and in dash, in fresh folders holding the same files: their output,
// status and the files they leave must agree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "shell/exec.hpp"

namespace {

namespace fs = std::filesystem;

struct Result {
  std::string out;
  int status = 0;
  std::map<std::string, std::string> files;
  bool operator==(const Result&) const = default;
};

fs::path fresh_folder() {
  char tmpl[] = "/tmp/balgin-diff-XXXXXX";
  fs::path d = ::mkdtemp(tmpl);
  for (const char* f : {"a.txt", "b.txt", ".hidden", "c.log"}) std::ofstream(d / f) << f << "\n";
  fs::create_directory(d / "sub");
  std::ofstream(d / "sub" / "x.txt") << "x\n";
  return d;
}

std::map<std::string, std::string> files_in(const fs::path& d, const fs::path& skip) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(d)) {
    if (!e.is_regular_file() || e.path() == skip) continue;
    std::stringstream s;
    s << std::ifstream(e.path()).rdbuf();
    out[fs::relative(e.path(), d).string()] = s.str();
  }
  return out;
}

std::string read_all(const fs::path& p) {
  std::stringstream s;
  s << std::ifstream(p).rdbuf();
  return s.str();
}

Result ours(const std::string& line) {
  fs::path d = fresh_folder();
  fs::path out = d / ".out";
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int nul = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  auto sh = balgin_shell::Shell::with_policy(balgin_core::Policy::default_policy());
  sh.set_cwd(d.string());
  auto st = sh.run_script(line, {nul, fd, nul});
  ::close(fd);
  ::close(nul);
  Result r{read_all(out), st ? *st : -1, files_in(d, out)};
  fs::remove_all(d);
  return r;
}

Result dash(const std::string& line) {
  fs::path d = fresh_folder();
  fs::path out = d / ".out";
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int nul = ::open("/dev/null", O_RDWR);
    ::dup2(nul, 0);
    ::dup2(fd, 1);
    ::dup2(nul, 2);
    if (::chdir(d.c_str()) != 0) ::_exit(99);
    ::execlp("dash", "dash", "-c", line.c_str(), static_cast<char*>(nullptr));
    ::_exit(98);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  Result r{read_all(out), WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), files_in(d, out)};
  fs::remove_all(d);
  return r;
}

TEST(Differential, AgreesWithDash) {
  if (::access("/usr/bin/dash", X_OK) != 0 && ::access("/bin/dash", X_OK) != 0)
    GTEST_SKIP() << "dash is not installed";
  const char* lines[] = {
      // expansions
      "echo *.txt; echo .*; echo *.none; echo sub/*; echo [ab].txt [!a]*.txt ?.txt",
      "x=1; echo $x ${x} \"$x\" '$x' \\$x",
      "export FOO=bar; echo $FOO ${FOO}x",
      "echo $(echo $(echo nested)) `echo bq` \"$(echo 'in quotes')\"",
      "echo ${u:-d} ${u-d2} ${u:=set}; echo $u; e=; echo \"[${e-unset}]\" \"[${e:-null}]\" ${e:+alt}",
      "x=file.tar.gz; echo ${#x} ${x%.*} ${x%%.*} ${x#*.} ${x##*.}",
      "set -- 'x y' z; for a in \"$@\"; do echo \"<$a>\"; done; for a in $*; do echo \"<$a>\"; done; echo \"$*\" $#",
      "IFS=:; x=a:b::c; for i in $x; do echo \"<$i>\"; done",
      "x='  a  b  '; for i in $x; do echo \"<$i>\"; done; x='*.txt'; echo $x \"$x\"",
      "echo $((1+2*3)) $((10/3)) $((-7%3)) $((1<<4)) $((0x10)) $((010)) $((5>3?7:8)); x=5; echo $((x+=1)) $x",
      "echo ${v:?oops}; echo never",
      // redirections
      "echo hi > e.txt; echo two >> e.txt; cat e.txt; cat < e.txt | wc -l",
      "ls nothing 2> err.txt; echo $?; { echo o; echo e >&2; } > both.txt 2>&1",
      "exec 3> f3.txt; echo to3 >&3; echo x 2>&-; echo 1 > a.txt > b.txt",
      // statuses
      "nosuchcmd || echo fallback; nosuchcmd; echo $?; touch nx; ./nx; echo $?",
      "true; echo $?; false; echo $?; ! true; echo $?; false | true; echo $?; (exit 4); echo $?",
      "cd sub; cd ..; cd - | sed s,.*/,,; cd /nonexist; echo $?",
      "type cd true; type nosuchthing; echo $?",
      "set -e; false || true; echo yes; false; echo no",
      // the grammar
      "# note\necho a # comment",
      "if false; then echo y; elif false; then echo e; else echo n; fi",
      "i=0; while [ $i -lt 3 ]; do echo $i; i=$((i+1)); done; until true; do :; done",
      "for i in 1 2 3; do [ $i = 2 ] && continue; echo $i; done; for i in a b; do break; done",
      "case foo in f*|b*) echo F;; *) echo other;; esac; case x in (y) echo y;; esac; echo $?",
      "f() { local x=in; echo \"$# $1 $x\"; return 3; }; x=out; f one two; echo $? $x",
      "f() { f; }; f; echo survived",
      "(cd sub; echo *) ; { echo a; echo b; } | sort -r",
      "read a b <<EOF\nfirst second third\nEOF\necho \"$a|$b\"",
      "x=1; cat <<EOF; cat <<'Q'; cat <<-T\nx is $x $(echo sub)\nEOF\n$x\nQ\n\tindented\n\tT",
      "printf 'a\\nb\\n' | while read l; do echo \"got $l\"; done; eval 'echo $((2+2))'",
      // more of each
      "set -- a '' b; echo $#; for a in $@; do echo \"<$a>\"; done; set --; echo \"[$@]\" $#",
      "IFS=', '; x='a, b,,c'; for i in $x; do echo \"<$i>\"; done",
      "printf '  lead trail  \\n' | { read x; echo \"[$x]\"; }; printf 'a:b:c\\n' | { IFS=: read x y; echo \"[$x][$y]\"; }",
      "x=1; export x; export -p | grep ' x='; y=\"it's\"; set | grep '^y='",
      "fact() { if [ $1 -le 1 ]; then echo 1; else echo $(( $1 * $(fact $(($1-1))) )); fi; }; fact 6",
      "count() { [ $1 -eq 0 ] && return; count $(($1-1)); }; count 100; echo done",
      "x=~/foo:~/bar; echo $x; echo a=~ ~nosuchuser",
      "case 'a b' in a\\ b) echo esc;; esac; x='*'; case abc in \"$x\") echo pat;; *) echo nomatch;; esac",
      "echo [a a] [[:alpha:]].txt *[.]txt sub/../*.txt",
      "exec 5<a.txt; read l <&5; echo $l; echo x >&7; echo $?; cat < nofile; echo $?",
      "cat <<EOF >out.txt\nheredoc to file\nEOF\ncat out.txt; echo x | cat <<EOF\nheredoc wins\nEOF",
      "cat <<EOF\n$((1+2)) ${HOME+h} \\$ \\\\n\nEOF",
      "> trunc.txt; echo a > f; echo b 1>> f; cat f; echo $( (echo a; echo b) | wc -l )",
      "echo `echo \"a  b\"` \"`echo \"a  b\"`\" $(echo \\$HOME) `echo \\$HOME`",
      "a=$(echo 1; exit 2); echo $? $a; x=$(false); echo $?",
      "echo $(( 5 % 3 )) $(( -5 % 3 )) $(( 5 / -2 )) $(( x++ )) $x; x=abc; echo $(( x + 1 ))",
      "true && { echo a; false; } || echo b; if ! false; then echo negated; fi",
      "f() { local x=1 y=2; echo $x$y; }; f; echo \"[$x$y]\"; f() ( x=sub ); x=top; f; echo $x",
      "f() { echo in; exit 4; echo no; }; f; echo no2",
      "[ 2 -eq 2 -a 3 -ne 4 ]; echo $?; [ a \\< b ]; echo $?; [ 1 -eq x ]; echo $?; [ = ]; echo $?",
      "s=aaa; echo ${s#a} ${s##a*} ${s%a} ${s%%a}; s=hello; echo ${s#\"h\"} ${s#\\h} ${s%\"lo\"}",
      "echo \"\\n\" '\\n' \\n; echo 'a\\cb'; echo '\\0101'; printf '%03d|%x|%o|%c\\n' 7 255 8 xyz",
      "x=1; (x=2; echo $x); echo $x; echo a | (read v; echo \"sub:$v\")",
      "echo foo 3>&1 1>&2 2>&3 | cat; { echo a >&3; } 3>three.txt; cat three.txt",
      "readonly r=1; r=2; echo $r",
      "touch 'sp ace.txt'; for f in *.txt; do echo \"[$f]\"; done",
      "sleep 0.1 & wait; echo waited; (sleep 0.1; echo bg) & echo fg; wait",
      "echo a; exit 3; echo b",
      "echo ${x:?unset here}; echo unreached",
      // quotes nested in a quoted ${...} word group only; a here-document keeps its quotes
      "echo \"${u-\"dq\"}\" \"${x:-\"a b\"}\" \"${u-'sq'}\"",
      "x=1; cat <<EOF\n'$x' \"$x\" ${u-\"in\"} \\\"q\\\"\nEOF",
      // set -e spares a failure before && or ||, a ! pipeline and the group or if ending with one
      "set -e; false && true; echo yes; ! true; echo yes2; if true; then false || false && :; fi; echo yes3",
      "set -e; { ! true; }; echo yes; (false && true); echo no",
      "set -e; f() { false && true; }; f; echo no",
      "set -e; ! true; true | false; echo no",
      // assignments alone are made in order; set -C keeps a file `>` would replace
      "x=1 y=$x; echo $y; a=$y b=${a}2 c=$b$a; echo $c",
      "set -C; echo a > f; echo b > f; echo $?; cat f; echo c >| f; echo d >> f; cat f; echo x > /dev/null; echo $?",
      "set -o noclobber; echo a > f; set +C; echo b > f; cat f",
      // tilde starts the word of ${u:-~}, a case pattern and a file name
      "echo ${u:-~} ${u:-~/x} \"${u:-~}\" ${u:+~}; case $HOME/a in ~/*) echo home;; esac",
      "x=v; cat <<EOF\n${x}x $x's \"$x\" \\t \\$x\nEOF",
      "set -e; false && true; echo survived; false || false; echo gone",
      "sh -c 'kill -TERM $$'; echo $?",
      "{ nonexist; } 2>/dev/null; echo $?; chmod -x a.txt; ./a.txt; echo $?; mkdir d; ./d; echo $?",
      "set -f; echo *.txt; set +f; echo *.txt",
      // echo's octal escapes with and without the leading 0
      "echo '\\101|\\0101|\\1012|\\18|\\8|\\x41'",
      // a regular built-in's error fails the command; a special one's ends the script
      "read; echo $?; read -z x; echo $?",
      "readonly x=1; unset x; echo no",
      "readonly x=1; export x=2; echo no",
      // no ++ or --, and a number too large for the shell is the largest there is
      "x=5; echo $((++x)) $((--x)) $((- -x)) $((5--3)) $x; echo $((x++))",
      "echo $((9223372036854775808)) $((-9223372036854775808)) $((-9223372036854775808/-1)) $((0xfffffffffffffffffff))",
      // `^` inside brackets is a caret
      "echo [^a].txt; case ^ in [^x]) echo caret;; esac; case b in [^a]) echo no;; [!a]) echo neg;; esac",
      // \" in backquotes inside double quotes is a quote; quotes in $((...)) are not removed
      "echo \"`echo \\\"hi\\\"`\" `echo \\\"bq\\\"`; echo $(( \"3\" )); echo after",
      "echo $((0x)); echo after",
      // type names a path as itself; pwd -P resolves links
      "type ./a.txt sub/x.txt ./nosuch; echo $?",
      "ln -s sub lnk; cd lnk; pwd | sed 's,.*/,,'; pwd -P | sed 's,.*/,,'; pwd -L | sed 's,.*/,,'",
      "echo ${x/a/b} 2>&1 | sed 's/^.*Bad/Bad/'; echo ${x:1:1}; echo no",
      // arithmetic faults in dash's words
      "for e in '1+' '08' '0x' '1 2' '2**3' 'a++'; do (eval \"echo \\$(($e))\") 2>&1 | sed 's/^.*arith/arith/'; done",
      // syntax errors say what was found and what could have come instead
      "for l in 'if true; done' 'if :; then :' '(:' '{ :' 'for i in a; echo' 'case a in a b' 'case a in a) :' 'echo )' 'while :; do' 'if' '(' 'if :; then :; else' 'for i in a; do' 'ls |'; do (eval \"$l\") 2>&1 | sed 's/^.*Syntax/Syntax/'; done",
      "wait nosuchpid; echo $?; wait 99999; echo $?; sleep 0 & wait $!; echo $?",
      // $? stays the last command's while a line's words are expanded
      "echo $(exit 3) $?; case $(exit 4) in *) echo $?;; esac; x=$(exit 5); echo $?; $(exit 6); echo $?",
      // break and continue in a function do not reach the loop around its call
      "f() { break; }; g() { continue; }; for i in 1 2; do f; g; echo $i; done",
      // the words of ${v?} and ${v:?} without one of their own
      "for l in 'echo ${v?}' 'echo ${v:?}' 'v=; echo ${v:?}'; do (eval \"$l\") 2>&1 | sed 's/^.*v: /v: /'; done",
      // IFS is set from the start
      "echo \"[$IFS]\" | od -c | head -1; echo ${IFS+set}; x=\"a  b\"; IFS=\"$IFS:\"; set -- $x; echo $#",
      // `in` where a command starts is out of place; as a word it is a word
      "in x; echo no",
      "echo in; for in in in; do echo $in; done; case in in in) echo c;; esac",
      // traps, getopts, umask
      "trap 'echo bye $?' EXIT; trap; (trap 'echo sub-exit' EXIT; echo in-sub); false",
      "trap 'echo caught' INT; kill -INT $$; trap '' INT; kill -INT $$; echo after",
      "trap 'echo term; exit 9' TERM; kill $$; echo notreached",
      "set -- -ab -b arg file; while getopts ab: o; do echo \"$o:${OPTARG-}\"; done; shift $((OPTIND-1)); echo \"$@\"",
      "getopts :a: o -a; echo \"$o $OPTARG\"; umask 077; touch u.txt; umask",
      // a line at a time: what comes before a syntax error runs
      "echo first > first.txt\nfi\necho never",
      "echo one; echo two &&\necho three\n\n# done",
      "f() echo simple body; f",
      "unset OLDPWD; cd - >/dev/null; echo $?; printf 'echo \"args:$#:$1\"\\n' > inc.sh; . ./inc.sh x y",
      "set -- 'a b' 'c d'; printf '<%s>' \"$@\" $@ \"$*\" ${nope-\"x y\"} \"${nope-x y}\" a\"\"b ''; echo",
      "x=''; printf '<%s>' $x \"$x\"; IFS=-; set -- a b; echo \"$*\" $*",
      "echo ${u=w} $u ${u+w}x ${e+w}x; e=; echo ${e+w}x ${e:+w}x ${e=w}x ${e:=w}x; echo ${e?set}x",
  };
  for (const char* line : lines) {
    Result a = ours(line), b = dash(line);
    EXPECT_EQ(a.out, b.out) << line;
    EXPECT_EQ(a.status, b.status) << line;
    EXPECT_EQ(a.files, b.files) << line;
  }
}

}  // namespace
