#include "common/thread_end.h"

#include <elf.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "common/host_exit.h"

namespace quarrin::host_exit {

namespace {

// Segments of code: the core and some twenty modules, a few segments each.
constexpr int kMaxRanges = 128;
struct Range {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
};
Range g_ranges[kMaxRanges];
std::atomic<int> g_range_count{0};
std::mutex g_record_mu;  // serializes the writers (imports); readers take no lock

std::atomic<bool (*)()> g_finalizing{nullptr};
std::atomic<bool> g_trace{false};
std::atomic<bool> g_installed{false};
std::mutex g_install_mu;

bool in_engine(uintptr_t pc) noexcept {
  const int n = g_range_count.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    if (pc >= g_ranges[i].begin.load(std::memory_order_relaxed) &&
        pc < g_ranges[i].end.load(std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// The walk's state: the unwinder's own frames may come first, then the
// hook's (the engine's), then the host's thread-exit function; an engine
// frame after those is one the thread was ended inside.
struct Walk {
  enum { kBeforeHook, kInHook, kAfterHook } phase = kBeforeHook;
  bool found = false;
};

_Unwind_Reason_Code visit(_Unwind_Context* context, void* data) {
  Walk& walk = *static_cast<Walk*>(data);
  int before = 0;
  uintptr_t pc = _Unwind_GetIPInfo(context, &before);
  if (pc == 0) return _URC_END_OF_STACK;
  // A return address points after the call: the call itself is one back.
  if (!before) --pc;
  const bool engine = in_engine(pc);
  switch (walk.phase) {
    case Walk::kBeforeHook:
      if (engine) walk.phase = Walk::kInHook;
      return _URC_NO_REASON;
    case Walk::kInHook:
      if (!engine) walk.phase = Walk::kAfterHook;
      return _URC_NO_REASON;
    case Walk::kAfterHook:
      break;
  }
  if (engine) {
    walk.found = true;
    return _URC_END_OF_STACK;
  }
  return _URC_NO_REASON;
}

constexpr char kParkedLine[] = "quarrin: a thread the host ended inside the engine was parked\n";

[[noreturn]] __attribute__((noinline)) void thread_end_hook(void* value) {
  bool (*finalizing)() = g_finalizing.load(std::memory_order_acquire);
  if (finalizing != nullptr && finalizing()) {
    Walk walk;
    _Unwind_Backtrace(&visit, &walk);
    if (walk.found) {
      if (g_trace.load(std::memory_order_relaxed)) {
        (void)!::write(STDERR_FILENO, kParkedLine, sizeof kParkedLine - 1);
      }
      park();
    }
  }
  ::pthread_exit(value);
}

// The object holding an address, and its segments, within a
// dl_iterate_phdr callback.
bool holds(const dl_phdr_info& info, uintptr_t address) {
  for (int i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info.dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const uintptr_t begin = info.dlpi_addr + ph.p_vaddr;
    if (address >= begin && address < begin + ph.p_memsz) return true;
  }
  return false;
}

struct RecordSearch {
  uintptr_t address;
  bool done = false;
};

int record_object(dl_phdr_info* info, size_t, void* data) {
  auto& search = *static_cast<RecordSearch*>(data);
  if (!holds(*info, search.address)) return 0;
  search.done = true;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
    const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    const int n = g_range_count.load(std::memory_order_relaxed);
    bool known = false;
    for (int k = 0; k < n; ++k) known = known || g_ranges[k].begin.load(std::memory_order_relaxed) == begin;
    if (known) continue;
    if (n == kMaxRanges) {
      search.done = false;
      return 1;
    }
    g_ranges[n].begin.store(begin, std::memory_order_relaxed);
    g_ranges[n].end.store(begin + ph.p_memsz, std::memory_order_relaxed);
    g_range_count.store(n + 1, std::memory_order_release);
  }
  return 1;
}

#if defined(__x86_64__)
constexpr unsigned kJumpSlot = R_X86_64_JUMP_SLOT;
constexpr unsigned kGlobDat = R_X86_64_GLOB_DAT;
#define QUARRIN_THREAD_END_HOOK 1
#elif defined(__aarch64__)
constexpr unsigned kJumpSlot = R_AARCH64_JUMP_SLOT;
constexpr unsigned kGlobDat = R_AARCH64_GLOB_DAT;
#define QUARRIN_THREAD_END_HOOK 1
#endif

#ifdef QUARRIN_THREAD_END_HOOK

struct PatchSearch {
  uintptr_t address;
  int patched = 0;
};

// Writes `value` to a relocation's slot, making a read-only (RELRO) page
// writable only for the write and read-only again after it.
bool write_slot(uintptr_t slot, void* value, uintptr_t relro_begin, uintptr_t relro_end) {
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return false;
  const uintptr_t page = slot & ~static_cast<uintptr_t>(page_size - 1);
  const bool read_only = slot >= relro_begin && slot < relro_end;
  void* page_ptr = reinterpret_cast<void*>(page);
  if (read_only && ::mprotect(page_ptr, static_cast<size_t>(page_size), PROT_READ | PROT_WRITE) != 0) return false;
  // One aligned word: a thread calling through the slot meanwhile sees the
  // old function or the new one.
  __atomic_store_n(reinterpret_cast<void**>(slot), value, __ATOMIC_RELEASE);
  if (read_only) (void)::mprotect(page_ptr, static_cast<size_t>(page_size), PROT_READ);
  return true;
}

int patch_object(dl_phdr_info* info, size_t, void* data) {
  auto& search = *static_cast<PatchSearch*>(data);
  if (!holds(*info, search.address)) return 0;
  const uintptr_t base = info->dlpi_addr;
  const ElfW(Dyn)* dynamic = nullptr;
  uintptr_t relro_begin = 0;
  uintptr_t relro_end = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn)*>(base + ph.p_vaddr);
    if (ph.p_type == PT_GNU_RELRO) {
      relro_begin = base + ph.p_vaddr;
      relro_end = relro_begin + ph.p_memsz;
    }
  }
  if (dynamic == nullptr) return 1;
  // The loader relocates these addresses in place on some systems and not
  // on others: an address below the base is still relative to it.
  const auto at = [base](ElfW(Addr) value) { return value < base ? base + value : value; };
  const ElfW(Sym)* symbols = nullptr;
  const char* names = nullptr;
  uintptr_t jump_table = 0, jump_size = 0, table = 0, table_size = 0;
  bool rela_jumps = true;
  for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(at(d->d_un.d_ptr)); break;
      case DT_STRTAB: names = reinterpret_cast<const char*>(at(d->d_un.d_ptr)); break;
      case DT_JMPREL: jump_table = at(d->d_un.d_ptr); break;
      case DT_PLTRELSZ: jump_size = d->d_un.d_val; break;
      case DT_PLTREL: rela_jumps = d->d_un.d_val == DT_RELA; break;
      case DT_RELA: table = at(d->d_un.d_ptr); break;
      case DT_RELASZ: table_size = d->d_un.d_val; break;
      default: break;
    }
  }
  if (symbols == nullptr || names == nullptr) return 1;
  const auto patch = [&](uintptr_t start, uintptr_t size) {
    const auto* rela = reinterpret_cast<const ElfW(Rela)*>(start);
    for (size_t i = 0; i < size / sizeof(ElfW(Rela)); ++i) {
      const unsigned type = ELF64_R_TYPE(rela[i].r_info);
      if (type != kJumpSlot && type != kGlobDat) continue;
      const ElfW(Sym)& symbol = symbols[ELF64_R_SYM(rela[i].r_info)];
      if (std::strcmp(names + symbol.st_name, "pthread_exit") != 0) continue;
      if (write_slot(base + rela[i].r_offset, reinterpret_cast<void*>(&thread_end_hook), relro_begin, relro_end)) {
        ++search.patched;
      }
    }
  };
  if (jump_table != 0 && rela_jumps) patch(jump_table, jump_size);
  if (table != 0) patch(table, table_size);
  return 1;
}

#endif  // QUARRIN_THREAD_END_HOOK

}  // namespace

bool record_engine_code(const void* address) noexcept {
  std::lock_guard<std::mutex> guard(g_record_mu);
  RecordSearch search{reinterpret_cast<uintptr_t>(address)};
  ::dl_iterate_phdr(&record_object, &search);
  return search.done;
}

bool install_thread_end_hook(const void* host_exit_function, bool (*finalizing)(), bool trace) noexcept {
  std::lock_guard<std::mutex> guard(g_install_mu);
  if (g_installed.load()) return true;
#ifdef QUARRIN_THREAD_END_HOOK
  // The hook's own code is the engine's: its frames are told apart from the
  // ones it looks for.
  if (!record_engine_code(reinterpret_cast<const void*>(&thread_end_hook))) return false;
  g_trace.store(trace);
  g_finalizing.store(finalizing, std::memory_order_release);
  PatchSearch search{reinterpret_cast<uintptr_t>(host_exit_function)};
  ::dl_iterate_phdr(&patch_object, &search);
  g_installed.store(search.patched > 0);
#else
  (void)host_exit_function;
  (void)finalizing;
  (void)trace;
#endif
  return g_installed.load();
}

bool thread_end_hook_installed() noexcept { return g_installed.load(); }

}  // namespace quarrin::host_exit
