#pragma once

// The local HTTPS update server of tests/support/https_server.py, with a test
// CA made for the run. Three listeners on 127.0.0.1: "good" (a certificate for
// updates.quillmark.test from the test CA), "wronghost" (the test CA's
// certificate for another host) and "untrusted" (self-signed). Stopped by pid
// when the object goes; the server also ends by itself after two minutes.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quillmark::testing {

inline constexpr char kUpdateHost[] = "updates.quillmark.test";

class LocalHttpsServer {
 public:
  // Serves the files under `root`; keeps its certificates in `work`.
  LocalHttpsServer(const std::filesystem::path& work, const std::filesystem::path& root)
      : certs_(work / "certs") {
    const std::string support = QUILLMARK_TEST_SUPPORT_DIR;
    const std::string make_certs = "'" + support + "/make_test_certs.sh' '" + certs_.string() + "'";
    if (std::system(make_certs.c_str()) != 0)
      throw std::runtime_error("could not make test certificates");

    const auto port_file = work / "ports";
    std::vector<std::string> args = {
        QUILLMARK_TEST_PYTHON3, support + "/https_server.py", "--root",     root.string(),
        "--port-file",          port_file.string(),           "--lifetime", "120"};
    for (const char* name : {"good", "wronghost", "untrusted"}) {
      args.insert(args.end(), {"--listen", name, (certs_ / (std::string(name) + ".pem")).string(),
                               (certs_ / (std::string(name) + ".key")).string()});
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("could not start the test HTTPS server");
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(port_file)) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("test HTTPS server did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream ports(port_file);
    std::string name;
    int port = 0;
    while (ports >> name >> port) ports_[name] = port;
  }

  ~LocalHttpsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

  // https://updates.quillmark.test:PORT/PATH on the named listener.
  std::string url(const std::string& listener, const std::string& path) const {
    return "https://" + std::string(kUpdateHost) + ":" + std::to_string(ports_.at(listener)) + path;
  }

  std::filesystem::path ca_file() const { return certs_ / "ca.pem"; }

  // The test host resolves to 127.0.0.1 on every listener's port.
  std::vector<std::string> resolve() const {
    std::vector<std::string> entries;
    for (const auto& [name, port] : ports_) {
      entries.push_back(std::string(kUpdateHost) + ":" + std::to_string(port) + ":127.0.0.1");
    }
    return entries;
  }

 private:
  std::filesystem::path certs_;
  pid_t pid_ = 0;
  std::map<std::string, int> ports_;
};

}  // namespace quillmark::testing
