#pragma once

// The saved certificate results, settings row "health.certificates".

#include <map>
#include <tl/expected.hpp>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/tlscheck/certificate_status.hpp"

namespace qor {

class Store;

// The saved results; empty when there is no row or its text does not read.
tl::expected<std::map<Uuid, std::vector<CertificateStatus>>, CoreError> load_saved_certificates(Store& store);

// Replaces the saved results, in one transaction. A row whose text does not
// read is not overwritten: the save fails and the row stays for the user to
// recover, rather than being wiped by results that never saw its content.
tl::expected<void, CoreError> save_certificates(Store& store,
                                                const std::map<Uuid, std::vector<CertificateStatus>>& lists);

}  // namespace qor
