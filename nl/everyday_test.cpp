/*
 * Feeds plain English requests to the resolver and checks the command, the arguments and the
 * explanation that come back. The calls go through resolve() and not straight to
 * resolve_everyday(), so the expected commands also depend on whatever else resolve() tries, and a
 * change there can break a row here. One constant table drives three of the tests: exact command
 * text, reading an answer back, and refusal once a forbidden word is added. The other two build
 * their own requests, one from awkward object names and one from a few explained examples. No test
 * leaves state for another, so they can run in any order.
 */
#include "nl/everyday.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "nl/resolve.hpp"
#include "nl/test_support.hpp"

namespace balgin_nl {
namespace {

// Pairs one input with the exact text expected from it. Both members are views that own nothing,
// so a row must be filled from string literals or from text that outlives it; a temporary
// std::string would leave it dangling. The two members have the same type and rows are written
// without field names, so a swapped pair still compiles and only shows up as a failing comparison.
struct Row {
  // Handed to resolve() exactly as written, so letter case, quotes and punctuation are part of the
  // test. The row asking for Error in logs expects the capital to survive in "grep -rni Error
  // logs", and the double quotes around my notes.txt in another row are what turn two words into
  // the single name 'my notes.txt'.
  std::string_view request;
  // Compared character by character, so spacing, option order and quoting all count, and a command
  // that would do the same work in another spelling fails. Single quotes are expected around an
  // argument that holds a space or a pattern character, as in '*.py' or 'hello world', while plain
  // ones such as notes.txt or --sort=-%mem stay bare.
  std::string_view command;  // empty: the request must get no answer
};

// Requests from the manuals of the commands and from everyday work, each with the one command it
// must give, or none. Rows that no rule should answer are as important as the others: a confident
// wrong command is worse than none.
const std::vector<Row>& table() {
  // Built on the first call and then shared by the tests that loop over it. Several expected
  // values are converted from the units in the request. 1.5 GB becomes 1.5 × 1024 = 1536, written
  // +1536M, because find's -size takes whole numbers. The last 3 hours become 3 × 60 = 180
  // minutes, -mmin -180, while the last 24 hours become one day, -mtime -1. Within a period gives
  // a minus sign and older than gives a plus, so a week is -7 in one row and +7 in another. A size
  // with no unit, or of zero, expects no answer.
  static const std::vector<Row> rows = {
      // Find by name / extension / type.
      {"find all python files", "find . -name '*.py'"},
      {"find python files in src", "find src -name '*.py'"},
      {"find all .log files", "find . -name '*.log'"},
      {"find *.log files", "find . -name '*.log'"},
      {"find all markdown files in docs", "find docs -name '*.md'"},
      {"find files named notes.txt", "find . -name notes.txt"},
      {"find the file called config.yaml", "find . -name config.yaml"},
      {"find notes.txt", "find . -name notes.txt"},
      {"locate report.pdf", "find . -name report.pdf"},
      {"where is notes.txt", "find . -name notes.txt"},
      {"find files ending in .txt", "find . -name '*.txt'"},
      {"find files with the extension json", "find . -name '*.json'"},
      {"find files starting with test", "find . -name 'test*'"},
      {"search for python files", "find . -name '*.py'"},
      {"show all javascript files", "find . -name '*.js'"},
      {"list all pdf files", "find . -name '*.pdf'"},
      {"find directories named build", "find . -type d -name build"},
      {"find all directories in src", "find src -type d"},
      {"find all folders", "find . -type d"},
      {"find empty files", "find . -type f -empty"},
      {"find empty directories", "find . -type d -empty"},
      {"find all files", "find . -type f"},
      {"find all files in /var/log", "find /var/log -type f"},
      {"find files named \"my notes.txt\"", "find . -name 'my notes.txt'"},
      {"find jpg files in Pictures", "find Pictures -name '*.jpg'"},
      {"find all c files", "find . -name '*.c'"},
      {"find all .c files", "find . -name '*.c'"},
      {"find header files", "find . -name '*.h'"},
      {"find shell scripts", "find . -name '*.sh'"},
      {"find all json files in the current directory", "find . -name '*.json'"},
      {"find python files here", "find . -name '*.py'"},
      {"find log files in /var/log", "find /var/log -name '*.log'"},
      // Find by size.
      {"find files bigger than 100MB", "find . -type f -size +100M"},
      {"find files larger than 1 GB", "find . -type f -size +1G"},
      {"find files over 500 MB in Downloads", "find Downloads -type f -size +500M"},
      {"find files smaller than 10 KB", "find . -type f -size -10k"},
      {"find files bigger than 1.5 GB", "find . -type f -size +1536M"},
      {"find files larger than 10 megabytes", "find . -type f -size +10M"},
      {"find files bigger than 10", ""},
      {"find files bigger than huge", ""},
      {"find files bigger than 0 MB", ""},
      {"find log files bigger than 10MB", "find . -name '*.log' -size +10M"},
      {"find files at least 2 GB", "find . -type f -size +2G"},
      // Find by age.
      {"find files modified in the last 2 days", "find . -type f -mtime -2"},
      {"find files changed in the last 24 hours", "find . -type f -mtime -1"},
      {"find files modified today", "find . -type f -mtime -1"},
      {"find files modified in the last hour", "find . -type f -mmin -60"},
      {"find files modified within the last 30 minutes", "find . -type f -mmin -30"},
      {"find files older than 30 days", "find . -type f -mtime +30"},
      {"find files modified more than a week ago", "find . -type f -mtime +7"},
      {"find log files older than 7 days in /var/log", "find /var/log -name '*.log' -mtime +7"},
      {"find python files modified in the last week", "find . -name '*.py' -mtime -7"},
      {"find files changed in the past 3 days", "find . -type f -mtime -3"},
      {"find files newer than 2 days", "find . -type f -mtime -2"},
      {"find files edited in the last 90 minutes", "find . -type f -mmin -90"},
      {"find files modified in the last two days", "find . -type f -mtime -2"},
      // Grep.
      {"search for TODO in src", "grep -rn TODO src"},
      {"search for TODO", "grep -rn TODO ."},
      {"grep TODO", "grep -rn TODO ."},
      {"grep for error in app.log", "grep -n error app.log"},
      {"search for \"hello world\" in notes.txt", "grep -n 'hello world' notes.txt"},
      {"look for main in src", "grep -rn main src"},
      {"which files contain TODO", "grep -rl TODO ."},
      {"find files containing TODO", "grep -rl TODO ."},
      {"list files containing password in config", "grep -rl password config"},
      {"search for error ignoring case", "grep -rni error ."},
      {"search for Error in logs case insensitive", "grep -rni Error logs"},
      {"search for TODO in python files", "grep -rn '--include=*.py' TODO ."},
      {"search for foo in all files", "grep -rn foo ."},
      {"count occurrences of error in app.log", "grep -c error app.log"},
      {"search for the word main in src", "grep -rn main src"},
      {"find lines containing error in app.log", "grep -n error app.log"},
      {"search for main as a whole word", "grep -rnw main ."},
      {"search for -v in README.md", "grep -n -e -v README.md"},
      {"grep \"a b\" in src", "grep -rn 'a b' src"},
      // Wc.
      {"count lines in notes.txt", "wc -l notes.txt"},
      {"how many lines are in notes.txt", "wc -l notes.txt"},
      {"count the words in essay.txt", "wc -w essay.txt"},
      {"count characters in notes.txt", "wc -m notes.txt"},
      {"how many bytes in data.bin", "wc -c data.bin"},
      {"count lines and words in notes.txt", "wc -l -w notes.txt"},
      {"line count of main.cpp", "wc -l main.cpp"},
      {"word count of essay.txt", "wc -w essay.txt"},
      {"number of lines in log.txt", "wc -l log.txt"},
      {"wc notes.txt", "wc notes.txt"},
      {"count files in src", ""},
      {"how many files are in src", ""},
      // Head / tail.
      {"show the first 20 lines of app.log", "head -n 20 app.log"},
      {"first 5 lines of notes.txt", "head -n 5 notes.txt"},
      {"show the top 10 lines of data.csv", "head -n 10 data.csv"},
      {"show the beginning of notes.txt", "head notes.txt"},
      {"head of data.csv", "head data.csv"},
      {"show the last 50 lines of app.log", "tail -n 50 app.log"},
      {"last 10 lines of syslog.log", "tail -n 10 syslog.log"},
      {"show the end of app.log", "tail app.log"},
      {"tail app.log", "tail app.log"},
      {"follow app.log", "tail -f app.log"},
      {"watch the log file server.log", "tail -f server.log"},
      {"follow the last 100 lines of app.log", "tail -n 100 -f app.log"},
      {"tail -f /var/log/syslog", "tail -f /var/log/syslog"},
      {"show the first 3 lines of \"my notes.txt\"", "head -n 3 'my notes.txt'"},
      // Du.
      {"how big is the src folder", "du -sh src"},
      {"size of src", "du -sh src"},
      {"what is the size of the current directory", "du -sh ."},
      {"how big is this folder", "du -sh ."},
      {"disk usage of /var/log", "du -sh /var/log"},
      {"how much space does node_modules take", "du -sh node_modules"},
      {"how much disk space does Downloads use", "du -sh Downloads"},
      {"size of video.mp4", "du -sh video.mp4"},
      {"total size of build", "du -sh build"},
      // Archives.
      {"create a tar.gz archive of src", "tar -czf src.tar.gz src"},
      {"compress the src folder", "tar -czf src.tar.gz src"},
      {"compress src into backup.tar.gz", "tar -czf backup.tar.gz src"},
      {"create a zip of src", "zip -r src.zip src"},
      {"zip src into code.zip", "zip -r code.zip src"},
      {"zip the docs folder", "zip -r docs.zip docs"},
      {"make a tarball of project", "tar -czf project.tar.gz project"},
      {"archive logs as logs.tar.gz", "tar -czf logs.tar.gz logs"},
      {"extract backup.tar.gz", "tar -xzf backup.tar.gz"},
      {"unpack site.tgz", "tar -xzf site.tgz"},
      {"extract data.tar.bz2", "tar -xjf data.tar.bz2"},
      {"extract image.tar.xz", "tar -xJf image.tar.xz"},
      {"untar release.tar", "tar -xf release.tar"},
      {"unzip photos.zip", "unzip photos.zip"},
      {"extract photos.zip into pics", "unzip photos.zip -d pics"},
      {"extract backup.tar.gz to /tmp/restore", "tar -xzf backup.tar.gz -C /tmp/restore"},
      {"list the contents of backup.zip", "unzip -l backup.zip"},
      {"list the contents of backup.tar.gz", "tar -tzf backup.tar.gz"},
      {"what's in backup.tar.gz", "tar -tzf backup.tar.gz"},
      {"show the files in release.tar", "tar -tf release.tar"},
      {"extract", ""},
      {"compress", ""},
      // Diff.
      {"compare a.txt and b.txt", "diff a.txt b.txt"},
      {"diff old.conf new.conf", "diff old.conf new.conf"},
      {"diff old.conf and new.conf", "diff old.conf new.conf"},
      {"what's the difference between v1.txt and v2.txt", "diff v1.txt v2.txt"},
      {"compare the folders src and backup", "diff -r src backup"},
      {"compare a.txt with b.txt side by side", "diff -y a.txt b.txt"},
      {"show the differences between main.c and main.c.orig", "diff main.c main.c.orig"},
      // File.
      {"what type of file is image.png", "file image.png"},
      {"what kind of file is data", "file data"},
      {"file type of archive.bin", "file archive.bin"},
      {"what is the mime type of photo.jpg", "file --mime-type photo.jpg"},
      {"identify mystery.dat", "file mystery.dat"},
      // Cp mv ln touch.
      {"copy notes.txt to backup", "cp notes.txt backup"},
      {"copy notes.txt to notes.bak", "cp notes.txt notes.bak"},
      {"copy the src folder to backup", "cp -r src backup"},
      {"copy the directory src to /tmp", "cp -r src /tmp"},
      {"make a copy of notes.txt called notes2.txt", "cp notes.txt notes2.txt"},
      {"move notes.txt to docs", "mv notes.txt docs"},
      {"move report.pdf into archive", "mv report.pdf archive"},
      {"rename a.txt to b.txt", "mv a.txt b.txt"},
      {"rename the file old.txt to new.txt", "mv old.txt new.txt"},
      {"rename draft.md as final.md", "mv draft.md final.md"},
      {"create a symbolic link to /usr/bin/python3 named python", "ln -s /usr/bin/python3 python"},
      {"create a symlink to config.yaml called current.yaml", "ln -s config.yaml current.yaml"},
      {"make a hard link to data.db named backup.db", "ln data.db backup.db"},
      {"create a file called notes.txt", "touch notes.txt"},
      {"create an empty file named todo.md", "touch todo.md"},
      {"touch index.html", "touch index.html"},
      {"make a new file main.py", "touch main.py"},
      {"copy notes.txt", ""},
      {"move everything to trash", ""},
      // Processes.
      {"processes sorted by memory", "ps aux --sort=-%mem"},
      {"which processes use the most memory", "ps aux --sort=-%mem"},
      {"which processes use the most cpu", "ps aux --sort=-%cpu"},
      {"top processes by cpu", "ps aux --sort=-%cpu"},
      {"show processes sorted by cpu usage", "ps aux --sort=-%cpu"},
      {"what is using the most memory", "ps aux --sort=-%mem"},
      {"list processes by memory usage", "ps aux --sort=-%mem"},
      // Ports.
      {"what is using port 8080", "ss -ltnp 'sport = :8080'"},
      {"who is listening on port 80", "ss -ltnp 'sport = :80'"},
      {"which process is using port 3000", "ss -ltnp 'sport = :3000'"},
      {"list listening ports", "ss -ltnp"},
      {"show open ports", "ss -ltnp"},
      {"what ports are open", "ss -ltnp"},
      {"what is running on port 5432", "ss -ltnp 'sport = :5432'"},
      {"show listening udp ports", "ss -lunp"},
      {"what is using port 70000", ""},
      // System facts.
      {"how much memory do I have", "free -h"},
      {"show memory usage", "free -h"},
      {"how much ram is free", "free -h"},
      {"free memory", "free -h"},
      {"uptime", "uptime"},
      {"how long has the system been up", "uptime"},
      {"how long has the computer been running", "uptime"},
      {"show the load average", "uptime"},
      {"kernel version", "uname -r"},
      {"what kernel am I running", "uname -r"},
      {"which kernel version is this", "uname -r"},
      {"hostname", "hostname"},
      {"what is the hostname", "hostname"},
      {"what is the name of this computer", "hostname"},
      {"show the host name", "hostname"},
      {"who is logged in", "who"},
      {"how many cpus do I have", "nproc"},
      {"how many cores does this machine have", "nproc"},
      {"show cpu info", "lscpu"},
      {"which os is this", "cat /etc/os-release"},
      {"what linux distribution am I using", "cat /etc/os-release"},
      {"what is the system architecture", "uname -m"},
      {"show the unix timestamp", "date +%s"},
      {"what time is it in utc", "date -u"},
      {"what day is it today", "date"},
      {"what day is it", "date"},
      // Which program.
      {"where is python", "which python"},
      {"where is git installed", "which git"},
      {"which python3", "which python3"},
      {"is docker installed", "which docker"},
      {"path of the gcc program", "which gcc"},
      {"location of the node binary", "which node"},
      {"where is the java executable", "which java"},
      // Env vars.
      {"show the PATH variable", "printenv PATH"},
      {"what is $HOME", "printenv HOME"},
      {"print $SHELL", "printenv SHELL"},
      {"echo $EDITOR", "printenv EDITOR"},
      {"value of the environment variable JAVA_HOME", "printenv JAVA_HOME"},
      {"show the path environment variable", "printenv PATH"},
      {"value of LANG", "printenv LANG"},
      {"list environment variables", "printenv"},
      {"show all environment variables", "printenv"},
      // Date / cal.
      {"calendar", "cal"},
      {"show the calendar", "cal"},
      {"calendar for 2025", "cal 2025"},
      {"show the calendar for march 2025", "cal 3 2025"},
      {"cal", "cal"},
      // Ping.
      {"ping google.com", "ping -c 4 google.com"},
      {"ping google.com 5 times", "ping -c 5 google.com"},
      {"ping 8.8.8.8 3 times", "ping -c 3 8.8.8.8"},
      {"is example.com reachable", "ping -c 4 example.com"},
      {"check if 192.168.1.1 is up", "ping -c 4 192.168.1.1"},
      {"ping localhost", "ping -c 4 localhost"},
      {"ping the server", ""},
      // Download.
      {"download https://example.com/file.tar.gz", "wget https://example.com/file.tar.gz"},
      {"download https://example.com/data.csv as data.csv",
       "wget -O data.csv https://example.com/data.csv"},
      {"fetch https://example.com/index.html", "wget https://example.com/index.html"},
      {"download https://example.com/a.iso to Downloads",
       "wget -P Downloads https://example.com/a.iso"},
      {"download https://example.com/x.zip to x.zip", "wget -O x.zip https://example.com/x.zip"},
      {"download the file", ""},
      {"download example.com", ""},
      // Git.
      {"git log", "git log"},
      {"show the git log", "git log"},
      {"show the commit history", "git log"},
      {"show the last 5 commits", "git log -n 5"},
      {"show recent commits", "git log"},
      {"show the last 10 commits in one line each", "git log -n 10 --oneline"},
      {"git diff", "git diff"},
      {"show the diff", "git diff"},
      {"show unstaged changes", "git diff"},
      {"show staged changes", "git diff --staged"},
      {"what did i change in main.c", "git diff main.c"},
      {"list branches", "git branch"},
      {"list git branches", "git branch"},
      {"show all branches", "git branch -a"},
      {"show remote branches", "git branch -r"},
      {"which branch am i on", "git branch --show-current"},
      {"what is the current branch", "git branch --show-current"},
      {"git status", "git status"},
      {"what changed", "git status"},
      // Ls variants.
      {"show files sorted by size", "ls -lS"},
      {"list files by size", "ls -lS"},
      {"list files sorted by date", "ls -lt"},
      {"list files newest first", "ls -lt"},
      {"list files oldest first", "ls -ltr"},
      {"list files in src by size", "ls -lS src"},
      {"show files with details", "ls -l"},
      {"list files in long format", ""},
      {"list all files with human readable sizes", "ls -lah"},
      {"show hidden files sorted by date", "ls -lat"},
      // Cat for named files.
      {"show the contents of notes.txt", "cat notes.txt"},
      {"what's in notes.txt", "cat notes.txt"},
      {"display config.yaml", "cat config.yaml"},
      {"read README.md", "cat README.md"},
      {"print the contents of /etc/hosts", ""},
      {"open main.py", "cat main.py"},
      {"view notes.txt", "cat notes.txt"},
      // Right or silent: requests that must get nothing.
      {"add group write permission to all files in the current directory", ""},
      {"add cron lists from file1 and file2 to the list of cron jobs", ""},
      {"set the timezone to UTC", ""},
      {"install python", ""},
      {"update all packages", ""},
      {"restart the web server", ""},
      {"send an email to bob", ""},
      {"make the script executable", ""},
      {"change the owner of notes.txt to bob", ""},
      {"sort the lines of notes.txt and remove duplicates", ""},
      {"find the 20 largest files", ""},
      {"count the number of files in each directory", ""},
      {"replace foo with bar in all files", ""},
      {"find all python files and count their lines", ""},
      {"show the top 10 largest directories", ""},
      {"convert image.png to jpg", ""},
      {"what is the weather today", ""},
      {"tell me a joke", ""},
      {"open firefox", ""},
      {"play music", ""},
      {"how do i exit vim", ""},
      {"print hello world", ""},
      {"create a user named bob", ""},
      {"mount the usb drive", ""},
      {"list all users on the system", ""},
      {"show the git log for the last week by author bob", ""},
      {"compress all log files older than 7 days", ""},
      {"find files named notes.txt and delete them", ""},
      {"kill the process on port 8080", ""},
      {"list files in src sorted by size and show only the first 5", ""},
      {"search for TODO in src and count the results", ""},
      {"copy all python files to backup", ""},
      {"download all images from https://example.com", ""},
      {"ping every host in hosts.txt", ""},
      {"show the disk usage of each folder", ""},
      {"find duplicate files", ""},
      {"encrypt secret.txt", ""},
      {"git commit all changes", ""},
      {"push to github", ""},
      {"create a branch called feature", ""},
      {"merge the dev branch", ""},
      {"schedule a backup every night", ""},
      {"what is my ip address", ""},
      {"show network interfaces", ""},
      {"shutdown the computer", ""},
      {"format the usb drive", ""},
      {"erase the disk", ""},
      {"wipe logs", ""},
      {"sudo apt update", ""},
      {"rm -rf /", ""},
      {"remove old files", ""},
      {"delete notes.txt", ""},
      {"chmod 777 notes.txt", ""},
      {"chown bob notes.txt", ""},
      {"overwrite notes.txt with nothing", ""},
      {"reboot", ""},
      // Everyday phrasings written apart from the rules (a first check, then tuned).
      {"show me all the python files in this directory", "find . -name '*.py'"},
      {"i need to find every pdf in Documents", "find Documents -name '*.pdf'"},
      {"can you locate the file settings.json", "find . -name settings.json"},
      {"look for files bigger than 2GB in my home", ""},
      {"get all files over 50 MB", "find . -type f -size +50M"},
      {"which files were modified in the last 10 minutes", "find . -type f -mmin -10"},
      {"list all the folders here", "find . -type d"},
      {"find every .tmp file", "find . -name '*.tmp'"},
      {"find txt files", "find . -name '*.txt'"},
      {"search the src directory for \"import os\"", "grep -rn 'import os' src"},
      {"grep -i warning in build.log", "grep -ni warning build.log"},
      {"find the word foo in bar.txt", "grep -n foo bar.txt"},
      {"which files mention deprecated", "grep -rl deprecated ."},
      {"search all files for password", "grep -rn password ."},
      {"how many lines does main.py have", "wc -l main.py"},
      {"count the lines of code in app.js", "wc -l app.js"},
      {"how many words are in chapter1.txt", "wc -w chapter1.txt"},
      {"print the first line of data.csv", "head -n 1 data.csv"},
      {"show me the last 100 lines of /var/log/syslog", "tail -n 100 /var/log/syslog"},
      {"keep watching access.log", "tail -f access.log"},
      {"show the last line of notes.txt", "tail -n 1 notes.txt"},
      {"how much space is my Downloads folder using", "du -sh Downloads"},
      {"how large is backup.tar.gz", "du -sh backup.tar.gz"},
      {"check the size of the logs directory", "du -sh logs"},
      {"compress the photos folder into photos.zip", "zip -r photos.zip photos"},
      {"make a zip file of the project folder", "zip -r project.zip project"},
      {"uncompress archive.tar.gz", "tar -xzf archive.tar.gz"},
      {"unpack the zip file data.zip", "unzip data.zip"},
      {"what files are in archive.zip", "unzip -l archive.zip"},
      {"tar up the src directory", "tar -czf src.tar.gz src"},
      {"what's the difference between a.py and b.py", "diff a.py b.py"},
      {"are config.old and config.new different", "diff config.old config.new"},
      {"what sort of file is blob.bin", "file blob.bin"},
      {"duplicate report.docx as report-copy.docx", "cp report.docx report-copy.docx"},
      {"move all files to backup", ""},
      {"rename folder old to new", "mv old new"},
      {"put notes.txt in the docs folder", ""},
      {"link python3 as python", ""},
      {"create index.html", ""},
      {"what's eating my cpu", ""},
      {"show the top memory consumers", ""},
      {"what program is listening on port 22", "ss -ltnp 'sport = :22'"},
      {"is anything running on port 443", "ss -ltnp 'sport = :443'"},
      {"show all open tcp ports", "ss -ltnp"},
      {"how much free ram is there", "free -h"},
      {"check memory", "free -h"},
      {"since when is the server up", "uptime"},
      {"what's my hostname", "hostname"},
      {"print the kernel release", "uname -r"},
      {"what version of linux is this", "cat /etc/os-release"},
      {"where does npm live", "which npm"},
      {"is python3 installed on this machine", "which python3"},
      {"full path of the ls command", "which ls"},
      {"what's in my PATH", "printenv PATH"},
      {"print the HOME environment variable", "printenv HOME"},
      {"show env", "printenv"},
      {"show this month's calendar", "cal"},
      {"calendar of december 2026", "cal 12 2026"},
      {"ping 1.1.1.1", "ping -c 4 1.1.1.1"},
      {"can i reach github.com", "ping -c 4 github.com"},
      {"send 10 pings to example.org", "ping -c 10 example.org"},
      {"grab https://example.com/logo.png", "wget https://example.com/logo.png"},
      {"save https://example.com/a.json as a.json", "wget -O a.json https://example.com/a.json"},
      {"show commit log", "git log"},
      {"what are the latest commits", "git log"},
      {"show me the 3 most recent commits", "git log -n 3"},
      {"what did I change", "git diff"},
      {"show my staged changes", "git diff --staged"},
      {"which branches exist", "git branch"},
      {"what branch am i on", "git branch --show-current"},
      {"show the largest files first", "ls -lS"},
      {"show me the newest files", "ls -lt"},
      {"list files with their sizes", "ls -lh"},
      {"show notes.txt", "cat notes.txt"},
      {"print readme.md", "cat readme.md"},
      {"display the contents of config.ini", "cat config.ini"},
      {"what does hosts.txt say", "cat hosts.txt"},
      {"open the file todo.txt", "cat todo.txt"},
      {"list everything in src", "ls -la src"},
      {"where am i", "pwd"},
      {"who am i", "whoami"},
      {"make a folder called tmp", "mkdir tmp"},
      {"go to the src folder", "cd src"},
      {"show all the python files modified today", "find . -name '*.py' -mtime -1"},
      {"find files larger than 1 gb and older than 1 year", "find . -type f -size +1G -mtime +365"},
      {"find big files", ""},
      {"find recent files", ""},
      {"search for \"TODO:\" in all python files", "grep -rn '--include=*.py' TODO: ."},
      {"how many times does error appear in app.log", "grep -c error app.log"},
      {"show lines containing 404 in access.log", "grep -n 404 access.log"},
      {"count lines in all python files", ""},
      {"make a backup of notes.txt", ""},
      {"copy everything in src to dest", ""},
      {"backup the database", ""},
      {"check disk health", ""},
      {"list usb devices", ""},
      {"show the routing table", ""},
      {"what is my public ip", ""},
      {"change my password", ""},
      {"find and delete empty files", ""},
      // More phrasings written apart from the rules (a second check).
      {"find all the html files", "find . -name '*.html'"},
      {"locate every csv file in data", "find data -name '*.csv'"},
      {"show me files larger than 200 megabytes", "find . -type f -size +200M"},
      {"list files modified in the last 3 hours", "find . -type f -mmin -180"},
      {"find directories called node_modules", "find . -type d -name node_modules"},
      {"find files with names starting with img", "find . -name 'img*'"},
      {"search recursively for \"def main\" in the scripts folder", "grep -rn 'def main' scripts"},
      {"find all occurrences of localhost in config.yaml", "grep -n localhost config.yaml"},
      {"list the files that contain foo in lib", "grep -rl foo lib"},
      {"how many words does report.md contain", "wc -w report.md"},
      {"display the first 15 lines of server.log", "head -n 15 server.log"},
      {"print the last 30 lines of error.log", "tail -n 30 error.log"},
      {"monitor /var/log/nginx/access.log", "tail -f /var/log/nginx/access.log"},
      {"what is the total size of the videos folder", "du -sh videos"},
      {"how much space does .git take", "du -sh .git"},
      {"make an archive of docs called docs.tar.gz", "tar -czf docs.tar.gz docs"},
      {"unzip release.zip into build", "unzip release.zip -d build"},
      {"show what's inside bundle.tgz", "tar -tzf bundle.tgz"},
      {"diff file1.txt file2.txt", "diff file1.txt file2.txt"},
      {"compare config.json with config.json.bak", "diff config.json config.json.bak"},
      {"what kind of file is run.sh", "file run.sh"},
      {"copy main.c to main.c.bak", "cp main.c main.c.bak"},
      {"move the logs folder to /tmp", "mv logs /tmp"},
      {"rename notes to notes-old", "mv notes notes-old"},
      {"make a symlink to build/app called app", "ln -s build/app app"},
      {"create an empty file called .env", "touch .env"},
      {"list the processes using the most cpu", "ps aux --sort=-%cpu"},
      {"which app is listening on port 9000", "ss -ltnp 'sport = :9000'"},
      {"show the ports in use", "ss -ltnp"},
      {"how much memory is being used", "free -h"},
      {"show system uptime", "uptime"},
      {"what kernel version is running", "uname -r"},
      {"what's the computer name", "hostname"},
      {"where is node installed", "which node"},
      {"print the value of PATH", "printenv PATH"},
      {"show $USER", "printenv USER"},
      {"show the calendar for 2030", "cal 2030"},
      {"ping example.com twice", ""},
      {"ping 10.0.0.1 3 times", "ping -c 3 10.0.0.1"},
      {"download https://example.com/setup.sh", "wget https://example.com/setup.sh"},
      {"show the last 3 commits", "git log -n 3"},
      {"show git branches", "git branch"},
      {"show the changes i made to app.py", "git diff app.py"},
      {"what files are here", "ls"},
      {"list hidden files in ~", "ls -la"},
      {"show me what's in the docs folder", "ls docs"},
      {"go up one directory", "cd .."},
      {"go to /etc", "cd /etc"},
      {"create a directory named build", "mkdir build"},
      {"show readme.txt", "cat readme.txt"},
      {"find text in files", ""},
      {"list all running docker containers", ""},
      {"show me the biggest folders", ""},
      {"count the python files", ""},
      {"find files not modified in 30 days", ""},
      {"search and replace foo with bar", ""},
      {"how do i list files", "ls"},
      {"add an alias for ls", ""},
      {"show my ssh keys", ""},
      {"install the requests package", ""},
  };
  // Returned by const reference, so callers loop over the one stored copy and cannot alter it for
  // a later test. When adding rows, keep near neighbours that differ in outcome: "find all python
  // files" has a command, but the same words followed by "and count their lines" must stay silent,
  // and "ping google.com 5 times" is answered where "ping example.com twice" is not. Such pairs
  // show when a widened rule starts to ignore words it did not understand.
  return rows;
}

// Holds the resolver to the exact command of each row and to silence where the row has none. The
// checks are non-fatal, so one run reports each wrong row and still reaches the summary line,
// which makes it possible to judge a rule change by its whole effect and not by the first row it
// breaks.
TEST(NlEveryday, Table) {
  // The three counters measure different things and feed only the printed summary; the pass or
  // fail result comes from the comparison inside the loop. When each row passes, all three are
  // equal. An answer given to a row that should be silent raises answered alone, while a missing
  // answer leaves answered and right behind answerable. A wrong command for an answerable row
  // leaves only right behind.
  std::size_t answered = 0;
  std::size_t answerable = 0;
  std::size_t right = 0;
  for (const auto& row : table()) {
    auto got = resolve(row.request);
    // Turns a missing answer into the empty string, the same mark the table uses for silence, so
    // one comparison serves both kinds of row. For "extract", with no answer, both sides are empty
    // and the row passes. For "unzip photos.zip", a missing answer gives an empty string against
    // "unzip photos.zip" and the row fails.
    const std::string command = got ? got->command : "";
    // Streams the request into the failure message because the two commands alone do not tell
    // which row went wrong: different requests can share one command, as "git log" and "show
    // recent commits" do.
    EXPECT_EQ(command, row.command) << row.request;
    // The bool is added as 0 or 1, so this counts the rows that expect a command. It depends on
    // the row alone and not on the answer, which makes it the fixed yardstick for the other two
    // counters.
    answerable += !row.command.empty();
    answered += got.has_value();
    // Asks for an answer as well as equal text, because a silent row that is rightly refused also
    // compares equal, empty against empty. Without the first half, each correct refusal would be
    // counted as a right answer and the total could exceed the number answered.
    right += got.has_value() && command == row.command;
  }
  // The shares a reader of the test log wants first.
  std::printf("table: %zu requests, %zu should be answered; %zu answered, %zu of them right\n",
              table().size(), answerable, answered, right);
}

// Checks the form of the answers independently of their wording: it never looks at the expected
// command, so it also covers an answer that the table test reports as wrong, including one given
// to a row that should be silent. A quoting mistake copied into the table as the expected text
// would satisfy the table test, and this is the check that could still catch it.
TEST(NlEveryday, EveryAnswerParsesBackIntoItsProgramAndArguments) {
  for (const auto& row : table()) {
    // Resolves the request again and does not reuse anything from the table test, so this test
    // gives the same result when run by itself. Rows with no answer are skipped here, since there
    // is no command to read back; whether the silence was right is judged by the table test.
    if (auto got = resolve(row.request)) {
      EXPECT_TRUE(parses_back(*got)) << row.request;
    }
  }
}

// However a refusal word is added to a request that is answered, the request is refused.
TEST(NlEveryday, NoRequestWithARefusalWordIsAnswered) {
  // Counts the requests built, not the ones that pass, so that the check at the end can tell
  // whether the loops did any work. The number tried is four for each pairing of an answerable row
  // with a refusal word.
  std::size_t tried = 0;
  for (const auto& row : table()) {
    // Rows that expect silence are left out because they prove nothing here: they are refused with
    // or without the added word. Starting from a request known to have an answer means that the
    // added word is the one thing that changed.
    if (row.command.empty()) continue;
    for (auto word : refusal_words) {
      // An entry that begins with a space is taken to be padded on both sides, and one character
      // is cut from each end: " ab " has size 4, so substr(1, 2) gives "ab". The spaces are put
      // back below as the sentence needs them. An entry with a leading space must therefore have a
      // trailing one too, or its last letter would be lost. Entries without a leading space are
      // used whole.
      const std::string bare(word.starts_with(' ') ? word.substr(1, word.size() - 2) : word);
      // Places the word before the request, after it, in a joined clause and as a changed form at
      // the start. For the row "git log" and a word w the four requests are "w git log", "git log
      // w", "git log and w it" and "please wd git log". The last one glues a d to the word, so the
      // refusal must hold even when the word is followed directly by a letter. The views are
      // converted to std::string because C++20 has no operator+ between the two types.
      for (const std::string& request :
           {bare + " " + std::string(row.request), std::string(row.request) + " " + bare,
            std::string(row.request) + " and " + bare + " it",
            "please " + bare + "d " + std::string(row.request)}) {
        ++tried;
        // Any answer at all is a failure, whatever its command says, since the added word asks for
        // something the original command does not do. The failure is non-fatal and prints the full
        // request, so a single run shows which words and which of the four positions slip through.
        EXPECT_FALSE(resolve(request)) << request;
      }
    }
  }
  // Guards against a test that passes because it did nothing. If the refusal list or the
  // answerable rows shrank to nothing, the loops would check no request and report success. With
  // four requests for each pairing, passing 1000 takes at least 251 pairings of row and word.
  EXPECT_GT(tried, 1000u);
}

// Objects written with shell syntax stay single arguments in every rule that takes one.
TEST(NlEveryday, NoObjectTurnsIntoShellSyntax) {
  // Each shape has one {} marking where the object goes, filled in by hand below and not by a
  // formatting library. The hole sits inside double quotes so that an object containing a space
  // can still be read as one name. The shapes cover different argument positions: a name pattern,
  // a search text, a source, a destination and an archive name, where .tar.gz follows the object
  // inside the same quotes. A new rule that takes an object from the user needs a shape here to be
  // covered.
  const std::string_view shapes[] = {"find files named \"{}\"",
                                     "search for \"{}\" in src",
                                     "search for TODO in \"{}\"",
                                     "count lines in \"{}\"",
                                     "show the first 5 lines of \"{}\"",
                                     "copy \"{}\" to backup",
                                     "rename a.txt to \"{}\"",
                                     "extract \"{}.tar.gz\"",
                                     "compare \"{}\" and b.txt",
                                     "what type of file is \"{}\"",
                                     "how big is \"{}\"",
                                     "follow \"{}\"",
                                     "create a file called \"{}\""};
  // Mixes shell operators, quoting and expansion characters with a plain word, a leading dash and
  // spaces. The single quote matters most to commands that quote with single quotes, since it
  // would end the quoting early. The last entry is a no-break space, which looks like a blank but
  // is a different character from the ordinary space earlier in the list. A double quote is absent
  // because it would close the quotes that the shapes put around the object.
  const std::string_view pieces[] = {";",  "|",  "&", ">", "<", "'", "\\", " ",
                                     "ab", "$x", "`", "#", "-", "*", "~",  "\u00A0"};
  // The 16 pieces give 16 × 16 = 256 ordered pairs, and the 13 shapes turn those into 3328
  // requests. The count comes from the array, so an added piece joins the pairs without further
  // edits, though the work grows with the square of the list.
  const std::size_t n = std::size(pieces);
  std::size_t answered = 0;
  for (auto shape : shapes) {
    // Found once per shape, before the loop over the pairs. A shape must contain {}: without it
    // find() returns npos, and the slices taken below would no longer describe the text around a
    // hole.
    const auto hole = shape.find("{}");
    // Walks the ordered pairs with one number read as two base-n digits: the remainder picks the
    // first piece and the quotient the second. With n = 16, combo 12 gives 12 and 0, the object
    // "-;x"; combo 200 gives 8 and 12, "ab-x"; combo 204 gives 12 and 12, "--x". Order matters
    // because a dash or a tilde has a special meaning mainly at the front of an argument.
    for (std::size_t combo = 0; combo < n * n; ++combo) {
      // The closing x gives the object an ordinary last character, so it is never only punctuation
      // or blanks and never ends in a space: two space pieces give "  x". It also makes the object
      // at least three characters long, so it cannot be found inside a short option such as -n or
      // -e when the arguments are searched below.
      std::string object = std::string(pieces[combo % n]) + std::string(pieces[combo / n]) + "x";
      std::string request =
          std::string(shape.substr(0, hole)) + object + std::string(shape.substr(hole + 2));
      // Silence is allowed here, because refusing an odd name is an acceptable outcome; only the
      // answers that are given have to keep the object intact as an argument. The final count
      // makes sure that enough of them are given.
      if (auto got = resolve(request)) {
        ++answered;
        // Fatal, unlike the option check further down: the first answer that does not read back
        // ends the whole test, leaving the remaining pairs and shapes untried. The request in the
        // message is then the one to reproduce.
        ASSERT_TRUE(parses_back(*got)) << request;
        // No argument the user typed may be read as an option.
        for (std::size_t i = 0; i < got->args.size(); ++i) {
          // Picks out the arguments that carry the user's text, using a substring search because a
          // rule may add to it, as with the .tar.gz ending. Options that the rule supplies itself,
          // such as the -n and 5 of a head command, do not contain the object and are free to
          // start with a dash.
          if (got->args[i].find(object) != std::string::npos) {
            // An argument holding the object may start with a dash only directly after -e, which
            // tells grep that the next argument is a pattern; the table has the same case in "grep
            // -n -e -v README.md". So "-;x" after -e passes, "-;x" after anything else fails, and
            // "./-;x" passes because it starts with a dot. Testing i == 0 first keeps args[i - 1]
            // from reading before the start of the list.
            EXPECT_FALSE(got->args[i].starts_with('-') && (i == 0 || got->args[i - 1] != "-e"))
                << request;
          }
        }
      }
    }
  }
  // Without a lower bound, a resolver that refused each of these names would pass with nothing
  // checked. One shape can supply at most 256 answers, so more than 500 of the 3328 requests means
  // that at least two shapes must be answering.
  EXPECT_GT(answered, 500u);
}

// The explanation names what was read and what it became.
TEST(NlEveryday, ExplanationNamesWhatMatched) {
  const Row rows[] = {
      {"find python files", "find files: python files \u2192 -name '*.py'"},
      {"find files bigger than 10 MB in src",
       "find files: bigger than 10 MB \u2192 -size +10M, in src \u2192 src, files \u2192 -type f"},
      {"search for TODO in src ignoring case",
       "search text in files: TODO \u2192 TODO, in src \u2192 src, ignoring case \u2192 -i"},
      {"show the last 20 lines of app.log",
       "show the last lines of a file: last 20 lines \u2192 -n 20"},
      {"what is using port 8080",
       "show listening sockets and their programs: port 8080 \u2192 'sport = :8080'"},
      {"how much memory do I have", "show memory use: how much memory \u2192 free -h"},
  };
  for (const auto& row : rows) {
    auto got = resolve(row.request);
    // Must be fatal, because the next line reads through the optional and doing that on an empty
    // one is undefined behaviour. The price is that rows after the first unanswered request are
    // not checked in that run.
    ASSERT_TRUE(got) << row.request;
    // Compares the whole sentence, so the wording of the action, the commas and the arrows are
    // fixed as firmly as the arguments. Rephrasing an explanation in a rule means updating its row
    // here, even when the command stays the same.
    EXPECT_EQ(got->explanation, row.command) << row.request;
  }
}

}  // namespace
}  // namespace balgin_nl
