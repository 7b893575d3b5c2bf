// The page's context menu in the real window, under Xvfb: nothing in it
// navigates (no Back, Forward, Stop or Reload, which would take the page
// away from under what it runs); in a text field the editing entries stay.
// The program says at debug level what it kept and removed; the window
// shows whether a menu opened at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/jack_server.hpp"
#include "window/window_helpers.hpp"
#include "window/x_session.hpp"

using namespace std::chrono_literals;
using ruvane::test_support::JackServer;
using namespace ruvane::window_testing;

namespace {


// The program's other visible windows: an open menu is one (GTK names its
// popups after the program).
std::vector<std::string> other_windows(const XSession& x, const std::string& main_window) {
  std::istringstream ids(run(x.with_display("xdotool search --onlyvisible --name '^ruvane$' 2>/dev/null")));
  std::vector<std::string> others;
  for (std::string id; ids >> id;) {
    if (id != main_window) others.push_back(id);
  }
  return others;
}

// The entries of a "kept=[a, b]" or "removed=[a, b]" field of a log line.
std::vector<std::string> listed(const std::string& line, const std::string& field) {
  std::smatch m;
  std::vector<std::string> names;
  if (!std::regex_search(line, m, std::regex(field + R"(=\[([^\]]*)\])"))) return names;
  std::istringstream items(m[1].str());
  for (std::string name; std::getline(items, name, ',');) {
    name.erase(0, name.find_first_not_of(' '));
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// The last line of `text` that contains `part`.
std::string last_line_with(const std::string& text, const std::string& part) {
  const auto at = text.rfind(part);
  if (at == std::string::npos) return {};
  const auto begin = text.rfind('\n', at);
  const auto end = text.find('\n', at);
  return text.substr(begin == std::string::npos ? 0 : begin + 1, end == std::string::npos ? end : end - begin - 1);
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::ranges::find(names, name) != names.end();
}

TEST(ContextMenu, OffersNoNavigationAndKeepsTheEditingEntriesInATextField) {
  XSession x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  const std::string data_home = temporary_directory();
  // The welcome screen, with a text field added at the top left; the page
  // says where a bare spot, the heading and the field are, and reports
  // every key that reaches it (none does while a menu is open: the menu
  // takes the keyboard).
  const std::string script = probe_script(R"(
  const heading = await until(() => document.querySelector('h1'));
  await until(() => document.body.innerText.includes('Get started'));
  const field = document.createElement('input');
  field.value = 'a few words';
  field.style.cssText = 'position: fixed; left: 20px; top: 60px; width: 200px; height: 32px; z-index: 10';
  document.body.append(field);
  document.addEventListener('keydown', (event) => report({ key: event.key }));
  const middle = (element) => {
    const r = element.getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
  };
  const bare = [20, innerHeight - 40];
  report({ bare, under: document.elementFromPoint(...bare).tagName, heading: middle(heading), field: middle(field) });
)");
  Program program(x, RUVANE_WINDOW_PROBE_PATH, {script},
                  {"XDG_DATA_HOME=" + data_home, "NO_COLOR=1", "JACK_DEFAULT_SERVER=" + JackServer::unused_name(),
                   "RUVANE_LOG=info,ruvane_app::window=debug"});
  ASSERT_TRUE(program.wait_for_output("probe:{\"bare\"", ready)) << program.out() << program.err();
  std::smatch m;
  const std::string err = program.err();
  ASSERT_TRUE(std::regex_search(
      err, m,
      std::regex(R"re(probe:\{"bare":\[(\d+),(\d+)\],"under":"[A-Z]+",)re"
                 R"re("heading":\[(\d+),(\d+)\],"field":\[(\d+),(\d+)\]\})re")))
      << err;
  const auto at = [&](std::size_t i) { return m[i].str() + " " + m[i + 1].str(); };
  const std::string bare = at(1);
  const std::string heading = at(3);
  const std::string field = at(5);
  const auto window = x.wait_for_window("Ruvane", ready);
  ASSERT_TRUE(window) << program.err();
  // The page is painted: its red "Get started" button shows.
  const std::string painted = std::string(RUVANE_TEST_OUTPUT_DIR) + "/window-context-menu-page.png";
  ASSERT_TRUE(wait_until(
      [&] {
        run(x.with_display("import -window " + *window + " " + painted));
        const std::string red = run("convert " + painted + " -fill black +opaque '#E53E3E' -fill white -opaque "
                                    "'#E53E3E' -format '%[fx:mean*w*h]' info:");
        return std::stod(red.empty() ? "0" : red) > 1000;
      },
      ready))
      << "the page never showed; screenshot: " << painted;
  const auto mouse = [&](const std::string& where, const std::string& action) {
    run(x.with_display("xdotool mousemove --window " + *window + " " + where + " " + action));
  };

  const std::vector<std::string> navigation{"back", "forward", "stop", "reload", "open link",
                                            "open link in new window", "download linked file", "inspect element"};
  const std::vector<std::string> editing{"cut", "copy", "paste", "delete", "select all"};
  const struct {
    const char* name;
    std::function<void()> prepare;
    std::string where;
    bool menu;                       // whether a menu opens
    std::vector<std::string> kept;   // all of these, and nothing that navigates
  } cases[] = {
      {"the bare page", [] {}, bare, false, {}},
      {"selected text", [&] { mouse(heading, "click --repeat 3 1"); }, heading, true, {"copy"}},
      {"a text field with its text selected",
       [&] {
         mouse(field, "click 1");
         run(x.with_display("xdotool key ctrl+a"));
       },
       field, true, editing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const std::size_t menus_before = occurrences(program.out(), "ruvane_app::window: Context menu");
    mouse(c.where, "click 3");
    ASSERT_TRUE(wait_until(
        [&] { return occurrences(program.out(), "ruvane_app::window: Context menu") > menus_before; }, ready))
        << "the program did not log the menu\n"
        << program.out();
    const std::string line = last_line_with(program.out(), "ruvane_app::window: Context menu");
    const auto kept = listed(line, "kept");
    for (const auto& name : c.kept) EXPECT_TRUE(contains(kept, name)) << name << " is missing: " << line;
    for (const auto& name : navigation) EXPECT_FALSE(contains(kept, name)) << name << " is offered: " << line;
    const std::string shot = std::string(RUVANE_TEST_OUTPUT_DIR) + "/window-context-menu-" +
                             std::to_string(&c - cases) + ".png";
    if (c.menu) {
      EXPECT_TRUE(wait_until([&] { return !other_windows(x, *window).empty(); }, ready)) << "no menu opened";
      run(x.with_display("import -window root " + shot));
      run(x.with_display("xdotool key Escape"));
      EXPECT_TRUE(wait_until([&] { return other_windows(x, *window).empty(); }, ready)) << "the menu stayed open";
    } else {
      EXPECT_TRUE(kept.empty()) << line;
      EXPECT_NE(line.find("Context menu not shown"), std::string::npos) << line;
      // The next key reaches the page: no menu holds the keyboard.
      run(x.with_display("xdotool key k"));
      EXPECT_TRUE(program.wait_for_output(R"(probe:{"key":"k"})", ready)) << "a menu took the key\n" << program.err();
      run(x.with_display("import -window root " + shot));
      EXPECT_TRUE(other_windows(x, *window).empty()) << "a menu opened; screenshot: " << shot;
    }
  }
  EXPECT_FALSE(program.wait_for_exit(100ms)) << "the program ended";
  std::remove(script.c_str());
  run("rm -rf " + data_home);
}

}  // namespace
