// cmd.exe: the stand-in for Windows' command prompt, as far as the programs use it: one compound
// command after /c, optionally with delayed expansion (/v:on); switches in either case,
//   cmd.exe [/v:on] /c "COMMAND & COMMAND & ..."
// where each COMMAND is one of
//   "PROGRAM" [ARGUMENTS]          runs PROGRAM (a Windows path on the root's drives) and sets
//                                  the error level to its exit code; a file that starts with "#!"
//                                  runs through /bin/sh (the installers of the tests are scripts)
//   if [not] LEFT equ|neq RIGHT COMMAND
//   exit [/b] [CODE]               ends the prompt with CODE (default: the error level)
// "!errorlevel!" reads the current error level under /v:on; without it the text stays as it is,
// as Windows leaves it. "&" inside double quotes belongs to the text. Every program run appends
// "PROGRAM ARGUMENTS -> CODE" to "<root>/shell/cmd_runs.log". The prompt ends with the last error
// level; a program that cannot be started sets 9009, as Windows' "is not recognized" does. Codes
// wider than a byte pass both ways as between host programs (exit_codes.h): a program (or script)
// leaves "<root>/exit_codes/<its pid>", and the prompt ends the same way.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/exit_codes.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/win_path.h"

extern char** environ;

namespace host = vexa::platform::host;

namespace {

constexpr int kNotRecognized = 9009;

struct Prompt {
  std::filesystem::path root;
  bool delayed = false;
  int errorlevel = 0;
};

std::string expand(const Prompt& p, std::string_view text) {
  if (!p.delayed) return std::string(text);
  std::string out(text);
  for (std::size_t at; (at = out.find("!errorlevel!")) != std::string::npos;)
    out.replace(at, 12, std::to_string(p.errorlevel));
  return out;
}

// Splits on `separator` outside double quotes, trimming spaces.
std::vector<std::string> split_outside_quotes(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == separator && !quoted) {
      out.push_back(current);
      current.clear();
      continue;
    }
    current.push_back(c);
  }
  out.push_back(current);
  for (auto& s : out) {
    const auto first = s.find_first_not_of(' ');
    const auto last = s.find_last_not_of(' ');
    s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
  }
  return out;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  for (auto& w : split_outside_quotes(text, ' '))
    if (!w.empty()) out.push_back(w);
  return out;
}

std::string unquote(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

int run_program(Prompt& p, const std::string& program, const std::vector<std::string>& args) {
  auto location = host::DriveTable(p.root).to_host(vexa::platform::WinPath(program));
  int code = kNotRecognized;
  if (location) {
    std::vector<std::string> argv_text;
    std::ifstream in(location->path, std::ios::binary);
    char magic[2] = {};
    in.read(magic, 2);
    if (in && magic[0] == '#' && magic[1] == '!') argv_text.push_back("/bin/sh");
    argv_text.push_back(location->path.string());
    for (const auto& a : args) argv_text.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0) {}
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
      if (WIFEXITED(status))
        if (auto wide = host::take_exit_code(p.root, static_cast<std::uint32_t>(pid), code))
          code = static_cast<int>(*wide);
    }
  }
  std::string line = program;
  for (const auto& a : args) line += " " + a;
  std::filesystem::create_directories(p.root / "shell");
  std::ofstream(p.root / "shell" / "cmd_runs.log", std::ios::app) << line << " -> " << code << "\n";
  return code;
}

// Runs one command; the exit code when it ends the prompt.
std::optional<int> run_command(Prompt& p, const std::string& command) {
  auto w = words(command);
  if (w.empty()) return std::nullopt;
  if (w[0] == "exit") {
    std::size_t i = 1;
    if (i < w.size() && w[i] == "/b") ++i;
    if (i >= w.size()) return p.errorlevel;
    return std::atoi(expand(p, w[i]).c_str());
  }
  if (w[0] == "if") {
    std::size_t i = 1;
    bool negate = false;
    if (i < w.size() && w[i] == "not") {
      negate = true;
      ++i;
    }
    if (i + 3 > w.size()) return std::nullopt;
    const std::string left = expand(p, w[i]);
    const std::string op = w[i + 1];
    const std::string right = expand(p, w[i + 2]);
    bool holds = op == "equ" ? left == right : op == "neq" ? left != right : false;
    if (negate) holds = !holds;
    if (!holds) return std::nullopt;
    std::string rest;
    for (std::size_t k = i + 3; k < w.size(); ++k) rest += (rest.empty() ? "" : " ") + w[k];
    return run_command(p, rest);
  }
  std::vector<std::string> args;
  for (std::size_t k = 1; k < w.size(); ++k) args.push_back(expand(p, w[k]));
  p.errorlevel = run_program(p, unquote(w[0]), args);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) text.append(text.empty() ? "" : " ").append(argv[i]);
  if (text == "--help" || text == "/?") {
    fmt::print("usage: cmd.exe [/v:on] /c \"COMMAND & ...\" (see the header of host/tools/cmd.cpp)\n");
    return 0;
  }
  Prompt p{host::host_root(), false, 0};
  std::string_view rest(text);
  // Switches are read without regard to case, as the prompt does.
  const auto starts_with_switch = [&rest](std::string_view word) {
    if (rest.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(rest[i])) != word[i]) return false;
    return true;
  };
  if (starts_with_switch("/v:on ")) {
    p.delayed = true;
    rest.remove_prefix(6);
  }
  if (!starts_with_switch("/c ")) {
    fmt::print(stderr, "cmd.exe stand-in: only /c is supported\n");
    return 1;
  }
  rest.remove_prefix(3);
  // The prompt takes off the outer quotes of a quoted /c command.
  std::string body(rest);
  if (body.size() >= 2 && body.front() == '"' && body.back() == '"') body = body.substr(1, body.size() - 2);
  for (const auto& command : split_outside_quotes(body, '&'))
    if (auto code = run_command(p, command)) host::exit_with_code(p.root, static_cast<std::uint32_t>(*code));
  host::exit_with_code(p.root, static_cast<std::uint32_t>(p.errorlevel));
}
