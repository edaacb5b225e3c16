#include "platform/app_acl.hpp"
#include "program.hpp"

namespace qor::desktop {
AssetSet interface_files();
}

int main(int argc, char** argv) {
  return qor::desktop::run_program(argc, argv, qor::desktop::interface_files(), qor::desktop::application_acl());
}
