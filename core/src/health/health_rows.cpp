#include "qor/health/health_rows.hpp"

#include "qor/health/health_state.hpp"
#include "qor/store/store.hpp"

namespace qor {

tl::expected<std::map<Uuid, std::vector<CertificateStatus>>, CoreError> load_saved_certificates(Store& store) {
  auto text = store.get_setting_text(settings_key::kHealthCertificates);
  if (!text) return tl::unexpected(std::move(text.error()));
  if (!*text) return std::map<Uuid, std::vector<CertificateStatus>>{};
  return read_stored_certificates(**text).value_or(std::map<Uuid, std::vector<CertificateStatus>>{});
}

tl::expected<void, CoreError> save_certificates(Store& store,
                                                const std::map<Uuid, std::vector<CertificateStatus>>& lists) {
  StoredCertificates stored;
  for (const auto& [id, list] : lists) stored.emplace(id.to_string(), list);
  const std::string text = json::to_json(stored);
  return edit_setting_text(
      store, settings_key::kHealthCertificates,
      [&](const std::optional<std::string>& current) -> tl::expected<std::optional<std::string>, CoreError> {
        if (current && !read_stored_certificates(*current)) {
          return tl::unexpected(CoreError::db("the saved certificate results cannot be read; they were kept"));
        }
        return text;
      });
}

}  // namespace qor
