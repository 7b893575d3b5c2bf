#pragma once
// Some libraries read their settings from the environment at the moment
// they start something: PipeWire's JACK layer reads a client's period
// request as the client opens. with_environment_entry() runs such a call
// with one more entry in the environment, seen by the call and by no one
// after it.
//
// setenv() is no way to do this in a process whose other threads read the
// environment (GTK's, WebKit's, libjack's): growing glibc's table frees the
// table a reader may be walking. Here the entry goes into a table of our
// own, published in one pointer store to `environ`; the table before it is
// put back afterwards, unless another thread changed the environment
// meanwhile (its new table then keeps the entry). A table is never freed,
// since a reader may still be walking it; one table is kept for each
// environment and entry seen, and reused after.

#include <functional>
#include <string>

namespace ruvane::platform {

// Runs `work` while the environment holds NAME=value (in place of any
// entry of that name). Any thread; one overlay at a time (others wait);
// not real-time safe.
void with_environment_entry(const std::string& name, const std::string& value,
                            const std::function<void()>& work);

}  // namespace ruvane::platform
