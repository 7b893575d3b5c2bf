// ruvane-window-probe SCRIPT_FILE: the desktop program exactly as it starts,
// with the given script run in its page and the page's console written to
// standard output. A test tool: the window tests use it to call commands
// from inside the real web view and to read local storage across runs.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "main/app_main.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ruvane-window-probe SCRIPT_FILE\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::string script{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in && !in.eof()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  ruvane::startup::app_main_with({.page_script = std::move(script), .console_to_stdout = true});
}
