// ruvane-window-probe SCRIPT_FILE: the desktop program exactly as it starts,
// with the given script run in its page and the page's console written to
// standard output. A test tool: the window tests use it to call commands
// from inside the real web view and to read local storage across runs.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "main/app_main.hpp"
#include "platform/standard_streams.hpp"

namespace {

// The script's text; the file is closed again before the program starts.
std::optional<std::string> read_script(const char* path) {
  std::ifstream in(path);
  std::string script{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in && !in.eof()) return std::nullopt;
  return script;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does first: before the script file takes a closed
  // standard descriptor's number.
  ruvane::platform::attach_closed_standard_streams();
  if (argc != 2) {
    std::fprintf(stderr, "usage: ruvane-window-probe SCRIPT_FILE\n");
    return 2;
  }
  auto script = read_script(argv[1]);
  if (!script) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  ruvane::startup::app_main_with({.page_script = std::move(*script), .console_to_stdout = true});
}
