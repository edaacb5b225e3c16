// Sending text to terminals and the sudo password.
#include "api/command_rows.hpp"
#include "qor/api/methods_send.hpp"

namespace qor::api::rows {

std::span<const Row> send_rows() {
  static constexpr Row kRows[] = {
      row<SendAccountPassword>(),
      row<SendText>(),
  };
  return kRows;
}

}  // namespace qor::api::rows
