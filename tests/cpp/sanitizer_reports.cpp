// Sends the UndefinedBehaviorSanitizer runtime's reports where its log_path
// option (UBSAN_OPTIONS) says, as the AddressSanitizer runtime's go where
// its own option says.
//
// With both runtimes in one process, the UBSan runtime reads its options
// but leaves its own report file on the standard error, whatever log_path
// says, so its reports never reach the folder the sanitizer run reads
// (tools/sanitize.sh). Its exported setter, looked up in the UBSan runtime
// itself (a lookup by name alone finds the ASan runtime's, loaded first),
// sets the path the option gives.
//
// Linked into the unit tests of the sanitizer build; built alone by
// tools/sanitize.sh and preloaded, after both runtimes, into every
// interpreter of its Python tests. Without the UBSan runtime loaded, or
// without log_path, it does nothing.
#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The value of `name` in a sanitizer option string ("a=1:log_path=/x:b=2",
// separated as the runtimes separate them), or "" where it is not set.
std::string option_value(const char* options, const char* name) {
  const std::size_t name_length = std::strlen(name);
  std::string value;
  const char* at = options;
  while (*at != '\0') {
    const std::size_t length = std::strcspn(at, ": ,\t\n");
    if (length > name_length && std::strncmp(at, name, name_length) == 0 && at[name_length] == '=') {
      value.assign(at + name_length + 1, length - name_length - 1);  // the last one wins, as in the runtimes
    }
    at += length;
    if (*at != '\0') ++at;
  }
  return value;
}

int find_runtime(dl_phdr_info* info, std::size_t, void* data) {
  if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libubsan.so") == nullptr) return 0;
  *static_cast<const char**>(data) = info->dlpi_name;
  return 1;
}

[[gnu::constructor]] void point_ubsan_reports() {
  const char* options = std::getenv("UBSAN_OPTIONS");
  if (options == nullptr) return;
  const std::string path = option_value(options, "log_path");
  if (path.empty()) return;
  const char* name = nullptr;
  ::dl_iterate_phdr(&find_runtime, &name);
  if (name == nullptr) return;
  void* runtime = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (runtime == nullptr) return;
  using SetReportPath = void (*)(const char*);
  if (auto set = reinterpret_cast<SetReportPath>(::dlsym(runtime, "__sanitizer_set_report_path"))) set(path.c_str());
  ::dlclose(runtime);
}

}  // namespace
