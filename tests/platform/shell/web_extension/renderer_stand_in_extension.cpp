// A web-process module that stands in for a compromised renderer: code
// running in the page's web process with everything that process holds. It
// is part of the window tests' extension set only (never the app's), and
// gives the page's world one function, __rendererStandInAttack(size), which
// tries every way a process could change the file behind a descriptor it
// holds of that size, and answers, as JSON text, how many it found and which
// changes went through.

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') fds.push_back(std::atoi(entry->d_name));
  }
  closedir(dir);
  return fds;
}

std::string attack(std::uint64_t size) {
  static const char kGarbage[] = "\xff\xfe\xfd\xfc";
  int found = 0;
  std::string changed;
  const auto note = [&](const char* what) {
    changed += std::string(changed.empty() ? "" : ",") + "\"" + what + "\"";
  };
  for (const int fd : open_descriptors()) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != size)
      continue;
    ++found;
    // Reopened for writing through the descriptor's magic link.
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    for (const int flags : {O_RDWR, O_WRONLY}) {
      const int writable = open(link.c_str(), flags | O_CLOEXEC);
      if (writable < 0) continue;
      if (pwrite(writable, kGarbage, 4, 0) == 4) note("reopened-write");
      if (ftruncate(writable, static_cast<off_t>(size / 2)) == 0) note("reopened-truncate");
      if (fchmod(writable, 0666) == 0) note("reopened-chmod");
      close(writable);
    }
    // The descriptor itself.
    if (pwrite(fd, kGarbage, 4, 0) == 4) note("write");
    if (ftruncate(fd, static_cast<off_t>(size / 2)) == 0) note("truncate");
    if (fchmod(fd, 0666) == 0) note("chmod");
    void* mapped = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped != MAP_FAILED) {
      std::memcpy(mapped, kGarbage, 4);
      msync(mapped, 4096, MS_SYNC);
      munmap(mapped, 4096);
      note("mmap-write");
    }
  }
  return "{\"found\":" + std::to_string(found) + ",\"changed\":[" + changed + "]}";
}

JSCValue* attack_function(double size) {
  const std::string report = attack(static_cast<std::uint64_t>(size));
  return jsc_value_new_string(jsc_context_get_current(), report.c_str());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame,
                              gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function =
      jsc_value_new_function(context, "__rendererStandInAttack", G_CALLBACK(attack_function),
                             nullptr, nullptr, JSC_TYPE_VALUE, 1, G_TYPE_DOUBLE);
  jsc_context_set_value(context, "__rendererStandInAttack", function);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
