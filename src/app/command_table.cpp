/*
 * Builds the full command list once, on the first call, by appending each module's group in a
 * fixed order into a static vector; later calls return views of that same vector.
 */
#include "app/command_table.hpp"

#include <vector>

namespace ruvane::app {

std::span<const Command> command_table() {
  static const std::vector<Command> table = [] {
    std::vector<Command> all;
    for (const auto group : {audio_setting_commands(), audio_run_commands(), status_commands(),
                             peer_commands(), latency_commands(), network_commands(),
                             signaling_commands()}) {
      all.insert(all.end(), group.begin(), group.end());
    }
    return all;
  }();
  return table;
}

}  // namespace ruvane::app
