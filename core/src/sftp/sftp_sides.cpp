#include "qor/sftp/sftp_sides.hpp"

#include "qor/sftp/sftp_client.hpp"

namespace qor {

bool sftp_side_dropped(const ResolvedEndpoint& side, const CoreError& error) {
  return !side.is_local() && error.kind() == CoreError::Kind::Connection && side.sftp->closed();
}

}  // namespace qor
