#pragma once
// Ending what a lost page ran. When the window's page is gone (its web
// process ended), nothing may go on that the next page cannot show or stop:
// a latency test, the peer stream, the signaling session, audio. The steps
// are those of Leave Jam and of closing the wizard, run through the
// commands themselves.

#include <string>

#include "app/command_context.hpp"

namespace ruvane::app {

// Runs stop_latency_test, disconnect_peer, disconnect_signaling and
// stop_audio, in that order, through invoke_dispatch. Returns a text for the
// log that says what was ended and what of it was running before, e.g.
// "stopped the latency test, disconnected the peer and signaling, stopped
// audio (running: audio)"; a step that did not answer with null is named
// with its answer.
//
// Window (command) thread, like every synchronous command: the four are
// synchronous, so everything is stopped when this returns; it blocks until
// the network threads are joined. The audio run is cut off and its thread
// let go, never waited for: a frozen audio server does not hold the
// window (audio_session.hpp). Not real-time safe. A
// connect_signaling still under way on the run time is cancelled by the
// disconnect: it answers with an error and joins nothing.
std::string end_page_sessions(CommandContext& context);

}  // namespace ruvane::app
