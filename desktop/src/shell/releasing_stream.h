// A stream over an answer's body that gives the body's memory back to the
// system as it is read.
#pragma once

#include <gio/gio.h>

#include <string>

namespace shell {

// WebKit reads a scheme answer as fast as it can and queues what it read for
// the page, so with the whole body still held the program briefly holds it
// twice. Read through this stream, the pages already read are released (the
// body is never read twice), and what the program holds stays about one body.
GInputStream* releasing_input_stream(std::string body);

// Bytes read so far whose memory was given back: for tests.
gsize releasing_input_stream_released(GInputStream* stream);

}  // namespace shell
