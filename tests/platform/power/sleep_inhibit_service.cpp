// The system's sleep inhibitors as the tests see them: a stand-in for
// logind's Manager (org.freedesktop.login1: Inhibit, ListInhibitors) and for
// the desktop session manager's inhibitors (org.gnome.SessionManager:
// Inhibit, Uninhibit, IsInhibited), on the bus of DBUS_SESSION_BUS_ADDRESS
// (a private one). It keeps what it holds in RECORD_DIR/inhibitors.json,
// rewritten whole at every change, and appends each change to
// RECORD_DIR/events.log. An inhibitor ends as the real services end it:
// logind's when its descriptor is closed (by the holder, or by the kernel
// when the holder dies), the session manager's by Uninhibit or when its
// caller leaves the bus.
//   sleep_inhibit_service RECORD_DIR
// Writes RECORD_DIR/ready once it owns both names; stops on SIGTERM.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

constexpr char kIntrospection[] = R"XML(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
    <method name="ListInhibitors"><arg type="a(ssssuu)" direction="out"/></method>
  </interface>
  <interface name="org.gnome.SessionManager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="Uninhibit"><arg type="u" direction="in"/></method>
    <method name="IsInhibited"><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
  </interface>
</node>)XML";

struct Inhibitor {
  std::string service;  // "login1" or "session-manager"
  std::string what;     // login1: "sleep:idle"; session manager: the flags, decimal
  std::string who;      // login1: the name given; session manager: the app id
  std::string why;
  std::string mode;  // login1 only
  std::string sender;
  guint watch = 0;  // the fd watch (login1) or the name watch (session manager)
};

struct Service {
  std::string dir;
  GDBusConnection* bus = nullptr;
  GMainLoop* loop = nullptr;
  guint next = 1;
  std::map<guint, Inhibitor> held;
};

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out + "\"";
}

void record(Service& s, const char* change, const Inhibitor& i) {
  std::ofstream(s.dir + "/events.log", std::ios::app)
      << change << " " << i.service << " " << i.what << " " << json_text(i.who) << " "
      << json_text(i.why) << " " << i.mode << "\n";
  std::string all = "[";
  for (const auto& [id, h] : s.held) {
    if (all.size() > 1) all += ",";
    all += "{\"service\":" + json_text(h.service) + ",\"what\":" + json_text(h.what) +
           ",\"who\":" + json_text(h.who) + ",\"why\":" + json_text(h.why) +
           ",\"mode\":" + json_text(h.mode) + "}";
  }
  all += "]\n";
  const std::string path = s.dir + "/inhibitors.json";
  std::ofstream(path + ".tmp") << all;
  std::filesystem::rename(path + ".tmp", path);
}

void release(Service& s, guint id) {
  const auto found = s.held.find(id);
  if (found == s.held.end()) return;
  const Inhibitor gone = found->second;
  s.held.erase(found);
  record(s, "release", gone);
}

struct Watched {
  Service* service;
  guint id;
};

void inhibit_login1(Service& s, GVariant* parameters, const char* sender,
                    GDBusMethodInvocation* invocation) {
  const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
  g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    g_dbus_method_invocation_return_error_literal(invocation, G_IO_ERROR, G_IO_ERROR_FAILED,
                                                  "no pipe");
    return;
  }
  const guint id = s.next++;
  Inhibitor i{"login1", what, who, why, mode, sender};
  // The holder's end is the write end: once every copy of it is closed,
  // the read end here hangs up, and the inhibitor is gone.
  i.watch = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, ends[0], static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR),
      [](int fd, GIOCondition, gpointer data) -> gboolean {
        auto* w = static_cast<Watched*>(data);
        close(fd);
        release(*w->service, w->id);
        return G_SOURCE_REMOVE;
      },
      new Watched{&s, id}, [](gpointer data) { delete static_cast<Watched*>(data); });
  s.held.emplace(id, i);
  record(s, "take", i);
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the fd
  g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
  g_object_unref(fds);
}

void inhibit_session_manager(Service& s, GVariant* parameters, const char* sender,
                             GDBusMethodInvocation* invocation) {
  const char *app = nullptr, *reason = nullptr;
  guint32 toplevel = 0, flags = 0;
  g_variant_get(parameters, "(&su&su)", &app, &toplevel, &reason, &flags);
  const guint id = s.next++;
  Inhibitor i{"session-manager", std::to_string(flags), app, reason, "", sender};
  i.watch = g_bus_watch_name_on_connection_with_closures(
      s.bus, sender, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      g_cclosure_new(G_CALLBACK(+[](GDBusConnection*, const char*, gpointer data) {
                       auto* w = static_cast<Watched*>(data);
                       release(*w->service, w->id);
                     }),
                     new Watched{&s, id},
                     [](gpointer data, GClosure*) { delete static_cast<Watched*>(data); }));
  s.held.emplace(id, i);
  record(s, "take", i);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
}

void on_call(GDBusConnection*, const char* sender, const char*, const char* interface,
             const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer data) {
  auto& s = *static_cast<Service*>(data);
  const std::string name = method;
  const bool login1 = g_str_equal(interface, "org.freedesktop.login1.Manager");
  if (login1 && name == "Inhibit") {
    inhibit_login1(s, parameters, sender, invocation);
  } else if (login1 && name == "ListInhibitors") {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(ssssuu)"));
    for (const auto& [id, i] : s.held) {
      if (i.service != "login1") continue;
      g_variant_builder_add(&list, "(ssssuu)", i.what.c_str(), i.who.c_str(), i.why.c_str(),
                            i.mode.c_str(), 0U, 0U);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ssssuu))", &list));
  } else if (name == "Inhibit") {
    inhibit_session_manager(s, parameters, sender, invocation);
  } else if (name == "Uninhibit") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    const auto found = s.held.find(id);
    if (found != s.held.end()) {
      g_bus_unwatch_name(found->second.watch);
      release(s, id);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    bool any = false;
    for (const auto& [id, i] : s.held) any = any || i.service == "session-manager";
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", any));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sleep_inhibit_service RECORD_DIR\n");
    return 2;
  }
  Service s;
  s.dir = argv[1];
  std::filesystem::create_directories(s.dir);
  std::ofstream(s.dir + "/inhibitors.json") << "[]\n";
  GError* error = nullptr;
  s.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (s.bus == nullptr) {
    std::fprintf(stderr, "no bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(s.bus, "/org/freedesktop/login1", info->interfaces[0], &vtable,
                                    &s, nullptr, nullptr);
  g_dbus_connection_register_object(s.bus, "/org/gnome/SessionManager", info->interfaces[1],
                                    &vtable, &s, nullptr, nullptr);
  static int owned = 0;
  for (const char* name : {"org.freedesktop.login1", "org.gnome.SessionManager"}) {
    g_bus_own_name_on_connection(
        s.bus, name, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer data) {
          if (++owned == 2) std::ofstream(static_cast<Service*>(data)->dir + "/ready") << "ready\n";
        },
        nullptr, &s, nullptr);
  }
  s.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      s.loop);
  g_main_loop_run(s.loop);
  g_dbus_node_info_unref(info);
  g_main_loop_unref(s.loop);
  g_object_unref(s.bus);
  return 0;
}
