#include "common/output.h"

#include <atomic>
#include <cstdio>
#include <exception>

namespace quarrin {
namespace {

void default_print(Stream stream, std::string_view line) {
  std::FILE* f = stream == Stream::kStdout ? stdout : stderr;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

void default_log(std::string_view logger, LogLevel level, std::string_view message) {
  if (level < LogLevel::kWarning) return;  // the host's root logger default
  (void)logger;
  default_print(Stream::kStderr, message);
}

std::atomic<void (*)(Stream, std::string_view)> g_print{&default_print};
std::atomic<void (*)(std::string_view, LogLevel, std::string_view)> g_log{&default_log};

}  // namespace

void set_output_sink(const OutputSink& sink) {
  g_print.store(sink.print_line ? sink.print_line : &default_print);
  g_log.store(sink.log ? sink.log : &default_log);
}

void print_line(Stream stream, std::string_view line) noexcept {
  try {
    g_print.load()(stream, line);
  } catch (const std::exception&) {  // the line is lost, as to a closed stream
  }
}

void log_message(std::string_view logger, LogLevel level, std::string_view message) noexcept {
  try {
    g_log.load()(logger, level, message);
  } catch (const std::exception&) {  // the record is lost, as to a closed stream
  }
}

}  // namespace quarrin
