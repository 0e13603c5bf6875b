// quillmark-install-helper: installs one .deb update of this package as
// root. The app starts it as `pkexec <this program's path> <release file
// name>` with the package on its standard input (updater/install_request.hpp);
// it answers with one sentence on standard output, and exit status 0 when
// the update is installed, 1 when it is not.
//
// pkexec gives it root's authority and a cleared environment; it trusts
// neither its input nor its caller beyond the file name shown in the
// prompt, which must match the signed one.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/install_helper_build.hpp"
#include "common/page_texts.hpp"

int main(int argc, char** argv) {
  ::umask(077);
  quillmark::RootInstallAnswer answer;
  if (argc != 2) {
    answer = {1, std::string(quillmark::kPackageInstallerFailedPrefix) +
                     "its install helper was started without the package's name."};
  } else if (quillmark::install_helper_needs_root() && ::geteuid() != 0) {
    answer = {1, std::string(quillmark::kPackageInstallerFailedPrefix) +
                     "its install helper was started without the authority to install."};
  } else {
    answer = quillmark::run_root_install(quillmark::install_helper_setup(), STDIN_FILENO, argv[1]);
  }
  std::fputs((answer.sentence + "\n").c_str(), stdout);
  std::fflush(stdout);
  return answer.exit_status;
}
