#include "qor/tlscheck/certificate_status.hpp"

#include <chrono>
#include <limits>

#include "qor/json/record_impl.hpp"

namespace qor {

CertificateStatus CertificateStatus::failed(std::string label, std::string url, std::string message,
                                            std::int64_t now_ms) {
  CertificateStatus status;
  status.label = std::move(label);
  status.url = std::move(url);
  status.checked_at_ms = now_ms < 0 ? 0 : now_ms;
  status.error = std::move(message);
  return status;
}

std::int32_t days_left_between(std::int64_t checked_at_ms, std::int64_t not_after_ms) {
  constexpr std::int64_t kDayMs = 86'400'000;
  // Computed in 128 bits so that dates at the ends of the 64-bit range
  // cannot overflow the difference.
  const __int128 difference = static_cast<__int128>(not_after_ms) - checked_at_ms;
  __int128 days = difference / kDayMs;
  if (difference % kDayMs != 0 && difference < 0) --days;
  if (days > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (days < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(days);
}

std::int64_t unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace qor

template struct qor::json::Codec<qor::CertificateStatus>;
