// Printed lines and log records of the core. The core never writes to a
// stream itself: it hands each line to the installed sink, which the binding
// support points at sys.stdout / sys.stderr and the host's logging module, so
// a host or a test captures them. Without a sink, lines go to the C streams.
//
// Printing and logging never throw, so a destructor or a C callback may
// print: a line that cannot be written (a closed stream, memory exhausted
// while the line is copied) is lost, never the operation that printed it.
//
// Thread safety: every function may be called from any thread. A sink that
// needs the GIL takes it itself, so a caller must not hold a lock that a
// thread holding the GIL may wait for.
#pragma once

#include <string_view>

namespace quarrin {

enum class Stream { kStdout, kStderr };

// Levels as the host's logging module numbers them.
enum class LogLevel : int { kDebug = 10, kInfo = 20, kWarning = 30, kError = 40 };

struct OutputSink {
  // Writes `line` followed by a newline. A sink should not throw; what one
  // throws is dropped with the line.
  void (*print_line)(Stream stream, std::string_view line);
  // Emits `message` through the named logger at `level`.
  void (*log)(std::string_view logger, LogLevel level, std::string_view message);
};

// Installs the sink for the whole process (the core is one shared library).
void set_output_sink(const OutputSink& sink);

void print_line(Stream stream, std::string_view line) noexcept;
inline void print_err(std::string_view line) noexcept { print_line(Stream::kStderr, line); }
inline void print_out(std::string_view line) noexcept { print_line(Stream::kStdout, line); }
void log_message(std::string_view logger, LogLevel level, std::string_view message) noexcept;

}  // namespace quarrin
